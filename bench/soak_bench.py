#!/usr/bin/env python3
"""Memory of mirva-desktop (test configuration) over a long session.

The demo site's pages (tools/demo-site: its routes, its script, its styles)
on the end-to-end configuration's site (bench_session.py), each with a strip
of this script's controls over its right edge: a link to the next route, a
button that adds a route of the application (`history.pushState`) and a link
to a small download. The script loops, as a person would, through: a click
on the next route (one of them loads a page that sends itself on with
`location.assign`), a click on the route button, Précédent twice (Ctrl+[:
within the document, then into the previous one), Suivant twice (Ctrl+]),
F5, and Accueil (Ctrl+Shift+H); every 2 minutes a click on the download link
too (the file is removed once saved). Each step waits for the page to say it
got there. Every page writes to the journal as it loads (console.error, a
request answered 404, an uncaught error, a debug_log command).

Every 30 s the resident set (VmRSS) of the shell's own process, of its web
processes and of its network process is read from /proc. At the end: a
table, and the shell's growth per hour as the least-squares slope of its
samples after the first 5 minutes; the exit status is 1 when that slope is
2 MiB/h or more (judged on runs of 30 minutes or more), when the shell ended
by itself, or when the journal kept more entries than it may.

usage: soak_bench.py BUILD_DIR [MINUTES]   (60 by default)
SOAK_PAUSE=S sets the pause after each step (1 s).
"""
import json
import os
import subprocess
import sys
import threading
import time

from bench_session import PORT, bench_session, stop

GROWTH_MIB_PER_HOUR = 2.0  # the shell's own RSS, after the first minutes
SETTLE_MINUTES = 5         # start-up and the first caches filling
JUDGED_MINUTES = 30        # a shorter run's slope is printed, not judged
JOURNAL_ENTRIES = 400      # entries the journal keeps
SAMPLE_S = 30
DOWNLOAD_EVERY_S = 120
DOWNLOAD_SIZE = 256 * 1024
STEP_TIMEOUT_S = 20
PAUSE_S = float(os.environ.get("SOAK_PAUSE", "1"))

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "demo-site")
# The demo site's own routes (tools/demo-site/serve).
DEMO_PAGES = {
    "/auth/login": "login.html",
    "/explore/events": "events.html",
    "/settings/mises-a-jour": "updates.html",
    "/settings/mises-a-jour/verifier": "check.html",
}
# What "next" goes through, in turn; "etape" tells the page where it is.
ROUTES = [
    "/explore/events?etape=0",
    "/settings/mises-a-jour?etape=1",
    "/settings/mises-a-jour/verifier?etape=2",
    "/explore/events?tab=3&etape=3",
    "/auth/login?etape=4",
    "/settings/mises-a-jour?auto=1&etape=5",  # sends itself on, to ASSIGNED
    "/explore/events?tab=2&etape=6",
]
ASSIGNED = "/settings/mises-a-jour/verifier?depuis=script&etape=2"

SCRIPT = """(function () {
  "use strict";
  var ROUTES = @ROUTES@;
  var ASSIGNED = @ASSIGNED@;
  var SIZE = @SIZE@;
  var params = new URLSearchParams(location.search);
  var step = parseInt(params.get("etape"), 10);
  if (!(step >= 0 && step < ROUTES.length)) step = -1;
  var auto = params.get("auto") === "1";
  var doc = Math.random().toString(36).slice(2, 10);
  var routes = 0, downloads = 0;

  function beacon(name, extra) {
    fetch("/beacon/" + name + "?doc=" + doc + "&etape=" + step + (extra || "")).catch(function () {});
  }

  // Stacked at the right edge, each 150 px high: the script clicks them at
  // fixed heights, whatever the menu bar above the page takes.
  function control(tag, top, text, attrs) {
    var node = document.createElement(tag);
    node.textContent = text;
    node.style.cssText = "position:fixed;right:0;width:300px;height:150px;margin:0;border:0;z-index:2147483647;" +
      "display:flex;align-items:center;justify-content:center;font:20px sans-serif;color:#fff;" +
      "background:#345;box-sizing:border-box;border-bottom:2px solid #123;top:" + top + "px";
    for (var k in attrs) node.setAttribute(k, attrs[k]);
    document.body.appendChild(node);
    return node;
  }

  addEventListener("load", function () {
    control("a", 0, "Suite", {id: "soak-next", href: ROUTES[(step + 1) % ROUTES.length]});
    control("button", 160, "Route", {id: "soak-route", type: "button"}).addEventListener("click", function () {
      routes++;
      var q = new URLSearchParams(location.search);
      q.set("vue", doc + "-" + routes);
      history.pushState({soak: routes}, "", location.pathname + "?" + q);
      beacon("route", "&vue=" + routes);
    });
    var link = control("a", 320, "Télécharger", {id: "soak-download"});
    // A new name for each click, made before the click lands.
    function rename() {
      downloads++;
      link.href = "/attachment/soak.bin?taille=" + SIZE + "&nom=soak-" + doc + "-" + downloads + ".bin";
    }
    rename();
    link.addEventListener("click", function () { setTimeout(rename, 0); });

    // What a real application's page leaves in the journal as it goes.
    console.error("soak : page " + location.pathname + location.search);
    fetch("/status/404?soak=" + doc).catch(function () {});
    setTimeout(function () { throw new Error("soak : erreur d'essai " + doc); }, 0);
    if (window.__BRIDGE__) {
      window.__BRIDGE__.invoke("debug_log", {kind: "soak", detail: location.pathname}).catch(function () {});
    }

    beacon("loaded", "&settled=" + (auto ? 0 : 1) + "&path=" + encodeURIComponent(location.pathname + location.search));
    if (auto) setTimeout(function () { location.assign(ASSIGNED); }, 300);
  });
  addEventListener("pageshow", function (e) {
    if (e.persisted) beacon("shown");
  });
  addEventListener("popstate", function () {
    beacon("popstate", "&vue=" + ((history.state && history.state.soak) || 0));
  });
})();
"""

site = None  # the fixture site, while main() runs


def demo_page(name):
    """The demo page `name`, with this script's controls."""
    with open(os.path.join(DEMO, "pages", name), "rb") as f:
        body = f.read()
    body = body.replace(b"</body>", b'<script src="/soak/soak.js"></script>\n  </body>', 1)
    return body, "text/html; charset=utf-8"


def soak_script():
    text = (SCRIPT.replace("@ROUTES@", json.dumps(ROUTES)).replace("@ASSIGNED@", json.dumps(ASSIGNED))
            .replace("@SIZE@", str(DOWNLOAD_SIZE)))
    return text.encode(), "text/javascript; charset=utf-8"


def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def children(pid, name):
    """The shell's children whose command starts with `name` (WebKit's
    processes), whichever of its threads started them."""
    found = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                kids = [int(c) for c in f.read().split()]
        except OSError:
            continue
        for kid in kids:
            try:
                with open(f"/proc/{kid}/comm") as f:
                    if f.read().strip().startswith(name):
                        found.append(kid)
            except OSError:
                pass
    return found


class Counts:
    """What the pages told, over the whole run (beacon name -> number)."""

    def __init__(self):
        self.beacons = {}
        self.downloads = 0
        self.stalls = []  # (minute, what)

    def navigations(self):
        # A page loaded, or shown again from the back-forward cache, or a
        # route of the application added or stepped to.
        return sum(self.beacons.get(k, 0) for k in ("loaded", "shown", "route", "popstate"))


def mappings_kib(pid):
    """The process's resident KiB by mapping: its file, or [heap], [stack],
    [anon] for the nameless ones."""
    rss = {}
    name = None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                fields = line.split()
                if not fields:
                    continue
                if "-" in fields[0] and not fields[0].endswith(":"):
                    name = fields[5] if len(fields) > 5 else "[anon]"
                elif fields[0] == "Rss:" and name:
                    rss[name] = rss.get(name, 0) + int(fields[1])
    except (OSError, IndexError, ValueError):
        pass
    return rss


class Sampler(threading.Thread):
    """Every SAMPLE_S: (seconds, shell RSS, shell anonymous RSS, web RSS
    summed, web processes, network RSS, navigations so far), in KiB. The
    shell's mappings once it settled and at the end, to tell what grew."""

    def __init__(self, pid, counts, start, settle):
        super().__init__(daemon=True)
        self.pid = pid
        self.counts = counts
        self.start_time = start
        self.settle = settle
        self.samples = []
        self.maps = []  # (seconds, {mapping: KiB}) when settled, and at the end
        self.stopped = threading.Event()

    def sample(self, last=False):
        t = time.monotonic() - self.start_time
        web = children(self.pid, "WebKitWebProces")
        net = children(self.pid, "WebKitNetworkPr")
        self.samples.append((t, status_kib(self.pid, "VmRSS"), status_kib(self.pid, "RssAnon"),
                             sum(status_kib(p, "VmRSS") for p in web), len(web),
                             sum(status_kib(p, "VmRSS") for p in net), self.counts.navigations()))
        if (t >= self.settle and not self.maps) or last:
            self.maps.append((t, mappings_kib(self.pid)))

    def run(self):
        while not self.stopped.wait(SAMPLE_S):
            self.sample()


class Driver:
    def __init__(self, proc, env, folder, counts, start):
        self.proc = proc
        self.env = env
        self.folder = folder
        self.counts = counts
        self.start = start
        self.window = None
        self.width = 1280

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True).stdout.strip()

    def find_window(self):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            found = self.xdotool("search", "--name", "^MIRVA$").split("\n")[0]
            if found:
                self.window = found
                geometry = self.xdotool("getwindowgeometry", "--shell", found)
                for line in geometry.split("\n"):
                    if line.startswith("WIDTH="):
                        self.width = int(line[len("WIDTH="):])
                return
            time.sleep(0.2)
        raise TimeoutError("the window")

    def drain(self):
        """Counts what the site saw since the last step, and forgets it: an
        hour of requests is not kept."""
        with site.cond:
            for r in site.requests:
                if r.path.startswith("/beacon/"):
                    name = r.path[len("/beacon/"):]
                    self.counts.beacons[name] = self.counts.beacons.get(name, 0) + 1
            site.requests.clear()

    def step(self, what, act, done):
        """Does `act`, then waits until done(requests since it); a step that
        gets nowhere is written down and the loop goes on."""
        self.drain()
        act()
        try:
            site.wait_request(done, STEP_TIMEOUT_S, what)
        except TimeoutError:
            self.stalled(what)
        time.sleep(PAUSE_S)

    def stalled(self, what):
        minute = (time.monotonic() - self.start) / 60
        self.counts.stalls.append((minute, what))
        print(f"  {minute:.1f} min: nothing after {what}", flush=True)

    def click(self, y):
        self.xdotool("mousemove", "--window", self.window, str(self.width - 150), str(y), "click", "1")

    def key(self, keys):
        self.xdotool("windowfocus", "--sync", self.window)
        self.xdotool("key", "--clearmodifiers", keys)

    def settled(self, requests):
        return any(r.path == "/beacon/loaded" and r.query.get("settled") == "1" for r in requests)

    @staticmethod
    def moved(requests):
        return any(r.path in ("/beacon/loaded", "/beacon/shown", "/beacon/popstate") for r in requests)

    def download(self):
        """A click on the download link; done when the file stands complete
        under its final name (then removed)."""
        def saved():
            for name in os.listdir(self.folder):
                path = os.path.join(self.folder, name)
                if not name.endswith(".part") and os.path.getsize(path) == DOWNLOAD_SIZE:
                    return path
            return None

        self.drain()
        self.click(430)
        deadline = time.monotonic() + STEP_TIMEOUT_S
        while not saved():
            if time.monotonic() > deadline:
                self.stalled("a download")
                break
            time.sleep(0.1)
        else:
            self.counts.downloads += 1
        for name in os.listdir(self.folder):
            if not name.endswith(".part"):
                os.remove(os.path.join(self.folder, name))
        time.sleep(PAUSE_S)

    def loop(self):
        """One round of what a person does in the application."""
        self.step("a click on the next route", lambda: self.click(110), self.settled)
        self.step("a click on the route button", lambda: self.click(270),
                  lambda rs: any(r.path == "/beacon/route" for r in rs))
        for keys, what in (("ctrl+bracketleft", "Précédent"), ("ctrl+bracketleft", "Précédent"),
                           ("ctrl+bracketright", "Suivant"), ("ctrl+bracketright", "Suivant")):
            self.step(what + " (" + keys + ")", lambda k=keys: self.key(k), self.moved)
        self.step("F5", lambda: self.key("F5"), self.settled)
        self.step("Accueil (ctrl+shift+h)", lambda: self.key("ctrl+shift+h"),
                  lambda rs: any(r.path == "/beacon/loaded" and r.query.get("path", "").startswith("/explore/events")
                                 for r in rs))


def slope_per_hour(points):
    """Least-squares slope of (seconds, KiB) points, in MiB per hour."""
    n = len(points)
    if n < 2:
        return None
    mean_t = sum(t for t, _ in points) / n
    mean_v = sum(v for _, v in points) / n
    var = sum((t - mean_t) ** 2 for t, _ in points)
    if var == 0:
        return None
    cov = sum((t - mean_t) * (v - mean_v) for t, v in points)
    return cov / var * 3600 / 1024


def mib(kib):
    return kib / 1024


def settle_seconds(minutes):
    """A short run still shows a slope, over its last two thirds."""
    return min(SETTLE_MINUTES * 60, minutes * 60 / 3)


def report(samples, maps, counts, minutes, journal_lines, alive, code):
    print(f"\n{'min':>6} {'shell':>8} {'anon':>8} {'web':>8} {'procs':>5} {'network':>8} {'navigations':>11}")
    for t, shell, anon, web, procs, net, navs in samples:
        print(f"{t / 60:6.1f} {mib(shell):8.1f} {mib(anon):8.1f} {mib(web):8.1f} {procs:5d} {mib(net):8.1f} {navs:11d}")
    print("(RSS in MiB: the shell's own process, its anonymous part, its web processes summed, its network process)")

    beacons = counts.beacons
    print(f"\nnavigations: {counts.navigations()} ({beacons.get('loaded', 0)} page loads, "
          f"{beacons.get('shown', 0)} pages shown again from the back-forward cache, "
          f"{beacons.get('route', 0)} routes added with pushState, {beacons.get('popstate', 0)} steps between routes); "
          f"{counts.downloads} downloads; {len(counts.stalls)} steps that got nowhere")

    def at(minute):
        return min(samples, key=lambda s: abs(s[0] - minute * 60))

    for s in sorted({at(m) for m in (SETTLE_MINUTES, minutes / 2, minutes)} if samples else ()):
        print(f"at {s[0] / 60:.1f} min: shell {mib(s[1]):.1f} MiB, web {mib(s[3]):.1f} MiB, "
              f"network {mib(s[5]):.1f} MiB")

    settle = settle_seconds(minutes)
    late = [s for s in samples if s[0] >= settle]
    shell = slope_per_hour([(s[0], s[1]) for s in late])
    anon = slope_per_hour([(s[0], s[2]) for s in late])
    web = slope_per_hour([(s[0], s[3]) for s in late])
    net = slope_per_hour([(s[0], s[5]) for s in late])
    ok = True
    if shell is None:
        print("too few samples for a slope")
    else:
        judged = minutes >= JUDGED_MINUTES
        ok = not judged or shell < GROWTH_MIB_PER_HOUR
        verdict = ("meets the target" if ok else "MISSES the target") if judged else "run too short to judge"
        print(f"growth after {settle / 60:.1f} min, least squares over {len(late)} samples: shell {shell:+.2f} MiB/h "
              f"(anonymous {anon:+.2f}; target under {GROWTH_MIB_PER_HOUR:g}): {verdict}")
        print(f"  web processes {web:+.2f} MiB/h, network process {net:+.2f} MiB/h; shell from first to last "
              f"{mib(late[-1][1] - late[0][1]):+.1f} MiB")

    if len(maps) == 2:
        (t0, first), (t1, last) = maps
        grown = sorted(((last.get(k, 0) - first.get(k, 0), k) for k in set(first) | set(last)), reverse=True)
        listed = ", ".join(f"{k} {mib(d):+.1f}" for d, k in grown[:5] if d > 0)
        print(f"  the shell's mappings that grew most from {t0 / 60:.1f} to {t1 / 60:.1f} min (MiB): {listed or 'none'}")

    journal_ok = 0 < journal_lines <= JOURNAL_ENTRIES
    print(f"journal at exit (MIRVA_JOURNAL_DUMP): {journal_lines} entries (at most {JOURNAL_ENTRIES})"
          f"{'' if journal_ok else ': WRONG'}")
    print(f"shell still running at the end: {'yes' if alive else 'NO'}; exit code {code}")
    return ok and journal_ok and alive


def e2e_port(build):
    """The site's port the program was built for: an hour on the usual one
    would keep the end-to-end tests of another build off it, so a soak build
    may have its own (-DMIRVA_E2E_PORT=...)."""
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("MIRVA_E2E_PORT:"):
                    return int(line.split("=", 1)[1])
    except (OSError, ValueError):
        pass
    return PORT


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    minutes = float(sys.argv[2]) if len(sys.argv) > 2 else 60
    shell = os.path.join(build, "src", "mirva-desktop-e2e")
    pages = {path: demo_page(name) for path, name in DEMO_PAGES.items()}
    pages["/soak/soak.js"] = soak_script()
    global site
    with bench_session("mirva-soak-", pages, e2e_port(build)) as session:
        site = session.site
        site.mounts = [("/static/", os.path.abspath(os.path.join(DEMO, "static")))]
        folder = os.path.join(session.home, "downloads")
        os.makedirs(folder)
        with open(os.path.join(session.env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as dirs:
            dirs.write(f'XDG_DOWNLOAD_DIR="{folder}"\n')
        dump = os.path.join(session.home, "journal.txt")
        env = dict(session.env, HOME=session.home, MIRVA_JOURNAL_DUMP=dump)
        with open("/proc/loadavg") as f:
            print(f"load average at start: {' '.join(f.read().split()[:3])} on {os.cpu_count()} cores")
        print(f"{minutes:g} minutes of navigation, RSS every {SAMPLE_S} s, a pause of {PAUSE_S:g} s after each step",
              flush=True)

        counts = Counts()
        proc = subprocess.Popen([shell], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sampler = None
        try:
            site.wait_request(lambda rs: any(r.path == "/beacon/loaded" for r in rs), 60, "the first page")
            start = time.monotonic()
            driver = Driver(proc, env, folder, counts, start)
            driver.find_window()
            sampler = Sampler(proc.pid, counts, start, settle_seconds(minutes))
            sampler.sample()
            sampler.start()
            end = start + minutes * 60
            next_download = start + DOWNLOAD_EVERY_S
            while time.monotonic() < end and proc.poll() is None:
                driver.loop()
                if time.monotonic() >= next_download:
                    driver.download()
                    next_download += DOWNLOAD_EVERY_S
            driver.drain()
            sampler.stopped.set()
            sampler.join()
            alive = proc.poll() is None
            if alive:
                sampler.sample(last=True)
        finally:
            if sampler:
                sampler.stopped.set()
            stop(proc)
        try:
            with open(dump, encoding="utf-8", errors="replace") as f:
                journal_lines = sum(1 for line in f if line.strip())
        except OSError:
            journal_lines = 0
        ok = report(sampler.samples, sampler.maps, counts, minutes, journal_lines, alive, proc.returncode)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
