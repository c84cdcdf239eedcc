#!/usr/bin/env python3
"""Serves the end-to-end fixture site on loopback and prints the port it got.

Paths that name a file under the root are served as files; "/redirect?to=URL"
answers 302 to URL; "/status/404" answers 404; "/slow?ms=N" answers after N ms; any other path without a file
extension is the generic page (page.html); the rest is 404.
"""
import argparse
import http.server
import os
import sys
import time
import urllib.parse


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        if parsed.path == "/redirect":
            target = urllib.parse.parse_qs(parsed.query).get("to", ["/"])[0]
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if parsed.path == "/slow":
            time.sleep(int(urllib.parse.parse_qs(parsed.query).get("ms", ["1000"])[0]) / 1000)
            body = b"slow"
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if parsed.path == "/status/404":
            body = b"<!doctype html><title>absent</title><p>absent</p>"
            self.send_response(404)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        local = os.path.join(self.directory, parsed.path.lstrip("/"))
        if not os.path.isfile(local) and "." not in os.path.basename(parsed.path):
            self.path = "/page.html" + ("?" + parsed.query if parsed.query else "")
        return super().do_GET()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    handler = lambda *a, **kw: Handler(*a, directory=args.root, **kw)  # noqa: E731
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    print(f"PORT {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
