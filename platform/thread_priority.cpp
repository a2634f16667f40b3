/*
 * Maps four priority levels to Linux nice values and applies or reads them for the calling thread.
 * Setting and reading both go through NiceValueOf, so a level that was set reads back as itself.
 * Errors are plain errno values.
 */
#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace tavric::platform {
namespace {

// Shared by every thread: while nonzero, SetCurrentThreadPriority returns it without a system
// call.
std::atomic<int> g_refusal{0};

}  // namespace

int NiceValueOf(ThreadPriorityLevel level) {
    switch (level) {
        case ThreadPriorityLevel::BelowNormal:
            return 5;
        case ThreadPriorityLevel::Normal:
            return 0;
        case ThreadPriorityLevel::AboveNormal:
            return -5;
        case ThreadPriorityLevel::TimeCritical:
            return -15;
    }
    return 0;
}

int SetCurrentThreadPriority(ThreadPriorityLevel level) {
    if (const int refusal = g_refusal.load()) return refusal;
    // On Linux PRIO_PROCESS with a thread id addresses that one thread.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), NiceValueOf(level)) != 0) return errno;
    return 0;
}

int CurrentThreadNiceValue() {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

int CurrentThreadPriorityLevel(int* level) {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    // A nice value of -1 is legitimate, so only errno, cleared beforehand, marks a failure.
    if (nice == -1 && errno != 0) return errno;
    constexpr ThreadPriorityLevel kLevels[] = {ThreadPriorityLevel::BelowNormal, ThreadPriorityLevel::Normal,
                                               ThreadPriorityLevel::AboveNormal, ThreadPriorityLevel::TimeCritical};
    ThreadPriorityLevel nearest = kLevels[0];
    // Strictly closer wins, so a tie keeps the earlier level: -10 is 5 away from both -5 and -15
    // and gives AboveNormal.
    for (const ThreadPriorityLevel l : kLevels)
        if (std::abs(NiceValueOf(l) - nice) < std::abs(NiceValueOf(nearest) - nice)) nearest = l;
    if (level) *level = static_cast<int>(nearest);
    return 0;
}

int SetThreadPriorityRefusalForTesting(int error) { return g_refusal.exchange(error); }

}  // namespace tavric::platform
