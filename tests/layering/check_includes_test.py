#!/usr/bin/python3
"""The include-rule script on small generated trees: a tree that keeps its table
passes, and each kind of break fails naming the file and line that breaks it."""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(REPO, "scripts", "check-includes.py")

TABLE = """\
# Fixture

| subsystem | folder | target | may include |
| --- | --- | --- | --- |
| os | `platform` | `platform` | — |
| bus | `logbus` | `bus` | `platform` |
| producer | `gentl/api` | `gentl_api` | — |
| producer | `gentl/log` | `gentl_log` | `gentl/api` |
| producer | `gentl/gvcp` | `gentl_gvcp` | `gentl/api`, `logbus` |
| producer | `gentl/later` | `gentl_later` | `gentl/gvcp` |
| producer | `gentl/api/top` | `gentl_top` | `gentl/later` |
| producer | `gentl` | `Producer` | `gentl/gvcp`, `gentl/api/top` |
| emulator | `tools/camemu` | `camemu` | — |
| test support | `tests/support` | `support` | — |
| tests | `tests/*` | tests | `*`, `tests/support`, `tools/camemu` |
| benchmarks | `bench/gvcp` | `gvcp_bench` | `gentl/gvcp` |

More text.
"""

# The tree every case starts from; it keeps the table. gentl/gvcp includes
# platform only through logbus (what a folder may include is passed on), its
# tests include its private header, and a generated header is not checked.
BASE = {
    "README.md": TABLE,
    "platform/CMakeLists.txt": "add_library(platform STATIC udp.cpp)\n",
    "platform/include/platform/udp.h": "#pragma once\n",
    "platform/udp.cpp": '#include "platform/udp.h"\n',
    "logbus/CMakeLists.txt": "add_library(bus SHARED src/bus.cpp)\n",
    "logbus/include/bus/bus.h": '#pragma once\n#include "platform/udp.h"\n',
    "logbus/src/bus.cpp": '#include "bus/bus.h"\n#include "detail.h"\n',
    "logbus/src/detail.h": "#pragma once\n",
    "gentl/CMakeLists.txt": "add_library(Producer SHARED version.cpp)\n",
    "gentl/version.cpp": '#include "gentl/gvcp/hal.h"\n#include "generated_version.h"\n',
    "gentl/api/CMakeLists.txt": "add_library(gentl_api STATIC error.cpp)\n",
    "gentl/api/include/gentl/api/error.h": "#pragma once\n",
    "gentl/api/error.cpp": '#include "gentl/api/error.h"\n',
    "gentl/api/top/CMakeLists.txt": "add_library(gentl_top STATIC top.cpp)\n",
    "gentl/api/top/include/gentl/api/top/top.h": '#pragma once\n#include "gentl/later/later.h"\n',
    "gentl/api/top/top.cpp": '#include "gentl/api/top/top.h"\n#include <gentl/api/error.h>\n',
    "gentl/later/later.h": "#pragma once\n",
    "gentl/log/CMakeLists.txt": "add_library(gentl_log STATIC log.cpp)\n",
    "gentl/log/log.cpp": '#include <gentl/api/error.h>\n#include <vector>\n#include <generated_version.h>\n',
    "gentl/gvcp/CMakeLists.txt": "add_library(gentl_gvcp STATIC hal.cpp)\n",
    "gentl/gvcp/include/gentl/gvcp/hal.h": '#pragma once\n#include "gentl/api/error.h"\n',
    "gentl/gvcp/packet.h": "#pragma once\n",
    "gentl/gvcp/hal.cpp": '#include "gentl/gvcp/hal.h"\n#include "gentl/gvcp/packet.h"\n#include "platform/udp.h"\n',
    "tools/camemu/CMakeLists.txt": "add_library(camemu STATIC src/emu.cpp)\n",
    "tools/camemu/include/camemu/emu.h": "#pragma once\n",
    "tools/camemu/src/emu.cpp": '#include "camemu/emu.h"\n#include "wire.h"\n',
    "tools/camemu/src/wire.h": "#pragma once\n",
    "tests/support/CMakeLists.txt": "add_library(support STATIC peer.cpp)\n",
    "tests/support/peer.h": "#pragma once\n",
    "tests/support/peer.cpp": '#include "peer.h"\n',
    "tests/gentl/gvcp/CMakeLists.txt": "",
    "tests/gentl/gvcp/fixture.h": "#pragma once\n",
    "tests/gentl/gvcp/hal_test.cpp": textwrap.dedent("""\
        #include "gentl/gvcp/packet.h"
        #include "fixture.h"
        #include "support/peer.h"
        #include "camemu/emu.h"
        #include "platform/udp.h"
        """),
    "bench/CMakeLists.txt": "",
    "bench/gvcp/CMakeLists.txt": "add_executable(gvcp_bench hal_bench.cpp)\n",
    "bench/gvcp/hal_bench.cpp": '#include "gentl/gvcp/hal.h"\n',
}

# (what the case changes, files to add or replace, the text expected in the output)
FAILING = [
    ("a lower layer includes a higher one",
     {"platform/udp.cpp": '#include "platform/udp.h"\n#include "gentl/api/error.h"\n'},
     'platform/udp.cpp:2: platform may not include "gentl/api/error.h"'),
    ("a public header of a lower layer includes a higher one",
     {"gentl/api/include/gentl/api/error.h": '#pragma once\n#include "gentl/gvcp/hal.h"\n'},
     'gentl/api/include/gentl/api/error.h:2: gentl/api may not include "gentl/gvcp/hal.h"'),
    ("the deliverable includes a folder its row does not name",
     {"gentl/version.cpp": '#include "camemu/emu.h"\n'},
     'gentl/version.cpp:1: gentl may not include "camemu/emu.h"'),
    ("another folder includes a private header",
     {"gentl/version.cpp": '#include "gentl/gvcp/packet.h"\n'},
     'gentl/version.cpp:1: "gentl/gvcp/packet.h" is private to gentl/gvcp'),
    ("the emulator includes the producer",
     {"tools/camemu/src/emu.cpp": '#include "camemu/emu.h"\n#include "gentl/api/error.h"\n'},
     'tools/camemu/src/emu.cpp:2: tools/camemu may not include "gentl/api/error.h"'),
    ("tests include the tests of a folder above theirs",
     {"tests/gentl/api/CMakeLists.txt": "", "tests/gentl/api/error_test.cpp": '#include "fixture.h"\n',
      "tests/gentl/api/other.h": "#pragma once\n",
      "tests/gentl/gvcp/hal_test.cpp": '#include "gentl/api/error.h"\n#include "../api/other.h"\n'},
     'tests/gentl/api/error_test.cpp:1: tests of gentl/api may not include "fixture.h"'),
    ("tests include a folder above the one they test",
     {"tests/gentl/gvcp/hal_test.cpp": '\n\n#include "gentl/later/later.h"\n'},
     'tests/gentl/gvcp/hal_test.cpp:3: tests of gentl/gvcp may not include "gentl/later/later.h"'),
    ("a folder includes a row nested in one it names",
     {"gentl/log/log.cpp": '#include "gentl/api/top/top.h"\n'},
     'gentl/log/log.cpp:1: gentl/log may not include "gentl/api/top/top.h"'),
    ("a row nested in a named one passes on nothing",
     {"gentl/log/log.cpp": '#include "gentl/api/error.h"\n#include "gentl/later/later.h"\n'},
     'gentl/log/log.cpp:2: gentl/log may not include "gentl/later/later.h"'),
    ("tests include through a row nested in the folder they test",
     {"tests/gentl/api/CMakeLists.txt": "", "tests/gentl/api/error_test.cpp": '#include "gentl/later/later.h"\n'},
     'tests/gentl/api/error_test.cpp:1: tests of gentl/api may not include "gentl/later/later.h"'),
    ("an angle-bracket include of a higher layer",
     {"platform/udp.cpp": '#include <platform/udp.h>\n#include <gentl/api/error.h>\n'},
     'platform/udp.cpp:2: platform may not include "gentl/api/error.h"'),
    ("an angle-bracket include of a private header",
     {"gentl/version.cpp": '#include <gentl/gvcp/packet.h>\n'},
     'gentl/version.cpp:1: "gentl/gvcp/packet.h" is private to gentl/gvcp'),
    ("a benchmark includes a test file",
     {"bench/gvcp/hal_bench.cpp": '#include "gentl/gvcp/hal.h"\n#include "tests/gentl/gvcp/fixture.h"\n'},
     'bench/gvcp/hal_bench.cpp:2: bench/gvcp may not include "tests/gentl/gvcp/fixture.h"'),
    ("a folder that builds targets has no row",
     {"gentl/stream/CMakeLists.txt": "add_library(gentl_stream STATIC s.cpp)\n",
      "gentl/stream/s.cpp": '#include "gentl/api/error.h"\n'},
     "gentl/stream/s.cpp: folder gentl/stream is not in the README's folder table"),
    ("a top folder has no row",
     {"driver/lwf.cpp": "int x;\n"},
     "driver/lwf.cpp: folder driver is not in the README's folder table"),
    ("the tests of a folder without a row",
     {"tests/gentl/stream/CMakeLists.txt": "", "tests/gentl/stream/s_test.cpp": "int x;\n",
      "gentl/stream/CMakeLists.txt": "add_library(gentl_stream STATIC)\n"},
     "folder tests/gentl/stream is not in the README's folder table"),
    ("a row's target is not the one its folder builds",
     {"gentl/api/CMakeLists.txt": "add_library(gentl_error STATIC error.cpp)\n"},
     "target gentl_api is not defined in gentl/api/CMakeLists.txt"),
    ("an include string two files of the tree end in",
     {"gentl/api/include/gentl/api/error.h": '#pragma once\n#include "dup.h"\n',
      "platform/x/dup.h": "", "logbus/src/x/dup.h": ""},
     '"dup.h" could be any of'),
]


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


def run(root, *extra):
    return subprocess.run([sys.executable, SCRIPT, "--root", root, *extra],
                          capture_output=True, text=True, timeout=60)


class CheckIncludes(unittest.TestCase):
    def tree(self, changes=None):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        write_tree(tmp.name, {**BASE, **(changes or {})})
        return tmp.name

    def test_a_tree_that_keeps_its_table_passes(self):
        # Includes down the layers, private headers in their own folder and in its
        # tests, a row for a folder not made yet (gentl/later) and headers of no file.
        result = run(self.tree())
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "")

    def test_each_break_fails_naming_where(self):
        for what, changes, expected in FAILING:
            with self.subTest(what):
                result = run(self.tree(changes))
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(expected, result.stdout)

    def test_every_break_is_reported_not_only_the_first(self):
        changes = {}
        for _, c, _ in (FAILING[0], FAILING[1], FAILING[3], FAILING[4]):  # four different files
            changes.update(c)
        result = run(self.tree(changes))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(len(result.stdout.splitlines()), 4, result.stdout)

    def test_a_table_that_cannot_be_read_is_an_error_of_its_own(self):
        cases = [
            ("no table", {"README.md": "# nothing here\n"}, "no table with the columns"),
            ("a row naming a folder not in the table",
             {"README.md": TABLE.replace("`gentl/api`, `logbus`", "`gentl/api`, `logbux`")},
             "may include logbux, which is not a folder of the table"),
            ("a folder twice", {"README.md": TABLE.replace("| os | `platform` | `platform` | — |",
                                                          "| os | `platform` | `platform` | — |\n"
                                                          "| os | `platform` | `p2` | — |")},
             "folder platform is already in the table"),
            ("a second table", {"README.md": TABLE + "\n| subsystem | folder | target | may include |\n"},
             "a second folder table"),
        ]
        for what, changes, expected in cases:
            with self.subTest(what):
                result = run(self.tree(changes))
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertIn(expected, result.stderr)


# Includes the table of this repository must refuse, each added to one file of a copy
# of the tree: (file, include). Each names a higher layer through a folder nested in
# one the including folder may include (the exported functions inside gentl/api).
TREE_REFUSED = [
    ("gentl/log/log_record.cpp", "gentl/modules/device.h"),
    ("sdk/foundation/NodeMapUtility.cpp", "gentl/gvcp/hal_gev.h"),
    ("sdk/include/Pellix/IBuffer.h", "gentl/gvcp/command_packets.h"),
]


class ThisTree(unittest.TestCase):
    """The table of this repository on a copy of its tree."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        root = cls.tmp.name
        shutil.copy(os.path.join(REPO, "README.md"), root)
        tops = [t for t in os.listdir(REPO) if os.path.isdir(os.path.join(REPO, t, "")) and
                not t.startswith((".", "build")) and os.path.exists(os.path.join(REPO, t, "CMakeLists.txt"))]
        for top in tops:
            shutil.copytree(os.path.join(REPO, top), os.path.join(root, top), symlinks=True,
                            ignore=shutil.ignore_patterns(".git", "build*"))
        cls.root = root

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_tree_keeps_its_table(self):
        result = run(self.root)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_includes_up_the_layers_are_refused(self):
        for path, include in TREE_REFUSED:
            for form in (f'"{include}"', f"<{include}>"):
                with self.subTest(path=path, include=form):
                    full = os.path.join(self.root, path)
                    with open(full, encoding="utf-8") as f:
                        kept = f.read()
                    try:
                        with open(full, "w", encoding="utf-8") as f:
                            f.write(kept + f"#include {form}\n")
                        result = run(self.root)
                    finally:
                        with open(full, "w", encoding="utf-8") as f:
                            f.write(kept)
                    self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                    line = kept.count("\n") + 1
                    self.assertIn(f'{path}:{line}: ', result.stdout)
                    self.assertIn(f'may not include "{include}"', result.stdout)


if __name__ == "__main__":
    unittest.main()
