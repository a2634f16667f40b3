// The message channel's buffers, queues, info answers and event registration, and
// the GigE Vision channel's open/closed/listening states, over a fake receiver.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "gentl/modules/buffer.h"
#include "tests/gentl/events/channel_fixture.h"

namespace GenTL {
namespace {

using tavric::testing::ChannelTest;
using tavric::testing::IsErrorLine;
using tavric::testing::StoredEntries;

// The two prefixes tell which class wrote an error line: refusals by the base channel are expected
// under the first, those of the GigE Vision layer under the second. Both end in "::", so Fn(kMc,
// "GetInfo") yields "GenTL::MessageChannel::GetInfo".
constexpr const char* kMc = "GenTL::MessageChannel::";
constexpr const char* kGev = "GenTL::MessageChannelGev::";
// The conversion to std::string must come first, since two char pointers cannot be joined with +.
std::string Fn(const char* cls, const char* method) { return std::string(cls) + method; }

// Every MC_INFO command answers its type and value.
TEST_F(ChannelTest, ChannelInfoAnswersEveryCommandWithItsType) {
    Open();
    // Three buffers are announced and two of them queued, which gives the 3 and the 2 expected for
    // commands 3 and 4.
    Announce(3, 2);
    struct Row {
        int32_t cmd;
        INFO_DATATYPE type;
        uint64_t value;
        const char* text;
    };
    // The commands count up in the order of the names in the refusal text below: 3 is the
    // announced count, 4 the queued count, 7 the payload size. A row with a text is compared as a
    // string and its value is ignored; the others compare the value.
    const Row rows[] = {
        {0, INFO_DATATYPE_STRING, 0, "0"},      {1, INFO_DATATYPE_UINT64, 0, nullptr},
        {2, INFO_DATATYPE_UINT64, 0, nullptr},  {3, INFO_DATATYPE_UINT64, 3, nullptr},
        {4, INFO_DATATYPE_UINT64, 2, nullptr},  {5, INFO_DATATYPE_UINT64, 0, nullptr},
        {6, INFO_DATATYPE_UINT64, 0, nullptr},  {7, INFO_DATATYPE_UINT64, 576, nullptr},
        {8, INFO_DATATYPE_BOOL8, 0, nullptr},   {9, INFO_DATATYPE_STRING, 0, "GEV"},
        {10, INFO_DATATYPE_UINT64, 1, nullptr}, {11, INFO_DATATYPE_UINT64, 1, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cmd);
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        char buf[16] = {};
        // The size goes in as the room available and comes back as the bytes written. A BOOL8
        // query gets room for exactly one byte, so an answer that needed more would fail here.
        size_t size = r.type == INFO_DATATYPE_BOOL8 ? 1 : sizeof buf;
        ASSERT_EQ(channel_->GetInfo(r.cmd, &type, buf, &size), 0);
        EXPECT_EQ(type, r.type);
        if (r.text) {
            EXPECT_STREQ(buf, r.text);
        } else if (r.type == INFO_DATATYPE_BOOL8) {
            EXPECT_EQ(size, 1u);
            EXPECT_EQ(uint8_t(buf[0]), r.value);
        } else {
            // The answer sits in a char array, which need not be aligned for a 64-bit integer, so
            // it is copied out rather than read through a cast pointer.
            uint64_t v;
            std::memcpy(&v, buf, 8);
            EXPECT_EQ(size, 8u);
            EXPECT_EQ(v, r.value);
        }
    }
    INFO_DATATYPE type;
    uint64_t v;
    size_t size = sizeof v;
    // 12 is the first number past the last command, so this checks the upper edge of the range.
    EXPECT_EQ(channel_->GetInfo(12, &type, &v, &size), GC_ERR_INVALID_INDEX);
    EXPECT_TRUE(IsErrorLine(Newest(), Fn(kMc, "GetInfo"),
                            "MC_INFO_CMD must be one of :\nGenTL::MC_INFO_ID , GenTL::MC_INFO_NUM_DELIVERED, "
                            "GenTL::MC_INFO_NUM_UNDERRUN, \nGenTL::MC_INFO_NUM_ANNOUNCED, GenTL::MC_INFO_NUM_QUEUED, "
                            "\nGenTL::MC_INFO_NUM_AWAIT_DELIVERY, GenTL::MC_INFO_NUM_STARTED, "
                            "\nGenTL::MC_INFO_PAYLOAD_SIZE, GenTL::MC_INFO_IS_GRABBING, GenTL::MC_INFO_TLTYPE, "
                            "\nGenTL::MC_INFO_BUF_ANNOUNCE_MIN, GenTL::MC_INFO_BUF_ALIGNMENT"))
        << Newest();
}

TEST_F(ChannelTest, BufferInfoAnswersDataSizePrivateTimestampAndLength) {
    Open();
    // One buffer of 100 bytes, left unqueued. The size differs from the usual 576, so command 1
    // must answer with the size of this buffer and not with the channel's payload size.
    auto h = Announce(1, 0, 100);
    INFO_DATATYPE type;
    void* ptr = nullptr;
    size_t size = sizeof ptr;
    ASSERT_EQ(channel_->GetBufferInfo(h[0], 0, &type, &ptr, &size), 0);
    EXPECT_EQ(type, INFO_DATATYPE_PTR);
    EXPECT_NE(ptr, nullptr);
    std::memset(ptr, 0xAB, 100);  // the whole block belongs to the buffer (ASan)
    // Indexed by the command number. Entries 0 and 2 are placeholders: both commands answer a
    // pointer and are checked on their own.
    const uint64_t want[] = {0, 100, 0, 0, 0};
    for (int cmd = 1; cmd <= 4; ++cmd) {
        SCOPED_TRACE(cmd);
        // Starting from 1 makes the expected zeros of commands 3 and 4 meaningful: a call that
        // succeeded without writing anything would leave the 1 and fail.
        uint64_t v = 1;
        size = sizeof v;
        ASSERT_EQ(channel_->GetBufferInfo(h[0], cmd, &type, &v, &size), 0);
        if (cmd == 2) {
            EXPECT_EQ(type, INFO_DATATYPE_PTR);
            // The private pointer given when the buffer was announced. Revoking the first buffer
            // hands back the same 0x1000 in the next test.
            EXPECT_EQ(v, 0x1000u);
        } else {
            EXPECT_EQ(type, INFO_DATATYPE_UINT64);
            EXPECT_EQ(v, want[cmd]);
        }
    }
    uint64_t v;
    size = sizeof v;
    EXPECT_EQ(channel_->GetBufferInfo(h[0], 5, &type, &v, &size), GC_ERR_INVALID_INDEX);
}

// The refusals of the buffer operations, each with its text; a refused call moves
// and frees nothing.
TEST_F(ChannelTest, BufferOperationsRefuseWhatDoesNotFit) {
    Open();
    // Two announced and one queued: h[0] is the queued one, which is why revoking it below answers
    // busy, while h[1] is free. Index 2 is the first that GetBufferID must refuse.
    auto h = Announce(2, 1);
    BUFFER_HANDLE out = nullptr;
    EXPECT_EQ(channel_->AllocAndAnnounceBuffer(576, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(IsErrorLine(Newest(), Fn(kMc, "AllocAndAnnounceBuffer"), "phBuffer==nullptr"));
    EXPECT_EQ(channel_->GetBufferID(2, &out), GC_ERR_INVALID_INDEX);
    EXPECT_TRUE(IsErrorLine(Newest(), Fn(kMc, "GetBufferID"), "iIndex >= m_announcedBuffers.size()"));
    EXPECT_EQ(channel_->GetBufferID(0, nullptr), GC_ERR_INVALID_PARAMETER);
    ASSERT_EQ(channel_->GetBufferID(1, &out), 0);
    EXPECT_EQ(out, h[1]);

    // A data-stream buffer is a buffer, but not the channel's; an event is no buffer.
    Buffer streamBuffer;
    // This handle is valid and does refer to an IBuffer, so it passes the first type check and is
    // refused only by the second, which asks for a message-channel buffer. The event handle below
    // already fails the first, hence the two different texts. The buffer is a local, so the handle
    // is deleted before the test returns.
    GenTLHandle* streamHandle = nullptr;
    ASSERT_EQ(CreateHandle(&streamHandle, static_cast<IBuffer*>(&streamBuffer)), 0);
    EXPECT_EQ(channel_->QueueBuffer(streamHandle), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(Newest(), "pMCBuf is not a valid buffer type");
    EVENT_HANDLE ev = nullptr;
    ASSERT_EQ(channel_->RegisterEvent(EVENT_REMOTE_DEVICE, &ev), 0);
    EXPECT_EQ(channel_->QueueBuffer(ev), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(Newest(), "hBuffer is not a valid buffer type");
    int junk = 0;
    // The address of a plain int was never made into a handle. Earlier calls in this test failed
    // too, so a count of two also shows that their entries do not linger in the stored error.
    EXPECT_EQ(channel_->QueueBuffer(&junk), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(StoredEntries().size(), 2u);  // the validation's entry and the channel's
    EXPECT_TRUE(IsErrorLine(Newest(), Fn(kMc, "QueueBuffer"), "GenTL::GC_ERR_INVALID_HANDLE(-1006)"));
    EXPECT_EQ(Info(4), 1u);

    // Revoking: a queued buffer is in use, a foreign handle is not found.
    EXPECT_EQ(channel_->RevokeBuffer(h[0], nullptr), GC_ERR_BUSY);
    EXPECT_EQ(channel_->RevokeBuffer(ev, nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(channel_->RevokeBuffer(streamHandle, nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(channel_->RevokeBuffer(&junk, nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_TRUE(IsErrorLine(Newest(), Fn(kMc, "RevokeBuffer"), "hBuffer handle is of wrong type"));
    EXPECT_EQ(Info(3), 2u);
    EXPECT_EQ(Info(4), 1u);
    // Flush takes h[0] out of the queue but leaves it announced. Only then can the revoke that was
    // refused as busy succeed and return the private pointer.
    ASSERT_EQ(channel_->Flush(), 0);
    EXPECT_EQ(Info(4), 0u);
    void* priv = nullptr;
    EXPECT_EQ(channel_->RevokeBuffer(h[0], &priv), 0);
    EXPECT_EQ(priv, reinterpret_cast<void*>(0x1000));
    EXPECT_EQ(Info(3), 1u);
    EXPECT_EQ(ValidateHandle(h[0]), GC_ERR_INVALID_HANDLE);  // its handle is gone
    EXPECT_EQ(channel_->RevokeBuffer(h[1], nullptr), 0);
    EXPECT_EQ(Info(3), 0u);
    DeleteHandle(streamHandle);
}

// One queued buffer is enough to start. The same announce arguments succeed on an open channel
// that is not listening, so the refusal comes from the listening state alone; the output handle
// and the announced count must stay untouched.
TEST_F(ChannelTest, AnnouncingWhileListeningIsRefused) {
    Open();
    Announce(1, 1);
    ASSERT_EQ(channel_->StartListening(), 0);
    BUFFER_HANDLE h = nullptr;
    EXPECT_EQ(channel_->AllocAndAnnounceBuffer(576, nullptr, &h), GC_ERR_BUSY);
    EXPECT_TRUE(IsErrorLine(Newest(), Fn(kMc, "AllocAndAnnounceBuffer"), "acquisition engine is already started"));
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(Info(3), 1u);
    ASSERT_EQ(channel_->StopListening(), 0);
}

TEST_F(ChannelTest, EventRegistrationTakesOnlyOneRemoteDeviceEvent) {
    Open();
    EVENT_HANDLE ev = nullptr;
    EXPECT_EQ(channel_->RegisterEvent(EVENT_REMOTE_DEVICE, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(IsErrorLine(Newest(), Fn(kMc, "RegisterEvent"), "phEvent == nullptr"));
    // These are known event types that the channel does not offer. A number that is no event type
    // at all, such as 99 below, gets an invalid index instead.
    const std::pair<EVENT_TYPE, const char*> refused[] = {
        {EVENT_ERROR, "the EVENT_TYPE EVENT_ERROR is not implemented"},
        {EVENT_NEW_BUFFER, "the EVENT_TYPE EVENT_NEW_BUFFER is not implemented"},
        {EVENT_FEATURE_INVALIDATE, "the EVENT_TYPE EVENT_FEATURE_INVALIDATE is not implemented"},
        {EVENT_FEATURE_CHANGE, "the EVENT_TYPE EVENT_FEATURE_CHANGE is not implemented"},
        {EVENT_MODULE, "the EVENT_TYPE EVENT_MODULE is not implemented"},
    };
    for (auto [type, text] : refused) {
        EXPECT_EQ(channel_->RegisterEvent(type, &ev), GC_ERR_NOT_IMPLEMENTED) << type;
        EXPECT_TRUE(IsErrorLine(Newest(), Fn(kMc, "RegisterEvent"), text)) << Newest();
    }
    EXPECT_EQ(channel_->RegisterEvent(99, &ev), GC_ERR_INVALID_INDEX);
    // Nothing is registered yet, as all the calls above were refused. The error text names the
    // condition that did not hold.
    EXPECT_EQ(channel_->UnregisterEvent(EVENT_REMOTE_DEVICE), GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(IsErrorLine(Newest(), Fn(kMc, "UnregisterEvent"), "m_pRemoteDeviceEvent != nullptr"));

    ASSERT_EQ(channel_->RegisterEvent(EVENT_REMOTE_DEVICE, &ev), 0);
    EVENT_HANDLE second = nullptr;
    EXPECT_EQ(channel_->RegisterEvent(EVENT_REMOTE_DEVICE, &second), GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(
        IsErrorLine(Newest(), Fn(kMc, "RegisterEvent"), "an event is already registered on the message channel"));
    // Unregistering tells two kinds of unsupported type apart: EVENT_NEW_BUFFER is "not available"
    // here although registering it was "not implemented", while EVENT_MODULE is "not implemented"
    // in both directions.
    EXPECT_EQ(channel_->UnregisterEvent(EVENT_NEW_BUFFER), GC_ERR_NOT_AVAILABLE);
    EXPECT_TRUE(IsErrorLine(Newest(), Fn(kMc, "UnregisterEvent"), "the EVENT_TYPE EVENT_NEW_BUFFER is not available"));
    EXPECT_EQ(channel_->UnregisterEvent(EVENT_MODULE), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(channel_->UnregisterEvent(42), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(channel_->UnregisterEvent(EVENT_REMOTE_DEVICE), 0);
    // Unregistering frees the single slot and ends the handle's validity, so a caller must not
    // keep the old handle; the next registration writes a new one into ev.
    EXPECT_EQ(ValidateHandle(ev), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(channel_->RegisterEvent(EVENT_REMOTE_DEVICE, &ev), 0);  // again after unregistering
}

// The waits: their time-outs, and a kill against a waiting buffer.
TEST_F(ChannelTest, WaitForFilledBufferHonoursTimeoutsAndKills) {
    Open();
    // No buffer is queued and the channel is not listening, so none can be filled and each wait
    // must end by time-out, refusal or kill.
    auto h = Announce(2, 0);
    // Preset to a real handle so that the null check after the time-out shows that the wait
    // cleared it.
    BUFFER_HANDLE got = h[1];
    EXPECT_EQ(channel_->WaitForFilledBuffer(&got, 0), GC_ERR_TIMEOUT);
    EXPECT_EQ(got, nullptr);
    // A time-out with only the top bit set is refused, yet all bits set, used further down, is
    // accepted and means waiting without limit.
    EXPECT_EQ(channel_->WaitForFilledBuffer(&got, 0x8000000000000000ULL), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(channel_->WaitForFilledBuffer(&got, 20), GC_ERR_TIMEOUT);

    // A kill with nobody waiting fails the next wait that finds nothing, once.
    EXPECT_EQ(channel_->Kill(), 0);
    EXPECT_EQ(channel_->WaitForFilledBuffer(&got, 0), GC_ERR_ABORT);
    EXPECT_EQ(channel_->WaitForFilledBuffer(&got, 0), GC_ERR_TIMEOUT);

    // A kill during a wait without limit ends it.
    std::atomic<GC_ERROR> rc{1};
    std::thread waiter([&] {
        BUFFER_HANDLE b;
        rc = channel_->WaitForFilledBuffer(&b, 0xFFFFFFFFFFFFFFFFULL);
    });
    // Killing repeatedly makes the timing irrelevant: the thread may not have started, may be
    // waiting or may be done. A last kill can arrive after the wait has ended and stay pending,
    // which does no harm because no wait follows.
    while (rc == 1) {
        channel_->Kill();
        std::this_thread::yield();
    }
    waiter.join();
    EXPECT_EQ(rc, GC_ERR_ABORT);
}

// The GigE Vision channel: open and close once each, forwarders only while open.
TEST_F(ChannelTest, GevChannelOpensAndClosesOnce) {
    EXPECT_FALSE(channel_->IsOpen());
    EXPECT_EQ(channel_->Close(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(IsErrorLine(Newest(), Fn(kGev, "Close"), "GEV message channel is not open"));
    Open();
    EXPECT_TRUE(channel_->IsOpen());
    // A refused Open does not take over the receiver, so it has to be deleted here. After a
    // successful Open the channel owns it and deletes it on Close.
    auto* another = new tavric::testing::FakeReceiver;
    EXPECT_EQ(channel_->Open(another, false), GC_ERR_RESOURCE_IN_USE);
    delete another;
    EXPECT_TRUE(IsErrorLine(Newest(), Fn(kGev, "Open"), "GEV message channel is already open"));
    EXPECT_EQ(channel_->Close(), 0);
    EXPECT_FALSE(channel_->IsOpen());
}

// The closed check has to come before any look at the arguments. GetBufferID(0) with no buffers
// announced would otherwise fail with an invalid index, and GetInfo would not fail at all.
TEST_F(ChannelTest, GevChannelRefusesEverythingWhileClosed) {
    BUFFER_HANDLE h = nullptr;
    EVENT_HANDLE e = nullptr;
    INFO_DATATYPE type;
    uint64_t v = 0;
    size_t size = sizeof v;
    uint32_t n = 0;
    char url[8];
    // Order and names both matter. Entries 0 to 10 are the channel's own operations, and from 11
    // (ReadPort) on come the port operations, which the second loop reaches by index. Each name is
    // also the method expected in the error line. The lambdas capture by reference and run only
    // when called, so the same table serves the closed and the open channel.
    const std::pair<const char*, std::function<GC_ERROR()>> calls[] = {
        {"AllocAndAnnounceBuffer", [&] { return channel_->AllocAndAnnounceBuffer(576, nullptr, &h); }},
        {"QueueBuffer", [&] { return channel_->QueueBuffer(h); }},
        {"RevokeBuffer", [&] { return channel_->RevokeBuffer(h, nullptr); }},
        {"GetBufferID", [&] { return channel_->GetBufferID(0, &h); }},
        {"GetBufferInfo", [&] { return channel_->GetBufferInfo(h, 0, &type, &v, &size); }},
        {"Flush", [&] { return channel_->Flush(); }},
        {"GetInfo", [&] { return channel_->GetInfo(0, &type, &v, &size); }},
        {"RegisterEvent", [&] { return channel_->RegisterEvent(EVENT_REMOTE_DEVICE, &e); }},
        {"UnregisterEvent", [&] { return channel_->UnregisterEvent(EVENT_REMOTE_DEVICE); }},
        {"StartListening", [&] { return channel_->StartListening(); }},
        {"StopListening", [&] { return channel_->StopListening(); }},
        {"ReadPort", [&] { return channel_->ReadPort(0, &v, &size); }},
        {"WritePort", [&] { return channel_->WritePort(0, &v, &size); }},
        {"GetPortURL", [&] { return channel_->GetPortURL(url, &size); }},
        {"GetPortInfo", [&] { return channel_->GetPortInfo(0, &type, &v, &size); }},
        {"GetNumPortURLs", [&] { return channel_->GetNumPortURLs(&n); }},
        {"GetPortURLInfo", [&] { return channel_->GetPortURLInfo(0, 0, &type, &v, &size); }},
        {"ReadPortStacked", [&] { return channel_->ReadPortStacked(nullptr, &size); }},
        {"WritePortStacked", [&] { return channel_->WritePortStacked(nullptr, &size); }},
    };
    for (auto& [name, call] : calls) {
        EXPECT_EQ(call(), GC_ERR_INVALID_HANDLE) << name;
        EXPECT_TRUE(IsErrorLine(Newest(), Fn(kGev, name), "GenTL::GC_ERR_INVALID_HANDLE(-1006)")) << Newest();
    }
    Open();
    // Starts at ReadPort. An entry added before it in the table must move this index too, or a
    // working operation would be expected to fail.
    for (size_t i = 11; i < std::size(calls); ++i) {
        EXPECT_EQ(calls[i].second(), GC_ERR_NOT_IMPLEMENTED) << calls[i].first;
        EXPECT_TRUE(IsErrorLine(Newest(), Fn(kGev, calls[i].first), "GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)"));
    }
    EXPECT_EQ(channel_->AllocAndAnnounceBuffer(576, nullptr, &h), 0);
}

TEST_F(ChannelTest, StartListeningNeedsABufferAndStartsOnce) {
    // The true asks for multicast; it shows up again below, where the receiver reports what Start
    // was given.
    Open(true);
    EXPECT_EQ(channel_->StartListening(), GC_ERR_INVALID_BUFFER);
    EXPECT_TRUE(IsErrorLine(Newest(), Fn(kGev, "StartListening"),
                            "the number of announced buffers is 0which is less than 1 --the minimum allowed"))
        << Newest();
    EXPECT_EQ(receiver_->Starts(), 0);  // the camera was not programmed
    EXPECT_EQ(channel_->StopListening(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(IsErrorLine(Newest(), Fn(kGev, "StopListening"), "acquisition engine was not started"));

    Announce(3, 2);
    // A start that fails in the receiver must leave the channel idle: it does not report grabbing,
    // and the next StartListening goes through instead of being refused as already started.
    receiver_->startRc = GC_ERR_IO;
    EXPECT_EQ(channel_->StartListening(), GC_ERR_IO);
    EXPECT_EQ(Info(8), 0u);
    receiver_->startRc = 0;
    ASSERT_EQ(channel_->StartListening(), 0);
    EXPECT_TRUE(receiver_->LastMulticast());
    // The answer is a BOOL8, one byte wide, so only the low byte is compared.
    EXPECT_EQ(Info(8) & 0xFF, 1u);
    // The started count is the number of buffers queued at the start, 2, and not the 3 announced.
    // It returns to 0 on stopping.
    EXPECT_EQ(Info(6), 2u);
    EXPECT_EQ(channel_->StartListening(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(IsErrorLine(Newest(), Fn(kGev, "StartListening"), "acquisition engine is already started"));
    ASSERT_EQ(channel_->StopListening(), 0);
    // One stop reached the receiver, although StopListening was called twice by now: the refused
    // call before the start never got that far.
    EXPECT_EQ(receiver_->Stops(), 1);
    EXPECT_EQ(Info(6), 0u);
    EXPECT_EQ(Info(8), 0u);
    EXPECT_EQ(Info(4), 2u);                    // the queued buffers stay queued
    ASSERT_EQ(channel_->StartListening(), 0);  // and again
    // Set only after the second start, so that just the next stop meets it. The receiver's failure
    // must come back to the caller.
    receiver_->stopRc = GC_ERR_IO;
    EXPECT_EQ(channel_->StopListening(), GC_ERR_IO);
}

// Closing a listening channel ends its listener before the receiver goes.
TEST_F(ChannelTest, ClosingAListeningChannelStopsItFirst) {
    Listen();
    receiver_->Script(tavric::testing::Packet(0x00C0, 1));
    // Without this wait Close could end the listener before it had taken the packet, and the last
    // check would find nothing. From Close on, receiver_ must not be used.
    ASSERT_TRUE(receiver_->Drained());
    EXPECT_EQ(channel_->Close(), 0);  // the receiver is deleted: the listener must have ended
    EXPECT_FALSE(channel_->IsOpen());
    BUFFER_HANDLE h = nullptr;
    // Unlike the operations in the closed-channel test above, this wait still works after Close:
    // filled buffers belong to the channel, not to the receiver. A time-out of 0 is enough because
    // the packet was queued before closing.
    EXPECT_EQ(channel_->WaitForFilledBuffer(&h, 0), 0);  // the packet is still there
}

// The base channel has no transport: its port operations and listening are refused.
TEST(MessageChannelBase, TransportOperationsAreOnlyForGev) {
    // Adds and overrides nothing, so each call below runs the base class's own version.
    struct Bare : MessageChannel {};
    Bare bare;
    size_t size = 4;
    uint64_t v;
    EXPECT_FALSE(bare.IsOpen());
    // The base Open does nothing with the receiver and reports success even for null, unlike the
    // port and listening calls that follow.
    EXPECT_EQ(bare.Open(nullptr, false), 0);
    EXPECT_EQ(bare.ReadPort(0, &v, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_TRUE(IsErrorLine(tavric::testing::StoredEntries()[0].message, "GenTL::MessageChannel::ReadPort",
                            "only GEV message channels are supported"));
    EXPECT_EQ(bare.StartListening(), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(bare.StopListening(), GC_ERR_NOT_IMPLEMENTED);
    // A base channel answers its info: nothing to deliver, no payload size.
    INFO_DATATYPE type;
    // The calls above were handed the same size variable, so it is set afresh before it serves as
    // the room available.
    size = sizeof v;
    ASSERT_EQ(bare.GetInfo(7, &type, &v, &size), 0);
    EXPECT_EQ(v, 0u);
    // Buffers left announced go with the channel (ASan: no leak).
    BUFFER_HANDLE h;
    // Deliberately never revoked: the channel's destructor has to release both the buffer and its
    // handle at the end of the test.
    EXPECT_EQ(bare.AllocAndAnnounceBuffer(576, nullptr, &h), 0);
}

}  // namespace
}  // namespace GenTL
