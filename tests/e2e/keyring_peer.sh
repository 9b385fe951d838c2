#!/usr/bin/env bash
# Starts gnome-keyring on the session bus, stores one item for localhost (alice, pw-alice) and,
# with "locked", locks the keyring; prints "ready" and keeps the daemon until it is told to end
# (SIGTERM). For credentials_test.cpp.
#
# Usage: keyring_peer.sh locked | unlocked
set -euo pipefail
state=${1:?usage: keyring_peer.sh locked | unlocked}
printf %s e2e-keyring-pass | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >/dev/null 2>&1 &
daemon=$!
trap 'kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true; exit 0' TERM INT EXIT
until gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; do
    sleep 0.05
done
printf %s pw-alice | secret-tool store --label=alice xdg:schema org.gnome.keyring.NetworkPassword \
    server localhost protocol https user alice
if [[ "$state" == locked ]]; then
    gdbus call --session -d org.freedesktop.secrets -o /org/freedesktop/secrets \
        -m org.freedesktop.Secret.Service.Lock "[objectpath '/org/freedesktop/secrets/collection/login']" \
        >/dev/null
fi
echo ready
wait "$daemon"
