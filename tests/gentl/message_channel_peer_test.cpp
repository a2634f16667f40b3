// The remote-device event end to end: a GigE Vision device opened with control on
// the camera emulator in a namespace pair, over the real control channel, registers
// EVENT_REMOTE_DEVICE (its message channel, 100 buffers, the listener); the camera's
// events come out of GetData whole, once each, and unregistering turns the camera's
// message channel off.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "camemu/emulator.h"
#include "gentl/events/message_channel_gev.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/gvcp/hal_handles.h"
#include "gentl/hal/gvsp_packet.h"
#include "gentl/hal/hal_gvmc.h"
#include "gentl/modules/device_gev.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/ievent.h"
#include "netns/netns_pair.h"
#include "platform/ipv4.h"
#include "platform/udp_socket.h"
#include "support/scoped_work_dir.h"
#include "tests/gentl/modules/stored_error.h"
#include "tests/support/camera_in_pair.h"

namespace GenTL {
namespace {

using tavric::camemu::Emulator;
using tavric::camemu::EmulatorConfig;
using tavric::testing::NetnsPair;

// GigE Vision bootstrap registers: the port and the retry count of the message channel, then the
// port and the destination address of stream channel 0. A port of zero means that the channel is
// closed, which is what the tests check after unregistering.
constexpr uint32_t kMcp = 0x0B00;
constexpr uint32_t kMcrc = 0x0B18;
constexpr uint32_t kScp = 0x0D00;
constexpr uint32_t kScda = 0x0D18;

// The register address of a feature, from the emulator's description.
uint32_t FeatureRegister(const std::string& xml, const std::string& feature) {
    // The quote before the name and the Reg suffix make the match exact, so a feature whose name
    // merely ends the same way is not taken. The first address after the name is used, so the
    // register's node has to carry its own.
    const size_t at = xml.find("Name=\"" + feature + "Reg\"");
    if (at == std::string::npos) return 0;
    const size_t open = xml.find("<Address>", at);
    if (open == std::string::npos) return 0;
    // 9 is the length of the <Address> tag. The 12 characters after it may run into the closing
    // tag, which is harmless because stoul stops at the first character that is no hex digit. Zero
    // is kept for "not found", and callers check for it.
    return static_cast<uint32_t>(std::stoul(xml.substr(open + 9, 12), nullptr, 16));
}

// Reads a 16-bit field in network byte order: 0x90, 0x05 gives 0x9005. Two bytes must be readable
// at p.
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Puts the emulator on the camera side of the pair and a HALGev with an opened DeviceGev on the
// host side. Tests register the event through device_, which fills event_, and then read through
// GetData. cam_ gives them a second view of the registers that does not pass through the device
// under test.
class RemoteEventOnEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        MessageChannelGev::RegisterClass();
        HALGvmc::RegisterAsDefault();
        std::string why;
        pair_ = NetnsPair::Create(&why);
        // Without a namespace pair the test is skipped, but TearDown still runs. That is why it
        // checks the pointers it uses, most of which are still null then.
        if (!pair_) GTEST_SKIP() << why;
        cwd_ = std::make_unique<tavric::testing::ScopedWorkDir>();
        OverlappedSocket::ResetPortRangeForTesting();
        EmulatorConfig cfg;
        cfg.interface_name = pair_->CameraInterface();
        // 64 by 32 is 2048 pixels, so three frames take only a small part of the 2000 packets that
        // the receive loop below allows.
        cfg.sensor_width = 64;
        cfg.sensor_height = 32;
        std::string error;
        cam_ = tavric::testing::StartCameraInPair(*pair_, cfg, &error);
        ASSERT_TRUE(cam_) << error;
        hal_ = std::make_unique<HALGev>();
        std::vector<std::string> ids;
        ASSERT_EQ(hal_->GetInterfaces(ids), 0);
        uint32_t host = 0;
        tavric::platform::ParseIpv4(pair_->HostAddress(), &host);
        std::string interfaceId;
        // The host may list several interfaces; the one wanted carries the host address of the
        // pair. Both sides of the comparison are in network byte order.
        for (const auto& e : hal_->Interfaces())
            if (e.address.addressNbo == host) {
                interfaceId = e.id;
                ASSERT_EQ(hal_->OpenInterface(e.id, &adapter_), 0);
            }
        ASSERT_NE(adapter_, nullptr);
        DiscoveredDevices found;
        ASSERT_EQ(hal_->GetDevices(adapter_, found, 300), 0);
        // The emulator is the only camera on this network, so exactly one answer is expected and
        // found[0] is that camera.
        ASSERT_EQ(found.size(), 1u);
        ASSERT_EQ(hal_->OpenDevice(adapter_, found[0].second, &handle_), 0);
        device_ = std::make_unique<DeviceGev>(hal_.get(), interfaceId, nullptr, handle_);
        // Open is given the device's own handle, so the handle has to exist first. The fixture
        // owns it and deletes it in TearDown.
        ASSERT_EQ(CreateHandle(&own_, static_cast<IDevice*>(device_.get())), 0);
        ASSERT_EQ(device_->Open(DEVICE_ACCESS_CONTROL, own_), 0);
    }
    // The order matters. The device goes first, while the camera still runs and the HAL behind its
    // raw pointers still exists; then come the handle, the interface and the HAL. The camera stops
    // only after its client is gone, and the namespace pair is the last of the objects to go
    // because the others live on its network.
    void TearDown() override {
        if (device_) device_->Close();
        device_.reset();
        if (own_) DeleteHandle(own_);
        if (adapter_) hal_->CloseInterface(adapter_);
        hal_.reset();
        if (cam_) cam_->Stop();
        cam_.reset();
        cwd_.reset();
        pair_.reset();
        OverlappedSocket::ResetPortRangeForTesting();
    }
    // Valid only after RegisterEvent has filled event_.
    IEvent* Event() { return static_cast<IEvent*>(HandleModule(event_)); }
    // Fetches one event. The size goes in as the room in the buffer and comes back as the length
    // of the event, and out is cut to that length. On failure out is left empty, so an earlier
    // event's bytes cannot be mistaken for a new one.
    GC_ERROR GetData(std::vector<uint8_t>& out, uint64_t timeoutMs) {
        out.assign(576, 0);
        size_t size = out.size();
        const GC_ERROR rc = Event()->GetData(out.data(), &size, timeoutMs);
        out.resize(rc ? 0 : size);
        return rc;
    }

    std::unique_ptr<NetnsPair> pair_;
    std::unique_ptr<tavric::testing::ScopedWorkDir> cwd_;
    std::unique_ptr<Emulator> cam_;
    std::unique_ptr<HALGev> hal_;
    AdapterHandle* adapter_ = nullptr;
    DeviceHandle* handle_ = nullptr;  // closed by the device's Close
    std::unique_ptr<DeviceGev> device_;
    GenTLHandle* own_ = nullptr;
    EVENT_HANDLE event_ = nullptr;
};

TEST_F(RemoteEventOnEmulator, APostedEventComesOutWhole) {
    // The message is evaluated only when the assertion fails, so indexing the first stored entry
    // relies on the failed call having stored one.
    ASSERT_EQ(device_->RegisterEvent(EVENT_REMOTE_DEVICE, &event_), 0) << tavric::testing::StoredEntries()[0].message;
    EXPECT_NE(cam_->ReadRegister(kMcp), 0u);
    // With a retry count of zero the camera sends the event a single time, so what arrives below
    // does not owe anything to a resend.
    ASSERT_EQ(hal_->WriteReg(handle_, kMcrc, 0), 0);
    std::vector<uint8_t> data(20);
    // The bytes run from 0xA0 to 0xB3, all different, so a shifted or cut payload would show.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0xA0 + i);
    ASSERT_TRUE(cam_->PostEvent(0x9005, data));
    std::vector<uint8_t> got;
    ASSERT_EQ(GetData(got, 3000), 0);
    // 8 bytes of GVCP header, 16 bytes of event fields and the 20 posted bytes make 44.
    ASSERT_EQ(got.size(), 44u);
    // Key 0x42, flag 0x01 for an acknowledge request, command 0x00C2 for an event with data, and
    // length 0x0024, which is 36: the 16 bytes of event fields plus 20 of data, without the
    // header.
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 6),
              (std::vector<uint8_t>{0x42, 0x01, 0x00, 0xC2, 0x00, 0x24}));
    // The event identifier follows the 8-byte header and 2 further bytes; the posted data starts
    // at offset 24.
    EXPECT_EQ(Be16(&got[10]), 0x9005);
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 24, got.end()), data);
    // The channel acknowledged it: the camera saw its acknowledge.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // GetData can return before the camera has counted the acknowledge, so the counter is polled
    // for up to 2 s instead of being read once.
    while (cam_->Stats().events_acknowledged < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(cam_->Stats().events_acknowledged, 1u);

    ASSERT_EQ(device_->UnregisterEvent(EVENT_REMOTE_DEVICE), 0);
    EXPECT_EQ(cam_->ReadRegister(kMcp), 0u);
    // The first call has already removed the registration, so a second one has nothing to undo and
    // is refused.
    EXPECT_EQ(device_->UnregisterEvent(EVENT_REMOTE_DEVICE), GC_ERR_NOT_INITIALIZED);
}

// Each frame's exposure-end event arrives once, with the frame's block id, although
// the camera would resend every event it did not see acknowledged.
TEST_F(RemoteEventOnEmulator, EachFrameRaisesOneExposureEndEvent) {
    ASSERT_EQ(device_->RegisterEvent(EVENT_REMOTE_DEVICE, &event_), 0);
    ASSERT_EQ(cam_->ReadRegister(kMcrc), 2u);  // the camera resends unacknowledged events
    // A plain receiver for the stream, to learn the frames' block ids.
    tavric::platform::UdpSocket stream;
    ASSERT_EQ(stream.Open(), 0);
    uint32_t host = 0;
    tavric::platform::ParseIpv4(pair_->HostAddress(), &host);
    // Port 0 lets the system pick a free port. LocalEndpoint then tells which one, as the camera
    // has to be given the number.
    ASSERT_EQ(stream.Bind(Ipv4Endpoint{host, 0}), 0);
    stream.SetReceiveTimeout(3000);
    Ipv4Endpoint at;
    stream.LocalEndpoint(&at);
    // Registers take plain numbers, hence the host-order accessors. The address is written before
    // the port, so the destination is already set when the non-zero port opens the channel.
    ASSERT_EQ(hal_->WriteReg(handle_, kScda, at.HostAddress()), 0);
    ASSERT_EQ(hal_->WriteReg(handle_, kScp, at.HostPort()), 0);
    const std::string xml = cam_->Xml();
    const uint32_t notification = FeatureRegister(xml, "EventNotification");
    const uint32_t mode = FeatureRegister(xml, "AcquisitionMode");
    const uint32_t count = FeatureRegister(xml, "AcquisitionFrameCount");
    const uint32_t start = FeatureRegister(xml, "AcquisitionStart");
    // FeatureRegister answers zero for a feature it cannot find; stopping here keeps the writes
    // below from going to address 0.
    ASSERT_TRUE(notification && mode && count && start);
    ASSERT_EQ(hal_->WriteReg(handle_, notification, 1), 0);
    ASSERT_EQ(hal_->WriteReg(handle_, mode, 2), 0);  // MultiFrame
    ASSERT_EQ(hal_->WriteReg(handle_, count, 3), 0);
    // Start comes last, since notification, mode and frame count must be in place before the first
    // exposure ends.
    ASSERT_EQ(hal_->WriteReg(handle_, start, 1), 0);

    std::set<uint64_t> frames;
    std::vector<uint8_t> buf(9000);
    // Ends at three frames, at 3 s of silence or after 2000 packets, so a camera that never
    // finishes cannot hang the test.
    for (int i = 0; i < 2000 && frames.size() < 3; ++i) {
        size_t n = 0;
        if (stream.ReceiveFrom(buf.data(), buf.size(), &n, nullptr) != 0) break;
        GvspPacketHeaderInfo h;
        if (GetPktHeaderInfo(buf.data(), uint32_t(buf.size()), uint32_t(n), &h) != 0) continue;
        // A frame has one leader packet, and the set holds each block id once, so its size is the
        // number of frames seen.
        if (h.packetFormat == kGvspFormatLeader) frames.insert(h.blockId16);
    }
    ASSERT_EQ(frames.size(), 3u);

    // A multiset keeps repeats. Were frames 1, 2 and 3 sent and event 1 delivered twice, the loop
    // would stop at {1, 1, 2}, and the comparison with {1, 2, 3} would fail.
    std::multiset<uint64_t> events;
    std::vector<uint8_t> got;
    while (events.size() < 3 && GetData(got, 3000) == 0) {
        // 24 bytes are the header and the event fields, enough for the offsets read below.
        ASSERT_GE(got.size(), 24u);
        // 0x00C0 is the event command without data, unlike the 0x00C2 of the posted event.
        EXPECT_EQ(Be16(&got[2]), 0x00C0);
        EXPECT_EQ(Be16(&got[10]), 0x9001);
        // The 16-bit block id stands at offset 14 and ties the event to the leader of its frame.
        events.insert(Be16(&got[14]));
    }
    EXPECT_EQ(std::set<uint64_t>(events.begin(), events.end()), frames);
    EXPECT_EQ(events.size(), 3u);
    // Longer than the camera's resend time-outs: no event comes again.
    EXPECT_EQ(GetData(got, 900), GC_ERR_TIMEOUT);
    ASSERT_EQ(device_->UnregisterEvent(EVENT_REMOTE_DEVICE), 0);
    EXPECT_EQ(cam_->ReadRegister(kMcp), 0u);
}

}  // namespace
}  // namespace GenTL
