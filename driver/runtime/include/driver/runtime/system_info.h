#pragma once
// What the system tells a driver about itself: its version, the current time in
// local fields, and the registry (the runtime's own store, never the host's). Each
// has a seam for tests: a version to report, a clock, refused registry writes.
//
// Threads: every function may be called from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "driver/runtime/ntstatus.h"

namespace lwf::rt {

struct OsVersionInfo {
    uint32_t majorVersion = 10;
    uint32_t minorVersion = 0;
    uint32_t buildNumber = 19045;
};

NTSTATUS GetVersion(OsVersionInfo* info);
void SetReportedVersion(uint32_t major, uint32_t minor);

// The local time split into fields; local is what TZ says.
struct TimeFields {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int milliseconds = 0;
};

using SystemClock = std::function<std::chrono::system_clock::time_point()>;
// Replaces the clock (null: the system's).
void SetSystemClock(SystemClock clock);
TimeFields LocalTimeNow();

inline constexpr uint32_t REG_DWORD = 4;

// Writes a REG_DWORD value under an absolute key path.
NTSTATUS WriteRegistryDword(const std::u16string& path, const std::u16string& name, uint32_t value);
std::optional<uint32_t> ReadRegistryDword(const std::u16string& path, const std::u16string& name);
// Every write from now on fails with status (0: writes succeed again).
void FailRegistryWrites(NTSTATUS status);
void ClearRegistry();

}  // namespace lwf::rt
