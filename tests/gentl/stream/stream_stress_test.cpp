// Many threads on one stream at once, for ThreadSanitizer: a stub engine filling and
// completing buffers (recycling in OldestFirstOverwrite), two consumers waiting on
// the new-buffer event and requeueing what they get, and a controller that kills
// waits, flushes the fill list to output, discards the output and queues the
// discarded buffers again. At the end every buffer is in exactly the container
// its state names, and no frame was delivered twice.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "gentl/modules/ievent.h"
#include "stream_fixture.h"

using namespace GenTL;
using namespace tavric::testing;

namespace {

using Clock = std::chrono::steady_clock;

TEST(StreamStress, EngineConsumersAndControllerKeepEveryBufferInOnePlace) {
    Device device;
    TestStream stream(&device);
    BufferStateMachine& m = stream.Machine();
    stream.SetHandlingMode(kOldestFirstOverwrite);
    stream.SetGrabbing(true);
    std::vector<BUFFER_HANDLE> initial(8);
    for (auto& h : initial) {
        ASSERT_EQ(m.AllocAndAnnounceBuffer(256, nullptr, &h), 0);
        ASSERT_EQ(m.QueueBufferToInput(h), 0);
    }
    EVENT_HANDLE hEvent = nullptr;
    ASSERT_EQ(stream.RegisterEvent(EVENT_NEW_BUFFER, &hEvent), 0);
    IEvent* event = dynamic_cast<IEvent*>(HandleModule(hEvent));

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> produced{0};
    std::mutex deliveredLock;
    std::multiset<uint64_t> delivered;  // frame ids
    std::atomic<int> wrongState{0};

    std::thread engine([&] {
        uint64_t frame = 0;
        while (!stop) {
            m.RecycleOldestOutputBuffer(stream.GetBufferHandlingMode());
            BUFFER_HANDLE h = m.PopInputToFill();
            if (!h) {
                m.WaitForInputBuffer();
                continue;
            }
            {
                Buffer& b = BufferAt(h);
                std::lock_guard<std::mutex> g(b.infoLock);
                b.frameId = ++frame;
                b.sizeFilled = 256;
            }
            m.QueueBufferToOutput(h);  // refused when a flush took it meanwhile
            produced = frame;
        }
    });
    auto consumer = [&] {
        while (!stop) {
            EVENT_NEW_BUFFER_DATA data{};
            size_t size = sizeof data;
            if (event->GetData(&data, &size, 20) != GC_ERR_SUCCESS) continue;
            Buffer& b = BufferAt(data.BufferHandle);
            uint64_t frame;
            {
                std::lock_guard<std::mutex> g(b.infoLock);
                frame = b.frameId;
                if (b.state.load() != BufferState::User) ++wrongState;
            }
            {
                std::lock_guard<std::mutex> g(deliveredLock);
                delivered.insert(frame);
            }
            m.QueueBufferToInput(data.BufferHandle);
        }
    };
    std::thread consumerA(consumer), consumerB(consumer);

    // The controller, paced by the engine: each step waits (with a deadline) for two
    // more frames.
    size_t requeued = 0;
    for (int step = 0; step < 300; ++step) {
        const uint64_t target = produced + 2;
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (produced < target && Clock::now() < deadline) std::this_thread::yield();
        event->Kill();
        if (step % 10 == 3) m.FlushQueue(ACQ_QUEUE_FILL_TO_OUTPUT, kOldestFirstOverwrite, true);
        if (step % 25 == 7) {
            m.FlushQueue(ACQ_QUEUE_OUTPUT_DISCARD, kOldestFirstOverwrite, true);
            // Discarded buffers are announced again: queue them, as a consumer restarting
            // after a flush does. Only this thread makes a buffer Announced or takes one
            // out of that state.
            for (uint64_t i = m.GetAnnouncedCount(); i-- > 0;) {
                BUFFER_HANDLE h = m.GetAnnouncedBuffer(static_cast<uint32_t>(i));
                if (!h || BufferAt(h).state.load() != BufferState::Announced) continue;
                ASSERT_EQ(m.QueueBufferToInput(h), 0);
                ++requeued;
            }
        }
    }
    stop = true;
    engine.join();
    consumerA.join();
    consumerB.join();

    EXPECT_GT(produced.load(), 300u);
    EXPECT_EQ(wrongState.load(), 0);
    {
        std::map<uint64_t, size_t> times;
        // Frame 0: a buffer the controller flushed to output before the engine wrote
        // its frame id; every other id is written once.
        for (uint64_t f : delivered)
            if (f != 0) ++times[f];
        for (auto [frame, n] : times) EXPECT_EQ(n, 1u) << "frame " << frame << " delivered " << n << " times";
        EXPECT_GT(delivered.size(), 0u);
    }

    // Every buffer is where its state says, once.
    const uint64_t count = m.GetAnnouncedCount();
    EXPECT_EQ(count, 8u);
    std::map<BUFFER_HANDLE, BufferState> states;
    std::map<BufferState, size_t> perState;
    for (uint32_t i = 0; i < count; ++i) {
        BUFFER_HANDLE h = m.GetAnnouncedBuffer(i);
        states[h] = BufferAt(h).state.load();
        ++perState[states[h]];
    }
    EXPECT_EQ(states.size(), count);  // no handle twice in the announced list
    const uint64_t fillBefore = m.GetQueuedCount() - m.GetInputQueueCount();
    EXPECT_EQ(fillBefore, perState[BufferState::Fill]);
    std::set<BUFFER_HANDLE> seen;
    size_t inInput = 0, inOutput = 0;
    while (BUFFER_HANDLE h = m.PopInputToFill()) {
        EXPECT_EQ(states[h], BufferState::Queued);
        EXPECT_TRUE(seen.insert(h).second);
        ++inInput;
    }
    m.ClearPendingKill();  // the controller's last kill may have found nobody waiting
    for (BUFFER_HANDLE h; m.WaitOnNewBuffer(&h, 0) == GC_ERR_SUCCESS;) {
        EXPECT_EQ(states[h], BufferState::Output);
        EXPECT_TRUE(seen.insert(h).second);
        ++inOutput;
    }
    EXPECT_EQ(inInput, perState[BufferState::Queued]);
    EXPECT_EQ(inOutput, perState[BufferState::Output]);
    EXPECT_EQ(perState[BufferState::Discarded], 0u);
    EXPECT_EQ(perState[BufferState::Announced], 0u) << "a discarded buffer was not queued again";

    ASSERT_EQ(stream.UnregisterEvent(EVENT_NEW_BUFFER), 0);
    ASSERT_EQ(m.FlushQueue(ACQ_QUEUE_ALL_DISCARD, kOldestFirstOverwrite, false), 0);
    while (BUFFER_HANDLE h = m.GetAnnouncedBuffer(0)) ASSERT_EQ(m.RevokeBuffer(h, nullptr, nullptr), 0);
    RecordProperty("requeued", static_cast<int>(requeued));
}

}  // namespace
