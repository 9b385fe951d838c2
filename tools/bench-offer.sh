#!/usr/bin/env bash
# Benchmark (not a test): the app's private memory while an update offer waits in the tray,
# against its idle figure. Runs the test build's program (which trusts the stand-in's
# certificate and the test update key) twice, each time on a display, session bus and HOME of
# its own (tests/e2e/run_gui_test.sh), with the end-to-end tests' update server on the stand-in's
# port: once offering nothing, once offering a signed package of SIZE MiB (random bytes, so it
# does not compress). When the check has found nothing, or the offer is in the tray menu, and
# SETTLE more seconds have passed, it prints the program's private memory (Private_Clean +
# Private_Dirty of /proc/PID/smaps_rollup) and its resident set, and their differences.
#
# Usage: tools/bench-offer.sh [BUILD_DIR] [SIZE_MIB]   (BUILD_DIR default build-test, as
#        tools/test.sh builds it; SIZE_MIB default 200; SETTLE=20 from the environment)
# The server listens on the stand-in's port; where tests may be using it, run in a network
# namespace of its own: unshare --net bash -c 'ip link set lo up && bash tools/bench-offer.sh'
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [[ "${1:-}" != --inner ]]; then
    build=$(cd "${1:-$root/build-test}" && pwd)
    size=${2:-200}
    velmora=$build/Velmora.app/Contents/MacOS/velmora
    [[ -x "$velmora" && -f "$build/standin/update.key" ]] ||
        { echo "bench-offer.sh: build with tools/test.sh first" >&2; exit 1; }
    port=$(sed -n 's/^VELMORA_WEB_HOST:STRING=localhost:\([0-9]*\)$/\1/p' "$build/CMakeCache.txt")
    [[ -n "$port" ]] || { echo "bench-offer.sh: the build's web host is no local port" >&2; exit 1; }
    printf "%-8s %14s %10s\n" state "private MiB" "RSS MiB"
    # The figures are the run's last line: daemons of the session may print before it.
    idle=$(bash "$root/tests/e2e/run_gui_test.sh" bash "$0" --inner "$build" "$port" 0 | tail -n 1)
    offer=$(bash "$root/tests/e2e/run_gui_test.sh" bash "$0" --inner "$build" "$port" "$size" |
        tail -n 1)
    read -r idle_private idle_rss <<<"$idle"
    read -r offer_private offer_rss <<<"$offer"
    awk -v ip="$idle_private" -v ir="$idle_rss" -v op="$offer_private" -v orss="$offer_rss" \
        -v size="$size" 'BEGIN {
        printf "%-8s %14.1f %10.1f\n", "idle", ip / 1024, ir / 1024
        printf "%-8s %14.1f %10.1f\n", "offer", op / 1024, orss / 1024
        printf "offer of a %d MiB package - idle: private %+.1f MiB, RSS %+.1f MiB\n",
            size, (op - ip) / 1024, (orss - ir) / 1024
    }'
    exit 0
fi

# --- inside run_gui_test.sh: one run; prints "PRIVATE_KIB RSS_KIB" ---
build=$2 port=$3 size=$4
settle=${SETTLE:-20}
velmora=$build/Velmora.app/Contents/MacOS/velmora
# The end-to-end scripts' helpers: $work, started, wait_for, peer, and the clean-up at exit.
case_name=bench-offer
export VELMORA_TRAY_PEER=$root/tests/e2e/tray_peer.py
# shellcheck source=../tests/e2e/common.sh
source "$root/tests/e2e/common.sh"

mkdir -p "$work/app" "$work/serve"
cp -a "$build/Velmora.app" "$work/app/Velmora.app"
if ((size > 0)); then
    mkdir -p "$work/new"
    cp -a "$build/Velmora.app" "$work/new/Velmora.app"
    head -c "$((size << 20))" /dev/urandom >"$work/new/Velmora.app/Contents/payload"
    tar -C "$work/new" -cf - Velmora.app | gzip -1 >"$work/serve/velmora.tar.gz"
    rm -rf "$work/new"
    minisign -S -s "$build/standin/update.key" -m "$work/serve/velmora.tar.gz" \
        -t "version:1.2.0" >/dev/null </dev/null
    cat >"$work/serve/latest.json" <<JSON
{"version": "1.2.0", "platforms": {"linux-x86_64-app": {
 "url": "https://localhost:$port/files/velmora.tar.gz",
 "signature": "$(base64 -w0 "$work/serve/velmora.tar.gz.minisig")"}}}
JSON
fi
/usr/bin/python3 "$root/tests/e2e/update_server.py" --port "$port" \
    --cert "$build/standin/cert.pem" --key "$build/standin/key.pem" --root "$work/serve" \
    >"$work/server.log" 2>&1 &
started+=("$!")
wait_for 30 grep -q '^listening' "$work/server.log" ||
    { echo "bench-offer.sh: the update server did not start" >&2; exit 1; }
LANGUAGE=en "$work/app/Velmora.app/Contents/MacOS/velmora" --hidden >"$work/velmora.log" 2>&1 &
pid=$!
started+=("$pid")
name=$(peer find 60) || { echo "bench-offer.sh: no tray item" >&2; exit 1; }
if ((size > 0)); then
    offered() {
        local layout
        layout=$(peer layout "$name") && [[ "$layout" == *"Restart to update to 1.2.0"* ]]
    }
    wait_for 600 offered || { echo "bench-offer.sh: no offer" >&2; cat "$work/velmora.log" >&2; exit 1; }
else
    wait_for 60 grep -q '^GET /desktop/linux/latest.json 204' "$work/server.log" ||
        { echo "bench-offer.sh: the check never ran" >&2; exit 1; }
fi
sleep "$settle"
awk '/^Private_(Clean|Dirty):/ { private += $2 } /^Rss:/ { rss = $2 }
     END { print private, rss }' "/proc/$pid/smaps_rollup"
