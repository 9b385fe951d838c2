#!/usr/bin/env bash
# Runs one test command on an X server of its own (Xvfb), on a private D-Bus session bus and with
# a HOME of its own, then stops the server and removes the HOME. Every GUI test goes through here,
# so tests may run in parallel without sharing a display, a bus or the engine's data directories.
#
# The test runs in a session of its own. Whatever it leaves behind (the engine's helper processes
# of a killed program, the accessibility daemons the bus started) is still in that session when
# it ends, and is killed before the folders go: a daemon that is still writing into the runtime
# folder would otherwise make their removal fail.
#
# Where the system lets it (as root), the test also gets a network of its own with just a
# loopback interface: the stand-in and update servers listen on the one port the test build's web
# host names, and this lets tests that serve it run side by side. tests/e2e/CMakeLists.txt makes
# the same check to decide whether CTest must run them one at a time.
#
# Usage: run_gui_test.sh COMMAND [ARGUMENT...]
set -euo pipefail

if [[ -z "${VELMORA_E2E_NETWORK:-}" ]] && unshare --net true 2>/dev/null; then
    export VELMORA_E2E_NETWORK=private
    exec unshare --net -- bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-e2e.XXXXXX")
xvfb_pid=""
session=""
# Kills every process of the test's session and waits (a bounded time) until none is left.
end_session() {
    [[ -n "$session" ]] || return 0
    local tries
    for ((tries = 0; tries < 100; tries++)); do
        pkill -KILL -s "$session" 2>/dev/null || return 0
        sleep 0.05
    done
    echo "run_gui_test.sh: processes of session $session outlived SIGKILL" >&2
}
cleanup() {
    end_session
    if [[ -n "$xvfb_pid" ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work" || echo "run_gui_test.sh: could not remove $work" >&2
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# Xvfb picks a free display itself and writes its number to the descriptor given. With many
# servers starting at once, one now and then fails to compile its keymap ("Failed to activate
# virtual core keyboard") and exits; a second start does not.
start_xvfb() {
    rm -f "$work/display"
    mkfifo "$work/display"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" \
        >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    if read -r -t 30 display <"$work/display"; then
        return 0
    fi
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
    return 1
}
for ((attempt = 1; ; attempt++)); do
    start_xvfb && break
    if ((attempt == 3)); then
        echo "run_gui_test.sh: Xvfb did not start" >&2
        cat "$work/xvfb.log" >&2
        exit 1
    fi
done

mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
export DISPLAY=":$display"
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache" XDG_RUNTIME_DIR="$work/runtime"
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11
# No accessibility bus: it would start its own daemons on the test bus.
export NO_AT_BRIDGE=1
# Software rendering without GPU compositing on the virtual display.
export WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1
# WebKit's bubblewrap sandbox cannot set up its namespaces as root inside a container. The tests
# load only their own loopback pages.
if [[ "$(id -u)" == 0 ]]; then
    export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi

# The session's leader writes its id (its pid) before it becomes the bus runner.
status=0
setsid -w bash -c 'echo $$ >"$0.tmp" && mv "$0.tmp" "$0" && exec dbus-run-session -- "$@"' \
    "$work/session" "$@" &
runner=$!
for ((tries = 0; tries < 600; tries++)); do
    if [[ -e "$work/session" ]]; then
        session=$(<"$work/session")
        break
    fi
    kill -0 "$runner" 2>/dev/null || break
    sleep 0.01
done
wait "$runner" || status=$?
exit "$status"
