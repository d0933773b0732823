#!/usr/bin/env python3
"""Checks that every #include of the tree points inward across the layers and that no folders
include each other in a circle. Prints each include that breaks a rule; exits 1 if one does.

Usage: scripts/check-includes.py [tree root, default the one holding this script]
"""
import os
import re
import sys

# Each folder's layer, by the longest folder prefix that holds it: a subfolder takes its
# parent's layer, so src/core/echo/ is core. The window units are the files of src/ itself; a
# new subfolder of src/ needs a line here.
LAYERS = [
    ("src/core", "core"),
    ("src/platform", "platform"),
    ("src/helper", "helper"),
    ("src", "window"),
    ("tests", "tests"),
    ("bench", "bench"),
    ("fuzz", "fuzz"),
    ("tools", "tools"),
]
SOURCE = {"core", "platform", "helper", "window"}
MAY_INCLUDE = {
    "core": {"core"},
    "platform": {"platform", "core"},
    "helper": {"helper", "core"},
    "window": {"window", "platform", "core"},
    "tests": SOURCE | {"tests"},
    "bench": SOURCE | {"tests", "bench"},
    "fuzz": SOURCE | {"tests", "fuzz"},
    "tools": SOURCE | {"tools"},
}
WITHOUT_QT = {"core", "helper"}
# The folders a quoted include is looked up in after the including file's own, as the builds'
# include paths have them.
INCLUDE_PATHS = ["src", "tests", "bench"]

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_HEADER = re.compile(r"^(Q[A-Z]\w*|Qt\w*/.*)$")


def layer_of(folder):
    """The layer of a folder of the tree, None for a subfolder of src/ that has none."""
    for prefix, layer in LAYERS:
        if folder == prefix or folder.startswith(prefix + "/"):
            if layer == "window" and folder != prefix:
                return None
            return layer
    return None


def sources(root):
    for top, _ in LAYERS:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    yield os.path.relpath(os.path.join(folder, name), root)


def resolve(root, including, header):
    """The tree's file that an include names, None for one outside the tree or generated."""
    for base in [os.path.dirname(including)] + INCLUDE_PATHS:
        path = os.path.normpath(os.path.join(base, header))
        if os.path.isfile(os.path.join(root, path)):
            return path
    return None


def circles(edges):
    """The folders that include each other in a circle, each circle a sorted list (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(folder):
        index[folder] = low[folder] = len(index)
        stack.append(folder)
        on_stack.add(folder)
        for target in sorted(edges.get(folder, ())):
            if target not in index:
                visit(target)
                low[folder] = min(low[folder], low[target])
            elif target in on_stack:
                low[folder] = min(low[folder], index[target])
        if low[folder] == index[folder]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == folder:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for folder in sorted(edges):
        if folder not in index:
            visit(folder)
    return found


def check(root):
    """Each broken rule as a line of text."""
    problems = []
    edges = {}  # folder -> {folder: the first include that makes the edge}
    for path in sources(root):
        folder = os.path.dirname(path)
        layer = layer_of(folder)
        if layer is None:
            problems.append(f"{path}: {folder}/ has no layer; give it a line in "
                            "scripts/check-includes.py")
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                close = ">" if match.group(1) == "<" else '"'
                where = f"{path}:{number}: #include {match.group(1)}{match.group(2)}{close}"
                target = resolve(root, path, match.group(2))
                if target is None:
                    if layer in WITHOUT_QT and QT_HEADER.match(match.group(2)):
                        problems.append(f"{where}: {layer} has no Qt")
                    continue
                target_folder = os.path.dirname(target)
                target_layer = layer_of(target_folder)
                if target_layer not in MAY_INCLUDE[layer]:
                    allowed = ", ".join(sorted(MAY_INCLUDE[layer]))
                    problems.append(f"{where}: {layer} includes {target_layer or target_folder}; "
                                    f"it may include only {allowed}")
                if target_folder != folder:
                    edges.setdefault(folder, {}).setdefault(target_folder, where)
    for circle in circles(edges):
        members = set(circle)
        problems.append("folders in a circle: " + " ".join(f"{f}/" for f in circle))
        for folder in circle:
            for target, where in sorted(edges[folder].items()):
                if target in members:
                    problems.append(f"  {where}")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = check(os.path.abspath(root))
    for problem in problems:
        print(problem)
    if problems:
        print("check-includes: the includes above point outward or close a circle")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
