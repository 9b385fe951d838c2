#!/usr/bin/env bash
# End-to-end tests of new windows, downloads and the questions the program asks on the main window
# (which application opens an address, what to do about a page that stopped responding) in the
# program as a user starts it: real clicks and keys on a stand-in page of the web application, the desktop's default handlers for https, mailto
# and folders that are recording scripts (chosen through mimeapps.list and .desktop files in the
# test's own XDG folders), and a recording file manager (org.freedesktop.FileManager1) on the
# test's session bus. Runs under run_gui_test.sh (its own X server without a window manager, its
# own session bus and HOME).
#
# Usage: opener_test.sh CASE VELMORA X11_TOOL
#   CASE: links | download | download_without_file_manager | download_slow_file_manager |
#         download_refusing_file_manager | broken_download |
#         broken_download_http10 | download_without_user_dirs | download_user_dirs_home |
#         download_folder_is_a_file | download_long_name | download_overlapping |
#         download_planted_link | download_full_disk | download_read_only | download_quit |
#         download_killed | automatic_downloads | typing_downloads | quick_downloads | loop |
#         one_per_press | frames | non_web_links | local | confirm | print | reflex_keys |
#         held_keys | long_address | unresponsive | stalled
#
# download_full_disk (root only) puts the Downloads folder on a small file system of its own, a
# tmpfs in a mount namespace of this script's own; download_read_only makes the folder read-only,
# by a read-only bind mount there as root and by its mode otherwise.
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

# The mounts are made in a mount namespace of this script's own, where the program runs too;
# unshare execs, so this script keeps its pid and its test session.
if [[ "$case_name" == download_full_disk || "$case_name" == download_read_only ]] &&
    [[ -z "${VELMORA_OPENER_TEST_NAMESPACE:-}" && "$(id -u)" == 0 ]]; then
    VELMORA_OPENER_TEST_NAMESPACE=1 exec unshare --mount --propagation private -- \
        bash "$0" "$@"
fi
if [[ "$case_name" == download_full_disk && "$(id -u)" != 0 ]]; then
    echo "SKIP ($case_name): needs root to mount a file system"
    exit 0
fi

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
desktop_file velmora-test-custom custom "x-scheme-handler/x-custom;"
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<LIST
[Default Applications]
x-scheme-handler/http=velmora-test-browser.desktop
x-scheme-handler/https=velmora-test-browser.desktop
x-scheme-handler/mailto=velmora-test-mail.desktop
x-scheme-handler/tel=velmora-test-phone.desktop
inode/directory=velmora-test-files.desktop
text/plain=velmora-test-text.desktop
x-scheme-handler/ssh=velmora-test-ssh.desktop
x-scheme-handler/x-custom=velmora-test-custom.desktop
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
# A file system of 32 MiB: its reserve is 5 % of it, 1677721 bytes.
readonly small_disk_reserve=1677721
case "$case_name" in
download_full_disk)
    mount -t tmpfs -o size=32m,mode=0755 tmpfs "$downloads"
    ;;
download_read_only)
    if [[ "$(id -u)" == 0 ]]; then
        mount --bind "$downloads" "$downloads"
        mount -o remount,bind,ro "$downloads"
    else
        chmod 555 "$downloads"
    fi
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
print) start_page=print ;;
reflex_keys | held_keys | long_address) start_page=keys ;;
unresponsive | stalled) start_page=hang ;;
esac
# Started straight from here, so that the pids kept are the peers' own.
peers=(/usr/bin/python3 "$VELMORA_OPENER_PEERS")
"${peers[@]}" serve "$VELMORA_STANDIN_PORT" "$VELMORA_STANDIN_CERT" "$VELMORA_STANDIN_KEY" \
    "$requests" "$work/break-off" "$start_page" >"$work/server.log" 2>&1 &
started+=("$!")
ready() { grep -qx ready "$1" 2>/dev/null; }
# How the file manager answers ShowItems (opener_peers.py): a slow one answers only once the
# case lets it, long after the program stopped waiting (a second, in demo builds like the tests').
file_manager_mode=answer
case "$case_name" in
download_slow_file_manager)
    file_manager_mode=late
    export VELMORA_TEST_SHOW_ITEMS_TIMEOUT_MS=1000
    ;;
download_refusing_file_manager) file_manager_mode=refuse ;;
esac
if [[ "$case_name" != download_without_file_manager ]]; then
    "${peers[@]}" file-manager "$shown" "$file_manager_mode" >"$work/file-manager-peer.log" 2>&1 &
    started+=("$!")
    wait_for 30 ready "$work/file-manager-peer.log" || fail "the file manager did not start"
fi
wait_for 30 ready "$work/server.log" || fail "the stand-in did not start"

# Started in the home folder, as the session starts a program at login, in a process group of
# its own that the engine's processes join, so that a case can signal them all as a logout does.
start_program() {
    (cd "$HOME" && exec /usr/bin/python3 -c \
        'import os, sys; os.setpgid(0, 0); os.execv(sys.argv[1], sys.argv[1:])' "$velmora") \
        >>"$work/velmora.log" 2>&1 &
    pid=$!
    started+=("$pid")
    window=$("$x11_tool" wait-viewable "$title" "$wait_ms") ||
        fail "no window titled $title was mapped"
}
start_program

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

# How many files in the Downloads folder, its folders included, hold data: while downloads run
# in an empty folder, one for each that has written some.
downloads_writing() { find "$downloads" -type f -size +0 2>/dev/null | wc -l; }
writing_at_least() { (($(downloads_writing) >= $1)); }
# Lines the program wrote about downloads that ended unsaved.
download_lines() { count_lines '^download "' "$work/velmora.log"; }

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

# The keys page asks about x-custom: addresses at each key pressed on it.
readonly custom_question="Open in custom?"
# Presses KEY on the page (focused first) and prints the window id of the question that follows
# once it has the focus. Without a window manager, the test gives the focus. The key's release
# may go to the question, and the engine then takes the page's next press of the same key for a
# repeat: each question is asked with a key of its own.
ask_with_key() {
    xdotool windowfocus --sync "$window" key "$1" || return 1
    local dialog
    dialog=$("$x11_tool" wait-viewable "$custom_question" "$wait_ms") || return 1
    xdotool windowfocus --sync "$dialog" || return 1
    echo "$dialog"
}
# Fails unless the question DIALOG is still open and nothing reached the handler of x-custom:.
expect_unanswered() {
    "$x11_tool" viewable "$custom_question" >/dev/null || fail "$1 answered the question"
    [[ "$(count_lines '^custom ' "$handled")" == 0 ]] || fail "$1 launched the handler"
}
# Cancels the question DIALOG and waits until it has gone.
cancel_question() {
    xdotool windowfocus --sync "$1" key Escape || fail "cannot cancel the question"
    "$x11_tool" wait-unmapped "$1" "$wait_ms" || fail "Escape did not close the question"
}
# The guard's second has passed: an answer given now, Open by its mnemonic, is taken.
expect_open_taken() {
    local dialog
    dialog=$(ask_with_key z) || fail "no question appeared for the explicit answer"
    sleep 1.5
    xdotool key alt+o || fail "cannot agree"
    "$x11_tool" wait-unmapped "$dialog" "$wait_ms" || fail "agreeing did not close the question"
    wait_for 30 has_line "$handled" "custom x-custom:question" ||
        fail "the address did not reach its handler after the user agreed"
}

readonly unresponsive_question="Page not responding"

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

download_without_file_manager | download_refusing_file_manager)
    # Nobody on the bus shows files, or the one there cannot: the folder opens in the default
    # handler for folders.
    first_click 0 2 || fail "the page never loaded"
    # GIO hands a local folder to %u as its path.
    wait_for 30 has_line "$handled" "folder $downloads" ||
        fail "the Downloads folder was not opened in the default handler for folders"
    [[ "$(wc -l <"$handled")" == 1 ]] || fail "more than the folder was opened"
    [[ -s "$downloads/report.pdf" ]] || fail "the download did not land"
    ;;

download_slow_file_manager)
    # The file manager got the request but answers long after the program stopped waiting: it
    # shows the file when it gets to it, so the folder must not open as well. Without the
    # test's shorter wait the program stops waiting after 25 s; the wait here outlasts that.
    first_click 0 2 || fail "the page never loaded"
    wait_for 30 test -s "$shown" || fail "the file manager was never asked to show the download"
    gave_up="the file manager has not answered in 1000 ms"
    stopped_waiting() { grep -qF "$gave_up" "$work/velmora.log" || [[ -s "$handled" ]]; }
    wait_for 40 stopped_waiting || fail "the program never stopped waiting for the file manager"
    [[ -s "$handled" ]] &&
        fail "the folder was opened as well, though the file manager had the request"
    touch "$work/answer"
    wait_for 30 grep -qx answered "$work/file-manager-peer.log" ||
        fail "the file manager did not answer"
    [[ -s "$handled" ]] && fail "the folder was opened after the file manager's late answer"
    [[ "$(wc -l <"$shown")" == 1 ]] || fail "the file manager was asked more than once"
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
    reason="download \"report.pdf\" failed: $downloads is not a folder"
    wait_for 30 has_line "$work/velmora.log" "$reason" || fail "no line \"$reason\" on stderr"
    [[ "$(download_lines)" == 1 ]] || fail "the failure was reported more than once"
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
    # The download has begun once data is written; then the server breaks it off.
    wait_for 30 writing_at_least 1 || fail "the download never began"
    [[ ! -e "$downloads/$name" ]] || fail "$name has its name before it is complete"
    touch "$work/break-off"
    gone() { [[ -z "$(ls -A "$downloads")" ]]; }
    wait_for 30 gone || fail "the broken download left files: $(ls -A "$downloads")"
    # Said once, naming the file.
    wait_for 30 at_least "^download \"$name\" failed: " "$work/velmora.log" 1 ||
        fail "no line on stderr says that $name failed"

    # Nothing was shown for it, and it left nothing in the slot: the next download reveals
    # its own file.
    click 0 2
    wait_for 30 test -s "$shown" || fail "the next download was not shown"
    IFS=$'\t' read -r uri path <"$shown"
    [[ "$(wc -l <"$shown")" == 1 && "$path" == "$downloads/report.pdf" ]] ||
        fail "the file manager was not asked to show exactly the next download"
    [[ "$(download_lines)" == 1 ]] || fail "$(download_lines) lines about downloads that failed"
    [[ -s "$handled" ]] && fail "a default handler was asked to open something"
    ;;

download_overlapping)
    # Two downloads overlap; the first begun is the first to end. Each end shows its own file,
    # complete, and the file manager is asked nothing while either is still being written.
    first_click 2 7 || fail "the page never loaded"
    click 3 7
    wait_for 30 writing_at_least 2 || fail "the two downloads never began: $(ls -A "$downloads")"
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

download_full_disk)
    # An endless download stops before it takes the reserve of the file system, and what it wrote
    # goes; others can still write there. The free space is watched all the while.
    free_space() { stat -f -c '%a %S' "$downloads" | { read -r blocks size && echo $((blocks * size)); }; }
    (while :; do free_space; sleep 0.01; done) >"$work/free-space" 2>/dev/null &
    started+=("$!")
    first_click 1 6 || fail "the page never loaded"
    stopped="download \"endless.bin\" stopped, and what it wrote removed: it would take the 1.6 MiB"
    stopped+=" that downloads keep free on the file system of $downloads (5 % of it, 1.0 GiB at most)"
    wait_for 60 has_line "$work/velmora.log" "$stopped" || fail "no line \"$stopped\" on stderr"
    empty() { [[ -z "$(ls -A "$downloads")" ]]; }
    wait_for 30 empty || fail "the stopped download left files: $(ls -A "$downloads")"
    least=$(sort -n "$work/free-space" | head -n 1)
    ((least >= small_disk_reserve)) ||
        fail "the free space fell to $least bytes, below the reserve of $small_disk_reserve"
    head -c $((20 << 20)) /dev/zero >"$downloads/other" || fail "nothing else could write there"
    rm "$downloads/other"

    # What the server announces must fit from the start: nothing is written for it.
    click 2 6
    refused="download \"huge.bin\" not saved: its 1.0 TiB do not fit beside the 1.6 MiB that"
    refused+=" downloads keep free on the file system of $downloads (5 % of it, 1.0 GiB at most)"
    wait_for 30 has_line "$work/velmora.log" "$refused" || fail "no line \"$refused\" on stderr"
    [[ "$(download_lines)" == 2 ]] || fail "$(download_lines) lines about two downloads"
    empty || fail "the refused download wrote: $(ls -A "$downloads")"
    [[ -s "$shown" ]] && fail "the file manager was asked to show something"
    ;;

download_read_only)
    # A folder that cannot be written: the download fails, saying so once, naming the file.
    first_click 0 2 || fail "the page never loaded"
    failed="download \"report.pdf\" failed: cannot write in $downloads: "
    wait_for 30 at_least "^$failed" "$work/velmora.log" 1 || fail "no line \"$failed…\" on stderr"
    [[ "$(download_lines)" == 1 ]] || fail "$(download_lines) lines about one download"
    [[ -z "$(ls -A "$downloads")" ]] || fail "the download wrote: $(ls -A "$downloads")"
    [[ -s "$shown" ]] && fail "the file manager was asked to show something"
    ;;

download_quit | download_killed)
    # The app and the engine's processes are signalled together while a download is written, as
    # a logout signals a session: quitting removes what the download wrote. A kill leaves no
    # chance to clean up: the next start removes it, and nothing of the user's.
    first_click 2 7 || fail "the page never loaded"
    wait_for 30 writing_at_least 1 || fail "the download never began"
    signal=TERM
    [[ "$case_name" == download_killed ]] && signal=KILL
    kill "-$signal" -- "-$pid"
    ended() { [[ ! -e "/proc/$pid" || "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null)" == Z ]]; }
    wait_for 30 ended || fail "the program did not end on SIG$signal"
    status=0
    wait "$pid" || status=$?
    if [[ "$case_name" == download_quit ]]; then
        ((status == 0)) || fail "the program ended with $status on SIGTERM"
        [[ -z "$(ls -A "$downloads")" ]] || fail "quitting left: $(ls -A "$downloads")"
        [[ "$(download_lines)" == 1 ]] || fail "$(download_lines) lines about one download"
        has_line "$work/velmora.log" \
            "download \"first.bin\" cancelled, and what it wrote removed: the app is quitting" ||
            fail "no line says that first.bin was cancelled"
    else
        # Beside it: what earlier versions left of a killed download (three empty files), a
        # download of another browser under way, and an empty file of the user's.
        : >"$downloads/big.bin" && : >"$downloads/big.bin.wkdownload"
        : >"$downloads/big.bin.wkdownload~"
        : >"$downloads/report.pdf" && printf 'partial' >"$downloads/report.pdf.wkdownload"
        : >"$downloads/notes.txt"
        start_program
        kept=$(printf '%s\n' notes.txt report.pdf report.pdf.wkdownload)
        only_kept() { [[ "$(ls -A "$downloads" | sort)" == "$kept" ]]; }
        wait_for 30 only_kept || fail "the next start left: $(ls -A "$downloads")"
        has_line "$work/velmora.log" "removed what 2 download(s) left unfinished in $downloads when the app last ended without cleaning up" ||
            fail "no line says what the start removed"
    fi
    [[ -s "$shown" ]] && fail "the file manager was asked to show something"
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
    # that names the application; Enter answers Cancel once the question has been on screen a
    # second (before, it answers nothing: see reflex_keys).
    first_click 2 4 || fail "the page never loaded"
    dialog=$(wait_question) || fail "no question about the ssh address appeared"
    xprop -id "$dialog" WM_TRANSIENT_FOR | grep -qi "# $window\$" ||
        fail "the question is not on the main window: $(xprop -id "$dialog" WM_TRANSIENT_FOR)"
    xprop -id "$dialog" _NET_WM_STATE | grep -q _NET_WM_STATE_MODAL || fail "the question is not modal"
    # While it is open the page takes no clicks.
    click 0 0
    xdotool windowfocus --sync "$dialog" || fail "cannot focus the question"
    sleep 1.5
    xdotool key Return || fail "cannot answer the question"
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
    xdotool windowfocus --sync "$dialog" || fail "cannot focus the question"
    sleep 1.5
    xdotool key alt+o || fail "cannot agree"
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

print)
    # A frame of another site asks to print every half second, with nobody acting: no print
    # dialog, and one line on stderr for all of it.
    readonly print_dialog="Print"
    asked() { count_lines '^frame /asked-to-print' "$requests"; }
    dropped_prints() { count_lines '^not showing the print dialog' "$work/velmora.log"; }
    # A dialog shown holds the frame's script until it is closed.
    asked_or_shown() {
        at_least '^frame /asked-to-print' "$requests" 4 ||
            "$x11_tool" viewable "$print_dialog" >/dev/null
    }
    wait_for 30 has_line "$requests" "app /ready" || fail "the page never loaded"
    wait_for 30 asked_or_shown || fail "the frame did not ask to print"
    "$x11_tool" viewable "$print_dialog" >/dev/null &&
        fail "a print dialog showed though nobody acted"
    [[ "$(dropped_prints)" == 1 ]] ||
        fail "$(dropped_prints) lines on stderr for the frame's requests, not 1"

    # The web application's own print button, clicked: the dialog shows.
    click 0 0
    dialog=$("$x11_tool" wait-viewable "$print_dialog" "$wait_ms") ||
        fail "the app's print button showed no print dialog"
    # The engine holds the page's scripts, the frame's too, while the page's own print() waits
    # for the dialog; once it is closed the frame asks again at once, and gets none: the click
    # was spent on the dialog that showed.
    dialogs=$(xdotool search --onlyvisible --name "^$print_dialog\$" | wc -l)
    [[ "$dialogs" == 1 ]] || fail "$dialogs print dialogs are open"
    xdotool windowfocus --sync "$dialog" key Escape || fail "cannot close the print dialog"
    "$x11_tool" wait-unmapped "$dialog" "$wait_ms" || fail "Escape did not close the print dialog"
    before=$(asked)
    wait_for 30 at_least '^frame /asked-to-print' "$requests" $((before + 4)) ||
        fail "the frame stopped asking to print"
    "$x11_tool" viewable "$print_dialog" >/dev/null &&
        fail "a print dialog showed for the frame after the user's one closed"
    [[ "$(dropped_prints)" == 2 ]] ||
        fail "$(dropped_prints) lines on stderr for two bursts of dropped requests, not 2"

    # An open print dialog does not hold up the end of the program, as at logout.
    click 0 0
    "$x11_tool" wait-viewable "$print_dialog" "$wait_ms" >/dev/null ||
        fail "a second click on the print button showed no print dialog"
    kill -TERM "$pid"
    has_ended() { [[ "$(cut -d ' ' -f 3 "/proc/$pid/stat" 2>/dev/null || echo Z)" == Z ]]; }
    wait_for 30 has_ended || fail "the program did not end on SIGTERM with the print dialog open"
    status=0
    wait "$pid" || status=$?
    ((status == 0)) || fail "the program ended with status $status after SIGTERM"
    echo "PASS ($case_name)"
    exit 0
    ;;

reflex_keys)
    # The keys that follow the one that made the page ask, pressed as the question shows, give
    # no answer: not Tab or Right to Open and Return or Space on it, not Open's mnemonic. Open
    # is shown insensitive meanwhile, and Escape still closes the question.
    wait_for 30 has_line "$requests" "app /ready" || fail "the page never loaded"
    while read -r key keys; do
        dialog=$(ask_with_key "$key") || fail "no question appeared before $keys"
        # shellcheck disable=SC2086
        xdotool key --delay 40 $keys || fail "cannot press $keys"
        sleep 1.5
        expect_unanswered "$keys pressed as the question showed"
        cancel_question "$dialog"
    done <<'KEYS'
a Tab Return
b Tab space
c Right Return
d alt+o
KEYS
    expect_open_taken
    ;;

held_keys)
    # A key held down from before the question showed, repeating all the while, gives no answer:
    # not Return (on Cancel), not Open's mnemonic, before the guard's second ends or after it.
    wait_for 30 has_line "$requests" "app /ready" || fail "the page never loaded"
    for keys in Return alt+o; do
        xdotool windowfocus --sync "$window" keydown "$keys" || fail "cannot hold $keys down"
        dialog=$("$x11_tool" wait-viewable "$custom_question" "$wait_ms") ||
            fail "no question appeared for $keys held down"
        xdotool windowfocus --sync "$dialog" || fail "cannot focus the question"
        sleep 2.5
        xdotool keyup "$keys" || fail "cannot release $keys"
        sleep 0.5
        expect_unanswered "$keys held down"
        cancel_question "$dialog"
    done
    expect_open_taken
    ;;

long_address)
    # An address of a megabyte, cut to what a person reads, wraps inside a question that fits
    # the screen, its note of what was left out included.
    wait_for 30 has_line "$requests" "app /ready" || fail "the page never loaded"
    dialog=$(ask_with_key l) || fail "no question appeared for the long address"
    read -r screen_width screen_height < <(xdotool getdisplaygeometry)
    eval "$(xdotool getwindowgeometry --shell "$dialog")"
    # shellcheck disable=SC2153
    ((X >= 0 && Y >= 0 && X + WIDTH <= screen_width && Y + HEIGHT <= screen_height)) ||
        fail "the question (${WIDTH}x${HEIGHT} at $X,$Y) outgrows the ${screen_width}x${screen_height} screen"
    cancel_question "$dialog"
    [[ "$(count_lines '^custom ' "$handled")" == 0 ]] || fail "the long address was launched"
    ;;

unresponsive)
    # A frame of another site runs a script that never returns. With nobody touching the window,
    # the program notices and asks; Reload ends the page's web process and brings the web
    # application back, which then takes clicks again.
    first_click 0 0 || fail "the page never loaded"
    dialog=$("$x11_tool" wait-viewable "$unresponsive_question" "$wait_ms") ||
        fail "no question about the page that stopped responding appeared"
    xprop -id "$dialog" WM_TRANSIENT_FOR | grep -qi "# $window\$" ||
        fail "the question is not on the main window: $(xprop -id "$dialog" WM_TRANSIENT_FOR)"
    xdotool windowfocus --sync "$dialog" || fail "cannot focus the question"
    sleep 1.5
    xdotool key alt+r || fail "cannot answer Reload"
    "$x11_tool" wait-unmapped "$dialog" "$wait_ms" || fail "Reload did not close the question"
    reloaded() { [[ "$(count_lines '^app /ready$' "$requests")" == 2 ]]; }
    wait_for 30 reloaded || fail "the web application was not loaded again"
    has_line "$work/velmora.log" \
        'the web process of window "main" stopped responding and was ended; reloading its page in 1.0 s' ||
        fail "no line on stderr about the page that was reloaded"
    marker 1
    "$x11_tool" viewable "$unresponsive_question" >/dev/null && fail "the question came back"
    ;;

stalled)
    # A frame of another site holds the page for 30 s: the question comes, and goes by itself
    # once the page answers again; the page was not reloaded and takes clicks.
    first_click 1 0 || fail "the page never loaded"
    dialog=$("$x11_tool" wait-viewable "$unresponsive_question" "$wait_ms") ||
        fail "no question about the page that stopped responding appeared"
    "$x11_tool" wait-unmapped "$dialog" 40000 || fail "the question stayed after the page answered again"
    wait_for 30 has_line "$requests" "frame /stall-done" || fail "the frame never ended its script"
    marker 1
    [[ "$(count_lines '^app /$' "$requests")" == 1 ]] || fail "the page was loaded again"
    ;;

*)
    echo "opener_test.sh: unknown case '$case_name'" >&2
    exit 2
    ;;
esac

if [[ "$case_name" != download_quit ]]; then
    kill -0 "$pid" 2>/dev/null || fail "the program ended"
fi
echo "PASS ($case_name)"
