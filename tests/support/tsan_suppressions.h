#pragma once
// ThreadSanitizer builds: OpenCV runs its parallel loops on the thread pool of
// the system's oneTBB and reads image files partly through GDAL; neither is
// instrumented, and what TSan reports inside their own bookkeeping (pool
// start-up and shut-down, GDAL's driver-registry locks) is not ours to see.
// Every test program that decodes or processes images through OpenCV links
// tavric_tsan_suppressions, which hands this list to the runtime; programs it
// starts get it as a file (TSAN_OPTIONS=suppressions=...).

namespace tavric::testing {

inline constexpr const char* kTsanSuppressions =
    "called_from_lib:libtbb.so.12\n"
    "race:libtbb.so.12\n"
    "called_from_lib:libgdal.so.32\n"
    "deadlock:libgdal.so.32\n";

}  // namespace tavric::testing
