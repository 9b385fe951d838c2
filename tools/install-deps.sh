#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need. Safe to run again.
set -euo pipefail

packages=(
    cmake ninja-build pkg-config g++ python3 openssl
    nlohmann-json3-dev libexpected-dev libcurl4-openssl-dev libsodium-dev libarchive-dev libpng-dev
    libre2-dev libxml2-dev libsqlite3-dev
    libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev libdbusmenu-glib-dev libsecret-1-dev
    libgtest-dev libgmock-dev clang-14 libclang-rt-14-dev
    xvfb xauth x11-utils xdotool procps iproute2 dbus-daemon dbus-bin dbus-x11 libglib2.0-bin
    python3-dbus python3-gi minisign gnome-keyring libsecret-tools time
    libxml2-utils
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
