#!/usr/bin/env bash
# Configures and builds everything in build/ (or $BUILD_DIR) with Ninja and ccache.
# CMAKE_ARGS are given to every configuration; FIRST_CMAKE_ARGS only to that of a
# new build folder, so that a folder another command configured keeps its options
# (and is not built again for a different choice).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
# A build folder that cannot be made or written: one sentence, not CMake's errors.
existing=$build
while [ ! -e "$existing" ]; do existing=$(dirname "$existing"); done
if [ ! -w "$existing" ] || [ ! -d "$existing" ]; then
    echo "build.sh: $build is not writable for $(id -un): set BUILD_DIR to a folder you can write" \
        "(RUN_DIR too for scripts/run.sh)" >&2
    exit 1
fi
first=""
[ -f "$build/CMakeCache.txt" ] || first=${FIRST_CMAKE_ARGS:-}
# shellcheck disable=SC2086  # the options are words
cmake -S "$root" -B "$build" -G Ninja $first ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$(nproc)"
