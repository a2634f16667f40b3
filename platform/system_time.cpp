/*
 * Reads the wall clock as a count since 1601 or 1970; it can jump when the system clock is set.
 */
#include "platform/system_time.h"

#include <time.h>

namespace tavric::platform {
namespace {

// 100-ns intervals from 1601-01-01 to 1970-01-01.
constexpr uint64_t k1601To1970 = 116444736000000000ULL;

uint64_t Now100nsSince1970() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Cuts off what is below 100 ns: 1 s and 250 ns give 10000002.
    return (static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec)) / 100;
}

}  // namespace

uint64_t SystemTime100nsSince1601() { return Now100nsSince1970() + k1601To1970; }

// A multiple of 100, as the reading is already cut.
uint64_t SystemTimeNsSince1970() { return Now100nsSince1970() * 100; }

}  // namespace tavric::platform
