/*
 * Ties one logger's static calls to the process-wide state behind GLoggerKind(). The constructor
 * opens that state's bus with this object as its filter, and the destructor closes it. Level calls
 * need no object: they go through detail::Emit, which tests the shared threshold before it builds
 * a record.
 */
#include "gentl/log/glogger.h"

#include "gentl/log/logger_kind.h"

namespace GenTL {

using detail::GLoggerKind;

GLogger::GLogger() { detail::OpenLoggerBus(GLoggerKind(), this, outPort_, threshold_); }
// The bus is destroyed here, before the filter object it was given goes away.
GLogger::~GLogger() { detail::CloseLoggerBus(GLoggerKind(), outPort_); }

void GLogger::LogFatal(const char* message) noexcept { detail::Emit(GLoggerKind(), kLogFatal, "", message); }
void GLogger::LogError(const char* userid, const char* message) noexcept {
    detail::Emit(GLoggerKind(), kLogError, userid, message);
}
void GLogger::LogErrorWithCode(const char* message, int32_t code) noexcept {
    detail::EmitWithCode(GLoggerKind(), kLogError, message, code);
}
void GLogger::LogInfo(const char* message) noexcept { detail::Emit(GLoggerKind(), kLogInfo, "", message); }
void GLogger::LogInfoWithCode(const char* message, int32_t code) noexcept {
    detail::EmitWithCode(GLoggerKind(), kLogInfo, message, code);
}
void GLogger::LogDebug(const char* message) noexcept { detail::Emit(GLoggerKind(), kLogDebug, "", message); }

void GLogger::SendLogRecord(LogRecord& record) {
    // Overwrites module and timestamp in the caller's record; level, message and userid go out as
    // given.
    detail::Complete(GLoggerKind(), record);
    (void)SendLogText(record);
}
bool GLogger::SendLogText(const LogRecord& record) { return detail::SendText(GLoggerKind(), record); }
bool GLogger::IsLogging() { return detail::IsOpen(GLoggerKind()); }
bool GLogger::IsEnabled(int32_t level) noexcept { return detail::Passes(GLoggerKind(), level); }

}  // namespace GenTL
