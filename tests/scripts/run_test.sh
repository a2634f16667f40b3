#!/usr/bin/env bash
# scripts/run.sh --seconds 30 without a display (and a slow sqlite3): it
# ends Halometer after 30 s on the clock, names the run database,
# reports at least two growing counts of recorded measurements, exits 0, keeps
# the camera's full sensor as the run's region, and leaves no namespace and no
# process of its run behind.
#   run_test.sh <source folder> <build folder>
set -uo pipefail
source_dir=$1
build_dir=$2
. "$(dirname "$0")/main_job_common.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/halometer-main-job.XXXXXX")
trap 'rm -rf "$work"' EXIT

namespaces() { ls /run/netns 2>/dev/null | grep '^halometer-' | sort; }
namespaces >"$work/namespaces-before"
# A slow reader: every sqlite3 of run.sh takes 3 s more, so that counting
# turns of its loop instead of seconds would run well past the 30 s.
mkdir "$work/bin"
printf '#!/bin/sh\nsleep 3\nexec %s "$@"\n' "$(command -v sqlite3)" >"$work/bin/sqlite3"
chmod +x "$work/bin/sqlite3"
# Each line of run.sh's output also with the second it came.
env -u DISPLAY -u WAYLAND_DISPLAY PATH="$work/bin:$PATH" SKIP_BUILD=1 BUILD_DIR="$build_dir" RUN_DIR="$work/run" \
    timeout -k 5 120 "$source_dir/scripts/run.sh" --seconds 30 2>&1 | tee "$work/out" |
    while IFS= read -r line; do echo "$(date +%s) $line"; done >"$work/stamped"
code=${PIPESTATUS[0]}

[ "$code" -eq 0 ] || fail "run.sh exited with $code"
grep -qx "Camera emulator EMU0001 at 169.254.10.2" "$work/out" || fail "no camera line"
grep -Eqx "Display: :[0-9]+ \(Xvfb\)" "$work/out" || fail "no Xvfb display line"
database=$(sed -n 's/^Run database: //p' "$work/out")
[ -n "$database" ] || fail "no run database line"
case "$database" in "$work/run/data/"*.sqlite) ;; *) fail "run database outside the run folder: $database" ;; esac
[ -f "$database" ] || fail "the run database $database is gone"
grep -q "^Log file: $work/run/data/Mirstad Works/Halo Meter/logs/[0-9]\{8\}\.log$" "$work/out" || fail "no log line"
mapfile -t counts < <(sed -n 's/^Measurements recorded: \([0-9]*\)$/\1/p' "$work/out")
[ "${#counts[@]}" -ge 2 ] || fail "fewer than two counts"
for ((i = 1; i < ${#counts[@]}; i++)); do
    [ "${counts[i]}" -ge "${counts[i - 1]}" ] || fail "the count fell: ${counts[*]}"
done
[ "${counts[-1]}" -gt "${counts[0]}" ] || fail "the count did not grow: ${counts[*]}"
last=$(tail -n 1 "$work/out")
[ "$last" = "Halometer exited with 0; the run database stays at $database." ] || fail "last line: $last"
rows=$(sqlite3 -readonly "$database" "SELECT COUNT(*) FROM main;") || fail "the run database cannot be read"
[ "$rows" -ge "${counts[-1]}" ] || fail "the database holds $rows rows, fewer than reported"
# --seconds 30 is time on the clock: Halometer's window is up until its end
# is asked for 30 s later (one slow count may overrun), and its exit follows.
shown=$(awk '$2 == "Display:" { print $1; exit }' "$work/stamped")
ended=$(awk '$2 == "Halometer" && $3 == "exited" { print $1; exit }' "$work/stamped")
[ -n "$shown" ] && [ -n "$ended" ] || fail "no display or exit line"
[ $((ended - shown)) -le 44 ] || fail "30 s took $((ended - shown)) s"
conf="$work/run/data/Mirstad Works/Halo Meter/conf.ini"
grep -qx 'default\\devices\\camera\\1\\roiWidth=2448' "$conf" || fail "the region is not the full sensor"

# Nothing of the run stays: no namespace more than before, and none of the
# processes that wrote into the run folder (emulator, Halometer).
# A namespace's name carries its run.sh's pid: one of a main job still running
# beside this one (another test run on the machine) is not this run's.
left=""
for ns in $(namespaces | comm -13 "$work/namespaces-before" -); do
    pid=${ns#halometer-*-}
    [ -d "/proc/${pid%%-*}" ] || left="$left $ns"
done
[ -z "$left" ] || fail "namespaces left:$left"
for proc in /proc/[0-9]*; do
    if ls -l "$proc/fd" 2>/dev/null | grep -qF -- "$work/run"; then
        fail "process ${proc#/proc/} left: $(tr '\0' ' ' <"$proc/cmdline")"
    fi
done
echo "run.sh: ${counts[*]} measurements, exit 0, nothing left"
