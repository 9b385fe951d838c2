#!/usr/bin/env bash
# End-to-end tests of the program as a user starts it: its main window on the X server, a hidden
# start, a second start, a start after a crash and a close request. Runs under run_gui_test.sh
# (its own X server without a window manager, its own session bus and HOME).
#
# Usage: app_test.sh CASE VELMORA X11_TOOL
#   CASE: main_window | hidden | second_start | second_start_while_starting |
#         second_start_without_display | stale_socket | squatted_tmp | idle_connections_1 | idle_connections_1000 | close_hides | terminate |
#         tray | tray_long_error | tray_bus_restart | tray_web_process_crash | start_at_login |
#         start_at_login_full | start_at_login_read_only | start_at_login_at_start |
#         start_at_login_at_start_read_only | kept_data | read_only_data | renders |
#         damaged_store_random | damaged_store_truncated
#
# The start_at_login cases pick the tray's "Start at login" entry, on a normal disk and while the
# launch agent's folder lies on a full or a read-only disk (a tiny tmpfs in a mount namespace of
# the program's own; those need root). The start_at_login_at_start cases start the program with
# the launch agent in place and the autostart entry missing, stale or unwritable. They read the
# tray with VELMORA_TRAY_PEER.
#
# The tray cases serve the stand-in page of tests/e2e/standin as the web application (the long
# error case the page in its long-error folder); they need a build whose web host is
# localhost:PORT and that trusts the stand-in's certificate, and read the tray over D-Bus with
# tray_peer.py. Their settings come from the environment: VELMORA_STANDIN_PORT,
# VELMORA_STANDIN_CERT, VELMORA_STANDIN_KEY, VELMORA_STANDIN_SERVER (serve.py),
# VELMORA_STANDIN_PAGES and VELMORA_TRAY_PEER. The kept_data, read_only_data and damaged_store_*
# cases serve the pages of VELMORA_STORAGE_PAGES (tests/e2e/storage) with the same server, as does
# renders, which reads a pixel of the page's colour swatch off the X server. The damaged_store_*
# cases start with a cookie store of random bytes or a database cut in the middle.
#
# The program's single-instance socket lives in the private runtime folder that run_gui_test.sh
# gives each test; the squatted case puts something at the shared path in /tmp that the program
# falls back to without one, and no other case uses that path. Every process this script starts
# is killed when it ends.
set -euo pipefail

case_name=$1
velmora=$2
x11_tool=$3

readonly title="Velmora"
readonly tmp_socket="/tmp/com_tarnwick_Velmora_desktop_si.sock"
readonly wait_ms=30000

# shellcheck source=tests/e2e/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

before_cleanup() {
    if [[ -n "${squatter:-}" ]]; then
        rm -f "$tmp_socket"
    fi
    if [[ -n "${unwritable:-}" ]]; then
        chmod 0755 "$unwritable"
    fi
}

# Starts the program in the background; its pid is in $last_pid.
start_velmora() {
    "$velmora" "$@" >"$work/velmora.${#started[@]}.log" 2>&1 &
    last_pid=$!
    started+=("$last_pid")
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

# The pids of the web processes among the descendants of the process PID.
web_processes() {
    local child
    for child in $(pgrep -P "$1" || true); do
        if [[ "$(cat "/proc/$child/comm" 2>/dev/null)" == WebKitWebProces* ]]; then
            echo "$child"
        fi
        web_processes "$child"
    done
}

# The value of KEY in `x11_tool info WINDOW`.
window_property() {
    "$x11_tool" info "$1" | sed -n "s/^$2=//p"
}

expect_property() {
    local actual
    actual=$(window_property "$1" "$2")
    [[ "$actual" == "$3" ]] || fail "window $1: $2 is '$actual', expected '$3'"
}

# Writes the launch agent FILE that starts EXECUTABLE with --hidden, as switching on writes it.
write_agent() {
    mkdir -p "$(dirname "$1")"
    printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' \
        '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">' \
        '<plist version="1.0">' '  <dict>' '  <key>Label</key>' '  <string>Velmora</string>' \
        '  <key>AssociatedBundleIdentifiers</key>' '  <array></array>' \
        '  <key>ProgramArguments</key>' \
        "  <array><string>$2</string><string>--hidden</string></array>" \
        '  <key>RunAtLoad</key>' '  <true/>' '  </dict>' >"$1"
    printf '%s' '</plist>' >>"$1"
}

# The label of the tray menu's first entry (the clock's status line).
status_line() { peer layout "$1" | head -n 1 | cut -f3; }

# Starts a session bus of this test's own on the unix socket PATH and makes it the session bus of
# every process started from here on; its pid is in $bus_pid.
start_bus() {
    dbus-daemon --session --address="unix:path=$1" --nofork --nopidfile >>"$work/bus.log" 2>&1 &
    bus_pid=$!
    started+=("$bus_pid")
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$1"
    bus_ready() { gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
        -m org.freedesktop.DBus.GetId >/dev/null 2>&1; }
    wait_for 30 bus_ready || fail "the test's session bus did not start"
}

# Plays the tray host's watcher in the background; what it registers goes to the file FILE.
start_watcher() {
    peer watch >"$1" 2>&1 &
    started+=("$!")
    wait_for 30 grep -qx ready "$1" || fail "the watcher did not take its name"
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

second_start_while_starting)
    # A start at login and soon after the user's own start, as at a login where the user is
    # quick: the second start comes while the first may not listen or have made its window yet.
    # One of the two hands over to the other and ends with status 0 (at the shortest delays
    # either may be the first to listen), and the window shows within 4 s of that handover.
    # Three rounds of each delay.
    ended() { ! is_running "$1" || [[ "$(cut -d ' ' -f 3 "/proc/$1/stat" 2>/dev/null)" == Z ]]; }
    for delay in 0 0.1 0.2 0.3 0.5 1 0 0.1 0.2 0.3 0.5 1 0 0.1 0.2 0.3 0.5 1; do
        start_velmora --hidden
        first=$last_pid
        sleep "$delay"
        start_velmora
        second=$last_pid
        one_ended() { ended "$first" || ended "$second"; }
        wait_for 20 one_ended || fail "neither start handed over to the other ($delay s apart)"
        handed_over=$(date +%s%N)
        if ended "$first"; then
            running=$second handing=$first
        else
            running=$first handing=$second
        fi
        status=0
        wait "$handing" || status=$?
        ((status == 0)) || fail "the start that handed over ended with status $status ($delay s apart)"
        window=$("$x11_tool" wait-viewable "$title" 4000) ||
            fail "no window showed within 4 s of the handover ($delay s apart)"
        shown=$(date +%s%N)
        expect_property "$window" pid "$running"
        echo "starts $delay s apart: the window showed $(((shown - handed_over) / 1000000)) ms" \
            "after the $([[ $handing == "$second" ]] && echo second || echo first) start handed over"
        # An orderly exit, so that the next round finds neither the socket nor the window.
        kill -TERM "$running"
        wait "$running" || fail "the running instance ended with status $? after SIGTERM"
        started=("${started[@]:0:${#started[@]}-2}")
        gone() { ! "$x11_tool" viewable "$title" >/dev/null; }
        wait_for 10 gone || fail "the window outlived its instance"
    done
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

squatted_tmp)
    # Another local user's socket at the shared path in /tmp, where the program's socket lived
    # before it moved to the private runtime folder: it must not split the program in two.
    [[ "$(id -u)" == 0 ]] || { echo "SKIP ($case_name): needs root to act as another user"; exit 0; }
    [[ -e "$tmp_socket" || -L "$tmp_socket" ]] && fail "$tmp_socket exists already"
    squatter=1
    /usr/bin/python3 -c 'import socket, sys; s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1])' \
        "$tmp_socket" || fail "cannot bind a socket at $tmp_socket"
    chown -h nobody:nogroup "$tmp_socket"

    start_velmora --hidden
    first=$last_pid
    wait_for 30 socket_exists || fail "the first instance never listened on $socket"
    wait_for 30 has_web_process "$first" || fail "the first instance never created its web view"
    status=0
    timeout 20 "$velmora" >"$work/velmora.second.log" 2>&1 || status=$?
    ((status == 0)) || fail "the second start ended with status $status"
    window=$("$x11_tool" wait-viewable "$title" "$wait_ms") || fail "the running instance showed no window"
    expect_property "$window" pid "$first"
    [[ "$(stat -c %U "$tmp_socket")" == nobody ]] || fail "the squatter's socket was touched"
    ;;

idle_connections_*)
    # Local peers that connect and then send nothing must not hold up a second start.
    count=${case_name#idle_connections_}
    start_velmora --hidden
    first=$last_pid
    wait_for 30 socket_exists || fail "the first instance never listened on $socket"
    wait_for 30 has_web_process "$first" || fail "the first instance never created its web view"

    /usr/bin/python3 - "$socket" "$count" "$work/idle.ready" <<'PYTHON' &
import resource, signal, socket, sys
path, count, ready = sys.argv[1], int(sys.argv[2]), sys.argv[3]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
wanted = count + 64
if soft < wanted:
    resource.setrlimit(resource.RLIMIT_NOFILE, (wanted if hard == resource.RLIM_INFINITY else min(wanted, hard), hard))
peers = []
for _ in range(count):
    peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    peer.connect(path)
    peers.append(peer)
open(ready, "w").close()
signal.pause()
PYTHON
    started+=("$!")
    idle_ready() { [[ -e "$work/idle.ready" ]]; }
    wait_for 60 idle_ready || fail "the $count idle connections could not be made"

    begin=$(date +%s%N)
    status=0
    timeout 20 "$velmora" >"$work/velmora.second.log" 2>&1 || status=$?
    ((status == 0)) || fail "the second start ended with status $status"
    window=$("$x11_tool" wait-viewable "$title" "$wait_ms") || fail "the running instance showed no window"
    elapsed_ms=$((($(date +%s%N) - begin) / 1000000))
    expect_property "$window" pid "$first"
    # Generous: served at once this takes well under a second; an instance that reads its peers
    # one after another waits 5 s for each idle one first.
    ((elapsed_ms <= 4000)) || fail "the window showed $elapsed_ms ms after the second start"
    echo "the window showed $elapsed_ms ms after the second start"
    is_running "$first" || fail "the first instance ended"
    ;;

start_at_login)
    start_velmora
    pid=$last_pid
    name=$(peer find 30) || fail "no status-bar item appeared on the session bus"
    tick() { peer layout "$name" | awk -F '\t' '$3 == "Start at login" { print $5 }'; }
    agent="$HOME/Library/LaunchAgents/Velmora.plist"
    entry="$XDG_CONFIG_HOME/autostart/Velmora.desktop"
    [[ "$(tick)" == 0 ]] || fail "launch at login shows as on before anything was switched"

    peer click "$name" "Start at login" || fail "cannot click the start-at-login entry"
    wait_for 30 test -e "$entry" || fail "no autostart entry was written"
    [[ "$(tick)" == 1 ]] || fail "the tick does not show launch at login on"
    executable=$(readlink -f "$velmora")
    xmllint --noout --nonet "$agent" || fail "the launch agent is not well-formed"
    grep -qF "<array><string>$executable</string><string>--hidden</string></array>" "$agent" ||
        fail "the launch agent does not start $executable --hidden"
    grep -qxF "Exec=$executable --hidden" "$entry" || fail "unexpected entry:"$'\n'"$(cat "$entry")"
    grep -qx "Type=Application" "$entry" || fail "the entry is no application"

    peer click "$name" "Start at login" || fail "cannot click the start-at-login entry again"
    gone() { [[ ! -e "$entry" && ! -e "$agent" ]]; }
    wait_for 30 gone || fail "switching off left a file behind"
    [[ "$(tick)" == 0 ]] || fail "the tick does not show launch at login off"
    [[ ! -s "$work/velmora.0.log" ]] || ! grep -q "launch at login" "$work/velmora.0.log" ||
        fail "a switch that worked was reported as failed"
    ;;

start_at_login_at_start)
    # Launch at login switched on by an older version that wrote the launch agent alone, or
    # whose autostart entry the user deleted or left naming another program: at each start the
    # entry is made to start this executable with --hidden; an entry edited by hand that still
    # does is kept byte for byte.
    executable=$(readlink -f "$velmora")
    agent="$HOME/Library/LaunchAgents/Velmora.plist"
    entry="$XDG_CONFIG_HOME/autostart/Velmora.desktop"
    write_agent "$agent" "$executable"
    ours="Exec=$executable --hidden"
    entry_with() { printf '[Desktop Entry]\nType=Application\nName=Velmora\n%s\n' "$@"; }

    # Starts the program with the entry BEFORE in place (none when empty) and checks that the
    # entry then holds the line AFTER, or is unchanged when AFTER is "kept".
    start_with_entry() {
        local label=$1 before=$2 after=$3
        mkdir -p "$(dirname "$entry")"
        rm -f "$entry"
        [[ -z "$before" ]] || printf '%s' "$before" >"$entry"
        start_velmora
        local pid=$last_pid name
        name=$(peer find 30) || fail "$label: no status-bar item appeared on the session bus"
        [[ -f "$entry" ]] || fail "$label: no autostart entry after the start"
        if [[ "$after" == kept ]]; then
            [[ "$(cat "$entry")" == "${before%$'\n'}" ]] ||
                fail "$label: an entry that starts the program was rewritten:"$'\n'"$(cat "$entry")"
        else
            grep -qxF "$after" "$entry" || fail "$label: unexpected entry:"$'\n'"$(cat "$entry")"
            ! grep -q "X-GNOME-Autostart-enabled" "$entry" || fail "$label: the entry stays switched off"
        fi
        local tick
        tick=$(peer layout "$name" | awk -F '\t' '$3 == "Start at login" { print $5 }')
        [[ "$tick" == 1 ]] || fail "$label: the tick does not show launch at login on"
        [[ -f "$agent" ]] || fail "$label: the launch agent is gone"
        ! grep -q "launch at login" "$work"/velmora.*.log || fail "$label: a repair that worked was reported"
        peer click "$name" "Quit Velmora" || fail "$label: cannot click the quit entry"
        timeout 30 tail --pid="$pid" -f /dev/null || fail "$label: the program did not end after quit"
    }

    start_with_entry missing "" "$ours"
    start_with_entry other_program "$(entry_with "Exec=/opt/old/Velmora.app/Contents/MacOS/velmora --hidden")" "$ours"
    start_with_entry without_hidden "$(entry_with "Exec=$executable")" "$ours"
    start_with_entry switched_off_in_gnome "$(entry_with "$ours" "X-GNOME-Autostart-enabled=false")" "$ours"
    start_with_entry edited_by_hand "$(printf '%s\n' "# mine" "[Desktop Entry]" "Name=Velmora at login" \
        "Type=Application" "Exec=\"$executable\" --hidden" "X-GNOME-Autostart-Delay=5")" kept
    ;;

start_at_login_at_start_read_only)
    # The launch agent says on, but the autostart folder cannot be written and holds an entry
    # for another program: the session will not start this one, so the tick must be off.
    executable=$(readlink -f "$velmora")
    agent="$HOME/Library/LaunchAgents/Velmora.plist"
    folder="$XDG_CONFIG_HOME/autostart"
    write_agent "$agent" "$executable"
    mkdir -p "$folder"
    stale=$'[Desktop Entry]\nType=Application\nName=Velmora\nExec=/opt/old/velmora --hidden\n'
    if [[ "$(id -u)" == 0 ]]; then
        # Root writes through any mode: a read-only disk in a mount namespace of the program's
        # own (unshare and bash exec in turn, so the program keeps the pid started here).
        unshare --mount --propagation private -- bash -c '
            mount -t tmpfs -o size=64k tmpfs "$1" && printf %s "$2" >"$1/Velmora.desktop" &&
            mount -o remount,ro "$1" && exec "$0"' "$velmora" "$folder" "$stale" \
            >"$work/velmora.0.log" 2>&1 &
        pid=$!
        started+=("$pid")
        entries="/proc/$pid/root$folder"
    else
        printf %s "$stale" >"$folder/Velmora.desktop"
        chmod 0555 "$folder"
        unwritable=$folder
        start_velmora
        pid=$last_pid
        entries=$folder
    fi
    name=$(peer find 30) || fail "no status-bar item appeared on the session bus"
    tick() { peer layout "$name" | awk -F '\t' '$3 == "Start at login" { print $5 }'; }
    [[ "$(tick)" == 0 ]] || fail "the tick shows launch at login on although nothing starts the program"
    lines=$(grep -c "launch at login" "$work/velmora.0.log" || true)
    ((lines == 1)) || fail "the failed repair was reported on $lines lines"
    grep -q "^launch at login switched off: cannot write $folder/Velmora.desktop: " "$work/velmora.0.log" ||
        fail "the failed repair was not reported"
    [[ ! -e "$agent" ]] || fail "the launch agent still says on"
    [[ "$(cat "$entries/Velmora.desktop")" == "${stale%$'\n'}" ]] || fail "the stale entry changed"
    left=$(find "$entries" -mindepth 1 ! -name Velmora.desktop)
    [[ -z "$left" ]] || fail "files were left in the autostart folder: $left"
    is_running "$pid" || fail "the program ended"
    ;;

start_at_login_*)
    [[ "$(id -u)" == 0 ]] || { echo "SKIP ($case_name): needs root to mount a disk"; exit 0; }
    case "${case_name#start_at_login_}" in
    full) spoil='dd if=/dev/zero of="$HOME/Library/.filler" bs=4k 2>/dev/null || true' ;;
    read_only) spoil='mount -o remount,ro "$HOME/Library"' ;;
    *) fail "unknown disk fault" ;;
    esac
    mkdir -p "$HOME/Library"
    # unshare and bash exec in turn: the program keeps the pid started here.
    unshare --mount --propagation private -- bash -c '
        mount -t tmpfs -o size=64k tmpfs "$HOME/Library" && mkdir "$HOME/Library/LaunchAgents" &&
        '"$spoil"' && exec "$0"' "$velmora" >"$work/velmora.0.log" 2>&1 &
    pid=$!
    started+=("$pid")
    name=$(peer find 30) || fail "no status-bar item appeared on the session bus"
    tick() { peer layout "$name" | awk -F '\t' '$3 == "Start at login" { print $5 }'; }
    [[ "$(tick)" == 0 ]] || fail "launch at login shows as on before anything was switched"

    peer click "$name" "Start at login" || fail "cannot click the start-at-login entry"
    reported() { grep -q "^switching launch at login on failed: " "$work/velmora.0.log"; }
    wait_for 30 reported || fail "the failed switch was not reported"
    lines=$(grep -c "launch at login" "$work/velmora.0.log")
    ((lines == 1)) || fail "the failed switch was reported on $lines lines"
    [[ "$(tick)" == 0 ]] || fail "the tick shows launch at login on although it failed"
    # Seen through the program's own mounts: nothing was left in the folder.
    agents="/proc/$pid/root$HOME/Library/LaunchAgents"
    [[ -d "$agents" ]] || fail "cannot see the program's LaunchAgents folder"
    left=$(ls -A "$agents")
    [[ -z "$left" ]] || fail "files were left in LaunchAgents: $left"
    [[ ! -e "$XDG_CONFIG_HOME/autostart/Velmora.desktop" ]] || fail "an autostart entry was left"
    is_running "$pid" || fail "the program ended"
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
    serve_standin "$VELMORA_STANDIN_PAGES" "$work/server.log"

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
    # Read whole before grep: grep -q stops reading at the first match, and with pipefail the
    # peer's broken pipe would fail the check.
    layout=$(peer layout "$name")
    grep -qP '^\S+\tstandard\tClock out\ttrue' <<<"$layout" || fail "the entry does not offer clocking out"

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

tray_long_error)
    # The page sets a 64 MiB error text, then one that says how that call was answered followed by
    # 100,000 characters. Neither may reach the tray whole: a host reading a label past the bus's
    # message limit costs the program its bus connection.
    serve_standin "$VELMORA_STANDIN_PAGES/long-error" "$work/server.log"
    LANGUAGE=en start_velmora
    pid=$last_pid
    name=$(peer find 30) || fail "no status-bar item appeared on the session bus"

    prefix="after 64 MiB: rejected the command call is too large: its message may hold at most 8388608 characters | "
    expected=$prefix$(printf 'é%.0s' $(seq 1 $((200 - ${#prefix}))))
    cut_label() { [[ "$(status_line "$name")" == "$expected" ]]; }
    wait_for 60 cut_label || fail "the status line is not the cut error text: '$(status_line "$name" | head -c 300)'"
    is_running "$pid" || fail "the program ended"

    # The program, its bus connection and the bridge carry on.
    peer activate "$name" || fail "cannot activate the item"
    clock_line() { [[ "$(status_line "$name")" == "7:45 h today" ]]; }
    wait_for 30 clock_line || fail "the page's next clock never reached the tray"
    is_running "$pid" || fail "the program ended"
    ;;

tray_bus_restart)
    # The session bus is this test's own, so that it can stop and start it again at its address.
    start_bus "$work/bus"
    serve_standin "$VELMORA_STANDIN_PAGES" "$work/server.log"
    start_watcher "$work/watcher.1"
    LANGUAGE=en start_velmora
    pid=$last_pid
    name=$(peer find 30) || fail "no status-bar item appeared on the session bus"
    peer wait-tooltip "$name" "Velmora – 7:45 h today" 30 || fail "the page's clock never reached the tooltip"
    wait_for 30 grep -qx "$name" "$work/watcher.1" || fail "the item did not register with the watcher"

    kill -TERM "$bus_pid"
    wait "$bus_pid" 2>/dev/null || true
    start_bus "$work/bus"
    start_watcher "$work/watcher.2"

    # The program stays, and its item comes back on the new bus with the clock it had.
    again=$(peer find 30) || fail "the status-bar item did not come back on the restarted bus"
    [[ "$again" == "$name" ]] || fail "the item came back as $again, not $name"
    is_running "$pid" || fail "the program ended when the bus went"
    peer wait-tooltip "$name" "Velmora – 7:45 h today" 30 || fail "the item came back without its tooltip"
    wait_for 30 grep -qx "$name" "$work/watcher.2" || fail "the item did not register with the new watcher"
    [[ "$(status_line "$name")" == "7:45 h today" ]] || fail "the menu came back without its status line"

    # Its menu works on the new bus: clocking in reaches the page and comes back as the label.
    peer click "$name" "Clock in" || fail "cannot click the clock-in entry"
    peer wait-label "$name" "7:45" 30 || fail "no worked-today time beside the icon after clocking in"
    cat "$work"/velmora.*.log | grep -q "the session bus connection closed" || fail "the lost bus was not logged"
    ;;

tray_web_process_crash)
    serve_standin "$VELMORA_STANDIN_PAGES" "$work/server.log"
    LANGUAGE=en start_velmora
    pid=$last_pid
    name=$(peer find 30) || fail "no status-bar item appeared on the session bus"
    peer wait-tooltip "$name" "Velmora – 7:45 h today" 30 || fail "the page's clock never reached the tooltip"
    peer click "$name" "Clock in" || fail "cannot click the clock-in entry"
    peer wait-label "$name" "7:45" 30 || fail "no worked-today time beside the icon after clocking in"

    # The page's web process dies. The reloaded page starts clocked out again, which takes the label
    # away; clocking in once more goes through the bridge both ways.
    victims=$(web_processes "$pid")
    [[ -n "$victims" ]] || fail "the program runs no web process"
    kill -KILL $victims
    peer wait-label "$name" "" 30 || fail "the page was not reloaded after its web process died"
    peer click "$name" "Clock in" || fail "cannot click the clock-in entry"
    peer wait-label "$name" "7:45" 30 || fail "the reloaded page did not clock in"
    is_running "$pid" || fail "the program ended"
    lines=$(cat "$work"/velmora.*.log | grep -c 'the web process of window "main" crashed; reloading its page in ' || true)
    ((lines == 1)) || fail "$lines log lines about the web process, expected 1"
    ;;

kept_data | read_only_data | renders | damaged_store_random | damaged_store_truncated)
    # The engine's data folder, named after the bundle identifier like the socket.
    data="$XDG_DATA_HOME/com.tarnwick.Velmora.desktop"
    server_log="$work/velmora.server.log"
    serve_standin "$VELMORA_STORAGE_PAGES" "$server_log" --log-cookies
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
    # The first start over an empty store: the page saw nothing, and both its cookies reached
    # the server.
    expect_first_start() {
        wait_for 60 has_logged "cookie /report/written" 1 || fail "the page never reported its writes"
        [[ "$(logged "\"GET /report/seen" 1)" == *"?cookie=&stored= "* ]] ||
            fail "the page saw data at the first start: $(logged "\"GET /report/seen" 1)"
        [[ "$(logged "cookie /report/written" 1)" == *"[kept=yes; session=yes]" ]] ||
            fail "the cookies did not reach the server: $(logged "cookie /report/written" 1)"
    }
    # Start N after that: the page sees the cookie with Max-Age and the stored value, not the
    # session cookie, and the server gets that cookie with the report's own request (the page
    # itself may come from the engine's cache after a restart).
    expect_kept_at_start() {
        local start=$1
        wait_for 60 has_logged "cookie /report/seen" "$start" ||
            fail "the page never reported at start $start"
        [[ "$(logged "\"GET /report/seen" "$start")" == *"?cookie=kept%3Dyes&stored=yes "* ]] ||
            fail "at start $start the page saw: $(logged "\"GET /report/seen" "$start")"
        [[ "$(logged "cookie /report/seen" "$start")" == *" [kept=yes]" ]] ||
            fail "at start $start the report came with: $(logged "cookie /report/seen" "$start")"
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
    elif [[ "$case_name" == damaged_store_* ]]; then
        # What an earlier run left: a store of something else, or a database cut short by a crash
        # or a full disk while it was written.
        store="$data/cookies.sqlite"
        mkdir -p "$data"
        chmod 700 "$data"
        if [[ "$case_name" == damaged_store_random ]]; then
            head -c 16384 /dev/urandom >"$store"
        else
            # A store in the engine's own layout, many pages long, holding cookies that would be
            # sent to the stand-in; then half of it goes.
            /usr/bin/python3 - "$store" <<'EOF'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT, host TEXT, "
           "path TEXT, expiry INTEGER, lastAccessed INTEGER, isSecure INTEGER, "
           "isHttpOnly INTEGER, sameSite INTEGER)")
db.executemany("INSERT INTO moz_cookies (name, value, host, path, expiry, lastAccessed, isSecure,"
               " isHttpOnly, sameSite) VALUES (?, ?, ?, '/', 4102444800, 0, 1, 0, 1)",
               [("old%d" % i, "v" * 80, "localhost") for i in range(400)])
db.commit()
db.close()
EOF
            truncate -s $(($(stat -c %s "$store") / 2 + 100)) "$store"
        fi
        chmod 600 "$store"
        cp "$store" "$work/damaged"
        notice="web data: $store is damaged (*); moved it to $store.damaged and started a fresh cookie store"

        # Start 1: one line says what happened, and nothing else does (the engine's cookie jar
        # would warn several times over a damaged store).
        velmora_log="$work/velmora.${#started[@]}.log"
        start_velmora
        expect_first_start
        stop_velmora "$last_pid"
        lines=$(wc -l <"$velmora_log")
        ((lines == 1)) || fail "the first start wrote $lines lines to stderr, expected 1"
        # shellcheck disable=SC2053 # $notice is a pattern
        [[ "$(cat "$velmora_log")" == $notice ]] || fail "the first start said: $(cat "$velmora_log")"
        cmp -s "$work/damaged" "$store.damaged" || fail "the damaged store was not moved aside as it was"
        [[ "$(stat -c %a "$store.damaged")" == 600 ]] ||
            fail "the damaged store has mode $(stat -c %a "$store.damaged")"
        for file in "$data"/cookies.sqlite*; do
            (($(stat -c 0%a "$file") & 077)) && fail "$file has mode $(stat -c %a "$file")"
        done

        # Starts 2 and 3: the cookie with Max-Age is kept in the fresh store, and nothing is said.
        for start in 2 3; do
            velmora_log="$work/velmora.${#started[@]}.log"
            start_velmora --hidden
            expect_kept_at_start "$start"
            stop_velmora "$last_pid"
            [[ ! -s "$velmora_log" ]] || fail "start $start wrote to stderr: $(cat "$velmora_log")"
            cmp -s "$work/damaged" "$store.damaged" || fail "start $start changed $store.damaged"
        done
    else
        start_velmora
        expect_first_start
        stop_velmora "$last_pid"

        [[ "$(stat -c %a "$data")" == 700 ]] || fail "the data folder has mode $(stat -c %a "$data")"
        [[ -f "$data/cookies.sqlite" ]] || fail "no cookie store in $data"
        for file in "$data"/cookies.sqlite*; do
            (($(stat -c 0%a "$file") & 077)) && fail "$file has mode $(stat -c %a "$file")"
        done

        # Started again as at login.
        start_velmora --hidden
        expect_kept_at_start 2
        stop_velmora "$last_pid"
    fi
    ;;

*)
    echo "app_test.sh: unknown case '$case_name'" >&2
    exit 2
    ;;
esac

echo "PASS ($case_name)"
