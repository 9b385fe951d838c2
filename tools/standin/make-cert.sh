#!/usr/bin/env bash
# Makes the stand-in's certificate for localhost and its key in DIR (cert.pem, key.pem), unless
# they are there already. Only builds configured with this certificate trust it.
#
# Usage: make-cert.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
if [ ! -f "$dir/cert.pem" ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 365 -subj "/CN=localhost" \
        -addext "subjectAltName=DNS:localhost" \
        -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
fi
