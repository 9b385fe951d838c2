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


class Handler(http.server.SimpleHTTPRequestHandler):
    # Tests read the cookies each request brought from this log.
    log_cookies = False

    def log_request(self, code="-", size="-"):
        super().log_request(code, size)
        if self.log_cookies:
            self.log_message("cookie %s [%s]", self.path, self.headers.get("Cookie", ""))

    def do_GET(self):
        # The stand-in has no desktop release to offer: "no update" is an empty answer, which the
        # app takes quietly, where a 404 would be a failed check on every start.
        path = self.path.split("?", 1)[0]
        if path.startswith("/desktop/") and path.endswith("/latest.json"):
            self.send_response(204)
            self.end_headers()
            return
        super().do_GET()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=8443)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", help="folder of the pages (default: this script's own)")
    parser.add_argument("--log-cookies", action="store_true",
                        help="log the Cookie header of every request")
    args = parser.parse_args()

    root = args.root or os.path.dirname(os.path.abspath(__file__))
    Handler.log_cookies = args.log_cookies
    handler = functools.partial(Handler, directory=root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"stand-in web application on https://localhost:{args.port}/", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
