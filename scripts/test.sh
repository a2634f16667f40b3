#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite, then
# runs the threaded suites again under ThreadSanitizer; the CTest summary comes last.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
/usr/bin/python3 "$root/scripts/check-includes.py"  # every include keeps the README's folder table
# Every tracked C/C++ file as the tree's .clang-format lays it out (TAVRIC_CHECK_FORMAT=0
# leaves the check out, for a work in progress; CI runs it).
if [ "${TAVRIC_CHECK_FORMAT:-1}" = 1 ]; then "$root/scripts/check-format.sh"; fi
# Line tables only (-g1): reports keep file and line, the build is a third quicker.
# The benchmarks, which no test runs, are left to the main job's build (scripts/run.sh).
CMAKE_ARGS="${CMAKE_ARGS:-} -DTAVRIC_LINE_TABLES_ONLY=ON -DTAVRIC_BUILD_BENCH=OFF" "$root/scripts/build.sh"
build=${BUILD_DIR:-$root/build}

# Threaded code under ThreadSanitizer, the engines whose threads meet most: the log bus
# with its receive, filter and log threads, the stream framework's buffer state machine
# and events with an engine and consumers at once, the message channel, the UDP stream
# engine's grab, timer and consumer threads, the packet filter driver's timers,
# requests and control channel (both ends), and the event-sensor frame generator,
# decoder threads, trigger queue and driver-assisted stream with waiting, killing and
# closing threads, and the viewers' drawing (row bands and the strokes beside them,
# OpenCV's loops there on threads TSan sees) with the pool threads preparing and
# destroyed items. The other threaded suites (halometer_store_tests,
# sdk_device_threads_test, gentl_log_test, gentl_hal_tcp_test, gentl_hal_rdma_test,
# platform_test, halometer_camera_test) pass under TSan too and are run so by hand
# when their threads change: each adds its libraries (the SDK's) to this build. (The
# whole suite passes under TSan but adds some 15 minutes on two cores, and its
# emulator throughput tests miss their frame rates on a busy machine.)
tsan_build=${TSAN_BUILD_DIR:-$root/build-tsan}
tsan_suites=(logbus_test gentl_stream_stress_test gentl_events_test gentl_message_channel_test
  gentl_hal_udp_test lwf_driver_test evscore_test gentl_evs_test gentl_hal_lwf_evs_test
  halometer_viewers_tests halometer_viewer_items_tests)
# -O1 is as good as -O2 for ThreadSanitizer's reports and quicker to build.
cmake -S "$root" -B "$tsan_build" -G Ninja -DTAVRIC_SANITIZE=thread -DTAVRIC_BUILD_BENCH=OFF \
  -DTAVRIC_LINE_TABLES_ONLY=ON -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" >/dev/null
# The build runs the colour maps' legend writer, instrumented too: its reports (inside
# the image codecs' libraries) are not what this pass checks.
TSAN_OPTIONS=report_bugs=0 cmake --build "$tsan_build" -j "$(nproc)" --target "${tsan_suites[@]}"
# A suite that fails is run once more, as the CTest pass below does: on a busy machine a
# stream test now and then loses a frame on a starved thread; a fault fails both times.
# Both runs' output goes to the log too, so the first failure stays there.
tsan_log="$tsan_build/tsan-output.log"
: >"$tsan_log"
for suite in "${tsan_suites[@]}"; do
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$root/scripts/run-twice.sh" "$tsan_log" \
    "$suite under ThreadSanitizer" "$tsan_build/bin/$suite" --gtest_brief=1
done

# The libFuzzer targets over the GenICam description loader, the GVSP parsers and
# the QOI decompression, built with clang; here they only replay the seed inputs
# (fuzzing itself is run by hand).
fuzz_build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz_build" -G Ninja -DTAVRIC_BUILD_FUZZ=ON \
  -DTAVRIC_BUILD_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$fuzz_build" -j "$(nproc)" --target genapi_description_fuzzer gvsp_parser_fuzzer \
  qoi_decompress_fuzzer
"$fuzz_build/bin/genapi_description_fuzzer" -runs=0 "$root/tests/genapi/fuzz_seeds"
"$fuzz_build/bin/gvsp_parser_fuzzer" -runs=0 "$root/tests/gentl/hal/fuzz_seeds"
"$fuzz_build/bin/qoi_decompress_fuzzer" -runs=0 "$root/tests/sdk/image/fuzz_seeds"

# The whole suite; the CTest summary comes last. Suites labelled netns make their own
# network namespaces: as root none of their tests may skip (a skip there hides a broken
# fixture), so one that did fails the run. A test that fails is run once more: on a
# machine running every suite at once, a stream test now and then misses a frame on a
# starved thread; a fault fails both times (the first failure stays in the log).
log="$build/ctest-output.log"
set +e
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 --repeat until-pass:2 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
if [ "$(id -u)" -eq 0 ]; then
  netns_tests=$(ctest --test-dir "$build" -N -L netns | sed -n 's/^ *Test *#[0-9]*: \([^ ]*\).*/\1/p')
  skipped=$(grep -F '***Skipped' "$log" | sed -n 's/.*Test *#[0-9]*: \([^ ]*\) .*/\1/p' || true)
  netns_skips=$(printf '%s\n' "$skipped" | grep -Fxf <(printf '%s\n' "$netns_tests") || true)
  if [ -n "$netns_skips" ]; then
    echo "netns tests skipped although run as root:" >&2
    echo "$netns_skips" >&2
    exit 1
  fi
fi
exit "$status"
