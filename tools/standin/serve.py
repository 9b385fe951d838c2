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


# The largest form body taken; a sign-in form is far smaller.
MAX_FORM_BYTES = 64 * 1024


class Handler(http.server.SimpleHTTPRequestHandler):
    # Tests read the cookies and the referrer each request brought, and what forms sent, from
    # this log.
    log_cookies = False
    log_referers = False
    log_forms = False
    # Paths answered with an empty "204 No Content", as an address that takes a form and leaves
    # the page where it is.
    no_content = frozenset()

    def log_request(self, code="-", size="-"):
        super().log_request(code, size)
        if self.log_cookies:
            self.log_message("cookie %s [%s]", self.path, self.headers.get("Cookie", ""))
        if self.log_referers:
            self.log_message("referer %s [%s]", self.path, self.headers.get("Referer", ""))

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        # The stand-in has no desktop release to offer: "no update" is an empty answer, which the
        # app takes quietly, where a 404 would be a failed check on every start.
        if path in self.no_content or (
                path.startswith("/desktop/") and path.endswith("/latest.json")):
            self.send_response(204)
            self.end_headers()
            return
        super().do_GET()

    # A form sent to the stand-in (its sign-in form posts): the answer is the page at that path,
    # as for GET.
    def do_POST(self):
        try:
            length = int(self.headers.get("Content-Length", ""))
        except ValueError:
            self.send_error(411, "a form needs a Content-Length")
            return
        if length < 0 or length > MAX_FORM_BYTES:
            self.send_error(413, f"a form of at most {MAX_FORM_BYTES} bytes")
            return
        body = self.rfile.read(length)
        if self.log_forms:
            # The body of a urlencoded form is plain ASCII; line ends and anything else are shown
            # escaped, one form a line.
            self.log_message("form %s [%s]", self.path.split("?", 1)[0],
                             body.decode("latin-1").encode("unicode_escape").decode("ascii"))
        self.do_GET()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=8443)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", help="folder of the pages (default: this script's own)")
    parser.add_argument("--log-cookies", action="store_true",
                        help="log the Cookie header of every request")
    parser.add_argument("--log-referers", action="store_true",
                        help="log the Referer header of every request")
    parser.add_argument("--log-forms", action="store_true",
                        help="log what every form sent (the body of each POST)")
    parser.add_argument("--no-content", action="append", default=[], metavar="PATH",
                        help="answer requests for PATH with 204 No Content (repeatable)")
    args = parser.parse_args()

    root = args.root or os.path.dirname(os.path.abspath(__file__))
    Handler.log_cookies = args.log_cookies
    Handler.log_referers = args.log_referers
    Handler.log_forms = args.log_forms
    Handler.no_content = frozenset(args.no_content)
    handler = functools.partial(Handler, directory=root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"stand-in web application on https://localhost:{args.port}/", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
