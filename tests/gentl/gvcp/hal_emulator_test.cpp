// Register and memory transactions, resend, ForceIP, action commands and link
// capabilities against the camera emulator, in a namespace pair made by each test.
#include <gtest/gtest.h>

#include <functional>

#include <arpa/inet.h>

#include <cstring>
#include <memory>

#include "camemu/emulator.h"
#include "transaction_fixture.h"
#include "tests/support/camera_in_pair.h"

namespace GenTL {
namespace {

using namespace std::chrono_literals;
using tavric::camemu::ControlFaults;
using tavric::camemu::Emulator;
using tavric::camemu::EmulatorConfig;
using tavric::testing::NetnsPair;

// Register addresses that the tests use directly. Registers whose place depends on the camera
// model are looked up in its description by FeatureRegister instead.
constexpr uint32_t kFirstUrl = 0x0200;
constexpr uint32_t kUserName = 0x00E8;
constexpr uint32_t kActionDeviceKey = 0x090C;
constexpr uint32_t kHeartbeatTimeout = 0x0938;
constexpr uint32_t kTickFrequencyHigh = 0x093C;
constexpr uint32_t kCurrentIp = 0x0024;
constexpr uint32_t kCcp = 0x0A00;
// The registers of stream channel 0: the host port, the packet size and the destination address,
// in that order.
constexpr uint32_t kScp0 = 0x0D00, kScps0 = 0x0D04, kScda0 = 0x0D18;

// The register address of a feature, from the camera's own description
// (<IntReg Name="<feature>Reg"> ... <Address>hex</Address>).
uint32_t FeatureRegister(const std::string& xml, const std::string& feature) {
    // The quotes on both sides make the match exact, so ActionGroupKey cannot hit a longer name
    // that merely contains it. A feature that is not found gives 0, which callers test for before
    // they write.
    const size_t at = xml.find("Name=\"" + feature + "Reg\"");
    if (at == std::string::npos) return 0;
    const size_t open = xml.find("<Address>", at);
    if (open == std::string::npos) return 0;
    // The 9 skips the tag itself, and 12 characters hold a prefixed 32-bit hex number. From
    // "0x0000A010</" stoul reads 0xA010 and stops at the bracket.
    return static_cast<uint32_t>(std::stoul(xml.substr(open + 9, 12), nullptr, 16));
}

// Gives each test a running emulator, an opened interface and, unless a subclass declines, an
// opened device marked as connected.
class Emulated : public ::testing::Test {
protected:
    // SetUp asks this after construction is complete, so a subclass's override takes effect.
    virtual bool OpensDevice() const { return true; }

    void SetUp() override {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        ErrorCache::Destroy();
        cwd_ = std::make_unique<tavric::testing::ScopedWorkDir>();
        EmulatorConfig cfg;
        cfg.interface_name = pair_->CameraInterface();
        cfg.sensor_width = 64;
        cfg.sensor_height = 64;
        std::string error;
        cam_ = tavric::testing::StartCameraInPair(*pair_, cfg, &error);
        ASSERT_TRUE(cam_) << error;
        hal_ = std::make_unique<HALGev>();
        // An ASSERT inside a helper only leaves that helper. This wrapper makes SetUp stop too, so
        // that OpenCamera never runs with a null adapter.
        ASSERT_NO_FATAL_FAILURE(OpenHostInterface());
        if (OpensDevice()) {
            ASSERT_NO_FATAL_FAILURE(OpenCamera());
        }
    }
    // Tears down from the user to the used: device, interface, HALGev, camera, and the namespace
    // pair last. The camera still runs while the device is closed. The pointer checks matter after
    // a skipped or failed SetUp, when hal_ may be null as well.
    void TearDown() override {
        if (device_) hal_->CloseDevice(device_);
        if (adapter_) hal_->CloseInterface(adapter_);
        hal_.reset();
        if (cam_) cam_->Stop();
        cam_.reset();
        cwd_.reset();
        pair_.reset();
        ErrorCache::Destroy();
    }

    void OpenHostInterface() {
        std::vector<std::string> ids;
        ASSERT_EQ(hal_->GetInterfaces(ids), 0);
        uint32_t host = 0;
        tavric::platform::ParseIpv4(pair_->HostAddress(), &host);
        for (const auto& e : hal_->Interfaces()) {
            // Both sides are in network order, so they are compared without conversion. This
            // HALGev has no adapter filter, and the address is what picks the veth from the list.
            if (e.address.addressNbo == host) {
                ASSERT_EQ(hal_->OpenInterface(e.id, &adapter_), 0);
            }
        }
        ASSERT_NE(adapter_, nullptr) << "no interface with the host address";
    }

    void OpenCamera() {
        DiscoveredDevices found;
        ASSERT_EQ(hal_->GetDevices(adapter_, found, 300), 0);
        ASSERT_EQ(found.size(), 1u);
        ASSERT_EQ(hal_->OpenDevice(adapter_, found[0].second, &device_), 0);
        hal_->SetConnected(device_, true);  // as device opening does
    }

    // A failed read is recorded with its register address and returns 0. The test goes on, so a
    // failure here is often followed by a second one from the caller's comparison.
    uint32_t Read(uint32_t address) {
        uint32_t v = 0;
        EXPECT_EQ(hal_->ReadReg(device_, address, &v), 0) << std::hex << address;
        return v;
    }

    // The camera's whole description through its first URL, in 536-byte pieces.
    std::string DownloadXml() {
        char url[512] = {};
        EXPECT_EQ(hal_->ReadMem(device_, kFirstUrl, url, sizeof url), 0);
        // A URL that fills the whole field would have no terminating zero, so the length is
        // limited to the buffer.
        const std::string u(url, strnlen(url, sizeof url));
        EXPECT_EQ(u, cam_->FirstUrl());
        // "Local:<file>;<hex address>;<hex length>"
        const size_t a = u.find(';'), b = u.find(';', a + 1);
        // For "Local:cam.xml;10000;3A98" the address is 0x10000 and the length 0x3A98, which is
        // 15000 bytes. Both numbers are hexadecimal without needing a prefix.
        const auto address = static_cast<uint32_t>(std::stoul(u.substr(a + 1, b - a - 1), nullptr, 16));
        const auto length = static_cast<uint32_t>(std::stoul(u.substr(b + 1), nullptr, 16));
        std::string xml(length, '\0');
        for (uint32_t done = 0; done < length;) {
            // The last piece is cut to what is left, so nothing is written past the string. 15000
            // bytes take 27 pieces of 536 and a last one of 528.
            const uint32_t piece = std::min<uint32_t>(536, length - done);
            if (hal_->ReadMem(device_, address + done, xml.data() + done, piece) != 0) {
                ADD_FAILURE() << "ReadMem at offset " << done;
                return {};
            }
            done += piece;
        }
        return xml;
    }

    std::unique_ptr<NetnsPair> pair_;
    std::unique_ptr<tavric::testing::ScopedWorkDir> cwd_;
    std::unique_ptr<Emulator> cam_;
    std::unique_ptr<HALGev> hal_;
    AdapterHandle* adapter_ = nullptr;
    DeviceHandle* device_ = nullptr;
};

TEST_F(Emulated, ReadsBootstrapRegistersAndTheWholeDescription) {
    EXPECT_EQ(Read(kHeartbeatTimeout), 3000u);
    uint32_t tick[2] = {};
    ASSERT_EQ(hal_->ReadRegBlock(device_, kTickFrequencyHigh, tick, 2), 0);
    // The first register is the high half. ReadRegBlock delivers values in host order, as the
    // comparison with the camera's registers shows, so they are combined without ntohl.
    const uint64_t hz = uint64_t{tick[0]} << 32 | tick[1];
    EXPECT_GT(hz, 0u);
    EXPECT_EQ(hz, uint64_t{cam_->ReadRegister(kTickFrequencyHigh)} << 32 | cam_->ReadRegister(kTickFrequencyHigh + 4));
    const std::string xml = DownloadXml();
    EXPECT_GT(xml.size(), 536u);
    EXPECT_EQ(xml, cam_->Xml());
}

TEST_F(Emulated, WritesRoundTrip) {
    ASSERT_EQ(hal_->WriteReg(device_, kHeartbeatTimeout, 4500), 0);
    EXPECT_EQ(Read(kHeartbeatTimeout), 4500u);
    // WriteReg takes a host-order number, but WriteRegBlock does not convert. 4200 is 0x1068 and
    // has to lie in memory as 00 00 10 68.
    const uint32_t wire = htonl(4200);  // block values go out as they lie in memory
    ASSERT_EQ(hal_->WriteRegBlock(device_, kHeartbeatTimeout, &wire, 1), 0);
    EXPECT_EQ(cam_->ReadRegister(kHeartbeatTimeout), 4200u);

    const char name[] = "bench-7";  // 8 bytes with its zero, 7 written
    ASSERT_EQ(hal_->WriteMem(device_, kUserName, name, 7), 0);
    char back[16];
    // The filler shows where the string really ends. The zero after the seventh character has to
    // come from the camera, because an x left there would make the comparison fail.
    std::memset(back, 'x', sizeof back);
    ASSERT_EQ(hal_->ReadMem(device_, kUserName, back, sizeof back), 0);
    EXPECT_STREQ(back, "bench-7");
}

TEST_F(Emulated, PendingAckOf1500MsLengthensTheWaitAndTheTimeOutIsRestored) {
    // One acknowledge is announced as taking up to 1500 ms and arrives after 1000 ms. The read
    // must wait for it instead of timing out and asking again.
    cam_->UpdateControlFaults([](ControlFaults& f) {
        f.pending_next = 1;
        f.pending_announced = 1500ms;
        f.pending_actual = 1000ms;
    });
    const uint64_t before = cam_->Stats().gvcp_requests;
    const auto start = tavric::testing::Clock::now();
    EXPECT_EQ(Read(kHeartbeatTimeout), 3000u);
    EXPECT_GE(tavric::testing::Clock::now() - start, 950ms);  // well past the 200 ms device time-out
    EXPECT_EQ(cam_->Stats().gvcp_requests - before, 1u);      // no retry
    // The longer wait must not stay on the socket, or later lost answers would be noticed too
    // late.
    EXPECT_EQ(tavric::testing::SocketTimeout(*device_->socket), hal_->TimeoutMs());
}

TEST_F(Emulated, LostAnswersAreRetriedAndALostCameraIsDisconnected) {
    // With one reply dropped the read still succeeds, because the request is sent again, and a
    // single loss does not mark the device as disconnected.
    cam_->UpdateControlFaults([](ControlFaults& f) { f.drop_next_replies = 1; });
    EXPECT_EQ(Read(kHeartbeatTimeout), 3000u);
    bool connected = false;
    hal_->IsConnected(device_, connected);
    EXPECT_TRUE(connected);

    // A refusing status gives its own code, with the acknowledge's payload or
    // without (a busy camera answers a READREG without payload).
    EXPECT_EQ(hal_->WriteReg(device_, 0x092C, 1), GC_ERR_ACCESS_DENIED);
    cam_->UpdateControlFaults([](ControlFaults& f) { f.busy_next = 1; });
    uint32_t v = 0;
    EXPECT_EQ(hal_->ReadReg(device_, kHeartbeatTimeout, &v), GC_ERR_BUSY);

    // From here the camera answers nothing, so the retries run out as well. That gives the
    // time-out code and clears the connected flag.
    cam_->UpdateControlFaults([](ControlFaults& f) { f.silent = true; });
    EXPECT_EQ(hal_->ReadReg(device_, kHeartbeatTimeout, &v), GC_ERR_TIMEOUT);
    hal_->IsConnected(device_, connected);
    EXPECT_FALSE(connected);
}

// The camera's error acknowledges give the camera's status as their code:
// READREG and READMEM refusals come without payload, WRITEREG and WRITEMEM ones
// with their index; none is taken for a malformed answer (-1013).
TEST_F(Emulated, ErrorAcknowledgesGiveTheCamerasStatus) {
    uint32_t v = 0;
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Each row holds a call and the code it must return. The lambdas refer to v and bytes above,
    // so both must outlive the table.
    const struct {
        const char* what;
        std::function<GC_ERROR()> call;
        GC_ERROR code;
    } cases[] = {
        {"READREG of an unmapped register", [&] { return hal_->ReadReg(device_, 0x00FFFF00, &v); },
         GC_ERR_INVALID_ADDRESS},
        {"READMEM of unmapped memory", [&] { return hal_->ReadMem(device_, 0x00FFFF00, bytes, 8); },
         GC_ERR_INVALID_ADDRESS},
        {"WRITEREG to a read-only register", [&] { return hal_->WriteReg(device_, 0x0000, 1); }, GC_ERR_ACCESS_DENIED},
        {"WRITEMEM to read-only memory", [&] { return hal_->WriteMem(device_, 0x0048, bytes, 8); },
         GC_ERR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.code);
    }
    // A refusal is still an answer, so the device counts as connected after four of them.
    bool connected = false;
    hal_->IsConnected(device_, connected);
    EXPECT_TRUE(connected);
}

TEST_F(Emulated, ActionCommandIsExecutedByTheCamera) {
    // The addresses of the group key and mask are not fixed, so they are taken from the camera's
    // own description.
    const std::string xml = DownloadXml();
    const uint32_t groupKey = FeatureRegister(xml, "ActionGroupKey");
    const uint32_t groupMask = FeatureRegister(xml, "ActionGroupMask");
    ASSERT_NE(groupKey, 0u);
    ASSERT_NE(groupMask, 0u);
    ASSERT_EQ(hal_->WriteReg(device_, kCcp, 0x00000002), 0);  // control privilege
    ASSERT_EQ(hal_->WriteReg(device_, kActionDeviceKey, 0x11223344), 0);
    ASSERT_EQ(hal_->WriteReg(device_, groupKey, 0x00000007), 0);
    ASSERT_EQ(hal_->WriteReg(device_, groupMask, 0x00000001), 0);

    // The camera acts when the device key and group key match and the masks share a bit: 0x3 and
    // 0x1 have bit 0 in common. The last argument, 0, asks for execution without a scheduled time.
    EXPECT_EQ(hal_->SendActionCommand(device_, 0x11223344, 0x00000007, 0x00000003, 0), 0);
    EXPECT_EQ(cam_->Stats().actions_executed, 1u);
    // A time long past is late.
    EXPECT_EQ(hal_->SendActionCommand(device_, 0x11223344, 0x00000007, 0x00000001, 1), GC_ERR_INVALID_VALUE);
    EXPECT_EQ(cam_->Stats().actions_executed, 1u);
    EXPECT_EQ(tavric::testing::SocketTimeout(*device_->socket), hal_->TimeoutMs());
    // Register transactions go on as before.
    EXPECT_EQ(Read(kHeartbeatTimeout), 3000u);
}

TEST_F(Emulated, PacketResendMakesTheCameraSendPacketsAgain) {
    namespace plat = tavric::platform;
    plat::UdpSocket stream;
    ASSERT_EQ(stream.Open(), 0);
    uint32_t host = 0;
    plat::ParseIpv4(pair_->HostAddress(), &host);
    // Port 0 lets the system choose a free port. LocalEndpoint reads the chosen one back, and it
    // is later written to the camera as the stream's destination port.
    ASSERT_EQ(stream.Bind(plat::Ipv4Endpoint{host, 0}), 0);
    plat::Ipv4Endpoint local;
    stream.LocalEndpoint(&local);
    stream.SetReceiveTimeout(200);

    const std::string xml = DownloadXml();
    const uint32_t start = FeatureRegister(xml, "AcquisitionStart");
    const uint32_t stop = FeatureRegister(xml, "AcquisitionStop");
    ASSERT_NE(start, 0u);
    ASSERT_EQ(hal_->WriteReg(device_, kCcp, 0x00000002), 0);
    // WriteReg expects a host-order value while the parsed address is in network order.
    // Destination, packet size and port are set before the start, so the first frame already goes
    // to this socket.
    ASSERT_EQ(hal_->WriteReg(device_, kScda0, ntohl(host)), 0);
    ASSERT_EQ(hal_->WriteReg(device_, kScps0, 1000), 0);
    ASSERT_EQ(hal_->WriteReg(device_, kScp0, local.HostPort()), 0);
    ASSERT_EQ(hal_->WriteReg(device_, start, 1), 0);
    ASSERT_TRUE(cam_->WaitForFrames(2, 5s));
    // The stream must be stopped before draining. Otherwise the drain loop would keep receiving,
    // and last_block_id would move on while the test uses it.
    ASSERT_EQ(hal_->WriteReg(device_, stop, 1), 0);
    uint8_t buf[2048];
    size_t n = 0;
    plat::Ipv4Endpoint from;
    // Ends when nothing has arrived for the 200 ms set above. What is received after this can then
    // be put down to the resend.
    while (stream.ReceiveFrom(buf, sizeof buf, &n, &from) == 0) {
    }  // drain what was streamed

    const uint64_t block = cam_->Stats().last_block_id;
    ASSERT_EQ(hal_->SendPacketResend(device_, block, 1, 2, false), 0);
    // The two packets come again: GVSP header with the block id at 2 and the
    // 24-bit packet id at 5.
    std::vector<uint32_t> again;
    stream.SetReceiveTimeout(2000);
    while (again.size() < 2 && stream.ReceiveFrom(buf, sizeof buf, &n, &from) == 0) {
        if (n < 8) continue;
        // The header carries 16 bits of the block id, so only the low half is compared: block
        // 0x10002 appears as 0x0002. Packets of other blocks are passed over.
        if ((uint32_t(buf[2]) << 8 | buf[3]) != (block & 0xFFFF)) continue;
        again.push_back(uint32_t(buf[5]) << 16 | uint32_t(buf[6]) << 8 | buf[7]);
    }
    EXPECT_EQ(again, (std::vector<uint32_t>{1, 2}));
    // Both packets were asked for as one range, so the camera counts a single request.
    EXPECT_EQ(cam_->Stats().resend_requests, 1u);
}

// SetUp stops once the interface is open. device_ stays null, and TearDown then skips closing it.
class EmulatedWithoutDevice : public Emulated {
protected:
    bool OpensDevice() const override { return false; }  // ForceIP needs the interface only
};

TEST_F(EmulatedWithoutDevice, ForceIpGivesTheCameraANewAddress) {
    const uint32_t newIp = 0xA9FE0A03;  // 169.254.10.3, same subnet
    // The MAC address is split into its upper 16 and lower 32 bits: 0x0254 and 0x41560001 stand
    // for 02:54:41:56:00:01.
    ASSERT_EQ(hal_->ForceIP(adapter_, 0x0254, 0x41560001, newIp, 0xFFFF0000, 0), 0) << tavric::testing::StoredMessage();
    EXPECT_EQ(cam_->ReadRegister(kCurrentIp), newIp);
    DiscoveredDevices found;
    // The new address is also checked from outside: a fresh discovery must report the camera
    // there, not only its register.
    ASSERT_EQ(hal_->GetDevices(adapter_, found, 300), 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(ntohl(found[0].first), newIp);
    // A MAC address that no camera has: nobody answers.
    EXPECT_EQ(hal_->ForceIP(adapter_, 0x0254, 0x41560099, newIp, 0xFFFF0000, 0), GC_ERR_TIMEOUT);
}

TEST_F(Emulated, LinkCapabilitiesOfThisHost) {
    // The feature needs both bits, 0x04000000 in the first register and 0x80 in the second. The
    // expected value is worked out from the emulator's registers, so the test follows its
    // configuration.
    const uint32_t gvsp = cam_->ReadRegister(0x092C), channel = cam_->ReadRegister(0x0D20);
    EXPECT_EQ(hal_->IsGvrspAvailableOnDevice(device_), (gvsp & 0x04000000) && (channel & 0x80));
    EXPECT_FALSE(hal_->IsRdmaEnabledOnInterface(adapter_));  // no Network Direct provider
    uint64_t key = 0;
    // The interface's MAC address is the key by which the filter driver is asked about an adapter,
    // so it has to be fetched first.
    ASSERT_EQ(hal_->GetMACAddress(adapter_, key), 0);
    EXPECT_FALSE(hal_->IsLwfActiveOnInterface(key));  // no filter driver
}

}  // namespace
}  // namespace GenTL
