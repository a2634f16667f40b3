// The UDP stream-channel HAL against real GigE Vision peers in a namespace pair made
// by each test: the camera emulator, whose test packets honour the don't-fragment
// bit over veth links of 1500 and 9000 bytes, and Debian's fake camera, which
// ignores the fire bit.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "camemu/emulator.h"
#include "gentl/api/gentl.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/hal/gvsp_packet.h"
#include "gentl/hal/hal_gvsp_udp.h"
#include "gentl/hal/stream_channel_negotiation.h"
#include "netns/netns_pair.h"
#include "tests/gentl/modules/stored_error.h"
#include "tests/support/scoped_work_dir.h"
#include "tests/support/camera_in_pair.h"

extern char** environ;

namespace GenTL {
namespace {

using namespace std::chrono_literals;
using namespace gvsp_reg;
using tavric::testing::NetnsPair;
using tavric::testing::StoredEntries;

constexpr uint32_t kCcp = 0x0A00;
constexpr const char* kFakeCamera = "/usr/bin/arv-fake-gv-camera-0.8";

// The register address of a feature, from the emulator's description
// (<IntReg Name="<feature>Reg"> ... <Address>hex</Address>).
uint32_t FeatureRegister(const std::string& xml, const std::string& feature) {
    const size_t at = xml.find("Name=\"" + feature + "Reg\"");
    if (at == std::string::npos) return 0;
    const size_t open = xml.find("<Address>", at);
    if (open == std::string::npos) return 0;
    return static_cast<uint32_t>(std::stoul(xml.substr(open + 9, 12), nullptr, 16));
}

// The host side: the control-protocol layer, the pair's host interface, and the one
// camera on it, opened with control.
class Host {
public:
    explicit Host(const NetnsPair& pair) : pair_(pair) {}
    ~Host() {
        if (device) hal.CloseDevice(device);
        if (adapter_) hal.CloseInterface(adapter_);
    }
    // Discovers until the camera answers (a peer program may still be starting). A
    // camera that reports no subnet mask is looked for by unicast as well.
    void Open(bool unicast = false) {
        std::vector<std::string> ids;
        ASSERT_EQ(hal.GetInterfaces(ids), 0);
        uint32_t host = 0;
        tavric::platform::ParseIpv4(pair_.HostAddress(), &host);
        for (const auto& e : hal.Interfaces())
            if (e.address.addressNbo == host) {
                ASSERT_EQ(hal.OpenInterface(e.id, &adapter_), 0);
            }
        ASSERT_NE(adapter_, nullptr);
        if (unicast) {
            uint32_t camera = 0;
            tavric::platform::ParseIpv4(pair_.CameraAddress(), &camera);
            ASSERT_EQ(hal.AddUnicastDiscoveryDevice(adapter_, camera), 0);
        }
        DiscoveredDevices found;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (found.empty() && std::chrono::steady_clock::now() < deadline) hal.GetDevices(adapter_, found, 300);
        ASSERT_FALSE(found.empty());
        ASSERT_EQ(hal.OpenDevice(adapter_, found[0].second, &device), 0) << StoredEntries()[0].message;
        hal.SetConnected(device, true);
        ASSERT_EQ(hal.WriteReg(device, kCcp, 0x00000002), 0);  // control
    }
    uint32_t Read(uint32_t address) {
        uint32_t v = 0;
        EXPECT_EQ(hal.ReadReg(device, address, &v), 0) << std::hex << address;
        return v;
    }

    HALGev hal;
    DeviceHandle* device = nullptr;

private:
    const NetnsPair& pair_;
    AdapterHandle* adapter_ = nullptr;
};

// The emulator with a 256 x 64 sensor in the pair.
std::unique_ptr<tavric::camemu::Emulator> SmallCamera(const NetnsPair& pair, std::string* why) {
    OverlappedSocket::ResetPortRangeForTesting();
    tavric::camemu::EmulatorConfig cfg;
    cfg.sensor_width = 256;
    cfg.sensor_height = 64;
    return tavric::testing::StartCameraInPair(pair, cfg, why);
}

class EmulatorNegotiation : public ::testing::TestWithParam<uint32_t> {};

// Test packets above the link's MTU never arrive; the largest candidate that fits
// stays in SCPS with the don't-fragment bit, and the stream's packets have that size.
TEST_P(EmulatorNegotiation, TheLinkMtuDecidesThePacketSize) {
    const uint32_t mtu = GetParam();
    std::string why;
    tavric::testing::NetnsAddresses addrs;
    addrs.mtu = int(mtu);
    auto pair = NetnsPair::Create(&why, addrs);
    if (!pair) GTEST_SKIP() << why;
    tavric::testing::ScopedWorkDir dir;
    auto cam = SmallCamera(*pair, &why);
    ASSERT_TRUE(cam) << why;
    {
        Host host(*pair);
        ASSERT_NO_FATAL_FAILURE(host.Open());
        HALGvspUDP udp;
        StreamStartConfig config;
        config.autoNegotiatePacketSize = true;
        config.deviceAccessMode = DEVICE_ACCESS_CONTROL;
        ASSERT_EQ(udp.Start(&host.hal, host.device, config), 0) << tavric::testing::StoredEntries()[0].message;
        EXPECT_EQ(config.packetSize, mtu);
        EXPECT_EQ(cam->ReadRegister(kScps), 0x40000000u | mtu);
        EXPECT_EQ(cam->ReadRegister(kScp), udp.Socket().LocalAddress().HostPort());

        const uint32_t start = FeatureRegister(cam->Xml(), "AcquisitionStart");
        ASSERT_NE(start, 0u);
        ASSERT_EQ(host.hal.WriteReg(host.device, start, 1), 0);
        std::vector<uint8_t> buf(9000);
        int32_t largest = 0;
        bool leader = false;
        for (int i = 0; i < 200 && !(leader && largest > 0); ++i) {
            int32_t n = 0;
            if (udp.GetNextResult(buf.data(), uint32_t(buf.size()), &n, 2000) != 0) break;
            GvspPacketHeaderInfo h;
            if (GetPktHeaderInfo(buf.data(), uint32_t(buf.size()), uint32_t(n), &h) != 0) continue;
            if (h.packetFormat == kGvspFormatLeader) leader = true;
            if (leader && h.packetFormat == kGvspFormatPayload && n > largest) largest = n;
        }
        EXPECT_TRUE(leader);
        EXPECT_EQ(largest, int32_t(mtu - kIpUdpHeaderSize));  // full payload packets
        ASSERT_EQ(udp.Stop(&host.hal, host.device, config.packetSize, DEVICE_ACCESS_CONTROL), 0);
        EXPECT_EQ(cam->ReadRegister(kScp), 0u);
    }
    cam->Stop();
    OverlappedSocket::ResetPortRangeForTesting();
}

INSTANTIATE_TEST_SUITE_P(VethMtu, EmulatorNegotiation, ::testing::Values(1500u, 9000u),
                         [](const ::testing::TestParamInfo<uint32_t>& i) { return "Mtu" + std::to_string(i.param); });

class EmulatorRestarts : public ::testing::TestWithParam<double> {};

// A stream started again right after its stop, 50 times, at frame rates whose
// frames take most of a second on the wire: each start's test packet comes
// back at once, as a camera answers it, also while a frame is on its way.
TEST_P(EmulatorRestarts, EveryStartAfterAStopSucceeds) {
    std::string why;
    auto pair = NetnsPair::Create(&why);
    if (!pair) GTEST_SKIP() << why;
    tavric::testing::ScopedWorkDir dir;
    auto cam = SmallCamera(*pair, &why);
    ASSERT_TRUE(cam) << why;
    {
        Host host(*pair);
        ASSERT_NO_FATAL_FAILURE(host.Open());
        const uint32_t start = FeatureRegister(cam->Xml(), "AcquisitionStart");
        const uint32_t stop = FeatureRegister(cam->Xml(), "AcquisitionStop");
        const uint32_t rate = FeatureRegister(cam->Xml(), "AcquisitionFrameRate");
        ASSERT_TRUE(start && stop && rate);
        const double fps = GetParam();
        uint64_t bits = 0;
        std::memcpy(&bits, &fps, sizeof bits);
        uint8_t be[8];
        for (int i = 0; i < 8; ++i) be[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
        ASSERT_EQ(host.hal.WriteMem(host.device, rate, be, sizeof be), 0);
        HALGvspUDP udp;
        for (int i = 0; i < 50; ++i) {
            StreamStartConfig config;
            config.packetSize = 1500;
            config.deviceAccessMode = DEVICE_ACCESS_CONTROL;
            ASSERT_EQ(udp.Start(&host.hal, host.device, config), 0)
                << "start " << i << ": " << tavric::testing::StoredEntries()[0].message;
            ASSERT_EQ(host.hal.WriteReg(host.device, start, 1), 0);
            ASSERT_EQ(host.hal.WriteReg(host.device, stop, 1), 0);
            ASSERT_EQ(udp.Stop(&host.hal, host.device, config.packetSize, DEVICE_ACCESS_CONTROL), 0);
        }
    }
    cam->Stop();
    OverlappedSocket::ResetPortRangeForTesting();
}

INSTANTIATE_TEST_SUITE_P(FrameRates, EmulatorRestarts, ::testing::Values(1.0, 5.0),
                         [](const ::testing::TestParamInfo<double>& i) {
                             return "Fps" + std::to_string(int(i.param));
                         });

// Waits for a leader among the next datagrams of a HAL's socket.
bool ReceivesALeader(HALGvspUDP& udp) {
    std::vector<uint8_t> buf(9000);
    for (int i = 0; i < 200; ++i) {
        int32_t n = 0;
        if (udp.GetNextResult(buf.data(), uint32_t(buf.size()), &n, 2000) != 0) return false;
        GvspPacketHeaderInfo h;
        if (GetPktHeaderInfo(buf.data(), uint32_t(buf.size()), uint32_t(n), &h) == 0 &&
            h.packetFormat == kGvspFormatLeader)
            return true;
    }
    return false;
}

// The controlling HAL moves the channel to the group after its test packet; a
// read-only listener beside it joins the group on the controller's port, and both
// receive the stream.
TEST(EmulatorMulticast, ControllerAndListenerShareTheStream) {
    std::string why;
    auto pair = NetnsPair::Create(&why);
    if (!pair) GTEST_SKIP() << why;
    tavric::testing::ScopedWorkDir dir;
    OverlappedSocket::ResetPortRangeForTesting();
    tavric::camemu::EmulatorConfig cfg;
    cfg.sensor_width = 64;
    cfg.sensor_height = 32;
    auto cam = tavric::testing::StartCameraInPair(*pair, cfg, &why);
    ASSERT_TRUE(cam) << why;
    {
        Host host(*pair);
        ASSERT_NO_FATAL_FAILURE(host.Open());
        HALGvspUDP controller, listener;
        StreamStartConfig config;
        config.multicast = true;
        config.deviceAccessMode = DEVICE_ACCESS_CONTROL;
        ASSERT_EQ(controller.Start(&host.hal, host.device, config), 0) << StoredEntries()[0].message;
        EXPECT_EQ(cam->ReadRegister(kScda), 0xEF0A0A0Au);
        const uint32_t port = cam->ReadRegister(kScp);
        EXPECT_EQ(port, controller.Socket().LocalAddress().HostPort());
        StreamStartConfig readOnly;
        readOnly.multicast = true;
        readOnly.deviceAccessMode = DEVICE_ACCESS_READONLY;
        ASSERT_EQ(listener.Start(&host.hal, host.device, readOnly), 0) << StoredEntries()[0].message;
        EXPECT_EQ(listener.Socket().LocalAddress().HostPort(), port);
        EXPECT_EQ(cam->ReadRegister(kScp), port);  // the listener wrote nothing

        const uint32_t start = FeatureRegister(cam->Xml(), "AcquisitionStart");
        ASSERT_EQ(host.hal.WriteReg(host.device, start, 1), 0);
        EXPECT_TRUE(ReceivesALeader(controller));
        EXPECT_TRUE(ReceivesALeader(listener));
        ASSERT_EQ(listener.Stop(&host.hal, host.device, 0, DEVICE_ACCESS_READONLY), 0);
        EXPECT_EQ(cam->ReadRegister(kScp), port);
        ASSERT_EQ(controller.Stop(&host.hal, host.device, 0, DEVICE_ACCESS_CONTROL), 0);
        EXPECT_EQ(cam->ReadRegister(kScp), 0u);
    }
    cam->Stop();
    OverlappedSocket::ResetPortRangeForTesting();
}

// Debian's fake camera never fires a test packet: a start that only tests the size
// fails, and the channel is stopped again.
TEST(FakeCameraStart, WithoutTestPacketsTheStartFailsAndStops) {
    if (access(kFakeCamera, X_OK) != 0) GTEST_SKIP() << "aravis-tools is not installed";
    std::string why;
    auto pair = NetnsPair::Create(&why);
    if (!pair) GTEST_SKIP() << why;
    tavric::testing::ScopedWorkDir dir;
    OverlappedSocket::ResetPortRangeForTesting();
    pid_t pid = -1;
    pair->RunInCamera([&] {
        std::string address = pair->CameraAddress();
        char* argv[] = {const_cast<char*>(kFakeCamera), const_cast<char*>("-i"),       address.data(),
                        const_cast<char*>("-s"),        const_cast<char*>("FAKE0025"), nullptr};
        if (posix_spawn(&pid, kFakeCamera, nullptr, nullptr, argv, environ) != 0) pid = -1;
    });
    ASSERT_GT(pid, 0);
    {
        Host host(*pair);
        host.Open(true);
        if (!HasFatalFailure()) {
            HALGvspUDP udp;
            StreamStartConfig config;
            config.deviceAccessMode = DEVICE_ACCESS_CONTROL;
            EXPECT_EQ(udp.Start(&host.hal, host.device, config), GC_ERR_TIMEOUT);
            bool found = false;
            for (const auto& e : StoredEntries())
                found = found || tavric::testing::IsErrorLine(
                                     e.message, "GenTL::TestPacketSize",
                                     "test packet failed. Could be because mtu is < than that of the device");
            EXPECT_TRUE(found);
            EXPECT_EQ(host.Read(kScp) & 0xFFFF, 0u);
            EXPECT_FALSE(udp.Socket().IsOpen());
        }
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    OverlappedSocket::ResetPortRangeForTesting();
}

}  // namespace
}  // namespace GenTL
