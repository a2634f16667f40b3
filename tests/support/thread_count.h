#pragma once
// The threads of this process, for tests that check a component leaves none behind.

#include <chrono>
#include <filesystem>

#include "support/eventually.h"

namespace tavric::testing {

// The threads of this process now.
inline size_t ThreadCount() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Whether the count comes back to n within the timeout. A joined thread may still be
// listed for a moment: the kernel wakes its joiner before it removes the task, and on
// a busy machine the exiting thread can be held off between the two.
inline bool ThreadCountReturnsTo(size_t n, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    return Eventually([n] { return ThreadCount() == n; }, timeout);
}

}  // namespace tavric::testing
