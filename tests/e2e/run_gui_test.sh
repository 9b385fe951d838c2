#!/usr/bin/env bash
# Runs one test command on an X server of its own (Xvfb), on a private D-Bus session bus and with
# a HOME of its own, then stops the server and removes the HOME. Every GUI test goes through here,
# so tests may run in parallel without sharing a display, a bus or the engine's data directories.
#
# Usage: run_gui_test.sh COMMAND [ARGUMENT...]
set -euo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-e2e.XXXXXX")
xvfb_pid=""
cleanup() {
    if [[ -n "$xvfb_pid" ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# Xvfb picks a free display itself and writes its number to the descriptor given.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
if ! read -r -t 30 display <"$work/display"; then
    echo "run_gui_test.sh: Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi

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

status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
