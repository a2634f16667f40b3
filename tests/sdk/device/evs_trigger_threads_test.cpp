// The event-sensor stream's trigger reads beside its stop, on threads of their own
// (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "tests/sdk/device/evs_stream_fixture.h"

namespace {

using namespace tavric::testing;
using namespace std::chrono_literals;

// A stop while a trigger read waits: the wrapper outlives the wait, which ends with
// an exception.
TEST_F(EvsStream, AStopDuringATriggerWaitEndsIt) {
    Build();
    ASSERT_EQ(StartOutcome(3), "ok");
    std::promise<void> entered;
    auto enteredOnce = std::make_shared<std::atomic<bool>>(false);
    fake_.SetHook("EventGetData", [&entered, enteredOnce] {
        if (!enteredOnce->exchange(true)) entered.set_value();
    });
    auto waiter = std::async(std::launch::async, [&] {
        unsigned line = 0;
        return TriggerOutcome(idevice_, GENTL_INFINITE, &line);
    });
    entered.get_future().wait();
    ASSERT_EQ(StopOutcome().first, "ok");
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    // Aborted inside the wait, or refused when the stop came first.
    EXPECT_NE(waiter.get(), "ok");
    fake_.SetHook("EventGetData", nullptr);
}

}  // namespace
