// The events of a data stream (gentl/events), reached as a consumer reaches them:
// through the stream's RegisterEvent. The event base's information and defaults, the
// new-buffer event over a real stream and state machine, the trigger event over a
// stub event-sensor stream and over a stream that is none, and unregistering while a
// thread still waits inside an event.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "gentl/api/raise.h"
#include "gentl/modules/ievent.h"
#include "gentl/modules/stream_event_source.h"
#include "stream_fixture.h"

using namespace GenTL;
using namespace tavric::testing;

namespace {

// Waits until a thread is inside the event's GetData, or has already returned from it
// (rc no longer 1): an event torn down before the call reaches it would be met
// deleted, whatever the event does.
void WaitUntilInside(IEvent* event, const std::atomic<GC_ERROR>& rc) {
    // The deadline keeps a thread that never arrives from hanging the run; the assertion at the
    // end then fails instead.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ThreadsInsideStreamEvent(event) == 0 && rc.load() == 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // A fatal failure here leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(ThreadsInsideStreamEvent(event) > 0 || rc.load() != 1);
}

// Checks that the thread's stored error is exactly one entry. With an empty function name the
// message must equal the text; otherwise it must be a full error line naming that function.
void ExpectOnly(GC_ERROR code, const std::string& function, const std::string& text) {
    auto stored = StoredEntries();
    // Fatal, so that stored[0] is not read from an empty list.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].code, code);
    if (function.empty())
        EXPECT_EQ(stored[0].message, text);
    else
        EXPECT_TRUE(IsErrorLine(stored[0].message, function, text)) << stored[0].message;
}

// Gives null when the module behind the handle is not an event, which the fixtures assert against.
IEvent* EventOf(EVENT_HANDLE h) { return dynamic_cast<IEvent*>(HandleModule(h)); }

// For the counters and sizes, which must all come back as 8-byte UINT64 values. The event type is
// an INT32, so the tests query it directly.
uint64_t InfoU64(IEvent* e, EVENT_INFO_CMD cmd) {
    INFO_DATATYPE type = 0;
    uint64_t v = 0;
    size_t size = sizeof v;
    EXPECT_EQ(e->GetInfo(cmd, &type, &v, &size), 0);
    EXPECT_EQ(type, INFO_DATATYPE_UINT64);
    EXPECT_EQ(size, 8u);
    return v;
}

// A stream with the new-buffer event registered and buffers an engine completes.
class NewBufferEventTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(stream_.RegisterEvent(EVENT_NEW_BUFFER, &handle_), 0);
        event_ = EventOf(handle_);
        ASSERT_NE(event_, nullptr);
    }
    // The engine's path: the next queued buffer filled and handed to output.
    void Complete(uint64_t frameId) {
        // A test must have queued a buffer to input beforehand, otherwise the pop gives null and
        // the helper fails. This plays the engine's part without any network.
        BUFFER_HANDLE h = stream_.Machine().PopInputToFill();
        ASSERT_NE(h, nullptr);
        // Written before the buffer reaches the output queue, where a consumer may pick it up at
        // once.
        BufferAt(h).frameId = frameId;
        ASSERT_EQ(stream_.Machine().QueueBufferToOutput(h), 0);
    }
    Device device_;
    TestStream stream_{&device_};
    EVENT_HANDLE handle_ = nullptr;
    IEvent* event_ = nullptr;
};

TEST_F(NewBufferEventTest, InformationAndDataInfo) {
    INFO_DATATYPE type = 0;
    int32_t eventType = 0;
    size_t size = sizeof eventType;
    ASSERT_EQ(event_->GetInfo(EVENT_EVENT_TYPE, &type, &eventType, &size), 0);
    EXPECT_EQ(eventType, 1);
    EXPECT_EQ(type, INFO_DATATYPE_INT32);
    EXPECT_EQ(size, 4u);
    // Two pointers of 8 bytes, the buffer handle and the user pointer.
    EXPECT_EQ(InfoU64(event_, EVENT_SIZE_MAX), 16u);
    EXPECT_EQ(InfoU64(event_, EVENT_INFO_DATA_SIZE_MAX), 256u);
    EXPECT_EQ(InfoU64(event_, EVENT_NUM_FIRED), 0u);
    uint64_t v = 0;
    size = sizeof v;
    ClearStoredError();
    // The first value past the five commands listed in the message. The error must name the base
    // class, GenTL::Event, not the derived event.
    EXPECT_EQ(event_->GetInfo(5, &type, &v, &size), -1017);
    ExpectOnly(-1017, "GenTL::Event::GetInfo",
               "iInfoCmd must be one of :\nGenTL::EVENT_EVENT_TYPE, GenTL::EVENT_NUM_IN_QUEUE, "
               "GenTL::EVENT_NUM_FIRED, \nGenTL::EVENT_SIZE_MAX, GenTL::EVENT_INFO_DATA_SIZE_MAX");

    const char in[1] = {0};
    char out[32];
    size = 0;
    // A null output pointer asks for the size alone: 16 characters and the terminator make 17.
    ASSERT_EQ(event_->GetDataInfo(in, 1, EVENT_DATA_ID, &type, nullptr, &size), 0);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    EXPECT_EQ(size, 17u);
    // One byte short: the terminator would not fit, so the call is refused.
    size = 16;
    EXPECT_EQ(event_->GetDataInfo(in, 1, EVENT_DATA_ID, &type, out, &size), -1016);
    size = sizeof out;
    ASSERT_EQ(event_->GetDataInfo(in, 1, EVENT_DATA_VALUE, &type, out, &size), 0);
    EXPECT_STREQ(out, "No buffer data value");
    // The terminator counts here as well: 20 characters and one more.
    EXPECT_EQ(size, 21u);
    // One refused call of GetDataInfo: its arguments, then the code and the bare text it must
    // leave behind.
    struct Refusal {
        const void* in;
        size_t inSize;
        EVENT_DATA_INFO_CMD cmd;
        INFO_DATATYPE* type;
        size_t* size;
        GC_ERROR code;
        const char* text;
    };
    // Each row breaks one argument, except the second, which joins a null input with an unknown
    // command. Its -1006 shows that the input pointer is checked before the command. A null input
    // is an invalid handle, while an input size of 0 is an invalid parameter.
    for (const Refusal& r : {Refusal{nullptr, 1, EVENT_DATA_ID, &type, &size, -1006, "Invalid Handle"},
                             Refusal{nullptr, 1, 9, &type, &size, -1006, "Invalid Handle"},
                             Refusal{in, 0, EVENT_DATA_ID, &type, &size, -1009, "Invalid Parameter"},
                             Refusal{in, 1, EVENT_DATA_ID, nullptr, &size, -1009, "Invalid Parameter"},
                             Refusal{in, 1, EVENT_DATA_ID, &type, nullptr, -1009, "Invalid Parameter"},
                             Refusal{in, 1, EVENT_DATA_NUMID, &type, &size, -1014, "Not Available"},
                             Refusal{in, 1, 3, &type, &size, -1017, "Invalid index"}}) {
        // An entry is stored beforehand, so ExpectOnly's count of one shows that the refusal took
        // its place and was not added to it.
        StoreMarker();
        EXPECT_EQ(event_->GetDataInfo(r.in, r.inSize, r.cmd, r.type, out, r.size), r.code);
        ExpectOnly(r.code, "", r.text);  // replaces the thread's error
    }
}

TEST_F(NewBufferEventTest, PortOperationsAreStubsUnderTheEventsName) {
    uint8_t bytes[8];
    size_t size = sizeof bytes;
    uint32_t n = 0;
    EVENT_HANDLE h = nullptr;
    INFO_DATATYPE type = 0;
    // One call per port operation, keyed by the name its error line must carry. The lambdas share
    // the locals above by reference, and some pass null pointers: the refusal must come whatever
    // the arguments are.
    const std::vector<std::pair<const char*, std::function<GC_ERROR(IBaseModule*)>>> stubs = {
        {"ReadPort", [&](IBaseModule* p) { return p->ReadPort(0, bytes, &size); }},
        {"WritePort", [&](IBaseModule* p) { return p->WritePort(0, bytes, &size); }},
        {"GetPortURL", [&](IBaseModule* p) { return p->GetPortURL(nullptr, &size); }},
        {"GetPortInfo", [&](IBaseModule* p) { return p->GetPortInfo(PORT_INFO_ID, &type, bytes, &size); }},
        {"RegisterEvent", [&](IBaseModule* p) { return p->RegisterEvent(EVENT_NEW_BUFFER, &h); }},
        {"UnregisterEvent", [&](IBaseModule* p) { return p->UnregisterEvent(EVENT_NEW_BUFFER); }},
        {"GetNumPortURLs", [&](IBaseModule* p) { return p->GetNumPortURLs(&n); }},
        {"GetPortURLInfo", [&](IBaseModule* p) { return p->GetPortURLInfo(0, URL_INFO_URL, &type, bytes, &size); }},
        {"ReadPortStacked", [&](IBaseModule* p) { return p->ReadPortStacked(nullptr, &size); }},
        {"WritePortStacked", [&](IBaseModule* p) { return p->WritePortStacked(nullptr, &size); }},
    };
    EVENT_HANDLE hTrigger = nullptr;
    // An ordinary stream accepts this registration too, so both event classes can be checked on
    // one stream.
    ASSERT_EQ(stream_.RegisterEvent(EVENT_NEW_EVS_TRIGGER, &hTrigger), 0);
    for (auto [event, name] : {std::pair<IEvent*, std::string>{event_, "GenTL::NewBufferEvent::"},
                               std::pair<IEvent*, std::string>{EventOf(hTrigger), "GenTL::NewEvsTriggerEvent::"}}) {
        auto* base = dynamic_cast<BaseModule*>(event);
        // The event is reached as an IBaseModule once through IEvent and once through BaseModule.
        // Both routes must end in the same stubs, which makes 2 events x 2 routes x 10 operations,
        // or 40 calls.
        for (IBaseModule* part : {static_cast<IBaseModule*>(event), static_cast<IBaseModule*>(base)})
            for (const auto& [op, call] : stubs) {
                // Cleared before each call, so the entry found afterwards belongs to this
                // operation.
                ClearStoredError();
                EXPECT_EQ(call(part), -1003) << op;
                ExpectOnly(-1003, name + op, "GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)");
            }
    }
}

TEST_F(NewBufferEventTest, GetDataSizesAndDeliversOldestFirstWithUserPointers) {
    // Three buffers are queued but only two completed, so the third stays in input and must not
    // show up in the event's counts.
    AnnouncedBuffers buffers(stream_.Machine(), 3);
    for (size_t i = 0; i < 3; ++i) ASSERT_EQ(stream_.Machine().QueueBufferToInput(buffers[i]), 0);
    Complete(10);
    Complete(11);
    size_t size = 0;
    ClearStoredError();
    EXPECT_EQ(event_->GetData(nullptr, nullptr, 0), -1009);
    ExpectOnly(-1009, "", "Invalid Parameter");
    ASSERT_EQ(event_->GetData(nullptr, &size, 0), 0);  // size query: nothing taken
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(stream_.Machine().GetOutputQueueCount(), 2u);
    // Four elements where one is needed: the spare room shows whether GetData writes past its 16
    // bytes.
    EVENT_NEW_BUFFER_DATA data[4] = {};
    // One byte too few. The refusal leaves size at 15 and takes nothing, so the queue count below
    // is still 2.
    size = 15;
    EXPECT_EQ(event_->GetData(data, &size, 0), -1016);
    ExpectOnly(-1016, "", "Buffer is too small");
    EXPECT_EQ(size, 15u);
    EXPECT_EQ(InfoU64(event_, EVENT_NUM_IN_QUEUE), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // size was overwritten with 16 by the previous call, so it is set again. The first round
        // gives buffers[0] with frame 10, the second buffers[1] with frame 11.
        size = sizeof data;  // 64
        ASSERT_EQ(event_->GetData(data, &size, 0), 0);
        EXPECT_EQ(size, 16u);
        EXPECT_EQ(data[0].BufferHandle, buffers[i]);
        EXPECT_EQ(data[0].pUserPointer, AnnouncedBuffers::Private(i));
        EXPECT_EQ(BufferAt(data[0].BufferHandle).frameId, 10 + i);
        EXPECT_EQ(data[1].BufferHandle, nullptr);  // nothing past 16 bytes
    }
    // Only the two deliveries count as fired, not the size query or the refused calls before them.
    EXPECT_EQ(InfoU64(event_, EVENT_NUM_FIRED), 2u);
    EXPECT_EQ(InfoU64(event_, EVENT_NUM_IN_QUEUE), 0u);
    // Timeout 0 with nothing waiting: at once, pushed under the event's name.
    size = 16;
    ClearStoredError();
    EXPECT_EQ(event_->GetData(data, &size, 0), -1011);
    auto stored = StoredEntries();
    // A timeout leaves two entries, the line naming the event's GetData and then the bare text,
    // whereas the refused parameters above leave only a bare one.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(IsErrorLine(stored[0].message, "GenTL::NewBufferEvent::GetData", "GenTL::GC_ERR_TIMEOUT(-1011)"));
    EXPECT_EQ(stored[1].message, "Operation Timed Out");
    // 2^63 is refused as a timeout, although the larger all-ones value GENTL_INFINITE is accepted.
    EXPECT_EQ(event_->GetData(data, &size, uint64_t{1} << 63), -1009);
    EXPECT_EQ(InfoU64(event_, EVENT_NUM_FIRED), 2u);
}

TEST_F(NewBufferEventTest, AKillNobodyWaitsForAbortsTheNextGetDataOnly) {
    AnnouncedBuffers buffers(stream_.Machine(), 2);
    for (size_t i = 0; i < 2; ++i) ASSERT_EQ(stream_.Machine().QueueBufferToInput(buffers[i]), 0);
    // A buffer is already waiting when the kill comes, so the next call shows which of the two
    // wins.
    Complete(1);
    EXPECT_EQ(event_->Kill(), 0);
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof data;
    ClearStoredError();
    // The kill wins, and the waiting buffer stays in the queue.
    EXPECT_EQ(event_->GetData(&data, &size, GENTL_INFINITE), -1012);
    auto stored = StoredEntries();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(IsErrorLine(stored[0].message, "GenTL::NewBufferEvent::GetData", "GenTL::GC_ERR_ABORT(-1012)"))
        << stored[0].message;
    EXPECT_EQ(stored[1].message, "WaitOnNewBuffer interrupted by kill.");
    EXPECT_EQ(stored[1].code, -1012);
    // The kill was used up by the call before, so this one returns at once with the buffer that
    // was left. A kill that stayed set would give -1012 again.
    ASSERT_EQ(event_->GetData(&data, &size, GENTL_INFINITE), 0);
    EXPECT_EQ(data.BufferHandle, buffers[0]);
    // The aborted call is not counted as fired.
    EXPECT_EQ(InfoU64(event_, EVENT_NUM_FIRED), 1u);
}

TEST_F(NewBufferEventTest, KillEndsAWaitInAnotherThread) {
    // 1 is neither success nor an error code used here, so it marks a call that has not returned.
    std::atomic<GC_ERROR> rc{1};
    std::thread waiter([&] {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        rc = event_->GetData(&data, &size, GENTL_INFINITE);
    });
    // There is no need to wait for the thread to be inside GetData: a kill that comes too early
    // stays pending and aborts the call when it starts.
    EXPECT_EQ(event_->Kill(), 0);
    waiter.join();
    EXPECT_EQ(rc.load(), -1012);
}

TEST_F(NewBufferEventTest, FlushDiscardsTheOutputAndKeepsTheCounters) {
    AnnouncedBuffers buffers(stream_.Machine(), 3);
    for (size_t i = 0; i < 3; ++i) ASSERT_EQ(stream_.Machine().QueueBufferToInput(buffers[i]), 0);
    Complete(1);
    Complete(2);
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof data;
    // Takes the first completed buffer, so the second is the only one left in output for the
    // flush.
    ASSERT_EQ(event_->GetData(&data, &size, 0), 0);
    EXPECT_EQ(InfoU64(event_, EVENT_NUM_IN_QUEUE), 1u);
    ASSERT_EQ(event_->Flush(), 0);
    EXPECT_EQ(StateOf(buffers[1]), 0) << "discarded, announced again";
    // The flush empties the queue but does not count as a delivery, nor does it reset the count of
    // 1.
    EXPECT_EQ(InfoU64(event_, EVENT_NUM_FIRED), 1u);
    EXPECT_EQ(InfoU64(event_, EVENT_NUM_IN_QUEUE), 0u);
}

TEST_F(NewBufferEventTest, UnregisterWhileAThreadWaitsEndsTheWaitFirst) {
    // Checked by the sanitizers: the event must not be deleted under the waiter.
    for (int round = 0; round < 20; ++round) {
        std::atomic<GC_ERROR> rc{1};
        // The thread gets its own copy of the pointer, as the member is given a new event in each
        // round.
        std::thread waiter([&, event = event_] {
            EVENT_NEW_BUFFER_DATA data{};
            size_t size = sizeof data;
            rc = event->GetData(&data, &size, GENTL_INFINITE);
        });
        // The wait must have begun before the event is unregistered, otherwise the thread could
        // call into a deleted event.
        WaitUntilInside(event_, rc);
        ASSERT_EQ(stream_.UnregisterEvent(EVENT_NEW_BUFFER), 0);
        waiter.join();
        // The waiter must come back with an abort, the same code that Kill gives.
        EXPECT_EQ(rc.load(), -1012);
        // No kill is left over for the next event's first wait.
        ASSERT_EQ(stream_.RegisterEvent(EVENT_NEW_BUFFER, &handle_), 0);
        event_ = EventOf(handle_);
        size_t size = 16;
        EVENT_NEW_BUFFER_DATA data{};
        // With nothing queued, a timeout is the right answer here; -1012 would mean that the old
        // event's kill had reached the new one.
        EXPECT_EQ(event_->GetData(&data, &size, 0), -1011);
    }
}

TEST(StreamDestruction, DeletesEventsStillRegisteredAndEndsTheirWaits) {
    Device device;
    // On the heap, so that the test can destroy it while the waiter is still inside its event.
    auto stream = std::make_unique<TestStream>(&device);
    EVENT_HANDLE h = nullptr;
    ASSERT_EQ(stream->RegisterEvent(EVENT_NEW_BUFFER, &h), 0);
    // Owned by the stream: after the reset below neither the test nor the waiter may touch it.
    IEvent* event = EventOf(h);
    std::atomic<GC_ERROR> rc{1};
    std::thread waiter([&] {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        rc = event->GetData(&data, &size, GENTL_INFINITE);
    });
    WaitUntilInside(event, rc);
    // Nothing is unregistered first, so the stream's own destruction has to end the wait and then
    // delete the event.
    stream.reset();
    waiter.join();
    EXPECT_EQ(rc.load(), -1012);
    // The handle is used only as a value here; once its event is gone, it must no longer validate.
    EXPECT_NE(ValidateHandle(h), 0);
}

// ---- The trigger event ----

// An event-sensor stream's trigger queue, keeping the queue's rules: a pending kill
// wins over queued records, 2^63 and above (other than all ones) is refused.
class StubEvsStream : public TestStream, public ITriggerSource {
public:
    using TestStream::TestStream;
    // Its trigger event reaches the queue below: retired before the queue goes.
    ~StubEvsStream() override { RetireEvents(); }
    // Queues a 24-byte record with one value in every byte, so a test can recognise it wherever it
    // looks.
    void Queue(uint8_t fill) {
        std::array<uint8_t, 24> r;
        r.fill(fill);
        {
            std::lock_guard<std::mutex> g(lock_);
            records_.push_back(r);
        }
        changed_.notify_one();
    }
    GC_ERROR PopTriggerEvent(void* pRecord, uint64_t iTimeout) override {
        std::unique_lock<std::mutex> g(lock_);
        // Checked before any waiting. From 2^63 on, the value would turn negative in the signed
        // millisecond count of wait_for.
        if (iTimeout != GENTL_INFINITE && iTimeout >= (uint64_t{1} << 63))
            return StoreBareError(GC_ERR_INVALID_PARAMETER);
        // Checked before sleeping and after each wake-up. A kill or record that came earlier ends
        // the wait at once, a wake-up without cause does not, and a timeout of 0 simply looks
        // once.
        auto ready = [this] { return kill_ || !records_.empty(); };
        if (iTimeout == GENTL_INFINITE)
            changed_.wait(g, ready);
        else if (!changed_.wait_for(g, std::chrono::milliseconds(iTimeout), ready))
            return StoreBareError(GC_ERR_TIMEOUT);
        // Tested before the records and cleared on the way out, so one kill aborts one call and
        // leaves the queue as it was.
        if (kill_) {
            kill_ = false;
            return StoreBareError(GC_ERR_ABORT);
        }
        // Writes 24 bytes without knowing the room at pRecord, so the caller must have checked the
        // size.
        std::memcpy(pRecord, records_.front().data(), 24);
        records_.pop_front();
        return GC_ERR_SUCCESS;
    }
    // The flag stays set when nobody waits and aborts the next PopTriggerEvent.
    GC_ERROR SignalTriggerEvent() override {
        {
            // Setting the flag under the lock keeps it from falling between a waiter's check and
            // its sleep, where the notification would be missed.
            std::lock_guard<std::mutex> g(lock_);
            kill_ = true;
        }
        changed_.notify_one();
        return GC_ERR_SUCCESS;
    }

private:
    // Guards both records_ and kill_.
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::array<uint8_t, 24>> records_;
    bool kill_ = false;
};

class TriggerEventTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(stream_.RegisterEvent(EVENT_NEW_EVS_TRIGGER, &handle_), 0);
        event_ = EventOf(handle_);
        ASSERT_NE(event_, nullptr);
    }
    Device device_;
    StubEvsStream stream_{&device_};
    EVENT_HANDLE handle_ = nullptr;
    IEvent* event_ = nullptr;
};

TEST_F(TriggerEventTest, RecordsComeOutInOrderAndAKillComesFirst) {
    INFO_DATATYPE type = 0;
    int32_t eventType = 0;
    size_t size = sizeof eventType;
    ASSERT_EQ(event_->GetInfo(EVENT_EVENT_TYPE, &type, &eventType, &size), 0);
    EXPECT_EQ(eventType, 1001);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(InfoU64(event_, EVENT_SIZE_MAX), 24u);
    EXPECT_EQ(InfoU64(event_, EVENT_INFO_DATA_SIZE_MAX), 256u);

    // The record size is known without any record, so this succeeds on an empty queue.
    ASSERT_EQ(event_->GetData(nullptr, &size, 0), 0);
    EXPECT_EQ(size, 24u);
    uint8_t out[32];
    size = 23;
    EXPECT_EQ(event_->GetData(out, &size, 0), -1016);
    EXPECT_EQ(size, 23u);
    // Room for more than one record is accepted, so with an empty queue the result is a timeout,
    // not a size error.
    size = 32;
    EXPECT_EQ(event_->GetData(out, &size, 0), -1011);
    EXPECT_EQ(event_->GetData(out, &size, uint64_t{1} << 63), -1009);

    stream_.Queue(0x11);
    stream_.Queue(0x22);
    // Two records are waiting already, so the abort below shows that the kill comes first.
    EXPECT_EQ(event_->Kill(), 0);
    ClearStoredError();
    EXPECT_EQ(event_->GetData(out, &size, GENTL_INFINITE), -1012);
    auto stored = StoredEntries();
    // The event puts its own line before the bare error that the stream's queue has stored.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(IsErrorLine(stored[0].message, "GenTL::NewEvsTriggerEvent::GetData", "GenTL::GC_ERR_ABORT(-1012)"));
    for (uint8_t expected : {0x11, 0x22}) {
        // The fill shows in the check below that bytes 24 to 31 are left untouched, while bytes 0
        // to 23 hold 0x11 in the first round and 0x22 in the second.
        std::memset(out, 0xEE, sizeof out);
        size = 32;
        ASSERT_EQ(event_->GetData(out, &size, 0), 0);
        EXPECT_EQ(size, 24u);
        for (size_t i = 0; i < 32; ++i) EXPECT_EQ(out[i], i < 24 ? expected : 0xEE) << i;
    }
    // The earlier timeouts, refusals and the abort are not counted.
    EXPECT_EQ(InfoU64(event_, EVENT_NUM_FIRED), 2u);
    EXPECT_EQ(InfoU64(event_, EVENT_NUM_IN_QUEUE), 0u);
}

TEST_F(TriggerEventTest, FlushAndDataInfoAreTheBasesStubsAndKeepTheRecords) {
    stream_.Queue(0x33);
    ClearStoredError();
    // Unlike the new-buffer event, whose Flush discards the output, this one has only the base's
    // stub, as the name in the error line shows.
    EXPECT_EQ(event_->Flush(), -1003);
    ExpectOnly(-1003, "GenTL::Event::Flush", "GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)");
    INFO_DATATYPE type = 0;
    size_t size = 0;
    const char in[1] = {0};
    EXPECT_EQ(event_->GetDataInfo(in, 1, EVENT_DATA_ID, &type, nullptr, &size), -1003);
    ExpectOnly(-1003, "GenTL::Event::GetDataInfo", "GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)");
    uint8_t out[24];
    size = 24;
    // The queued record is still delivered, so the refused Flush took nothing.
    ASSERT_EQ(event_->GetData(out, &size, 0), 0);
    EXPECT_EQ(out[0], 0x33);
}

TEST(TriggerEventOnAnOrdinaryStream, GetDataAndKillAreNotImplemented) {
    Device device;
    // A plain TestStream is no ITriggerSource, so the event finds no trigger queue behind it.
    TestStream stream(&device);
    EVENT_HANDLE h = nullptr;
    ASSERT_EQ(stream.RegisterEvent(EVENT_NEW_EVS_TRIGGER, &h), 0);  // registration does not check
    IEvent* event = EventOf(h);
    uint8_t out[24];
    size_t size = sizeof out;
    ClearStoredError();
    // Every argument is valid and the timeout is infinite, yet the call must return at once: the
    // refusal is about the stream, not the parameters.
    EXPECT_EQ(event->GetData(out, &size, GENTL_INFINITE), -1003);
    ExpectOnly(-1003, "GenTL::NewEvsTriggerEvent::GetData", "GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)");
    EXPECT_EQ(event->Kill(), -1003);
    ExpectOnly(-1003, "GenTL::NewEvsTriggerEvent::Kill", "GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)");
    // The event can still be unregistered normally, although its Kill is not implemented.
    EXPECT_EQ(stream.UnregisterEvent(EVENT_NEW_EVS_TRIGGER), 0);
}

TEST(TriggerEventDestruction, AStreamDestroyedUnderAWaiterEndsTheWaitFirst) {
    Device device;
    auto stream = std::make_unique<StubEvsStream>(&device);
    EVENT_HANDLE h = nullptr;
    ASSERT_EQ(stream->RegisterEvent(EVENT_NEW_EVS_TRIGGER, &h), 0);
    IEvent* event = EventOf(h);
    std::atomic<GC_ERROR> rc{1};
    std::thread waiter([&] {
        uint8_t out[24];
        size_t size = sizeof out;
        rc = event->GetData(out, &size, GENTL_INFINITE);
    });
    WaitUntilInside(event, rc);
    // Here the waiter sleeps on a condition variable that belongs to StubEvsStream itself. Members
    // of a derived class are destroyed before the base destructor runs, so the wait has to end in
    // ~StubEvsStream, through RetireEvents.
    stream.reset();
    waiter.join();
    EXPECT_EQ(rc.load(), -1012);
}

TEST_F(TriggerEventTest, UnregisterWhileAThreadWaitsEndsTheWaitFirst) {
    std::atomic<GC_ERROR> rc{1};
    // The pointer is copied into the thread, which therefore does not read the fixture's member.
    std::thread waiter([&, event = event_] {
        uint8_t out[24];
        size_t size = sizeof out;
        rc = event->GetData(out, &size, GENTL_INFINITE);
    });
    WaitUntilInside(event_, rc);
    ASSERT_EQ(stream_.UnregisterEvent(EVENT_NEW_EVS_TRIGGER), 0);
    waiter.join();
    // In the stub only SignalTriggerEvent can bring about an abort, so -1012 shows that
    // unregistering passed the kill on to the stream.
    EXPECT_EQ(rc.load(), -1012);
}

}  // namespace
