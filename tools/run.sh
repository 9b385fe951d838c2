#!/usr/bin/env bash
# Builds the desktop app for a local stand-in of the web application and runs it: the
# stand-in serves https://localhost:8443 with a certificate made here, which only this demo
# build trusts. Arguments are passed to the app (for example --hidden).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMORA_DEMO_BUILD_DIR:-$root/build-demo}
port=8443

bash "$root/tools/install-deps.sh"

certs=$build/standin
bash "$root/tools/standin/make-cert.sh" "$certs"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELMORA_BUILD_TESTS=OFF -DVELMORA_WERROR=OFF \
    -DVELMORA_WEB_HOST="localhost:$port" -DVELMORA_DEMO_CERTIFICATE="$certs/cert.pem"
cmake --build "$build" --target velmora

/usr/bin/python3 "$root/tools/standin/serve.py" --port "$port" \
    --cert "$certs/cert.pem" --key "$certs/key.pem" --log-forms &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT

"$build/Velmora.app/Contents/MacOS/velmora" "$@"
