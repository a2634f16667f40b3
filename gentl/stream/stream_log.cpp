/*
 * Passes each error to GLogger first and then to a single process-wide tap.
 */
#include "gentl/stream/stream_log.h"

#include "gentl/log/glogger.h"
#include "gentl/log/log_tap.h"
#include "platform/no_destructor.h"

namespace GenTL::stream_log {
namespace {

LogTap& TheTap() {
    static tavric::platform::NoDestructor<LogTap> t;
    return *t;
}

}  // namespace

void Error(const std::string& message) {
    GLogger::LogError("", message.c_str());
    TheTap().Call(200, message);
}

void SetTapForTesting(Tap tap) {
    // An empty std::function must become a null tap; wrapped in the lambda it would throw when
    // called.
    if (!tap) return TheTap().Set(nullptr);
    TheTap().Set([tap = std::move(tap)](int, const std::string& message) { tap(message); });
}

}  // namespace GenTL::stream_log
