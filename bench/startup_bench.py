#!/usr/bin/env python3
"""Start-up time, memory and command round trip of mirva-desktop (test
configuration) against a bare WebKitGTK program, on one loopback page.

Runs under its own Xvfb. Each program is started in turn (alternating), and
timed from exec to the page's load event, which the page reports by fetching
/loaded from this script's server. After 3 s idle the proportional set size of
the whole process tree (shell + web processes) is summed. Finally the page in
mirva-desktop times 10,000 debug_log calls.

usage: startup_bench.py BUILD_DIR [RUNS]
"""
import http.server
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

PORT = 47613  # the end-to-end configuration's site

PAGE = b"""<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>bench</title></head>
<body><h1>MIRVA</h1><p>Page de mesure.</p>
<script>
addEventListener("load", function () { fetch("/loaded"); });
if (window.__ROUNDTRIP__ && window.__BRIDGE__) {
  addEventListener("load", async function () {
    // The engine's clock is coarse (whole milliseconds here), so calls are
    // timed in batches of 100, one after another: 100 batches, 10,000 calls.
    const batches = [];
    for (let i = 0; i < 200; i++) await window.__BRIDGE__.invoke("debug_log", {kind: "bench", detail: "w"});
    for (let b = 0; b < 100; b++) {
      const t = performance.now();
      for (let i = 0; i < 100; i++) await window.__BRIDGE__.invoke("debug_log", {kind: "bench", detail: "x"});
      batches.push((performance.now() - t) / 100);
    }
    batches.sort((a, b) => a - b);
    fetch("/result?median=" + batches[50] + "&p90=" + batches[90]);
  });
}
</script></body></html>"""

events = {}
roundtrip = False  # when set, the page also times 10,000 debug_log calls
cond = threading.Condition()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        if parsed.path in ("/loaded", "/result"):
            with cond:
                events[parsed.path] = (time.monotonic(), urllib.parse.parse_qs(parsed.query))
                cond.notify_all()
            body = b"ok"
            ctype = "text/plain"
        else:
            body = PAGE.replace(b"<script>", b"<script>window.__ROUNDTRIP__ = true;", 1) if roundtrip else PAGE
            ctype = "text/html; charset=utf-8"
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)


def wait_event(name, timeout=30):
    deadline = time.monotonic() + timeout
    with cond:
        while name not in events:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(name)
            cond.wait(left)
        return events[name]


def tree(pid):
    pids = [pid]
    for p in pids:
        try:
            with open(f"/proc/{p}/task/{p}/children") as f:
                pids.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return pids


def tree_sum(pid, name, read):
    """Sums read(text of /proc/P/name) over the process tree; gone processes count 0."""
    total = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/{name}") as f:
                total += read(f.read())
        except (OSError, IndexError, ValueError):
            pass
    return total


def pss_kib(pid):
    return tree_sum(pid, "smaps_rollup",
                    lambda text: sum(int(l.split()[1]) for l in text.splitlines() if l.startswith("Pss:")))


def cpu_seconds(pid):
    def ticks(text):
        fields = text.rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime, stime
    return tree_sum(pid, "stat", ticks) / os.sysconf("SC_CLK_TCK")


def private_session(home):
    """An environment with its own XDG folders under `home` and, unless one is
    given, its own Xvfb (returned, to be terminated; else None)."""
    env = dict(os.environ, NO_AT_BRIDGE="1")
    # Without a GPU the shell's engine turns WebKit's DMA-BUF renderer off
    # (windows stay blank under Xvfb otherwise); the bare program gets the same.
    env.setdefault("WEBKIT_DISABLE_DMABUF_RENDERER", "1")
    for name in ("CONFIG", "DATA", "CACHE", "RUNTIME"):
        path = os.path.join(home, name.lower())
        os.makedirs(path, mode=0o700)
        env[f"XDG_{name}_HOME" if name != "RUNTIME" else "XDG_RUNTIME_DIR"] = path
    xvfb = None
    if "DISPLAY" not in os.environ:
        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1200x24", "-nolisten", "tcp"],
                                pass_fds=(w,))
        os.close(w)
        # Up to the line end: Xvfb writes the number and the line end apart,
        # and dies if the pipe is closed in between.
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        env["DISPLAY"] = ":" + number.decode().strip()
        os.close(r)
    return env, xvfb


def run_once(argv, env, measure_memory):
    events.clear()
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        loaded, _ = wait_event("/loaded")
        elapsed = loaded - start
        pss = None
        if measure_memory:
            time.sleep(3)
            pss = pss_kib(proc.pid)
        return elapsed, pss
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    shell = os.path.join(build, "src", "mirva-desktop-e2e")
    bare = os.path.join(build, "bench", "bare_webkit")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    home = tempfile.mkdtemp(prefix="mirva-bench-")
    env, xvfb = private_session(home)
    url = f"http://127.0.0.1:{PORT}/auth/login"
    try:
        # One warm-up each, so neither pays for a cold disk cache.
        run_once([shell], env, False)
        run_once([bare, url], env, False)
        times = {"shell": [], "bare": []}
        memory = {"shell": [], "bare": []}
        for i in range(runs):
            for name, argv in (("shell", [shell]), ("bare", [bare, url])):
                t, pss = run_once(argv, env, i < 3)
                times[name].append(t)
                if pss is not None:
                    memory[name].append(pss)
        ts, tb = statistics.median(times["shell"]), statistics.median(times["bare"])
        print(f"start to first load, median of {runs}: mirva-desktop {ts*1000:.0f} ms, "
              f"bare WebKitGTK {tb*1000:.0f} ms, ratio {ts/tb:.3f}")
        ms, mb = statistics.median(memory["shell"]), statistics.median(memory["bare"])
        print(f"PSS of the process tree after load + 3 s: mirva-desktop {ms/1024:.1f} MiB, "
              f"bare {mb/1024:.1f} MiB, difference {(ms-mb)/1024:.1f} MiB")

        # The journal viewer's idle cost: the whole tree's CPU time over 60 s
        # with nothing happening, without and with the viewer open.
        for label, argv in (("main window only", [shell]), ("with the journal viewer", [shell, "--journal"])):
            events.clear()
            proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_event("/loaded")
                time.sleep(5)
                before = cpu_seconds(proc.pid)
                time.sleep(60)
                used = cpu_seconds(proc.pid) - before
                print(f"idle 60 s, {label}: {used:.2f} s of CPU ({used / 60 * 100:.2f} % of one core)")
            finally:
                proc.send_signal(signal.SIGTERM)
                proc.wait(timeout=10)

        global roundtrip
        roundtrip = True
        events.clear()
        proc = subprocess.Popen([shell], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            _, result = wait_event("/result", timeout=300)
            print(f"debug_log round trip from the page, 10,000 calls in batches of 100: median batch "
                  f"{float(result['median'][0])*1000:.0f} µs per call, 90th percentile {float(result['p90'][0])*1000:.0f} µs")
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=10)
    finally:
        server.shutdown()
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
