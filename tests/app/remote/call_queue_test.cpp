// The queue in front of the unary calls: a client's bound and the queue's,
// refused with texts that say what to do, and work on one lane that never
// waits for another lane's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "app/remote/call_queue.h"

namespace {

using namespace std::chrono_literals;

// A latch the queued work waits on.
struct Latch {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    // The predicate covers spurious wakeups and a worker that arrives after Open: it sees the flag
    // set and goes on without sleeping.
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return open; });
    }
    // The flag is not reset, so one call frees the workers already waiting and those that reach
    // the latch later. The lock is released before the notify, so a woken thread need not block on
    // it again.
    void Open() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
};

TEST(CallQueue, AClientBeyondItsBoundIsRefusedAndOthersAreNot) {
    Latch latch;
    std::atomic<int> ran{0};
    {
        // The queue has the inner scope to itself because its destructor finishes the queued work.
        // The latch and the counter are declared outside it and must outlive those calls, which
        // hold references to them.
        CallQueue queue;
        std::string refusal;
        for (int i = 0; i < CallQueue::kCallsPerClient; ++i) {
            ASSERT_TRUE(queue.Post(
                CallQueue::Lane::Slow, "ipv4:127.0.0.1:1000",
                [&] {
                    latch.Wait();
                    ++ran;
                },
                &refusal))
                << i;
        }
        // The 64 calls before this one went to the slow lane, and this one asks for the short
        // lane. Its refusal shows that the bound counts a client's calls over the lanes together.
        EXPECT_FALSE(queue.Post(
            CallQueue::Lane::Short, "ipv4:127.0.0.1:1000", [&] { ++ran; }, &refusal));
        EXPECT_EQ(refusal,
                  "this client has 64 calls waiting or running, as many as the server takes from one client; wait for "
                  "their answers before sending more");
        // Another client's short call runs while the slow lane is held.
        std::atomic<bool> shortRan{false};
        ASSERT_TRUE(queue.Post(
            CallQueue::Lane::Short, "ipv4:127.0.0.1:2000", [&] { shortRan = true; }, &refusal));
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!shortRan && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        EXPECT_TRUE(shortRan);
        // This must come before the scope ends: the destructor would otherwise wait on calls that
        // are still held at the latch.
        latch.Open();
    }  // the destructor runs what is queued
    // Exactly 64 also shows that the refused short call, which would have raised the count to 65,
    // was dropped and not queued.
    EXPECT_EQ(ran, CallQueue::kCallsPerClient);
}

TEST(CallQueue, TheQueueAsAWholeIsBoundedAndAThrowingCallLeavesItsWorker) {
    Latch latch;
    CallQueue queue;
    std::string refusal;
    int admitted = 0;
    // Each client posts up to its own bound before the next name is used, so that bound refuses
    // none of them: 1024 calls at 64 each take clients 0 to 15.
    for (int client = 0; admitted < CallQueue::kCallsAtOnce; ++client) {
        for (int i = 0; i < CallQueue::kCallsPerClient && admitted < CallQueue::kCallsAtOnce; ++i, ++admitted) {
            ASSERT_TRUE(queue.Post(
                CallQueue::Lane::Camera, "client " + std::to_string(client), [&] { latch.Wait(); }, &refusal));
        }
    }
    // This client has nothing queued, so only the bound of the whole queue can refuse it.
    EXPECT_FALSE(queue.Post(
        CallQueue::Lane::Short, "a new client", [] {}, &refusal));
    EXPECT_EQ(refusal, "the server has 1024 calls waiting or running, as many as it takes at once; try again shortly");
    latch.Open();
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (queue.Pending() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_EQ(queue.Pending(), 0u);
    std::atomic<bool> after{false};
    // Both calls go to the same lane, the throwing one first. If the exception ended the lane's
    // worker, the second call would not run and the wait below would time out.
    ASSERT_TRUE(queue.Post(
        CallQueue::Lane::Window, "a", [] { throw std::runtime_error("thrown"); }, &refusal));
    ASSERT_TRUE(queue.Post(
        CallQueue::Lane::Window, "a", [&] { after = true; }, &refusal));
    while (!after && std::chrono::steady_clock::now() < until + 10s) std::this_thread::yield();
    EXPECT_TRUE(after);
}

}  // namespace
