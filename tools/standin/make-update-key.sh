#!/usr/bin/env bash
# Makes a minisign key pair without a password for test builds in DIR (update.pub,
# update.key), unless it is there already. A build configured with this public key accepts
# packages that the end-to-end tests sign with its secret half; releases never use it.
#
# Usage: make-update-key.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
if [ ! -f "$dir/update.pub" ] || [ ! -f "$dir/update.key" ]; then
    rm -f "$dir/update.pub" "$dir/update.key"
    minisign -G -W -p "$dir/update.pub" -s "$dir/update.key" >/dev/null
fi
