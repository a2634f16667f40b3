// The available-memory figure from a meminfo text.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/memory_status.h"

namespace {

using tavric::platform::AvailablePhysicalMemory;
using tavric::platform::ParseMemAvailable;

TEST(MemoryStatus, MemAvailableInBytes) {
    // The wanted key stands last, after two other kB figures, so it must be found by name, not
    // position. 7812500 kB is 8000000000 bytes, more than 32 bits hold.
    EXPECT_EQ(ParseMemAvailable("MemTotal:       16000000 kB\nMemFree:  1 kB\nMemAvailable:    7812500 kB\n"),
              7812500ull * 1024);
    // A missing key, a non-numeric value or another unit gives nullopt, not 0.
    EXPECT_EQ(ParseMemAvailable("MemTotal: 1 kB\n"), std::nullopt);
    EXPECT_EQ(ParseMemAvailable("MemAvailable: lots kB\n"), std::nullopt);
    EXPECT_EQ(ParseMemAvailable("MemAvailable: 5 MB\n"), std::nullopt);
    EXPECT_EQ(AvailablePhysicalMemory("/no/such/meminfo"), std::nullopt);
    EXPECT_GT(AvailablePhysicalMemory().value_or(0), 0u);  // this host's own
}

}  // namespace
