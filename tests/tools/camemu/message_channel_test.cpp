// The message channel: EVENT and EVENTDATA reach the host's message channel
// address, are retried until acknowledged, and frames raise the exposure-end
// event when it is switched on.

#include "camera_fixture.h"

namespace tavric::testing {
namespace {

class MessageChannel : public CameraTest {
protected:
    void Configure(GvcpClient& c, UdpPeer& events) {
        ASSERT_EQ(c.WriteReg(kRegCcp, 2), kOk);
        ASSERT_EQ(c.WriteReg(kRegMcda, host_ip_), kOk);
        ASSERT_EQ(c.WriteReg(kRegMcp, events.Port()), kOk);
        ASSERT_EQ(c.WriteReg(kRegMctt, 100), kOk);
        ASSERT_EQ(c.WriteReg(kRegMcrc, 2), kOk);
    }
    static void AckEvent(UdpPeer& events, const std::vector<uint8_t>& cmd, uint32_t ip, uint16_t port) {
        std::vector<uint8_t> ack;
        Append16(&ack, 0);
        Append16(&ack, uint16_t(Be16(cmd.data() + 2) + 1));
        Append16(&ack, 0);
        Append16(&ack, Be16(cmd.data() + 6));
        events.SendTo(ip, port, ack);
    }
};

// EVENTDATA carries id, timestamp and data; unacknowledged it is sent
// 1 + retry-count times, acknowledged once.
TEST_F(MessageChannel, EventDataIsRetriedUntilAcknowledged) {
    START_CAMERA();
    GvcpClient c(camera_ip_);
    UdpPeer events;
    Configure(c, events);
    ASSERT_TRUE(cam_->PostEvent(0x9005, {1, 2, 3, 4}));
    std::vector<std::vector<uint8_t>> seen;
    while (auto p = events.Receive(Ms(400))) seen.push_back(*p);
    ASSERT_EQ(seen.size(), 3u);  // first send and two retries
    const auto& e = seen[0];
    ASSERT_EQ(e.size(), 8u + 16u + 4u);
    EXPECT_EQ(e[0], 0x42);
    EXPECT_EQ(e[1] & 0x01, 0x01);           // acknowledge required
    EXPECT_EQ(Be16(e.data() + 2), 0x00C2);  // EVENTDATA_CMD
    EXPECT_EQ(Be16(e.data() + 4), 20);
    EXPECT_EQ(Be16(e.data() + 10), 0x9005);
    EXPECT_EQ(std::vector<uint8_t>(e.end() - 4, e.end()), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(seen[1], seen[0]);  // a retry repeats the request id

    ASSERT_TRUE(cam_->PostEvent(0x9006));
    uint32_t ip = 0;
    uint16_t port = 0;
    auto ev = events.Receive(Ms(500), &ip, &port);
    ASSERT_TRUE(ev);
    EXPECT_EQ(Be16(ev->data() + 2), 0x00C0);  // EVENT_CMD without data
    EXPECT_EQ(ip, camera_ip_);
    AckEvent(events, *ev, ip, port);
    EXPECT_FALSE(events.Receive(Ms(300)));
    EXPECT_EQ(cam_->Stats().events_acknowledged, 1u);
}

// With EventNotification on, every frame raises the exposure-end event with the
// frame's block id.
TEST_F(MessageChannel, FramesRaiseExposureEndEvents) {
    START_CAMERA();
    GvcpClient c(camera_ip_);
    UdpPeer events;
    Configure(c, events);
    GvspReceiver r;
    SetUpStream(c, r);
    ASSERT_EQ(WriteEnum(c, "EventSelector", "ExposureEnd"), kOk);
    ASSERT_EQ(WriteEnum(c, "EventNotification", "On"), kOk);
    ASSERT_EQ(WriteEnum(c, "AcquisitionMode", "SingleFrame"), kOk);
    ASSERT_EQ(WriteInt(c, "AcquisitionStart", 1), kOk);
    auto b = r.NextBlock(Ms(4000));
    ASSERT_TRUE(b);
    uint32_t ip;
    uint16_t port;
    auto ev = events.Receive(Ms(3000), &ip, &port);
    ASSERT_TRUE(ev);
    ASSERT_GE(ev->size(), 24u);
    EXPECT_EQ(Be16(ev->data() + 10), 0x9001);
    EXPECT_EQ(Be16(ev->data() + 14), uint16_t(b->block_id));
    AckEvent(events, *ev, ip, port);
}

// The capability register says "MCSP present" in its most significant bit, and MCSP
// names the port the events come from. With extended ids an EVENTDATA item begins
// with its size: its 24-byte header and the data.
TEST_F(MessageChannel, ExtendedEventDataCarriesItsSize) {
    START_CAMERA();
    GvcpClient c(camera_ip_);
    UdpPeer events;
    Configure(c, events);
    EXPECT_EQ(cam_->ReadRegister(0x0930) & 0x80000001u, 0x80000000u);
    ASSERT_EQ(c.WriteReg(kRegMcrc, 0), kOk);
    ASSERT_EQ(c.WriteReg(kRegGvspConfig, 0x40000000), kOk);  // 64-bit block ids
    ASSERT_TRUE(cam_->PostEvent(0x9005, {1, 2, 3, 4, 5}));
    uint32_t ip = 0;
    uint16_t port = 0;
    auto e = events.Receive(Ms(500), &ip, &port);
    ASSERT_TRUE(e);
    EXPECT_EQ(port, cam_->ReadRegister(0x0B1C));
    ASSERT_EQ(e->size(), 8u + 24u + 5u);
    EXPECT_EQ(Be16(e->data() + 2), 0x00C2);
    EXPECT_EQ(e->at(1) & 0x10, 0x10);        // extended ids
    EXPECT_EQ(Be16(e->data() + 8), 24 + 5);  // the item's size
    EXPECT_EQ(Be16(e->data() + 10), 0x9005);
    AckEvent(events, *e, ip, port);
}

// Without a configured message channel nothing is queued.
TEST_F(MessageChannel, NoDestinationNoEvent) {
    START_CAMERA();
    EXPECT_FALSE(cam_->PostEvent(0x9005));
}

}  // namespace
}  // namespace tavric::testing
