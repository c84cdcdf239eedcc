#!/usr/bin/env python3
"""Download speed of mirva-desktop (test configuration) against curl, on one
200 MB file from the loopback fixture site.

Runs under its own Xvfb (bench_session.py). The shell shows a page whose one
link covers the window; each shell round is a real click on it (xdotool), as
a person would make, and lasts from the request reaching the site to the file
standing under its final name in the download folder (written as .part, then
renamed). Each curl round lasts from the request reaching the site to curl's
exit, the file written. Rounds alternate, shell then curl, and then
bare_download (bench/bare_download.c: WebKitGTK saving the URL with nothing
around it), timed the same way; the medians and their ratios are printed.
The bare program shows what WebKitGTK's own download path allows: its network
process receives the body and writes the file, and tells the application
of each chunk.

usage: download_bench.py BUILD_DIR [ROUNDS]
"""
import os
import statistics
import subprocess
import sys
import time

from bench_session import PORT, bench_session, stop

SIZE = 200 * 1024 * 1024
TARGET = f"/attachment/gros.bin?taille={SIZE}"
NAME = "gros.bin"

PAGE = f"""<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>bench</title>
<style>html,body{{margin:0;background:#1f1f1f}} a{{position:fixed;inset:0;color:#eee;font:28px sans-serif}}</style>
</head><body><a href="{TARGET}">Télécharger</a>
<script>addEventListener("load", function () {{ fetch("/beacon/loaded"); }});</script></body></html>""".encode()


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.005)
    raise TimeoutError(what)


def request_time(site):
    found = site.wait_request(lambda rs: next((r for r in rs if r.target == TARGET), None), 60, "the download request")
    return found.time


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True).stdout.strip()


def shell_round(site, env, window, folder):
    site.forget()
    path = os.path.join(folder, NAME)
    xdotool(env, "mousemove", "--window", window, "400", "300", "click", "1")
    start = request_time(site)
    wait_for(lambda: os.path.exists(path), 300, "the downloaded file")
    end = time.monotonic()
    size = os.path.getsize(path)
    os.remove(path)
    if size != SIZE:
        raise RuntimeError(f"the shell saved {size} bytes, not {SIZE}")
    return end - start


def timed_save(site, path, what, argv, **run):
    """Seconds from the server seeing the request to `argv` having saved the
    whole file at `path` (then removed)."""
    site.forget()
    subprocess.run(argv, check=True, **run)
    end = time.monotonic()
    start = request_time(site)
    size = os.path.getsize(path)
    os.remove(path)
    if size != SIZE:
        raise RuntimeError(f"{what} saved {size} bytes, not {SIZE}")
    return end - start


def curl_round(site, folder):
    path = os.path.join(folder, "curl-" + NAME)
    return timed_save(site, path, "curl", ["curl", "-s", "-f", "-o", path, f"http://127.0.0.1:{PORT}{TARGET}"])


def bare_round(site, env, bare, folder):
    path = os.path.join(folder, "bare-" + NAME)
    return timed_save(site, path, "bare_download", [bare, f"http://127.0.0.1:{PORT}{TARGET}", "file://" + path],
                      env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    shell = os.path.join(build, "src", "mirva-desktop-e2e")
    bare = os.path.join(build, "bench", "bare_download")
    with bench_session("mirva-download-bench-", {"/auth/login": (PAGE, "text/html; charset=utf-8")}) as session:
        site, env = session.site, session.env
        folder = os.path.join(session.home, "downloads")
        os.makedirs(folder)
        with open(os.path.join(env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as dirs:
            dirs.write(f'XDG_DOWNLOAD_DIR="{folder}"\n')
        env = dict(env, HOME=session.home)
        site.forget()
        proc = subprocess.Popen([shell], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            site.wait_request(lambda rs: any(r.path == "/beacon/loaded" for r in rs), 60, "the page")
            window = wait_for(lambda: xdotool(env, "search", "--name", "^MIRVA$").split("\n")[0], 20, "the window")
            # One of each first, so neither pays for a cold start.
            shell_round(site, env, window, folder)
            curl_round(site, folder)
            bare_round(site, env, bare, folder)
            times = {"shell": [], "curl": [], "bare WebKitGTK": []}
            for _ in range(rounds):
                times["shell"].append(shell_round(site, env, window, folder))
                times["curl"].append(curl_round(site, folder))
                times["bare WebKitGTK"].append(bare_round(site, env, bare, folder))
        finally:
            stop(proc)
    mb = SIZE / 1e6
    speed = {name: mb / statistics.median(t) for name, t in times.items()}
    for name, t in times.items():
        each = ", ".join(f"{mb / x:.0f}" for x in t)
        print(f"{name}: median {speed[name]:.0f} MB/s over {rounds} rounds ({each})")
    print(f"mirva-desktop / curl: {speed['shell'] / speed['curl']:.2f} (target 0.90 or more)")
    print(f"mirva-desktop / bare WebKitGTK: {speed['shell'] / speed['bare WebKitGTK']:.2f}")


if __name__ == "__main__":
    main()
