/*
 * Turns a numeric priority setting into a platform priority level and applies it to the calling
 * thread. A setting with no matching level is rejected before the platform is touched. A platform
 * failure is logged when error logging is on and is returned as GC_ERR_IO.
 */
#include <string>

#include "gentl/api/raise.h"
#include "gentl/log/glogger.h"
#include "gentl/modules/thread_priority.h"
#include "platform/thread_priority.h"

namespace GenTL::ThreadPriority {
namespace {

constexpr const char* kFunction = "GenTL::ThreadPriority::ApplyThreadPrioritySetting";

}  // namespace

GC_ERROR ApplyThreadPrioritySetting(uint64_t setting) {
    using tavric::platform::ThreadPriorityLevel;
    ThreadPriorityLevel level;
    switch (setting) {
        case BelowNormal:
            level = ThreadPriorityLevel::BelowNormal;
            break;
        case Normal:
            level = ThreadPriorityLevel::Normal;
            break;
        case AboveNormal:
            level = ThreadPriorityLevel::AboveNormal;
            break;
        case Critical:
            level = ThreadPriorityLevel::TimeCritical;
            break;
        default:
            return GENTL_CHAIN(
                kFunction, GC_ERR_INVALID_PARAMETER,
                "failed to set thread priority to " + std::to_string(setting) + " as it is not in valid priority");
    }
    // Zero means success here, so a nonzero value enters the branch; its number goes into the log
    // text, not into the chained error.
    if (const int error = tavric::platform::SetCurrentThreadPriority(level)) {
        if (GLogger::IsEnabled(kLogError))
            GLogger::LogError("", ("Failed to set Thread priority : " + std::to_string(error)).c_str());
        return GENTL_CHAIN(kFunction, GC_ERR_IO, "Failed to set Thread priority!");
    }
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL::ThreadPriority
