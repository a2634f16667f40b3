/*
 * Answers the driver's questions about its system from one in-process state: the version, the
 * local time and registry values. Setters decide what is reported, such as a replacement clock or
 * a status that refuses registry writes. Every function takes the same mutex, so each call sees or
 * changes the state as a whole.
 */
#include "driver/runtime/system_info.h"

#include <time.h>

#include <map>
#include <mutex>

namespace lwf::rt {
namespace {

struct SystemState {
    std::mutex mutex;
    OsVersionInfo version;
    SystemClock clock;
    NTSTATUS refuseWrites = STATUS_SUCCESS;
    std::map<std::pair<std::u16string, std::u16string>, uint32_t> values;
};

SystemState& State() {
    // Never deleted, so it can still be used while other statics are destroyed.
    static SystemState* s = new SystemState;
    return *s;
}

}  // namespace

NTSTATUS GetVersion(OsVersionInfo* info) {
    SystemState& s = State();
    std::lock_guard<std::mutex> g(s.mutex);
    *info = s.version;
    return STATUS_SUCCESS;
}

void SetReportedVersion(uint32_t major, uint32_t minor) {
    SystemState& s = State();
    std::lock_guard<std::mutex> g(s.mutex);
    s.version.majorVersion = major;
    s.version.minorVersion = minor;
}

void SetSystemClock(SystemClock clock) {
    SystemState& s = State();
    std::lock_guard<std::mutex> g(s.mutex);
    s.clock = std::move(clock);
}

TimeFields LocalTimeNow() {
    std::chrono::system_clock::time_point now;
    {
        SystemState& s = State();
        std::lock_guard<std::mutex> g(s.mutex);
        // The clock runs with the mutex held, so it must not call back into these functions: the
        // mutex is not recursive.
        now = s.clock ? s.clock() : std::chrono::system_clock::now();
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    time_t seconds = static_cast<time_t>(ms / 1000);
    int millis = static_cast<int>(ms % 1000);
    // Division truncates toward zero, so a time before the epoch leaves a negative remainder:
    // -1500 ms gives -1 s and -500 ms, corrected to -2 s and 500 ms.
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    struct tm local {};
    localtime_r(&seconds, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis};
}

NTSTATUS WriteRegistryDword(const std::u16string& path, const std::u16string& name, uint32_t value) {
    SystemState& s = State();
    std::lock_guard<std::mutex> g(s.mutex);
    // A refused write leaves the old value in place, and reads still return it.
    if (s.refuseWrites != STATUS_SUCCESS) return s.refuseWrites;
    s.values[{path, name}] = value;
    return STATUS_SUCCESS;
}

std::optional<uint32_t> ReadRegistryDword(const std::u16string& path, const std::u16string& name) {
    SystemState& s = State();
    std::lock_guard<std::mutex> g(s.mutex);
    auto it = s.values.find({path, name});
    // Absent is told apart from a stored 0.
    if (it == s.values.end()) return std::nullopt;
    return it->second;
}

void FailRegistryWrites(NTSTATUS status) {
    SystemState& s = State();
    std::lock_guard<std::mutex> g(s.mutex);
    s.refuseWrites = status;
}

void ClearRegistry() {
    SystemState& s = State();
    std::lock_guard<std::mutex> g(s.mutex);
    // Drops the values only; a status set by FailRegistryWrites stays in force until
    // STATUS_SUCCESS is set.
    s.values.clear();
}

}  // namespace lwf::rt
