// A worker thread's priority from its setting: each case runs on a thread of its
// own, since a thread that lowered its priority cannot raise it again.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <thread>

#include "gentl/modules/thread_priority.h"
#include "glog_capture.h"
#include "platform/thread_priority.h"
#include "stored_error.h"

namespace {

using namespace GenTL;
using tavric::platform::CurrentThreadNiceValue;
using tavric::testing::ClearStoredError;
using tavric::testing::IsErrorLine;
using tavric::testing::StoredEntries;
using tavric::testing::StoreMarker;

// The name as it stands in error lines, without the "():" that IsErrorLine adds.
constexpr const char* kFunction = "GenTL::ThreadPriority::ApplyThreadPrioritySetting";

// Joins before returning, so a body may capture the caller's locals by reference. The stored error
// belongs to the calling thread, so checks on it have to be made inside the body.
void OnOwnThread(const std::function<void()>& body) {
    std::thread t(body);
    t.join();
}

// Whether this process may raise a thread's priority (root in the machine's own
// user namespace), tried on a thread thrown away afterwards.
bool MayRaisePriority() {
    bool may = false;
    OnOwnThread([&] {
        may = tavric::platform::SetCurrentThreadPriority(tavric::platform::ThreadPriorityLevel::AboveNormal) == 0;
    });
    return may;
}

TEST(ThreadPriority, EachSettingGivesTheCallingThreadItsNiceValue) {
    if (!MayRaisePriority()) GTEST_SKIP() << "raising a thread's priority needs the privilege to";
    const int niceBefore = CurrentThreadNiceValue();
    // Setting, nice value and level are three separate scales: BelowNormal is setting 0, nice 5
    // and level -1. A higher priority means a lower nice value.
    const struct {
        uint64_t setting;
        int nice, level;  // the level read back keeps the settings' numbers
    } cases[] = {{ThreadPriority::BelowNormal, 5, -1},
                 {ThreadPriority::Normal, 0, 0},
                 {ThreadPriority::AboveNormal, -5, 1},
                 {ThreadPriority::Critical, -15, 15}};
    for (const auto& c : cases) {
        OnOwnThread([&] {
            ClearStoredError();
            EXPECT_EQ(ThreadPriority::ApplyThreadPrioritySetting(c.setting), GC_ERR_SUCCESS) << c.setting;
            EXPECT_EQ(CurrentThreadNiceValue(), c.nice) << c.setting;
            // 99 is none of the expected levels, so a call that succeeds without writing the level
            // is noticed.
            int level = 99;
            EXPECT_EQ(tavric::platform::CurrentThreadPriorityLevel(&level), 0);
            EXPECT_EQ(level, c.level) << c.setting;
            EXPECT_TRUE(StoredEntries().empty()) << c.setting;
        });
    }
    // Only the calling thread changed.
    EXPECT_EQ(CurrentThreadNiceValue(), niceBefore);
}

TEST(ThreadPriority, ASettingAboveCriticalIsRefusedAndChangesNothing) {
    OnOwnThread([] {
        ClearStoredError();
        const int before = CurrentThreadNiceValue();
        // 4 is the first number above Critical, which is 3.
        EXPECT_EQ(ThreadPriority::ApplyThreadPrioritySetting(4), GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(CurrentThreadNiceValue(), before);
        const auto stored = StoredEntries();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].code, GC_ERR_INVALID_PARAMETER);
        EXPECT_TRUE(IsErrorLine(stored[0].message, kFunction,
                                "failed to set thread priority to 4 as it is not in valid priority"))
            << stored[0].message;
    });
}

TEST(ThreadPriority, ARefusalIsLoggedAndPushedOntoTheThreadsError) {
    tavric::testing::GLogCapture log;
    std::string why;
    if (!log.Start(&why)) GTEST_SKIP() << why;
    // Makes the platform refuse with EACCES, so the test needs no particular privilege. It is set
    // here and takes effect on the worker thread, so it is not bound to the calling thread.
    const int previous = tavric::platform::SetThreadPriorityRefusalForTesting(EACCES);
    OnOwnThread([] {
        StoreMarker();
        const int before = CurrentThreadNiceValue();
        EXPECT_EQ(ThreadPriority::ApplyThreadPrioritySetting(ThreadPriority::Critical), GC_ERR_IO);
        EXPECT_EQ(CurrentThreadNiceValue(), before);
        const auto stored = StoredEntries();
        // The failure is added on top of the marker instead of replacing it, and entries come
        // newest first, so the marker moves to index 1.
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_EQ(stored[0].code, GC_ERR_IO);
        EXPECT_TRUE(IsErrorLine(stored[0].message, kFunction, "Failed to set Thread priority!")) << stored[0].message;
        EXPECT_EQ(stored[1].message, "marker");
    });
    // A failed ASSERT in the body leaves only the lambda, so this line still runs and later tests
    // do not inherit the refusal.
    tavric::platform::SetThreadPriorityRefusalForTesting(previous);
    // The worker has been joined by now, so its message was logged before the log is drained.
    const auto messages = log.Drain();
    EXPECT_TRUE(log.Has(messages, "Failed to set Thread priority : " + std::to_string(EACCES)))
        << ::testing::PrintToString(messages);
}

}  // namespace
