#!/usr/bin/env bash
# End-to-end tests of the program's updates: the real program, run from a copy of its bundle,
# checks a local HTTPS update server at start, offers a verified newer release at the top of its
# tray menu (read and clicked over D-Bus), and on the pick installs it and restarts into it.
# Runs under run_gui_test.sh (its own X server, session bus and HOME).
#
# Usage: update_test.sh CASE VELMORA
#   CASE: restart | tampered | other_key | other_version | oversize | stall | dotdot_entry |
#         symlink_entry | same_version | older_version | full_disk | bind_mount |
#         leftover_work_folders
#
# leftover_work_folders starts the program where killed installs left their work folders, in the
# temporary folder and beside the bundle: they go at start, and what only looks like them stays.
#
# full_disk (root only) installs the real bundle with a large file before its program onto a
# small tmpfs that the bundle lies on: the install must fail and leave the bundle as it was.
#
# bind_mount (root only) runs the real bundle from a folder that is a bind mount of another folder
# on the file system of the program's temporary folder: one device, two mounts, which no rename
# crosses. The update must install and the program restart into it, as in restart.
#
# It needs a build whose web host is localhost:PORT, that trusts the stand-in's certificate and
# whose update key is the test key. Settings from the environment: VELMORA_STANDIN_PORT,
# VELMORA_STANDIN_CERT, VELMORA_STANDIN_KEY, VELMORA_UPDATE_SECRET_KEY (the test key's secret
# half, without a password), VELMORA_UPDATE_SERVER (update_server.py), VELMORA_MAKE_PACKAGE
# (make_package.py) and VELMORA_TRAY_PEER.
#
# The single-instance socket lives in the private runtime folder run_gui_test.sh gives each test;
# every process this script starts is killed when it ends, the restarted instance too.
set -euo pipefail

case_name=$1
velmora=$2

readonly port=$VELMORA_STANDIN_PORT

# The small disk and the bind mount are mounted in a mount namespace of this script's own, where
# the program runs too; unshare execs, so this script keeps its pid and its test session.
if [[ ("$case_name" == full_disk || "$case_name" == bind_mount) &&
    -z "${VELMORA_UPDATE_TEST_NAMESPACE:-}" ]]; then
    [[ "$(id -u)" == 0 ]] || { echo "SKIP ($case_name): needs root to mount a folder"; exit 0; }
    VELMORA_UPDATE_TEST_NAMESPACE=1 exec unshare --mount --propagation private -- \
        bash "$0" "$@"
fi
readonly offer_text="Restart to update to 1.2.0"

# shellcheck source=tests/e2e/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# The restarted instance is no child of this script: find it by where its program lies.
before_cleanup() {
    local exe pid
    for exe in /proc/[0-9]*/exe; do
        if [[ "$(readlink "$exe" 2>/dev/null)" == "$work"/* ]]; then
            pid=${exe#/proc/}
            started+=("${pid%/exe}")
        fi
    done
    # Detached at once, even while the killed program's files are still open, so that the
    # folder can be removed.
    if [[ "$case_name" == full_disk || "$case_name" == bind_mount ]]; then
        umount -l "$app" 2>/dev/null || true
    fi
}

log="$work/velmora.log"
describe_failure() {
    if [[ -n "${pid:-}" ]] && ! is_running "$pid"; then
        echo "the program is no longer running"
    fi
}

# Every file's path, type, mode, size, link target, inode and content: any change to the bundle,
# a swap for an identical copy included, changes the print.
fingerprint() {
    (
        cd "$1"
        find . -printf '%P|%y|%m|%s|%l|%i\n' | LC_ALL=C sort
        find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum
    ) | sha256sum
}

lines_starting() { grep -c "^$1" "$log" || true; }

# A downloaded package waits in a private file without a name in the app's cache folder.
cache="$XDG_CACHE_HOME/com.tarnwick.Velmora.desktop"
# The descriptors of process PID on such files, one per line.
package_fds() {
    local fd target
    for fd in "/proc/$1/fd/"*; do
        target=$(readlink "$fd" 2>/dev/null) || continue
        if [[ "$target" == "$cache/"*" (deleted)" ]]; then
            echo "$fd"
        fi
    done
}
# While the offer waits: exactly one such file, owner-only, holding the whole package, and no
# package file with a name in the folder.
holds_package_file() {
    local fds
    mapfile -t fds < <(package_fds "$1")
    ((${#fds[@]} == 1)) || fail "the program holds ${#fds[@]} package files: ${fds[*]}"
    [[ "$(stat -L -c %a "${fds[0]}")" == 600 ]] || fail "the package file is not owner-only"
    [[ "$(stat -L -c %s "${fds[0]}")" == "$(stat -c %s "$package")" ]] ||
        fail "the package file does not hold the whole package"
    no_named_package_file
}
no_named_package_file() {
    [[ -z "$(find "$cache" -maxdepth 1 -type f -name '.velmora-package-*' 2>/dev/null)" ]] ||
        fail "a package file with a name is left in $cache"
}

# --- the installed copy and the update server ---

app="$work/app"
mkdir -p "$app"
if [[ "$case_name" == full_disk ]]; then
    # Room for the bundle and 8 MiB more: the package's large file does not fit beside it.
    bundle_kib=$(du -sk "$(dirname "$(dirname "$(dirname "$velmora")")")" | cut -f1)
    mount -t tmpfs -o "size=$((bundle_kib + 8192))k" tmpfs "$app"
fi
# The program's temporary folder, of this case's own so that what it leaves there can be seen.
temp_folder="$work/tmp"
if [[ "$case_name" == bind_mount ]]; then
    mkdir -p "$work/app-source" "$temp_folder"
    mount --bind "$work/app-source" "$app"
    [[ "$(stat -c %d "$app")" == "$(stat -c %d "$temp_folder")" ]] ||
        fail "the bind mount and the temporary folder lie on different file systems"
fi
cp -a "$(dirname "$(dirname "$(dirname "$velmora")")")" "$app/Velmora.app"
program="$app/Velmora.app/Contents/MacOS/velmora"
before=$(fingerprint "$app/Velmora.app")
listing_before=$(ls -A "$app")

serve="$work/serve"
mkdir -p "$serve"

# A bundle to offer: the real one with a marker (restart) or a small one whose program is a
# script (the cases that must never be installed or that fail while installing).
make_bundle() {
    local dir=$1
    if [[ "$case_name" =~ ^(restart|full_disk|bind_mount)$ ]]; then
        cp -a "$app/Velmora.app" "$dir"
    else
        mkdir -p "$dir/Contents/MacOS"
        printf '#!/bin/sh\nexit 0\n' >"$dir/Contents/MacOS/velmora"
        chmod 755 "$dir/Contents/MacOS/velmora"
    fi
    echo 1.2.0 >"$dir/Contents/version.txt"
}

# Signs FILE with KEY; the trusted comment names VERSION.
sign() {
    local file=$1 key=$2 version=$3
    minisign -S -s "$key" -m "$file" -x "$file.minisig" \
        -t "timestamp:$(date +%s)"$'\t'"file:$(basename "$file")"$'\t'"version:$version" \
        >/dev/null </dev/null
}

# Writes latest.json offering VERSION with the package at URL_PATH, signed by SIGNATURE_FILE.
manifest() {
    local version=$1 url_path=$2 signature_file=$3
    cat >"$serve/latest.json" <<EOF
{"version": "$version", "notes": "end-to-end test", "pub_date": "2026-12-17T04:00:00Z",
 "platforms": {"linux-x86_64-app": {"url": "https://localhost:$port$url_path",
                                    "signature": "$(base64 -w0 "$signature_file")"}}}
EOF
}

package="$serve/velmora.tar.gz"
escape=()
case "$case_name" in
dotdot_entry) escape=(--escape dotdot) ;;
symlink_entry) escape=(--escape symlink) ;;
full_disk) escape=(--large-first $((16 << 20))) ;;
esac
make_bundle "$work/new"
/usr/bin/python3 "$VELMORA_MAKE_PACKAGE" "$work/new" "$package" "${escape[@]}"

signing_version=1.2.0
url_path=/files/velmora.tar.gz
manifest_version=1.2.0
case "$case_name" in
other_key)
    minisign -G -W -p "$work/other.pub" -s "$work/other.key" >/dev/null
    sign "$package" "$work/other.key" 1.2.0
    ;;
other_version) sign "$package" "$VELMORA_UPDATE_SECRET_KEY" 1.2.1 ;;
same_version)
    manifest_version=1.0.3
    sign "$package" "$VELMORA_UPDATE_SECRET_KEY" 1.0.3
    ;;
older_version)
    manifest_version=1.0.2
    sign "$package" "$VELMORA_UPDATE_SECRET_KEY" 1.0.2
    ;;
*) sign "$package" "$VELMORA_UPDATE_SECRET_KEY" "$signing_version" ;;
esac
case "$case_name" in
tampered)
    # One byte changed after signing, in the middle of the compressed data: its bits inverted,
    # so that it differs whatever it was.
    size=$(stat -c %s "$package")
    byte=$(od -An -tu1 -j $((size / 2)) -N1 "$package" | tr -d ' ')
    printf "\\x$(printf %02x $((255 - byte)))" |
        dd of="$package" bs=1 seek=$((size / 2)) conv=notrunc status=none
    ;;
oversize) url_path=/oversize/velmora.tar.gz ;;
stall) url_path=/stall/velmora.tar.gz ;;
esac
manifest "$manifest_version" "$url_path" "$package.minisig"

if socket_exists && ss -xl | grep -qF "$socket"; then
    fail "an instance of the program already listens on $socket; stop it first"
fi
rm -f "$socket"

/usr/bin/python3 "$VELMORA_UPDATE_SERVER" --port "$port" --cert "$VELMORA_STANDIN_CERT" \
    --key "$VELMORA_STANDIN_KEY" --root "$serve" >"$work/server.log" 2>&1 &
started+=("$!")
wait_for 30 grep -q '^listening' "$work/server.log" || fail "the update server never listened"

# A stalled transfer is given up after 2 s instead of 30 (test builds only).
if [[ "$case_name" == bind_mount ]]; then
    export TMPDIR=$temp_folder
fi
if [[ "$case_name" == leftover_work_folders ]]; then
    mkdir -p "$temp_folder"
    export TMPDIR=$temp_folder
    # Part of a bundle, as an install killed while it unpacked leaves it.
    for leftover in "$temp_folder/.velmora-update-Ab12Cd" "$app/.velmora-update-zZ9y0x"; do
        mkdir -p "$leftover/Velmora.app/Contents/MacOS"
        head -c 1000000 "$program" >"$leftover/Velmora.app/Contents/MacOS/velmora"
    done
    # A link of that name to a folder elsewhere, and the work folder of an install that runs now
    # (it holds the folder's lock).
    mkdir -p "$work/elsewhere"
    echo kept >"$work/elsewhere/file"
    ln -s "$work/elsewhere" "$temp_folder/.velmora-update-LnK000"
    mkdir "$temp_folder/.velmora-update-InUse0"
    /usr/bin/python3 -c 'import fcntl, os, signal, sys
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
fcntl.flock(fd, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
signal.pause()' "$temp_folder/.velmora-update-InUse0" "$work/locked" &
    started+=("$!")
    locked() { [[ -e "$work/locked" ]]; }
    wait_for 30 locked || fail "cannot lock the folder in use"
fi
VELMORA_TEST_UPDATE_STALL_SECONDS=2 LANGUAGE=en \
    "$program" --hidden "an argument" >"$log" 2>&1 &
pid=$!
started+=("$pid")
name=$(peer find 30) || fail "no status-bar item appeared on the session bus"

has_offer() {
    local layout
    layout=$(peer layout "$1") || return 1
    [[ "$(sed -n 1p <<<"$layout" | cut -f2-4)" == "standard"$'\t'"$offer_text"$'\t'"true" ]] &&
        [[ "$(sed -n 2p <<<"$layout" | cut -f2)" == separator ]]
}
offers_nothing() {
    ! peer layout "$name" | grep -qF "$offer_text"
}
unchanged() {
    [[ "$(fingerprint "$app/Velmora.app")" == "$before" ]] || fail "the bundle changed"
    [[ "$(ls -A "$app")" == "$listing_before" ]] ||
        fail "the bundle's folder now holds: $(ls -A "$app" | tr '\n' ' ')"
}

case "$case_name" in
restart | bind_mount)
    wait_for 60 has_offer "$name" || fail "the offer never appeared at the top of the menu"
    holds_package_file "$pid"
    old_inode=$(stat -c %i "$program")
    peer click "$name" "$offer_text" || fail "cannot click the offer"
    ended_or_failed() { ! is_running "$pid" || grep -q "^installing the update failed: " "$log"; }
    wait_for 60 ended_or_failed || fail "the old process did not end"
    (($(lines_starting "installing the update failed: ") == 0)) || fail "the install failed"
    status=0
    wait "$pid" || status=$?
    ((status == 0)) || fail "the old process ended with status $status"
    no_named_package_file

    [[ "$(cat "$app/Velmora.app/Contents/version.txt" 2>/dev/null)" == 1.2.0 ]] ||
        fail "the bundle was not replaced by the new one"
    new_inode=$(stat -c %i "$program")
    [[ "$new_inode" != "$old_inode" ]] || fail "the program file is still the old one"
    [[ "$(ls -A "$app")" == "Velmora.app" ]] || fail "left beside the bundle: $(ls -A "$app")"
    if [[ "$case_name" == bind_mount ]]; then
        leftovers=$(find "$temp_folder" -mindepth 1 -maxdepth 1 -name '.velmora-update-*')
        [[ -z "$leftovers" ]] || fail "left in the temporary folder: $leftovers"
    fi

    # The new instance: its tray item names its process.
    new_name=$(peer find 30) || fail "no status-bar item after the restart"
    new_pid=$(sed -n 's/^org\.kde\.StatusNotifierItem-\([0-9]*\)-.*/\1/p' <<<"$new_name")
    [[ -n "$new_pid" && "$new_pid" != "$pid" ]] || fail "the item $new_name is not a new process's"
    started+=("$new_pid")
    [[ "$(readlink "/proc/$new_pid/exe")" == "$program" ]] ||
        fail "the new process runs $(readlink "/proc/$new_pid/exe")"
    [[ "$(stat -L -c %i "/proc/$new_pid/exe")" == "$new_inode" ]] ||
        fail "the new process does not run the new bundle's program"
    mapfile -d '' arguments <"/proc/$new_pid/cmdline"
    [[ "${arguments[*]:1}" == "--hidden an argument" && ${#arguments[@]} == 3 ]] ||
        fail "the new process got the arguments: ${arguments[*]}"
    # The old instance cleaned up before the new one started, so the new one listens itself.
    wait_for 30 socket_exists || fail "the new instance does not listen on $socket"
    wait_for 30 has_offer "$new_name" || fail "the new instance did not check for updates at once"
    (($(lines_starting "checking for updates failed: ") == 0)) || fail "a check failed"
    (($(lines_starting "installing the update failed: ") == 0)) || fail "the install failed"
    # The new instance downloaded the offer again into a file of its own; the old one's went
    # with its process.
    holds_package_file "$new_pid"
    ;;

tampered | other_key | other_version | oversize | stall)
    case "$case_name" in
    tampered) expected="the signature verification failed" ;;
    other_key) expected="the signature was made with another key" ;;
    other_version) expected="The update was signed for version 1.2.1 but the update endpoint announced version 1.2.0. The endpoint response may have been tampered with to force installing a different release." ;;
    oversize) expected="is larger than" ;;
    stall) expected="no data arrived from" ;;
    esac
    wait_for 60 grep -q "^checking for updates failed: " "$log" || fail "no check failed"
    (($(lines_starting "checking for updates failed: ") == 1)) || fail "more than one line"
    grep -q "^checking for updates failed: .*$expected" "$log" ||
        fail "the failure does not say: $expected"
    offers_nothing || fail "an update was offered"
    is_running "$pid" || fail "the program ended"
    unchanged
    ;;

dotdot_entry | symlink_entry | full_disk)
    wait_for 60 has_offer "$name" || fail "the correctly signed package was not offered"
    holds_package_file "$pid"
    peer click "$name" "$offer_text" || fail "cannot click the offer"
    wait_for 60 grep -q "^installing the update failed: " "$log" || fail "the install did not fail"
    # The install is over: its package file is gone although the program runs on.
    [[ -z "$(package_fds "$pid")" ]] || fail "the package file outlived the install"
    no_named_package_file
    (($(lines_starting "installing the update failed: ") == 1)) || fail "more than one line"
    if [[ "$case_name" == full_disk ]]; then
        grep -q "^installing the update failed: .*No space left on device" "$log" ||
            fail "the failure does not say that the disk is full"
    fi
    (($(lines_starting "checking for updates failed: ") == 0)) || fail "a check failed"
    is_running "$pid" || fail "the program ended after the failed install"
    [[ ! -e "$work/escaped" && ! -e "$app/escaped" ]] || fail "a file was written outside the bundle"
    unchanged
    # A second pick finds nothing to install and says nothing.
    peer click "$name" "$offer_text" || fail "cannot click the offer again"
    peer layout "$name" >/dev/null || fail "the program stopped answering"
    (($(lines_starting "installing the update failed: ") == 1)) || fail "the second pick wrote"
    is_running "$pid" || fail "the program ended after the second pick"
    ;;

same_version | older_version)
    # Nothing is written either way: wait for the manifest to have been served, then for the
    # package not to be asked for.
    wait_for 60 grep -q '^GET /desktop/linux/latest.json 200' "$work/server.log" ||
        fail "the manifest was never asked for"
    sleep 1
    ! grep -q '^GET /files/' "$work/server.log" || fail "the package was downloaded"
    offers_nothing || fail "an update was offered"
    ! grep -q "failed: " "$log" || fail "a failure was reported"
    is_running "$pid" || fail "the program ended"
    unchanged
    ;;

leftover_work_folders)
    cleared() { [[ ! -e "$temp_folder/.velmora-update-Ab12Cd" && ! -e "$app/.velmora-update-zZ9y0x" ]]; }
    wait_for 30 cleared || fail "the killed installs' work folders are still there:" \
        "$(ls -A "$temp_folder" "$app" | tr '\n' ' ')"
    [[ -L "$temp_folder/.velmora-update-LnK000" ]] || fail "the link was removed"
    [[ "$(cat "$work/elsewhere/file")" == kept ]] || fail "the folder the link leads to was touched"
    [[ -d "$temp_folder/.velmora-update-InUse0" ]] || fail "the folder in use was removed"
    (($(lines_starting "cleaning up after an interrupted update: ") == 0)) ||
        fail "the clean-up reported a failure"
    is_running "$pid" || fail "the program ended"
    ;;

*)
    echo "update_test.sh: unknown case '$case_name'" >&2
    exit 2
    ;;
esac

echo "PASS ($case_name)"
