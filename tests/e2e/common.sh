# shellcheck shell=bash
# Sourced by the end-to-end scripts, which run under run_gui_test.sh, once they have set
# case_name. It gives them:
#
#   socket   the program's single-instance socket, in the private runtime folder of the test
#   work     a folder of the case's own, removed when the script ends
#   started  pids to kill when the script ends; when there are any, the socket file a killed
#            instance leaves behind is removed too, so that the next test does not find it
#   fail MESSAGE         says why the case failed, shows the logs in $work (*.log), ends with 1
#   wait_for SECONDS COMMAND...
#   serve_standin ROOT LOG [OPTION...]
#   peer ARGUMENT...     the tray peer (tray_peer.py) of VELMORA_TRAY_PEER
#   is_running PID, socket_exists
#
# A script may define before_cleanup (run first when it ends, e.g. to add pids to started) and
# describe_failure (run by fail before the logs are shown).

readonly socket="${XDG_RUNTIME_DIR:?run under run_gui_test.sh}/com_tarnwick_Velmora_desktop_si.sock"

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-$(basename "$0" .sh).XXXXXX")
started=()
e2e_cleanup() {
    local pid
    if declare -F before_cleanup >/dev/null; then
        before_cleanup
    fi
    for pid in "${started[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if ((${#started[@]} > 0)); then
        rm -f "$socket"
    fi
    rm -rf "$work"
}
trap e2e_cleanup EXIT
trap 'exit 143' TERM INT

fail() {
    echo "FAIL ($case_name): $*" >&2
    if declare -F describe_failure >/dev/null; then
        describe_failure >&2
    fi
    local log
    for log in "$work"/*.log; do
        [[ -e "$log" ]] || continue
        echo "--- $log" >&2
        cat "$log" >&2
    done
    exit 1
}

# Runs COMMAND until it succeeds or SECONDS seconds have passed. For conditions that give no
# event to wait on (a line in a log, a file appearing); the short pause only spaces the checks.
wait_for() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.05
    done
}

# Serves the folder ROOT with the stand-in server (VELMORA_STANDIN_SERVER) on the stand-in's
# port, its output in LOG, and waits until it listens.
serve_standin() {
    local root=$1 log=$2
    shift 2
    /usr/bin/python3 "$VELMORA_STANDIN_SERVER" --port "$VELMORA_STANDIN_PORT" \
        --cert "$VELMORA_STANDIN_CERT" --key "$VELMORA_STANDIN_KEY" --root "$root" "$@" \
        >"$log" 2>&1 &
    started+=("$!")
    listening() { (exec 3<>"/dev/tcp/127.0.0.1/$VELMORA_STANDIN_PORT") 2>/dev/null; }
    wait_for 30 listening || fail "the stand-in never listened on port $VELMORA_STANDIN_PORT"
}

peer() { /usr/bin/python3 "$VELMORA_TRAY_PEER" "$@"; }
is_running() { kill -0 "$1" 2>/dev/null; }
socket_exists() { [[ -S "$socket" ]]; }
