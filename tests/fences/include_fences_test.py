#!/usr/bin/env python3
"""tools/fences/include_fences.py on small trees of its own: each crossing it
must find fails the check with the file, line and header, and what the
layers allow passes."""

import os
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "fences", "include_fences.py")

# Three areas bottom up (lib, s3 on lib, locks on s3) beside one more on lib
# (platform), their tests, header-only fixtures and a fence not built here.
FENCES = """\
fence\tsrc/lib\ttavilund_lib\ttavilund_lib
fence\tsrc/s3\ttavilund_s3\ttavilund_s3
fence\tsrc/platform\ttavilund_platform\ttavilund_platform
fence\tsrc/locks\ttavilund_locks\ttavilund_locks
fence\tsrc/shell/gtk\ttavilund_shell_gtk\t-
fence\ttests/support\ttavilund_test_support\ttavilund_test_support
fence\ttests/fixtures\t-\t-\ttransparent
fence\ttests/s3\ttavilund_s3\ts3_tests
fence\ttests/locks\ttavilund_locks\tlocks_tests
target\ttavilund_lib\t-
target\ttavilund_s3\ttavilund_lib
target\ttavilund_platform\ttavilund_lib
target\ttavilund_locks\ttavilund_s3
target\ttavilund_test_support\ttavilund_lib
target\ts3_tests\ttavilund_s3,tavilund_test_support
target\tlocks_tests\ttavilund_locks,tavilund_test_support
"""

# A tree in which every include stays inside its fence.
CLEAN = {
    "src/lib/result.hpp": "#pragma once\n#include <string>\n",
    "src/lib/detail/codecs.hpp": '#include "lib/result.hpp"\n',
    "src/lib/reader.hpp": '#include "lib/detail/codecs.hpp"\n',
    "src/s3/store.hpp": '#include "lib/reader.hpp"\n#include "s3/detail/page.hpp"\n',
    "src/s3/detail/page.hpp": '#include "lib/result.hpp"\n',
    "src/s3/store.cpp": '#include "s3/store.hpp"\n#include "detail/page.hpp"\n',
    "src/platform/folders.hpp": '#include "lib/result.hpp"\n',
    "src/locks/checkout.cpp": '#include "s3/store.hpp"\n#include "lib/result.hpp"\n',
    "src/locks/checkout.hpp": '#include "s3/store.hpp"\n',
    # Not built in this configuration: not checked.
    "src/shell/gtk/window.cpp": '#include "locks/nothing_here.hpp"\n#include "s3/detail/page.hpp"\n',
    "tests/support/moto.hpp": '#include "lib/result.hpp"\n',
    "tests/fixtures/bucket.hpp": '#include "s3/store.hpp"\n#include "support/moto.hpp"\n',
    "tests/s3/page_test.cpp": '#include "s3/detail/page.hpp"\n#include "fixtures/bucket.hpp"\n',
    "tests/s3/helpers.hpp": '#include "s3/store.hpp"\n',
    "tests/locks/checkout_test.cpp": (
        '#include "locks/checkout.hpp"\n#include "s3/helpers.hpp"\n#include "../s3/helpers.hpp"\n'
        '#include "fixtures/bucket.hpp"\n'
    ),
}


def run(files, fences=FENCES):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        fence_file = os.path.join(root, "fences.txt")
        with open(fence_file, "w", encoding="utf-8") as f:
            f.write(fences)
        stamp = os.path.join(root, "stamp")
        p = subprocess.run(
            [sys.executable, TOOL, "--source", root, "--fences", fence_file, "--stamp", stamp],
            capture_output=True,
            text=True,
        )
        return p.returncode, p.stderr, os.path.exists(stamp)


class IncludeFences(unittest.TestCase):
    def test_a_tree_inside_its_fences_passes_and_writes_the_stamp(self):
        code, err, stamped = run(CLEAN)
        self.assertEqual((code, err, stamped), (0, "", True))

    def test_each_crossing_fails_the_check_and_names_file_line_and_header(self):
        cases = [
            # An include up the layers.
            ("src/s3/up.cpp", '#include "lib/result.hpp"\n#include "locks/checkout.hpp"\n',
             'src/s3/up.cpp:2: includes locks/checkout.hpp (src/locks)'),
            # Sideways: an area the includer does not link.
            ("src/s3/aside.hpp", '#include "platform/folders.hpp"\n',
             'src/s3/aside.hpp:1: includes platform/folders.hpp (src/platform)'),
            # Another area's internal header, from a library above it.
            ("src/locks/inner.cpp", '\n#include "s3/detail/page.hpp"\n',
             'src/locks/inner.cpp:2: includes s3/detail/page.hpp, a header internal to src/s3'),
            # Another area's internal header, from that area's tests' neighbours.
            ("tests/locks/inner_test.cpp", '#include "s3/detail/page.hpp"\n',
             'tests/locks/inner_test.cpp:1: includes s3/detail/page.hpp, a header internal to src/s3'),
            # A test reaching above the library it tests.
            ("tests/s3/up_test.cpp", '#include "locks/checkout.hpp"\n',
             'tests/s3/up_test.cpp:1: includes locks/checkout.hpp (src/locks)'),
            # The test support library reaching above the library it links.
            ("tests/support/s3_helper.hpp", '#include "s3/store.hpp"\n',
             'tests/support/s3_helper.hpp:1: includes s3/store.hpp (src/s3)'),
            # A fixture's include, in the tests of a lower area.
            ("tests/fixtures/desk.hpp", '#include "locks/checkout.hpp"\n', None),
        ]
        for rel, text, expected in cases:
            with self.subTest(rel):
                files = dict(CLEAN)
                files[rel] = text
                if rel == "tests/fixtures/desk.hpp":
                    files["tests/s3/desk_test.cpp"] = '#include "fixtures/bucket.hpp"\n#include "fixtures/desk.hpp"\n'
                    expected = ("tests/fixtures/desk.hpp:1 via tests/s3/desk_test.cpp:2: "
                                "includes locks/checkout.hpp (src/locks)")
                code, err, stamped = run(files)
                self.assertEqual(code, 1, err)
                self.assertFalse(stamped)
                self.assertIn(expected, err)
                self.assertIn("1 include(s) cross a fence", err)

    def test_a_fixture_is_checked_in_each_test_that_includes_it(self):
        files = dict(CLEAN)
        files["tests/fixtures/desk.hpp"] = '#include "locks/checkout.hpp"\n'
        files["tests/locks/desk_test.cpp"] = '#include "fixtures/desk.hpp"\n'
        self.assertEqual(run(files)[0], 0)
        files["tests/s3/desk_test.cpp"] = '#include "fixtures/desk.hpp"\n'
        code, err, _ = run(files)
        self.assertEqual(code, 1)
        self.assertIn("via tests/s3/desk_test.cpp:1", err)

    def test_an_allowed_crossing_passes_for_its_file_alone(self):
        files = dict(CLEAN)
        files["tests/fixtures/desk.hpp"] = '#include "locks/checkout.hpp"\n'
        files["tests/s3/desk_test.cpp"] = '#include "fixtures/desk.hpp"\n'
        files["tests/s3/other_test.cpp"] = '#include "locks/checkout.hpp"\n'
        code, err, _ = run(files, FENCES + "allow\ttests/fixtures/desk.hpp\tlocks/checkout.hpp\n")
        self.assertEqual(code, 1)
        self.assertIn("tests/s3/other_test.cpp:1:", err)
        self.assertNotIn("desk", err)

    def test_a_source_file_outside_every_fence_stops_the_check(self):
        files = dict(CLEAN)
        files["src/unknown/thing.cpp"] = '#include "lib/result.hpp"\n'
        code, err, stamped = run(files)
        self.assertEqual((code, stamped), (2, False))
        self.assertIn("src/unknown/thing.cpp lies in no fence", err)


if __name__ == "__main__":
    unittest.main()
