// The disconnect-callback manager against scripted devices: calls on loss and on
// return, the polling thread's life, the pause after failing passes, and
// registrations racing each other.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sdk/foundation/DeviceCbManager.h"
#include "tests/sdk/support/device_double.h"
#include "tests/sdk/support/fake_producer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Drives the manager with two doubles: a device that logs the time of each connection query and a
// callback that logs each device handed to it. The manager's polling thread fills both logs, while
// the test thread flips the doubles' atomic flags and blocks until enough entries have arrived.
// Each log has its own mutex and is signalled after every entry, so the tests wait for events and
// not for fixed sleeps. The doubles live in the test body but the manager lives in the fixture, so
// each test has to deregister them or destroy the manager before it returns.
class ScriptedDevice : public tavric::testing::DeviceDouble {
public:
    bool IsConnected() override {
        {
            // The ask is logged before the answer is given, so a poll that throws counts as well.
            // The lock ends before the notification, which lets a woken waiter take the mutex at
            // once.
            std::lock_guard<std::mutex> lock(mutex_);
            asks_.push_back(Clock::now());
        }
        cv_.notify_all();
        if (throws) throw GenICam::TimeoutException("no answer", "test", 1);
        return connected;
    }
    // n is the total since construction, not the number of new asks; a caller that wants new ones
    // adds the size it has read before. Asks already logged satisfy the wait immediately, and a
    // timeout gives false.
    bool WaitForAsks(size_t n, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return asks_.size() >= n; });
    }
    std::vector<Clock::time_point> Asks() {
        // The copy is made under the lock, so a test can index its own snapshot while the polling
        // thread goes on appending.
        std::lock_guard<std::mutex> lock(mutex_);
        return asks_;
    }

    // Both flags are written by the test thread and read by the polling thread outside the mutex,
    // so they have to be atomic.
    std::atomic<bool> connected{true};
    std::atomic<bool> throws{false};

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Clock::time_point> asks_;
};

class RecordingCallback : public IDisconnectCallback {
public:
    // The call is recorded and signalled before the optional throw, so a failing callback is still
    // counted. What it throws is a plain standard exception and not a GenICam one.
    void OnConnectionChanged(Pellix::IDevice* device) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            devices_.push_back(device);
        }
        cv_.notify_all();
        if (throws) throw std::runtime_error("callback failed");
    }
    bool WaitForCalls(size_t n, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return devices_.size() >= n; });
    }
    size_t Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return devices_.size();
    }
    // Gives null while no call has been recorded, since back() on an empty vector is undefined.
    Pellix::IDevice* Last() {
        std::lock_guard<std::mutex> lock(mutex_);
        return devices_.empty() ? nullptr : devices_.back();
    }
    std::atomic<bool> throws{false};

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Pellix::IDevice*> devices_;
};

// The producer library is initialised before the test body and closed after it. The manager is
// already built when SetUp runs, being a member initialiser.
class CallbackManager : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(fake_.Api().GCInitLib(), 0); }
    void TearDown() override {
        // The manager goes first: its destruction joins the polling thread, so no pass can be
        // running while the producer library closes.
        manager_.reset();
        fake_.Api().GCCloseLib();
    }

    // Folds a result into one string, the exception class, a bar and the description, or "ok" when
    // nothing is thrown. Exceptions outside the GenICam family pass through and fail the test.
    std::string Failure(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const GenICam::GenericException& e) {
            return std::string(e.GetExceptionType()) + "|" + e.GetDescription();
        }
        return "ok";
    }

    tavric::testing::FakeProducer fake_;
    std::unique_ptr<Pellix::DeviceCbManager> manager_ = std::make_unique<Pellix::DeviceCbManager>();
};

TEST_F(CallbackManager, OneCallOnLossAndOneOnReturn) {
    ScriptedDevice device;
    RecordingCallback callback;
    manager_->RegisterCallback(&device, &callback);
    device.connected = false;
    ASSERT_TRUE(callback.WaitForCalls(1));
    EXPECT_EQ(callback.Last(), &device);
    // Several more passes see the same state: no further call.
    const size_t asked = device.Asks().size();
    // An ask is logged at the start of a query and one thread does all the asking, so the second
    // new ask proves that the pass of the first one is over, together with any call it would have
    // made.
    ASSERT_TRUE(device.WaitForAsks(asked + 2));
    EXPECT_EQ(callback.Calls(), 1u);
    device.connected = true;
    ASSERT_TRUE(callback.WaitForCalls(2));
    // Removing the only registration ends the polling, so the count read next can no longer grow.
    manager_->DeregisterCallback(&callback);
    EXPECT_EQ(callback.Calls(), 2u);
}

TEST_F(CallbackManager, ExactFailureTexts) {
    ScriptedDevice device;
    RecordingCallback a, b;
    EXPECT_EQ(Failure([&] { manager_->RegisterCallback(&device, nullptr); }),
              "InvalidArgumentException|InvalidArgumentException: Null disconnect callback pointer specified "
              "(DeviceCbManager, Pellix::DeviceCbManager::RegisterCallback)");
    EXPECT_EQ(Failure([&] { manager_->DeregisterCallback(nullptr); }),
              "InvalidArgumentException|InvalidArgumentException: Null disconnect callback pointer specified "
              "(DeviceCbManager, Pellix::DeviceCbManager::DeregisterCallback)");
    EXPECT_EQ(Failure([&] { manager_->DeregisterCallback(&a); }),
              "InvalidArgumentException|InvalidArgumentException (GC_ERR_INVALID_HANDLE): Callback handle not found "
              "(DeviceCbManager, Pellix::DeviceCbManager::DeregisterCallback; "
              "GenTL::DeviceCbManager::Deregisterllback); No Error");
    manager_->RegisterCallback(&device, &a);
    ScriptedDevice other;
    // A callback can be registered only once, even when the second attempt names a different
    // device.
    EXPECT_EQ(Failure([&] { manager_->RegisterCallback(&other, &a); }),
              "LogicalErrorException|LogicalErrorException (GC_ERR_RESOURCE_IN_USE): Callback already registered "
              "(DeviceCbManager, Pellix::DeviceCbManager::RegisterCallback; "
              "GenTL::DeviceCbManager::Registerllback); No Error");
    // The first registration stays: its device is still the one polled.
    EXPECT_EQ(Failure([&] { manager_->DeregisterCallback(&b); }).find("Callback handle not found") != std::string::npos,
              true);
    manager_->DeregisterCallback(&a);
    // The refused registration must leave no entry behind, so the other device is never asked.
    EXPECT_TRUE(other.Asks().empty());
}

TEST_F(CallbackManager, OnePollingThreadWhileAnythingIsRegistered) {
    ScriptedDevice d1, d2;
    RecordingCallback a, b;
    EXPECT_FALSE(manager_->IsPolling());
    manager_->RegisterCallback(&d1, &a);
    manager_->RegisterCallback(&d2, &b);
    // The second registration joins the thread that the first one started.
    EXPECT_EQ(manager_->PollingThreadsStarted(), 1);
    manager_->DeregisterCallback(&a);
    EXPECT_TRUE(manager_->IsPolling());
    manager_->DeregisterCallback(&b);
    // Read with no wait in between: once the last entry is removed, polling must be over by the
    // time the call returns.
    EXPECT_FALSE(manager_->IsPolling());

    manager_->RegisterCallback(&d1, &a);
    manager_->RegisterCallback(&d2, &b);
    manager_->DeregisterAllCallbacks();
    EXPECT_FALSE(manager_->IsPolling());
    EXPECT_NE(Failure([&] { manager_->DeregisterCallback(&a); }).find("Callback handle not found"), std::string::npos);
    manager_->DeregisterAllCallbacks();  // nothing registered: nothing happens
    manager_->RegisterCallback(&d1, &a);
    // The counter adds up over the manager's life: one start for the first pair, one for the
    // second pair and one for this registration make 3.
    EXPECT_EQ(manager_->PollingThreadsStarted(), 3);
    // Destruction with a registration stops and joins the thread.
    manager_.reset();
    const size_t asked = d1.Asks().size();
    std::this_thread::yield();
    EXPECT_EQ(d1.Asks().size(), asked);
}

// A pass that throws is followed by the same pause as any other: an always
// failing device is asked about twice a second, not in a tight loop.
TEST_F(CallbackManager, AFailingPassIsFollowedByThePause) {
    ScriptedDevice device;
    device.throws = true;
    RecordingCallback callback;
    manager_->RegisterCallback(&device, &callback);
    ASSERT_TRUE(device.WaitForAsks(2, 3s));
    const auto asks = device.Asks();
    // The pause is about half a second; the bound leaves 50 ms of tolerance.
    EXPECT_GE(asks[1] - asks[0], 450ms);
    manager_->DeregisterCallback(&callback);
    // Two asks were awaited, and one more may slip in before the deregistration. A loop without
    // the pause would have logged far more.
    EXPECT_LE(device.Asks().size(), 3u);
    // A throw is no answer, so it must not be taken for a lost connection.
    EXPECT_EQ(callback.Calls(), 0u);
}

// An entry whose IsConnected throws ends the pass: the entries after it are not
// asked until it answers again.
TEST_F(CallbackManager, AThrowingEntrySkipsTheRestOfThePass) {
    ScriptedDevice first, second;
    RecordingCallback a, b;
    first.throws = true;
    // This device is lost before it is registered, and b is still called later: a new entry counts
    // as connected, so a first answer of false is a change.
    second.connected = false;
    manager_->RegisterCallback(&first, &a);
    manager_->RegisterCallback(&second, &b);
    // The second ask of the first device shows that a whole pass has ended. Entries are polled in
    // registration order, which is why the second device comes after the throwing one.
    ASSERT_TRUE(first.WaitForAsks(2, 3s));
    EXPECT_TRUE(second.Asks().empty());
    first.throws = false;
    ASSERT_TRUE(b.WaitForCalls(1));
    // The first device now answers true, which is the state its entry started with, so there is
    // nothing to report.
    EXPECT_EQ(a.Calls(), 0u);
    manager_->DeregisterAllCallbacks();  // before the devices go
}

TEST_F(CallbackManager, AThrowingCallbackIsCalledOncePerChange) {
    ScriptedDevice device;
    RecordingCallback callback;
    callback.throws = true;
    manager_->RegisterCallback(&device, &callback);
    device.connected = false;
    ASSERT_TRUE(callback.WaitForCalls(1));
    const size_t asked = device.Asks().size();
    // The new state has to be kept although the callback threw; otherwise each later pass would
    // see the same change and call again.
    ASSERT_TRUE(device.WaitForAsks(asked + 2));
    EXPECT_EQ(callback.Calls(), 1u);
    device.connected = true;
    ASSERT_TRUE(callback.WaitForCalls(2));
    manager_->DeregisterAllCallbacks();  // before the device goes
}

// Registrations and deregistrations from several threads, each stopping and
// starting the polling thread many times, leave a consistent manager.
TEST_F(CallbackManager, ConcurrentRegistrationsAndDeregistrations) {
    constexpr int kThreads = 4, kRounds = 25;
    std::vector<std::unique_ptr<ScriptedDevice>> devices;
    std::vector<std::unique_ptr<RecordingCallback>> callbacks;
    for (int i = 0; i < kThreads; ++i) {
        // The doubles hold a mutex and cannot be moved, so the vectors store pointers to them.
        devices.push_back(std::make_unique<ScriptedDevice>());
        callbacks.push_back(std::make_unique<RecordingCallback>());
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int r = 0; r < kRounds; ++r) {
                try {
                    // Each thread has its own callback, so an "already registered" error can't be
                    // a normal result of the race and counts as a failure.
                    manager_->RegisterCallback(devices[i].get(), callbacks[i].get());
                    // In rounds 4, 9, 14, 19 and 24 this clears the entries of all threads, its
                    // own included, so the deregistration that follows throws "Callback handle not
                    // found".
                    if (r % 5 == 4) manager_->DeregisterAllCallbacks();
                    manager_->DeregisterCallback(callbacks[i].get());
                } catch (const GenICam::GenericException& e) {
                    // Only another thread's DeregisterAll may have taken this one's entry.
                    if (std::string(e.GetDescription()).find("Callback handle not found") == std::string::npos)
                        ++failures;
                }
            }
        });
    }
    // The threads refer to the vectors and the failure counter on this stack, so they are joined
    // before anything is read or destroyed.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    manager_->DeregisterAllCallbacks();
    EXPECT_FALSE(manager_->IsPolling());
}

}  // namespace
