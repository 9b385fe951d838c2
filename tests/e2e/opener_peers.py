#!/usr/bin/python3
"""Peers of the program for the opener's end-to-end tests. Run with /usr/bin/python3 (the
file-manager command needs the python3-dbus and python3-gi packages).

Usage: opener_peers.py COMMAND [ARGUMENT...]

  serve PORT CERT KEY LOG TRIGGER [START]
      The web application's stand-in on https://localhost:PORT, "another site" on
      http://127.0.0.1:<a free port>, and a site of another origin for frames on
      https://localhost:<another free port> (with the same certificate). Prints "ready" once all
      listen, then appends every request to LOG as "SITE PATH" (SITE is "app", "other" or
      "frame"). Pages of the application:
        /             START: "links" (the default: links and buttons at fixed places, see PAGE
                      below), "navigation" (NAVIGATION_PAGE), "automatic-downloads"
                      (AUTOMATIC_DOWNLOADS_PAGE), "typing-downloads" (TYPING_DOWNLOADS_PAGE),
                      "quick-downloads" (QUICK_DOWNLOADS_PAGE), "print" (PRINT_PAGE), "keys"
                      (KEYS_PAGE) or "hang" (HANG_PAGE); once loaded it asks for /ready (and the
                      pages that download on their own for /downloads-done once they have
                      started their downloads)
        /tel-at-load.html
                      a page whose script sends its frame to a tel: address as it loads
        /report.pdf   an attachment named report.pdf
        /broken.pdf   an attachment that announces more bytes than it sends: it sends the
                      headers and a first part, waits until the file TRIGGER exists, then
                      closes the connection
        /broken-http10.pdf
                      the same, answered as HTTP/1.0
        /long-name.pdf
                      an attachment whose UTF-8 name (LONG_NAME) is 249 bytes long: with the
                      engine's temporary suffix it is longer than a file name may be
        /slow/NAME    an attachment named NAME (first.bin or second.bin): sends its first
                      half, waits until the file "finish-NAME" exists beside TRIGGER, then
                      sends the rest
        /endless.bin  an attachment that never ends (close-delimited, no length announced): 64 KiB
                      after 64 KiB until the program stops it (or 2 GiB, or two minutes)
        /huge.bin     an attachment that announces 1 TiB, sends 64 KiB and waits for the
                      program to stop it (or a minute)
        /attachment.bin, /typed.bin
                      an attachment of that name
        /notes.txt    a text file (shown in the window unless a link asks to download it)
        /export.csv   a table, fetched by the page to save it from a blob: URL
        /late/NAME    by GET or POST, 4 seconds late (longer than a click lets a page open a
                      window) or as many as the query's "after" says: NAME (report.pdf or
                      export.csv) as an attachment
        /redirect/PATH
                      a redirect to /PATH
      The other site serves /other.html, the site for frames /frame.html (FRAME_PAGE),
      /print-frame.html (PRINT_FRAME_PAGE), /hang.html (a script that never returns) and
      /stall.html (a script that runs for 30 s, then asks its site for /stall-done).

  file-manager LOG [MODE]
      Owns org.freedesktop.FileManager1 on the session bus and appends, for every item that
      ShowItems is asked to show, "URI<TAB>PATH" to LOG (PATH: the URI's path, unescaped).
      ShowFolders and ShowItemProperties are logged the same way, with the method's name in
      front. Prints "ready" once the name is owned. MODE says how ShowItems answers, once it
      has logged the items:
        answer  at once (the default)
        late    once the file "answer" beside LOG exists (at most a minute later), then prints
                "answered"
        refuse  with an error of its own, as a file manager that cannot show the items
"""
import functools
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse

REPORT = b"%PDF-1.4 the report"
# One ASCII letter, then two-byte letters: cut to fit, the name must not end inside a letter.
LONG_NAME = "x" + "\u00e4" * 122 + ".pdf"

# What /slow/NAME sends: enough that the engine writes the first half before the rest comes.
SLOW = {name: name.encode() * 8192 for name in ("first.bin", "second.bin")}
NOTES = b"notes of the day\n"
EXPORT = b"day,hours\nmonday,8\n"
# What /late/NAME sends: its type and body.
LATE = {"report.pdf": ("application/pdf", REPORT), "export.csv": ("text/csv", EXPORT)}

# The head of a page whose controls each fill one 300 x 100 cell of a grid. `escaped` doubles
# the style's braces for a page that str.format fills in.
def grid_head(title, escaped=False):
    style = """<style>
  body { margin: 0; }
  .cell { position: fixed; width: 300px; height: 100px; display: block; margin: 0;
          border: 0; padding: 0; font: 16px sans-serif; }
</style>"""
    if escaped:
        style = style.replace("{", "{{").replace("}", "}}")
    return (f'<!doctype html>\n<html><head><meta charset="utf-8"><title>{title}</title>\n'
            f"{style}</head>\n<body>\n")


# Each control fills one 300 x 100 cell of a grid, so a test clicks it at a known place inside
# the 1280 x 820 window: column c, row r has its centre at (150 + 300 c, 50 + 100 r).
PAGE = grid_head("opener test", escaped=True) + """\
<button class="cell" style="left:0;top:0"
  onclick="window.open('https://elsewhere.test/from-script?a=1#b')">window.open https</button>
<button class="cell" style="left:300px;top:0"
  onclick="window.open('mailto:someone@example.com?subject=Hello')">window.open mailto</button>
<a class="cell" style="left:600px;top:0" href="https://elsewhere.test/blank"
  target="_blank">target=_blank</a>
<a class="cell" style="left:900px;top:0" href="https://elsewhere.test/ctrl">Ctrl-click me</a>
<a class="cell" style="left:0;top:100px" href="velmora-nobody:anything"
  target="_blank">nobody handles this</a>
<button class="cell" style="left:300px;top:100px"
  onclick="window.open('velmora-nobody:from-script')">window.open of nobody's scheme</button>
<button class="cell" style="left:600px;top:100px"
  onclick="window.open('https://elsewhere.test/after')">window.open https again</button>
<a class="cell" style="left:900px;top:100px"
  href="http://127.0.0.1:{other_port}/other.html">another site</a>
<a class="cell" style="left:0;top:200px" href="/report.pdf">report</a>
<a class="cell" style="left:300px;top:200px" href="/broken.pdf">broken</a>
<a class="cell" style="left:600px;top:200px" href="/broken-http10.pdf">broken, HTTP/1.0</a>
<button class="cell" style="left:900px;top:200px"
  onclick="window.open('file:///etc/hostname')">window.open of a local file</button>
<a class="cell" style="left:0;top:300px" href="file:///etc/hostname"
  target="_blank">target=_blank link to a local file</a>
<button class="cell" style="left:0;top:400px"
  onclick="for (let n = 0; n < 300; n++) window.open('https://elsewhere.test/loop?n=' + n)"
  >window.open 300 times</button>
<button class="cell" style="left:300px;top:400px"
  onclick="window.open('resource:///org/gtk/libgtk/theme/Adwaita/gtk-contained.css')"
  >window.open of a resource</button>
<button class="cell" style="left:600px;top:400px"
  onclick="window.open('ssh://-oProxyCommand=true/host')">window.open of ssh</button>
<button class="cell" style="left:900px;top:400px"
  onclick="window.open('mailto:someone@example.com?subject=Hi&%61ttach=/etc/hostname')"
  >window.open of a mail with an attachment</button>
<button class="cell" style="left:0;top:500px"
  onclick="window.open('file://localhost/etc/hostname')">window.open of file://localhost</button>
<button class="cell" style="left:300px;top:500px"
  onclick="for (let n = 0; n < 300; n++) window.open('ssh://loop/' + n)"
  >window.open of ssh 300 times</button>
<a class="cell" style="left:0;top:600px" href="/long-name.pdf">a long name</a>
<a class="cell" style="left:300px;top:600px" href="/endless.bin">an endless download</a>
<a class="cell" style="left:600px;top:600px" href="/huge.bin">a download of 1 TiB</a>
<a class="cell" style="left:600px;top:700px" href="/slow/first.bin">first of two slow ones</a>
<a class="cell" style="left:900px;top:700px" href="/slow/second.bin">second of two slow ones</a>
<script>
  // Tells the test that the page is laid out and takes clicks.
  window.addEventListener("load", () => fetch("/ready", {{ cache: "no-store" }}));
</script>
</body></html>
"""

# The same grid for the start page of the cases about presses and non-web addresses. The
# "window.open https again" button is where it is on PAGE, so that the tests find it in both; the
# frame of another origin fills row 3, its cells where the page's would be.
NAVIGATION_PAGE = grid_head("navigation test", escaped=True) + """\
<div class="cell" style="left:0;top:0">nothing to press here</div>
<button class="cell" style="left:300px;top:0"
  onclick="for (let n = 0; n < 8; n++) window.open('https://elsewhere.test/eight?n=' + n)"
  >window.open 8 times</button>
<input class="cell" style="left:600px;top:0" aria-label="opens 8 at the 8th letter"
  oninput="if (this.value.length === 8)
             for (let n = 0; n < 8; n++) window.open('https://elsewhere.test/typed?n=' + n)">
<a class="cell" style="left:900px;top:0" href="mailto:someone@example.com?subject=plain"
  >plain mailto link</a>
<button class="cell" style="left:0;top:100px"
  onclick="location.href = 'tel:+15550100'">location.href = tel</button>
<button class="cell" style="left:300px;top:100px"
  onclick="const frame = document.createElement('iframe');
           frame.src = '/tel-at-load.html'; frame.style.display = 'none';
           document.body.append(frame)">a frame that goes to tel as it loads</button>
<button class="cell" style="left:600px;top:100px"
  onclick="window.open('https://elsewhere.test/after')">window.open https again</button>
<iframe style="position: fixed; left: 0; top: 300px; width: 1200px; height: 100px; border: 0"
  src="https://localhost:{frame_port}/frame.html"></iframe>
<script>
  // Tells the test that the page and its frame are laid out and take clicks.
  window.addEventListener("load", () => fetch("/ready", {{ cache: "no-store" }}));
</script>
</body></html>
"""

# The page of the frame of another origin: one row of cells.
FRAME_PAGE = (grid_head("frame") + """\
<a class="cell" style="left:0;top:0" href="https://elsewhere.test/frame-blank"
  target="_blank">target=_blank in a frame</a>
<button class="cell" style="left:300px;top:0"
  onclick="window.open('https://elsewhere.test/frame-open')">window.open in a frame</button>
<a class="cell" style="left:600px;top:0" href="mailto:frame@example.com">mailto in a frame</a>
<button class="cell" style="left:900px;top:0"
  onclick="for (let n = 0; n < 8; n++) window.open('https://elsewhere.test/frame-eight?n=' + n)"
  >window.open 8 times in a frame</button>
</body></html>
""").encode()

# The page of a frame of another origin that asks to print every half second, with nobody
# touching anything, and asks for /asked-to-print?n=N once each print() call has returned.
PRINT_FRAME_PAGE = b"""<!doctype html><title>printing frame</title>
<script>
  let asked = 0;
  setInterval(() => {
    print();
    fetch("/asked-to-print?n=" + asked++, { cache: "no-store" });
  }, 500);
</script>
"""

# The web application's own print button in the grid's first cell, and the frame above in
# row 1.
PRINT_PAGE = grid_head("print test", escaped=True) + """\
<button class="cell" style="left:0;top:0" onclick="print()">print</button>
<iframe style="position: fixed; left: 0; top: 100px; width: 300px; height: 100px; border: 0"
  src="https://localhost:{frame_port}/print-frame.html"></iframe>
<script>
  window.addEventListener("load", () => fetch("/ready", {{ cache: "no-store" }}));
</script>
</body></html>
"""

# The export of a table that pages below share: fetches the table, then clicks a link to it as a
# blob: URL with the download attribute.
EXPORT_SCRIPT = """\
  async function exportTable(address) {
    const response = await fetch(address, { cache: "no-store" });
    const link = document.createElement("a");
    link.href = URL.createObjectURL(await response.blob());
    link.download = "export.csv";
    document.body.appendChild(link);
    link.click();
    link.remove();
  }
"""

# A page's script that adds a hidden frame pointing at an attachment every `every` ms, `count`
# times, and asks for /downloads-done one period after the last.
def hidden_frames(count, every):
    return f"""\
  let started = 0;
  const timer = setInterval(() => {{
    if (started === {count}) {{
      clearInterval(timer);
      fetch("/downloads-done", {{ cache: "no-store" }});
      return;
    }}
    const frame = document.createElement("iframe");
    frame.style.display = "none";
    frame.src = "/attachment.bin?n=" + started;
    document.body.appendChild(frame);
    ++started;
  }}, {every});
"""


# A page that downloads on its own: with nobody touching anything, it adds a hidden frame
# pointing at an attachment every 800 ms, eight times, and asks for /downloads-done 800 ms after
# the last. A person's downloads sit in the grid's first cells (see PAGE): a link with the
# download attribute, and an export button whose page fetches a table and then clicks a link to
# it as a blob: URL; a form whose answer, an attachment, comes late, and the same export of a
# table that comes late (3.5 s: later than a click may open a window, within the five seconds
# a click lets the page's script start a download); and a link with the download attribute
# whose click also opens a window.
AUTOMATIC_DOWNLOADS_PAGE = (grid_head("automatic downloads") + """\
<a class="cell" style="left:0;top:0" href="/notes.txt" download="notes.txt">download notes</a>
<button class="cell" style="left:300px;top:0" onclick="exportTable('/export.csv')">export</button>
<form class="cell" style="left:600px;top:0" method="post" action="/late/report.pdf">
  <input type="hidden" name="month" value="may">
  <button type="submit" style="width: 300px; height: 100px; margin: 0; border: 0"
    >report, late</button>
</form>
<button class="cell" style="left:900px;top:0" onclick="exportTable('/late/export.csv?after=3.5')"
  >export, late</button>
<a class="cell" style="left:0;top:100px" href="/notes.txt" download="notes.txt"
  onclick="window.open('https://elsewhere.test/with-download')">download notes and open</a>
<script>
""" + hidden_frames(8, 800) + """
""" + EXPORT_SCRIPT + """
  window.addEventListener("load", () => fetch("/ready", { cache: "no-store" }));
</script>
</body></html>
""").encode()

# A page that downloads on its own while the user types: a text field whose handler of each key
# clicks a link to /typed.bin, a download link, a button that does nothing, and a timer that adds
# a hidden frame pointing at an attachment every 1.5 s, twelve times, then asks for
# /downloads-done.
TYPING_DOWNLOADS_PAGE = (grid_head("typing downloads") + """\
<input class="cell" style="left:0;top:0" aria-label="notes" onkeydown="
    const link = document.createElement('a'); link.href = '/typed.bin'; link.download = '';
    link.click()">
<a class="cell" style="left:300px;top:0" href="/notes.txt" download="notes.txt">download notes</a>
<button class="cell" style="left:600px;top:0">does nothing</button>
<script>
""" + hidden_frames(12, 1500) + """  window.addEventListener("load", () => fetch("/ready", { cache: "no-store" }));
</script>
</body></html>
""").encode()

# A person's downloads that come in quick succession: an export button that adds a hidden frame
# whose answer, an attachment, comes 2 s late; an export that fetches a table that comes 2 s
# late and clicks a link to it as a blob: URL; a link with the download attribute; a link to an
# address that redirects to an attachment; and a button that clicks ten links with the download
# attribute at once.
QUICK_DOWNLOADS_PAGE = (grid_head("quick downloads") + """\
<button class="cell" style="left:0;top:0" onclick="const frame = document.createElement('iframe');
    frame.style.display = 'none'; frame.src = '/late/report.pdf?after=2';
    document.body.appendChild(frame)">report, 2 s late</button>
<button class="cell" style="left:300px;top:0" onclick="exportTable('/late/export.csv?after=2')"
  >export, 2 s late</button>
<a class="cell" style="left:600px;top:0" href="/notes.txt" download="notes.txt">download notes</a>
<a class="cell" style="left:900px;top:0" href="/redirect/report.pdf">redirected report</a>
<button class="cell" style="left:0;top:100px" onclick="for (let n = 0; n < 10; n++) {
    const link = document.createElement('a');
    link.href = '/attachment.bin?ten=' + n;
    link.download = 'ten.bin';
    link.click();
  }">ten downloads at once</button>
<script>
""" + EXPORT_SCRIPT + """
  window.addEventListener("load", () => fetch("/ready", { cache: "no-store" }));
</script>
</body></html>
""").encode()

# A page that sends the window to an address of another scheme at each key the user presses
# (not a modifier, not a repeat): "l" to one of a megabyte, any other key to a short one.
KEYS_PAGE = (grid_head("keys") + """\
<p>Any key asks to open an address of another scheme.</p>
<script>
  document.addEventListener("keydown", (event) => {
    if (event.repeat || ["Alt", "Control", "Shift", "Meta"].includes(event.key)) return;
    location.href = event.key === "l" ? "x-custom:" + "a".repeat(1 << 20) : "x-custom:question";
  });
  window.addEventListener("load", () => fetch("/ready", { cache: "no-store" }));
</script>
</body></html>
""").encode()

# A page whose buttons add a frame of another origin that runs a script that never returns, or
# one that returns after 30 s; "window.open https again" is where it is on PAGE.
HANG_PAGE = grid_head("hang test", escaped=True) + """\
<button class="cell" style="left:0;top:0" onclick="addFrame('hang.html')"
  >a frame of another site that never returns</button>
<button class="cell" style="left:300px;top:0" onclick="addFrame('stall.html')"
  >a frame of another site that stalls for 30 s</button>
<button class="cell" style="left:600px;top:100px"
  onclick="window.open('https://elsewhere.test/after')">window.open https again</button>
<script>
  function addFrame(name) {{
    const frame = document.createElement("iframe");
    frame.src = "https://localhost:{frame_port}/" + name;
    document.body.append(frame);
  }}
  window.addEventListener("load", () => fetch("/ready", {{ cache: "no-store" }}));
</script>
</body></html>
"""

# The frames of HANG_PAGE.
STUCK_FRAMES = {
    "/hang.html": b"<!doctype html><script>for (;;) {}</script>",
    "/stall.html": b"""<!doctype html><script>
  const end = Date.now() + 30000;
  while (Date.now() < end) {}
  fetch("/stall-done");
</script>""",
}

# What the site for frames serves.
FRAME_PAGES = {"/frame.html": FRAME_PAGE, "/print-frame.html": PRINT_FRAME_PAGE, **STUCK_FRAMES}

# What / serves: the text pages take the other sites' ports; the others are sent as they are.
START_PAGES = {"links": PAGE, "navigation": NAVIGATION_PAGE,
               "automatic-downloads": AUTOMATIC_DOWNLOADS_PAGE,
               "typing-downloads": TYPING_DOWNLOADS_PAGE, "quick-downloads": QUICK_DOWNLOADS_PAGE,
               "print": PRINT_PAGE, "keys": KEYS_PAGE, "hang": HANG_PAGE}


def serve(port, cert, key, log_path, trigger, start="links"):
    lock = threading.Lock()

    def record(site, path):
        with lock, open(log_path, "a") as log:
            log.write(f"{site} {path}\n")

    class Other(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            record("other", self.path)
            body = b"<!doctype html><title>other</title><p>another site</p>"
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    other = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Other)
    other_port = other.server_address[1]

    class Frame(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            record("frame", self.path)
            page = FRAME_PAGES.get(self.path)
            if page is None:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)

    frame = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Frame)
    frame_port = frame.server_address[1]

    class App(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def send(self, content_type, body, headers=(), length=None):
            self.send_response(200)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body) if length is None else length))
            self.send_header("Cache-Control", "no-store")
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()

        def do_POST(self):
            path = urllib.parse.urlsplit(self.path).path
            record("app", path)
            self.rfile.read(int(self.headers.get("Content-Length", "0")))
            if path.startswith("/late/") and path[len("/late/"):] in LATE:
                self.send_late(path[len("/late/"):])
            else:
                self.send_error(404)

        # Answers NAME after the seconds the query's "after" names, 4 by default.
        def send_late(self, name):
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
            time.sleep(min(float(query.get("after", ["4"])[0]), 10))
            self.send(LATE[name][0], LATE[name][1],
                      [("Content-Disposition", f'attachment; filename="{name}"')])

        def send_until_stopped(self, name):
            endless = name == "endless.bin"
            if endless:
                self.protocol_version = "HTTP/1.0"
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if not endless:
                self.send_header("Content-Length", str(1 << 40))
            self.send_header("Content-Disposition", f'attachment; filename="{name}"')
            self.end_headers()
            chunk = b"e" * 65536
            deadline = time.monotonic() + (120 if endless else 60)
            try:
                self.wfile.write(chunk)
                sent = len(chunk)
                while time.monotonic() < deadline:
                    if endless and sent < (2 << 30):
                        self.wfile.write(chunk)
                        sent += len(chunk)
                    else:
                        time.sleep(0.05)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass
            self.close_connection = True

        def do_GET(self):
            path = urllib.parse.urlsplit(self.path).path
            record("app", path)
            if path.startswith("/late/") and path[len("/late/"):] in LATE:
                self.send_late(path[len("/late/"):])
            elif path == "/":
                page = START_PAGES[start]
                if isinstance(page, str):
                    page = page.format(other_port=other_port, frame_port=frame_port).encode()
                self.send("text/html; charset=utf-8", page)
            elif path.startswith("/redirect/"):
                self.send_response(302)
                self.send_header("Location", "/" + path[len("/redirect/"):])
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif path == "/tel-at-load.html":
                self.send("text/html; charset=utf-8",
                          b"<!doctype html><script>location.href = 'tel:+15550199'</script>")
            elif path in ("/ready", "/downloads-done"):
                self.send("text/plain", b"")
            elif path == "/report.pdf":
                self.send("application/pdf", REPORT,
                          [("Content-Disposition", 'attachment; filename="report.pdf"')])
            elif path == "/long-name.pdf":
                encoded = urllib.parse.quote(LONG_NAME, safe="")
                self.send("application/pdf", REPORT,
                          [("Content-Disposition", f"attachment; filename*=UTF-8''{encoded}")])
            elif path.startswith("/slow/") and path[len("/slow/"):] in SLOW:
                name = path[len("/slow/"):]
                body = SLOW[name]
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.send_header("Content-Disposition", f'attachment; filename="{name}"')
                self.end_headers()
                self.wfile.write(body[:len(body) // 2])
                self.wfile.flush()
                finish = os.path.join(os.path.dirname(trigger), "finish-" + name)
                deadline = time.monotonic() + 60
                while not os.path.exists(finish) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.wfile.write(body[len(body) // 2:])
                self.wfile.flush()
            elif path in ("/endless.bin", "/huge.bin"):
                self.send_until_stopped(path[1:])
            elif path in ("/attachment.bin", "/typed.bin"):
                self.send("application/octet-stream", b"attachment",
                          [("Content-Disposition", f'attachment; filename="{path[1:]}"')])
            elif path == "/notes.txt":
                self.send("text/plain; charset=utf-8", NOTES)
            elif path == "/export.csv":
                self.send("text/csv", EXPORT)
            elif path in ("/broken.pdf", "/broken-http10.pdf"):
                if path == "/broken-http10.pdf":
                    self.protocol_version = "HTTP/1.0"
                self.send("application/pdf", b"%PDF-1.4 " + b"x" * 65536,
                          [("Content-Disposition", f'attachment; filename="{path[1:]}"')],
                          length=1 << 20)
                deadline = time.monotonic() + 60
                while not os.path.exists(trigger) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.close_connection = True
            else:
                self.send_error(404)

    app = http.server.ThreadingHTTPServer(("127.0.0.1", port), App)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    app.socket = context.wrap_socket(app.socket, server_side=True)
    frame.socket = context.wrap_socket(frame.socket, server_side=True)
    threading.Thread(target=other.serve_forever, daemon=True).start()
    threading.Thread(target=frame.serve_forever, daemon=True).start()
    print("ready", flush=True)
    app.serve_forever()


FILE_MANAGER_MODES = ("answer", "late", "refuse")


def file_manager(log_path, mode="answer"):
    import dbus
    import dbus.exceptions
    import dbus.mainloop.glib
    import dbus.service
    from gi.repository import GLib

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    interface = "org.freedesktop.FileManager1"

    def record(prefix, uris):
        with open(log_path, "a") as log:
            for uri in uris:
                path = urllib.parse.unquote(urllib.parse.urlsplit(str(uri)).path)
                log.write(f"{prefix}{uri}\t{path}\n")

    answer = os.path.join(os.path.dirname(log_path), "answer")

    def answer_late(reply, deadline):
        if os.path.exists(answer) or time.monotonic() > deadline:
            reply()
            print("answered", flush=True)
            return False
        return True

    class FileManager(dbus.service.Object):
        @dbus.service.method(interface, in_signature="ass", out_signature="",
                             async_callbacks=("reply", "error"))
        def ShowItems(self, uris, startup_id, reply, error):
            record("", uris)
            if mode == "late":
                GLib.timeout_add(50, answer_late, reply, time.monotonic() + 60)
            elif mode == "refuse":
                error(dbus.exceptions.DBusException(
                    "cannot show these items", name="org.example.FileManager.Error.Refused"))
            else:
                reply()

        @dbus.service.method(interface, in_signature="ass", out_signature="")
        def ShowFolders(self, uris, startup_id):
            record("ShowFolders ", uris)

        @dbus.service.method(interface, in_signature="ass", out_signature="")
        def ShowItemProperties(self, uris, startup_id):
            record("ShowItemProperties ", uris)

    name = dbus.service.BusName(interface, bus, do_not_queue=True)
    manager = FileManager(bus, "/org/freedesktop/FileManager1")
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, manager


def main():
    if (len(sys.argv) in (7, 8) and sys.argv[1] == "serve"
            and set(sys.argv[7:]) <= START_PAGES.keys()):
        serve(int(sys.argv[2]), *sys.argv[3:])
    elif (len(sys.argv) in (3, 4) and sys.argv[1] == "file-manager"
            and set(sys.argv[3:]) <= set(FILE_MANAGER_MODES)):
        file_manager(*sys.argv[2:])
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()
