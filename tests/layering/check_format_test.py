#!/usr/bin/python3
"""The format check on small trees with the repository's .clang-format: a tree whose
sources are formatted passes, and a source the formatter would change fails,
named; the formatter or the style file missing is an error of its own."""

import os
import shutil
import subprocess
import tempfile
import unittest

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(REPO, "scripts", "check-format.sh")

FORMATTED = "namespace x {\n\nint Twice(int v) { return 2 * v; }\n\n}  // namespace x\n"
UNFORMATTED = "namespace x {\nint Twice( int v ){return 2*v;}\n}\n"
# A table whose columns are its meaning, kept by the off and on comments.
KEPT = ("// clang-format off\nconst int kTable[] = {\n    1,    2,\n    30,   4,\n};\n"
        "// clang-format on\n")


@unittest.skipUnless(shutil.which("clang-format-14"), "clang-format-14 is not installed")
class CheckFormat(unittest.TestCase):
    def tree(self, files):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        shutil.copy(os.path.join(REPO, ".clang-format"), tmp.name)
        for path, text in files.items():
            full = os.path.join(tmp.name, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        return tmp.name

    def run_check(self, root, env=None):
        return subprocess.run([SCRIPT, root], capture_output=True, text=True, timeout=120,
                              env={**os.environ, **(env or {})})

    def test_formatted_sources_pass(self):
        root = self.tree({"a/x.cpp": FORMATTED, "a/x.h": "#pragma once\n", "b/table.h": KEPT,
                          "build/gen.cpp": UNFORMATTED, "notes.txt": UNFORMATTED})
        result = self.run_check(root)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "")

    def test_each_unformatted_source_is_named(self):
        root = self.tree({"a/x.cpp": FORMATTED, "a/y.cpp": UNFORMATTED, "b/z.h": UNFORMATTED,
                          "b/w.c": "int  v;\n"})
        result = self.run_check(root)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertEqual(result.stdout.splitlines(), [
            "a/y.cpp: not formatted as .clang-format says",
            "b/w.c: not formatted as .clang-format says",
            "b/z.h: not formatted as .clang-format says"])
        self.assertIn("3 file(s) differ", result.stderr)

    def test_in_a_checkout_only_tracked_files_count(self):
        root = self.tree({"a/x.cpp": FORMATTED, "a/untracked.cpp": UNFORMATTED})
        git = ["git", "-C", root, "-c", "user.name=t", "-c", "user.email=t@t"]
        subprocess.run(git + ["init", "-q"], check=True)
        subprocess.run(git + ["add", ".clang-format", "a/x.cpp"], check=True)
        self.assertEqual(self.run_check(root).returncode, 0)
        subprocess.run(git + ["add", "a/untracked.cpp"], check=True)
        result = self.run_check(root)
        self.assertEqual(result.returncode, 1)
        self.assertIn("a/untracked.cpp: not formatted", result.stdout)

    def test_a_missing_formatter_or_style_is_an_error(self):
        root = self.tree({"a/x.cpp": FORMATTED})
        result = self.run_check(root, {"CLANG_FORMAT": "no-such-clang-format"})
        self.assertEqual(result.returncode, 2)
        self.assertIn("no-such-clang-format is not installed", result.stderr)
        os.remove(os.path.join(root, ".clang-format"))
        result = self.run_check(root)
        self.assertEqual(result.returncode, 2)
        self.assertIn("has no .clang-format", result.stderr)


if __name__ == "__main__":
    unittest.main()
