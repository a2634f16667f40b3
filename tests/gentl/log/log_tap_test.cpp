// The test tap behind the producer's logging doors: what reaches it, removal, a tap
// that logs again, and taps replaced while other threads write.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "gentl/log/log_tap.h"

namespace {

using GenTL::LogTap;

TEST(LogTap, HandsOnWhatIsWrittenWhileInstalledAndNothingOnceRemoved) {
    LogTap tap;
    std::vector<std::pair<int, std::string>> seen;
    // With no tap installed the record is dropped, not kept for a later tap: "before" is missing
    // from the list checked at the end.
    tap.Call(200, "before");
    EXPECT_FALSE(tap.Installed());
    tap.Set([&](int level, const std::string& m) { seen.emplace_back(level, m); });
    EXPECT_TRUE(tap.Installed());
    tap.Call(400, "one");
    tap.Call(500, "two");
    tap.Set(nullptr);
    EXPECT_FALSE(tap.Installed());
    tap.Call(200, "after");
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{400, "one"}, {500, "two"}}));
}

TEST(LogTap, ATapMayWriteToItsOwnDoorAndReplaceItself) {
    LogTap tap;
    std::vector<std::string> seen;
    tap.Set([&](int, const std::string& m) {
        seen.push_back(m);
        if (m == "first") tap.Call(200, "again");  // no lock is held while a tap runs
        // This removal runs two calls deep, inside the call for "again" that the call for "first"
        // made, so the function being replaced is still on the stack twice.
        if (m == "again") tap.Set(nullptr);
    });
    tap.Call(200, "first");
    tap.Call(200, "late");
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "again"}));
}

TEST(LogTap, ARunningCallKeepsTheTapItStartedWithAfterARemoval) {
    LogTap tap;
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, removed = false;
    auto alive = std::make_shared<int>(7);
    // Watches the captured object without owning it. Once alive has moved into the lambda, the
    // tap's function is the sole owner, so watch expires when that function is destroyed.
    std::weak_ptr<int> watch = alive;
    tap.Set([&, alive = std::move(alive)](int, const std::string&) {
        std::unique_lock<std::mutex> l(m);
        inside = true;
        cv.notify_all();
        // Waiting releases m, which lets the main thread set removed. The time limit turns a hang
        // into a failure.
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return removed; }));
        EXPECT_EQ(*alive, 7);  // the function's captures outlive the removal
    });
    std::thread writer([&] { tap.Call(200, "slow"); });
    {
        std::unique_lock<std::mutex> l(m);
        // The removal must fall within a running call, so wait until the writer reports from
        // inside the tap.
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return inside; }));
    }
    tap.Set(nullptr);  // returns while the call still runs
    // The writer cannot leave the tap before removed is set below, so its captures must still
    // exist here.
    EXPECT_FALSE(watch.expired());
    {
        std::lock_guard<std::mutex> l(m);
        removed = true;
    }
    cv.notify_all();
    writer.join();
    // The last call has ended, so nothing may hold the old function any more.
    EXPECT_TRUE(watch.expired());
}

TEST(LogTap, TapsReplacedWhileThreadsWriteSeeOnlyWholeRecords) {
    LogTap tap;
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, got{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            // The writer's number travels in both the level and the text, so a mixed-up record
            // shows: level 302 has to come with "writer 2".
            const std::string m = "writer " + std::to_string(t);
            while (!stop.load()) tap.Call(300 + t, m);
        });
    }
    for (int round = 0; round < 2000; ++round) {
        // Even rounds install a tap and odd ones remove it. The last round, 1999, is odd, so no
        // tap is left when the writers are stopped.
        if (round % 2) {
            tap.Set(nullptr);
        } else {
            tap.Set([&](int level, const std::string& m) {
                if (m != "writer " + std::to_string(level - 300)) ++bad;
                ++got;
            });
        }
    }
    stop = true;
    for (auto& w : writers) w.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
