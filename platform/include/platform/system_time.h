#pragma once
// The host's wall-clock time in the units the producer reports.

#include <cstdint>

namespace tavric::platform {

// 100-ns intervals since 1601-01-01 UTC (the reference of the host receive time of a
// block).
uint64_t SystemTime100nsSince1601();

// Nanoseconds since 1970-01-01 UTC, at the 100-ns resolution of the above.
uint64_t SystemTimeNsSince1970();

}  // namespace tavric::platform
