#!/usr/bin/env bash
# scripts/run-twice.sh, as the ThreadSanitizer pass of the test command uses it: a
# command that passes runs once; one that fails once passes on its second run with
# the first failure kept in the log; one that fails twice fails with its status.
#   run_twice_test.sh <source folder>
set -uo pipefail
run_twice="$1/scripts/run-twice.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/run-twice.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A command that fails its first N runs (counted in a file) and then passes.
cat >"$work/flaky" <<'SH'
#!/usr/bin/env bash
count_file=$1 failures=$2
n=$(( $(cat "$count_file" 2>/dev/null || echo 0) + 1 ))
echo "$n" >"$count_file"
if [ "$n" -le "$failures" ]; then echo "failure number $n"; exit 3; fi
echo "passed on run $n"
SH
chmod +x "$work/flaky"

# failures before passing | expected status | expected runs
cases=("0 0 1" "1 0 2" "2 3 2" "5 3 2")
for c in "${cases[@]}"; do
  read -r failures want_status want_runs <<<"$c"
  rm -f "$work/count" "$work/log"
  "$run_twice" "$work/log" flaky "$work/flaky" "$work/count" "$failures" >"$work/out" 2>&1
  status=$?
  [ "$status" -eq "$want_status" ] || fail "$failures failures: status $status, not $want_status"
  runs=$(cat "$work/count")
  [ "$runs" -eq "$want_runs" ] || fail "$failures failures: $runs runs, not $want_runs"
  if [ "$failures" -ge 1 ]; then
    grep -qx "failure number 1" "$work/log" || fail "$failures failures: the first failure is not in the log"
    grep -qx "failure number 1" "$work/out" || fail "$failures failures: the first failure is not shown"
  fi
done
echo "run-twice: all cases passed"
