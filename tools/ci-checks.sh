#!/usr/bin/env bash
# The checks CI runs after the README's test command (tools/test.sh): the unit tests under
# AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer, a Release build with
# warnings as errors, and each fuzz target for a short while on its corpus. Each build has its
# own folder under the checkout (build-asan, build-tsan, build-release, build-fuzz).
#
#   VELMORA_FUZZ_SECONDS  how long each fuzz target runs (default 30)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fuzz_seconds=${VELMORA_FUZZ_SECONDS:-30}
jobs=$(nproc)

bash "$root/tools/install-deps.sh"

step() {
    echo
    echo "== $* ($(date -u +%H:%M:%S))"
}

# The unit tests' build settings, as the test command configures them.
certs=$root/build-test/standin
bash "$root/tools/standin/make-cert.sh" "$certs"
test_settings=(-DVELMORA_WERROR=ON -DVELMORA_BUILD_TESTS=ON -DVELMORA_WEB_HOST=localhost:18443
    -DVELMORA_DEMO_CERTIFICATE="$certs/cert.pem" -DVELMORA_DEMO_CERTIFICATE_KEY="$certs/key.pem")
# Everything but the end-to-end tests, which run a real engine and bus and stay with the test
# command.
unit_targets=(platform/all config/all src/all tests/fuzz/all)

# The sanitizer builds optimise less and keep line tables only: they compile in about half the
# time, and a report still names the file and line.
sanitizer_flags=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")

# run_unit_tests BUILD LEAVE-OUT [CMAKE-ARGS...]: LEAVE-OUT is a ctest label pattern. Each test
# program runs as one test (VELMORA_TESTS_PER_PROGRAM): a process per case would spend most of
# the run starting the sanitizer runtime.
run_unit_tests() {
    local build=$1 leave_out=$2
    shift 2
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${test_settings[@]}" \
        "${sanitizer_flags[@]}" -DVELMORA_TESTS_PER_PROGRAM=ON "$@"
    cmake --build "$build" --target "${unit_targets[@]}"
    # The end-to-end executables are not built here; their placeholders are not tests.
    (cd "$build" && ctest --output-on-failure --timeout 300 -j "$jobs" -LE "$leave_out" -E '^e2e_.*_NOT_BUILT$')
}

step "AddressSanitizer + UndefinedBehaviorSanitizer: unit tests"
# No vptr check: JavaScriptCore's objects reach libstdc++'s shared-pointer code that our tests
# instantiate, and their type information lives in the library, so the check reports every
# release of a JavaScript value as a wrong dynamic type.
sanitize="-fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all -fno-omit-frame-pointer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_unit_tests "$root/build-asan" e2e -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_C_FLAGS="$sanitize"

step "ThreadSanitizer: unit tests"
# Without the tests labelled engine: JavaScriptCore's collector stops a thread with a signal and
# waits for its answer, and ThreadSanitizer defers signals it cannot see the engine's side of, so
# the two wait for each other (seen as a hang of several minutes in about half the runs here).
# Those tests run no threads of ours; the other runs keep them.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    run_unit_tests "$root/build-tsan" 'e2e|engine' \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_C_FLAGS="-fsanitize=thread"

step "Release build, warnings as errors"
cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVELMORA_WERROR=ON -DVELMORA_BUILD_TESTS=OFF
cmake --build "$root/build-release"

step "Fuzz targets, ${fuzz_seconds} s each"
fuzz=$root/build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "${sanitizer_flags[@]}" -DVELMORA_WERROR=ON -DVELMORA_BUILD_TESTS=OFF -DVELMORA_FUZZ=ON
cmake --build "$fuzz" --target fuzz_targets
# fuzz_one PROGRAM: runs one target; its report goes to build-fuzz/<name>.log.
fuzz_one() {
    local program=$1 name work artifacts
    name=$(basename "$program" _fuzz)
    # New inputs go to a scratch folder, never into the committed seeds; a crashing input is
    # kept under build-fuzz/artifacts for the regression row it should become.
    work=$fuzz/work/$name
    artifacts=$fuzz/artifacts/$name
    mkdir -p "$work" "$artifacts"
    if ! "$program" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$artifacts/" -print_final_stats=1 "$work" "$root/tests/fuzz/corpus/$name" \
        2>"$fuzz/$name.log"; then
        echo "fuzz target $name failed; its input is in $artifacts" >"$fuzz/$name.failed"
    fi
}
# As many targets at a time as there are cores: each runs on one.
rm -f "$fuzz"/*.failed
running=0
for program in "$fuzz"/tests/fuzz/*_fuzz; do
    if ((running >= jobs)); then
        wait -n || true
        running=$((running - 1))
    fi
    fuzz_one "$program" &
    running=$((running + 1))
done
wait
failed=0
for program in "$fuzz"/tests/fuzz/*_fuzz; do
    name=$(basename "$program" _fuzz)
    echo "-- $name"
    if [[ -e "$fuzz/$name.failed" ]]; then
        tail -n 60 "$fuzz/$name.log"
        cat "$fuzz/$name.failed" >&2
        failed=1
    fi
    grep -E 'stat::(number_of_executed_units|average_exec_per_sec)' "$fuzz/$name.log" || true
done
((failed == 0)) || exit 1

step "All checks passed"
