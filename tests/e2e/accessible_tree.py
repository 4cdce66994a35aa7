#!/usr/bin/python3
"""Reads a running program's accessibility tree from outside, as a screen
reader does: over AT-SPI, from the accessibility registry.

    accessible_tree.py --pid N [--wait S]
        prints the application's tree, one node a line: role, name and
        "[focused]" on the node that has the keyboard focus
    accessible_tree.py --pid N --focused
        prints only the focused node(s), "nothing focused" when none is
    accessible_tree.py --pid N --expect "push button=Vollbild" ...
        exit status 0 when every role=name pair is in the tree, 1 (listing
        the missing ones) when not; the role "*" matches any role
    accessible_tree.py --pid N --known "frame=Vistaro" --absent "*=Tastenkürzel" ...
        exit status 0 when the --known pair is in the tree and none of the
        --absent pairs is; a tree that could not be read holds nothing, so
        its absence says nothing without a node known to be there
    accessible_tree.py --pid N --press "push button=Vollbild"
        runs the node's press action, as a screen reader's user does; exit
        status 1 when there is no such node or it has no press action

The application is found by its process id or, with --name, by its name
(case-insensitive). Exit status 2: no such application is registered.

The program must have registered with the registry, which with Qt 6.4 needs
all of the following (tests/e2e/lib.sh, e2e_start_accessibility does it):
- a session bus (DBUS_SESSION_BUS_ADDRESS) on which the name org.a11y.Bus
  is already owned when the program starts: Qt asks org.a11y.Bus for the
  accessibility bus's address (GetAddress) only once it sees that name.
  at-spi-bus-launcher (at-spi2-core) owns it; a session bus with the
  standard session configuration starts it on the first call to it
  (/usr/share/dbus-1/services/org.a11y.Bus.service).
- QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 in the program's environment: otherwise
  Qt connects only when org.a11y.Status reports IsEnabled or
  ScreenReaderEnabled, which no desktop sets here.
- the registry, at-spi2-registryd, on the accessibility bus: that bus (a
  dbus-daemon of the launcher's) starts it on demand. Qt embeds the program's
  root there; this script asks the registry for its applications.
This script needs the same session bus (the registry's bus is found through
it) and python3-pyatspi with gir1.2-atspi-2.0.
"""
import argparse
import sys
import time

import pyatspi


def find_application(pid, name):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        try:
            if pid is not None and app.get_process_id() == pid:
                return app
            if name is not None and (app.name or "").lower() == name.lower():
                return app
        except Exception:  # an application that ended meanwhile
            continue
    return None


def walk(node, depth=0):
    """(depth, node) for the node and every node below it. Nodes that go
    away during the walk (a page closing, the overlay fading) are skipped."""
    yield depth, node
    try:
        children = list(node)
    except Exception:
        return
    for child in children:
        if child is not None:
            yield from walk(child, depth + 1)


def describe(node):
    try:
        role, name = node.getRoleName(), node.name or ""
        focused = node.getState().contains(pyatspi.STATE_FOCUSED)
    except Exception:
        return None
    return role, name, focused


def press(node):
    """Runs the node's press action (Qt names it "Press")."""
    try:
        actions = node.queryAction()
        for i in range(actions.nActions):
            if actions.getName(i) == "Press":
                return bool(actions.doAction(i))
    except Exception:
        pass
    return False


def matches(pair, role, name):
    wanted_role, wanted_name = pair
    return name == wanted_name and wanted_role in ("*", role)


def parse_pair(text):
    role, sep, name = text.partition("=")
    if not sep:
        raise argparse.ArgumentTypeError(f"'{text}' is not role=name")
    return role, name


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    which = parser.add_mutually_exclusive_group(required=True)
    which.add_argument("--pid", type=int)
    which.add_argument("--name")
    parser.add_argument("--wait", type=float, default=0,
                        help="seconds to wait for the application to register")
    parser.add_argument("--focused", action="store_true")
    parser.add_argument("--expect", type=parse_pair, nargs="+", default=[])
    parser.add_argument("--absent", type=parse_pair, nargs="+", default=[])
    parser.add_argument("--known", type=parse_pair,
                        help="a role=name pair that is in the tree whenever it was read (--absent needs it)")
    parser.add_argument("--press", type=parse_pair)
    args = parser.parse_args()
    if args.absent and not args.known:
        parser.error("--absent needs --known: a node that shows the tree was read")

    deadline = time.monotonic() + args.wait
    app = find_application(args.pid, args.name)
    while app is None and time.monotonic() < deadline:
        time.sleep(0.5)
        app = find_application(args.pid, args.name)
    if app is None:
        print(f"no application {args.pid or args.name} in the accessibility registry", file=sys.stderr)
        return 2

    nodes = []
    for depth, node in walk(app):
        described = describe(node)
        if described:
            nodes.append((depth, *described, node))

    def found(pair):
        return any(matches(pair, role, name) for _, role, name, _, _ in nodes)

    if args.press:
        for _, role, name, _, node in nodes:
            if matches(args.press, role, name):
                if press(node):
                    return 0
                print(f"{role}={name} has no press action that ran")
                return 1
        print("missing: {}={}".format(*args.press))
        return 1

    if args.expect or args.absent:
        if args.absent and not found(args.known):
            print("the tree was not read: missing {}={}".format(*args.known))
            return 1
        missing = [p for p in args.expect if not found(p)]
        unwanted = [p for p in args.absent if found(p)]
        for role, name in missing:
            print(f"missing: {role}={name}")
        for role, name in unwanted:
            print(f"present: {role}={name}")
        return 1 if missing or unwanted else 0

    if args.focused:
        focused = [(role, name) for _, role, name, focus, _ in nodes if focus]
        for role, name in focused:
            print(f"{role}: {name}")
        if not focused:
            print("nothing focused")
        return 0

    for depth, role, name, focus, _ in nodes:
        print(f"{'  ' * depth}{role}: {name}{' [focused]' if focus else ''}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
