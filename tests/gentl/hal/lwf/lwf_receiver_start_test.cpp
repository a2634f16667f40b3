// The driver receivers' Start and ConfigureExtendedId: the camera's stream channel
// in its three deliveries, the cached registers, the resend timing and each failure
// with its clean-up, against a register map with a loopback camera in a private
// namespace and a scripted driver.
#include <gtest/gtest.h>

#include <algorithm>

#include "gentl/api/gentl.h"
#include "gentl/hal/lwf/hal_gvsp_udp_lwf.h"
#include "gentl/hal/stream_channel_negotiation.h"
#include "netns/netns_pair.h"
#include "tests/gentl/hal/loopback_camera.h"
#include "tests/gentl/hal/lwf/scripted_lwf_driver.h"
#include "tests/gentl/modules/stored_error.h"
#include "tests/support/scoped_work_dir.h"

namespace GenTL {
namespace {

using namespace gvsp_reg;
using tavric::testing::ClearStoredError;
using tavric::testing::HalOp;
using tavric::testing::IsErrorLine;
using tavric::testing::kLoopbackIp;
using tavric::testing::LoopbackCamera;
using tavric::testing::RegisterHal;
using tavric::testing::RegisterOp;
using tavric::testing::ScriptedLwfDriver;
using tavric::testing::StoredEntries;
using tavric::testing::Wrote;

// Function name that IsErrorLine expects in front of the text of an error Start stores.
constexpr const char* kLwfStart = "GenTL::HALGvspUDPLwf::Start";

// Assembles four bytes little-endian, low byte first: 40 1F 00 00 gives 0x1F40, which is 8000. A
// record too short for the word gives 0 instead of a read past its end.
uint32_t RecordWord(const std::vector<uint8_t>& r, size_t at) {
    return r.size() < at + 4
               ? 0
               : uint32_t(r[at]) | uint32_t(r[at + 1]) << 8 | uint32_t(r[at + 2]) << 16 | uint32_t(r[at + 3]) << 24;
}

int Count(const std::vector<uint32_t>& v, uint32_t x) { return int(std::count(v.begin(), v.end(), x)); }

// Holds what a start needs: the scripted driver, the register map, the camera and the stream
// configuration. Members are destroyed in reverse order, so the camera goes before the register
// map it was built on, and the driver's backend stays installed until both are gone.
class LwfStart : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // A skip returns from SetUp with cam_ still null, and TearDown runs all the same, which is
        // why TearDown touches only hal_ and the port range.
        if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
        ASSERT_EQ(std::system("ip link set lo multicast on"), 0);
        // The tests expect the first stream socket on kStreamPortBase, so ports used by an earlier
        // test must not carry over.
        OverlappedSocket::ResetPortRangeForTesting();
        ClearStoredError();
        cam_ = std::make_unique<LoopbackCamera>(hal_);
        config_.deviceAccessMode = DEVICE_ACCESS_CONTROL;
        config_.bufferSize = 307200;
    }
    void TearDown() override {
        // cam_ is destroyed before hal_, so the write hook is dropped first and no register write
        // can run it once the camera is gone.
        hal_.onWrite = nullptr;
        OverlappedSocket::ResetPortRangeForTesting();
    }
    // Works for each receiver class. Start takes config_ by reference and writes its results there
    // (packet size, expiry, attempts), so values from one start are still present at the next
    // within a test.
    template <typename Receiver>
    GC_ERROR Start(Receiver& r) {
        return r.Start(&hal_, &cam_->device, config_);
    }
    // StoredEntries lists the newest entry first; with nothing stored the result is an empty
    // string, usable as a failure message.
    std::string Newest() {
        auto e = StoredEntries();
        return e.empty() ? "" : e[0].message;
    }

    tavric::testing::ScopedWorkDir dir_;
    std::shared_ptr<ScriptedLwfDriver> driver_ = ScriptedLwfDriver::Install();
    RegisterHal hal_;
    std::unique_ptr<LoopbackCamera> cam_;
    StreamStartConfig config_;
};

TEST_F(LwfStart, UnicastProgramsTheCameraThenTheDriverOnTheSameEndpoints) {
    // The low 16 bits, 0x1F40, are the size 8000; the bits above must not leak into
    // config_.packetSize.
    hal_.SetReg(kScps, 0xC0001F40);  // 8000 with its flag bits
    hal_.SetReg(kScsp, 20001);       // the camera's stream source port
    HALGvspUDPLwf r;
    ASSERT_EQ(Start(r), 0) << Newest();
    EXPECT_EQ(config_.packetSize, 8000u);
    const auto w = hal_.Writes();
    ASSERT_GE(w.size(), 3u);
    // The order matters here: destination address, then port, then packet size, before anything
    // else is written.
    EXPECT_EQ(w[0], Wrote(kScda, kLoopbackIp));
    EXPECT_EQ(w[1], Wrote(kScp, kStreamPortBase));
    EXPECT_EQ(w[2].address, kScps);
    EXPECT_EQ(w[2].value & 0xFFFF, 8000u);
    const auto rec = driver_->EnableRecord();
    // Stops the test on a missing or short record, since the lines below index its bytes directly.
    ASSERT_EQ(rec.size(), 392u);
    EXPECT_EQ(rec[0] | rec[1] << 8, kStreamPortBase);
    EXPECT_EQ(rec[2] | rec[3] << 8, 20001) << "the driver takes only the camera's source port";
    EXPECT_EQ(RecordWord(rec, 4), kLoopbackIp);   // the camera
    EXPECT_EQ(RecordWord(rec, 32), kLoopbackIp);  // the host
    EXPECT_EQ(RecordWord(rec, 16), 8000u);
    EXPECT_EQ(RecordWord(rec, 52), config_.bufferExpiryMs);
    EXPECT_TRUE(r.State().m_hDriver);
    ASSERT_EQ(r.Stop(&hal_, &cam_->device, 0, DEVICE_ACCESS_CONTROL), 0);
    // Stop closes the channel on the camera by writing port 0, and nothing is written after that.
    EXPECT_EQ(hal_.Writes().back(), Wrote(kScp, 0));
}

// In the first case 0x0C000000 loses bit 0x04000000, which the capability also has, and 0x08000000
// is written. In the second the capability lacks that bit, so it stays and 0x08000000 is added,
// giving 0x0C000000. A configuration of 0 is not written at all.
TEST_F(LwfStart, ThePlainReceiverSetsTheConfigurationBitsFromItsCache) {
    const struct {
        uint32_t caps, configuration;
        std::vector<uint32_t> written;  // to 0x0960, first start
    } cases[] = {
        {0xC4000000, 0x0C000000, {0x08000000}},
        {0xC0000000, 0x04000000, {0x0C000000}},
        {0xC4000000, 0, {}},
    };
    for (const auto& c : cases) {
        hal_.ClearLog();
        hal_.SetReg(kGvspCapability, c.caps);
        hal_.SetReg(kGvspConfiguration, c.configuration);
        // A new receiver per case starts with an empty cache, so the first start has to read the
        // registers just set.
        HALGvspUDPLwf r;
        ASSERT_EQ(Start(r), 0) << Newest();
        std::vector<uint32_t> written;
        for (const RegisterOp& op : hal_.Writes())
            if (op.address == kGvspConfiguration) written.push_back(op.value);
        EXPECT_EQ(written, c.written) << std::hex << c.configuration;
        r.Stop(&hal_, &cam_->device, 0, DEVICE_ACCESS_CONTROL);
        // With nothing written there is no expected value for the second start, and
        // c.written.at(0) would throw.
        if (c.configuration == 0) continue;
        hal_.ClearLog();
        // The second start on the same receiver reads neither register, yet sends the same value
        // again, now as its very first write.
        ASSERT_EQ(Start(r), 0) << Newest();
        EXPECT_EQ(Count(hal_.Reads(), kGvspConfiguration), 0);
        EXPECT_EQ(Count(hal_.Reads(), kGvspCapability), 0);
        EXPECT_EQ(hal_.Writes().at(0), Wrote(kGvspConfiguration, c.written.at(0)));
        r.Stop(&hal_, &cam_->device, 0, DEVICE_ACCESS_CONTROL);
    }
    // The other receivers leave the configuration alone.
    hal_.ClearLog();
    HALGvspUDPEvsLwf evs;
    ASSERT_EQ(Start(evs), 0) << Newest();
    for (const RegisterOp& op : hal_.Writes()) EXPECT_NE(op.address, kGvspConfiguration);
}

TEST_F(LwfStart, TheCapabilityReadByConfigureExtendedIdIsNotReadAgain) {
    HALGvspUDPLwf r;
    bool extended = true;
    ASSERT_EQ(r.ConfigureExtendedId(&hal_, &cam_->device, false, extended), 0);
    // Drops the reads made by ConfigureExtendedId itself, so the count below covers Start alone.
    hal_.ClearLog();
    ASSERT_EQ(Start(r), 0) << Newest();
    EXPECT_EQ(Count(hal_.Reads(), kGvspCapability), 0);
    r.Stop(&hal_, &cam_->device, 0, DEVICE_ACCESS_CONTROL);
    // A second receiver on the same device reads the register once, which shows that the cached
    // value belongs to the receiver and not to the device.
    HALGvspUDPLwf fresh;
    hal_.ClearLog();
    ASSERT_EQ(Start(fresh), 0) << Newest();
    EXPECT_EQ(Count(hal_.Reads(), kGvspCapability), 1);
}

// The expected expiry is two frame periods in whole milliseconds, at least 50: 2000 / 30 gives 66,
// while 2000 / 100 gives 20 and is raised to 50. A rate of 0 gives 80. The attempts are the expiry
// divided by the 40 ms packet timeout, rounded down: 66 / 40 is 1 and 2000 / 40 is 50.
TEST_F(LwfStart, ResendTimingWithoutAWindowFollowsTheFrameRate) {
    const struct {
        double rate;
        uint32_t expiry, attempts;
    } cases[] = {{0, 80, 2}, {30, 66, 1}, {100, 50, 1}, {1, 2000, 50}};
    for (const auto& c : cases) {
        // config_ still holds the previous case's expiry and attempts, so the later cases also
        // show that Start computes them anew.
        config_.frameRate = c.rate;
        HALGvspUDPLwf r;
        ASSERT_EQ(Start(r), 0) << Newest();
        EXPECT_EQ(config_.interPacketTimeoutMs, 40u);
        EXPECT_EQ(config_.bufferExpiryMs, c.expiry) << c.rate;
        EXPECT_EQ(config_.resendAttempts, c.attempts) << c.rate;
        r.Stop(&hal_, &cam_->device, 0, DEVICE_ACCESS_CONTROL);
    }
}

TEST_F(LwfStart, TheThreeDeliveries) {
    // Read-only unicast: refused after the reads, no socket, nothing written.
    {
        config_.deviceAccessMode = DEVICE_ACCESS_READONLY;
        HALGvspUDPLwf r;
        EXPECT_EQ(Start(r), GC_ERR_RESOURCE_IN_USE);
        EXPECT_TRUE(IsErrorLine(Newest(), kLwfStart, "unicast read-only not implimented")) << Newest();
        EXPECT_EQ(StoredEntries().size(), 1u);
        EXPECT_TRUE(hal_.Writes().empty());
        // One read of the packet size shows that the refusal comes after the register reads, not
        // before them.
        EXPECT_EQ(Count(hal_.Reads(), kScps), 1);
        EXPECT_FALSE(r.State().channel.m_pSocket->IsOpen());
        EXPECT_EQ(driver_->Opens(), 0);
    }
    // A listener beside the controlling application.
    {
        // The access mode is still read-only from the block above; multicast alone turns the
        // refusal into a listener.
        config_.multicast = true;
        // Stands for the port the controlling application has set. The listener reads it and must
        // hand the same number to the driver.
        hal_.SetReg(kScp, 51234);
        HALGvspUDPMultipartLwf r;
        ASSERT_EQ(Start(r), 0) << Newest();
        EXPECT_TRUE(hal_.Writes().empty());
        EXPECT_EQ(cam_->testPacketsAsked, 0);
        const auto rec = driver_->EnableRecord();
        EXPECT_EQ(rec[0] | rec[1] << 8, 51234);
        // A listener's record carries 0 as host address, where the unicast record carries the
        // host's own.
        EXPECT_EQ(RecordWord(rec, 32), 0u);
        ASSERT_EQ(r.Stop(&hal_, &cam_->device, 0, DEVICE_ACCESS_READONLY), 0);
        // Stopping must not write either: port 0 would end the stream of the application in
        // control.
        EXPECT_TRUE(hal_.Writes().empty());
    }
    // A controller: unicast for the test packet, then the group.
    {
        // Takes over from driver_ for this block. It is declared before the receiver and so
        // released after it, which puts the earlier backend back.
        auto driver = ScriptedLwfDriver::Install();
        config_.deviceAccessMode = DEVICE_ACCESS_EXCLUSIVE;
        HALGvspUDPLwf r;
        ASSERT_EQ(Start(r), 0) << Newest();
        // Keeps only address and port writes, so that packet size writes in between do not disturb
        // the order checked.
        std::vector<RegisterOp> channel;
        for (const RegisterOp& op : hal_.Writes())
            if (op.address == kScda || op.address == kScp) channel.push_back(op);
        ASSERT_EQ(channel.size(), 4u);
        EXPECT_EQ(channel[0], Wrote(kScda, kLoopbackIp));
        EXPECT_EQ(channel[1], Wrote(kScp, kStreamPortBase));
        // Top byte 0xEF lies in the IPv4 multicast range; the stream moves to the group only after
        // the unicast pair was written.
        EXPECT_EQ(channel[2], Wrote(kScda, 0xEF0A0A0A));
        // Compared with the port the socket is bound to at the end, which is the one the group's
        // packets must reach.
        EXPECT_EQ(channel[3].value, r.State().channel.m_pSocket->LocalAddress().HostPort());
        EXPECT_EQ(cam_->testPacketsSent, 1);
        r.Stop(&hal_, &cam_->device, 0, DEVICE_ACCESS_EXCLUSIVE);
    }
}

TEST_F(LwfStart, AFailedTraversalStaysStoredAndTheStartSucceeds) {
    // Without the camera's source port the traversal cannot be done, but Start must treat this as
    // no reason to fail.
    hal_.FailAlways(HalOp::ReadReg, kScsp, GC_ERR_TIMEOUT);
    HALGvspUDPLwf r;
    ASSERT_EQ(Start(r), 0);
    bool found = false;
    // Searches all entries, since the message need not be the newest one.
    for (const auto& e : StoredEntries())
        found = found || IsErrorLine(e.message, kLwfStart, "non critical \"Firewall Traveres\" didn't work");
    EXPECT_TRUE(found) << Newest();
    const auto rec = driver_->EnableRecord();
    ASSERT_EQ(rec.size(), 392u);
    EXPECT_EQ(rec[2] | rec[3] << 8, 0) << "no source port read: any port of the camera's address";
}

// Breaks one step of Start per case, in the order Start reaches them. Whatever the step, the
// socket must be closed and the driver handle empty afterwards. Port 0 is written only when the
// port had been programmed, so the register failures expect no such write and the last three cases
// do.
TEST_F(LwfStart, FailuresAndTheirCleanUp) {
    enum Fail { kRead, kWrite, kMac, kMtu, kNoDriver };
    const struct {
        const char* name;
        Fail kind;
        uint32_t address;
        GC_ERROR rc;
        const char* text;
        bool bare;     // pushed without the function line
        bool stopped;  // SCP written 0 at the end
    } cases[] = {
        {"capability", kRead, kGvspCapability, GC_ERR_TIMEOUT, "unable to read  \"GVSP Capability\" register", false,
         false},
        {"packet size", kRead, kScps, GC_ERR_IO, "unable to read \"First Stream Channel Packet Size\" register", false,
         false},
        {"destination", kWrite, kScda, GC_ERR_ACCESS_DENIED,
         "unable to write to \"First Stream Channel Destination Address\" register", false, false},
        {"port", kWrite, kScp, GC_ERR_IO, "unable to write to \"First Stream Channel Port\" register", false, false},
        {"test packet", kMtu, 0, GC_ERR_TIMEOUT, "GenTL::HALGvspUDPLwf::Start TestPacketSize Failed with err: -1011",
         false, true},
        {"adapter", kMac, 0, GC_ERR_INVALID_ADDRESS, "GenTL::HALGvspUDPLwf::Start GetMacAddress Failed with err: -1015",
         true, true},
        {"driver", kNoDriver, 0, GC_ERR_ERROR,
         "GenTL::HALGvspUDPLwf::Start(): Failed to setup LWF driver with err: -1001", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Local objects hide nothing from the fixture but replace it for the case: a failure set
        // with FailAlways would otherwise last into the next one.
        RegisterHal hal;
        LoopbackCamera cam(hal);
        auto driver = ScriptedLwfDriver::Install();
        HALGvspUDPLwf r;
        OverlappedSocket::ResetPortRangeForTesting();
        ClearStoredError();
        if (c.kind == kRead) hal.FailAlways(HalOp::ReadReg, c.address, c.rc);
        if (c.kind == kWrite) hal.FailAlways(HalOp::WriteReg, c.address, c.rc);
        if (c.kind == kMac) hal.FailHostMac(c.rc);
        // The path is too narrow for the test packet, so it never arrives and Start gives up with
        // the timeout, -1011.
        if (c.kind == kMtu) cam.pathMtu = 1000;
        // The backend's Open returns this error and no device; Start reports it as the general
        // error -1001.
        if (c.kind == kNoDriver) driver->openError = 2;
        StreamStartConfig config;
        config.deviceAccessMode = DEVICE_ACCESS_CONTROL;
        config.bufferSize = 1000;
        EXPECT_EQ(r.Start(&hal, &cam.device, config), c.rc);
        const std::string newest = StoredEntries().empty() ? "" : StoredEntries()[0].message;
        if (c.bare)
            EXPECT_EQ(newest, c.text);
        else
            EXPECT_TRUE(IsErrorLine(newest, kLwfStart, c.text)) << newest;
        EXPECT_FALSE(r.State().channel.m_pSocket->IsOpen());
        EXPECT_FALSE(r.State().m_hDriver);
        const auto w = hal.Writes();
        // The emptiness test comes first because back() on an empty list is undefined; no writes
        // count as not stopped.
        EXPECT_EQ(!w.empty() && w.back() == Wrote(kScp, 0), c.stopped);
        hal.onWrite = nullptr;
    }
}

TEST_F(LwfStart, OnlyTheMultipartReceiverSwitchesToExtendedIds) {
    hal_.SetReg(kVersion, 0x00020000);
    hal_.SetReg(kGvspCapability, 0x40000000);
    hal_.SetReg(kGvspConfiguration, 0);
    {
        HALGvspUDPLwf plain;
        HALGvspUDPEvsLwf evs;
        // Both start true, and the multipart flag below starts false, so a call that left its
        // result untouched would be noticed.
        bool a = true, b = true;
        ASSERT_EQ(plain.ConfigureExtendedId(&hal_, &cam_->device, false, a), 0);
        ASSERT_EQ(evs.ConfigureExtendedId(&hal_, &cam_->device, false, b), 0);
        EXPECT_FALSE(a);
        EXPECT_FALSE(b);
        EXPECT_TRUE(hal_.Writes().empty());
    }
    HALGvspUDPMultipartLwf multipart;
    bool extended = false;
    ASSERT_EQ(multipart.ConfigureExtendedId(&hal_, &cam_->device, false, extended), 0);
    // Exactly one write, setting in the configuration the bit 0x40000000 that the capability
    // register offers.
    EXPECT_EQ(hal_.Writes(), std::vector<RegisterOp>{Wrote(kGvspConfiguration, 0x40000000)});
    EXPECT_TRUE(extended);
}

}  // namespace
}  // namespace GenTL
