#include "gentl/log/logger_kind.h"

#include "gentl/log/log_config.h"

namespace GenTL::detail {

LoggerKind& GLoggerKind() {
    static LoggerKind kind{"GenTL", "gentl_out", "gentl"};
    return kind;
}

LoggerKind& HLoggerKind() {
    static LoggerKind kind{"HAL", "hal_out", "hal"};
    return kind;
}

void OpenLoggerBus(LoggerKind& kind, IFilterOutFn* filter, uint16_t& outPort, int32_t& threshold) noexcept {
    threshold = 400;
    ITavricLog* bus = nullptr;
    try {
        const nlohmann::json config = ReadLogConfig();
        bus = TavricLog::Init();
        outPort = ReadConfigPort(config, kind.outPortKey);
        threshold = ReadConfigLevel(config, kind.levelKey);
        bus->AddSender(outPort);
        bus->AddDestination(ReadConfigPort(config, "pellix_in"));
        bus->AddDestination(ReadConfigPort(config, "pv_in"));
        bus->RegisterFilterOutFn(filter);
        // Published only when complete, so no record leaves before the level filter is
        // in place.
        std::lock_guard<std::mutex> g(kind.sendMutex);
        kind.bus = bus;
        kind.passThreshold.store(threshold, std::memory_order_relaxed);
    } catch (...) {
        // Logging of this kind stays off; nothing is reported. Destroying the bus also
        // closes a sender that was already added, so a later set-up can bind it again.
        TavricLog::Deinit(bus);
    }
}

void CloseLoggerBus(LoggerKind& kind, uint16_t outPort) noexcept {
    std::lock_guard<std::mutex> g(kind.sendMutex);
    kind.passThreshold.store(LoggerKind::kNothingPasses, std::memory_order_relaxed);
    if (!kind.bus) return;
    try {
        kind.bus->RemoveSender(outPort);
    } catch (...) {
    }
    TavricLog::Deinit(kind.bus);
    kind.bus = nullptr;
}

void Complete(LoggerKind& kind, LogRecord& record) {
    record.module = kind.module;
    record.timestamp = CurrentTimestampMs();
}

bool SendText(LoggerKind& kind, const LogRecord& record) {
    const std::string text = WriteLogRecord(record);
    std::lock_guard<std::mutex> g(kind.sendMutex);
    if (!kind.bus) return false;
    kind.bus->Send(text.c_str());
    return true;
}

void Emit(LoggerKind& kind, int32_t level, const char* userid, const char* message) noexcept {
    if (!Passes(kind, level)) return;  // the bus's filter would drop it: build nothing
    try {
        LogRecord record;
        record.level = level;
        record.message = message ? message : "";
        record.userid = userid ? userid : "";
        Complete(kind, record);
        (void)SendText(kind, record);
    } catch (...) {
        // A log call never fails its caller.
    }
}

void EmitWithCode(LoggerKind& kind, int32_t level, const char* message, int32_t code) noexcept {
    if (!Passes(kind, level)) return;
    try {
        std::string text = message ? message : "";
        text += ": ";
        text += std::to_string(code);
        Emit(kind, level, "", text.c_str());
    } catch (...) {
    }
}

bool IsOpen(LoggerKind& kind) {
    std::lock_guard<std::mutex> g(kind.sendMutex);
    return kind.bus != nullptr;
}

}  // namespace GenTL::detail
