#!/usr/bin/env bash
# End-to-end tests of the program as a user starts it: its main window on the X server, a hidden
# start, a second start, a start after a crash and a close request. Runs under run_gui_test.sh
# (its own X server without a window manager, its own session bus and HOME).
#
# Usage: app_test.sh CASE VELMORA X11_TOOL
#   CASE: main_window | hidden | second_start | second_start_without_display | stale_socket |
#         close_hides | terminate | tray | kept_data | read_only_data | renders
#
# The tray case serves the stand-in page of tests/e2e/standin as the web application; it needs a
# build whose web host is localhost:PORT and that trusts the stand-in's certificate, and reads the
# tray over D-Bus with tray_peer.py. Its settings come from the environment: VELMORA_STANDIN_PORT,
# VELMORA_STANDIN_CERT, VELMORA_STANDIN_KEY, VELMORA_STANDIN_SERVER (serve.py),
# VELMORA_STANDIN_PAGES and VELMORA_TRAY_PEER. The kept_data and read_only_data cases serve the
# pages of VELMORA_STORAGE_PAGES (tests/e2e/storage) with the same server, as does renders, which
# reads a pixel of the page's colour swatch off the X server.
#
# Every instance of the program shares one fixed socket path, so CTest runs these one at a time
# (RESOURCE_LOCK); every process this script starts is killed when it ends.
set -euo pipefail

case_name=$1
velmora=$2
x11_tool=$3

readonly title="Velmora"
readonly socket="/tmp/com_tarnwick_Velmora_desktop_si.sock"
readonly wait_ms=30000

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-app-test.XXXXXX")
started=()
cleanup() {
    local pid
    for pid in "${started[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    # The killed instance leaves its socket file behind; the next test must not find it.
    if ((${#started[@]} > 0)); then
        rm -f "$socket"
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

fail() {
    echo "FAIL ($case_name): $*" >&2
    local log
    for log in "$work"/velmora.*.log; do
        [[ -e "$log" ]] || continue
        echo "--- $log" >&2
        cat "$log" >&2
    done
    exit 1
}

# Starts the program in the background; its pid is in $last_pid.
start_velmora() {
    "$velmora" "$@" >"$work/velmora.${#started[@]}.log" 2>&1 &
    last_pid=$!
    started+=("$last_pid")
}

# Runs COMMAND... until it succeeds or SECONDS seconds have passed. For conditions that give no
# event to wait on (a file appearing, a child process starting); the short pause only spaces
# the checks.
wait_for() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.05
    done
}

# Whether the process PID runs a web process among its descendants: it then has created its
# window and web view.
has_web_process() {
    local child
    for child in $(pgrep -P "$1" || true); do
        if [[ "$(cat "/proc/$child/comm" 2>/dev/null)" == WebKitWebProces* ]] || has_web_process "$child"; then
            return 0
        fi
    done
    return 1
}

is_running() { kill -0 "$1" 2>/dev/null; }
socket_exists() { [[ -S "$socket" ]]; }

# The value of KEY in `x11_tool info WINDOW`.
window_property() {
    "$x11_tool" info "$1" | sed -n "s/^$2=//p"
}

expect_property() {
    local actual
    actual=$(window_property "$1" "$2")
    [[ "$actual" == "$3" ]] || fail "window $1: $2 is '$actual', expected '$3'"
}

# Somebody else's instance would answer our starts and spoil every result.
if socket_exists && ss -xl | grep -qF "$socket"; then
    fail "an instance of the program already listens on $socket; stop it first"
fi
rm -f "$socket"

case "$case_name" in
main_window)
    start_velmora
    window=$("$x11_tool" wait-viewable "$title" "$wait_ms") || fail "no window titled $title was mapped"
    expect_property "$window" size 1280x820
    expect_property "$window" min_size 400x500
    expect_property "$window" icon 32x32
    expect_property "$window" pid "$last_pid"
    ;;

hidden)
    start_velmora --hidden
    wait_for 30 has_web_process "$last_pid" || fail "the program never created its web view"
    is_running "$last_pid" || fail "the program ended"
    if "$x11_tool" viewable "$title" >/dev/null; then
        fail "a window was mapped although the program started with --hidden"
    fi
    ;;

second_start)
    start_velmora --hidden
    first=$last_pid
    wait_for 30 socket_exists || fail "the first instance never listened on $socket"
    wait_for 30 has_web_process "$first" || fail "the first instance never created its web view"
    if "$x11_tool" viewable "$title" >/dev/null; then
        fail "the hidden instance mapped a window"
    fi

    begin=$SECONDS
    status=0
    timeout 20 "$velmora" --hidden >"$work/velmora.second.log" 2>&1 || status=$?
    ((status == 0)) || fail "the second start ended with status $status"
    ((SECONDS - begin <= 10)) || fail "the second start took $((SECONDS - begin)) s"

    window=$("$x11_tool" wait-viewable "$title" "$wait_ms") || fail "the running instance showed no window"
    expect_property "$window" pid "$first"
    is_running "$first" || fail "the first instance ended"
    ;;

second_start_without_display)
    # Started from a terminal without a display: it still hands over and ends with status 0.
    start_velmora --hidden
    first=$last_pid
    wait_for 30 socket_exists || fail "the first instance never listened on $socket"
    wait_for 30 has_web_process "$first" || fail "the first instance never created its web view"
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$velmora" >"$work/velmora.second.log" 2>&1 || status=$?
    ((status == 0)) || fail "the second start without a display ended with status $status"
    window=$("$x11_tool" wait-viewable "$title" "$wait_ms") || fail "the running instance showed no window"
    expect_property "$window" pid "$first"
    ;;

stale_socket)
    start_velmora --hidden
    crashed=$last_pid
    wait_for 30 socket_exists || fail "the first instance never listened on $socket"
    kill -KILL "$crashed"
    wait "$crashed" 2>/dev/null || true
    socket_exists || fail "the killed instance left no socket file behind"

    start_velmora
    next=$last_pid
    window=$("$x11_tool" wait-viewable "$title" "$wait_ms") || fail "the next start showed no window"
    expect_property "$window" pid "$next"
    # The next instance listens on a socket of its own: a further start hands over to it.
    status=0
    timeout 20 "$velmora" >"$work/velmora.third.log" 2>&1 || status=$?
    ((status == 0)) || fail "a start after the restart ended with status $status"
    is_running "$next" || fail "the instance that replaced the stale socket ended"
    ;;

close_hides)
    start_velmora
    pid=$last_pid
    window=$("$x11_tool" wait-viewable "$title" "$wait_ms") || fail "no window titled $title was mapped"
    "$x11_tool" close "$window" || fail "cannot send the close request"
    "$x11_tool" wait-unmapped "$window" "$wait_ms" || fail "the window stayed mapped after the close request"
    is_running "$pid" || fail "the program ended after its window was closed"
    expect_property "$window" exists 1

    # A second start shows the same window again.
    timeout 20 "$velmora" >"$work/velmora.second.log" 2>&1 || fail "the second start failed"
    shown=$("$x11_tool" wait-viewable "$title" "$wait_ms") || fail "the window was not shown again"
    [[ "$shown" == "$window" ]] || fail "a new window $shown was shown instead of $window"
    ;;

terminate)
    start_velmora --hidden
    pid=$last_pid
    wait_for 30 socket_exists || fail "the instance never listened on $socket"
    wait_for 30 has_web_process "$pid" || fail "the instance never created its web view"
    # The system's quit: an orderly exit with status 0 that removes the socket file.
    kill -TERM "$pid"
    status=0
    wait "$pid" || status=$?
    ((status == 0)) || fail "the instance ended with status $status after SIGTERM"
    socket_exists && fail "the socket file is left after an orderly exit"
    ;;

tray)
    peer() { /usr/bin/python3 "$VELMORA_TRAY_PEER" "$@"; }
    /usr/bin/python3 "$VELMORA_STANDIN_SERVER" --port "$VELMORA_STANDIN_PORT" \
        --cert "$VELMORA_STANDIN_CERT" --key "$VELMORA_STANDIN_KEY" \
        --root "$VELMORA_STANDIN_PAGES" >"$work/server.log" 2>&1 &
    started+=("$!")
    listening() { (exec 3<>"/dev/tcp/127.0.0.1/$VELMORA_STANDIN_PORT") 2>/dev/null; }
    wait_for 30 listening || fail "the stand-in never listened on port $VELMORA_STANDIN_PORT"

    LANGUAGE=en start_velmora
    pid=$last_pid
    name=$(peer find 30) || fail "no status-bar item appeared on the session bus"

    # The page signs in clocked out with 7:45 h worked today.
    peer wait-tooltip "$name" "Velmora – 7:45 h today" 30 || fail "the page's clock never reached the tooltip"
    layout=$(peer layout "$name")
    entries=$(cut -f2- <<<"$layout")
    expected=$(printf '%s\n' \
        $'standard\t7:45 h today\tfalse\t-' \
        $'standard\tClock in\ttrue\t-' \
        $'separator\t\ttrue\t-' \
        $'standard\tOpen Velmora\ttrue\t-' \
        $'checkmark\tStart at login\ttrue\t0' \
        $'separator\t\ttrue\t-' \
        $'standard\tQuit Velmora\ttrue\t-')
    [[ "$entries" == "$expected" ]] || fail "unexpected menu:"$'\n'"$layout"
    [[ "$(peer get "$name" XAyatanaLabel)" == "" ]] || fail "a label shows while clocked out"

    # The clock-in/out entry reaches the page, which clocks in and sends its clock back.
    peer click "$name" "Clock in" || fail "cannot click the clock-in entry"
    peer wait-label "$name" "7:45" 30 || fail "no worked-today time beside the icon after clocking in"
    peer layout "$name" | grep -qP '^\S+\tstandard\tClock out\ttrue' || fail "the entry does not offer clocking out"

    # A press on the icon asks the page for its clock again.
    peer activate "$name" || fail "cannot activate the item"
    refreshed() { peer layout "$name" | head -n 1 | grep -qP '\trefreshed 1\t'; }
    wait_for 30 refreshed || fail "the page was not asked to refresh its clock"

    peer click "$name" "Quit Velmora" || fail "cannot click the quit entry"
    status=0
    timeout 30 tail --pid="$pid" -f /dev/null || fail "the program did not end after quit"
    wait "$pid" || status=$?
    ((status == 0)) || fail "the program ended with status $status after quit"
    ;;

kept_data | read_only_data | renders)
    # The engine's data folder, named after the bundle identifier like the socket.
    data="$XDG_DATA_HOME/com.tarnwick.Velmora.desktop"
    server_log="$work/velmora.server.log"
    /usr/bin/python3 "$VELMORA_STANDIN_SERVER" --port "$VELMORA_STANDIN_PORT" \
        --cert "$VELMORA_STANDIN_CERT" --key "$VELMORA_STANDIN_KEY" \
        --root "$VELMORA_STORAGE_PAGES" --log-cookies >"$server_log" 2>&1 &
    started+=("$!")
    listening() { (exec 3<>"/dev/tcp/127.0.0.1/$VELMORA_STANDIN_PORT") 2>/dev/null; }
    wait_for 30 listening || fail "the stand-in never listened on port $VELMORA_STANDIN_PORT"
    # The Nth line the server logged for requests of PATH (the report's path with its query, or
    # the cookie line "cookie PATH [HEADER]"), without the log's prefix.
    logged() { grep -F "$1" "$server_log" | sed -n "$2p" | sed 's/^[^]]*] //'; }
    has_logged() { [[ -n "$(logged "$1" "$2")" ]]; }
    stop_velmora() {
        kill -TERM "$1"
        local status=0
        wait "$1" || status=$?
        ((status == 0)) || fail "the program ended with status $status after SIGTERM"
    }

    if [[ "$case_name" == renders ]]; then
        start_velmora
        window=$("$x11_tool" wait-viewable "$title" "$wait_ms") || fail "no window was mapped"
        wait_for 60 has_logged "cookie /report/written" 1 || fail "the page never ran its script"
        swatch() { [[ "$("$x11_tool" pixel "$window" 80 60)" == 1b8a5a ]]; }
        wait_for 30 swatch || fail "the swatch shows $("$x11_tool" pixel "$window" 80 60), expected 1b8a5a"
        # Outside the swatch the page's white background.
        [[ "$("$x11_tool" pixel "$window" 400 60)" == ffffff ]] ||
            fail "the background shows $("$x11_tool" pixel "$window" 400 60), expected ffffff"
    elif [[ "$case_name" == read_only_data ]]; then
        # A data folder that cannot be written: read-only for its owner, or for root (who may
        # write anything) a read-only mount in a mount namespace of the program's own.
        mkdir -p "$data"
        chmod 500 "$data"
        launcher=()
        if [[ "$(id -u)" == 0 ]]; then
            launcher=(unshare --mount --propagation private -- /bin/sh -c
                'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" "$1" && shift && exec "$@"'
                sh "$data")
        fi
        velmora_log="$work/velmora.${#started[@]}.log"
        "${launcher[@]}" "$velmora" >"$velmora_log" 2>&1 &
        pid=$!
        started+=("$pid")
        wait_for 60 has_logged "cookie /report/written" 1 || fail "the page never reported its writes"
        # Cookies still work while the app runs, kept in memory.
        [[ "$(logged "cookie /report/written" 1)" == *"[kept=yes; session=yes]" ]] ||
            fail "the cookies did not reach the server: $(logged "cookie /report/written" 1)"
        is_running "$pid" || fail "the program ended"
        [[ ! -e "$data/cookies.sqlite" ]] || fail "a cookie store was made in the read-only folder"
        lines=$(wc -l <"$velmora_log")
        grep -q "cookies are kept in memory until the app ends" "$velmora_log" ||
            fail "the program did not say that cookies are kept in memory"
        ((lines == 1)) || fail "the program wrote $lines lines to stderr, expected 1"
        stop_velmora "$pid"
        chmod 700 "$data"
    else
        start_velmora
        first=$last_pid
        wait_for 60 has_logged "cookie /report/written" 1 || fail "the page never reported its writes"
        [[ "$(logged "\"GET /report/seen" 1)" == *"?cookie=&stored= "* ]] ||
            fail "a new user's page saw data: $(logged "\"GET /report/seen" 1)"
        [[ "$(logged "cookie /report/written" 1)" == *"[kept=yes; session=yes]" ]] ||
            fail "the cookies did not reach the server: $(logged "cookie /report/written" 1)"
        stop_velmora "$first"

        [[ "$(stat -c %a "$data")" == 700 ]] || fail "the data folder has mode $(stat -c %a "$data")"
        [[ -f "$data/cookies.sqlite" ]] || fail "no cookie store in $data"
        for file in "$data"/cookies.sqlite*; do
            (($(stat -c 0%a "$file") & 077)) && fail "$file has mode $(stat -c %a "$file")"
        done

        # Started again as at login: the page sees the cookie with Max-Age and the stored
        # value, not the session cookie, and the server gets that cookie with the page's request.
        start_velmora --hidden
        second=$last_pid
        wait_for 60 has_logged "\"GET /report/seen" 2 || fail "the page never reported after the restart"
        [[ "$(logged "\"GET /report/seen" 2)" == *"?cookie=kept%3Dyes&stored=yes "* ]] ||
            fail "after the restart the page saw: $(logged "\"GET /report/seen" 2)"
        [[ "$(logged "cookie / [" 2)" == "cookie / [kept=yes]" ]] ||
            fail "after the restart the page was requested with: $(logged "cookie / [" 2)"
        stop_velmora "$second"
    fi
    ;;

*)
    echo "app_test.sh: unknown case '$case_name'" >&2
    exit 2
    ;;
esac

echo "PASS ($case_name)"
