#!/usr/bin/env python3
"""Prints, as one JSON document, what assistive technologies are told of one
process's windows: every object of that process reachable from the AT-SPI
desktop, with its role, name, description and states.

Usage: accessibility_tree.py PID

Objects of other processes (the web engine's page processes, whose documents
hang under the view) are not followed: what a page says is the page's own.
The walk is bounded in depth and in objects, so a tree that never ends
cannot hold the test.
"""
import json
import sys

import pyatspi

MAX_DEPTH = 60
MAX_OBJECTS = 5000

STATES = {
    "focusable": pyatspi.STATE_FOCUSABLE,
    "focused": pyatspi.STATE_FOCUSED,
    "showing": pyatspi.STATE_SHOWING,
    "visible": pyatspi.STATE_VISIBLE,
    "sensitive": pyatspi.STATE_SENSITIVE,
    "editable": pyatspi.STATE_EDITABLE,
    "active": pyatspi.STATE_ACTIVE,
}


def pid_of(accessible):
    try:
        return accessible.get_process_id()
    except Exception:  # an object gone meanwhile
        return None


def describe(accessible, path):
    states = accessible.getState()
    return {
        "path": path,
        "role": accessible.getRoleName(),
        "name": accessible.name or "",
        "description": accessible.description or "",
        "states": sorted(k for k, v in STATES.items() if states.contains(v)),
    }


def walk(root, pid):
    found = []
    stack = [(root, 0, root.getRoleName())]
    while stack and len(found) < MAX_OBJECTS:
        accessible, depth, path = stack.pop()
        try:
            found.append(describe(accessible, path))
            count = accessible.childCount if depth < MAX_DEPTH else 0
        except Exception as error:  # pylint: disable=broad-except
            found.append({"path": path, "error": str(error)})
            continue
        children = []
        for i in range(min(count, MAX_OBJECTS)):
            try:
                child = accessible.getChildAtIndex(i)
            except Exception:  # pylint: disable=broad-except
                continue
            if child is None or pid_of(child) != pid:
                continue
            children.append((child, depth + 1, path + "/" + child.getRoleName()))
        stack.extend(reversed(children))
    return found


def main():
    pid = int(sys.argv[1])
    pyatspi.setTimeout(5000, 20000)
    desktop = pyatspi.Registry.getDesktop(0)
    objects = []
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and pid_of(app) == pid:
            objects.extend(walk(app, pid))
    json.dump({"objects": objects}, sys.stdout, ensure_ascii=False)
    sys.stdout.write("\n")
    return 0 if objects else 1


if __name__ == "__main__":
    sys.exit(main())
