#!/usr/bin/env bash
# Benchmark (not a test): installs a signed 50 MB package over a bundle with the update client,
# and for a baseline unpacks the same package with tar, alternating, several rounds. Prints
# wall time and peak memory of each, and their ratios.
#
# Usage: tools/bench-install.sh [BUILD_DIR] [ROUNDS]   (BUILD_DIR default build-test; needs
#        its update_tool target: cmake --build BUILD_DIR --target update_tool)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-test}" && pwd)
rounds=${2:-5}
tool=$build/platform/updater/tests/update_tool
[ -x "$tool" ] || { echo "bench-install.sh: build the update_tool target first" >&2; exit 1; }
command -v minisign >/dev/null && [ -x /usr/bin/time ] ||
    { echo "bench-install.sh: needs minisign and /usr/bin/time (tools/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d "$build/bench-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Random bytes do not compress: the package is about as large as its content.
mkdir -p src/Velmora.app/Contents/MacOS src/Velmora.app/Contents/Resources
head -c 1048576 /dev/urandom >src/Velmora.app/Contents/MacOS/velmora
chmod 755 src/Velmora.app/Contents/MacOS/velmora
for i in $(seq 1 49); do head -c 1048576 /dev/urandom >"src/Velmora.app/Contents/Resources/part$i"; done
tar -C src -czf package.tar.gz Velmora.app
minisign -G -W -p key.pub -s key.key >/dev/null
minisign -S -s key.key -m package.tar.gz -x package.tar.gz.minisig -t "version:9.9.9" >/dev/null
size=$(stat -c %s package.tar.gz)

measure() { # prints "seconds kilobytes"
    /usr/bin/time -f "%e %M" -o time.txt "$@" >/dev/null
    cat time.txt
}

echo "package: $size bytes; $rounds rounds"
printf "%-6s %12s %12s %12s %12s\n" round "install s" "install MiB" "tar s" "tar MiB"
install_times=() install_mems=() tar_times=() tar_mems=()
for round in $(seq 1 "$rounds"); do
    rm -rf apps unpacked && mkdir -p apps/Velmora.app/Contents/MacOS unpacked
    echo old >apps/Velmora.app/Contents/MacOS/velmora
    read -r it im < <(measure "$tool" install package.tar.gz package.tar.gz.minisig 9.9.9 key.pub apps/Velmora.app)
    read -r tt tm < <(measure tar -xzf package.tar.gz -C unpacked)
    cmp -s apps/Velmora.app/Contents/Resources/part49 src/Velmora.app/Contents/Resources/part49 ||
        { echo "bench-install.sh: the install did not place the new bundle" >&2; exit 1; }
    install_times+=("$it") install_mems+=("$im") tar_times+=("$tt") tar_mems+=("$tm")
    awk -v r="$round" -v it="$it" -v im="$im" -v tt="$tt" -v tm="$tm" \
        'BEGIN { printf "%-6s %12s %12.1f %12s %12.1f\n", r, it, im / 1024, tt, tm / 1024 }'
done

median() { printf "%s\n" "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mi=$(median "${install_times[@]}") mm=$(median "${install_mems[@]}")
mt=$(median "${tar_times[@]}") mtm=$(median "${tar_mems[@]}")
awk -v mi="$mi" -v mm="$mm" -v mt="$mt" -v mtm="$mtm" 'BEGIN {
    printf "median: install %s s, peak %.1f MiB; tar %s s, peak %.1f MiB\n", mi, mm / 1024, mt, mtm / 1024
    printf "ratio install/tar: time %.2f, peak memory %.2f\n", (mt > 0 ? mi / mt : 0), mm / mtm
}'
