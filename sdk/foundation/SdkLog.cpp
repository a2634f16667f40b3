/*
 * Sends the SDK's own log messages as text to a bus that is set from outside. The level helpers go
 * through Emit and SendLogRecord, which stamps the record, to SendLogText, which writes it out;
 * with no bus set, the record is dropped.
 */
#include "sdk/foundation/SdkLog.h"

#include <mutex>

#include "tavriclog/tavric_log.h"

namespace Pellix {
namespace {

std::mutex g_sendMutex;
ITavricLog* g_bus = nullptr;  // guarded by g_sendMutex

void Emit(int32_t level, const char* message) {
    GenTL::LogRecord record;
    record.level = level;
    record.message = message ? message : "";
    SendLogRecord(record);
}

}  // namespace

void LogError(const char* message) { Emit(GenTL::kLogError, message); }
void LogWarning(const char* message) { Emit(GenTL::kLogWarning, message); }
void LogInfo(const char* message) { Emit(GenTL::kLogInfo, message); }

void SendLogRecord(GenTL::LogRecord& record) {
    record.module = "Pellix";
    record.timestamp = GenTL::CurrentTimestampMs();
    (void)SendLogText(record);
}

// Leaves module and timestamp as given, unlike SendLogRecord. The text is built before the lock is
// taken, to keep the locked part short.
bool SendLogText(const GenTL::LogRecord& record) {
    const std::string text = GenTL::WriteLogRecord(record);
    std::lock_guard<std::mutex> lock(g_sendMutex);
    if (!g_bus) return false;
    g_bus->Send(text.c_str());
    return true;
}

void SetLogBus(ITavricLog* bus) {
    std::lock_guard<std::mutex> lock(g_sendMutex);
    g_bus = bus;
}

// Send runs under the same mutex, so once this returns no send from here is still using the bus.
ITavricLog* TakeLogBus() {
    std::lock_guard<std::mutex> lock(g_sendMutex);
    ITavricLog* bus = g_bus;
    g_bus = nullptr;
    return bus;
}

}  // namespace Pellix
