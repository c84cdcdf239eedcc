#!/usr/bin/env python3
"""Start-up time, memory and command round trip of mirva-desktop (test
configuration) against a bare WebKitGTK program, on one loopback page.

Runs under its own Xvfb. Each program is started in turn (alternating), and
timed from exec to the page's load event, which the page reports by fetching
/beacon/loaded from the fixture site this script runs (bench_session.py). After 3 s idle the proportional set size of
the whole process tree (shell + web processes) is summed. Finally the page in
mirva-desktop times 10,000 debug_log calls.

usage: startup_bench.py BUILD_DIR [RUNS]
"""
import os
import signal
import statistics
import subprocess
import sys
import time

from bench_session import PORT, bench_session, stop

PAGE = b"""<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>bench</title></head>
<body><h1>MIRVA</h1><p>Page de mesure.</p>
<script>
addEventListener("load", function () { fetch("/beacon/loaded"); });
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
    fetch("/beacon/result?median=" + batches[50] + "&p90=" + batches[90]);
  });
}
</script></body></html>"""

roundtrip = False  # when set, the page also times 10,000 debug_log calls
site = None  # the fixture site, while main() runs


def page():
    body = PAGE.replace(b"<script>", b"<script>window.__ROUNDTRIP__ = true;", 1) if roundtrip else PAGE
    return body, "text/html; charset=utf-8"


def wait_event(name, timeout=30):
    """(time, query) of the first request for /beacon/NAME since the last forget()."""
    found = site.wait_request(
        lambda requests: next((r for r in requests if r.path == "/beacon" + name), None), timeout, name)
    return found.time, found.query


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


def run_once(argv, env, measure_memory):
    site.forget()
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
        stop(proc)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    shell = os.path.join(build, "src", "mirva-desktop-e2e")
    bare = os.path.join(build, "bench", "bare_webkit")
    url = f"http://127.0.0.1:{PORT}/auth/login"
    global site
    with bench_session("mirva-bench-", {"/auth/login": page}) as session:
        site, env = session.site, session.env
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
            site.forget()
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
        site.forget()
        proc = subprocess.Popen([shell], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            _, result = wait_event("/result", timeout=300)
            print(f"debug_log round trip from the page, 10,000 calls in batches of 100: median batch "
                  f"{float(result['median'])*1000:.0f} µs per call, 90th percentile {float(result['p90'])*1000:.0f} µs")
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=10)


if __name__ == "__main__":
    main()
