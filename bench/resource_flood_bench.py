#!/usr/bin/env python3
"""What a page flooding its window with failing requests costs the shell's
own process (the UI process, not the web process).

A page on the end-to-end configuration's site (the fixture site, run here on
loopback with this script's page: bench_session.py) starts images and
fetches at FLOOD_RATE a second (10,000 by default), each to an address of
its own: a quarter images and a quarter fetches to a loopback port that
refuses connections, the others the same to addresses the site answers
with 404 (FLOOD_KINDS picks among "image-refused", "image-404",
"fetch-refused" and "fetch-404"). It never waits for them to end, up to
FLOOD_IN_FLIGHT under way at once (60,000; 0: no bound). The page tells the
site each second how many it started and how many ended, when WebKit gets
its reports through.

WebKit itself keeps about half a kilobyte in the UI process for each request
under way, whoever watches them, and ends only a few dozen a second once
tens of thousands are waiting (on 2 cores): with no bound, a plain WebKit
view grows by more than 64 MiB within a minute. With the bound, WebKit alone
takes about half the target, and what is measured is what the shell adds.

This script samples the RSS of the program's own process every 250 ms, idle
(the page loaded, waiting for the site's gate) and during the flood, and
fails (exit code 1) when the peak during the flood is more than 64 MiB over
idle. It also prints where the RSS stands some seconds after the page
stopped starting requests (those under way may still be).

With --bare, the same flood then goes to bench/bare_webkit, a plain WebKitGTK
view (the engine's own share), and to bare_webkit watching every resource,
with no bound (BARE_WATCH_RESOURCES=1); only the shell's figures decide the
exit code.

usage: resource_flood_bench.py BUILD_DIR [--bare]
FLOOD_SECONDS=N (75 by default), FLOOD_RATE=N, FLOOD_IN_FLIGHT=N, FLOOD_KINDS=...;
FLOOD_AFTER=N, the seconds watched after the flood (10).
"""
import os
import signal
import socket
import statistics
import subprocess
import sys
import time

from bench_session import bench_session
from flood_bench import Sampler, mib

IDLE_GROWTH_MIB = 64  # the UI process's RSS during the flood, over idle
SECONDS = float(os.environ.get("FLOOD_SECONDS", "75"))
RATE = int(os.environ.get("FLOOD_RATE", "10000"))
IN_FLIGHT = int(os.environ.get("FLOOD_IN_FLIGHT", "60000"))
KINDS = os.environ.get("FLOOD_KINDS", "image-refused,image-404,fetch-refused,fetch-404")
AFTER = float(os.environ.get("FLOOD_AFTER", "10"))

PAGE = b"""<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>MIRVA</title></head>
<body><h1>MIRVA</h1><p>Page de mesure : un d\xc3\xa9luge de requ\xc3\xaates qui \xc3\xa9chouent.</p>
<script>
(function () {
  "use strict";
  var RATE = @RATE@, IN_FLIGHT = @IN_FLIGHT@, KINDS = "@KINDS@".split(",");
  var REFUSED = "http://127.0.0.1:@REFUSED@/refus/";
  // Another host name, so that the reports do not wait behind the flood's
  // own requests to the site.
  var BEACON = "http://localhost:" + location.port;
  var doc = Math.random().toString(36).slice(2, 10);
  var sent = 0, ended = 0, inFlight = 0, start = 0, since = 0, sentSince = 0, endedSince = 0;

  function end() {
    inFlight--;
    ended++;
  }
  // Each to an address of its own: nothing is ever answered from a cache.
  function one(n) {
    var kind = KINDS[n % KINDS.length];
    var target = (kind.indexOf("refused") >= 0 ? REFUSED : "/absent/") + doc + "/" + n;
    inFlight++;
    if (kind.indexOf("image") === 0) {
      var image = new Image();
      image.onload = image.onerror = end;
      image.src = target;
    } else {
      fetch(target, {mode: "no-cors", cache: "no-store"}).then(end, end);
    }
  }
  function tick() {
    var due = Math.floor((performance.now() - start) * RATE / 1000) - sent;
    var n = Math.min(due, IN_FLIGHT > 0 ? IN_FLIGHT - inFlight : due, RATE / 20);
    for (var i = 0; i < n; i++) one(sent++);
  }
  function report() {
    var now = performance.now();
    fetch(BEACON + "/beacon/stats?doc=" + doc + "&ms=" + (now - since) + "&sent=" + (sent - sentSince) +
      "&ended=" + (ended - endedSince) + "&inflight=" + inFlight, {mode: "no-cors"}).catch(function () {});
    since = now;
    sentSince = sent;
    endedSince = ended;
  }

  addEventListener("load", function () {
    fetch("/beacon/loaded?doc=" + doc).catch(function () {});
    // Held by the site until the flood is to start. It ends by itself: by
    // then the site may not get a request through for a long while.
    fetch("/gate/go").then(function () {
      start = since = performance.now();
      var ticking = setInterval(tick, 5);
      var reporting = setInterval(report, 1000);
      setTimeout(function () {
        clearInterval(ticking);
        clearInterval(reporting);
      }, @SECONDS@ * 1000);
    });
  });
})();
</script></body></html>"""

site = None  # the fixture site (tests/support/site_server.py), while main() runs
refused_port = 0


def page():
    body = PAGE.replace(b"@RATE@", str(RATE).encode()).replace(b"@IN_FLIGHT@", str(IN_FLIGHT).encode())
    body = body.replace(b"@KINDS@", KINDS.encode()).replace(b"@REFUSED@", str(refused_port).encode())
    body = body.replace(b"@SECONDS@", str(SECONDS).encode())
    return body, "text/html; charset=utf-8"


def loaded(requests):
    return [r for r in requests if r.path == "/beacon/loaded"]


def flood_run(label, argv, env, home):
    """Floods the page `argv` shows; True when its RSS stayed within the target."""
    site.close_gate("go")
    site.forget()
    name = "".join(c if c.isalnum() else "-" for c in label)
    stderr = open(os.path.join(home, f"stderr-{name}.txt"), "wb")
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=stderr)
    try:
        site.wait_request(loaded, 60, "first load")
        time.sleep(5)
        sampler = Sampler(proc.pid)
        sampler.start()
        time.sleep(4)
        idle = statistics.median(s[1] for s in sampler.samples if s[1])
        flood_start = time.monotonic()
        site.open_gate("go")
        while time.monotonic() - flood_start < SECONDS and proc.poll() is None:
            time.sleep(0.5)
        flood_end = time.monotonic()
        time.sleep(AFTER)
        sampler.stop.set()
        sampler.join()
        alive = proc.poll() is None
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        stderr.close()

    with site.cond:
        reports = [r.query for r in site.requests if r.path == "/beacon/stats"]
        not_found = sum(1 for r in site.requests if r.path.startswith("/absent/"))
    flood = [s for s in sampler.samples if flood_start <= s[0] <= flood_end and s[1]]
    after = [s for s in sampler.samples if s[0] > flood_end and s[1]]
    peak = max(s[1] for s in flood)
    growth = mib(peak - idle)
    print(f"\n== {label}: flood of {flood_end - flood_start:.0f} s ==")
    print(f"still running at the end: {'yes' if alive else 'NO'}; exit code {proc.returncode}")
    # The first report covers the page's start, not a whole second.
    whole = [r for r in reports[1:] if float(r["ms"]) > 0]
    if whole:
        started = [int(r["sent"]) * 1000 / float(r["ms"]) for r in whole]
        ended = [int(r["ended"]) * 1000 / float(r["ms"]) for r in whole]
        print(f"the page's {len(whole)} reports of a second that got through: started median "
              f"{statistics.median(started):.0f}/s, ended median {statistics.median(ended):.0f}/s; "
              f"under way at most {max(int(r['inflight']) for r in whole)} (bound: {IN_FLIGHT or 'none'})")
    else:
        print(f"none of the page's reports of a second got through (bound: {IN_FLIGHT or 'none'})")
    print(f"requests the site answered with 404: {not_found}")
    print(f"UI process RSS: idle {mib(idle):.1f} MiB, flood peak {mib(peak):.1f} MiB (+{growth:.1f} MiB, "
          f"{growth / max(flood_end - flood_start, 1):.2f} MiB/s; target +{IDLE_GROWTH_MIB})")
    if after:
        print(f"  {AFTER:.0f} s after the flood: {mib(after[-1][1]):.1f} MiB")
    print(f"  every 5 s (MiB): {' '.join(f'{mib(s[1]):.0f}' for s in flood[::20])}")
    web = {}
    for _, _, processes in flood:
        for p, k in processes.items():
            web.setdefault(p, []).append(k)
    for p, kib in sorted(web.items()):
        print(f"  web process {p}: {mib(kib[0]):.0f} to {mib(kib[-1]):.0f} MiB, max {mib(max(kib)):.0f}")
    return alive and growth <= IDLE_GROWTH_MIB


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    build = os.path.abspath(args[0] if args else "build")
    shell = os.path.join(build, "src", "mirva-desktop-e2e")
    bare = os.path.join(build, "bench", "bare_webkit")
    global site, refused_port
    # Bound and never listening: connections to it are refused, and no other
    # program can take the port while the benchmark runs.
    refusing = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    refusing.bind(("127.0.0.1", 0))
    refused_port = refusing.getsockname()[1]
    with refusing, bench_session("mirva-resource-flood-", {"/auth/login": page}) as session:
        site, env, home = session.site, session.env, session.home
        with open("/proc/loadavg") as f:
            print(f"load average at start: {' '.join(f.read().split()[:3])} on {os.cpu_count()} cores")
        print(f"flood: {RATE} requests a second ({KINDS}) for {SECONDS:.0f} s")
        ok = flood_run("shell", [shell], env, home)
        if "--bare" in sys.argv:
            url = f"{site.origin}/auth/login"
            flood_run("bare WebKitGTK", [bare, url], env, home)
            flood_run("bare WebKitGTK, each resource watched", [bare, url], dict(env, BARE_WATCH_RESOURCES="1"),
                      home)
        print(f"\nshell: {'meets the target' if ok else 'MISSES the target'} "
              f"(UI process at most +{IDLE_GROWTH_MIB} MiB over idle)")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
