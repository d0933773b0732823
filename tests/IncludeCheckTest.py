#!/usr/bin/env python3
"""scripts/check-includes.py over small trees of its own: each case a few files and whether
the check passes them."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts",
                     "check-includes.py")

# (what the case shows, {file: its includes}, None when the check passes it, or words of its
# report)
CASES = [
    ("the layers as they stand", {
        "src/core/A.h": ["<string>"],
        "src/core/A.cpp": ['"core/A.h"'],
        "src/platform/P.h": ['"core/A.h"', "<QString>"],
        "src/helper/H.cpp": ['"core/A.h"'],
        "src/Unit1.h": ['"platform/P.h"', '"Unit2.h"'],
        "src/Unit2.h": ['"Unit1.h"', '"core/A.h"'],
        "src/main.cpp": ['"Unit1.h"', '"ui_Unit1.h"'],
        "tests/T.cpp": ['"Unit1.h"', '"support/S.h"', '"core/A.h"'],
        "tests/support/S.h": ['"core/A.h"'],
        "bench/B.cpp": ['"support/S.h"', '"Unit1.h"', '"B.h"'],
        "bench/B.h": [],
        "fuzz/F.cpp": ['"support/S.h"', '"core/A.h"'],
    }, None),
    ("core includes platform", {
        "src/core/A.h": ['"platform/P.h"'], "src/platform/P.h": []}, "core includes platform"),
    ("core includes a window unit", {"src/core/A.h": ['"Unit1.h"'], "src/Unit1.h": []},
     "core includes window"),
    ("core includes Qt", {"src/core/A.cpp": ["<QString>"]}, "core has no Qt"),
    ("core includes a Qt module's header", {"src/core/A.cpp": ["<QtCore/QObject>"]},
     "core has no Qt"),
    ("the helper includes Qt", {"src/helper/H.cpp": ["<QByteArray>"]}, "helper has no Qt"),
    ("the helper includes platform", {
        "src/helper/H.cpp": ['"platform/P.h"'], "src/platform/P.h": []},
     "helper includes platform"),
    ("platform includes a window unit", {
        "src/platform/P.h": ['"Unit1.h"'], "src/Unit1.h": []}, "platform includes window"),
    ("platform includes the helper", {
        "src/platform/P.h": ['"helper/H.h"'], "src/helper/H.h": []},
     "platform includes helper"),
    ("core includes a test's header", {
        "src/core/A.h": ['"support/S.h"'], "tests/support/S.h": []}, "core includes tests"),
    ("a subfolder of core is core", {
        "src/core/echo/E.h": ['"platform/P.h"'], "src/platform/P.h": []},
     "core includes platform"),
    ("a subfolder of platform includes core's subfolder", {
        "src/platform/list/L.h": ['"core/echo/E.h"'], "src/core/echo/E.h": ['"core/A.h"'],
        "src/core/A.h": []}, None),
    ("a subfolder of src with no layer", {"src/extra/X.h": []}, "src/extra/ has no layer"),
    ("two core folders include each other", {
        "src/core/echo/E.h": ['"core/list/L.h"'], "src/core/list/L.h": ['"core/echo/E.h"']},
     "folders in a circle: src/core/echo/ src/core/list/"),
    ("a circle through three folders of tests", {
        "tests/a/A.h": ['"b/B.h"'], "tests/b/B.h": ['"c/C.h"'], "tests/c/C.h": ['"a/A.h"']},
     "folders in a circle: tests/a/ tests/b/ tests/c/"),
    ("a folder and its subfolder include each other", {
        "src/core/A.h": ['"core/echo/E.h"'], "src/core/echo/E.h": ['"core/A.h"']},
     "folders in a circle: src/core/ src/core/echo/"),
    ("an include beside the file, found in its own folder", {
        "tests/support/S.cpp": ['"S.h"'], "tests/support/S.h": []}, None),
]


class IncludeCheck(unittest.TestCase):
    def test_cases(self):
        for name, files, report in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for path, includes in files.items():
                    os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                    with open(os.path.join(root, path), "w") as text:
                        text.writelines(f"#include {include}\n" for include in includes)
                run = subprocess.run([sys.executable, CHECK, root], capture_output=True,
                                     text=True, timeout=60)
                output = run.stdout + run.stderr
                if report is None:
                    self.assertEqual(run.returncode, 0, output)
                else:
                    self.assertEqual(run.returncode, 1, output)
                    self.assertIn(report, output)


if __name__ == "__main__":
    unittest.main()
