#!/usr/bin/env bash
# check-exports.sh LIBRARY PATTERN
# Fails when the shared LIBRARY defines a dynamic symbol that is not its API: every
# symbol `nm -D --defined-only` lists, demangled, must match the extended regular
# expression PATTERN. Typeinfo, typeinfo names, vtables and thunks are checked by
# the name of what they belong to; the linker's own symbols are allowed. The library
# must export at least one symbol of its pattern.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 LIBRARY PATTERN" >&2
  exit 2
fi
lib=$1
pattern=$2
if ! raw=$(nm -D --defined-only "$lib"); then
  echo "$lib: nm failed" >&2
  exit 2
fi
names=$(awk 'NF >= 3 { print $3 }' <<<"$raw" | c++filt | sort -u |
  sed -E 's/^(typeinfo name for|typeinfo for|vtable for|VTT for|construction vtable for|non-virtual thunk to|virtual thunk to|covariant return thunk to|guard variable for) //')
api=$(grep -Ec -- "$pattern" <<<"$names" || true)
stray=$(grep -Ev -- "$pattern" <<<"$names" | grep -Ev '^(_init|_fini|_edata|_end|__bss_start)$' || true)
if [ -n "$stray" ]; then
  echo "$lib exports $(wc -l <<<"$stray") symbol(s) outside its API:"
  sed 's/^/  /' <<<"$stray"
  exit 1
fi
if [ "$api" -eq 0 ]; then
  echo "$lib exports nothing of its API"
  exit 1
fi
echo "$lib: $api exported symbol(s), all of its API"
