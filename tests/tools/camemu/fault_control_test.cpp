// The control-channel fault controls and PENDING_ACK: each does what it says.

#include "camera_fixture.h"

namespace tavric::testing {
namespace {

using tavric::camemu::ControlFaults;

class FaultControl : public CameraTest {};

// PENDING_ACK announces the given time first; the real acknowledge follows
// after the given delay, with the same acknowledge id.
TEST_F(FaultControl, PendingAckAnnouncesThenAnswers) {
    START_CAMERA();
    GvcpClient c(camera_ip_);
    cam_->UpdateControlFaults([](ControlFaults& f) {
        f.pending_next = 1;
        f.pending_announced = Ms(900);
        f.pending_actual = Ms(300);
    });
    const auto sent = Clock::now();
    const uint16_t id = c.Send(0x0080, {0, 0, 0, 0});
    auto a = c.Wait(id, Ms(2000));
    ASSERT_TRUE(a);
    ASSERT_EQ(c.pendings().size(), 1u);
    const Ack& p = c.pendings()[0];
    EXPECT_EQ(p.answer, 0x0089);
    EXPECT_EQ(p.ack_id, id);
    ASSERT_EQ(p.payload.size(), 4u);
    EXPECT_EQ(Be16(p.payload.data() + 2), 900);
    EXPECT_LT(p.at - sent, Ms(200));
    EXPECT_EQ(a->answer, 0x0081);
    EXPECT_EQ(a->status, kOk);
    EXPECT_GE(a->at - sent, Ms(290));
    // Only the next request was pending.
    uint32_t v;
    EXPECT_EQ(c.ReadReg(0, &v), kOk);
    EXPECT_EQ(c.pendings().size(), 1u);
}

// DeviceReset is the camera's slow operation: with PENDING_ACK enabled in the
// GVCP configuration it is announced; the camera is back at power-up values.
TEST_F(FaultControl, DeviceResetIsAnnouncedWhenPendingAckIsEnabled) {
    START_CAMERA();
    GvcpClient c(camera_ip_);
    ASSERT_EQ(c.WriteReg(kRegCcp, 2), kOk);
    ASSERT_EQ(c.WriteReg(kRegGvcpConfig, 1u << 1), kOk);
    ASSERT_EQ(WriteInt(c, "Width", 640), kOk);
    std::vector<uint8_t> p;
    Append32(&p, Reg("DeviceReset").address);
    Append32(&p, 1);
    auto a = c.Transact(0x0082, p, Ms(2000));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, kOk);
    ASSERT_EQ(c.pendings().size(), 1u);
    EXPECT_EQ(ReadInt(c, "Width"), 1280u);
    uint32_t ccp = 9;
    EXPECT_EQ(c.ReadReg(kRegCcp, &ccp), kOk);
    EXPECT_EQ(ccp, 0u);
}

// Dropped replies: the command is executed but not answered, for exactly N
// requests; a repeated request (same bytes, same id) then gets the answer.
TEST_F(FaultControl, DropNextRepliesExecutesWithoutAnswering) {
    START_CAMERA();
    GvcpClient c(camera_ip_);
    cam_->UpdateControlFaults([](ControlFaults& f) { f.drop_next_replies = 2; });
    std::vector<uint8_t> p;
    Append32(&p, Reg("Width").address);
    Append32(&p, 640);
    const uint16_t id = c.Send(0x0082, p);
    EXPECT_FALSE(c.Wait(id, Ms(300)));
    int64_t width = 0;
    ASSERT_TRUE(cam_->FeatureInt("Width", &width));
    EXPECT_EQ(width, 640);
    uint32_t v;
    EXPECT_EQ(c.ReadReg(0, &v), 0xFFFF);  // second drop: no answer
    c.Send(0x0082, p, 0x01, 0, id);       // the host's retry of the first request
    auto a = c.Wait(id, Ms(500));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, kOk);
    EXPECT_EQ(cam_->GetControlFaults().drop_next_replies, 0);
}

// Busy answers refuse without executing; delayed replies arrive late.
TEST_F(FaultControl, BusyAndDelayedReplies) {
    START_CAMERA();
    GvcpClient c(camera_ip_);
    cam_->UpdateControlFaults([](ControlFaults& f) { f.busy_next = 1; });
    EXPECT_EQ(WriteInt(c, "Width", 640), kBusy);
    int64_t width = 0;
    ASSERT_TRUE(cam_->FeatureInt("Width", &width));
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(WriteInt(c, "Width", 640), kOk);
    // A refused request carries what its acknowledge carries on any failure:
    // WRITEREG and WRITEMEM their index (nothing written), READREG the registers
    // read before the failure (none), READMEM nothing.
    struct Refused {
        uint16_t command;
        std::vector<uint8_t> payload;
        std::vector<uint8_t> ack_payload;
    };
    const uint32_t width_reg = Reg("Width").address;
    std::vector<uint8_t> write_reg, write_mem, read_reg, read_mem;
    Append32(&write_reg, width_reg);
    Append32(&write_reg, 320);
    Append32(&write_mem, width_reg);
    Append32(&write_mem, 320);
    Append32(&read_reg, width_reg);
    Append32(&read_mem, width_reg);
    Append32(&read_mem, 4);
    const Refused refused[] = {{0x0082, write_reg, {0, 0, 0, 0}},
                               {0x0086, write_mem, {0, 0, 0, 0}},
                               {0x0080, read_reg, {}},
                               {0x0084, read_mem, {}}};
    for (const auto& r : refused) {
        cam_->UpdateControlFaults([](ControlFaults& f) { f.busy_next = 1; });
        auto busy = c.Transact(r.command, r.payload);
        ASSERT_TRUE(busy) << std::hex << r.command;
        EXPECT_EQ(busy->status, kBusy) << std::hex << r.command;
        EXPECT_EQ(busy->length, r.ack_payload.size()) << std::hex << r.command;
        EXPECT_EQ(busy->payload, r.ack_payload) << std::hex << r.command;
    }
    ASSERT_TRUE(cam_->FeatureInt("Width", &width));
    EXPECT_EQ(width, 640);

    cam_->UpdateControlFaults([](ControlFaults& f) { f.reply_delay = Ms(250); });
    const auto sent = Clock::now();
    auto a = c.Transact(0x0080, {0, 0, 0, 0}, Ms(1000));
    ASSERT_TRUE(a);
    EXPECT_GE(a->at - sent, Ms(240));
    cam_->UpdateControlFaults([](ControlFaults& f) { f.reply_delay = Ms(0); });
}

// A silent camera answers nothing, not even discovery, and streams nothing;
// it comes back when the fault is lifted.
TEST_F(FaultControl, SilentCameraIsLostAndComesBack) {
    tavric::camemu::EmulatorConfig cfg;
    cfg.sensor_width = 320;
    cfg.sensor_height = 240;
    START_CAMERA(cfg);
    GvcpClient c(camera_ip_);
    GvspReceiver r;
    SetUpStream(c, r);
    ASSERT_EQ(WriteInt(c, "AcquisitionStart", 1), kOk);
    ASSERT_TRUE(r.NextBlock(Ms(3000)));
    cam_->UpdateControlFaults([](ControlFaults& f) { f.silent = true; });
    while (r.RawPacket(Ms(150))) {
    }  // what was already on its way
    EXPECT_FALSE(c.Wait(c.Send(0x0002, {}, 0x11, 0xFFFFFFFF), Ms(300)));
    uint32_t v;
    EXPECT_EQ(c.ReadReg(0, &v), 0xFFFF);
    EXPECT_FALSE(r.NextBlock(Ms(300)));
    cam_->UpdateControlFaults([](ControlFaults& f) { f.silent = false; });
    EXPECT_EQ(c.ReadReg(0, &v), kOk);
    EXPECT_TRUE(r.NextBlock(Ms(3000)));
}

}  // namespace
}  // namespace tavric::testing
