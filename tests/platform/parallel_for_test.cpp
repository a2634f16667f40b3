// The parallel loop: every index once, the caller taking part, all tasks running at
// the same time, the first exception after all ended, a failed thread start.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/parallel_for.h"

namespace {

using tavric::platform::ParallelFor;
using namespace std::chrono_literals;

// Each task waits, bounded, until all have entered: the loop only passes when they
// overlap in time. Records which thread ran which index.
struct Rendezvous {
    explicit Rendezvous(size_t n) : threads(n), runs(n) {}
    void Enter(size_t index) {
        std::unique_lock<std::mutex> lock(mutex);
        threads[index] = std::this_thread::get_id();
        ++runs[index];
        ++entered;
        cv.notify_all();
        if (!cv.wait_for(lock, 5s, [&] { return entered >= threads.size(); })) timedOut = true;
    }
    std::mutex mutex;
    std::condition_variable cv;
    size_t entered = 0;
    bool timedOut = false;
    std::vector<std::thread::id> threads;
    std::vector<int> runs;
};

TEST(ParallelFor, EveryIndexOnceAtTheSameTimeOneOnTheCaller) {
    for (size_t n : {1u, 2u, 7u}) {
        SCOPED_TRACE(n);
        Rendezvous r(n);
        ParallelFor(n, [&](size_t i) { r.Enter(i); });
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.runs, std::vector<int>(n, 1));
        EXPECT_EQ(r.threads[0], std::this_thread::get_id());
        for (size_t i = 1; i < n; ++i) EXPECT_NE(r.threads[i], std::this_thread::get_id()) << i;
    }
    ParallelFor(0, [](size_t) { ADD_FAILURE() << "no index to run"; });
}

// The exception leaves only after every task has ended, the slow ones too.
TEST(ParallelFor, TheFirstExceptionAfterAllEnded) {
    std::atomic<int> ended{0};
    std::mutex mutex;
    std::condition_variable cv;
    bool thrown = false;
    const auto task = [&](size_t i) {
        if (i == 2) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                thrown = true;
            }
            cv.notify_all();
            throw std::runtime_error("task 2");
        }
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait_for(lock, 5s, [&] { return thrown; });  // end only after the throw
        ++ended;
    };
    try {
        ParallelFor(4, task);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task 2");
    }
    EXPECT_EQ(ended, 3);
}

TEST(ParallelFor, AnIndexWithoutThreadRunsOnTheCaller) {
    std::mutex mutex;
    std::vector<std::thread::id> threads(4);
    std::vector<int> runs(4, 0);
    size_t starts = 0;
    const auto start = [&](std::function<void()> body) {
        if (++starts == 2)  // index 2
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    };
    ParallelFor(
        4,
        [&](size_t i) {
            std::lock_guard<std::mutex> lock(mutex);
            threads[i] = std::this_thread::get_id();
            ++runs[i];
        },
        start);
    EXPECT_EQ(runs, (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(threads[0], std::this_thread::get_id());
    EXPECT_EQ(threads[2], std::this_thread::get_id());
    EXPECT_NE(threads[1], std::this_thread::get_id());
    EXPECT_NE(threads[3], std::this_thread::get_id());
}

}  // namespace
