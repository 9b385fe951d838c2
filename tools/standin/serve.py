#!/usr/bin/env python3
"""A local stand-in of the Velmora web application for trying the desktop app.

Serves the pages of this folder over HTTPS on localhost with a certificate made for the
occasion. Only demo builds of the desktop app trust that certificate.
"""
import argparse
import functools
import http.server
import os
import ssl


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=8443)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", help="folder of the pages (default: this script's own)")
    args = parser.parse_args()

    root = args.root or os.path.dirname(os.path.abspath(__file__))
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"stand-in web application on https://localhost:{args.port}/", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
