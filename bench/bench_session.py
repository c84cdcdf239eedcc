"""What both benchmarks run in: a private home, an X server of their own
(unless DISPLAY is set), and the fixture site (tests/support/site_server.py)
on the end-to-end configuration's port, with the benchmark's own pages.

    with bench_session("mirva-bench-", pages) as session:
        session.site, session.env, session.home
"""
import contextlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from site_server import SiteServer  # noqa: E402

PORT = 47613  # the end-to-end configuration's site


def start_xvfb():
    """Xvfb on a display number it picks itself: (process, ":N")."""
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
    os.close(r)
    if not number.strip():
        xvfb.wait()
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + number.decode().strip()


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
        xvfb, env["DISPLAY"] = start_xvfb()
    return env, xvfb


class Session:
    def __init__(self, site, env, home):
        self.site = site
        self.env = env
        self.home = home


@contextlib.contextmanager
def bench_session(prefix, pages, port=PORT):
    """The site on `port` serving `pages` (path -> (body, type) or a function
    giving them), a private home and display; all gone at the end."""
    # The port is fixed: a test of the same program may hold it for a while.
    site = SiteServer(pages=pages, port=port, wait_port=60).start()
    home = tempfile.mkdtemp(prefix=prefix)
    xvfb = None
    try:
        env, xvfb = private_session(home)
        yield Session(site, env, home)
    finally:
        site.close()
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)


def stop(proc):
    """Asks the program to end (as a session's end does), then kills it
    after 10 s."""
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
