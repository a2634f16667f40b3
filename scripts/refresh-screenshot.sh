#!/usr/bin/env bash
# Makes the README's picture of the main window, docs/main-window.png, anew: the
# screenshot test of the live window (Halometer's Backend streaming from the camera
# emulator in a namespace pair, under Xvfb) keeps its screenshot of the screen, cut
# here to the window (the screen around it is black). Builds what it needs into
# build/ first (SKIP_BUILD=1: not).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
if [ "${SKIP_BUILD:-0}" != 1 ]; then
  [ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DTAVRIC_BUILD_BENCH=OFF
  cmake --build "$build" --target halometer_backend_test Halometer
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/halometer-screenshot.XXXXXX")
trap 'rm -rf "$work"' EXIT
MAIN_WINDOW_SCREENSHOT="$work/screen.png" "$build/bin/halometer_backend_test" \
  --gtest_filter=EmulatorChild.TheLiveWindowShowsTheBeamAndThePlotsWhileRowsArrive >"$work/test.log" 2>&1 || {
  cat "$work/test.log" >&2
  echo "the screenshot test failed: docs/main-window.png is unchanged" >&2
  exit 1
}
if [ ! -s "$work/screen.png" ]; then
  cat "$work/test.log" >&2
  echo "the screenshot test made no picture (skipped?): docs/main-window.png is unchanged" >&2
  exit 1
fi
convert "$work/screen.png" -bordercolor black -border 1 -trim +repage "$root/docs/main-window.png"
echo "docs/main-window.png: $(identify -format '%wx%h' "$root/docs/main-window.png")"
