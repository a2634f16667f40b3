// Image callbacks over the scripted producer: the registry and its refusals, when
// the callback thread starts and ends, the order of the callbacks, what a failing
// callback or pass does, the operations a callback may not call, and callers,
// callbacks, the registry and start/stop loops at once (run under TSan too).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "tests/sdk/device/streaming_fixture.h"

namespace {

using namespace tavric::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records the images it sees (and, when asked, what it runs inside the callback);
// a test waits for a count with a deadline.
class Recorder : public IImageCallback {
public:
    explicit Recorder(std::vector<std::pair<Recorder*, Pellix::IImage*>>* log = nullptr) : log_(log) {}
    void OnImage(Pellix::IImage* image) override {
        if (inside) inside(image);
        std::lock_guard<std::mutex> lock(mutex_);
        if (log_) log_->push_back({this, image});
        ++count_;
        cv_.notify_all();
        if (throwOnce && count_ == 1) throw std::runtime_error("callback failure");
    }
    bool WaitFor(int n, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return count_ >= n; });
    }
    int Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    std::function<void(Pellix::IImage*)> inside;
    bool throwOnce = false;

private:
    std::vector<std::pair<Recorder*, Pellix::IImage*>>* log_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
};

class Callbacks : public Streaming {
protected:
    void SetUp() override {
        Streaming::SetUp();
        Build();
    }
    void TearDown() override {
        if (idevice_) idevice_->DeregisterAllImageCallbacks();
        Streaming::TearDown();
    }
    // n images, one at a time, each delivered once the stream has a queued buffer
    // again (bounded).
    void DeliverImages(int n, Recorder& last, uint64_t payloadType = 1) {
        for (int i = 0; i < n; ++i) {
            bool delivered = false;
            for (const auto end = Clock::now() + 5s; !delivered && Clock::now() < end;)
                if (!(delivered = Deliver(payloadType))) std::this_thread::yield();
            ASSERT_TRUE(delivered) << "image " << i;
            if (payloadType == 1 || payloadType == 0x4001) {
                ASSERT_TRUE(last.WaitFor(i + 1)) << "image " << i;
            }
        }
    }
    // Every buffer of the stream back in the input queue (bounded).
    bool AllQueued(size_t buffers) {
        for (const auto end = Clock::now() + 5s; Clock::now() < end; std::this_thread::yield())
            if (Queued() == buffers) return true;
        return false;
    }
};

TEST_F(Callbacks, TheRegistryAndItsRefusals) {
    Recorder a, b;
    const std::string null =
        "InvalidArgumentException|InvalidArgumentException: Null image callback pointer "
        "specified (Device, Pellix::Device::";
    EXPECT_EQ(Outcome([&] { idevice_->RegisterImageCallback(nullptr); }), null + "RegisterImageCallback)");
    EXPECT_EQ(Outcome([&] { idevice_->DeregisterImageCallback(nullptr); }), null + "DeregisterImageCallback)");
    EXPECT_FALSE(idevice_->DeregisterImageCallback(&a)) << "empty list";
    EXPECT_FALSE(idevice_->DeregisterAllImageCallbacks());
    idevice_->RegisterImageCallback(&a);
    EXPECT_EQ(Outcome([&] { idevice_->RegisterImageCallback(&a); }),
              "LogicalErrorException|LogicalErrorException (GC_ERR_RESOURCE_IN_USE): Callback already registered "
              "(Device, Pellix::Device::RegisterImageCallback; GenTL::DeviceRegisterImageCallback); No Error");
    EXPECT_FALSE(idevice_->DeregisterImageCallback(&b)) << "never registered";
    EXPECT_TRUE(idevice_->DeregisterImageCallback(&a));
    EXPECT_FALSE(idevice_->DeregisterImageCallback(&a));
    idevice_->RegisterImageCallback(&a);
    idevice_->RegisterImageCallback(&b);
    EXPECT_TRUE(idevice_->DeregisterAllImageCallbacks());
    EXPECT_FALSE(device_->HasCallbackThread());
}

// A stream without a boolean "StreamIsGrabbing": GenApi's null pointer passes, the
// callback stays registered, no thread starts.
TEST_F(Callbacks, WithoutStreamIsGrabbingTheCallbackStaysThreadless) {
    Destroy();
    auto& xml = fake_.StreamModule("0").xml;
    xml.replace(xml.find("Name=\"StreamIsGrabbing\""), 23, "Name=\"StreamIsGrabbed\"");
    Build();
    Recorder a;
    const std::string outcome = Outcome([&] { idevice_->RegisterImageCallback(&a); });
    EXPECT_TRUE(StartsWith(outcome, "LogicalErrorException|")) << outcome;
    EXPECT_NE(outcome.find("NULL pointer dereferenced"), std::string::npos) << outcome;
    EXPECT_FALSE(device_->HasCallbackThread());
    EXPECT_TRUE(idevice_->DeregisterImageCallback(&a)) << "it stayed registered";
}

// The thread runs only while callbacks are registered and the stream grabs.
TEST_F(Callbacks, TheThreadFollowsTheStreamAndTheList) {
    Recorder a;
    idevice_->RegisterImageCallback(&a);
    EXPECT_FALSE(device_->HasCallbackThread()) << "not grabbing: waits for the start";
    Start(3);
    EXPECT_TRUE(device_->HasCallbackThread());
    ASSERT_NO_FATAL_FAILURE(DeliverImages(2, a));
    fake_.ClearCalls();
    EXPECT_EQ(Outcome([&] { idevice_->StopStream(); }), "ok");
    EXPECT_FALSE(device_->HasCallbackThread()) << "the stop joins it";
    // Joined before the engine stops: no wait of the thread comes after it.
    const auto calls = fake_.Calls();
    const auto engineStop = std::find(calls.begin(), calls.end(), "DSStopAcquisition");
    ASSERT_NE(engineStop, calls.end());
    EXPECT_EQ(std::find(engineStop, calls.end(), "EventGetData"), calls.end());
    Start(3);
    EXPECT_TRUE(device_->HasCallbackThread()) << "the callbacks stay for the next start";
    EXPECT_TRUE(idevice_->DeregisterImageCallback(&a));
    EXPECT_FALSE(device_->HasCallbackThread());
    idevice_->RegisterImageCallback(&a);
    EXPECT_TRUE(device_->HasCallbackThread()) << "registered while grabbing: at once";
    // The last deregistration while the thread idles returns within a poll period
    // and the callback of a pass (bounded generously here).
    const auto before = Clock::now();
    EXPECT_TRUE(idevice_->DeregisterAllImageCallbacks());
    EXPECT_LT(Clock::now() - before, 1s);
    EXPECT_EQ(Outcome([&] { idevice_->GetImage(10); }).find("should not be called"), std::string::npos);
}

// Two callbacks: each image to the first registered first, the same pointer, and
// the buffer back only after the second returned. Non-images reach no callback.
TEST_F(Callbacks, EveryImageToEachCallbackInOrderThenBack) {
    std::vector<std::pair<Recorder*, Pellix::IImage*>> log;
    Recorder first(&log), second(&log);
    size_t queuedInSecond = 99;
    second.inside = [&](Pellix::IImage*) { queuedInSecond = Queued(); };
    idevice_->RegisterImageCallback(&first);
    idevice_->RegisterImageCallback(&second);
    Start(3);
    ASSERT_NO_FATAL_FAILURE(DeliverImages(1, second));
    EXPECT_EQ(queuedInSecond, 2u) << "the image is still out while the second callback runs";
    ASSERT_NO_FATAL_FAILURE(DeliverImages(4, second, 0x4001));  // the counts go on: 5 images in all
    for (uint64_t other : {4, 1001, 1002}) {
        ASSERT_TRUE(AllQueued(3));
        ASSERT_TRUE(Deliver(other));
    }
    ASSERT_TRUE(AllQueued(3)) << "non-images go back too";
    ASSERT_EQ(log.size(), 10u);
    for (size_t i = 0; i < log.size(); i += 2) {
        EXPECT_EQ(log[i].first, &first);
        EXPECT_EQ(log[i + 1].first, &second);
        EXPECT_EQ(log[i].second, log[i + 1].second);
    }
    EXPECT_EQ(first.Count(), 5);
}

// A throwing first callback: the second misses that image only, the image goes
// back, the thread goes on.
TEST_F(Callbacks, AThrowingCallbackCostsOneImage) {
    Recorder first, second;
    first.throwOnce = true;
    idevice_->RegisterImageCallback(&first);
    idevice_->RegisterImageCallback(&second);
    Start(3);
    ASSERT_NO_FATAL_FAILURE(DeliverImages(3, first));
    ASSERT_TRUE(AllQueued(3));
    EXPECT_EQ(first.Count(), 3);
    EXPECT_EQ(second.Count(), 2);
}

// A stop waits for the callback that runs; none runs after it returned.
TEST_F(Callbacks, AStopWaitsForTheRunningCallback) {
    Recorder a;
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> stopped{false}, lateCall{false};
    a.inside = [&, once = std::make_shared<std::once_flag>()](Pellix::IImage*) {
        if (stopped) lateCall = true;
        std::call_once(*once, [&] {
            entered.set_value();
            released.wait();
        });
    };
    idevice_->RegisterImageCallback(&a);
    Start(3);
    ASSERT_TRUE(Deliver());
    ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
    auto stop = std::async(std::launch::async, [&] {
        const std::string outcome = Outcome([&] { idevice_->StopStream(); });
        stopped = true;
        return outcome;
    });
    EXPECT_EQ(stop.wait_for(200ms), std::future_status::timeout) << "the stop must wait for the callback";
    release.set_value();
    EXPECT_EQ(stop.get(), "ok");
    EXPECT_FALSE(lateCall);
    EXPECT_EQ(fake_.Stream("0").announced, 0);
}

// Inside a callback the operations that would wait for its own thread or lock
// are refused; GetBuffer and RequeueBuffer are not.
TEST_F(Callbacks, ACallbackMayNotWaitForItsOwnThread) {
    Recorder a, other;
    std::vector<std::string> outcomes;
    a.inside = [&](Pellix::IImage*) {
        if (!outcomes.empty()) return;
        const std::function<void()> calls[] = {
            [&] { idevice_->GetImage(0); },
            [&] { idevice_->GetCompressedImage(0); },
            [&] { idevice_->StartStream(size_t{1}); },
            [&] { idevice_->StopStream(); },
            [&] { device_->StopStream(0); },
            [&] { idevice_->RegisterImageCallback(&other); },
            [&] { idevice_->DeregisterImageCallback(&other); },
            [&] { idevice_->DeregisterAllImageCallbacks(); },
        };
        for (const auto& call : calls) outcomes.push_back(Outcome(call));
        outcomes.push_back(Outcome([&] { idevice_->GetBuffer(0); }));
    };
    idevice_->RegisterImageCallback(&a);
    Start(3);
    ASSERT_NO_FATAL_FAILURE(DeliverImages(1, a));
    const std::string refused =
        "LogicalErrorException|LogicalErrorException: Not allowed inside an image callback (Device, Pellix::Device::";
    const char* functions[] = {"GetImage",
                               "GetCompressedImage",
                               "StartStream",
                               "StopStream",
                               "StopStream",
                               "RegisterImageCallback",
                               "DeregisterImageCallback",
                               "DeregisterAllImageCallbacks"};
    ASSERT_EQ(outcomes.size(), 9u);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(outcomes[i], refused + functions[i] + ")");
    EXPECT_TRUE(StartsWith(outcomes[8], "TimeoutException|")) << outcomes[8];
    EXPECT_TRUE(device_->HasCallbackThread());
}

// A pass that fails at once (here the producer refuses every wait) waits for the
// stop request before the next, so the thread does not spin.
TEST_F(Callbacks, AFailingPassDoesNotSpin) {
    Recorder a;
    idevice_->RegisterImageCallback(&a);
    Start(3);
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Clock::time_point> passes;
    fake_.Fail("EventGetData", GenTL::GC_ERR_IO, "no stream", 1000);
    fake_.SetHook("EventGetData", [&] {
        std::lock_guard<std::mutex> lock(mutex);
        passes.push_back(Clock::now());
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return passes.size() >= 8; }));
    }
    EXPECT_TRUE(idevice_->DeregisterAllImageCallbacks());
    fake_.SetHook("EventGetData", {});
    std::lock_guard<std::mutex> lock(mutex);
    // At most 25 passes a second: consecutive passes 40 ms apart at least.
    for (size_t i = 2; i < 8; ++i) EXPECT_GE(passes[i] - passes[i - 1], 40ms) << "pass " << i;
}

// A slow callback with images queued behind it: the deregistration goes in
// after the image in progress, never behind the queued ones (the thread, taking
// the lock again at once for every image, used to win race after race).
TEST_F(Callbacks, DeregistrationWaitsForOneCallbackOnly) {
    constexpr auto kCallbackTime = 50ms;
    std::mutex mutex;
    std::condition_variable entered;
    Clock::time_point asked = Clock::time_point::max();  // guarded by mutex
    int begunAfterAsking = 0;                            // guarded by mutex
    int calls = 0;                                       // guarded by mutex
    Recorder slow;
    slow.inside = [&](Pellix::IImage*) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (Clock::now() > asked) ++begunAfterAsking;
            ++calls;
        }
        entered.notify_all();
        std::this_thread::sleep_for(kCallbackTime);
    };
    Start(4);
    std::atomic<bool> done{false};
    std::thread deliverer([&] {  // keeps every free buffer filled
        for (const auto end = Clock::now() + 60s; !done && Clock::now() < end;)
            if (!Deliver()) std::this_thread::yield();
    });
    auto slowest = Clock::duration::zero();
    int worstTry = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        idevice_->RegisterImageCallback(&slow);
        {
            std::unique_lock<std::mutex> lock(mutex);
            const int seen = calls;
            ASSERT_TRUE(entered.wait_for(lock, 5s, [&] { return calls > seen; })) << "try " << attempt;
            begunAfterAsking = 0;
            asked = Clock::now();
        }
        const auto before = Clock::now();
        EXPECT_TRUE(idevice_->DeregisterAllImageCallbacks());
        slowest = std::max(slowest, Clock::now() - before);
        std::lock_guard<std::mutex> lock(mutex);
        asked = Clock::time_point::max();
        worstTry = std::max(worstTry, begunAfterAsking);
        // The one in progress when it asked, at most one more begun in the
        // instant before it asked.
        EXPECT_LE(begunAfterAsking, 1) << "try " << attempt;
    }
    done = true;
    deliverer.join();
    RecordProperty("slowest_deregistration_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
    std::printf("slowest deregistration: %lld ms, most callbacks begun after asking: %d\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()),
                worstTry);
}

// DestroyDevice while a callback runs and more images wait: the running callback
// ends, and none begins after the destroy was asked for (each try a new device).
TEST_F(Callbacks, NoCallbackBeginsOnceTheDeviceIsBeingDestroyed) {
    constexpr auto kCallbackTime = 100ms;
    for (int attempt = 0; attempt < 5; ++attempt) {
        SCOPED_TRACE(attempt);
        if (!idevice_) ASSERT_NO_FATAL_FAILURE(Create());
        std::mutex mutex;
        std::condition_variable entered;
        bool asked = false;  // guarded by mutex
        int calls = 0;       // guarded by mutex
        int begunAfter = 0;  // guarded by mutex
        Recorder slow;
        slow.inside = [&](Pellix::IImage*) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (asked) ++begunAfter;
                ++calls;
            }
            entered.notify_all();
            std::this_thread::sleep_for(kCallbackTime);
        };
        idevice_->RegisterImageCallback(&slow);
        Start(4);
        std::atomic<bool> done{false};
        std::thread deliverer([&] {  // every free buffer filled: images wait behind the running one
            for (const auto end = Clock::now() + 30s; !done && Clock::now() < end;)
                if (!Deliver()) std::this_thread::yield();
        });
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(entered.wait_for(lock, 5s, [&] { return calls > 0; }));
            asked = true;
        }
        isystem_->DestroyDevice(idevice_);
        idevice_ = nullptr;
        device_ = nullptr;
        done = true;
        deliverer.join();
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(begunAfter, 0);
    }
}

// Callers, callbacks, the registry and start/stop loops at once; every wait is
// bounded and the device ends stopped with nothing leaked.
TEST_F(Callbacks, EverythingAtOnce) {
    Recorder a, b;
    idevice_->RegisterImageCallback(&a);
    Start(4);
    std::atomic<bool> done{false};
    std::thread deliverer([&] {
        while (!done) {
            if (!Deliver()) std::this_thread::yield();
        }
    });
    std::thread registry([&] {
        for (int i = 0; i < 200; ++i) {
            (void)Outcome([&] { idevice_->RegisterImageCallback(&b); });
            (void)Outcome([&] { idevice_->DeregisterImageCallback(&b); });
        }
    });
    // A buffer is valid only until its stream stops: one taken before a restart is
    // dropped, not requeued (its handle may name a buffer of the new start).
    std::shared_mutex restart;
    int restarts = 0;
    std::thread poller([&] {
        for (int i = 0; i < 200; ++i) {
            int before = 0;
            {
                std::shared_lock<std::shared_mutex> lock(restart);
                before = restarts;
            }
            const std::string got = Outcome([&] {
                Pellix::IBuffer* buffer = idevice_->GetBuffer(5);
                std::shared_lock<std::shared_mutex> lock(restart);
                if (restarts == before)
                    idevice_->RequeueBuffer(buffer);
                else
                    delete buffer;
            });
            (void)got;  // time-outs, a stopped stream, a taken buffer: all allowed
        }
    });
    for (int i = 0; i < 20; ++i) {
        const int seen = a.Count();
        EXPECT_TRUE(a.WaitFor(seen + 1)) << "round " << i;  // images flow between stop and start
        std::unique_lock<std::shared_mutex> lock(restart);
        EXPECT_EQ(Outcome([&] { idevice_->StopStream(); }), "ok") << "round " << i;
        EXPECT_EQ(Outcome([&] { idevice_->StartStream(size_t{4}); }), "ok") << "round " << i;
        ++restarts;
    }
    registry.join();
    poller.join();
    done = true;
    deliverer.join();
    EXPECT_GT(a.Count(), 0);
    EXPECT_EQ(Outcome([&] { idevice_->StopStream(); }), "ok");
    EXPECT_FALSE(device_->HasCallbackThread());
    EXPECT_EQ(fake_.Stream("0").announced, 0);
}

}  // namespace
