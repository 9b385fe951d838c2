#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test: unit tests against the
# in-memory shell and end-to-end tests of the real window under Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMORA_TEST_BUILD_DIR:-$root/build-test}

bash "$root/tools/install-deps.sh"

# The tests' build talks to a local stand-in of the web application on https://localhost:18443,
# whose certificate is made here and trusted by this build alone.
certs=$build/standin
bash "$root/tools/standin/make-cert.sh" "$certs"
# Its updates are signed by a test key made here; the end-to-end tests sign packages with it.
bash "$root/tools/standin/make-update-key.sh" "$certs"

# Optimised less than a release, with line tables only: it builds in about two thirds of the
# time. The Release build of tools/ci-checks.sh checks the fully optimised code and its warnings.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DVELMORA_WERROR=ON -DVELMORA_BUILD_TESTS=ON \
    -DVELMORA_WEB_HOST=localhost:18443 -DVELMORA_DEMO_CERTIFICATE="$certs/cert.pem" \
    -DVELMORA_DEMO_CERTIFICATE_KEY="$certs/key.pem" \
    -DVELMORA_UPDATE_PUBKEY="$(base64 -w0 "$certs/update.pub")" \
    -DVELMORA_TEST_UPDATE_KEY="$certs/update.key"
cmake --build "$build"
cd "$build"
# A test that fails is run once more, and passes only if it passes then: the end-to-end tests
# drive a real engine, X server and bus, and on a loaded machine one of them now and then stalls
# for some 30 s (seen once in a few runs of the whole suite; its cause is not found yet). The
# first failure stays in the output.
ctest --output-on-failure --timeout 300 -j "$(nproc)" --repeat until-pass:2
