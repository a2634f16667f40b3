// The emulator's event-sensor camera end to end in a namespace pair: its registers
// through the control channel, its description as a node map read over the wire,
// 200 blocks received on the plain UDP stream channel and decoded back into the
// pattern's events and triggers, also through reordered and duplicated packets; and
// the socket family's decoder threads delivering what a consumer receives, from
// blocks a test receiver places into the event buffers by packet id; and the socket
// event-sensor stream programming and releasing the camera's channel; and that
// stream fed by a hostile sender from the camera's address and port.
#include <gtest/gtest.h>

#include <GenApi/GenApi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "camemu/emulator.h"
#include "camemu/event_pattern.h"
#include "gentl/api/gentl.h"
#include "gentl/evs/evs_records.h"
#include "gentl/evs/evt3_decoder.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/hal/gvsp_packet.h"
#include "gentl/hal/hal_gvsp_udp.h"
#include "gentl/hal/hal_gvsp_udp_evs.h"
#include "gentl/hal/udp/data_stream_gev_udp_evs.h"
#include "gentl/modules/device.h"
#include "gentl/hal/overlapped_socket.h"
#include "netns/netns_pair.h"
#include "platform/ipv4.h"
#include "tests/gentl/evs/evs_decoder_harness.h"
#include "tests/gentl/modules/stored_error.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/eventually.h"
#include "tests/support/hostile_gvsp_sender.h"
#include "tests/support/scoped_work_dir.h"

namespace GenTL {
namespace {

using namespace std::chrono_literals;
using tavric::camemu::EventPatternConfig;
using tavric::camemu::MakePatternBlock;
using tavric::testing::HostileGvspSender;
using tavric::testing::NetnsPair;
using tavric::testing::StoredEntries;

constexpr uint32_t kCcp = 0x0A00;
constexpr uint32_t kScp = 0x0D00, kScps = 0x0D04, kScda = 0x0D18;
constexpr uint32_t kMaxBlockSizeHigh = 0x0D34, kMaxBlockSizeLow = 0x0D38;
constexpr uint64_t kBlocks = 200;

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// An XYTPFrame buffer holds exactly its pattern block's events.
void ExpectXytpRecords(const Buffer& b, const EventPatternConfig& pattern) {
    const auto expected = MakePatternBlock(pattern, b.frameId);
    ASSERT_EQ(b.sizeFilled, expected.events.size() * 16) << "block " << b.frameId;
    const auto* r = static_cast<const XytpEventRecord*>(b.base);
    for (size_t e = 0; e < expected.events.size(); ++e) {
        const auto& x = expected.events[e];
        ASSERT_TRUE(r[e].x == float(x.x) && r[e].y == float(x.y) && r[e].t == float(x.t) && r[e].p == float(x.p))
            << "block " << b.frameId << " event " << e;
    }
}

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
    uint32_t lastPacketId = 0;                          // the trailer's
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
    void Start(bool faults, uint64_t startTimeUs = 0) {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        OverlappedSocket::ResetPortRangeForTesting();
        tavric::camemu::EmulatorConfig cfg;
        cfg.event_sensor.on = true;
        cfg.event_sensor.pattern.start_time_us = startTimeUs;
        // The host sends no heartbeat: the camera keeps its controller for the
        // whole test.
        cfg.heartbeat_timeout_ms = 60000;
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
    // The socket event-sensor stream of the camera, open and set up for its sensor.
    void OpenSocketStream(Device& parent, std::unique_ptr<DataStreamGevUDPEvs>* stream) {
        *stream = std::make_unique<DataStreamGevUDPEvs>(&hal_, device_, &parent, reinterpret_cast<DEV_HANDLE>(0x1), 3,
                                                        DEVICE_ACCESS_CONTROL);
        ASSERT_EQ((*stream)->Open(nullptr), 0);
        ASSERT_EQ((*stream)->SetupResendRetryParams(0, 100.0, "EVS0001", "1.4.0", 640, 480), 0);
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

// The stream channel into a socket-family decode context: a receiver thread takes an
// event buffer at each leader, writes each payload packet at its place by packet id,
// and publishes the buffer when the block is complete.
class DecodersInPair : public EventCameraInPair {
protected:
    void StartStream(GenTL::testing::DecoderHarness& h, uint64_t blocks) {
        config_.deviceAccessMode = DEVICE_ACCESS_CONTROL;
        ASSERT_EQ(udp_.Start(&hal_, device_, config_), 0) << StoredEntries()[0].message;
        started_ = true;
        chunk_ = GvspPayloadPerPacket(Read(kScps) & 0xFFFF, false);
        ASSERT_GT(chunk_, 0u);
        receiver_ = std::thread([this, &h, blocks] { Receive(h, blocks); });
        ASSERT_EQ(hal_.WriteReg(device_, FeatureRegister(cam_->Xml(), "AcquisitionStart"), 1), 0);
    }
    // Joins the receiver (it ends after the blocks or 2 s without a packet) and
    // stops the channel; once.
    void StopStream() {
        if (receiver_.joinable()) receiver_.join();
        if (stopped_ || !started_) return;
        stopped_ = true;
        udp_.Stop(&hal_, device_, config_.packetSize, DEVICE_ACCESS_CONTROL);
        hal_.WriteReg(device_, FeatureRegister(cam_->Xml(), "AcquisitionStop"), 1);
    }
    // Stops the stream before the decode context it feeds goes, also when a test
    // ends early.
    struct StreamGuard {
        DecodersInPair* test;
        ~StreamGuard() { test->StopStream(); }
    };
    uint64_t Published() const { return published_; }

private:
    struct Filling {
        BUFFER_HANDLE buffer = nullptr;
        uint64_t size = 0, timestamp = 0;
        uint32_t last = 0;  // the trailer's packet id
        std::set<uint32_t> ids;
    };
    void Receive(GenTL::testing::DecoderHarness& h, uint64_t blocks) {
        std::map<uint64_t, Filling> filling;
        std::vector<uint8_t> packet(9000);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (published_ < blocks && std::chrono::steady_clock::now() < deadline) {
            int32_t n = 0;
            if (udp_.GetNextResult(packet.data(), uint32_t(packet.size()), &n, 2000) != 0) return;
            GvspPacketHeaderInfo hd;
            if (GetPktHeaderInfo(packet.data(), uint32_t(packet.size()), uint32_t(n), &hd) != 0) continue;
            if (hd.blockId == 0 || hd.blockId > blocks) continue;
            const uint8_t* body = packet.data() + kGvspHeaderSize;
            const size_t len = size_t(n) - kGvspHeaderSize;
            Filling& f = filling[hd.blockId];
            if (hd.packetFormat == kGvspFormatLeader && len >= 24 && !f.buffer) {
                f.buffer = h.TakeEventBuffer();
                f.size = Be32(body + 20);
                f.timestamp = uint64_t(Be32(body + 4)) << 32 | Be32(body + 8);
            } else if (hd.packetFormat == kGvspFormatTrailer) {
                f.last = hd.packetId;
            } else if (hd.packetFormat == kGvspFormatPayload && f.buffer) {
                Buffer& b = GenTL::testing::BufferAt(f.buffer);
                const size_t at = size_t(hd.packetId - 1) * chunk_;
                if (at + len <= b.size) std::memcpy(static_cast<uint8_t*>(b.base) + at, body, len);
                f.ids.insert(hd.packetId);
            }
            if (f.buffer && f.last && f.ids.size() + 1 == f.last) {
                h.Publish(f.buffer, f.size, hd.blockId, f.timestamp);
                filling.erase(hd.blockId);
                ++published_;
            }
        }
    }

    HALGvspUDP udp_;
    StreamStartConfig config_;
    uint32_t chunk_ = 0;
    std::thread receiver_;
    bool started_ = false, stopped_ = false;
    std::atomic<uint64_t> published_{0};
};

// XYTPFrame: one consumer buffer per block, its FRAMEID the block id and its
// records the pattern's events of that block; every trigger reaches the queue with
// its time and block id.
TEST_F(DecodersInPair, XytpBuffersHoldEachBlocksEvents) {
    ASSERT_NO_FATAL_FAILURE(Start(false));
    if (!pair_) return;
    constexpr uint64_t kXytpBlocks = 60;
    GenTL::testing::DecoderHarness h(EvsFamily::Socket, 640, 480, 8, 512 * 1024, 1 << 20, 8);
    h.context.core = nullptr;
    h.context.triggers = std::make_shared<EvsTriggerQueue>(4096);
    h.Run(RunEvsXytpDecoder);
    StreamGuard guard{this};
    ASSERT_NO_FATAL_FAILURE(StartStream(h, kXytpBlocks));
    uint64_t checked = 0;
    for (int i = 0; i < 1000 && checked < kXytpBlocks; ++i) {
        BUFFER_HANDLE d = h.Delivered(3000);
        if (!d) break;
        Buffer& b = GenTL::testing::BufferAt(d);
        ASSERT_NO_FATAL_FAILURE(ExpectXytpRecords(b, pattern_));
        ++checked;
        h.images.QueueBufferToInput(d);
    }
    StopStream();
    h.Stop();
    EXPECT_EQ(checked, kXytpBlocks);
    std::vector<EvsTriggerRecord> popped;
    EvsTriggerRecord r;
    while (h.context.triggers->TryPop(r)) popped.push_back(r);
    size_t at = 0;
    for (uint64_t k = 1; k <= kXytpBlocks; ++k)
        for (const auto& t : MakePatternBlock(pattern_, k).triggers) {
            ASSERT_LT(at, popped.size());
            EXPECT_EQ(popped[at].triggerWord, t.word);
            EXPECT_EQ(popped[at].timeUs, t.t);
            EXPECT_EQ(popped[at].blockId, k);
            ++at;
        }
    EXPECT_EQ(at, popped.size());
}

// RawFrameDecoded: the records of consecutive consumer buffers are the pattern's
// blocks 1 to 300 in order, from 30 ms before the 24-bit time wraps.
TEST_F(DecodersInPair, RawRecordsFollowThePatternAcrossTheWrap) {
    constexpr uint64_t kStart = 0xFFF000 - 30000;
    ASSERT_NO_FATAL_FAILURE(Start(false, kStart));
    if (!pair_) return;
    constexpr uint64_t kRawBlocks = 300;
    GenTL::testing::DecoderHarness h(EvsFamily::Socket, 640, 480, 8, 1 << 20, 1 << 20, 8);
    h.context.core = nullptr;
    h.context.triggers = std::make_shared<EvsTriggerQueue>(4096);
    h.Run(RunEvsRawDecoder);
    StreamGuard guard{this};
    ASSERT_NO_FATAL_FAILURE(StartStream(h, kRawBlocks));
    uint64_t k = 1, frame = 0;
    size_t e = 0;
    auto expected = MakePatternBlock(pattern_, k);
    bool wrapped = false;
    for (int i = 0; i < 100000 && k <= kRawBlocks; ++i) {
        BUFFER_HANDLE d = h.Delivered(3000);
        if (!d) break;
        Buffer& b = GenTL::testing::BufferAt(d);
        EXPECT_EQ(b.frameId, ++frame);
        const auto* r = static_cast<const DecodedEventRecord*>(b.base);
        for (size_t n = 0; n < b.sizeFilled / 16 && k <= kRawBlocks; ++n) {
            const auto& x = expected.events[e];
            ASSERT_TRUE(r[n].x == x.x && r[n].y == x.y && r[n].p == uint16_t(x.p) && r[n].t == x.t)
                << "block " << k << " event " << e << " t " << r[n].t << " expected " << x.t;
            wrapped = wrapped || r[n].t >= 0x1000000;
            if (++e == expected.events.size()) {
                expected = MakePatternBlock(pattern_, ++k);
                e = 0;
            }
        }
        h.images.QueueBufferToInput(d);
    }
    StopStream();
    h.Stop();
    EXPECT_EQ(k, kRawBlocks + 1) << Published() << " blocks published, " << h.Returned() << " given back; "
                                 << h.log.Lines().size() << " log lines, first after start: "
                                 << (h.log.Lines().size() > 1 ? h.log.Lines()[1].message : "");
    EXPECT_TRUE(wrapped);
}

// CDFrame in Mono8 at 30 fps: about 30 frames in a second of blocks, each pixel as
// the generator's rule gives from the pattern's events up to the frame's time.
TEST_F(DecodersInPair, CdFramesShowThePatternsEvents) {
    ASSERT_NO_FATAL_FAILURE(Start(false));
    if (!pair_) return;
    constexpr uint64_t kCdBlocks = 100;  // one second
    GenTL::testing::DecoderHarness h(EvsFamily::Socket, 640, 480, 8, 640 * 480, 1 << 20, 8);
    h.context.core = nullptr;
    h.context.triggers = std::make_shared<EvsTriggerQueue>(4096);
    h.info.m_evsBitDepth = 0;
    h.info.m_evsColorTheme = 0;  // Light: background 255, positive 200, negative 52
    h.Run(RunEvsCdDecoder);
    StreamGuard guard{this};
    ASSERT_NO_FATAL_FAILURE(StartStream(h, kCdBlocks));
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> frames;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (Published() < kCdBlocks && std::chrono::steady_clock::now() < deadline) {
        if (BUFFER_HANDLE d = h.Delivered(100)) {
            Buffer& b = GenTL::testing::BufferAt(d);
            EXPECT_EQ(b.pixelFormat, 0x01080001u);
            const auto* p = static_cast<const uint8_t*>(b.base);
            frames.emplace_back(b.timestamp / 1000, std::vector<uint8_t>(p, p + b.sizeFilled));
            h.images.QueueBufferToInput(d);
        }
    }
    StopStream();
    h.Stop();
    EXPECT_GE(frames.size(), 15u);
    EXPECT_LE(frames.size(), 45u);
    // Per pixel the newest event up to each frame's time.
    std::vector<int64_t> last(640 * 480, -1);
    std::vector<uint8_t> polarity(640 * 480, 0);
    uint64_t k = 1;
    auto block = MakePatternBlock(pattern_, k);
    size_t e = 0;
    for (const auto& [ts, image] : frames) {
        ASSERT_EQ(image.size(), 640u * 480u);
        while (k <= kCdBlocks && block.events[e].t <= ts) {
            const auto& x = block.events[e];
            last[size_t(x.y) * 640 + x.x] = int64_t(x.t);
            polarity[size_t(x.y) * 640 + x.x] = uint8_t(x.p);
            if (++e == block.events.size()) {
                block = MakePatternBlock(pattern_, ++k);
                e = 0;
            }
        }
        size_t wrong = 0;
        for (size_t i = 0; i < image.size(); ++i) {
            const bool lit = last[i] >= 0 && last[i] > int64_t(ts) - 20000 && last[i] <= int64_t(ts);
            const uint8_t want = lit ? (polarity[i] ? 200 : 52) : 255;
            wrong += image[i] != want;
        }
        EXPECT_EQ(wrong, 0u) << "frame at " << ts;
    }
}

// The socket event-sensor stream against the camera: each start programs the
// channel to its socket and cuts the pool into the camera's blocks, each stop
// releases the channel; multicast sends to the group.
TEST_F(EventCameraInPair, TheSocketStreamProgramsAndReleasesTheChannel) {
    ASSERT_NO_FATAL_FAILURE(Start(false));
    if (!pair_) return;
    Device parent;
    std::unique_ptr<DataStreamGevUDPEvs> stream;
    ASSERT_NO_FATAL_FAILURE(OpenSocketStream(parent, &stream));
    std::vector<BUFFER_HANDLE> images(3);
    for (auto& h : images) ASSERT_EQ(stream->AllocAndAnnounceBuffer(640 * 480 * 3, nullptr, &h), 0);
    stream->GetStreamInfo().m_evsEventBufferPoolSizeMB = 16;
    stream->GetStreamInfo().m_packetResendEnable = true;
    uint32_t host = 0;
    ASSERT_TRUE(tavric::platform::ParseIpv4(pair_->HostAddress(), &host));
    const struct {
        bool multicast;
        uint32_t destination;
    } starts[] = {
        {false, Ipv4Endpoint{host, 0}.HostAddress()}, {false, Ipv4Endpoint{host, 0}.HostAddress()}, {true, 0xEF0A0A0A}};
    for (const auto& s : starts) {
        SCOPED_TRACE(s.multicast ? "multicast" : "unicast");
        stream->GetStreamInfo().m_multicastEnable = s.multicast;
        ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 1), 0) << StoredEntries()[0].message;
        auto* channel = dynamic_cast<HALGvspUDPEvs*>(stream->StreamChannel());
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(Read(kScda), s.destination);
        EXPECT_EQ(Read(kScp), channel->Socket().LocalAddress().HostPort());
        EXPECT_EQ(stream->EventBufferCount(), 16u);  // 16 MiB in the camera's 1 MiB blocks
        EXPECT_EQ(stream->EventBuffers().GetAnnouncedCount(), 16u);
        uint8_t grabbing = 0;
        size_t size = sizeof grabbing;
        INFO_DATATYPE type = 0;
        ASSERT_EQ(stream->GetInfo(STREAM_INFO_IS_GRABBING, &type, &grabbing, &size), 0);
        EXPECT_EQ(grabbing, 1);
        ASSERT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), 0);
        EXPECT_EQ(Read(kScp), 0u);
        ASSERT_EQ(stream->FlushQueue(ACQ_QUEUE_ALL_DISCARD), 0);
        for (auto& h : images) {
            ASSERT_EQ(stream->RevokeBuffer(h, nullptr, nullptr), 0);
            ASSERT_EQ(stream->AllocAndAnnounceBuffer(640 * 480 * 3, nullptr, &h), 0);
        }
    }
    for (auto& h : images) ASSERT_EQ(stream->RevokeBuffer(h, nullptr, nullptr), 0);
    EXPECT_EQ(stream->Close(), 0);
    stream.reset();
}

// A stream destroyed while it grabs (its device closed after a refused Close)
// stops as StopAcquisition would: the camera's channel is released.
TEST_F(EventCameraInPair, DestroyingAGrabbingStreamReleasesTheChannel) {
    ASSERT_NO_FATAL_FAILURE(Start(false));
    if (!pair_) return;
    Device parent;
    std::unique_ptr<DataStreamGevUDPEvs> stream;
    ASSERT_NO_FATAL_FAILURE(OpenSocketStream(parent, &stream));
    std::vector<BUFFER_HANDLE> images(3);
    for (auto& h : images) {
        ASSERT_EQ(stream->AllocAndAnnounceBuffer(512 * 1024, nullptr, &h), 0);
        ASSERT_EQ(stream->QueueBuffer(h), 0);
    }
    stream->GetStreamInfo().m_evsEventBufferPoolSizeMB = 16;
    ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0) << StoredEntries()[0].message;
    ASSERT_EQ(hal_.WriteReg(device_, FeatureRegister(cam_->Xml(), "AcquisitionStart"), 1), 0);
    BUFFER_HANDLE d = nullptr;
    ASSERT_EQ(stream->WaitOnNewBuffer(&d, 3000), 0);
    ASSERT_NE(Read(kScp), 0u);
    EXPECT_EQ(stream->Close(), GC_ERR_RESOURCE_IN_USE) << "a grabbing stream is not closed";
    stream.reset();
    EXPECT_EQ(Read(kScp), 0u) << "the camera still streams to the host";
}

// The socket event-sensor stream end to end: the camera's blocks through the
// stream's own receive threads and decoder, through loss with and without packet
// resend and through reordered and duplicated packets. XYTPFrame buffers come out
// once each and in block order, each holding its pattern block's events; without
// resend a block with a hole never comes out; every trigger of a delivered block
// reaches the trigger queue. RawFrameEncoded buffers hold each block's bytes exactly.
struct SocketStreamCase {
    const char* name;
    bool resend;
    tavric::camemu::StreamFaults faults;
    bool everyBlock;     // or only whole ones, in order
    int64_t format = 1;  // XYTPFrame, or 2 RawFrameEncoded
    // STREAM_INFO_MISSED_PACKET_COUNT once the camera stopped: unchecked, 0, or
    // the packets the camera dropped.
    enum class Missed { Unchecked, None, Dropped } missed = Missed::Unchecked;
};
class SocketStreamInPair : public EventCameraInPair, public ::testing::WithParamInterface<SocketStreamCase> {};

TEST_P(SocketStreamInPair, DeliversThePatternsBlocks) {
    const SocketStreamCase& c = GetParam();
    constexpr uint64_t kWanted = 100;
    ASSERT_NO_FATAL_FAILURE(Start(false));
    if (!pair_) return;
    {
        cam_->SetStreamFaults(c.faults);
        const uint64_t resendsBefore = cam_->Stats().resend_requests;
        Device parent;
        auto stream = std::make_unique<DataStreamGevUDPEvs>(&hal_, device_, &parent, reinterpret_cast<DEV_HANDLE>(0x1),
                                                            3, DEVICE_ACCESS_CONTROL);
        ASSERT_EQ(stream->Open(nullptr), 0);
        ASSERT_EQ(stream->SetupResendRetryParams(0, 100.0, "EVS0001", "1.4.0", 640, 480), 0);
        std::vector<BUFFER_HANDLE> images(16);
        for (auto& h : images) {
            ASSERT_EQ(stream->AllocAndAnnounceBuffer(512 * 1024, nullptr, &h), 0);
            ASSERT_EQ(stream->QueueBuffer(h), 0);
        }
        StreamInfo& si = stream->GetStreamInfo();
        si.m_evsEventBufferPoolSizeMB = 16;
        si.m_evsOutputFormat = c.format;
        si.m_packetResendEnable = c.resend;
        ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0) << StoredEntries()[0].message;
        ASSERT_EQ(hal_.WriteReg(device_, FeatureRegister(cam_->Xml(), "AcquisitionStart"), 1), 0);
        std::vector<uint64_t> delivered;
        for (int i = 0; i < 2000 && delivered.size() < kWanted; ++i) {
            BUFFER_HANDLE d = nullptr;
            if (stream->WaitOnNewBuffer(&d, 3000) != 0) break;
            Buffer& b = GenTL::testing::BufferAt(d);
            if (c.format == 2) {
                const auto expected = MakePatternBlock(pattern_, b.frameId).bytes;
                ASSERT_EQ(b.sizeFilled, expected.size()) << "block " << b.frameId;
                ASSERT_EQ(std::memcmp(b.base, expected.data(), expected.size()), 0) << "block " << b.frameId;
            } else {
                ASSERT_NO_FATAL_FAILURE(ExpectXytpRecords(b, pattern_));
            }
            delivered.push_back(b.frameId);
            ASSERT_EQ(stream->QueueBuffer(d), 0);
        }
        ASSERT_EQ(hal_.WriteReg(device_, FeatureRegister(cam_->Xml(), "AcquisitionStop"), 1), 0);
        ASSERT_EQ(delivered.size(), kWanted);
        INFO_DATATYPE underrunType = 0;
        uint64_t underruns = 0;
        size_t underrunSize = sizeof underruns;
        ASSERT_EQ(stream->GetInfo(STREAM_INFO_NUM_UNDERRUN, &underrunType, &underruns, &underrunSize), 0);
        // A block lost for want of a buffer (a busy machine) counts its packets as
        // missed: the comparison holds only when none was.
        if (c.missed != SocketStreamCase::Missed::Unchecked && underruns == 0) {
            // The camera's last block ends once no packet follows it; the buffers
            // delivered meanwhile go back.
            const uint64_t dropped = c.missed == SocketStreamCase::Missed::Dropped ? cam_->Stats().packets_dropped : 0;
            uint64_t missed = ~0ull;
            const bool settled = tavric::testing::Eventually(
                [&] {
                    for (BUFFER_HANDLE d = nullptr; stream->WaitOnNewBuffer(&d, 0) == 0 && d; d = nullptr)
                        (void)stream->QueueBuffer(d);
                    INFO_DATATYPE type = 0;
                    size_t size = sizeof missed;
                    return stream->GetInfo(STREAM_INFO_MISSED_PACKET_COUNT, &type, &missed, &size) == 0 &&
                           missed == dropped;
                },
                5s);
            EXPECT_TRUE(settled) << "missed " << missed << ", the camera dropped " << dropped;
        }
        std::string order;
        for (uint64_t k : delivered) order += std::to_string(k) + " ";
        SCOPED_TRACE(order);
        for (size_t i = 0; i < delivered.size(); ++i) {
            if (c.everyBlock) {
                EXPECT_EQ(delivered[i], i + 1);
            } else if (i > 0) {
                EXPECT_GT(delivered[i], delivered[i - 1]);
            }
        }
        if (c.format == 1) {
            // The triggers of the delivered blocks, in order.
            std::vector<EvsTriggerRecord> wanted;
            for (uint64_t k : delivered)
                for (const auto& t : MakePatternBlock(pattern_, k).triggers) {
                    EvsTriggerRecord r;
                    r.triggerWord = t.word;
                    r.timeUs = t.t;
                    r.blockId = k;
                    wanted.push_back(r);
                }
            // The queue keeps what fits: what it holds is the wanted sequence's, in order.
            size_t at = 0, popped = 0;
            for (EvsTriggerRecord r; stream->PopTriggerEvent(&r, 200) == 0; ++popped) {
                while (at < wanted.size() && (wanted[at].blockId != r.blockId || wanted[at].timeUs != r.timeUs)) ++at;
                ASSERT_LT(at, wanted.size()) << "trigger " << popped << " of block " << r.blockId << " is foreign";
                EXPECT_EQ(r.triggerWord, wanted[at].triggerWord) << "trigger " << popped;
                ++at;
            }
            EXPECT_GT(popped, 0u);
        }
        const uint64_t resends = cam_->Stats().resend_requests - resendsBefore;
        if (c.resend)
            EXPECT_GT(resends, 0u);
        else
            EXPECT_EQ(resends, 0u);
        ASSERT_EQ(stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), 0);
        ASSERT_EQ(stream->FlushQueue(ACQ_QUEUE_ALL_DISCARD), 0);
        for (auto& h : images) ASSERT_EQ(stream->RevokeBuffer(h, nullptr, nullptr), 0);
        EXPECT_EQ(stream->Close(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SocketStreamInPair,
    ::testing::Values(
        SocketStreamCase{"ResendAtFivePercentLoss", true, {.loss_ratio = 0.05}, true},
        SocketStreamCase{"WithoutLossOrResend", false, {}, false, 1, SocketStreamCase::Missed::None},
        SocketStreamCase{"ReorderAndDuplicates", false, {.reorder_ratio = 0.05, .duplicate_ratio = 0.05}, false},
        SocketStreamCase{
            "OnePercentLossWithoutResend", false, {.loss_ratio = 0.01}, false, 1, SocketStreamCase::Missed::Dropped},
        SocketStreamCase{"RawFrameEncodedWithResend", true, {.loss_ratio = 0.05}, true, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The socket event-sensor stream fed by the hostile sender instead of the camera:
// random words, rows and columns outside the 640 x 480 sensor, and truncated
// packets (shorter than a GVSP header, a leader cut short, payload packets cut in
// the middle), between blocks of the camera's pattern.
class HostileSenderInPair : public EventCameraInPair {
protected:
    void OpenAndStart(int64_t format) {
        ASSERT_NO_FATAL_FAILURE(Start(false));
        if (!pair_) return;
        ASSERT_NO_FATAL_FAILURE(OpenSocketStream(parent_, &stream_));
        images_.resize(16);
        for (auto& h : images_) ASSERT_EQ(stream_->AllocAndAnnounceBuffer(640 * 480 * 3, nullptr, &h), 0);
        StreamInfo& si = stream_->GetStreamInfo();
        si.m_evsEventBufferPoolSizeMB = 16;
        si.m_evsOutputFormat = format;
        si.m_packetResendEnable = false;
        si.m_evsBitDepth = 0;
        si.m_evsColorTheme = 0;
        ASSERT_NO_FATAL_FAILURE(StartGrab());
    }
    void StartGrab() {
        for (auto& h : images_) ASSERT_EQ(stream_->QueueBuffer(h), 0);
        ASSERT_EQ(stream_->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0) << StoredEntries()[0].message;
        uint32_t host = 0;
        ASSERT_TRUE(tavric::platform::ParseIpv4(pair_->HostAddress(), &host));
        const uint32_t scsp = Read(0x0D1C);
        ASSERT_NE(scsp, 0u);
        sender_ = std::make_unique<HostileGvspSender>(*pair_, uint16_t(scsp), host, uint16_t(Read(kScp)));
        ASSERT_TRUE(sender_->Ok()) << "no raw socket in the camera's namespace: " << sender_->Error();
        chunk_ = GvspPayloadPerPacket(Read(kScps) & 0xFFFF, false);
        ASSERT_GT(chunk_, 0u);
    }
    void StopGrab() {
        ASSERT_EQ(stream_->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), 0);
        ASSERT_EQ(stream_->FlushQueue(ACQ_QUEUE_ALL_DISCARD), 0);
    }
    void TearDown() override {
        if (stream_) {
            if (stream_->IsGrabbing()) (void)stream_->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT);
            (void)stream_->FlushQueue(ACQ_QUEUE_ALL_DISCARD);
            for (auto h : images_) (void)stream_->RevokeBuffer(h, nullptr, nullptr);
            EXPECT_EQ(stream_->Close(), 0);
            stream_.reset();
        }
        sender_.reset();
        EventCameraInPair::TearDown();
    }
    bool Grabbing() {
        uint8_t grabbing = 0;
        size_t size = sizeof grabbing;
        INFO_DATATYPE type = 0;
        EXPECT_EQ(stream_->GetInfo(STREAM_INFO_IS_GRABBING, &type, &grabbing, &size), 0);
        return grabbing != 0;
    }
    std::vector<uint8_t> RandomWords(std::mt19937& rng, size_t n) {
        std::vector<uint8_t> bytes(2 * n);
        for (auto& b : bytes) b = uint8_t(rng());
        bytes[0] = 0x00;  // a TIME_HIGH word first, so events come at once
        bytes[1] = 0x80;
        return bytes;
    }
    // The pattern's block with one row or column word turned outside the sensor.
    std::vector<uint8_t> OutsideSensor(uint64_t k, bool column) {
        auto bytes = MakePatternBlock(pattern_, k).bytes;
        for (size_t at = 0; at + 1 < bytes.size(); at += 2) {
            const uint16_t w = uint16_t(bytes[at] | bytes[at + 1] << 8);
            const uint16_t type = w >> 12;
            if (!column && type == 0x0) {  // EVT_ADDR_Y
                const uint16_t out = uint16_t((w & 0xF800) | (480 + k % 1000));
                bytes[at] = uint8_t(out);
                bytes[at + 1] = uint8_t(out >> 8);
                return bytes;
            }
            // An EVT_ADDR_X in place of the first EVT_ADDR_X or VECT_BASE_X (a vector's
            // columns past the width are dropped, not an error).
            if (column && (type == 0x2 || type == 0x3)) {
                const uint16_t out = uint16_t(0x2000 | (w & 0x0800) | (640 + k % 1000));
                bytes[at] = uint8_t(out);
                bytes[at + 1] = uint8_t(out >> 8);
                return bytes;
            }
        }
        ADD_FAILURE() << "block " << k << " has no such word";
        return bytes;
    }

    Device parent_;
    std::unique_ptr<DataStreamGevUDPEvs> stream_;
    std::vector<BUFFER_HANDLE> images_;
    std::unique_ptr<HostileGvspSender> sender_;
    uint32_t chunk_ = 0;
};

// XYTPFrame: nothing crashes or hangs, every delivered buffer holding a record
// outside the sensor is flagged incomplete, and the pattern's blocks that follow
// the hostile ones come out whole, unflagged, with their events.
TEST_F(HostileSenderInPair, XytpFlagsEveryBufferWithARecordOutsideTheSensor) {
    ASSERT_NO_FATAL_FAILURE(OpenAndStart(1));
    if (!pair_) return;
    std::mt19937 rng(96);
    uint64_t flagged = 0, delivered = 0, patternWhole = 0;
    std::set<uint64_t> patternIds;
    std::string order;
    std::set<uint64_t> patternSeen;
    // What comes until a wait of timeoutMs fails; it is shortened once every pattern
    // block sent so far came.
    const auto drain = [&](uint32_t timeoutMs) {
        for (BUFFER_HANDLE d = nullptr;
             stream_->WaitOnNewBuffer(&d, patternSeen.size() == patternIds.size() ? 100 : timeoutMs) == 0 && d;
             d = nullptr) {
            Buffer& b = GenTL::testing::BufferAt(d);
            bool outside = false;
            const auto* r = static_cast<const XytpEventRecord*>(b.base);
            for (size_t e = 0; e < b.sizeFilled / sizeof *r; ++e)
                outside = outside || r[e].x >= 640.0f || r[e].y >= 480.0f;
            EXPECT_TRUE(!outside || b.incomplete) << "block " << b.frameId << " holds a record outside the sensor";
            flagged += outside;
            ++delivered;
            order += std::to_string(b.frameId) + (b.incomplete ? "i " : " ");
            if (patternIds.count(b.frameId)) {
                EXPECT_FALSE(b.incomplete) << "pattern block " << b.frameId;
                const auto expected = MakePatternBlock(pattern_, b.frameId);
                EXPECT_EQ(b.sizeFilled, expected.events.size() * sizeof *r) << "pattern block " << b.frameId;
                bool same = b.sizeFilled == expected.events.size() * sizeof *r;
                for (size_t e = 0; same && e < expected.events.size(); ++e)
                    same = r[e].x == float(expected.events[e].x) && r[e].y == float(expected.events[e].y) &&
                           r[e].p == float(expected.events[e].p);
                EXPECT_TRUE(same) << "pattern block " << b.frameId;
                patternWhole += same;
                patternSeen.insert(b.frameId);
            }
            EXPECT_EQ(stream_->QueueBuffer(d), 0);
        }
    };
    uint16_t block = 1;
    for (int round = 0; round < 4; ++round) {
        sender_->SendBlock(block++, RandomWords(rng, 3000), chunk_);
        sender_->SendBlock(block, OutsideSensor(block, false), chunk_), ++block;
        sender_->SendBlock(block, OutsideSensor(block, true), chunk_), ++block;
        // Truncated: datagrams shorter than a GVSP header, a leader cut short, and
        // the middle payload packet cut in half.
        for (size_t n = 0; n < 8; ++n) sender_->Send(std::vector<uint8_t>(n, 0x5A));
        sender_->SendBlock(block++, RandomWords(rng, 2000), chunk_,
                           [](uint32_t id, size_t n) { return id == 0 ? size_t(20) : n; });
        sender_->SendBlock(block, MakePatternBlock(pattern_, block).bytes, chunk_,
                           [](uint32_t id, size_t n) { return id == 2 ? n / 2 : n; });
        ++block;
        drain(500);
        // Then two of the pattern's blocks as the camera sends them.
        for (int i = 0; i < 2; ++i, ++block) {
            patternIds.insert(block);
            sender_->SendBlock(block, MakePatternBlock(pattern_, block).bytes, chunk_);
        }
        drain(2000);
        ASSERT_TRUE(Grabbing());
    }
    EXPECT_GT(flagged, 0u);
    EXPECT_GE(delivered, flagged + patternWhole);
    EXPECT_EQ(patternWhole, patternIds.size()) << delivered << " delivered, " << flagged << " flagged: " << order;
}

// CDFrame: a row or column outside the sensor ends the decoder, and the stream
// says so (IS_GRABBING false, a wait fails with GC_ERR_ABORT) instead of claiming
// to grab; after a stop and a new start the pattern's blocks make frames again.
TEST_F(HostileSenderInPair, CdEndsVisiblyOnARecordOutsideTheSensorAndRestarts) {
    ASSERT_NO_FATAL_FAILURE(OpenAndStart(0));
    if (!pair_) return;
    std::mt19937 rng(96);
    // Frames of the pattern's blocks: Mono8, the sensor's size, some pixels lit.
    const auto expectFrames = [&](uint64_t from) {
        uint64_t frames = 0;
        for (uint64_t k = from; k < from + 20; ++k)
            sender_->SendBlock(uint16_t(k), MakePatternBlock(pattern_, k).bytes, chunk_);
        for (BUFFER_HANDLE d = nullptr; frames < 100 && stream_->WaitOnNewBuffer(&d, frames ? 500 : 3000) == 0 && d;
             d = nullptr) {
            Buffer& b = GenTL::testing::BufferAt(d);
            EXPECT_EQ(b.pixelFormat, 0x01080001u);
            EXPECT_EQ(b.sizeFilled, 640u * 480u);
            const auto* p = static_cast<const uint8_t*>(b.base);
            EXPECT_TRUE(std::any_of(p, p + b.sizeFilled, [](uint8_t v) { return v != 255; }));
            ++frames;
            EXPECT_EQ(stream_->QueueBuffer(d), 0);
        }
        return frames;
    };
    const struct {
        const char* name;
        std::function<std::vector<uint8_t>(uint64_t)> block;
    } rows[] = {
        {"row", [&](uint64_t k) { return OutsideSensor(k, false); }},
        {"column", [&](uint64_t k) { return OutsideSensor(k, true); }},
        {"random words", [&](uint64_t) { return RandomWords(rng, 3000); }},
    };
    uint64_t k = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_GT(expectFrames(k), 0u) << "no frame before the hostile block";
        k += 20;
        // A busy machine's stream may drop a block for want of an event buffer: the
        // hostile block goes again (as a new block) until one is decoded.
        bool ended = false;
        for (int tries = 0; tries < 5 && !ended; ++tries, ++k) {
            for (size_t n = 0; n < 8; ++n) sender_->Send(std::vector<uint8_t>(n, 0x5A));
            sender_->SendBlock(uint16_t(k), row.block(k), chunk_);
            ended = tavric::testing::Eventually([&] { return !Grabbing(); }, 2s);
        }
        ASSERT_TRUE(ended) << "the stream still claims to grab";
        GC_ERROR rc = GC_ERR_SUCCESS;
        BUFFER_HANDLE d = nullptr;
        for (int i = 0; i < 200 && (rc = stream_->WaitOnNewBuffer(&d, 1000)) == 0; ++i) {
            EXPECT_EQ(stream_->QueueBuffer(d), 0);
            d = nullptr;
        }
        EXPECT_EQ(rc, GC_ERR_ABORT);
        ASSERT_NO_FATAL_FAILURE(StopGrab());
        ASSERT_NO_FATAL_FAILURE(StartGrab());
        ASSERT_TRUE(Grabbing());
    }
    EXPECT_GT(expectFrames(k), 0u) << "no frame after the last restart";
}

}  // namespace
}  // namespace GenTL
