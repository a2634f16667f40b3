#!/usr/bin/env bash
# Fails on every C/C++ source of the tree that clang-format-14 would change under
# the tree's .clang-format, naming each (mend one with `clang-format-14 -i FILE`;
# code whose layout is its meaning stands between `// clang-format off` and `on`).
# The files are those git tracks when ROOT is a checkout, otherwise every source
# below it. CLANG_FORMAT names another formatter binary.
#
# Usage: check-format.sh [ROOT]   (default: this checkout)
# Exit status: 0 when every file is formatted, 1 when one is not, 2 when the
# formatter or the style file is missing.
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
formatter=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$formatter" >/dev/null 2>&1; then
  echo "check-format: $formatter is not installed (Debian: apt-get install clang-format-14)" >&2
  exit 2
fi
if [ ! -f "$root/.clang-format" ]; then
  echo "check-format: $root has no .clang-format" >&2
  exit 2
fi
cd "$root"
patterns=('*.h' '*.hh' '*.hpp' '*.inl' '*.c' '*.cc' '*.cpp' '*.cxx')
list() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1 && [ "$(git rev-parse --show-toplevel)" = "$root" ]; then
    git ls-files -z -- "${patterns[@]}"
  else
    find . -path ./.git -prune -o -path './build*' -prune -o -type f \
      \( -name '*.h' -o -name '*.hh' -o -name '*.hpp' -o -name '*.inl' -o -name '*.c' -o -name '*.cc' \
         -o -name '*.cpp' -o -name '*.cxx' \) -printf '%P\0'
  fi
}
# One formatter run per file, six at a time; each file that would change is printed.
unformatted=$(list | FORMATTER="$formatter" xargs -0 -r -P 6 -n 1 sh -c \
  '"$FORMATTER" --style=file "$1" | cmp -s - "$1" || printf "%s\n" "$1"' sh | LC_ALL=C sort)
if [ -n "$unformatted" ]; then
  while IFS= read -r file; do printf '%s: not formatted as .clang-format says\n' "$file"; done <<<"$unformatted"
  echo "check-format: $(printf '%s\n' "$unformatted" | wc -l) file(s) differ from .clang-format" >&2
  exit 1
fi
