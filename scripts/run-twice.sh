#!/usr/bin/env bash
# Runs a command and, when it fails, once more; both runs' output goes to the
# standard output and is appended to LOG, so the first failure stays in the log.
# Exits 0 when either run passed, else with the second run's status.
#   run-twice.sh LOG NAME COMMAND [ARG]...
set -uo pipefail
log=$1
name=$2
shift 2
for attempt in 1 2; do
  echo "== $name (run $attempt)" | tee -a "$log"
  "$@" 2>&1 | tee -a "$log"
  status=${PIPESTATUS[0]}
  [ "$status" -eq 0 ] && exit 0
  if [ "$attempt" -eq 1 ]; then
    echo "== $name failed with $status; once more" | tee -a "$log"
  fi
done
echo "== $name failed twice with $status (both runs in $log)" | tee -a "$log" >&2
exit "$status"
