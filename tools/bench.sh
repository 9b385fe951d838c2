#!/usr/bin/env bash
# The memory and start-up benchmark (a benchmark, not a test: it prints figures, it judges
# nothing). Builds a Release binary of the app for a local stand-in page and the "floor" (the
# least WebKitGTK program that shows the same page: tools/bench/floor.cpp), then runs them in
# turn, RUNS times each, on one Xvfb display, each run with a private session bus and a fresh
# HOME, and prints medians and the app's ratios to the floor:
#   load ms      start of the process -> the page's load event, as the page reports it
#   USS MB       private memory of the whole process tree (smaps_rollup Private_*), after SETTLE s
#   PSS MB       proportional set size of the tree
#   UI dirty MB  private dirty memory of the UI process
#   threads      threads of the UI process / of the tree
#   wake-ups/min voluntary and involuntary context switches of the tree's threads while the page
#                sits idle for IDLE seconds, and of the app's own threads (those named after the
#                program, as GLib and WebKit name theirs), listed per thread for the last app run
# Where `chromium` is installed it joins as a third program (--app, a fresh profile, same size).
# Last, the app runs once more against a page that calls set_clock_state 200 times, and the
# time from each call to the tray's NewToolTip signal on the bus is measured (median).
#
# Usage: bash tools/bench.sh   (settings from the environment: RUNS=5 IDLE=60 SETTLE=35
#        PORT=28443 BUILD=build-bench)
# Other work on the machine disturbs the figures: runs alternate and medians are reported, and
# the load average is printed with them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-bench}
runs=${RUNS:-5}
idle=${IDLE:-60}
# The engine and the toolkit fire one-off timers for about half a minute after a page loads;
# measuring after them gives the steady state the app lives in all day.
settle=${SETTLE:-35}
port=${PORT:-28443}
bash "$root/tools/install-deps.sh"
certs=$build/standin
bash "$root/tools/standin/make-cert.sh" "$certs"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVELMORA_BUILD_TESTS=OFF -DVELMORA_WERROR=ON \
    -DVELMORA_WEB_HOST="localhost:$port" -DVELMORA_DEMO_CERTIFICATE="$certs/cert.pem" >/dev/null
cmake --build "$build" --target velmora
velmora=$build/Velmora.app/Contents/MacOS/velmora
floor=$build/floor
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -Wall -Wextra -Werror "$root/tools/bench/floor.cpp" -o "$floor" \
    $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
chromium=$(command -v chromium || true)
url="https://localhost:$port/"

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-bench.XXXXXX")
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
pids+=("$!")
read -r -t 30 display <"$work/display" || { echo "bench.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display" GDK_BACKEND=x11
unset WAYLAND_DISPLAY WEBKIT_DISABLE_COMPOSITING_MODE LIBGL_ALWAYS_SOFTWARE NO_AT_BRIDGE \
    VELMORA_GPU_COMPOSITING
# WebKit's bubblewrap sandbox cannot set up its namespaces as root inside a container.
[[ "$(id -u)" == 0 ]] && export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1

server_log=$work/server.log
start_server() {
    /usr/bin/python3 "$root/tools/standin/serve.py" --port "$port" --cert "$certs/cert.pem" \
        --key "$certs/key.pem" --root "$1" >>"$server_log" 2>&1 &
    server=$!
    pids+=("$server")
    local deadline=$((SECONDS + 30))
    until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
        ((SECONDS < deadline)) || { echo "bench.sh: the stand-in did not start" >&2; exit 1; }
        sleep 0.05
    done
}
start_server "$root/tools/bench/page"

# The pids of PID and all its descendants.
tree() {
    local child
    echo "$1"
    for child in $(pgrep -P "$1" || true); do tree "$child"; done
}
# Sum of smaps_rollup fields (kB) over the given pids; fields separated by |.
smaps_kb() {
    local fields=$1 pid
    shift
    for pid in "$@"; do cat "/proc/$pid/smaps_rollup" 2>/dev/null || true; done |
        awk -v re="^($fields):" '$0 ~ re { sum += $2 } END { print sum + 0 }'
}
# "PID TID COMM SWITCHES" for every thread of the given pids.
switches() {
    local pid task
    for pid in "$@"; do
        for task in /proc/"$pid"/task/*; do
            [[ -r "$task/status" ]] || continue
            awk -v pid="$pid" -v tid="${task##*/}" -v comm="$(cat "$task/comm" 2>/dev/null)" \
                '/^(voluntary|nonvoluntary)_ctxt_switches:/ { n += $2 }
                 END { printf "%s %s %s %d\n", pid, tid, comm, n }' "$task/status"
        done
    done
}

# One run of PROGRAM (velmora, floor or chromium); appends a line of figures to $work/PROGRAM.
run_once() {
    local program=$1 home=$work/home.$2 loaded_before pid command
    mkdir -p "$home/run"
    chmod 700 "$home/run"
    case "$program" in
    velmora) command=("$velmora") ;;
    floor) command=("$floor" "$url" "$certs/cert.pem") ;;
    chromium)
        # A fresh profile asks the keyring to unlock; nobody answers that prompt here.
        command=("$chromium" --app="$url" --user-data-dir="$home/profile" --window-size=1280,820
                 --ignore-certificate-errors --no-first-run --no-default-browser-check
                 --password-store=basic)
        [[ "$(id -u)" == 0 ]] && command+=(--no-sandbox)
        ;;
    esac
    loaded_before=$(grep -c 'GET /loaded' "$server_log" || true)
    local started_ms
    started_ms=$(date +%s%3N)
    HOME=$home XDG_RUNTIME_DIR=$home/run XDG_DATA_HOME=$home/.local/share \
        XDG_CACHE_HOME=$home/.cache XDG_CONFIG_HOME=$home/.config \
        dbus-run-session -- "${command[@]}" >"$work/$program.$2.log" 2>&1 &
    local session=$!
    pids+=("$session")
    local deadline=$((SECONDS + 60))
    until (($(grep -c 'GET /loaded' "$server_log" || true) > loaded_before)); do
        ((SECONDS < deadline)) || { echo "bench.sh: $program never loaded the page" >&2; exit 1; }
        sleep 0.02
    done
    local loaded_at
    loaded_at=$(grep 'GET /loaded' "$server_log" | tail -n 1 | sed 's/.*at=\([0-9.]*\).*/\1/')
    # The program is the session's child (dbus-run-session runs the bus and the program).
    pid=$(pgrep -P "$session" -x "$program" | head -n 1)
    [[ -n "$pid" ]] || { echo "bench.sh: $program is not running" >&2; exit 1; }
    sleep "$settle"
    mapfile -t procs < <(tree "$pid")
    local uss pss dirty ui_threads all_threads
    uss=$(smaps_kb 'Private_Clean|Private_Dirty' "${procs[@]}")
    pss=$(smaps_kb 'Pss' "${procs[@]}")
    dirty=$(smaps_kb 'Private_Dirty' "$pid")
    ui_threads=$(ls "/proc/$pid/task" | wc -l)
    all_threads=$(for p in "${procs[@]}"; do ls "/proc/$p/task" 2>/dev/null; done | wc -l)
    local proc
    for proc in "${procs[@]}"; do
        printf '  %-16s %s\n' "$(cat "/proc/$proc/comm" 2>/dev/null)" \
            "$(smaps_kb 'Private_Clean|Private_Dirty' "$proc") kB USS"
    done >"$work/$program.processes"
    switches "${procs[@]}" >"$work/before"
    sleep "$idle"
    switches "${procs[@]}" >"$work/after"
    # Wake-ups per thread over the window, scaled to a minute.
    join -j 1 <(awk '{ print $1 "/" $2 "/" $3, $4 }' "$work/before" | sort) \
        <(awk '{ print $1 "/" $2 "/" $3, $4 }' "$work/after" | sort) |
        awk -v idle="$idle" '{ printf "%s %.1f\n", $1, ($3 - $2) * 60 / idle }' >"$work/wakes"
    local all_wakes own_wakes own_name
    own_name=$(cat "/proc/$pid/comm")
    all_wakes=$(awk '{ s += $2 } END { print s + 0 }' "$work/wakes")
    own_wakes=$(awk -v pid="$pid" -v own="$own_name" \
        '{ split($1, k, "/") } k[1] == pid && k[3] == own { s += $2 } END { print s + 0 }' \
        "$work/wakes")
    [[ "$program" == velmora ]] && awk -v pid="$pid" '{ split($1, k, "/") } k[1] == pid && $2 > 0' \
        "$work/wakes" >"$work/velmora.threads"
    echo "$((${loaded_at%.*} - started_ms)) $uss $pss $dirty $ui_threads $all_threads $all_wakes $own_wakes" \
        >>"$work/$program"
    kill -TERM "$pid" 2>/dev/null || true
    wait "$session" 2>/dev/null || true
}

programs=(velmora floor)
[[ -n "$chromium" ]] && programs+=(chromium)
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((i = 1; i <= runs; i++)); do
    for program in "${programs[@]}"; do
        run_once "$program" "$i.$program"
        echo "run $i $program: $(tail -n 1 "$work/$program")"
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column_median() { awk -v c="$2" '{ print $c }' "$work/$1" | median; }
labels=("load ms" "USS MB" "PSS MB" "UI private dirty MB" "UI threads" "tree threads"
        "tree wake-ups/min" "own wake-ups/min")
scale=(1 1024 1024 1024 1 1 1 1)
printf '\n%-22s' "median of $runs"
for program in "${programs[@]}"; do printf '%12s' "$program"; done
printf '%16s' "velmora/floor"
[[ -n "$chromium" ]] && printf '%18s' "velmora/chromium"
printf '\n'
for c in "${!labels[@]}"; do
    printf '%-22s' "${labels[$c]}"
    declare -A value=()
    for program in "${programs[@]}"; do
        value[$program]=$(column_median "$program" $((c + 1)) | awk -v s="${scale[$c]}" '{ printf "%.1f", $1 / s }')
        printf '%12s' "${value[$program]}"
    done
    ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
    printf '%16s' "$(ratio "${value[velmora]}" "${value[floor]}")"
    [[ -n "$chromium" ]] && printf '%18s' "$(ratio "${value[velmora]}" "${value[chromium]}")"
    printf '\n'
done
for program in "${programs[@]}"; do
    echo
    echo "processes of $program (last run):"
    cat "$work/$program.processes"
done
echo
echo "threads of the app's UI process that woke while idle (last run; per minute):"
awk '{ split($1, k, "/"); printf "  %-16s tid %-8s %s\n", k[3], k[2], $2 }' "$work/velmora.threads"

# The page-to-tray path: a tray host on the bus (tray_peer.py plays the watcher), dbus-monitor
# stamping every NewToolTip, and the timing page's send times.
kill "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true
start_server "$root/tools/bench/timing"
home=$work/home.timing
mkdir -p "$home/run"
chmod 700 "$home/run"
HOME=$home XDG_RUNTIME_DIR=$home/run XDG_DATA_HOME=$home/.local/share \
    XDG_CACHE_HOME=$home/.cache XDG_CONFIG_HOME=$home/.config \
    dbus-run-session -- bash -c '
        /usr/bin/python3 "$1" watch >/dev/null &
        dbus-monitor --session "type=signal,member=NewToolTip" >"$2" 2>&1 &
        exec "$3"' timing "$root/tests/e2e/tray_peer.py" "$work/monitor.log" "$velmora" \
    >"$work/velmora.timing.log" 2>&1 &
session=$!
pids+=("$session")
deadline=$((SECONDS + 120))
until grep -q 'GET /sent' "$server_log"; do
    ((SECONDS < deadline)) || { echo "bench.sh: the timing page never finished" >&2; exit 1; }
    sleep 0.1
done
kill -TERM $(pgrep -P "$session" -x velmora) 2>/dev/null || true
wait "$session" 2>/dev/null || true
grep 'GET /sent' "$server_log" | sed 's/.*at=\([0-9.,]*\).*/\1/' | tr ',' '\n' >"$work/sent"
grep '^signal time=' "$work/monitor.log" | sed 's/^signal time=\([0-9.]*\).*/\1/' |
    awk '{ printf "%.3f\n", $1 * 1000 }' >"$work/signals"
# Each call is paired with the first NewToolTip at or after its send time and before the next
# call's: the tray's own tooltips (at its start, at a tick) pair with no call.
awk 'NR == FNR { sent[++n] = $1; next } { signal[++m] = $1 }
     END {
         j = 1
         for (i = 1; i <= n; i++) {
             while (j <= m && signal[j] < sent[i]) j++
             if (j > m || (i < n && signal[j] >= sent[i + 1])) { missed++; continue }
             printf "%.3f\n", signal[j] - sent[i]
         }
         if (missed) print missed " calls without a signal" > "/dev/stderr"
     }' "$work/sent" "$work/signals" >"$work/latency"
echo "set_clock_state page -> tray NewToolTip: median $(median <"$work/latency") ms of" \
    "$(wc -l <"$work/latency") calls (the page's clock counts whole milliseconds)"
