#!/usr/bin/env python3
"""The fixture site of every test that needs one: the end-to-end tests, the
GTK engine's scenarios, the page tests in Chromium and the benchmarks.

Run as a program it serves on a loopback port it picks itself (or the one it
is given) and prints "PORT <n>" on its first line once it listens, so tests
can run side by side. Imported, SiteServer does the same inside a Python
program, which can also add pages of its own and watch the requests arrive.

Routes, first match wins:
  /favicon.ico        204: a browser's own icon request is never the page's 404
  /beacon/...         204: a page telling the test it got somewhere
  /gate/NAME          held until the embedding program opens gate NAME
  /redirect?to=URL    302 to URL
  /status/404         404 with a small HTML document
  /status/500, 503    that status, with a small HTML document
  /slow?ms=N          "slow", after N ms
  /bientot?vide=N     204 (no content) the first N times this target is
                      asked for, then the root's page.html (a server on its
                      way back)
  http://HOST/...     (a proxy's request) 407 until asked with the account
                      below, then the path as this site's own
  /protege/...        behind HTTP Basic authentication (AUTH_USER, AUTH_PASSWORD):
                      401 with the realm of the "realm" query value (or
                      "MIRVA") until asked with them, then a small page that
                      reports its load through /e2e.js
  /attachment/NAME    a small file as an attachment named NAME (or the "nom"
                      query value, sent as filename*=UTF-8'' when it is not
                      ASCII); with "corps=mz" a body that starts as a Windows
                      program does; with "taille=N", N bytes of a fixed
                      pattern instead, in 64 KiB writes, "pause=MS" after each
                      (30 s in all at most), and with "coupure=M" the
                      connection closed after M of them (a server failing
                      mid-body)
  a page added by the embedding program, by path
  a file under a mount (longest prefix first; "/" is the root folder)
  a path without an extension, when the root has a page.html: that page
  anything else       404 with a small HTML document

Every request is written down (time, method, path with query); with --log
FILE each also goes to FILE as "<METHOD> <target>" on a line of its own.
"""
import argparse
import base64
import http.server
import os
import posixpath
import socket
import sys
import threading
import time
import urllib.parse

NOT_FOUND = b"<!doctype html><title>Introuvable</title><p>Introuvable</p>"
TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".json": "application/json",
    ".txt": "text/plain; charset=utf-8",
}
# A slow route never holds a connection longer than this, whatever it is asked.
SLOW_LIMIT_MS = 30000
# The body of a sized attachment: a pattern a test can check byte for byte.
CHUNK = 64 * 1024
PATTERN = (b"0123456789abcdefghijklmnopqrstuvwxyz\n" * (CHUNK // 37 + 1))[:CHUNK]
MAX_ATTACHMENT_BYTES = 1 << 30
# The first bytes of a Windows program: a DOS header pointing at a PE header.
PROGRAM = b"MZ\x90\x00" + bytes(56) + b"\x40\x00\x00\x00" + b"PE\x00\x00" + bytes(60)


def content_disposition(name):
    name = name.replace('"', "").replace("\r", "").replace("\n", "")
    if name.isascii():
        return 'attachment; filename="%s"' % name
    return "attachment; filename*=UTF-8''" + urllib.parse.quote(name, safe="")


# The one account of the /protege/ pages.
AUTH_USER = "agent"
AUTH_PASSWORD = "Secret-42"


class Request:
    def __init__(self, when, method, target):
        self.time = when
        self.method = method
        self.target = target
        parsed = urllib.parse.urlsplit(target)
        self.path = parsed.path
        self.query = {k: v[0] for k, v in urllib.parse.parse_qs(parsed.query).items()}


class Handler(http.server.SimpleHTTPRequestHandler):
    server_version = "MirvaFixture"
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map, **TYPES)

    def log_message(self, *args):
        pass

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def reply(self, status, body=b"", content_type="text/plain", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if status != 204:
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            if status != 204 and self.command != "HEAD":
                self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # a page that went away while its request was held

    def send_error(self, code, message=None, explain=None):
        if code == 404:
            return self.reply(404, NOT_FOUND, "text/html; charset=utf-8")
        return super().send_error(code, message, explain)

    def translate_path(self, path):
        site = self.server.site
        path = urllib.parse.unquote(urllib.parse.urlsplit(path).path)
        for prefix, folder in site.mounts:
            if path.startswith(prefix):
                rest = posixpath.normpath("/" + path[len(prefix):])
                parts = [p for p in rest.split("/") if p and p not in (".", "..")]
                return os.path.join(folder, *parts)
        return os.path.join(site.root or "/nonexistent", "absent")

    def list_directory(self, path):
        return self.send_error(404)

    def do_POST(self):
        site = self.server.site
        site.record(self.command, self.path)
        length = min(int(self.headers.get("Content-Length") or 0), 1 << 20)
        self.rfile.read(length)
        return self.reply(204)

    def sized_attachment(self, query, disposition):
        def number(key, default):
            try:
                return max(0, int(query.get(key, [str(default)])[0]))
            except ValueError:
                return default
        size = min(number("taille", 0), MAX_ATTACHMENT_BYTES)
        cut = min(number("coupure", size), size)
        pause = number("pause", 0) / 1000
        slept = 0.0
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.send_header("Content-Disposition", disposition)
        self.end_headers()
        sent = 0
        try:
            while sent < cut:
                n = min(CHUNK, cut - sent)
                self.wfile.write(PATTERN if n == CHUNK else PATTERN[:n])
                sent += n
                if pause and slept < SLOW_LIMIT_MS / 1000:
                    self.wfile.flush()
                    time.sleep(pause)
                    slept += pause
            if cut < size:
                # Less than announced, then the end of the connection.
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
        except (BrokenPipeError, ConnectionResetError, OSError):
            self.close_connection = True  # the client gave up (a cancelled download)

    def behind_authentication(self, query):
        expected = "Basic " + base64.b64encode(f"{AUTH_USER}:{AUTH_PASSWORD}".encode()).decode()
        if self.headers.get("Authorization") == expected:
            body = ('<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>Connecté</title></head>'
                    '<body><p id="where"></p><p>Connecté.</p><script src="/e2e.js"></script></body></html>')
            return self.reply(200, body.encode(), "text/html; charset=utf-8")
        realm = query.get("realm", ["MIRVA"])[0].replace('"', "").replace("\r", "").replace("\n", "")
        # The realm's UTF-8 bytes as they are: the header goes out as latin-1.
        challenge = 'Basic realm="%s"' % realm.encode("utf-8").decode("latin-1")
        body = b'<!doctype html><html lang="fr"><meta charset="utf-8"><title>Refus</title><p>Acc\xc3\xa8s refus\xc3\xa9</p>'
        return self.reply(401, body, "text/html; charset=utf-8", [("WWW-Authenticate", challenge)])

    def do_GET(self):
        site = self.server.site
        site.record(self.command, self.path)
        if self.path.startswith("http://"):
            # Asked as a proxy: only with the account, then as the site itself.
            expected = "Basic " + base64.b64encode(f"{AUTH_USER}:{AUTH_PASSWORD}".encode()).decode()
            if self.headers.get("Proxy-Authorization") != expected:
                return self.reply(407, b"proxy", headers=[("Proxy-Authenticate", 'Basic realm="Proxy MIRVA"')])
        parsed = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parsed.query)
        path = parsed.path
        if path == "/favicon.ico" or path.startswith("/beacon/"):
            return self.reply(204)
        if path.startswith("/gate/"):
            if not site.wait_gate(path[len("/gate/"):]):
                return self.reply(503, b"closed")
            return self.reply(200, b"open")
        if path == "/redirect":
            return self.reply(302, headers=[("Location", query.get("to", ["/"])[0])])
        if path == "/status/404":
            return self.reply(404, b"<!doctype html><title>absent</title><p>absent</p>", "text/html; charset=utf-8")
        if path in ("/status/500", "/status/503"):
            return self.reply(int(path[len("/status/"):]), b"<!doctype html><title>erreur</title><p>erreur</p>",
                              "text/html; charset=utf-8")
        if path == "/bientot":
            try:
                empty = int(query.get("vide", ["0"])[0])
            except ValueError:
                empty = 0
            with site.cond:
                asked = sum(1 for r in site.requests if r.target == self.path)
            if asked <= empty:
                return self.reply(204)
        if path == "/slow":
            try:
                ms = int(query.get("ms", ["1000"])[0])
            except ValueError:
                ms = 1000
            time.sleep(max(0, min(ms, SLOW_LIMIT_MS)) / 1000)
            return self.reply(200, b"slow")
        if path.startswith("/protege/"):
            return self.behind_authentication(query)
        if path.startswith("/attachment/"):
            name = query.get("nom", [urllib.parse.unquote(path[len("/attachment/"):])])[0]
            disposition = content_disposition(name)
            if "taille" in query:
                return self.sized_attachment(query, disposition)
            if query.get("corps") == ["mz"]:
                body = PROGRAM
            else:
                body = ("contenu de " + name + "\n").encode()
            return self.reply(200, body, "application/octet-stream", [("Content-Disposition", disposition)])
        page = site.pages.get(path)
        if page is not None:
            body, content_type = page() if callable(page) else page
            return self.reply(200, body, content_type)
        local = self.translate_path(self.path)
        if not os.path.isfile(local) and "." not in posixpath.basename(path) and site.root:
            fallback = os.path.join(site.root, "page.html")
            if os.path.isfile(fallback):
                self.path = "/page.html" + ("?" + parsed.query if parsed.query else "")
        return super().do_GET()


class SiteServer:
    """The fixture site on loopback, in a thread of this process.

    root: the folder served at "/" (or None); mounts: (prefix, folder) pairs
    served before it, e.g. ("/dist/", ".../dist"); pages: path -> (body,
    content type), or a function returning them; port: 0 for a free one;
    wait_port: seconds to keep trying a port another program holds.
    """

    def __init__(self, root=None, mounts=(), pages=None, port=0, log=None, wait_port=0):
        self.root = os.path.abspath(root) if root else None
        folders = [(p if p.endswith("/") else p + "/", os.path.abspath(f)) for p, f in mounts]
        if self.root:
            folders.append(("/", self.root))
        self.mounts = sorted(folders, key=lambda m: len(m[0]), reverse=True)
        self.pages = dict(pages or {})
        self.cond = threading.Condition()
        self.requests = []
        self.gates = set()
        self.closed = False
        self.log = open(log, "a", buffering=1, encoding="utf-8") if log else None
        deadline = time.monotonic() + wait_port
        while True:
            try:
                self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
                break
            except OSError:
                # A fixed port may still be held by another run of the tests.
                if port == 0 or time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        self.httpd.daemon_threads = True
        self.httpd.site = self
        self.port = self.httpd.server_address[1]
        self.origin = f"http://127.0.0.1:{self.port}"
        self.thread = None

    def record(self, method, target):
        with self.cond:
            self.requests.append(Request(time.monotonic(), method, target))
            if self.log:
                self.log.write(f"{method} {target}\n")
            self.cond.notify_all()

    def wait_request(self, predicate, timeout, what="a request"):
        """The first value of predicate(requests) that is true, waiting for
        new requests; TimeoutError after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                value = predicate(self.requests)
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(what)
                self.cond.wait(left)

    def forget(self):
        with self.cond:
            self.requests.clear()

    def open_gate(self, name):
        with self.cond:
            self.gates.add(name)
            self.cond.notify_all()

    def close_gate(self, name):
        with self.cond:
            self.gates.discard(name)

    def wait_gate(self, name):
        with self.cond:
            while name not in self.gates and not self.closed:
                self.cond.wait()
            return name in self.gates

    def start(self):
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        return self

    def serve_forever(self):
        self.httpd.serve_forever()

    def close(self):
        with self.cond:
            self.closed = True
            self.cond.notify_all()
        if self.thread:
            self.httpd.shutdown()
        self.httpd.server_close()
        if self.log:
            self.log.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()


def use_self_signed_certificate(site):
    """Serves https with a certificate no client trusts: made here, for this
    run only, and thrown away."""
    import ssl
    import subprocess
    import tempfile
    with tempfile.TemporaryDirectory() as folder:
        key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
    site.httpd.socket = context.wrap_socket(site.httpd.socket, server_side=True)
    site.origin = f"https://127.0.0.1:{site.port}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", help="the folder served at /")
    parser.add_argument("--mount", action="append", default=[], metavar="PREFIX=FOLDER",
                        help="serves FOLDER under the URL prefix PREFIX")
    parser.add_argument("--port", type=int, default=0, help="0 (the default): a free one")
    parser.add_argument("--wait-port", type=float, default=0, metavar="SECONDS",
                        help="how long to keep trying a port that is taken")
    parser.add_argument("--log", help="appends each request to this file")
    parser.add_argument("--tls", action="store_true",
                        help="serves https with a self-signed certificate made for this run")
    parser.add_argument("--lifeline", action="store_true",
                        help="ends when standard input closes (the test that started it is gone)")
    args = parser.parse_args()
    mounts = []
    for mount in args.mount:
        prefix, sep, folder = mount.partition("=")
        if not sep or not prefix.startswith("/"):
            parser.error(f"--mount {mount!r}: PREFIX=FOLDER, PREFIX starting with /")
        mounts.append((prefix, folder))
    site = SiteServer(args.root, mounts, port=args.port, log=args.log, wait_port=args.wait_port)
    if args.tls:
        use_self_signed_certificate(site)
    print(f"PORT {site.port}", flush=True)
    if args.lifeline:
        def watch():
            while sys.stdin.buffer.read(4096):
                pass
            site.httpd.shutdown()
        threading.Thread(target=watch, daemon=True).start()
    try:
        site.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        site.closed = True
        site.httpd.server_close()


if __name__ == "__main__":
    sys.exit(main())
