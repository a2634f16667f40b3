// The emulator's event-sensor camera end to end in a namespace pair: its registers
// through the control channel, its description as a node map read over the wire,
// and 200 blocks received on the plain UDP stream channel and decoded back into the
// pattern's events and triggers, also through reordered and duplicated packets.
#include <gtest/gtest.h>

#include <GenApi/GenApi.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "camemu/emulator.h"
#include "camemu/event_pattern.h"
#include "gentl/api/gentl.h"
#include "gentl/evs/evt3_decoder.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/hal/gvsp_packet.h"
#include "gentl/hal/hal_gvsp_udp.h"
#include "gentl/hal/overlapped_socket.h"
#include "netns/netns_pair.h"
#include "platform/ipv4.h"
#include "tests/gentl/modules/stored_error.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/scoped_work_dir.h"

namespace GenTL {
namespace {

using namespace std::chrono_literals;
using tavric::camemu::EventPatternConfig;
using tavric::camemu::MakePatternBlock;
using tavric::testing::NetnsPair;
using tavric::testing::StoredEntries;

constexpr uint32_t kCcp = 0x0A00;
constexpr uint32_t kScps = 0x0D04;
constexpr uint32_t kMaxBlockSizeHigh = 0x0D34, kMaxBlockSizeLow = 0x0D38;
constexpr uint64_t kBlocks = 200;

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// The register behind a feature of the emulator's description.
uint32_t FeatureRegister(const std::string& xml, const std::string& feature) {
    const size_t at = xml.find("Name=\"" + feature + "Reg\"");
    if (at == std::string::npos) return 0;
    const size_t open = xml.find("<Address>", at);
    return open == std::string::npos ? 0 : uint32_t(std::stoul(xml.substr(open + 9, 12), nullptr, 16));
}

// The camera's memory over GVCP, as a node map's port.
class GvcpPort : public GenApi::IPort {
public:
    GvcpPort(HALGev& hal, DeviceHandle* device) : hal_(hal), device_(device) {}
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override {
        if (hal_.ReadMem(device_, uint32_t(address), buffer, uint64_t(length)) != 0)
            throw GenICam::AccessException("READMEM failed", __FILE__, __LINE__);
    }
    void Write(const void* buffer, int64_t address, int64_t length) override {
        if (hal_.WriteMem(device_, uint32_t(address), buffer, uint64_t(length)) != 0)
            throw GenICam::AccessException("WRITEMEM failed", __FILE__, __LINE__);
    }

private:
    HALGev& hal_;
    DeviceHandle* device_;
};

// One block as the test receiver places it: the payload packets by packet id.
struct ReceivedBlock {
    uint32_t leaderWidth = 0, leaderHeight = 0, leaderPixelFormat = 0;
    uint16_t payloadType = 0;
    bool leader = false, trailer = false;
    uint32_t trailerHeight = 0;
    uint32_t lastPacketId = 0;  // the trailer's
    std::map<uint32_t, std::vector<uint8_t>> payloads;  // by packet id; a reordered one may precede the leader
    bool Complete() const { return leader && trailer && payloads.size() + 1 == lastPacketId; }
    // The payloads placed at (packet id - 1) x chunk; false when one falls outside.
    bool Assemble(uint32_t chunk, std::vector<uint8_t>* out) const {
        out->assign(leaderHeight, 0);
        for (const auto& [id, data] : payloads) {
            const size_t at = size_t(id - 1) * chunk;
            if (at + data.size() > out->size()) return false;
            std::copy(data.begin(), data.end(), out->begin() + long(at));
        }
        return true;
    }
};

class EventCameraInPair : public ::testing::Test {
protected:
    void Start(bool faults) {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        OverlappedSocket::ResetPortRangeForTesting();
        tavric::camemu::EmulatorConfig cfg;
        cfg.event_sensor.on = true;
        pattern_ = cfg.event_sensor.pattern;
        cam_ = tavric::testing::StartCameraInPair(*pair_, cfg, &why);
        ASSERT_TRUE(cam_) << why;
        if (faults) {
            tavric::camemu::StreamFaults f;
            f.reorder_ratio = 0.05;
            f.duplicate_ratio = 0.05;
            cam_->SetStreamFaults(f);
        }
        OpenDevice();
    }
    void TearDown() override {
        if (device_) hal_.CloseDevice(device_);
        if (adapter_) hal_.CloseInterface(adapter_);
        if (cam_) cam_->Stop();
        OverlappedSocket::ResetPortRangeForTesting();
    }
    void OpenDevice() {
        std::vector<std::string> ids;
        ASSERT_EQ(hal_.GetInterfaces(ids), 0);
        uint32_t host = 0;
        tavric::platform::ParseIpv4(pair_->HostAddress(), &host);
        for (const auto& e : hal_.Interfaces())
            if (e.address.addressNbo == host) {
                ASSERT_EQ(hal_.OpenInterface(e.id, &adapter_), 0);
            }
        ASSERT_NE(adapter_, nullptr);
        DiscoveredDevices found;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (found.empty() && std::chrono::steady_clock::now() < deadline) hal_.GetDevices(adapter_, found, 300);
        ASSERT_FALSE(found.empty());
        ASSERT_EQ(hal_.OpenDevice(adapter_, found[0].second, &device_), 0);
        hal_.SetConnected(device_, true);
        ASSERT_EQ(hal_.WriteReg(device_, kCcp, 0x00000002), 0);  // control
    }
    uint32_t Read(uint32_t address) {
        uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(hal_.ReadReg(device_, address, &v), 0) << std::hex << address;
        return v;
    }

    tavric::testing::ScopedWorkDir dir_;
    std::unique_ptr<NetnsPair> pair_;
    std::unique_ptr<tavric::camemu::Emulator> cam_;
    EventPatternConfig pattern_;
    HALGev hal_;
    AdapterHandle* adapter_ = nullptr;
    DeviceHandle* device_ = nullptr;
};

TEST_F(EventCameraInPair, RegistersAndDescriptionNameTheEventSensor) {
    ASSERT_NO_FATAL_FAILURE(Start(false));
    if (!pair_) return;
    EXPECT_EQ(Read(kMaxBlockSizeHigh), 0u);
    EXPECT_EQ(Read(kMaxBlockSizeLow), 1048576u);

    const std::string xml = cam_->Xml();
    GenApi::CNodeMapFactory factory(GenApi::ContentType_Xml, xml.data(), xml.size());
    GenApi::INodeMap* map = factory.CreateNodeMap("Device", true);
    ASSERT_NE(map, nullptr);
    GvcpPort port(hal_, device_);
    ASSERT_TRUE(map->Connect(&port, "Device"));
    GenApi::CEnumerationPtr format = map->GetNode("EventFormat");
    ASSERT_TRUE(format.IsValid());
    EXPECT_EQ(format->ToString().str(), "EVT3_0");
    EXPECT_FALSE(GenApi::IsWritable(format));
    GenApi::CIntegerPtr width = map->GetNode("Width"), height = map->GetNode("Height");
    EXPECT_EQ(width->GetValue(), 640);
    EXPECT_EQ(height->GetValue(), 480);
    EXPECT_FALSE(GenApi::IsWritable(width));
    EXPECT_NE(hal_.WriteReg(device_, FeatureRegister(xml, "Width"), 320), 0);  // refused by the camera too
    EXPECT_EQ(GenApi::CIntegerPtr(map->GetNode("PayloadSize"))->GetValue(), 1048576);
    EXPECT_EQ(GenApi::CIntegerPtr(map->GetNode("DeviceMaxThroughput"))->GetValue(), 100 * 1048576);
    EXPECT_EQ(GenApi::CStringPtr(map->GetNode("DeviceFirmwareVersion"))->GetValue().str(), "1.4.0");
    EXPECT_DOUBLE_EQ(GenApi::CFloatPtr(map->GetNode("AcquisitionFrameRate"))->GetValue(), 100.0);
    dynamic_cast<GenApi::IDestroy*>(map)->Destroy();
}

// 200 blocks on the stream channel's socket, placed by packet id: each leader says
// 1 x byte count in Mono8, each trailer the byte count, and the bytes decode to the
// pattern's blocks 1 to 200 event for event (the reorder and duplicate faults
// included).
class EventStreamInPair : public EventCameraInPair, public ::testing::WithParamInterface<bool> {};

TEST_P(EventStreamInPair, BlocksDecodeToThePattern) {
    ASSERT_NO_FATAL_FAILURE(Start(GetParam()));
    if (!pair_) return;
    HALGvspUDP udp;
    StreamStartConfig config;
    config.deviceAccessMode = DEVICE_ACCESS_CONTROL;
    ASSERT_EQ(udp.Start(&hal_, device_, config), 0) << StoredEntries()[0].message;
    const uint32_t chunk = GvspPayloadPerPacket(Read(kScps) & 0xFFFF, false);
    ASSERT_GT(chunk, 0u);
    const uint32_t start = FeatureRegister(cam_->Xml(), "AcquisitionStart");
    ASSERT_EQ(hal_.WriteReg(device_, start, 1), 0);

    std::map<uint64_t, ReceivedBlock> blocks;
    size_t complete = 0;
    std::vector<uint8_t> packet(9000);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (int i = 0; i < 200000 && complete < kBlocks && std::chrono::steady_clock::now() < deadline; ++i) {
        int32_t n = 0;
        if (udp.GetNextResult(packet.data(), uint32_t(packet.size()), &n, 2000) != 0) break;
        GvspPacketHeaderInfo h;
        if (GetPktHeaderInfo(packet.data(), uint32_t(packet.size()), uint32_t(n), &h) != 0) continue;
        if (h.blockId == 0 || h.blockId > kBlocks) continue;
        ReceivedBlock& b = blocks[h.blockId];
        const bool was = b.Complete();
        const uint8_t* body = packet.data() + kGvspHeaderSize;
        const size_t len = size_t(n) - kGvspHeaderSize;
        if (h.packetFormat == kGvspFormatLeader && len >= 24) {
            b.leader = true;
            b.payloadType = Be16(body + 2);
            b.leaderPixelFormat = Be32(body + 12);
            b.leaderWidth = Be32(body + 16);
            b.leaderHeight = Be32(body + 20);
        } else if (h.packetFormat == kGvspFormatTrailer && len >= 8) {
            b.trailer = true;
            b.lastPacketId = h.packetId;
            b.trailerHeight = Be32(body + 4);
        } else if (h.packetFormat == kGvspFormatPayload && h.packetId > 0) {
            b.payloads[h.packetId].assign(body, body + len);
        }
        if (!was && b.Complete()) ++complete;
    }
    udp.Stop(&hal_, device_, config.packetSize, DEVICE_ACCESS_CONTROL);
    ASSERT_EQ(complete, kBlocks);

    struct Sink {
        std::vector<tavric::camemu::PatternEvent> events;
        std::vector<tavric::camemu::PatternTrigger> triggers;
        void OnEvent(uint16_t x, uint16_t y, int16_t p, uint64_t t) { events.push_back({x, y, p, t}); }
        void OnTrigger(uint16_t word, uint64_t t) { triggers.push_back({word, t}); }
    };
    Evt3Decoder decoder(pattern_.width, pattern_.height);
    for (uint64_t k = 1; k <= kBlocks; ++k) {
        const ReceivedBlock& b = blocks[k];
        EXPECT_EQ(b.payloadType, 1);
        EXPECT_EQ(b.leaderPixelFormat, 0x01080001u);
        EXPECT_EQ(b.leaderWidth, 1u);
        EXPECT_EQ(b.trailerHeight, b.leaderHeight);
        const auto expected = MakePatternBlock(pattern_, k);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(b.Assemble(chunk, &bytes)) << "block " << k;
        ASSERT_EQ(bytes.size(), expected.bytes.size()) << k;
        Sink sink;
        ASSERT_EQ(decoder.Decode(bytes.data(), bytes.size(), sink).verdict, Evt3Decoder::Verdict::Done);
        ASSERT_EQ(sink.events, expected.events) << "block " << k;
        ASSERT_EQ(sink.triggers, expected.triggers) << "block " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, EventStreamInPair, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ReorderAndDuplicates" : "Clean"; });

}  // namespace
}  // namespace GenTL
