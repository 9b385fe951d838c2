#!/usr/bin/env python3
"""A small HTTPS server for the update client's tests.

Usage: update_server.py CERT KEY ROOT [PORT]. Listens on 127.0.0.1 on PORT or a free port, and
without TLS on a second free port, prints both ports on one line ("HTTPS_PORT HTTP_PORT"), and
serves the same on both until killed:
  /status/NNN        an empty answer with that status
  /huge-length       200 announcing a body of a terabyte, then nothing
  /chunked/N         200 without a Content-Length, N bytes sent in chunks
  /stall             200 announcing 1000 bytes, 10 sent, then silence
  /silent            no answer at all for 30 s
  /redirect/PATH     302 to /PATH
  /redirect-plain/PATH  302 to http://localhost:HTTP_PORT/PATH
  /trickle           200 announcing 1000 bytes, then one byte a second
  /anything-else     the file ROOT/anything-else, or 404
"""
import http.server
import os
import ssl
import sys
import threading
import time

CERT, KEY, ROOT = sys.argv[1], sys.argv[2], sys.argv[3]
PORT = int(sys.argv[4]) if len(sys.argv) > 4 else 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        with open(os.path.join(ROOT, "requests.log"), "a") as log:
            log.write("%s\t%s\t%s\n" % (path, self.headers.get("Accept", ""),
                                        self.headers.get("User-Agent", "")))
        if path.startswith("/status/"):
            self.send_response(int(path[len("/status/"):]))
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/huge-length":
            self.send_response(200)
            self.send_header("Content-Length", str(10**12))
            self.end_headers()
            self.wfile.flush()
            time.sleep(30)
        elif path.startswith("/chunked/"):
            remaining = int(path[len("/chunked/"):])
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            try:
                while remaining > 0:
                    n = min(remaining, 65536)
                    self.wfile.write(b"%x\r\n" % n + b"a" * n + b"\r\n")
                    remaining -= n
                self.wfile.write(b"0\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass
        elif path == "/silent":
            time.sleep(30)
        elif path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            time.sleep(30)
        elif path == "/trickle":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            try:
                for _ in range(1000):
                    self.wfile.write(b" ")
                    self.wfile.flush()
                    time.sleep(1)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass
        elif path.startswith("/redirect-plain/"):
            self.send_response(302)
            self.send_header("Location", "http://localhost:%d%s"
                             % (plain.server_address[1], path[len("/redirect-plain"):]))
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path.startswith("/redirect/"):
            self.send_response(302)
            self.send_header("Location", path[len("/redirect"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            file = os.path.join(ROOT, path.lstrip("/"))
            if not os.path.isfile(file):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            with open(file, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
plain.daemon_threads = True
threading.Thread(target=plain.serve_forever, daemon=True).start()
print(server.server_address[1], plain.server_address[1], flush=True)
server.serve_forever()
