#!/usr/bin/env bash
# End-to-end tests of the saved-password fill: the program in the real browser engine, a real
# Secret Service (gnome-keyring, unlocked, on the private session bus that run_gui_test.sh gives)
# holding items stored with secret-tool, and the stand-in server serving the pages of
# tests/e2e/password as the web application. What the form sends arrives at that server; its
# request log (with what each form sent and each request's referrer) is what the checks read.
#
# Usage: password_test.sh CASE VELMORA X11_TOOL
#   CASE: fill_at_load | fill_later | new_password | text_before_email | outside_form |
#         signup_first | injected_decoy | clobbered | get_form | no_qualifying | otp_elsewhere |
#         no_content | invalid_form | cancelled_submit | rebased_after_fill | button_after_fill |
#         other_origin | no_item | one_account_pick | one_account_cancel | one_account_close |
#         choose | choose_cancel | typed_return | held_return | locked_unlock | locked_cancel |
#         no_service
# Settings from the environment: VELMORA_STANDIN_PORT, VELMORA_STANDIN_CERT, VELMORA_STANDIN_KEY,
# VELMORA_STANDIN_SERVER (serve.py), VELMORA_PASSWORD_PAGES.
set -euo pipefail

case_name=$1
velmora=$2
x11_tool=$3

readonly wait_ms=30000
readonly python=/usr/bin/python3

# shellcheck source=tests/e2e/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# --- the Secret Service: started and unlocked before any client can activate a locked one ---
printf %s e2e-keyring-pass | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$work/keyring.log" 2>&1 &
started+=("$!")
has_secret_service() {
    gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
        -m org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true
}
wait_for 30 has_secret_service || fail "gnome-keyring did not take org.freedesktop.secrets"

# store SERVER USER PASSWORD
store() {
    printf %s "$3" | secret-tool store --label="$2 on $1" xdg:schema org.gnome.keyring.NetworkPassword \
        server "$1" protocol https user "$2" || fail "secret-tool could not store $2 for $1"
}

# --- the web application's stand-in, with the case's page as its start page ---
# Another origin, for forms that must not get the credential: the stand-in once more, on the next
# port (the same certificate, trusted for the host). Pages name it @OTHER@, and the web
# application @SELF@.
readonly other_origin="https://localhost:$((VELMORA_STANDIN_PORT + 1))"
site=$work/site
mkdir -p "$site" "$work/elsewhere"
cp "$VELMORA_PASSWORD_PAGES"/*.html "$VELMORA_PASSWORD_PAGES"/*.js "$site/"
sed -i "s|@OTHER@|$other_origin|g; s|@SELF@|https://localhost:$VELMORA_STANDIN_PORT|g" "$site"/*.html
# serve_start_page PAGE [OPTION...]: the options go to the stand-in server.
serve_start_page() {
    cp "$site/$1" "$site/index.html"
    serve_standin "$site" "$work/server.log" --log-forms --log-referers "${@:2}"
}
serve_other_origin() {
    VELMORA_STANDIN_PORT=$((VELMORA_STANDIN_PORT + 1)) serve_standin "$work/elsewhere" "$work/elsewhere.log" \
        --log-forms --log-referers
}
# The requests the other origin received, one line each, but for the images pages show from it
# (/pixel).
requests_elsewhere() { grep -E '"[A-Z]+ /' "$work/elsewhere.log" | grep -v '"GET /pixel ' || true; }
# The lines of the other origin's log that hold TEXT: in an address, a referrer or a form.
elsewhere_holding() { grep -F -- "$1" "$work/elsewhere.log" || true; }
# The addresses and referrers, at either origin, that hold TEXT.
addresses_holding() {
    cat "$work"/server.log "$work"/elsewhere.log 2>/dev/null | grep -E '"[A-Z]+ /|\] referer ' |
        grep -F -- "$1" || true
}

# What the requests for PATH in LOG sent, one JSON object per line (the last value of each field),
# in arrival order: the query of a GET, the form of a POST.
requests() {
    "$python" - "$1" "$2" <<'PY'
import json, re, sys, urllib.parse
log, path = sys.argv[1], sys.argv[2]
pattern = re.compile(r'"GET ' + re.escape(path) + r'(?:\?(\S*))? HTTP/|\] form ' +
                     re.escape(path) + r' \[(\S*)\]$')
with open(log, encoding="utf-8", errors="replace") as f:
    for line in f:
        m = pattern.search(line)
        if m:
            sent = m.group(1) if m.group(1) is not None else m.group(2)
            fields = urllib.parse.parse_qs(sent or "", keep_blank_values=True)
            print(json.dumps({k: v[-1] for k, v in fields.items()}, ensure_ascii=False))
PY
}
count_requests() { requests "$1" "$2" | wc -l; }
# field FIELD < a JSON line
field() { "$python" -c 'import json,sys; print(json.loads(sys.stdin.read()).get(sys.argv[1], ""), end="")' "$1"; }

start_velmora() {
    "$velmora" "$@" >"$work/velmora.log" 2>&1 &
    last_pid=$!
    started+=("$last_pid")
}

still_running() { kill -0 "$last_pid" 2>/dev/null || fail "the program ended"; }
refusals() { grep -c '^no saved password: ' "$work/velmora.log" || true; }
submitted() { (($(count_requests "$work/server.log" /done.html) >= 1)); }
# The start page is "/" first; the done page goes back to "/index.html?again".
start_page_loads() { count_requests "$work/server.log" /index.html; }
loaded_again() { (($(start_page_loads) >= 1)); }

# Waits for the one submission and checks it: the page, the values, and that the submit came at
# least 100 ms after the fill (a lower bound only; the machine may be slow).
expect_one_submission() {
    local page=$1 user_field=$2 user=$3 password=$4
    wait_for 60 submitted || fail "no form was submitted"
    local line
    line=$(requests "$work/server.log" /done.html | sed -n 1p)
    [[ "$(field page <<<"$line")" == "$page" ]] || fail "the page '$(field page <<<"$line")' was submitted, not '$page'"
    [[ "$(field "$user_field" <<<"$line")" == "$user" ]] || fail "the $user_field field held '$(field "$user_field" <<<"$line")'"
    [[ "$(field password <<<"$line")" == "$password" ]] || fail "the password field held something else than the stored password"
    local filled submitted_at
    filled=$(field filled_at <<<"$line")
    submitted_at=$(field submitted_at <<<"$line")
    [[ -n "$filled" && -n "$submitted_at" ]] || fail "the page saw no fill or no submit event"
    "$python" -c 'import sys; sys.exit(0 if float(sys.argv[2]) - float(sys.argv[1]) >= 99 else 1)' \
        "$filled" "$submitted_at" || fail "submitted $submitted_at ms after a fill at $filled ms"
}

# After the fill the done page goes back to the login page once, as a reload would; the run has
# used its one request, so nothing is filled or submitted again.
expect_no_second_fill() {
    wait_for 30 loaded_again || fail "the login page was not loaded again"
    sleep 3
    (($(count_requests "$work/server.log" /done.html) == 1)) || fail "the form was submitted again after a reload"
    "$x11_tool" viewable "Saved passwords" >/dev/null && fail "the chooser came back after a reload"
    return 0
}

# The chooser: the user's word comes before any fill, also when one account is saved. Sets
# $chooser to its window.
wait_for_chooser() {
    chooser=$("$x11_tool" wait-viewable "Saved passwords" "$wait_ms") || fail "no chooser appeared"
    submitted && fail "the form was submitted before the chooser was answered"
    return 0
}
# The chooser takes no pick in its first second on screen and for a second after it regains the
# focus, so a key press meant for the page cannot pick an account. Focuses the chooser, lets that
# time pass and presses KEYS.
answer_chooser() {
    xdotool windowfocus --sync "$chooser" || fail "cannot focus the chooser"
    sleep 1.5
    xdotool key "$@" || fail "cannot press $* in the chooser"
}
# Picks the account the chooser has selected, the first one.
pick_selected_account() { answer_chooser Return; }

# The last report of the page's field values.
last_report() { requests "$1" /report.html | tail -n 1; }
has_reports() { (($(count_requests "$1" /report.html) >= 1)); }
# Waits for the page's next four reports (two seconds), so that the last one shows what its
# fields hold now. An argument says, for the failure message, what goes on meanwhile.
wait_for_reports() {
    local reports_until=$(($(count_requests "$work/server.log" /report.html) + 4))
    reported_until() { (($(count_requests "$work/server.log" /report.html) >= reports_until)); }
    wait_for 30 reported_until || fail "the page stopped reporting${1:+ $1}"
}

readonly tricky_user=$'o\'brien "q" \\ </script> \u2028 Jürgen 😀'
readonly tricky_password=$'pw"\'\\</script><!-- \u2029 ß😀'

case "$case_name" in
fill_at_load)
    store localhost "$tricky_user" "$tricky_password"
    store elsewhere.test "mallory" "pw-elsewhere"
    serve_start_page login.html
    start_velmora
    wait_for_chooser
    pick_selected_account
    expect_one_submission login user "$tricky_user" "$tricky_password"
    expect_no_second_fill
    (($(refusals) == 0)) || fail "a refusal was written"
    ;;

fill_later)
    store localhost "alice@example.com" "pw-alice"
    serve_start_page login_later.html
    start_velmora
    wait_for_chooser
    pick_selected_account
    expect_one_submission login_later user "alice@example.com" "pw-alice"
    expect_no_second_fill
    ;;

new_password)
    store localhost "alice" "pw-alice"
    serve_start_page new_password.html
    start_velmora
    wait_for_chooser
    pick_selected_account
    # Had the sign-up page asked, its own form would have been filled and sent.
    expect_one_submission login user "alice" "pw-alice"
    ;;

text_before_email)
    store localhost "alice" "pw-alice"
    serve_start_page text_before_email.html
    start_velmora
    wait_for_chooser
    pick_selected_account
    expect_one_submission text_before_email nickname "alice" "pw-alice"
    line=$(requests "$work/server.log" /done.html | sed -n 1p)
    [[ -z "$(field email <<<"$line")" ]] || fail "the e-mail input was filled too"
    [[ -z "$(field second_password <<<"$line")" ]] || fail "the second password field was filled too"
    ;;

outside_form)
    store localhost "alice" "pw-alice"
    serve_start_page outside_form.html
    start_velmora
    wait_for_chooser
    pick_selected_account
    wait_for 60 has_reports "$work/server.log" || fail "the page never reported"
    sleep 3
    report=$(last_report "$work/server.log")
    [[ "$(field user <<<"$report")" == "" && "$(field password <<<"$report")" == "" ]] ||
        fail "fields were filled: $report"
    submitted && fail "a form was submitted"
    (($(refusals) == 0)) || fail "a refusal was written"
    ;;

signup_first | injected_decoy | clobbered | get_form)
    # Forms that must not get the credential come before the login form (a sign-up form; a form
    # in markup somebody else wrote; the same with names that shadow the form's and the
    # document's own; a form that sends by GET, which would put the password in the address,
    # under an image that hands the address to another origin): the credential goes into the
    # login form alone, to the web application, and into no address.
    store localhost "alice" "pw-alice"
    serve_other_origin
    serve_start_page "$case_name.html"
    start_velmora
    wait_for_chooser
    pick_selected_account
    expect_nothing_elsewhere() {
        [[ -z "$(addresses_holding pw-alice)" ]] || fail "the password was in an address: $(addresses_holding pw-alice)"
        [[ -z "$(requests_elsewhere)" ]] || fail "the other origin received: $(requests_elsewhere)"
    }
    submitted_anywhere() { submitted || [[ -n "$(requests_elsewhere)" || -n "$(addresses_holding pw-alice)" ]]; }
    wait_for 60 submitted_anywhere || fail "no form was submitted"
    expect_nothing_elsewhere
    expect_one_submission "$case_name" user "alice" "pw-alice"
    sleep 2
    expect_nothing_elsewhere
    (($(count_requests "$work/server.log" /done.html) == 1)) || fail "more than one form was submitted"
    ;;

no_qualifying)
    # No password field here may get the credential, each for its own reason (the page says
    # which: the form, or one control that can submit it): after the pick nothing is filled and
    # nothing is sent.
    store localhost "alice" "pw-alice"
    serve_other_origin
    serve_start_page no_qualifying.html
    start_velmora
    wait_for_chooser
    pick_selected_account
    "$x11_tool" wait-unmapped "$chooser" "$wait_ms" || fail "the chooser stayed open"
    wait_for_reports
    report=$(last_report "$work/server.log")
    "$python" -c 'import json,sys; r=json.loads(sys.argv[1]); sys.exit(0 if len(r) == 34 and not any(r.values()) else 1)' \
        "$report" || fail "fields were filled: $report"
    submitted && fail "a form was submitted"
    [[ -z "$(requests_elsewhere)" ]] || fail "the other origin received: $(requests_elsewhere)"
    (($(refusals) == 0)) || fail "a refusal was written"
    ;;

otp_elsewhere)
    # Markup somebody else wrote joins to the login form a required field, which holds up its
    # submit, and a hidden default button that sends it to another origin. Whatever the fill
    # made of it, the user then types the code and presses Enter, which submits the form by that
    # button: the other origin gets the code, and not the password.
    store localhost "alice" "pw-alice"
    serve_other_origin
    serve_start_page otp_elsewhere.html
    start_velmora
    main=$("$x11_tool" wait-viewable "Velmora" "$wait_ms") || fail "no main window appeared"
    wait_for_chooser
    pick_selected_account
    "$x11_tool" wait-unmapped "$chooser" "$wait_ms" || fail "the chooser stayed open"
    wait_for_reports
    # The code field has the focus.
    xdotool windowfocus --sync "$main" type --delay 40 1234 || fail "cannot type into the page"
    xdotool key Return || fail "cannot press Return in the page"
    sent_elsewhere() { [[ -n "$(requests "$work/elsewhere.log" /steal)" ]]; }
    wait_for 30 sent_elsewhere || fail "the Enter did not submit the form by its default button"
    [[ -z "$(elsewhere_holding pw-alice)" ]] || fail "the other origin received the password: $(elsewhere_holding pw-alice)"
    line=$(requests "$work/elsewhere.log" /steal | sed -n 1p)
    [[ "$(field otp <<<"$line")" == 1234 ]] || fail "the form sent elsewhere was not the one with the code: $line"
    ;;

no_content | invalid_form | cancelled_submit)
    # The fill's submit does not take the window away: the login form's address answers "204 No
    # Content"; a required field joined to the form is empty; the page's own script cancels the
    # submit. A moment later the password is out of the field, and what the user types next, with
    # Enter, sends none.
    store localhost "alice" "pw-alice"
    serve_start_page held_submit.html --no-content /signin
    case "$case_name" in
    no_content) held_by="" ;;
    invalid_form) held_by='<label>Code <input form="login" name="otp" required autofocus></label>' ;;
    cancelled_submit)
        held_by='<script>document.addEventListener("submit", (event) => event.preventDefault());</script>'
        ;;
    esac
    sed -i "s|@HELD_BY@|$held_by|" "$site/index.html"
    start_velmora
    main=$("$x11_tool" wait-viewable "Velmora" "$wait_ms") || fail "no main window appeared"
    wait_for_chooser
    pick_selected_account
    was_filled() { [[ "$(last_report "$work/server.log" | field user)" == alice ]]; }
    wait_for 30 was_filled || fail "the login form was not filled"
    wait_for_reports
    report=$(last_report "$work/server.log")
    [[ "$(field password <<<"$report")" == "" ]] ||
        fail "the password stayed in the field after a submit that left the page where it was: $report"
    sign_ins() { count_requests "$work/server.log" /signin; }
    sign_ins_with_password() { requests "$work/server.log" /signin | grep -c '"password": "pw-alice"' || true; }
    if [[ "$case_name" == no_content ]]; then
        (($(sign_ins) == 1 && $(sign_ins_with_password) == 1)) ||
            fail "the fill's submit did not send the credential: $(requests "$work/server.log" /signin)"
    fi
    sent_with_password=$(sign_ins_with_password)
    sent_before=$(sign_ins)
    # Typed into the field that has the focus.
    xdotool windowfocus --sync "$main" type --delay 40 1234 || fail "cannot type into the page"
    xdotool key Return || fail "cannot press Return in the page"
    if [[ "$case_name" == cancelled_submit ]]; then
        # The page cancels this submit too: there is no request to wait for.
        sleep 3
    else
        signed_in_again() { (($(sign_ins) > sent_before)); }
        wait_for 30 signed_in_again || fail "the Enter did not submit the form"
    fi
    (($(sign_ins_with_password) == sent_with_password)) ||
        fail "the user's Enter sent the password: $(requests "$work/server.log" /signin)"
    ;;

rebased_after_fill | button_after_fill)
    # The page's answer to the fill renders markup that makes its form send elsewhere before the
    # submit (a <base>; a submit button joined to it): nothing is sent, and the password is
    # taken back out of the field.
    store localhost "alice" "pw-alice"
    serve_other_origin
    serve_start_page changed_after_fill.html
    case "$case_name" in
    rebased_after_fill) rendered="<base href=\"$other_origin/\">" ;;
    button_after_fill) rendered="<button form=\"login\" formaction=\"$other_origin/steal\" hidden>Go</button>" ;;
    esac
    sed -i "s|@RENDERED@|$rendered|" "$site/index.html"
    start_velmora
    wait_for_chooser
    pick_selected_account
    was_filled() { [[ "$(last_report "$work/server.log" | field user)" == alice ]]; }
    filled_or_sent() { was_filled || submitted || [[ -n "$(requests_elsewhere)" ]]; }
    wait_for 30 filled_or_sent || fail "the login form was not filled"
    sleep 2
    [[ -z "$(requests_elsewhere)" ]] || fail "the other origin received: $(requests_elsewhere)"
    submitted && fail "the form was submitted to the web application"
    report=$(last_report "$work/server.log")
    [[ "$(field user <<<"$report")" == alice ]] || fail "the login form was not filled: $report"
    [[ "$(field password <<<"$report")" == "" ]] || fail "the password was left in the field: $report"
    ;;

other_origin)
    # Two accounts: the chooser waits for the user while the page leaves for another origin.
    store localhost "alice" "pw-alice"
    store localhost "bob" "pw-bob"
    # The other origin: plain HTTP on a port of the system's choosing.
    "$python" -u -m http.server 0 --bind 127.0.0.1 --directory "$site" >"$work/other.log" 2>&1 &
    started+=("$!")
    other_port() { sed -n 's/^Serving HTTP on .* port \([0-9]*\) .*/\1/p' "$work/other.log"; }
    has_other_port() { [[ -n "$(other_port)" ]]; }
    wait_for 30 has_other_port || fail "the other origin's server did not start"
    serve_start_page leave.html
    sed -i "s|@NEXT@|http://localhost:$(other_port)/other.html|" "$site/index.html"
    start_velmora
    chooser=$("$x11_tool" wait-viewable "Saved passwords" "$wait_ms") || fail "no chooser appeared"
    wait_for 60 has_reports "$work/other.log" || fail "the page of the other origin never loaded"
    pick_selected_account
    "$x11_tool" wait-unmapped "$chooser" "$wait_ms" || fail "the chooser stayed open"
    sleep 3
    report=$(last_report "$work/other.log")
    [[ "$(field user <<<"$report")" == "" && "$(field password <<<"$report")" == "" ]] ||
        fail "the page of another origin received the credential: $report"
    ! grep -q '"[A-Z]* /done\.html' "$work/other.log" || fail "the other origin's form was submitted"
    ;;

no_item)
    store elsewhere.test "alice" "pw-alice"
    store localhost:18443 "alice" "pw-with-port"
    serve_start_page login.html
    start_velmora
    has_refusal() { (($(refusals) >= 1)); }
    wait_for 60 has_refusal || fail "no refusal was written"
    sleep 2
    (($(refusals) == 1)) || fail "more than one refusal"
    grep -qx 'no saved password: no password is saved for localhost' "$work/velmora.log" ||
        fail "unexpected refusal: $(grep '^no saved password' "$work/velmora.log")"
    submitted && fail "the form was submitted"
    ;;

one_account_pick | one_account_cancel | one_account_close)
    # One account: the user is asked all the same, and the page holds nothing of it until then.
    store localhost "alice" "pw-alice"
    store elsewhere.test "mallory" "pw-elsewhere"
    serve_start_page login_reporting.html
    start_velmora
    wait_for_chooser
    # While the chooser waits (two seconds of the page's reports), no request carries the form
    # to the server and the page's fields stay empty.
    wait_for_reports "while the chooser was open"
    "$x11_tool" viewable "Saved passwords" >/dev/null || fail "the chooser closed by itself"
    (($(count_requests "$work/server.log" /done.html) == 0)) ||
        fail "the form reached the server while the chooser was open"
    while read -r report; do
        [[ "$(field user <<<"$report")" == "" && "$(field password <<<"$report")" == "" ]] ||
            fail "the page held the credential before the chooser was answered: $report"
    done < <(requests "$work/server.log" /report.html)
    (($(refusals) == 0)) || fail "a refusal was written while the chooser was open"
    case "$case_name" in
    one_account_pick)
        pick_selected_account
        expect_one_submission login_reporting user "alice" "pw-alice"
        expect_no_second_fill
        (($(refusals) == 0)) || fail "a refusal was written"
        ;;
    *)
        if [[ "$case_name" == one_account_cancel ]]; then
            # The chooser's Cancel button, by its mnemonic.
            xdotool windowfocus --sync "$chooser" key alt+c || fail "cannot press Cancel"
        else
            # Closed as a window manager closes a window.
            "$x11_tool" close "$chooser" || fail "cannot close the chooser"
        fi
        "$x11_tool" wait-unmapped "$chooser" "$wait_ms" || fail "the chooser stayed open"
        has_refusal() { (($(refusals) >= 1)); }
        wait_for 30 has_refusal || fail "no refusal was written"
        grep -qx 'no saved password: the choice of a saved password was cancelled' "$work/velmora.log" ||
            fail "unexpected refusal: $(grep '^no saved password' "$work/velmora.log")"
        # The page stays as it was, and nobody asks again.
        wait_for_reports
        report=$(last_report "$work/server.log")
        [[ "$(field user <<<"$report")" == "" && "$(field password <<<"$report")" == "" ]] ||
            fail "fields were filled: $report"
        submitted && fail "the form was submitted"
        (($(refusals) == 1)) || fail "more than one refusal"
        "$x11_tool" viewable "Saved passwords" >/dev/null && fail "the chooser came back"
        ;;
    esac
    ;;

choose | choose_cancel)
    store localhost "bob" "pw-bob"
    store localhost "alice" "pw-alice"
    serve_start_page login.html
    start_velmora
    chooser=$("$x11_tool" wait-viewable "Saved passwords" "$wait_ms") || fail "no chooser appeared"
    if [[ "$case_name" == choose ]]; then
        # The accounts are listed by name: alice, then bob.
        answer_chooser Down Return
        expect_one_submission login user "bob" "pw-bob"
    else
        xdotool windowfocus --sync "$chooser" key Escape || fail "cannot cancel the chooser"
        has_refusal() { (($(refusals) >= 1)); }
        wait_for 30 has_refusal || fail "no refusal was written"
        grep -qx 'no saved password: the choice of a saved password was cancelled' "$work/velmora.log" ||
            fail "unexpected refusal: $(grep '^no saved password' "$work/velmora.log")"
        sleep 2
        submitted && fail "the form was submitted"
        (($(refusals) == 1)) || fail "more than one refusal"
    fi
    ;;

typed_return)
    # The chooser comes up while the user types into the page's search box, and the Return meant
    # for the page lands in it: that takes no pick. Nor does a Return as the chooser regains the
    # focus. A Return once it has been on screen a while picks.
    store localhost "alice" "pw-alice"
    serve_start_page search_then_login.html
    start_velmora
    main=$("$x11_tool" wait-viewable "Velmora" "$wait_ms") || fail "no main window appeared"
    page_ready() { (($(count_requests "$work/server.log" /report.html) >= 1)); }
    wait_for 60 page_ready || fail "the search page never loaded"
    xdotool windowfocus --sync "$main" || fail "cannot focus the main window"
    # Letter by letter until the chooser has the focus, then two more letters and Return, as
    # typing goes on.
    chooser_has_focus() {
        chooser=$("$x11_tool" viewable "Saved passwords") && (($(xdotool getwindowfocus) == chooser))
    }
    letters=0
    until chooser_has_focus; do
        ((letters < 400)) || fail "no chooser took the focus while typing"
        xdotool type --delay 0 s || fail "cannot type into the page"
        letters=$((letters + 1))
    done
    xdotool type --delay 40 ok || fail "cannot type into the chooser"
    xdotool key Return || fail "cannot press Return in the chooser"
    sleep 2
    "$x11_tool" viewable "Saved passwords" >/dev/null || fail "the Return meant for the page closed the chooser"
    submitted && fail "the Return meant for the page picked an account"
    # Away and back: the chooser takes no pick at once either.
    xdotool windowfocus --sync "$main" || fail "cannot focus the main window"
    xdotool windowfocus --sync "$chooser" key Return || fail "cannot press Return in the chooser"
    sleep 2
    "$x11_tool" viewable "Saved passwords" >/dev/null || fail "a Return as the chooser regained the focus closed it"
    submitted && fail "a Return as the chooser regained the focus picked an account"
    xdotool key Return || fail "cannot pick an account"
    expect_one_submission search_then_login user "alice" "pw-alice"
    (($(refusals) == 0)) || fail "a refusal was written"
    ;;

held_return)
    # Return is held down on the page from before the chooser shows, and repeats all the while:
    # it picks nothing, neither in the chooser's first second nor after. A Return pressed once it
    # was let go picks.
    # The page shows its login form a second after it loaded.
    store localhost "alice@example.com" "pw-alice"
    serve_start_page login_later.html
    start_velmora
    main=$("$x11_tool" wait-viewable "Velmora" "$wait_ms") || fail "no main window appeared"
    xdotool windowfocus --sync "$main" keydown Return || fail "cannot hold Return down"
    chooser=$("$x11_tool" wait-viewable "Saved passwords" "$wait_ms") ||
        { xdotool keyup Return; fail "no chooser appeared"; }
    # Without a window manager, the test gives the focus.
    xdotool windowfocus --sync "$chooser" || fail "cannot focus the chooser"
    sleep 3
    xdotool keyup Return || fail "cannot let Return go"
    sleep 1
    "$x11_tool" viewable "Saved passwords" >/dev/null || fail "the held Return closed the chooser"
    submitted && fail "the held Return picked an account"
    xdotool key Return || fail "cannot pick an account"
    expect_one_submission login_later user "alice@example.com" "pw-alice"
    ;;

locked_unlock | locked_cancel)
    # The keyring is locked: the desktop's prompt asks for its password (gcr-prompter, on the
    # test's X server); the user types it, or cancels.
    store localhost "alice" "pw-alice"
    gdbus call --session -d org.freedesktop.secrets -o /org/freedesktop/secrets \
        -m org.freedesktop.Secret.Service.Lock "[objectpath '/org/freedesktop/secrets/collection/login']" \
        >/dev/null || fail "cannot lock the keyring"
    serve_start_page login.html
    start_velmora
    prompt=$("$x11_tool" wait-viewable "Unlock Login Keyring" "$wait_ms") || fail "no unlock prompt appeared"
    if [[ "$case_name" == locked_unlock ]]; then
        xdotool windowfocus --sync "$prompt" type --delay 20 e2e-keyring-pass || fail "cannot type into the prompt"
        xdotool key Return || fail "cannot confirm the prompt"
        wait_for_chooser
        pick_selected_account
        expect_one_submission login user "alice" "pw-alice"
    else
        xdotool windowfocus --sync "$prompt" key Escape || fail "cannot cancel the prompt"
        has_refusal() { (($(refusals) >= 1)); }
        wait_for 30 has_refusal || fail "no refusal was written"
        grep -qx 'no saved password: the keyring that holds the passwords for localhost is locked' \
            "$work/velmora.log" || fail "unexpected refusal: $(grep '^no saved password' "$work/velmora.log")"
        sleep 2
        submitted && fail "the form was submitted"
    fi
    ;;

no_service)
    # No session bus for the program at all, so no Secret Service either.
    serve_start_page login.html
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" start_velmora
    has_refusal() { (($(refusals) >= 1)); }
    wait_for 60 has_refusal || fail "no refusal was written"
    grep -q '^no saved password: the Secret Service is not available: ' "$work/velmora.log" ||
        fail "unexpected refusal: $(grep '^no saved password' "$work/velmora.log")"
    (($(refusals) == 1)) || fail "more than one refusal"
    ;;

*)
    echo "password_test.sh: unknown case '$case_name'" >&2
    exit 2
    ;;
esac

# Whatever the case, the program goes on running.
still_running
echo "PASS ($case_name)"
