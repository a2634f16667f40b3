#!/usr/bin/env bash
# scripts/run.sh --seconds 40 on an X server of this test: the window as the
# operator sees it at 30 s (run_window.png in the output folder), and the run
# database's last 50 rows measuring the emulator's demo beam: D4-sigma major
# and minor within 3 % of its 1/e^2 diameters (twice its --widths 180,120),
# the centroid within 2 px of its centre (1500,820 on the 2448 x 2048 sensor,
# kept in centred coordinates, y up: 276, 204) and the peak below saturation.
#   run_window_test.sh <source folder> <build folder> <output folder>
set -uo pipefail
source_dir=$1
build_dir=$2
out_dir=$3
. "$(dirname "$0")/main_job_common.sh"
for tool in Xvfb import xwininfo sqlite3; do
    command -v "$tool" >/dev/null || { echo "no $tool here: skipped" >&2; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/halometer-run-window.XXXXXX")
xvfb_pid=""
run_pid=""
cleanup() {
    [ -n "$run_pid" ] && kill -TERM "$run_pid" 2>/dev/null && wait "$run_pid"
    [ -n "$xvfb_pid" ] && kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid"
    rm -rf "$work"
}
trap cleanup EXIT

# The test's own display, reached by its socket file from the run's host
# namespace too. Xvfb names the display it took on the descriptor given.
exec 3>"$work/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1080x24 >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$work/display")
touch "$work/out"

start=$(date +%s)
SKIP_BUILD=1 BUILD_DIR="$build_dir" RUN_DIR="$work/run" \
    timeout -k 5 150 "$source_dir/scripts/run.sh" --seconds 40 >"$work/out" 2>&1 &
run_pid=$!

# At 30 s: the screen as it is then.
while kill -0 "$run_pid" 2>/dev/null && [ $(($(date +%s) - start)) -lt 30 ]; do sleep 0.5; done
kill -0 "$run_pid" 2>/dev/null || fail "run.sh ended before 30 s"
xwininfo -root -tree | grep -q '"Halo Meter"' || fail "no window \"Halo Meter\" at 30 s"
import -window root "$out_dir/run_window.png" || fail "no screenshot"
wait "$run_pid"
code=$?
run_pid=""
[ "$code" -eq 0 ] || fail "run.sh exited with $code"
grep -Eqx "Display: :[0-9]+" "$work/out" || fail "the run did not use this test's display"
database=$(sed -n 's/^Run database: //p' "$work/out")
[ -f "$database" ] || fail "no run database"

# Every one of the last 50 rows, and how many of them are out of tolerance.
read -r rows bad summary < <(sqlite3 -readonly -separator ' ' "$database" "
    WITH last AS (SELECT * FROM main ORDER BY time DESC LIMIT 50)
    SELECT COUNT(*),
           SUM(ABS(d4sig_major_axis - 360) > 0.03 * 360 OR ABS(d4sig_minor_axis - 240) > 0.03 * 240
               OR ABS(centroid_x - 276) > 2 OR ABS(centroid_y - 204) > 2 OR peak >= 1),
           printf('D4sigma %.1f x %.1f, centroid %.2f,%.2f, peak %.3f of full scale',
                  AVG(d4sig_major_axis), AVG(d4sig_minor_axis), AVG(centroid_x), AVG(centroid_y),
                  MAX(peak))
    FROM last;") || fail "the run database cannot be read"
[ "$rows" -eq 50 ] || fail "the run recorded $rows rows, fewer than 50"
[ "$bad" -eq 0 ] || fail "$bad of the last 50 rows off the demo beam ($summary)"
echo "run.sh's window at 30 s in $out_dir/run_window.png; last 50 rows: $summary"
