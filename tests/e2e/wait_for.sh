# Sourced by the end-to-end scripts.
#
# wait_for SECONDS COMMAND...: runs COMMAND until it succeeds or SECONDS seconds have passed. For
# conditions that give no event to wait on (a line in a log, a file appearing); the short pause
# only spaces the checks.
wait_for() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.05
    done
}
