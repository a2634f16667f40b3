#!/usr/bin/python3
"""Checks every #include of the source tree against the folder table of the README.

The table (the one whose header reads `subsystem | folder | target | may include`) says,
per folder, which other folders its files may include. A row speaks for its own files
only: a file belongs to the longest folder of the table it lies in, so a folder inside
another is a row of its own, and naming a folder names none of the folders inside it.
What a folder may include it passes on: a folder may include what the folders it names
may include. A folder always includes its own files.

Beyond the table:
- a folder with an `include/` directory shares only what is in it: other folders include
  its public headers, never the private ones beside its sources;
- `tests/<folder>` tests the table's `<folder>`: it may include that folder's files,
  public and private, what that folder may include, and what the `tests/*` row names;
- a folder that builds its own CMake targets needs its own row (a new folder fails until
  the table says where it stands); rows for folders that do not exist yet are fine;
- a row's target, when its folder has a CMakeLists.txt, must be defined there.

Include strings are resolved the way the build finds them: `"..."` beside the including
file first; then, and for `<...>` too, in a folder's `include/`, from the repository
root or from `tests/`, and otherwise by the one file of the tree whose path ends in it.
Strings that name no file of the tree (system and generated headers) are not checked.

Exit status: 0 when every include is allowed, 1 when one is not (each is printed as
file:line), 2 when the table cannot be read.
"""

import argparse
import os
import re
import sys

SOURCE_TOPS = ["app", "imageprim", "sdk", "gentl", "driver", "logbus", "platform", "genapi", "evscore", "tools", "tests", "bench"]
SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".inl", ".c", ".cc", ".cpp", ".cxx")
HEADER_COLUMNS = ["subsystem", "folder", "target", "may include"]
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
TESTS_PATTERN = "tests/*"

# Includes of this checkout that break the table until the files move where the
# table puts them (the profiler to app/profiler, the beam maker to tools/beamgen).
# Each entry is (file, include string); an entry that no longer matches is reported,
# so the list only shrinks. Used only when checking this checkout itself.
PENDING_MOVES = set()


class TableError(Exception):
    pass


class Row:
    def __init__(self, folder, targets, may_include, line):
        self.folder = folder
        self.targets = targets
        self.may_include = may_include
        self.line = line


def backticked(cell):
    return re.findall(r"`([^`]+)`", cell)


def read_table(readme):
    """Returns the rows of the folder table, in table order."""
    try:
        with open(readme, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise TableError(f"{readme}: {e.strerror}")
    start = None
    for i, line in enumerate(lines):
        cells = [c.strip().lower() for c in line.strip().strip("|").split("|")]
        if cells == HEADER_COLUMNS:
            if start is not None:
                raise TableError(f"{readme}:{i + 1}: a second folder table (the first is at line {start})")
            start = i + 1
    if start is None:
        raise TableError(f"{readme}: no table with the columns {' | '.join(HEADER_COLUMNS)}")
    rows = {}
    for i in range(start + 1, len(lines)):
        line = lines[i].strip()
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in line.strip("|").split("|")]
        if len(cells) != len(HEADER_COLUMNS):
            raise TableError(f"{readme}:{i + 1}: {len(cells)} cells, the folder table has {len(HEADER_COLUMNS)}")
        folders = backticked(cells[1])
        if len(folders) != 1:
            raise TableError(f"{readme}:{i + 1}: the folder cell must name one `folder`")
        folder = folders[0].strip("/")
        if folder in rows:
            raise TableError(f"{readme}:{i + 1}: folder {folder} is already in the table "
                             f"(line {rows[folder].line})")
        rows[folder] = Row(folder, backticked(cells[2]), [m.strip("/") for m in backticked(cells[3])], i + 1)
    if not rows:
        raise TableError(f"{readme}:{start}: the folder table has no rows")
    for row in rows.values():
        for entry in row.may_include:
            if entry == "*" and row.folder == TESTS_PATTERN:
                continue
            if entry not in rows:
                raise TableError(f"{readme}:{row.line}: {row.folder} may include {entry}, "
                                 f"which is not a folder of the table")
    return rows


def under(path, folder):
    return path == folder or path.startswith(folder + "/")


def owner(path, rows):
    """The row folder a path belongs to: the longest folder of the table it lies in."""
    best = None
    for folder in rows:
        if folder != TESTS_PATTERN and under(path, folder) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def closure(folder, rows):
    """Row folders whose own files `folder` may include (besides its own): the rows it
    names and what those may include, never the rows nested inside them."""
    seen = set()
    todo = list(rows[folder].may_include)
    while todo:
        entry = todo.pop()
        if entry in seen or entry == "*":
            continue
        seen.add(entry)
        todo.extend(rows[entry].may_include)
    return seen


class Checker:
    def __init__(self, root, rows, pending=()):
        self.root = root
        self.rows = rows
        self.pending = set(pending)
        self.pending_used = set()
        self.problems = []
        self.files = []
        for top in SOURCE_TOPS:
            for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
                dirnames.sort()
                for name in sorted(filenames):
                    if name.endswith(SOURCE_SUFFIXES):
                        self.files.append(os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/"))
        self.file_set = set(self.files)
        self.by_name = {}
        for f in self.files:
            self.by_name.setdefault(f.rsplit("/", 1)[-1], []).append(f)
        self.include_roots = sorted({f.split("/include/")[0] + "/include" for f in self.files if "/include/" in f})
        self.include_roots += ["", "tests"]
        self.rooted = {}

    def problem(self, where, text):
        self.problems.append(f"{where}: {text}")

    def resolve(self, including, text, quoted=True):
        """The tree file an include string names, None for a header outside the tree."""
        if quoted:
            here = os.path.dirname(including)
            beside = os.path.normpath(os.path.join(here, text)).replace(os.sep, "/")
            if beside in self.file_set:
                return beside
        if text not in self.rooted:
            self.rooted[text] = next((c for c in (os.path.normpath(os.path.join(base, text)).replace(os.sep, "/")
                                                   for base in self.include_roots) if c in self.file_set), None)
        if self.rooted[text] is not None:
            return self.rooted[text]
        matches = [f for f in self.by_name.get(text.rsplit("/", 1)[-1], []) if f.endswith("/" + text)]
        if len(matches) > 1:
            mine = owner(including, self.rows)
            matches = [f for f in matches if mine is not None and owner(f, self.rows) == mine] or matches
        if len(matches) > 1:
            return matches
        return matches[0] if matches else None

    def subject(self, path):
        """(row folder, folder under test or None) for a source file; None when it has no row."""
        mine = owner(path, self.rows)
        if path.startswith("tests/") and (mine is None or not mine.startswith("tests/")):
            if TESTS_PATTERN not in self.rows:
                return None
            tested = owner(path[len("tests/"):], self.rows)
            if tested is None or tested.startswith(("tests/", "bench")):
                return None
            return (TESTS_PATTERN, tested)
        if mine is None:
            return None
        return (mine, None)

    def unlisted_folder(self, path, folder, prefix=""):
        """The first folder between `folder` and the file that builds targets of its own."""
        parts = os.path.dirname(path).split("/")
        for depth in range(len(folder.split("/")) + 1, len(parts) + 1):
            candidate = "/".join(parts[:depth])
            if os.path.exists(os.path.join(self.root, prefix + candidate, "CMakeLists.txt")):
                return prefix + candidate
        return None

    def check_targets(self):
        for row in self.rows.values():
            cmake = os.path.join(self.root, row.folder, "CMakeLists.txt")
            if "*" in row.folder or not os.path.exists(cmake):
                continue
            with open(cmake, encoding="utf-8") as f:
                text = f.read()
            for target in row.targets:
                if not re.search(r"\badd_(library|executable)\(\s*" + re.escape(target) + r"[\s)]", text):
                    self.problem(f"README.md:{row.line}", f"target {target} is not defined in {row.folder}/CMakeLists.txt")

    def allowed(self, sub, target):
        """(allowed, from another folder) for an include of `target` by a file of `sub`."""
        folder, tested = sub
        target_sub = self.subject(target)
        if target_sub == sub:
            return True, False
        if target_sub is None:
            return False, True
        if folder == TESTS_PATTERN:
            if target_sub == (tested, None):
                return True, False
            below = closure(tested, self.rows)
            # Tests may also use the test helpers of the folders below theirs.
            if target_sub[0] == TESTS_PATTERN:
                return target_sub[1] in below, True
            permitted = below | closure(TESTS_PATTERN, self.rows)
        else:
            if target_sub[0] == TESTS_PATTERN:
                return False, True
            permitted = closure(folder, self.rows)
        return target_sub[0] in permitted, True

    def run(self):
        self.check_targets()
        unlisted = {}
        for path in self.files:
            sub = self.subject(path)
            if sub is None:
                unlisted.setdefault(os.path.dirname(path), path)
                continue
            if sub[0] == TESTS_PATTERN:
                extra = self.unlisted_folder(path[len("tests/"):], sub[1], "tests/")
            else:
                extra = self.unlisted_folder(path, sub[0])
            if extra is not None:
                unlisted.setdefault(extra, path)
                continue
            self.check_file(path, sub)
        for folder, path in sorted(unlisted.items()):
            self.problem(path, f"folder {folder} is not in the README's folder table")
        for path, text in sorted(self.pending - self.pending_used):
            self.problem(path, f'"{text}" is no longer a pending move: remove it from PENDING_MOVES')
        return self.problems

    def check_file(self, path, sub):
        with open(os.path.join(self.root, path), encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        shown_folder = f"tests of {sub[1]}" if sub[0] == TESTS_PATTERN else sub[0]
        for number, line in enumerate(lines, 1):
            m = INCLUDE_RE.match(line)
            if not m:
                continue
            text = m.group(1) or m.group(2)
            where = f"{path}:{number}"
            target = self.resolve(path, text, quoted=m.group(1) is not None)
            if target is None:
                continue
            if isinstance(target, list):
                self.problem(where, f'"{text}" could be any of {", ".join(target)}')
                continue
            ok, foreign = self.allowed(sub, target)
            target_owner = owner(target, self.rows) or os.path.dirname(target)
            if not ok and (path, text) in self.pending:
                self.pending_used.add((path, text))
                continue
            if not ok:
                self.problem(where, f'{shown_folder} may not include "{text}" ({target}, in {target_owner})')
                continue
            if foreign and target_owner in self.rows:
                public = os.path.join(target_owner, "include")
                if os.path.isdir(os.path.join(self.root, public)) and not under(target, public):
                    self.problem(where, f'"{text}" is private to {target_owner} ({target}); '
                                        f'other folders include only what is in {public}/')


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(here), help="repository root (default: this checkout)")
    parser.add_argument("--readme", help="file with the folder table (default: ROOT/README.md)")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    try:
        rows = read_table(args.readme or os.path.join(root, "README.md"))
    except TableError as e:
        print(f"check-includes: {e}", file=sys.stderr)
        return 2
    own = os.path.realpath(root) == os.path.realpath(os.path.dirname(here))
    problems = Checker(root, rows, PENDING_MOVES if own else ()).run()
    for p in problems:
        print(p)
    if problems:
        print(f"check-includes: {len(problems)} problem(s) with the folder table", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
