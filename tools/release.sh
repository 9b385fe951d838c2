#!/usr/bin/env bash
# Builds a release of the app and makes what the update endpoint serves: the bundle packed as
# one top-level Velmora.app/ folder in a tar.gz, its minisign signature (trusted comment
# "version:<version>"), and latest.json for the "linux-x86_64-app" platform key.
#
# Usage: tools/release.sh --secret-key KEY --public-key KEY.pub --base-url URL
#                         [--web-host HOST] [--out DIR] [--notes TEXT] [-- CMAKE_ARGS...]
#
#   --secret-key   minisign secret key that signs the package (minisign asks for its password)
#   --public-key   its public half; compiled into the build as VELMORA_UPDATE_PUBKEY
#   --base-url     where the package will be served, e.g. https://velmora.example/desktop/linux
#   --web-host     the web application's host (VELMORA_WEB_HOST)
#   --out          output folder (default: release/ in the source tree)
#
# Upload <out>/latest.json to https://<web host>/desktop/linux/latest.json and the package to
# <base URL>/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

secret_key="" public_key="" base_url="" web_host="" out="$root/release" notes=""
cmake_args=()
while [ $# -gt 0 ]; do
    case $1 in
        --secret-key) secret_key=$2; shift 2 ;;
        --public-key) public_key=$2; shift 2 ;;
        --base-url) base_url=${2%/}; shift 2 ;;
        --web-host) web_host=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        --notes) notes=$2; shift 2 ;;
        --) shift; cmake_args=("$@"); break ;;
        *) echo "release.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
if [ -z "$secret_key" ] || [ -z "$public_key" ] || [ -z "$base_url" ]; then
    sed -n '2,18p' "$0" >&2
    exit 2
fi
for tool in cmake minisign python3 tar; do
    command -v "$tool" >/dev/null || { echo "release.sh: $tool is missing (tools/install-deps.sh)" >&2; exit 1; }
done

# The version the program reports, and judges updates against.
version=$(sed -n 's/.*version_text = "\([^"]*\)".*/\1/p' "$root/config/app_context.h")
[ -n "$version" ] || { echo "release.sh: no version in config/app_context.h" >&2; exit 1; }
pubkey=$(base64 -w0 "$public_key")
build=${VELMORA_RELEASE_BUILD_DIR:-$root/build-release}

settings=(-DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF -DVELMORA_UPDATE_PUBKEY="$pubkey"
          -DVELMORA_DEMO_CERTIFICATE= -DVELMORA_DEMO_CERTIFICATE_KEY=)
if [ -n "$web_host" ]; then
    settings+=(-DVELMORA_WEB_HOST="$web_host")
fi
cmake -S "$root" -B "$build" -G Ninja "${settings[@]}" "${cmake_args[@]}"
cmake --build "$build" --target velmora

mkdir -p "$out"
stage=$(mktemp -d "$out/.stage-XXXXXX")
trap 'rm -rf "$stage"' EXIT
cp -a "$build/Velmora.app" "$stage/Velmora.app"
strip --strip-unneeded "$stage/Velmora.app/Contents/MacOS/velmora" 2>/dev/null || true

package_name="Velmora-$version-linux-x86_64.app.tar.gz"
package="$out/$package_name"
tar --sort=name --owner=0 --group=0 --numeric-owner -C "$stage" -czf "$package" Velmora.app
rm -f "$package.minisig"
minisign -S -s "$secret_key" -m "$package" -x "$package.minisig" -t "version:$version"

python3 - "$version" "$base_url/$package_name" "$package.minisig" "$notes" "$out/latest.json" <<'PY'
import base64, datetime, json, sys
version, url, signature_file, notes, out = sys.argv[1:6]
with open(signature_file, "rb") as f:
    signature = base64.b64encode(f.read()).decode()
manifest = {
    "version": version,
    "notes": notes or None,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {"linux-x86_64-app": {"url": url, "signature": signature}},
}
with open(out, "w") as f:
    json.dump(manifest, f, indent=2)
    f.write("\n")
PY
echo "release $version:"
echo "  $package"
echo "  $package.minisig"
echo "  $out/latest.json"
