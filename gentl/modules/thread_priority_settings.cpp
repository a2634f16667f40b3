/*
 * Keeps one process-wide atomic priority setting per thread selection, each starting at Normal;
 * at() throws for a selection out of range.
 */
#include <array>

#include "gentl/modules/thread_priority.h"

namespace GenTL::ThreadPriority {

std::atomic<uint64_t>& SettingOf(ThreadSelection selection) {
    static std::array<std::atomic<uint64_t>, kThreadKinds> settings{Normal, Normal, Normal};
    return settings.at(static_cast<size_t>(selection));
}

}  // namespace GenTL::ThreadPriority
