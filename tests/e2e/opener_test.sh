#!/usr/bin/env bash
# End-to-end tests of new windows and downloads in the program as a user starts it: real clicks
# on a stand-in page of the web application, the desktop's default handlers for https, mailto
# and folders that are recording scripts (chosen through mimeapps.list and .desktop files in the
# test's own XDG folders), and a recording file manager (org.freedesktop.FileManager1) on the
# test's session bus. Runs under run_gui_test.sh (its own X server without a window manager, its
# own session bus and HOME).
#
# Usage: opener_test.sh CASE VELMORA X11_TOOL
#   CASE: links | download | download_without_file_manager | broken_download |
#         broken_download_http10 | download_without_user_dirs | download_user_dirs_home |
#         download_folder_is_a_file | download_long_name | download_overlapping |
#         download_planted_link | automatic_downloads | loop | one_per_press | frames |
#         typing_downloads | quick_downloads | non_web_links | local | confirm
#
# Needs a build whose web host is localhost:PORT and that trusts the stand-in's certificate.
# Settings from the environment: VELMORA_STANDIN_PORT, VELMORA_STANDIN_CERT, VELMORA_STANDIN_KEY
# and VELMORA_OPENER_PEERS (opener_peers.py).
#
# The stand-in listens on the port the build names, so CTest runs these one at a time
# (RESOURCE_LOCK) unless each gets a network of its own (run_gui_test.sh); every process this
# script starts is killed when it ends.
set -euo pipefail

case_name=$1
velmora=$2
x11_tool=$3

readonly title="Velmora"
readonly wait_ms=30000

# shellcheck source=tests/e2e/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

has_line() { [[ -f "$1" ]] && grep -qxF -- "$2" "$1"; }
lines_of() { if [[ -f "$1" ]]; then cat "$1"; fi; }

# --- the desktop: default handlers that record what they are asked to open ---

handled="$work/handled.log"
shown="$work/file-manager.log"
requests="$work/requests.log"
cat >"$work/record.sh" <<SCRIPT
#!/bin/sh
printf '%s %s\n' "\$1" "\$2" >>"$handled"
SCRIPT
applications="$XDG_DATA_HOME/applications"
mkdir -p "$applications" "$XDG_CONFIG_HOME"
desktop_file() { # ID NAME MIME-TYPES
    cat >"$applications/$1.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=$2
Exec=/bin/sh $work/record.sh $2 %u
MimeType=$3
NoDisplay=true
ENTRY
}
desktop_file velmora-test-browser browser "x-scheme-handler/http;x-scheme-handler/https;"
desktop_file velmora-test-mail mail "x-scheme-handler/mailto;"
desktop_file velmora-test-phone phone "x-scheme-handler/tel;"
desktop_file velmora-test-files folder "inode/directory;"
desktop_file velmora-test-text text "text/plain;"
desktop_file velmora-test-ssh ssh "x-scheme-handler/ssh;"
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<LIST
[Default Applications]
x-scheme-handler/http=velmora-test-browser.desktop
x-scheme-handler/https=velmora-test-browser.desktop
x-scheme-handler/mailto=velmora-test-mail.desktop
x-scheme-handler/tel=velmora-test-phone.desktop
inode/directory=velmora-test-files.desktop
text/plain=velmora-test-text.desktop
x-scheme-handler/ssh=velmora-test-ssh.desktop
LIST

downloads="$HOME/Downloads"
case "$case_name" in
download_without_user_dirs | download_folder_is_a_file)
    # No user-dirs file: the desktop names no Downloads folder.
    ;;
download_user_dirs_home)
    # How user-dirs switches a folder off.
    echo 'XDG_DOWNLOAD_DIR="$HOME/"' >"$XDG_CONFIG_HOME/user-dirs.dirs"
    ;;
*)
    mkdir -p "$downloads"
    echo 'XDG_DOWNLOAD_DIR="$HOME/Downloads"' >"$XDG_CONFIG_HOME/user-dirs.dirs"
    ;;
esac

# --- peers: the stand-in web application and the file manager ---

# The cases about presses and non-web addresses have a start page of their own, with a frame
# of another origin, and so has the case of downloads nobody started.
start_page=links
case "$case_name" in
one_per_press | frames | non_web_links) start_page=navigation ;;
automatic_downloads) start_page=automatic-downloads ;;
typing_downloads) start_page=typing-downloads ;;
quick_downloads) start_page=quick-downloads ;;
esac
# Started straight from here, so that the pids kept are the peers' own.
peers=(/usr/bin/python3 "$VELMORA_OPENER_PEERS")
"${peers[@]}" serve "$VELMORA_STANDIN_PORT" "$VELMORA_STANDIN_CERT" "$VELMORA_STANDIN_KEY" \
    "$requests" "$work/break-off" "$start_page" >"$work/server.log" 2>&1 &
started+=("$!")
ready() { grep -qx ready "$1" 2>/dev/null; }
if [[ "$case_name" != download_without_file_manager ]]; then
    "${peers[@]}" file-manager "$shown" >"$work/file-manager-peer.log" 2>&1 &
    started+=("$!")
    wait_for 30 ready "$work/file-manager-peer.log" || fail "the file manager did not start"
fi
wait_for 30 ready "$work/server.log" || fail "the stand-in did not start"

# Started in the home folder, as the session starts a program at login.
(cd "$HOME" && exec "$velmora") >"$work/velmora.log" 2>&1 &
pid=$!
started+=("$pid")
window=$("$x11_tool" wait-viewable "$title" "$wait_ms") || fail "no window titled $title was mapped"

# Clicks the grid cell at COLUMN, ROW of the page (see opener_peers.py), holding the keys
# given after them.
click() {
    local x=$((150 + 300 * $1)) y=$((50 + 100 * $2))
    shift 2
    local keys=("$@") key
    xdotool mousemove --window "$window" "$x" "$y"
    for key in "${keys[@]}"; do xdotool keydown "$key"; done
    xdotool click 1
    for key in "${keys[@]}"; do xdotool keyup "$key"; done
}

# Waits until the page has loaded (it asks for /ready then), and clicks as click does.
first_click() {
    wait_for 30 has_line "$requests" "app /ready" || return 1
    click "$@"
}

program_windows() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null | wc -l; }
count_lines() { if [[ -f "$2" ]]; then grep -c -- "$1" "$2" || true; else echo 0; fi; }
at_least() { (($(count_lines "$1" "$2") >= $3)); }
# Lines the program wrote for addresses it dropped.
dropped_lines() { count_lines '^not opening ' "$work/velmora.log"; }

# Clicks "window.open https again" and waits until its address is handled for the Nth time: by
# then every request the page made before it has been handled or dropped.
marker() {
    click 2 1
    wait_for 30 at_least "^browser https://elsewhere.test/after\$" "$handled" "$1" ||
        fail "window.open after the others did not reach the default browser"
}

readonly question="Open in ssh?"
# Waits for the question about an ssh address and prints its window id.
wait_question() { "$x11_tool" wait-viewable "$question" "$wait_ms"; }

case "$case_name" in
links)
    first_click 0 0 || fail "the page never loaded"
    wait_for 30 has_line "$handled" "browser https://elsewhere.test/from-script?a=1#b" ||
        fail "window.open of an https URL did not reach the default browser"
    click 1 0
    wait_for 30 has_line "$handled" "mail mailto:someone@example.com?subject=Hello" ||
        fail "window.open of a mailto address did not reach the mail program"
    click 2 0
    wait_for 30 has_line "$handled" "browser https://elsewhere.test/blank" ||
        fail "a target=_blank link did not reach the default browser"
    click 3 0 ctrl
    wait_for 30 has_line "$handled" "browser https://elsewhere.test/ctrl" ||
        fail "a Ctrl-click on a link did not reach the default browser"

    # Nobody handles this scheme: nothing opens. A local file is not opened although its type
    # has a handler. The request after them marks the moment by which they would have been
    # handled.
    click 0 1
    click 1 1
    click 3 2
    click 0 3
    click 2 1
    wait_for 30 has_line "$handled" "browser https://elsewhere.test/after" ||
        fail "window.open after the unhandled schemes did not reach the default browser"
    expected=$(printf '%s\n' \
        "browser https://elsewhere.test/from-script?a=1#b" \
        "mail mailto:someone@example.com?subject=Hello" \
        "browser https://elsewhere.test/blank" \
        "browser https://elsewhere.test/ctrl" \
        "browser https://elsewhere.test/after")
    [[ "$(lines_of "$handled")" == "$expected" ]] || fail "unexpected handler calls"
    [[ "$(program_windows)" == 1 ]] || fail "the program shows $(program_windows) windows"
    grep -q '^app /\(from-script\|blank\|ctrl\|after\)' "$requests" &&
        fail "the main window loaded an address meant for the default handler"

    # A plain link to another site is followed in the main window.
    click 3 1
    wait_for 30 has_line "$requests" "other /other.html" ||
        fail "a plain link to another site did not navigate the main window"
    [[ "$(lines_of "$handled")" == "$expected" ]] || fail "the plain link reached a handler"
    [[ "$(program_windows)" == 1 ]] || fail "the program shows $(program_windows) windows"
    [[ -s "$shown" ]] && fail "the file manager was asked to show something"
    ;;

download)
    printf 'first' >"$downloads/report.pdf"
    printf 'second' >"$downloads/report (1).pdf"
    first_click 0 2 || fail "the page never loaded"
    wait_for 30 test -s "$shown" || fail "the file manager was never asked to show the download"
    target="$downloads/report (2).pdf"
    [[ "$(cat "$target" 2>/dev/null)" == "%PDF-1.4 the report" ]] ||
        fail "the download did not land as \"report (2).pdf\""
    [[ "$(cat "$downloads/report.pdf")" == first && "$(cat "$downloads/report (1).pdf")" == second ]] ||
        fail "an existing file changed"
    IFS=$'\t' read -r uri path <"$shown"
    [[ "$(wc -l <"$shown")" == 1 && "$path" == "$target" && "$uri" == file:///* ]] ||
        fail "the file manager was not asked to show exactly $target"
    # The URI is escaped: no blank in it.
    [[ "$uri" != *" "* ]] || fail "the URI $uri is not escaped"
    [[ -s "$handled" ]] && fail "a default handler was asked to open something"
    ;;

download_without_file_manager)
    # Nobody on the bus shows files: the folder opens in the default handler for folders.
    first_click 0 2 || fail "the page never loaded"
    # GIO hands a local folder to %u as its path.
    wait_for 30 has_line "$handled" "folder $downloads" ||
        fail "the Downloads folder was not opened in the default handler for folders"
    [[ "$(wc -l <"$handled")" == 1 ]] || fail "more than the folder was opened"
    [[ -s "$downloads/report.pdf" ]] || fail "the download did not land"
    ;;

download_without_user_dirs | download_user_dirs_home)
    # The download lands in ~/Downloads, made for it owner-only, never in the working directory.
    first_click 0 2 || fail "the page never loaded"
    wait_for 30 test -s "$shown" || fail "the file manager was never asked to show the download"
    [[ ! -e "$HOME/report.pdf" ]] || fail "the download landed in the working directory"
    target="$downloads/report.pdf"
    [[ "$(cat "$target" 2>/dev/null)" == "%PDF-1.4 the report" ]] ||
        fail "the download did not land as $target"
    [[ "$(stat -c %a "$downloads")" == 700 ]] ||
        fail "$downloads has mode $(stat -c %a "$downloads"), not 700"
    IFS=$'\t' read -r uri path <"$shown"
    [[ "$(wc -l <"$shown")" == 1 && "$path" == "$target" ]] ||
        fail "the file manager was not asked to show exactly $target"
    [[ -s "$handled" ]] && fail "a default handler was asked to open something"
    ;;

download_folder_is_a_file)
    # No Downloads folder can be had: the download fails, saying why, and writes nothing.
    printf 'not a folder' >"$downloads"
    first_click 0 2 || fail "the page never loaded"
    reason="saving a download failed: $downloads is not a folder"
    wait_for 30 has_line "$work/velmora.log" "$reason" || fail "no line \"$reason\" on stderr"
    [[ "$(grep -c '^saving a download failed: ' "$work/velmora.log")" == 1 ]] ||
        fail "the failure was reported more than once"
    written=$(find "$HOME" -name 'report*')
    [[ -z "$written" ]] || fail "the download was written: $written"
    [[ "$(cat "$downloads")" == "not a folder" ]] || fail "$downloads changed"
    [[ -s "$shown" ]] && fail "the file manager was asked to show something"
    [[ -s "$handled" ]] && fail "a default handler was asked to open something"
    ;;

download_long_name)
    # A name of 249 bytes: with the engine's temporary suffix it would not fit in a file name,
    # so it is shortened before its extension, at a letter's boundary, and so is its numbered
    # form when the same file comes again.
    umlauts() { local i; for ((i = 0; i < $1; i++)); do printf '\xc3\xa4'; done; }
    first_name="x$(umlauts 119).pdf"
    second_name="x$(umlauts 117) (1).pdf"
    first_click 0 6 || fail "the page never loaded"
    wait_for 30 test -s "$shown" || fail "the file manager was never asked to show the download"
    click 0 6
    two_shown() { [[ "$(wc -l <"$shown")" == 2 ]]; }
    wait_for 30 two_shown || fail "the second download was not shown"
    expected=$(printf '%s\n' "$downloads/$first_name" "$downloads/$second_name")
    [[ "$(cut -f2 "$shown")" == "$expected" ]] ||
        fail "the file manager was not asked to show the two shortened names"
    for name in "$first_name" "$second_name"; do
        # The engine's names, NAME.wkdownload and its backup NAME.wkdownload~, fit in 255 bytes.
        (($(printf %s "$name" | wc -c) + 12 <= 255)) || fail "$name is too long"
        [[ "$(cat "$downloads/$name" 2>/dev/null)" == "%PDF-1.4 the report" ]] ||
            fail "the download did not land as $name"
    done
    [[ "$(ls -A "$downloads" | wc -l)" == 2 ]] ||
        fail "the Downloads folder holds more than the two files: $(ls -A "$downloads")"
    [[ -s "$handled" ]] && fail "a default handler was asked to open something"
    ;;

broken_download | broken_download_http10)
    # The same in HTTP/1.0, whose end of connection the engine takes for the end of the file.
    column=1 name=broken.pdf
    if [[ "$case_name" == broken_download_http10 ]]; then
        column=2 name=broken-http10.pdf
    fi
    first_click "$column" 2 || fail "the page never loaded"
    # The download has begun once its file exists; then the server breaks it off.
    begun() { [[ -e "$downloads/$name" ]]; }
    wait_for 30 begun || fail "the download never began"
    touch "$work/break-off"
    gone() { [[ -z "$(ls -A "$downloads")" ]]; }
    wait_for 30 gone || fail "the broken download left files: $(ls -A "$downloads")"

    # Nothing was shown for it, and it left nothing in the slot: the next download reveals
    # its own file.
    click 0 2
    wait_for 30 test -s "$shown" || fail "the next download was not shown"
    IFS=$'\t' read -r uri path <"$shown"
    [[ "$(wc -l <"$shown")" == 1 && "$path" == "$downloads/report.pdf" ]] ||
        fail "the file manager was not asked to show exactly the next download"
    [[ -s "$handled" ]] && fail "a default handler was asked to open something"
    ;;

download_overlapping)
    # Two downloads overlap; the first begun is the first to end. Each end shows its own file,
    # complete, and the file manager is asked nothing while either is still being written.
    first_click 2 7 || fail "the page never loaded"
    click 3 7
    both_begun() { [[ -e "$downloads/first.bin" && -e "$downloads/second.bin" ]]; }
    wait_for 30 both_begun || fail "the two downloads never began: $(ls -A "$downloads")"
    [[ -s "$shown" ]] && fail "a file was shown before either download ended"
    touch "$work/finish-first.bin"
    wait_for 30 test -s "$shown" || fail "the file manager was not asked to show the first download"
    [[ "$(cut -f2 "$shown")" == "$downloads/first.bin" ]] ||
        fail "the end of first.bin showed $(cut -f2 "$shown")"
    [[ "$(cat "$downloads/first.bin")" == "$(printf 'first.bin%.0s' {1..8192})" ]] ||
        fail "first.bin was shown incomplete"
    touch "$work/finish-second.bin"
    two_shown() { [[ "$(wc -l <"$shown")" == 2 ]]; }
    wait_for 30 two_shown || fail "the end of second.bin showed nothing"
    expected=$(printf '%s\n' "$downloads/first.bin" "$downloads/second.bin")
    [[ "$(cut -f2 "$shown")" == "$expected" ]] ||
        fail "the file manager was asked to show: $(cut -f2 "$shown")"
    [[ "$(cat "$downloads/second.bin")" == "$(printf 'second.bin%.0s' {1..8192})" ]] ||
        fail "second.bin was not saved whole"
    [[ "$(ls -A "$downloads" | wc -l)" == 2 ]] ||
        fail "the Downloads folder holds more than the two files: $(ls -A "$downloads")"
    [[ -s "$handled" ]] && fail "a default handler was asked to open something"
    ;;

download_planted_link)
    # Somebody else who may write into the Downloads folder planted a link at the engine's
    # temporary name of the next free name: the download takes the name after it, and the file
    # the link points at stays as it was.
    printf 'first' >"$downloads/report.pdf"
    printf 'elsewhere' >"$work/elsewhere"
    ln -s "$work/elsewhere" "$downloads/report (1).pdf.wkdownload"
    first_click 0 2 || fail "the page never loaded"
    wait_for 30 test -s "$shown" || fail "the file manager was never asked to show the download"
    target="$downloads/report (2).pdf"
    [[ "$(cut -f2 "$shown")" == "$target" ]] ||
        fail "the file manager was asked to show $(cut -f2 "$shown"), not $target"
    [[ -f "$target" && ! -L "$target" && "$(cat "$target")" == "%PDF-1.4 the report" ]] ||
        fail "the download did not land as a file of its own at $target"
    [[ "$(cat "$work/elsewhere")" == elsewhere ]] ||
        fail "the file outside the Downloads folder was written: $(cat "$work/elsewhere")"
    [[ "$(readlink "$downloads/report (1).pdf.wkdownload")" == "$work/elsewhere" ]] ||
        fail "the planted link changed"
    [[ ! -e "$downloads/report (1).pdf" && ! -L "$downloads/report (1).pdf" ]] ||
        fail "\"report (1).pdf\" was made"
    [[ "$(cat "$downloads/report.pdf")" == first ]] || fail "an existing file changed"
    [[ "$(ls -A "$downloads" | wc -l)" == 3 ]] ||
        fail "the Downloads folder holds more than expected: $(ls -A "$downloads")"
    ;;

automatic_downloads)
    # With nobody touching it, the page starts eight downloads 800 ms apart: the first is saved
    # and shown, the rest are refused, in one line on stderr.
    wait_for 30 has_line "$requests" "app /ready" || fail "the page never loaded"
    wait_for 30 test -s "$shown" || fail "the first download of the page's own was not shown"
    wait_for 30 has_line "$requests" "app /downloads-done" || fail "the page never ended its downloads"
    [[ "$(count_lines '^app /attachment.bin$' "$requests")" == 8 ]] ||
        fail "the page asked for $(count_lines '^app /attachment.bin$' "$requests") attachments"
    # A person's downloads go through all the same, each shown: a link with the download
    # attribute, and an export that fetches a table and clicks a link to it as a blob. They
    # come after the page's own ones, so by their end the page's would have been shown too.
    # The page's have all begun before the first click, so that the one line counted below
    # covers them all.
    # Also when what the user asked for comes later than a click may open a window (a report
    # the server takes a while to make, an export of a table that takes a while to fetch), and
    # when the click that starts a download opens a window as well. Each click's download is
    # shown before the next click.
    reveals=1
    while read -r column row what; do
        click "$column" "$row"
        reveals=$((reveals + 1))
        wait_for 30 at_least . "$shown" "$reveals" || fail "$what was not shown"
    done <<'CLICKS'
0 0 the download link
1 0 the export
0 0 the download link, the second time,
1 0 the export, the second time,
2 0 the report that came late
3 0 the export of a table that came late
0 1 the download of a click that opened a window
CLICKS
    has_line "$handled" "browser https://elsewhere.test/with-download" ||
        fail "the window of the click that downloaded did not open"
    expected=$(printf '%s\n' attachment.bin notes.txt export.csv "notes (1).txt" "export (1).csv" \
        report.pdf "export (2).csv" "notes (2).txt" | sed "s|^|$downloads/|")
    [[ "$(cut -f2 "$shown")" == "$expected" ]] ||
        fail "the file manager was asked to show: $(cut -f2 "$shown")"
    saved=$(printf '%s\n' attachment.bin export.csv "export (1).csv" "export (2).csv" notes.txt \
        "notes (1).txt" "notes (2).txt" report.pdf)
    [[ "$(ls -A "$downloads" | sort)" == "$(sort <<<"$saved")" ]] ||
        fail "the Downloads folder holds: $(ls -A "$downloads")"
    [[ "$(cat "$downloads/export (1).csv")" == "$(printf 'day,hours\nmonday,8')" ]] ||
        fail "the export was not saved whole"
    refused="not saving a download that no click or key press of the user started: a page gets"
    refused+=" one such download saved, then none until it pauses for a minute; more downloads"
    refused+=" refused at once go unreported"
    [[ "$(count_lines '^not saving ' "$work/velmora.log")" == 1 ]] ||
        fail "$(count_lines '^not saving ' "$work/velmora.log") lines for one burst of refused downloads"
    has_line "$work/velmora.log" "$refused" || fail "no line \"$refused\" on stderr"
    [[ "$(lines_of "$handled")" == "browser https://elsewhere.test/with-download" ]] ||
        fail "default handlers were asked to open: $(lines_of "$handled")"
    ;;

typing_downloads)
    # The user types into a field of the page, a key every 1.6 s, while a timer of the page
    # adds a hidden frame pointing at an attachment every 1.5 s and the field's handler of each
    # key clicks a download link: the typing pays for none of them, nor does the click into the
    # field, nor a click halfway on a button that starts no download. The page gets its one
    # download saved.
    first_click 0 0 || fail "the page never loaded"
    for key in {1..11}; do
        if ((key == 6)); then
            click 2 0
            click 0 0
        fi
        xdotool key a
        sleep 1.6
    done
    wait_for 30 has_line "$requests" "app /downloads-done" || fail "the page never ended its downloads"
    [[ "$(count_lines '^app /attachment.bin$' "$requests")" == 12 ]] ||
        fail "the page asked for $(count_lines '^app /attachment.bin$' "$requests") attachments"
    # A person's download after them is saved and shown; by then the page's would have been.
    click 1 0
    wait_for 30 at_least '/notes.txt$' "$shown" 1 ||
        fail "the download link after the typing was not shown"
    [[ "$(count_lines '^app /typed.bin$' "$requests")" == 11 ]] ||
        fail "the field's handler asked for $(count_lines '^app /typed.bin$' "$requests") downloads"
    saved=$(find "$downloads" -maxdepth 1 \( -name 'attachment*' -o -name 'typed*' \) | wc -l)
    attachments_shown=$(count_lines '/\(attachment\|typed\)[^/]*$' "$shown")
    ((saved == 1 && attachments_shown == 1)) ||
        fail "$saved of the page's downloads saved, the file manager asked for them $attachments_shown times"
    [[ "$(tail -n 1 "$shown" | cut -f2)" == "$downloads/notes.txt" ]] ||
        fail "the file manager was asked to show: $(cut -f2 "$shown")"
    [[ "$(count_lines '^not saving ' "$work/velmora.log")" == 1 ]] ||
        fail "$(count_lines '^not saving ' "$work/velmora.log") lines for one burst of refused downloads"
    ;;

quick_downloads)
    # A person's downloads are all saved, however quick the clicks and however slow the
    # server: two clicks half a second apart on an export button whose hidden frame's answer
    # comes 2 s late, the same on an export that fetches a table for 2 s and saves it from a
    # blob: URL, four quick clicks on a download link, and a link that the server redirects to
    # an attachment. Each group is shown before the next begins.
    wait_for 30 has_line "$requests" "app /ready" || fail "the page never loaded"
    reveals=0
    while read -r column row clicks delay what; do
        xdotool mousemove --window "$window" $((150 + 300 * column)) $((50 + 100 * row))
        xdotool click --repeat "$clicks" --delay "$delay" 1
        reveals=$((reveals + clicks))
        wait_for 30 at_least . "$shown" "$reveals" ||
            fail "$what: $(($(count_lines . "$shown") - reveals + clicks)) of $clicks shown"
    done <<'CLICKS'
0 0 2 500 the export button whose server answers late
1 0 2 500 the export of a table that came late
2 0 4 150 the download link
3 0 1 0 the redirected link
CLICKS
    expected=$(printf '%s\n' report.pdf "report (1).pdf" export.csv "export (1).csv" notes.txt \
        "notes (1).txt" "notes (2).txt" "notes (3).txt" "report (2).pdf" | sed "s|^|$downloads/|")
    [[ "$(cut -f2 "$shown" | sort)" == "$(sort <<<"$expected")" ]] ||
        fail "the file manager was asked to show: $(cut -f2 "$shown")"
    [[ "$(count_lines '^not saving ' "$work/velmora.log")" == 0 ]] || fail "a download was refused"

    # One click whose handler clicks ten download links has one download of the user's saved
    # (the engine may start one of them only), and at most the page's one of a minute besides;
    # a click on the download link after them is shown last.
    click 0 1
    click 2 0
    last_shown() { [[ "$(tail -n 1 "$shown" | cut -f2)" == "$downloads/notes (4).txt" ]]; }
    wait_for 30 last_shown ||
        fail "the download link after the ten was not shown last: $(cut -f2 "$shown")"
    ten=$(find "$downloads" -maxdepth 1 -name 'attachment*' | wc -l)
    ((ten >= 1 && ten <= 2)) || fail "one click saved $ten of its ten downloads"
    ;;

loop)
    # One click whose handler calls window.open 300 times opens one address, and says so once.
    first_click 0 4 || fail "the page never loaded"
    marker 1
    expected=$(printf '%s\n' "browser https://elsewhere.test/loop?n=0" \
        "browser https://elsewhere.test/after")
    [[ "$(lines_of "$handled")" == "$expected" ]] ||
        fail "one click opened $(count_lines loop "$handled") addresses"
    [[ "$(dropped_lines)" == 1 ]] || fail "$(dropped_lines) lines for one burst of dropped addresses"

    # Clicks at a person's pace each open their address: four more, a third of a second apart.
    xdotool mousemove --window "$window" 150 450 click --repeat 4 --delay 300 1
    wait_for 30 at_least "loop" "$handled" 5 || fail "a click at a person's pace was refused"
    # A key press is an action too: Enter on the button the clicks focused.
    xdotool key Return
    wait_for 30 at_least "loop" "$handled" 6 || fail "Enter on the button opened nothing"
    marker 2
    [[ "$(count_lines loop "$handled")" == 6 ]] ||
        fail "six actions opened $(count_lines loop "$handled") addresses"
    [[ "$(count_lines '^browser https://elsewhere.test/loop?n=0$' "$handled")" == 6 ]] ||
        fail "an action opened another than its first address"
    [[ "$(dropped_lines)" == 6 ]] || fail "$(dropped_lines) lines for six bursts"
    [[ "$(program_windows)" == 1 ]] || fail "the program shows $(program_windows) windows"
    ;;

one_per_press)
    # Presses that opened nothing are no stock for later: five clicks on a blank part of the
    # page, then a click on a button whose handler opens eight addresses, open one.
    first_click 0 0 || fail "the page never loaded"
    for _ in 1 2 3 4; do click 0 0; done
    click 1 0
    marker 1
    expected=$(printf '%s\n' "browser https://elsewhere.test/eight?n=0" \
        "browser https://elsewhere.test/after")
    [[ "$(lines_of "$handled")" == "$expected" ]] ||
        fail "one click after five on nothing opened $(count_lines eight "$handled") addresses"
    # Eight letters typed into a field whose handler opens eight addresses at the eighth: one.
    click 2 0
    xdotool type --delay 50 abcdefgh
    marker 2
    expected=$(printf '%s\n' "$expected" "browser https://elsewhere.test/typed?n=0" \
        "browser https://elsewhere.test/after")
    [[ "$(lines_of "$handled")" == "$expected" ]] ||
        fail "eight letters typed opened $(count_lines typed "$handled") addresses"
    [[ "$(dropped_lines)" == 2 ]] || fail "$(dropped_lines) lines for two bursts"
    ;;

frames)
    # Clicks inside a frame of another origin are the user's too: a target=_blank link and a
    # window.open button there each open their address, and a button there opening eight opens
    # one.
    first_click 0 3 || fail "the page never loaded"
    wait_for 30 has_line "$handled" "browser https://elsewhere.test/frame-blank" ||
        fail "a target=_blank link in a frame did not reach the default browser"
    click 1 3
    wait_for 30 has_line "$handled" "browser https://elsewhere.test/frame-open" ||
        fail "window.open in a frame did not reach the default browser"
    click 3 3
    marker 1
    expected=$(printf '%s\n' "browser https://elsewhere.test/frame-blank" \
        "browser https://elsewhere.test/frame-open" \
        "browser https://elsewhere.test/frame-eight?n=0" \
        "browser https://elsewhere.test/after")
    [[ "$(lines_of "$handled")" == "$expected" ]] || fail "unexpected handler calls"
    [[ "$(dropped_lines)" == 1 ]] || fail "$(dropped_lines) lines for one burst"
    [[ "$(program_windows)" == 1 ]] || fail "the program shows $(program_windows) windows"
    ;;

non_web_links)
    # Addresses the engine cannot show go to their handler when the user asked for them, and
    # the page stays: a plain mailto link, location.href set to a tel: address, and a mailto
    # link inside a frame of another origin, whose window.open still works afterwards.
    first_click 3 0 || fail "the page never loaded"
    wait_for 30 has_line "$handled" "mail mailto:someone@example.com?subject=plain" ||
        fail "a plain mailto link did not reach the mail program"
    click 0 1
    wait_for 30 has_line "$handled" "phone tel:+15550100" ||
        fail "location.href = tel: did not reach the phone application"
    click 2 3
    wait_for 30 has_line "$handled" "mail mailto:frame@example.com" ||
        fail "a mailto link in a frame did not reach the mail program"
    click 1 3
    wait_for 30 has_line "$handled" "browser https://elsewhere.test/frame-open" ||
        fail "the frame took no clicks after its mailto link"
    # A frame that goes to a tel: address by itself, as it loads, opens nothing.
    click 1 1
    wait_for 30 has_line "$work/velmora.log" \
        "not opening tel:+15550199: no click or key press of the user is left for it (one address per action); more addresses dropped at once go unreported" ||
        fail "a tel: address no user asked for was not dropped"
    marker 1
    expected=$(printf '%s\n' "mail mailto:someone@example.com?subject=plain" \
        "phone tel:+15550100" "mail mailto:frame@example.com" \
        "browser https://elsewhere.test/frame-open" "browser https://elsewhere.test/after")
    [[ "$(lines_of "$handled")" == "$expected" ]] || fail "unexpected handler calls"
    [[ "$(count_lines '^app /$' "$requests")" == 1 && "$(count_lines '^frame ' "$requests")" == 1 ]] ||
        fail "the page or its frame was loaded again"
    [[ "$(dropped_lines)" == 1 ]] || fail "$(dropped_lines) lines for one dropped address"
    [[ "$(program_windows)" == 1 ]] || fail "the program shows $(program_windows) windows"
    ;;

local)
    # GIO would read these itself and open what they name in the application for its type (the
    # text editor, here); the mail program would attach the file.
    first_click 1 4 || fail "the page never loaded"
    click 0 5
    click 3 4
    marker 1
    [[ "$(lines_of "$handled")" == "browser https://elsewhere.test/after" ]] ||
        fail "a local address or an attachment reached a handler"
    ;;

confirm)
    # Another scheme opens only when the user agrees, in a modal question on the main window
    # that names the application; Enter answers Cancel.
    first_click 2 4 || fail "the page never loaded"
    dialog=$(wait_question) || fail "no question about the ssh address appeared"
    xprop -id "$dialog" WM_TRANSIENT_FOR | grep -qi "# $window\$" ||
        fail "the question is not on the main window: $(xprop -id "$dialog" WM_TRANSIENT_FOR)"
    xprop -id "$dialog" _NET_WM_STATE | grep -q _NET_WM_STATE_MODAL || fail "the question is not modal"
    # While it is open the page takes no clicks.
    click 0 0
    xdotool windowfocus --sync "$dialog" key Return || fail "cannot answer the question"
    "$x11_tool" wait-unmapped "$dialog" "$wait_ms" || fail "Enter did not close the question"

    click 2 4
    dialog=$(wait_question) || fail "no question appeared the second time"
    xdotool windowfocus --sync "$dialog" key Escape || fail "cannot cancel the question"
    "$x11_tool" wait-unmapped "$dialog" "$wait_ms" || fail "Escape did not close the question"
    marker 1
    [[ "$(lines_of "$handled")" == "browser https://elsewhere.test/after" ]] ||
        fail "an unanswered or cancelled question opened something"

    click 2 4
    dialog=$(wait_question) || fail "no question appeared the third time"
    xdotool windowfocus --sync "$dialog" key alt+o || fail "cannot agree"
    "$x11_tool" wait-unmapped "$dialog" "$wait_ms" || fail "agreeing did not close the question"
    wait_for 30 has_line "$handled" "ssh ssh://-oProxyCommand=true/host" ||
        fail "the ssh address did not reach its handler after the user agreed"

    # 300 requests from one click ask once.
    click 1 5
    dialog=$(wait_question) || fail "no question appeared for the loop"
    xdotool windowfocus --sync "$dialog" key Escape || fail "cannot cancel the question"
    "$x11_tool" wait-unmapped "$dialog" "$wait_ms" || fail "Escape did not close the question"
    marker 2
    "$x11_tool" viewable "$question" >/dev/null && fail "the loop asked more than once"
    [[ "$(count_lines '^ssh ' "$handled")" == 1 ]] || fail "the loop reached the ssh handler"
    [[ "$(dropped_lines)" == 1 ]] || fail "$(dropped_lines) lines for one burst of dropped addresses"
    ;;

*)
    echo "opener_test.sh: unknown case '$case_name'" >&2
    exit 2
    ;;
esac

kill -0 "$pid" 2>/dev/null || fail "the program ended"
echo "PASS ($case_name)"
