#!/usr/bin/env python3
"""Serves the end-to-end fixture site on loopback and prints the port it got.

Paths that name a file under the root are served as files; "/redirect?to=URL"
answers 302 to URL; "/status/404" answers 404; "/slow?ms=N" answers after N ms; "/attachment/NAME" answers a small
file as an attachment named NAME (or the "nom" query value); any other path without a file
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

    def reply(self, status, body=b"", content_type="text/plain", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parsed.query)
        if parsed.path == "/redirect":
            return self.reply(302, headers=[("Location", query.get("to", ["/"])[0])])
        if parsed.path == "/slow":
            time.sleep(int(query.get("ms", ["1000"])[0]) / 1000)
            return self.reply(200, b"slow")
        if parsed.path.startswith("/attachment/"):
            name = query.get("nom", [urllib.parse.unquote(parsed.path[len("/attachment/"):])])[0]
            body = ("contenu de " + name + "\n").encode()
            disposition = 'attachment; filename="%s"' % name.replace('"', "")
            return self.reply(200, body, "application/octet-stream", [("Content-Disposition", disposition)])
        if parsed.path == "/status/404":
            return self.reply(404, b"<!doctype html><title>absent</title><p>absent</p>", "text/html; charset=utf-8")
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
