/*
 * Each test gets an emulator at the camera end of a fresh namespace pair, while its clients and
 * receivers work from the host end. Bootstrap registers are reached through the fixed constants,
 * and features by name through the description parsed from the running emulator. StartCamera has
 * to come first, because the feature helpers dereference that description and SetUpStream sends
 * the host address it stores.
 */
#pragma once
// One emulated camera in a namespace pair of its own, with the host side in the
// test's thread: the base of every network test of the emulator.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "camemu/emulator.h"
#include "host_link.h"
#include "netns/netns_pair.h"
#include "tests/support/camera_in_pair.h"

namespace tavric::testing {

// Bootstrap addresses as the GigE Vision standard places them (written out here
// on their own, not taken from the emulator).
constexpr uint32_t kRegVersion = 0x0000;
constexpr uint32_t kRegMacHigh = 0x0008;
constexpr uint32_t kRegCurrentIp = 0x0024;
// The URL there is text of the form Local:file;address;size, with address and size in hexadecimal.
constexpr uint32_t kRegFirstUrl = 0x0200;
constexpr uint32_t kRegActionDeviceKey = 0x090C;
constexpr uint32_t kRegHeartbeat = 0x0938;
constexpr uint32_t kRegGvcpConfig = 0x0954;
constexpr uint32_t kRegSwitchoverKey = 0x095C;
constexpr uint32_t kRegGvspConfig = 0x0960;
// Low bits: 1 is exclusive access, 2 control, 4 enables switchover, and 0 releases. A switchover
// key goes in the upper half, so key 0x5A5A asking for control is 0x5A5A0002.
constexpr uint32_t kRegCcp = 0x0A00;
constexpr uint32_t kRegMcp = 0x0B00;
constexpr uint32_t kRegMcda = 0x0B10;
constexpr uint32_t kRegMctt = 0x0B14;
constexpr uint32_t kRegMcrc = 0x0B18;
constexpr uint32_t kRegScp = 0x0D00;
constexpr uint32_t kRegScps = 0x0D04;
constexpr uint32_t kRegScpd = 0x0D08;
constexpr uint32_t kRegScda = 0x0D18;
constexpr uint32_t kRegScsp = 0x0D1C;

// GVCP status codes.
constexpr uint16_t kOk = 0x0000;
constexpr uint16_t kNotImplemented = 0x8001;
constexpr uint16_t kInvalidParameter = 0x8002;
constexpr uint16_t kInvalidAddress = 0x8003;
constexpr uint16_t kWriteProtect = 0x8004;
constexpr uint16_t kBadAlignment = 0x8005;
constexpr uint16_t kAccessDenied = 0x8006;
constexpr uint16_t kBusy = 0x8007;
constexpr uint16_t kInvalidHeader = 0x800E;
constexpr uint16_t kActionLate = 0x8016;

class CameraTest : public ::testing::Test {
protected:
    // The camera serves on its own address, or on any address when any_address.
    void StartCamera(tavric::camemu::EmulatorConfig cfg = {}, bool any_address = false) {
        std::string why;
        pair_ = tavric::testing::NetnsPair::Create(&why);
        // The skip returns from this function only, so the test body has to check IsSkipped()
        // itself.
        if (!pair_) GTEST_SKIP() << why;
        cfg.address = any_address ? "0.0.0.0" : pair_->CameraAddress();
        std::string error;
        cam_ = tavric::testing::StartCameraInNamespace(*pair_, cfg, &error);
        ASSERT_TRUE(cam_) << error;
        desc_ = std::make_unique<Description>(cam_->Xml());
        ASSERT_TRUE(desc_->Valid());
        camera_ip_ = Ip(pair_->CameraAddress());
        host_ip_ = Ip(pair_->HostAddress());
    }
    void TearDown() override {
        // The emulator is stopped and destroyed before the namespaces it runs in. The null check
        // covers skipped tests, and a test may call this itself to start a second camera.
        if (cam_) cam_->Stop();
        cam_.reset();
        pair_.reset();
    }

    FeatureRegister Reg(const std::string& feature) const {
        auto r = desc_->Register(feature);
        EXPECT_TRUE(r.has_value()) << feature;
        // An unknown feature fails the test but does not stop it; the default register keeps the
        // caller running.
        return r.value_or(FeatureRegister{});
    }
    uint16_t WriteInt(GvcpClient& c, const std::string& feature, uint32_t value) {
        return c.WriteReg(Reg(feature).address, value);
    }
    uint16_t WriteEnum(GvcpClient& c, const std::string& feature, const std::string& entry) {
        auto v = desc_->EntryValue(feature, entry);
        EXPECT_TRUE(v.has_value()) << feature << "=" << entry;
        return c.WriteReg(Reg(feature).address, uint32_t(v.value_or(-1)));
    }
    uint16_t WriteFloat(GvcpClient& c, const std::string& feature, double value) {
        uint64_t bits;
        // The double travels as its 64-bit pattern, so 1.0 is sent as 0x3FF0000000000000 in a
        // single WRITEMEM rather than two register writes.
        std::memcpy(&bits, &value, sizeof bits);
        std::vector<uint8_t> d;
        Append64(&d, bits);
        return c.WriteMem(Reg(feature).address, d);
    }
    uint32_t ReadInt(GvcpClient& c, const std::string& feature) {
        uint32_t v = 0;
        EXPECT_EQ(c.ReadReg(Reg(feature).address, &v), kOk) << feature;
        return v;
    }
    // Takes control and points the stream channel at the receiver.
    void SetUpStream(GvcpClient& c, GvspReceiver& r, uint32_t packet_size = 1500) {
        // Control is taken first, then the destination is set before the port that opens the
        // channel. A failed assertion leaves only this helper.
        ASSERT_EQ(c.WriteReg(kRegCcp, 2), kOk);
        ASSERT_EQ(c.WriteReg(kRegScda, host_ip_), kOk);
        ASSERT_EQ(c.WriteReg(kRegScp, r.Port()), kOk);
        ASSERT_EQ(c.WriteReg(kRegScps, packet_size), kOk);
    }

    // Members are destroyed in reverse order, so the pair has to stay declared before the
    // emulator.
    std::unique_ptr<tavric::testing::NetnsPair> pair_;
    std::unique_ptr<tavric::camemu::Emulator> cam_;
    std::unique_ptr<Description> desc_;
    uint32_t camera_ip_ = 0;
    uint32_t host_ip_ = 0;
};

// A macro, because the return has to leave the test body itself.
#define START_CAMERA(...)     \
    StartCamera(__VA_ARGS__); \
    if (IsSkipped() || HasFatalFailure()) return

}  // namespace tavric::testing
