/*
 * Sends records of six severities through the process-wide state behind HLoggerKind(), whose bus
 * lives from this class's constructor to its destructor. The level calls leave "userid" empty, and
 * the forms with a code join it to the text before taking the same path as the plain ones.
 */
#include "gentl/log/hlogger.h"

#include "gentl/log/logger_kind.h"

namespace GenTL {

using detail::HLoggerKind;

// When set-up fails part way, threshold_ may already hold the configured value; IsLogging tells
// whether the bus is in use.
HLogger::HLogger() { detail::OpenLoggerBus(HLoggerKind(), this, outPort_, threshold_); }
// Closing takes the send mutex, so it waits for a send in progress on another thread.
HLogger::~HLogger() { detail::CloseLoggerBus(HLoggerKind(), outPort_); }

void HLogger::LogFatal(const char* message) noexcept { detail::Emit(HLoggerKind(), kLogFatal, "", message); }
void HLogger::LogFatalWithCode(const char* message, int32_t code) noexcept {
    detail::EmitWithCode(HLoggerKind(), kLogFatal, message, code);
}
void HLogger::LogError(const char* message) noexcept { detail::Emit(HLoggerKind(), kLogError, "", message); }
// "Open failed" with code -5 is logged as "Open failed: -5".
void HLogger::LogErrorWithCode(const char* message, int32_t code) noexcept {
    detail::EmitWithCode(HLoggerKind(), kLogError, message, code);
}
void HLogger::LogWarning(const char* message) noexcept { detail::Emit(HLoggerKind(), kLogWarning, "", message); }
void HLogger::LogWarningWithCode(const char* message, int32_t code) noexcept {
    detail::EmitWithCode(HLoggerKind(), kLogWarning, message, code);
}
void HLogger::LogInfo(const char* message) noexcept { detail::Emit(HLoggerKind(), kLogInfo, "", message); }
void HLogger::LogInfoWithCode(const char* message, int32_t code) noexcept {
    detail::EmitWithCode(HLoggerKind(), kLogInfo, message, code);
}
void HLogger::LogDebug(const char* message) noexcept { detail::Emit(HLoggerKind(), kLogDebug, "", message); }
void HLogger::LogVerbose(const char* message) noexcept { detail::Emit(HLoggerKind(), kLogVerbose, "", message); }
void HLogger::LogVerboseWithCode(const char* message, int32_t code) noexcept {
    detail::EmitWithCode(HLoggerKind(), kLogVerbose, message, code);
}

void HLogger::SendLogRecord(LogRecord& record) {
    detail::Complete(HLoggerKind(), record);
    (void)SendLogText(record);
}
// True means the text was handed to the bus, not that its level passed the filter.
bool HLogger::SendLogText(const LogRecord& record) { return detail::SendText(HLoggerKind(), record); }
bool HLogger::IsLogging() { return detail::IsOpen(HLoggerKind()); }
// While logging is off the 64-bit threshold lies below every int32_t level, so this is false for
// any argument.
bool HLogger::IsEnabled(int32_t level) noexcept { return detail::Passes(HLoggerKind(), level); }

}  // namespace GenTL
