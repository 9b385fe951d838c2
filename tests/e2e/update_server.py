#!/usr/bin/env python3
"""A local update server for the end-to-end tests of the program's updates, over HTTPS.

Serves the files of ROOT: /desktop/linux/latest.json is ROOT/latest.json (204 when there is
none), /files/NAME is ROOT/NAME, / is a blank page. Two paths misbehave on purpose:

  /stall/NAME     announces the file's length, sends the first half, then sends nothing more
  /oversize/NAME  announces a length of 512 MiB + 1 byte, sends 1 KiB of the file, then nothing

Each request is printed to standard output as "METHOD PATH STATUS", one per line, as it is
answered.

Usage: update_server.py --port PORT --cert CERT --key KEY --root ROOT
"""
import argparse
import http.server
import os
import ssl
import sys
import threading

OVERSIZE = (512 << 20) + 1


class Handler(http.server.BaseHTTPRequestHandler):
    root = "."
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def note(self, status):
        print(f"{self.command} {self.path} {status}", flush=True)

    def send_body(self, status, body, content_type, length=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        self.note(status)

    def read(self, name):
        path = os.path.join(self.root, os.path.basename(name))
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return None

    def hang(self):
        # Keeps the connection open without a byte until the client gives up or the server ends.
        threading.Event().wait()

    def do_GET(self):
        if self.path == "/":
            self.send_body(200, b"<!doctype html><title>Velmora</title>", "text/html")
            return
        if self.path == "/desktop/linux/latest.json":
            manifest = self.read("latest.json")
            if manifest is None:
                self.send_response(204)
                self.send_header("Content-Length", "0")
                self.end_headers()
                self.note(204)
            else:
                self.send_body(200, manifest, "application/json")
            return
        for prefix in ("/files/", "/stall/", "/oversize/"):
            if self.path.startswith(prefix):
                data = self.read(self.path[len(prefix):])
                if data is None:
                    break
                if prefix == "/files/":
                    self.send_body(200, data, "application/octet-stream")
                elif prefix == "/stall/":
                    self.send_body(200, data[: len(data) // 2], "application/octet-stream",
                                   len(data))
                    self.hang()
                else:
                    self.send_body(200, data[:1024], "application/octet-stream", OVERSIZE)
                    self.hang()
                return
        self.send_body(404, b"not found", "text/plain")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", required=True)
    args = parser.parse_args()

    Handler.root = args.root
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("listening", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
