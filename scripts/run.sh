#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the main job: measures a
# synthetic beam frame and prints its results.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
build=${BUILD_DIR:-$root/build}
exec "$build/bin/halometer-measure" "$@"
