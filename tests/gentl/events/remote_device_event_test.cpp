// The remote-device event over a listening GigE Vision channel with a fake receiver:
// what GetData copies and how it waits, what the listener keeps, acknowledges and
// drops, and unregistering or destroying while a consumer waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "tests/gentl/events/channel_fixture.h"

namespace GenTL {
namespace {

using tavric::testing::ChannelTest;
using tavric::testing::kCameraIp;
using tavric::testing::kStrangerIp;
using tavric::testing::Packet;

constexpr uint64_t kForever = 0xFFFFFFFFFFFFFFFFULL;
constexpr uint16_t kEventCmd = 0x00C0;
constexpr uint16_t kEventDataCmd = 0x00C2;

class RemoteEvent : public ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(Listen());
    }
    void TearDown() override {
        if (channel_ && channel_->IsOpen()) channel_->StopListening();
        ChannelTest::TearDown();
    }
    // Scripts datagrams and waits until the listener has dealt with all of them.
    void Receive(std::vector<uint8_t> bytes, uint32_t from = kCameraIp) {
        receiver_->Script(std::move(bytes), from);
        ASSERT_TRUE(receiver_->Drained());
    }
    std::vector<uint8_t> Get(GC_ERROR expect = 0, uint64_t timeout = 1000) {
        std::vector<uint8_t> out(576);
        size_t size = out.size();
        EXPECT_EQ(Event()->GetData(out.data(), &size, timeout), expect);
        out.resize(expect ? 0 : size);
        return out;
    }
    // Runs GetData without limit on another thread until it returns.
    struct Waiter {
        std::atomic<GC_ERROR> rc{1};
        std::thread thread;
    };
    void StartWaiter(Waiter& w) {
        GenTL::RemoteDeviceEvent* event = Event();
        w.thread = std::thread([&w, event] {
            std::vector<uint8_t> out(576);
            size_t size = out.size();
            w.rc = event->GetData(out.data(), &size, kForever);
        });
        // Inside the event, or already done: a wait that has not reached the event yet
        // would meet it deleted by a teardown that follows.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (event->ThreadsInside() == 0 && w.rc.load() == 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
};

TEST_F(RemoteEvent, InfoAnswersTypeAndSizes) {
    EXPECT_EQ(EventInfo(EVENT_EVENT_TYPE) & 0xFFFFFFFF, 4u);
    EXPECT_EQ(EventInfo(EVENT_SIZE_MAX), 576u);
    EXPECT_EQ(EventInfo(EVENT_INFO_DATA_SIZE_MAX), 256u);
    auto packet = Packet(kEventDataCmd, 1);
    packet[10] = 0x90;
    packet[11] = 0x05;
    INFO_DATATYPE type;
    char text[16];
    size_t size = sizeof text;
    ASSERT_EQ(Event()->GetDataInfo(packet.data(), packet.size(), EVENT_DATA_ID, &type, text, &size), 0);
    EXPECT_STREQ(text, "9005");
    uint64_t v;
    size = sizeof v;
    EXPECT_EQ(Event()->GetDataInfo(packet.data(), packet.size(), EVENT_DATA_NUMID, &type, &v, &size),
              GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(Event()->GetDataInfo(packet.data(), packet.size(), 3, &type, &v, &size), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(Event()->GetDataInfo(nullptr, packet.size(), EVENT_DATA_ID, &type, &v, &size), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(Event()->GetDataInfo(packet.data(), 0, EVENT_DATA_ID, &type, &v, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Event()->ReadPort(0, &v, &size), GC_ERR_NOT_IMPLEMENTED);
}

// The caller's buffer must hold a full-size packet; a larger one gets exactly the
// packet, and the channel buffer goes back to the listener.
TEST_F(RemoteEvent, GetDataCopiesExactlyThePacket) {
    size_t size = 0;
    EXPECT_EQ(Event()->GetData(nullptr, nullptr, 0), GC_ERR_INVALID_PARAMETER);
    Receive(Packet(kEventCmd, 7, 0, 36));  // 44 bytes
    ASSERT_EQ(Event()->GetData(nullptr, &size, 0), 0);
    EXPECT_EQ(size, 576u);
    EXPECT_EQ(Info(5), 1u);  // nothing was taken

    std::vector<uint8_t> small(575, 0xEE);
    size = small.size();
    EXPECT_EQ(Event()->GetData(small.data(), &size, 0), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 575u);
    EXPECT_EQ(Info(5), 1u);

    const uint64_t queued = Info(4);
    std::vector<uint8_t> big(1024, 0xEE);
    size = big.size();
    ASSERT_EQ(Event()->GetData(big.data(), &size, 0), 0);
    EXPECT_EQ(size, 44u);
    const auto want = Packet(kEventCmd, 7, 0, 36);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), big.begin()));
    EXPECT_TRUE(std::all_of(big.begin() + 44, big.end(), [](uint8_t b) { return b == 0xEE; }));
    EXPECT_EQ(Info(4), queued + 1);
    EXPECT_EQ(Info(5), 0u);
    EXPECT_EQ(Info(1), 1u);  // delivered
    EXPECT_EQ(EventInfo(EVENT_NUM_FIRED), 1u);
}

TEST_F(RemoteEvent, PacketsComeOutInArrivalOrder) {
    for (uint16_t id = 1; id <= 3; ++id) Receive(Packet(id == 2 ? kEventDataCmd : kEventCmd, id, 0, 20 + id));
    EXPECT_EQ(EventInfo(EVENT_NUM_IN_QUEUE), 3u);
    for (uint16_t id = 1; id <= 3; ++id) {
        auto got = Get();
        EXPECT_EQ(got, Packet(id == 2 ? kEventDataCmd : kEventCmd, id, 0, 20 + id)) << id;
    }
    EXPECT_EQ(EventInfo(EVENT_NUM_FIRED), 3u);
    EXPECT_EQ(EventInfo(EVENT_NUM_IN_QUEUE), 0u);
    Get(GC_ERR_TIMEOUT, 0);
}

TEST_F(RemoteEvent, KillEndsAWaitButNotAWaitingPacket) {
    Waiter w;
    StartWaiter(w);
    while (w.rc == 1) {
        Event()->Kill();
        std::this_thread::yield();
    }
    w.thread.join();
    EXPECT_EQ(w.rc, GC_ERR_ABORT);
    // A kill sent after the wait had ended may still be pending: use it up.
    BUFFER_HANDLE none = nullptr;
    const GC_ERROR left = channel_->WaitForFilledBuffer(&none, 0);
    EXPECT_TRUE(left == GC_ERR_ABORT || left == GC_ERR_TIMEOUT) << left;

    Receive(Packet(kEventCmd, 9));
    ASSERT_EQ(Event()->Kill(), 0);
    EXPECT_EQ(Get(), Packet(kEventCmd, 9));  // the packet beats the kill
    Get(GC_ERR_ABORT, 1000);                 // which the next empty wait meets at once
    EXPECT_EQ(EventInfo(EVENT_NUM_FIRED), 1u);
}

TEST_F(RemoteEvent, FlushEmptiesBothQueues) {
    Receive(Packet(kEventCmd, 1));
    ASSERT_EQ(Event()->Flush(), 0);
    EXPECT_EQ(Info(5), 0u);
    EXPECT_EQ(Info(4), 0u);
    EXPECT_EQ(Info(3), 8u);
    Get(GC_ERR_TIMEOUT, 0);
}

// Only the camera's event packets are kept; anything else leaves both queues as
// they were, the same buffer first in line.
TEST_F(RemoteEvent, ListenerKeepsOnlyTheCamerasEvents) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t from;
    };
    const Case cases[] = {
        {"READREG_ACK", Packet(0x0081, 3, 0, 4), kCameraIp},
        {"empty datagram", {}, kCameraIp},
        {"short header", {0x42, 0x00, 0x00, 0xC0}, kCameraIp},
        {"event from another host", Packet(kEventCmd, 4), kStrangerIp},
        {"event data from another host", Packet(kEventDataCmd, 5, 0x01), kStrangerIp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Receive(c.bytes, c.from);
        EXPECT_EQ(Info(5), 0u);
        EXPECT_EQ(Info(4), 7u);  // the listener holds one in its receive
    }
    EXPECT_TRUE(receiver_->SentDatagrams().empty());  // nothing answered a stranger
    // The first buffer queued is still the one used next.
    Receive(Packet(kEventCmd, 6));
    BUFFER_HANDLE h = nullptr;
    ASSERT_EQ(channel_->WaitForFilledBuffer(&h, 0), 0);
    EXPECT_EQ(h, buffers_[0]);
}

// Receive failures are the normal case while the camera is quiet; they must not pile
// up in the listener thread's stored error.
TEST_F(RemoteEvent, FailedReceivesDoNotAccumulate) {
    receiver_->failAtOnce = true;
    ASSERT_TRUE(receiver_->ReceivedAtLeast(200));
    receiver_->failAtOnce = false;
    EXPECT_LE(receiver_->DeepestError(), 1u);
    Receive(Packet(kEventCmd, 1));
    EXPECT_EQ(Get(), Packet(kEventCmd, 1));
}

// An event that asks for an acknowledge gets one before it is queued; the camera's
// resend of it (same request id) is acknowledged again but not delivered twice.
TEST_F(RemoteEvent, EventsAreAcknowledgedAndResendsDropped) {
    Receive(Packet(kEventCmd, 0x1234, 0x01));
    Receive(Packet(kEventDataCmd, 0x1235, 0x11));
    Receive(Packet(kEventDataCmd, 0x1235, 0x11));  // resent
    Receive(Packet(kEventCmd, 0x1236, 0x00));      // no acknowledge asked
    const auto sent = receiver_->SentDatagrams();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0, 0, 0x00, 0xC1, 0, 0, 0x12, 0x34}));
    EXPECT_EQ(sent[1].bytes, (std::vector<uint8_t>{0, 0, 0x00, 0xC3, 0, 0, 0x12, 0x35}));
    EXPECT_EQ(sent[2].bytes, sent[1].bytes);
    EXPECT_EQ(sent[0].to.HostAddress(), kCameraIp);
    EXPECT_EQ(sent[0].to.HostPort(), 0xC100);
    EXPECT_EQ(EventInfo(EVENT_NUM_IN_QUEUE), 3u);
    EXPECT_EQ(Get()[7], 0x34);
    EXPECT_EQ(Get()[7], 0x35);
    EXPECT_EQ(Get()[7], 0x36);
}

// What the device does on unregistering, with a consumer still waiting in GetData:
// the wait ends with -1012 before the event is deleted.
TEST_F(RemoteEvent, UnregisteringEndsAWaitFirst) {
    Waiter w;
    StartWaiter(w);
    ASSERT_EQ(channel_->StopListening(), 0);
    ASSERT_EQ(channel_->Flush(), 0);
    EXPECT_EQ(channel_->UnregisterEvent(EVENT_REMOTE_DEVICE), 0);
    w.thread.join();
    EXPECT_EQ(w.rc, GC_ERR_ABORT);
    // A new registration does not inherit the kill.
    ASSERT_EQ(channel_->RegisterEvent(EVENT_REMOTE_DEVICE, &event_), 0);
    Get(GC_ERR_TIMEOUT, 0);
}

// A buffer handed out to the event is in use until it is queued again: revoking it
// then would free what the event is copying from.
TEST_F(RemoteEvent, ADeliveredBufferCannotBeRevoked) {
    Receive(Packet(kEventCmd, 1));
    BUFFER_HANDLE h = nullptr;
    ASSERT_EQ(channel_->WaitForFilledBuffer(&h, 0), 0);
    ASSERT_EQ(channel_->StopListening(), 0);
    ASSERT_EQ(channel_->Flush(), 0);
    EXPECT_EQ(channel_->RevokeBuffer(h, nullptr), GC_ERR_BUSY);
    ASSERT_EQ(channel_->QueueBuffer(h), 0);
    ASSERT_EQ(channel_->Flush(), 0);
    EXPECT_EQ(channel_->RevokeBuffer(h, nullptr), 0);
}

TEST_F(RemoteEvent, DestroyingAListeningChannelEndsAWait) {
    Waiter w;
    StartWaiter(w);
    channel_.reset();
    w.thread.join();
    EXPECT_EQ(w.rc, GC_ERR_ABORT);
}

}  // namespace
}  // namespace GenTL
