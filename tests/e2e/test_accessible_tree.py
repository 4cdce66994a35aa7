#!/usr/bin/python3
"""accessible_tree.py's checks against a stand-in for the accessibility
registry (the real one is read by e2e_keyboard_access): an absence passes
only on a tree that was really read, shown by a node known to be there."""
import contextlib
import importlib.util
import io
import pathlib
import sys
import types
import unittest
from unittest import mock

STATE_FOCUSED = "focused"


class Node:
    """An accessible node; `unreadable` makes its children (or, with
    "everything", also its role) fail to read, as AT-SPI calls do when the
    program's side does not answer."""

    def __init__(self, role, name, children=(), unreadable=None, pid=None):
        self.role, self.name, self.children, self.unreadable, self.pid = role, name, list(children), unreadable, pid

    def __iter__(self):
        if self.unreadable:
            raise RuntimeError("the program does not answer")
        return iter(self.children)

    def getRoleName(self):
        if self.unreadable == "everything":
            raise RuntimeError("the program does not answer")
        return self.role

    def getState(self):
        return types.SimpleNamespace(contains=lambda state: False)

    def get_process_id(self):
        return self.pid


def load_script(desktop):
    pyatspi = types.ModuleType("pyatspi")
    pyatspi.STATE_FOCUSED = STATE_FOCUSED
    pyatspi.Registry = types.SimpleNamespace(getDesktop=lambda index: desktop)
    path = pathlib.Path(__file__).with_name("accessible_tree.py")
    spec = importlib.util.spec_from_file_location("accessible_tree", path)
    module = importlib.util.module_from_spec(spec)
    with mock.patch.dict(sys.modules, {"pyatspi": pyatspi}):
        spec.loader.exec_module(module)
    return module


def run(application, *arguments):
    """The script's exit status and output for a program with pid 7 whose
    tree is `application`."""
    script = load_script([application])
    out = io.StringIO()
    with mock.patch.object(sys, "argv", ["accessible_tree.py", "--pid", "7", *arguments]), \
            contextlib.redirect_stdout(out), contextlib.redirect_stderr(out):
        try:
            status = script.main()
        except SystemExit as exit:  # argparse's usage errors
            status = exit.code
    return status, out.getvalue()


def program(unreadable=None, *pages):
    window = Node("frame", "Vistaro", [Node("push button", "Einstellungen"), *pages])
    return Node("application", "vistaro", [window], unreadable=unreadable, pid=7)


KNOWN = ("--known", "frame=Vistaro")


class AbsenceNeedsAReadTree(unittest.TestCase):
    def test_cases(self):
        keys = Node("panel", "Tastenkürzel")
        cases = [
            # what, tree, arguments, exit status
            ("absent from a tree that was read", program(), [*KNOWN, "--absent", "*=Tastenkürzel"], 0),
            ("present", program(None, keys), [*KNOWN, "--absent", "*=Tastenkürzel"], 1),
            ("children that cannot be read", program("children"), [*KNOWN, "--absent", "*=Tastenkürzel"], 1),
            ("nothing that can be read", program("everything"), [*KNOWN, "--absent", "*=Tastenkürzel"], 1),
            ("without a known node", program("children"), ["--absent", "*=Tastenkürzel"], 2),
            ("the known node elsewhere than the tree says", program(), ["--known", "frame=Andere",
                                                                        "--absent", "*=Tastenkürzel"], 1),
            ("expected as well, and there", program(None, keys), [*KNOWN, "--expect", "*=Tastenkürzel",
                                                                  "--absent", "*=Senderliste"], 0),
            ("expected on a tree that was read", program(), ["--expect", "push button=Einstellungen"], 0),
            ("expected on a tree that cannot be read", program("children"),
             ["--expect", "push button=Einstellungen"], 1),
        ]
        for what, tree, arguments, status in cases:
            with self.subTest(what):
                got, output = run(tree, *arguments)
                self.assertEqual(got, status, output)

    def test_says_why(self):
        status, output = run(program("children"), *KNOWN, "--absent", "*=Tastenkürzel")
        self.assertEqual(status, 1)
        self.assertIn("the tree was not read: missing frame=Vistaro", output)


if __name__ == "__main__":
    unittest.main()
