#pragma once
// What the two producer loggers share: the process-wide state of one logger kind and
// the steps of its set-up, teardown and sending. Internal to gentl/log.

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>

#include "gentl/log/log_record.h"
#include "tavriclog/tavric_log.h"

namespace GenTL::detail {

struct LoggerKind {
    LoggerKind(const char* m, const char* out, const char* level) : module(m), outPortKey(out), levelKey(level) {}
    const char* module;      // "GenTL" or "HAL"
    const char* outPortKey;  // "gentl_out" or "hal_out"
    const char* levelKey;    // "gentl" or "hal"
    std::mutex sendMutex;    // guards bus and serialises Send; lives as long as the library
    ITavricLog* bus = nullptr;
    // The threshold of the bus in use, read by every level call before it builds
    // anything (relaxed: the send mutex orders what follows); kNothingPasses while
    // logging is off. Set after bus is published, cleared before it is destroyed.
    static constexpr int64_t kNothingPasses = std::numeric_limits<int64_t>::min();
    std::atomic<int64_t> passThreshold{kNothingPasses};
};

// True when a record of level would be sent now. Lock-free; never throws.
inline bool Passes(const LoggerKind& kind, int32_t level) noexcept {
    return level <= kind.passThreshold.load(std::memory_order_relaxed);
}

LoggerKind& GLoggerKind();
LoggerKind& HLoggerKind();

// Reads the configuration and sets up kind.bus for filter; on any failure the bus is
// destroyed and logging of this kind stays off. Never throws.
void OpenLoggerBus(LoggerKind& kind, IFilterOutFn* filter, uint16_t& outPort, int32_t& threshold) noexcept;
// Removes the sender and destroys the bus under the send mutex. Never throws.
void CloseLoggerBus(LoggerKind& kind, uint16_t outPort) noexcept;

bool SendText(LoggerKind& kind, const LogRecord& record);
void Complete(LoggerKind& kind, LogRecord& record);
// Builds, completes and sends one record when its level passes (tested first, so a
// suppressed record costs one atomic load); swallows every failure.
void Emit(LoggerKind& kind, int32_t level, const char* userid, const char* message) noexcept;
void EmitWithCode(LoggerKind& kind, int32_t level, const char* message, int32_t code) noexcept;
bool IsOpen(LoggerKind& kind);

}  // namespace GenTL::detail
