// The emulator's event-sensor mode on the wire, from the tests' own GVCP client and
// GVSP receiver: its block registers (0 in image mode), each acquisition restarting
// the pattern at block 1, resends with and without the PACKETRESEND capability,
// and configurations it refuses.
#include <gtest/gtest.h>

#include "camemu/event_pattern.h"
#include "camera_fixture.h"

namespace tavric::testing {
namespace {

using tavric::camemu::EmulatorConfig;
using tavric::camemu::MakePatternBlock;

constexpr uint32_t kRegGvcpCapability = 0x0934;
constexpr uint32_t kRegMaxBlockHigh = 0x0D34, kRegMaxBlockLow = 0x0D38;
constexpr uint32_t kCapabilityPacketResend = 1u << (31 - 29);

class EventSensorMode : public CameraTest {
protected:
    void Start(EmulatorConfig cfg) {
        StartCamera(cfg);
        if (IsSkipped() || HasFatalFailure()) return;
        client_ = std::make_unique<GvcpClient>(camera_ip_);
        receiver_ = std::make_unique<GvspReceiver>();
        SetUpStream(*client_, *receiver_);
    }
    std::optional<Block> Grab() {
        EXPECT_EQ(WriteEnum(*client_, "AcquisitionMode", "SingleFrame"), kOk);
        EXPECT_EQ(WriteInt(*client_, "AcquisitionStart", 1), kOk);
        return receiver_->NextBlock(Ms(4000));
    }
    void Resend(const Block& b, uint32_t id) {
        std::vector<uint8_t> p;
        Append16(&p, 0);
        Append16(&p, uint16_t(b.block_id));
        Append32(&p, id);
        Append32(&p, id);
        client_->Send(0x0040, p, 0x00);
    }
    uint32_t Read(uint32_t address) {
        uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(client_->ReadReg(address, &v), kOk) << std::hex << address;
        return v;
    }
    static EmulatorConfig EventCamera() {
        EmulatorConfig cfg;
        cfg.event_sensor.on = true;
        return cfg;
    }
    std::unique_ptr<GvcpClient> client_;
    std::unique_ptr<GvspReceiver> receiver_;
};

TEST_F(EventSensorMode, ImageCamerasReadNoBlockSize) {
    EmulatorConfig cfg;
    cfg.sensor_width = 128;
    cfg.sensor_height = 64;
    Start(cfg);
    if (IsSkipped() || HasFatalFailure()) return;
    EXPECT_EQ(Read(kRegMaxBlockHigh), 0u);
    EXPECT_EQ(Read(kRegMaxBlockLow), 0u);
    EXPECT_EQ(cam_->Xml().find("EventFormat"), std::string::npos);
    EXPECT_NE(Read(kRegGvcpCapability) & kCapabilityPacketResend, 0u);
}

// Each AcquisitionStart begins the pattern again at block 1, whatever the block id.
TEST_F(EventSensorMode, EveryAcquisitionStartsAtBlockOne) {
    Start(EventCamera());
    if (IsSkipped() || HasFatalFailure()) return;
    const auto expected = MakePatternBlock(tavric::camemu::EventPatternConfig{}, 1).bytes;
    for (int acquisition = 1; acquisition <= 2; ++acquisition) {
        auto b = Grab();
        ASSERT_TRUE(b) << acquisition;
        ASSERT_TRUE(b->Complete());
        EXPECT_EQ(b->block_id, uint64_t(acquisition));
        EXPECT_EQ(b->pixel_format, 0x01080001u);
        EXPECT_EQ(b->width, 1u);
        EXPECT_EQ(b->height, expected.size());
        EXPECT_EQ(b->Data(), expected) << acquisition;
    }
}

// With the capability a lost packet comes again on request; without it the
// capability bit is clear and requests go unanswered.
TEST_F(EventSensorMode, ResendOnlyWithTheCapability) {
    for (bool capable : {true, false}) {
        SCOPED_TRACE(capable);
        EmulatorConfig cfg = EventCamera();
        cfg.event_sensor.packet_resend_capability = capable;
        Start(cfg);
        if (IsSkipped() || HasFatalFailure()) return;
        EXPECT_EQ((Read(kRegGvcpCapability) & kCapabilityPacketResend) != 0, capable);
        tavric::camemu::StreamFaults faults;
        faults.drop_packet_ids = {2};
        cam_->SetStreamFaults(faults);
        auto b = Grab();
        ASSERT_TRUE(b);
        ASSERT_FALSE(b->payload.count(2));
        Resend(*b, 2);
        receiver_->Fill(&*b, capable ? Ms(3000) : Ms(300));
        EXPECT_EQ(b->Complete(), capable);
        EXPECT_EQ(cam_->Stats().resend_requests, 1u);
        // (Counted only after the send: read once the packet has arrived, it may lag.)
        if (!capable) {
            EXPECT_EQ(cam_->Stats().packets_resent, 0u);
        }
        TearDown();
    }
}

TEST(EventSensorConfig, RefusesPatternsThatDoNotFit) {
    struct Case {
        const char* name;
        void (*change)(EmulatorConfig&);
    };
    const Case cases[] = {
        {"block too small", [](EmulatorConfig& c) { c.event_sensor.max_block_size = 4096; }},
        {"sensor too wide", [](EmulatorConfig& c) { c.event_sensor.pattern.width = 4096; }},
        {"no events", [](EmulatorConfig& c) { c.event_sensor.pattern.events_per_block = 0; }},
    };
    for (const Case& c : cases) {
        EmulatorConfig cfg;
        cfg.event_sensor.on = true;
        c.change(cfg);
        tavric::camemu::Emulator cam(cfg);
        std::string error;
        EXPECT_FALSE(cam.Start(&error)) << c.name;  // refused before any socket opens
        EXPECT_NE(error.find("event-sensor pattern"), std::string::npos) << c.name << ": " << error;
    }
}

}  // namespace
}  // namespace tavric::testing
