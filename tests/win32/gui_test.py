#!/usr/bin/env python3
"""The Windows engine's windows, menus, keys, window state and restart, driven
like a user would under Wine: real keys and clicks through xdotool on the test
program (mirva-desktop-wine.exe), whose stand-in web view writes one line per
request to a log file. One program start per case where it can be.

Usage: gui_test.py PROGRAM CASE [--screenshot PATH]
Needs DISPLAY (an X server, Xvfb in CI) and WINEPREFIX; exits 77 (skipped)
without a display.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

DEADLINE = 60.0  # generous: Wine starts slowly on a loaded machine
SITE = "https://www.mirva.fr"


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wait_for(what, condition, deadline=DEADLINE):
    """Polls `condition` until it gives something true; fails after `deadline`."""
    end = time.monotonic() + deadline
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.1)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, check=False).stdout.strip()


def windows_named(title):
    found = xdotool("search", "--onlyvisible", "--name", "^" + re.escape(title) + "$")
    return [w for w in found.split() if w]


def geometry(window):
    text = xdotool("getwindowgeometry", window)
    pos = re.search(r"Position: (-?\d+),(-?\d+)", text)
    size = re.search(r"Geometry: (\d+)x(\d+)", text)
    if not pos or not size:
        return None
    return tuple(int(v) for v in pos.groups() + size.groups())


class Run:
    """One test's folder: the view's log and the configuration folder."""

    def __init__(self, program):
        self.program = program
        self.dir = tempfile.mkdtemp(prefix="mirva-win32-")
        self.log = os.path.join(self.dir, "view.log")
        self.config = os.path.join(self.dir, "config")
        self.procs = []

    def start(self, *args, single_instance=False, own_config=True):
        env = dict(os.environ)
        if single_instance:
            env["MIRVA_SINGLE_INSTANCE"] = "1"
        env["MIRVA_FAKE_VIEW_LOG"] = wine_path(self.log)
        if own_config:
            env["MIRVA_CONFIG_DIR"] = wine_path(self.config)
        out = open(os.path.join(self.dir, "output-%d.txt" % len(self.procs)), "wb")
        proc = subprocess.Popen(["wine", self.program, *args], env=env, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT)
        self.procs.append(proc)
        return proc

    def lines(self):
        try:
            with open(self.log, encoding="utf-8") as f:
                return [line.rstrip("\n") for line in f]
        except FileNotFoundError:
            return []

    def wait_line(self, line, after=0):
        """Waits for `line` among the log's lines from index `after`; its index."""
        def found():
            lines = self.lines()
            for i in range(after, len(lines)):
                if lines[i] == line:
                    return i + 1
            return None
        return wait_for("log line %r (log: %r)" % (line, self.lines()), found) - 1

    def creations(self):
        return [l for l in self.lines() if l.startswith("main create ")]

    def main_window(self, count=1):
        """The main window, once `count` views have been made and it shows."""
        wait_for("view %d" % count, lambda: len(self.creations()) >= count)
        window = wait_for("the window", lambda: windows_named("MIRVA"))[0]
        xdotool("windowactivate", "--sync", window)
        xdotool("windowfocus", "--sync", window)
        return window

    def click_view(self, window):
        x, y, w, h = geometry(window)
        xdotool("mousemove", str(x + w // 2), str(y + h // 2), "click", "1")

    def finish(self, proc, code=0):
        try:
            rc = proc.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end")
        if rc != code:
            raise AssertionError("exit code %d, not %d" % (rc, code))

    def close(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        # A restarted program is no child of ours: a failed case would leave
        # it on the display for the next one. Its X connection ends it.
        for title in ("MIRVA", "Journal"):
            for window in windows_named(title):
                xdotool("windowkill", window)
        shutil.rmtree(self.dir, ignore_errors=True)


def key(*keys):
    for k in keys:
        xdotool("key", "--clearmodifiers", k)


def menu_title_position(window, title_index):
    # The bar's titles from the left: measured on the screenshot once, as
    # offsets from the window's corner, then found again by pixels below.
    x, y, _, _ = geometry(window)
    return x + [24, 88, 146, 200][title_index], y + 9


# ---- cases ----

def case_keys(program, _args):
    """Ctrl+[, Ctrl+] and Ctrl+Shift+H reach the shell as menu events, which
    steps the view's history and sends it home; Ctrl+W closes the last window
    and the program ends with 0."""
    run = Run(program)
    try:
        proc = run.start()
        window = run.main_window()
        start = len(run.lines())
        table = [
            ("ctrl+bracketleft", "main back"),
            ("ctrl+bracketright", "main forward"),
            ("ctrl+shift+h", "main navigate " + SITE + "/explore/events"),
        ]
        at = start
        for keys, line in table:
            key(keys)
            at = run.wait_line(line, at) + 1
        # Editing keys are left to the page: no menu command for Ctrl+C.
        key("ctrl+c")
        key("ctrl+w")
        run.finish(proc, 0)
        assert "main edit copy" not in run.lines(), run.lines()
        assert not windows_named("MIRVA")
    finally:
        run.close()


def pixel(path, x, y):
    out = subprocess.run(["convert", path, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"],
                         capture_output=True, text=True, check=True).stdout
    m = re.search(r"\((\d+),(\d+),(\d+)", out.splitlines()[-1])
    return tuple(int(v) for v in m.groups())


def brightness(rgb):
    return sum(rgb) / 3


def case_menus(program, args):
    """Menus opened by the mouse and by Alt: the chosen items reach the shell
    (Navigation), the web view (Édition), the system's opener (Aide) and the
    window (Fenêtre, which closes it and ends the program with 0)."""
    screenshot = args[args.index("--screenshot") + 1] if "--screenshot" in args else None
    run = Run(program)
    try:
        proc = run.start()
        window = run.main_window()
        x, y, w, h = geometry(window)
        shot = os.path.join(run.dir, "shot.png")
        # Below the "Navigation" title, where its menu opens: the dark view
        # before, the light menu after.
        probe = (x + 218, y + 56)
        def shows(dark):
            subprocess.run(["import", "-window", "root", shot], check=True)
            level = brightness(pixel(shot, *probe))
            return level < 60 if dark else level > 150
        wait_for("the dark view", lambda: shows(True))
        title_x, title_y = menu_title_position(window, 1)
        xdotool("mousemove", str(title_x), str(title_y), "click", "1")
        wait_for("the Navigation menu", lambda: shows(False))
        if screenshot:
            subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", screenshot],
                           check=True)
        # "Suivant", the second item.
        xdotool("mousemove", str(title_x + 20), str(y + 19 + 2 + 17 + 8), "click", "1")
        at = run.wait_line("main forward")

        # By the keyboard: Alt opens the bar on "Édition"; Copier is its third
        # item after the separator is skipped.
        key("alt", "Down", "Down", "Down", "Down", "Return")
        at = run.wait_line("main edit copy", at)
        # Aide: the about item, then "MIRVA sur le web". (Left from the first
        # title would go to the window's system menu first.)
        key("alt", "Right", "Right", "Right", "Down", "Down", "Return")
        at = run.wait_line("system open " + SITE, at)
        # Fenêtre: Réduire, Agrandir, Fermer la fenêtre.
        key("alt", "Right", "Right", "Down", "Up", "Return")
        run.finish(proc, 0)
    finally:
        run.close()


def case_state(program, _args):
    """Moved and resized, closed, started again: the window comes back where
    and as large as it was, from the state file in the configuration folder."""
    run = Run(program)
    try:
        proc = run.start()
        window = run.main_window()
        first = geometry(window)
        target = (first[0] + 37, first[1] + 29, first[2] - 113, first[3] - 61)
        xdotool("windowmove", window, str(target[0]), str(target[1]))
        xdotool("windowsize", window, str(target[2]), str(target[3]))
        wait_for("the move", lambda: geometry(window) == target)
        key("ctrl+w")
        run.finish(proc, 0)
        with open(os.path.join(run.config, ".window-state.json"), encoding="utf-8") as f:
            saved = json.load(f)["main"]
        assert saved["width"] < 1280 and saved["height"] < 800, saved

        proc = run.start()
        window = run.main_window(count=2)
        wait_for("the same geometry (had %r)" % (target,), lambda: geometry(window) == target)
        key("ctrl+w")
        run.finish(proc, 0)
    finally:
        run.close()


def case_appdata(program, _args):
    """Without a folder of its own, the window state goes where Windows keeps
    a user's roaming settings: %APPDATA%\\fr.mirva.desktop."""
    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    users = os.path.join(prefix, "drive_c", "users")
    def state_files():
        found = []
        for user in os.listdir(users):
            path = os.path.join(users, user, "AppData", "Roaming", "fr.mirva.desktop", ".window-state.json")
            if os.path.exists(path):
                found.append(path)
        return found
    for path in state_files():
        os.remove(path)
    run = Run(program)
    try:
        proc = run.start(own_config=False)
        run.main_window()
        key("ctrl+w")
        run.finish(proc, 0)
        files = state_files()
        assert len(files) == 1, files
        with open(files[0], encoding="utf-8") as f:
            assert "main" in json.load(f)
        assert not os.path.exists(run.config)
    finally:
        run.close()


def case_restart(program, _args):
    """The relaunch item starts a new process with the same window, where it
    was, without the deep link the first one handled; the old process ends."""
    run = Run(program)
    try:
        link = "mirva-desktop://auth/callback?code=k3y"
        callback = "main navigate " + SITE + "/auth/callback?code=k3y"
        # An option passes on to the new process; the link does not.
        proc = run.start("--journal", link)
        window = run.main_window()
        run.wait_line(callback)
        moved = geometry(window)
        moved = (moved[0] + 23, moved[1] + 17, moved[2], moved[3])
        xdotool("windowmove", window, str(moved[0]), str(moved[1]))
        wait_for("the move", lambda: geometry(window) == moved)
        run.click_view(window)
        key("F12")
        run.finish(proc, 0)
        creations = wait_for("a second view", lambda: run.creations()[1:] and run.creations())
        pids = [re.search(r"pid (\d+)$", c).group(1) for c in creations]
        assert pids[0] != pids[1], creations
        window = run.main_window(count=2)
        wait_for("the same geometry", lambda: geometry(window) == moved)
        assert run.lines().count(callback) == 1, run.lines()
        journals = [l for l in run.lines() if l.startswith("journal create ")]
        assert len(journals) == 2, run.lines()
        key("ctrl+w")
        journal = wait_for("the journal window", lambda: windows_named("Journal"))[0]
        xdotool("windowactivate", "--sync", journal)
        key("ctrl+w")
        wait_for("the new process's end", lambda: not windows_named("MIRVA") and not windows_named("Journal"))
    finally:
        run.close()


def case_handover(program, _args):
    """One instance per user: a later launch hands its login link to the
    running one through the pipe, which finishes the login in its window; the
    launch makes no window and ends with 0. A launch with only something else
    than a login link changes nothing."""
    run = Run(program)
    try:
        first = run.start(single_instance=True)
        run.main_window()
        callback = "main navigate " + SITE + "/auth/callback?code=h4nd"
        second = run.start("--", "mirva-desktop://auth/callback?code=h4nd", single_instance=True)
        run.finish(second, 0)
        run.wait_line(callback)
        third = run.start("https://ailleurs.example/", single_instance=True)
        run.finish(third, 0)
        assert len(run.creations()) == 1, run.lines()
        assert not [l for l in run.lines() if "ailleurs" in l], run.lines()
        assert first.poll() is None
        window = run.main_window()
        xdotool("windowfocus", "--sync", window)
        key("ctrl+w")
        run.finish(first, 0)
    finally:
        run.close()


def case_missing_runtime(program, args):
    """The real program where WebView2 is missing (as under Wine): one box
    that says what to install, then the program ends with 1, having made no
    window of its own."""
    screenshot = args[args.index("--screenshot") + 1] if "--screenshot" in args else None
    run = Run(program)
    try:
        proc = run.start()
        box = wait_for("the message box", lambda: windows_named("MIRVA"))[0]
        if screenshot:
            x, y, w, h = geometry(box)
            shot = os.path.join(run.dir, "shot.png")
            subprocess.run(["import", "-window", "root", shot], check=True)
            subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", screenshot], check=True)
        assert not windows_named("Journal")
        # The box may take its keys a moment after it shows: Return until it
        # goes (its only button).
        # Found again each time: the first window of that name may have
        # been the previous program's, going away.
        def answered():
            # Without a window manager, the X focus may still point where
            # the previous program's window was: given to the box itself.
            for window in windows_named("MIRVA"):
                xdotool("windowactivate", "--sync", window)
                xdotool("windowfocus", "--sync", window)
            key("Return")
            try:
                proc.wait(timeout=0.5)
            except subprocess.TimeoutExpired:
                return False
            return True
        wait_for("the box to be answered", answered)
        run.finish(proc, 1)
        assert not windows_named("MIRVA")
    finally:
        run.close()


CASES = {"keys": case_keys, "menus": case_menus, "state": case_state, "restart": case_restart, "handover": case_handover,
         "appdata": case_appdata,
         "missing_runtime": case_missing_runtime}


def main():
    if len(sys.argv) < 3 or sys.argv[2] not in CASES:
        print(__doc__, file=sys.stderr)
        return 2
    if not os.environ.get("DISPLAY") or shutil.which("xdotool") is None:
        print("skipped: no display or no xdotool")
        return 77
    CASES[sys.argv[2]](sys.argv[1], sys.argv[3:])
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
