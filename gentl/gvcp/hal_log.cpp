/*
 * Passes log messages to two places: the HLogger functions, filtered by their own level switch,
 * and an optional tap that a test can install. Enabled is true when either would take the message,
 * so WriteWithCode builds its joined text only when something listens. Write asks the logger again
 * before sending, because an installed tap also gets levels the logger has switched off.
 */
#include "gentl/gvcp/hal_log.h"

#include "gentl/log/hlogger.h"
#include "gentl/log/log_tap.h"
#include "platform/no_destructor.h"

#include <vector>

namespace GenTL::hal_log {
namespace {

LogTap& TheTap() {
    static tavric::platform::NoDestructor<LogTap> t;
    return *t;
}

void Send(Level level, const std::string& message) {
    const char* m = message.c_str();
    switch (level) {
        case Level::kFatal:
            HLogger::LogFatal(m);
            break;
        case Level::kError:
            HLogger::LogError(m);
            break;
        case Level::kWarning:
            HLogger::LogWarning(m);
            break;
        case Level::kInfo:
            HLogger::LogInfo(m);
            break;
        case Level::kDebug:
            HLogger::LogDebug(m);
            break;
        case Level::kVerbose:
            HLogger::LogVerbose(m);
            break;
    }
}

}  // namespace

bool Enabled(Level level) { return HLogger::IsEnabled(static_cast<int32_t>(level)) || TheTap().Installed(); }

void Write(Level level, const std::string& message) {
    if (HLogger::IsEnabled(static_cast<int32_t>(level))) Send(level, message);
    TheTap().Call(static_cast<int>(level), message);
}

void WriteWithCode(Level level, const std::string& message, int64_t code) {
    if (!Enabled(level)) return;
    Write(level, message + ": " + std::to_string(code));
}

void SetTapForTesting(Tap tap) {
    // An empty tap goes on as nullptr; wrapped in the lambda below it would become a non-empty
    // callable with nothing to call.
    if (!tap) return TheTap().Set(nullptr);
    TheTap().Set(
        [tap = std::move(tap)](int level, const std::string& message) { tap(static_cast<Level>(level), message); });
}

}  // namespace GenTL::hal_log
