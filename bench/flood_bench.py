#!/usr/bin/env python3
"""What a page flooding the shell with commands costs, and what still works.

A page on the end-to-end configuration's site (the fixture site, run here
on loopback with this script's page: bench_session.py)
fires window.__BRIDGE__.invoke("debug_log", ...) as fast as it can, batches
of calls that never await, and reports each second how many resolved and how
many were rejected. Meanwhile this script samples the memory of the shell's
own process and of its web processes, sends the "Accueil" accelerator
(Ctrl+Shift+H, which loads /explore/events in the main window) and times it,
from the start of `xdotool key` to the request reaching the site (each new
page floods again before the next press), and, with the journal viewer open, copies
the viewer's rows ("Copier") to count them. The journal is dumped at exit
(MIRVA_JOURNAL_DUMP) and counted too.

Two runs under one private Xvfb: the main window alone, then with --journal.

usage: flood_bench.py BUILD_DIR [FLOOD_SECONDS]   (25 s by default)
FLOOD_BATCH=N sets the calls per task (256); FLOOD_ONLY=main or viewer runs one.
"""
import os
import signal
import statistics
import subprocess
import sys
import threading
import time

from bench_session import bench_session

IDLE_GROWTH_MIB = 64       # the shell's own RSS during the flood, over idle
ACCELERATOR_MS = 200       # Ctrl+Shift+H to the request for /explore/events
ACCEPTED_PER_S = 5000      # calls served per second while flooded
VIEWER_ROWS = 2000         # rows the journal viewer keeps
JOURNAL_ENTRIES = 400      # entries the journal keeps
KEY_TRIALS = 5
BATCH = int(os.environ.get("FLOOD_BATCH", "256"))  # calls the page fires per task

PAGE = b"""<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>MIRVA</title></head>
<body><h1>MIRVA</h1><p>Page de mesure : un d\xc3\xa9luge de commandes.</p>
<script>
(function () {
  "use strict";
  // Calls per task: the page goes back to its event loop between batches,
  // which is when the answers of the previous ones come in.
  var BATCH = @BATCH@;
  var doc = Math.random().toString(36).slice(2, 10);
  var bridge = window.__BRIDGE__;
  var sent = 0, ok = 0, busy = 0, other = 0, otherText = "", rejectMax = 0, okMax = 0;
  var since = performance.now();
  var channel = new MessageChannel();

  function call() {
    var t = performance.now();
    bridge.invoke("debug_log", {kind: "flood", detail: doc + " " + (sent++)}).then(function () {
      ok++;
      okMax = Math.max(okMax, performance.now() - t);
    }, function (e) {
      var message = String(e && e.message);
      if (message.indexOf("too many calls in flight") >= 0) {
        busy++;
        rejectMax = Math.max(rejectMax, performance.now() - t);
      } else {
        other++;
        otherText = message;
      }
    });
  }
  channel.port1.onmessage = function () {
    for (var i = 0; i < BATCH; i++) call();
    channel.port2.postMessage(0);
  };

  function report() {
    var now = performance.now();
    var q = "doc=" + doc + "&path=" + encodeURIComponent(location.pathname) + "&ms=" + (now - since) +
      "&ok=" + ok + "&busy=" + busy + "&other=" + other + "&okmax=" + okMax + "&rejectmax=" + rejectMax +
      "&why=" + encodeURIComponent(otherText.slice(0, 200));
    since = now;
    ok = busy = other = okMax = rejectMax = 0;
    otherText = "";
    fetch("/beacon/stats?" + q).catch(function () {});
  }

  addEventListener("load", function () {
    fetch("/beacon/loaded?doc=" + doc + "&path=" + encodeURIComponent(location.pathname)).catch(function () {});
    if (!bridge) return;
    // Held by the server until the flood is to start.
    fetch("/gate/go").then(function () {
      since = performance.now();
      setInterval(report, 1000);
      channel.port2.postMessage(0);
    });
  });
})();
</script></body></html>"""


site = None  # the fixture site (tests/support/site_server.py), while main() runs


def page():
    return PAGE.replace(b"@BATCH@", str(BATCH).encode()), "text/html; charset=utf-8"


# What the site has seen, from its requests: call with site.cond held (or
# from a wait_for predicate).
def loaded():
    """(time, doc, path) of each page load the pages reported."""
    return [(r.time, r.query.get("doc"), r.query.get("path")) for r in site.requests if r.path == "/beacon/loaded"]


def homes():
    """Times GET /explore/events arrived."""
    return [r.time for r in site.requests if r.path == "/explore/events"]


def stats():
    """(time, query) of each report of the flooding pages."""
    return [(r.time, r.query) for r in site.requests if r.path == "/beacon/stats"]


def wait_for(predicate, timeout, what):
    return site.wait_request(lambda _: predicate(), timeout, what)


def status_kib(pid, field="VmRSS"):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def web_processes(pid):
    """The shell's WebKitWebProcess children, whichever of its threads started them."""
    children = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                children.extend(int(c) for c in f.read().split())
    except OSError:
        pass
    found = []
    for child in children:
        try:
            with open(f"/proc/{child}/comm") as f:
                if f.read().strip().startswith("WebKitWebProces"):
                    found.append(child)
        except OSError:
            pass
    return found


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError, ValueError):
        return 0


class Sampler(threading.Thread):
    """The shell's RSS and each web process's, every 250 ms."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.samples = []  # (time, shell KiB, {web pid: KiB})
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            web = {p: status_kib(p) for p in web_processes(self.pid)}
            self.samples.append((time.monotonic(), status_kib(self.pid), {p: k for p, k in web.items() if k}))
            self.stop.wait(0.25)


class Run:
    def __init__(self, shell, env, home, label, args):
        self.env = dict(env, MIRVA_JOURNAL_DUMP=os.path.join(home, f"journal-{label}.txt"))
        self.dump = self.env["MIRVA_JOURNAL_DUMP"]
        self.stderr = open(os.path.join(home, f"stderr-{label}.txt"), "wb")
        self.proc = subprocess.Popen([shell, *args], env=self.env, stdout=subprocess.DEVNULL, stderr=self.stderr)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True).stdout.strip()

    def window(self, title):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            found = self.xdotool("search", "--name", f"^{title}$").split("\n")[0]
            if found:
                return found
            time.sleep(0.1)
        raise TimeoutError(f"window {title}")

    def home_key(self, main):
        """Ctrl+Shift+H to the main window; ms until /explore/events is asked for."""
        self.xdotool("windowfocus", "--sync", main)
        with site.cond:
            before = len(homes())
        start = time.monotonic()
        self.xdotool("key", "--clearmodifiers", "ctrl+shift+h")
        arrived = wait_for(lambda: homes()[before] if len(homes()) > before else None, 30, "/explore/events")
        return (arrived - start) * 1000

    def viewer_rows(self, viewer):
        """The viewer's rows, as its "Copier" button puts them on the clipboard
        (read with the system's Python GTK bindings)."""
        read = ("import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk, Gdk; "
                "print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or '', end='')")
        for _ in range(3):
            self.xdotool("windowfocus", "--sync", viewer)
            # A click in the rows drops any focus a button kept, so Tab reaches
            # "Copier", the page's first control.
            self.xdotool("mousemove", "--window", viewer, "260", "600", "click", "1")
            self.xdotool("key", "Tab", "space")
            time.sleep(0.5)
            text = subprocess.run(["/usr/bin/python3", "-c", read], env=self.env, capture_output=True, text=True,
                                  timeout=30).stdout
            rows = sum(1 for line in text.split("\n") if line.strip())
            if rows:
                return rows
        return 0

    def finish(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.stderr.close()
        return self.proc.returncode


def verdict(ok):
    return "meets the target" if ok else "MISSES the target"


def mib(kib):
    return kib / 1024


def flood_run(shell, env, home, label, args, seconds):
    site.close_gate("go")
    site.forget()
    run = Run(shell, env, home, label, args)
    results = {}
    try:
        wait_for(loaded, 60, "first load")
        main = run.window("MIRVA")
        viewer = run.window("Journal") if "--journal" in args else None

        # The accelerator without a flood, for comparison. Each press loads a
        # new page, which waits for the flood like the first.
        idle_keys = []
        for _ in range(3):
            loads = len(loaded())
            idle_keys.append(run.home_key(main))
            wait_for(lambda: len(loaded()) > loads, 30, "home page load")
            time.sleep(0.5)
        time.sleep(5)
        sampler = Sampler(run.proc.pid)
        sampler.start()
        time.sleep(3)
        idle = statistics.median(s[1] for s in sampler.samples if s[1])
        idle_web = {}
        for _, _, web in sampler.samples:
            for p, k in web.items():
                idle_web.setdefault(p, []).append(k)

        ticks_before = {p: cpu_ticks(p) for p in web_processes(run.proc.pid)}
        shell_ticks = cpu_ticks(run.proc.pid)
        flood_start = time.monotonic()
        site.open_gate("go")
        wait_for(stats, 30, "first flood report")
        rows = []
        keys = []
        time.sleep(5)
        if viewer:
            rows.append((time.monotonic() - flood_start, run.viewer_rows(viewer)))
        for _ in range(KEY_TRIALS):
            docs_before = len(loaded())
            keys.append(run.home_key(main))
            # The new page floods again before the next press.
            doc = wait_for(lambda: loaded()[docs_before][1] if len(loaded()) > docs_before else None, 30,
                           "page load after Ctrl+Shift+H")
            wait_for(lambda: sum(1 for _, s in stats() if s.get("doc") == doc) >= 2, 30, "flood resumed")
            if time.monotonic() - flood_start > seconds:
                break
        left = seconds - (time.monotonic() - flood_start)
        if left > 0:
            time.sleep(left)
        if viewer:
            rows.append((time.monotonic() - flood_start, run.viewer_rows(viewer)))
        flood_end = time.monotonic()
        cpu = {p: cpu_ticks(p) - ticks_before.get(p, 0) for p in web_processes(run.proc.pid)}
        shell_cpu = (cpu_ticks(run.proc.pid) - shell_ticks) / os.sysconf("SC_CLK_TCK")
        sampler.stop.set()
        sampler.join()
        alive = run.proc.poll() is None
    finally:
        code = run.finish()

    flood = [s for s in sampler.samples if s[0] >= flood_start and s[1]]
    peak = max(s[1] for s in flood)
    print(f"\n== {label}: flood of {flood_end - flood_start:.0f} s ({' '.join(args) or 'main window only'}) ==")
    print(f"shell process still running at the end of the flood: {'yes' if alive else 'NO'}; exit code {code}; "
          f"{shell_cpu:.1f} s of CPU during the flood")
    growth = mib(peak - idle)
    results["rss"] = growth <= IDLE_GROWTH_MIB
    series = " ".join(f"{mib(s[1]):.0f}" for s in flood[::8])
    print(f"shell RSS: idle {mib(idle):.1f} MiB, flood peak {mib(peak):.1f} MiB (+{growth:.1f} MiB, "
          f"target +{IDLE_GROWTH_MIB}): {verdict(results['rss'])}")
    print(f"  every 2 s (MiB): {series}")

    results["keys"] = max(keys) <= ACCELERATOR_MS
    print(f"Ctrl+Shift+H to GET /explore/events, idle: median {statistics.median(idle_keys):.0f} ms, "
          f"max {max(idle_keys):.0f} ms")
    print(f"Ctrl+Shift+H to GET /explore/events, flooded, {len(keys)} presses: median "
          f"{statistics.median(keys):.0f} ms, max {max(keys):.0f} ms (target {ACCELERATOR_MS} ms): "
          f"{verdict(results['keys'])}")
    print(f"  each (ms): {' '.join(f'{k:.0f}' for k in keys)}")

    # Whole seconds of flood only: a page's first report covers its start.
    firsts = set()
    per_second = []
    reject_max = 0.0
    ok_max = 0.0
    others = 0
    other_why = set()
    with site.cond:
        reports = stats()
    for _, s in reports:
        ms = float(s["ms"])
        if s["doc"] not in firsts:
            firsts.add(s["doc"])
            continue
        per_second.append((int(s["ok"]) * 1000 / ms, int(s["busy"]) * 1000 / ms))
        reject_max = max(reject_max, float(s["rejectmax"]))
        ok_max = max(ok_max, float(s["okmax"]))
        others += int(s["other"])
        if s.get("why"):
            other_why.add(s["why"])
    accepted = sorted(a for a, _ in per_second)
    rejected = sorted(r for _, r in per_second)
    results["rate"] = statistics.median(accepted) >= ACCEPTED_PER_S
    print(f"calls per second over {len(per_second)} whole seconds: accepted median {statistics.median(accepted):.0f}, "
          f"min {accepted[0]:.0f}, max {accepted[-1]:.0f} (target {ACCEPTED_PER_S}): {verdict(results['rate'])}")
    print(f"  rejected as too many in flight: median {statistics.median(rejected):.0f}/s; slowest rejection "
          f"{reject_max:.0f} ms after its call (the page's batch of {BATCH} included), slowest answer {ok_max:.0f} ms")
    if others:
        print(f"  {others} calls rejected for another reason: {'; '.join(sorted(other_why))}")

    web_series = {}
    for _, _, web in flood:
        for p, k in web.items():
            web_series.setdefault(p, []).append(k)
    busiest = max(cpu, key=cpu.get) if cpu else None
    for p, kib in sorted(web_series.items()):
        role = "the flooding page" if p == busiest else "other (the viewer's, with --journal)"
        before = statistics.median(idle_web[p]) if p in idle_web else None
        start = f"idle {mib(before):.0f}, " if before else ""
        every = " ".join(f"{mib(k):.0f}" for k in kib[::8])
        print(f"web process {p} ({role}, {cpu.get(p, 0) / os.sysconf('SC_CLK_TCK'):.1f} s CPU): {start}"
              f"flood min {mib(min(kib)):.0f}, max {mib(max(kib)):.0f}, last {mib(kib[-1]):.0f} MiB; every 2 s: {every}")
    if viewer:
        results["rows"] = all(r <= VIEWER_ROWS for _, r in rows)
        print(f"journal viewer rows: {', '.join(f'{r} at {t:.0f} s' for t, r in rows)} (at most {VIEWER_ROWS}): "
              f"{verdict(results['rows'])}")

    try:
        with open(run.dump, encoding="utf-8", errors="replace") as f:
            lines = [l for l in f.read().split("\n") if l]
    except OSError:
        lines = []
    seqs = [int(l.split(" ", 1)[0]) for l in lines if l.split(" ", 1)[0].isdigit()]
    results["journal"] = 0 < len(lines) <= JOURNAL_ENTRIES
    newest = f", seq {seqs[0]} to {seqs[-1]}" if seqs else ""
    print(f"journal at exit (MIRVA_JOURNAL_DUMP): {len(lines)} entries{newest} (at most {JOURNAL_ENTRIES}): "
          f"{verdict(results['journal'])}")
    return results


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 25
    shell = os.path.join(build, "src", "mirva-desktop-e2e")
    global site
    with bench_session("mirva-flood-", {"/auth/login": page, "/explore/events": page}) as session:
        site, env, home = session.site, session.env, session.home
        with open("/proc/loadavg") as f:
            print(f"load average at start: {' '.join(f.read().split()[:3])} on {os.cpu_count()} cores")
        results = {}
        runs = (("main", []), ("viewer", ["--journal"]))
        only = os.environ.get("FLOOD_ONLY")  # "main" or "viewer": that run alone
        for label, args in (r for r in runs if only in (None, r[0])):
            for name, ok in flood_run(shell, env, home, label, args, seconds).items():
                results[f"{label} {name}"] = ok
        missed = [name for name, ok in results.items() if not ok]
        print("\nall targets met" if not missed else f"\ntargets missed: {', '.join(missed)}")


if __name__ == "__main__":
    main()
