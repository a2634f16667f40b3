// The stream channel of the emulated camera, received by the tests' own GVSP
// receiver: beam frames against the beam formula, resend, the stream faults,
// extended ids, chunk data with CRC, the test packet and image files.

#include <opencv2/imgcodecs.hpp>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "camera_fixture.h"

namespace tavric::testing {
namespace {

using tavric::camemu::BeamParams;
using tavric::camemu::BeamShape;
using tavric::camemu::EmulatorConfig;
using tavric::camemu::StreamFaults;

constexpr uint32_t kMono8 = 0x01080001, kMono12 = 0x01100005, kMono16 = 0x01100007;

class StreamChannel : public CameraTest {
protected:
    void Start(EmulatorConfig cfg = {}) {
        cfg.sensor_width = 320;
        cfg.sensor_height = 240;
        StartCamera(cfg);
        if (IsSkipped() || HasFatalFailure()) return;
        // Host sockets only now: the host namespace exists from StartCamera on.
        client_ = std::make_unique<GvcpClient>(camera_ip_);
        receiver_ = std::make_unique<GvspReceiver>();
        SetUpStream(*client_, *receiver_);
    }
    // One frame of a single-frame acquisition.
    std::optional<Block> Grab(Ms timeout = Ms(4000)) {
        EXPECT_EQ(WriteEnum(*client_, "AcquisitionMode", "SingleFrame"), kOk);
        EXPECT_EQ(WriteInt(*client_, "AcquisitionStart", 1), kOk);
        return receiver_->NextBlock(timeout);
    }
    void Resend(const Block& b, uint32_t first, uint32_t last) {
        std::vector<uint8_t> p;
        Append16(&p, 0);
        if (b.extended) {
            Append16(&p, 0);
            Append32(&p, first);
            Append32(&p, last);
            Append64(&p, b.block_id);
            client_->Send(0x0040, p, 0x10);
        } else {
            Append16(&p, uint16_t(b.block_id));
            Append32(&p, first);
            Append32(&p, last);
            client_->Send(0x0040, p, 0x00);
        }
    }
    std::unique_ptr<GvcpClient> client_;
    std::unique_ptr<GvspReceiver> receiver_;
};

// The sensor model as the emulator documents it, written out here on its own.
int SensorSample(const BeamParams& b, double signal_scale, int sx, int sy, int sw, int sh) {
    const double cx = b.centre_x < 0 ? sw / 2.0 : b.centre_x;
    const double cy = b.centre_y < 0 ? sh / 2.0 : b.centre_y;
    const double t = b.rotation_deg * M_PI / 180;
    const double dx = sx + 0.5 - cx, dy = sy + 0.5 - cy;
    const double u = dx * std::cos(t) + dy * std::sin(t);
    const double w = -dx * std::sin(t) + dy * std::cos(t);
    const double r2 = u * u / (b.width_x * b.width_x) + w * w / (b.width_y * b.width_y);
    const double shape = b.shape == BeamShape::Gaussian ? std::exp(-2 * r2) : (r2 <= 1 ? 1.0 : 0.0);
    const double v = b.background + b.peak * signal_scale * shape;
    // The emulator keeps the noise-free field in single precision.
    return int(std::clamp<long>(std::lround(float(v)), 0, 4095));
}

struct FormulaCase {
    const char* name;
    BeamShape shape;
    double rotation_deg;
    const char* pixel_format;
    uint32_t format_code;
    uint32_t width, height, offset_x, offset_y, bin_h, bin_v;
    const char* mode_h;
    const char* mode_v;
    double gain_db;
};

void PrintTo(const FormulaCase& k, std::ostream* os) { *os << k.name; }

class BeamFormula : public StreamChannel, public ::testing::WithParamInterface<FormulaCase> {};

// Every pixel of a streamed frame equals the formula: this catches errors in the
// beam geometry (centre, rotation, widths), the region of interest, binning in
// each mode, the gain scaling and the pixel format's sample layout.
TEST_P(BeamFormula, StreamedFrameEqualsTheFormulaPixelForPixel) {
    const FormulaCase& k = GetParam();
    BeamParams beam;
    beam.shape = k.shape;
    beam.centre_x = 150.3;
    beam.centre_y = 110.7;
    beam.width_x = 60;
    beam.width_y = 35;
    beam.rotation_deg = k.rotation_deg;
    beam.peak = 3500;
    beam.background = 55;
    EmulatorConfig cfg;
    cfg.beam = beam;
    Start(cfg);
    if (IsSkipped() || HasFatalFailure()) return;
    GvcpClient& c = *client_;
    ASSERT_EQ(WriteInt(c, "BinningHorizontal", k.bin_h), kOk);
    ASSERT_EQ(WriteInt(c, "BinningVertical", k.bin_v), kOk);
    ASSERT_EQ(WriteEnum(c, "BinningHorizontalMode", k.mode_h), kOk);
    ASSERT_EQ(WriteEnum(c, "BinningVerticalMode", k.mode_v), kOk);
    ASSERT_EQ(WriteInt(c, "Width", k.width), kOk);
    ASSERT_EQ(WriteInt(c, "Height", k.height), kOk);
    ASSERT_EQ(WriteInt(c, "OffsetX", k.offset_x), kOk);
    ASSERT_EQ(WriteInt(c, "OffsetY", k.offset_y), kOk);
    ASSERT_EQ(WriteEnum(c, "PixelFormat", k.pixel_format), kOk);
    ASSERT_EQ(WriteFloat(c, "Gain", k.gain_db), kOk);
    auto b = Grab();
    ASSERT_TRUE(b && b->Complete());
    EXPECT_EQ(b->pixel_format, k.format_code);
    EXPECT_EQ(b->width, k.width);
    EXPECT_EQ(b->height, k.height);
    EXPECT_EQ(b->offset_x, k.offset_x);
    EXPECT_EQ(b->offset_y, k.offset_y);
    const std::vector<uint8_t> data = b->Data();
    const uint32_t bpp = k.format_code == kMono8 ? 1 : 2;
    ASSERT_EQ(data.size(), size_t(k.width) * k.height * bpp);
    EXPECT_EQ(ReadInt(c, "PayloadSize"), data.size());

    const double scale = std::pow(10.0, k.gain_db / 20);  // exposure at its reference value
    const bool avg_h = std::string(k.mode_h) == "Average", avg_v = std::string(k.mode_v) == "Average";
    int mismatches = 0;
    for (uint32_t y = 0; y < k.height && mismatches < 5; ++y) {
        for (uint32_t x = 0; x < k.width && mismatches < 5; ++x) {
            int sum = 0;
            for (uint32_t j = 0; j < k.bin_v; ++j)
                for (uint32_t i = 0; i < k.bin_h; ++i)
                    sum += SensorSample(beam, scale, int((k.offset_x + x) * k.bin_h + i),
                                        int((k.offset_y + y) * k.bin_v + j), 320, 240);
            const int d = (avg_h ? int(k.bin_h) : 1) * (avg_v ? int(k.bin_v) : 1);
            int s12 = std::min(4095, d > 1 ? (sum + d / 2) / d : sum);
            int expected = k.format_code == kMono8 ? s12 >> 4 : k.format_code == kMono12 ? s12 : s12 << 4;
            const size_t at = (size_t(y) * k.width + x) * bpp;
            int got = bpp == 1 ? data[at] : data[at] | data[at + 1] << 8;  // little-endian samples
            if (got != expected) {
                ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << got << ", formula gives " << expected;
                ++mismatches;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Beams, BeamFormula,
                         ::testing::Values(FormulaCase{"GaussianMono8Full", BeamShape::Gaussian, 0, "Mono8", kMono8,
                                                       320, 240, 0, 0, 1, 1, "Sum", "Sum", 0},
                                           FormulaCase{"RotatedMono12Roi", BeamShape::Gaussian, 30, "Mono12", kMono12,
                                                       128, 100, 96, 60, 1, 1, "Sum", "Sum", 0},
                                           FormulaCase{"FlatTopMono8Binned", BeamShape::FlatTop, -20, "Mono8", kMono8,
                                                       160, 120, 0, 0, 2, 2, "Sum", "Sum", 0},
                                           FormulaCase{"GaussianMono16MixedBinning", BeamShape::Gaussian, 45, "Mono16",
                                                       kMono16, 144, 80, 16, 20, 2, 2, "Average", "Sum", 0},
                                           FormulaCase{"GaussianMono12Gain", BeamShape::Gaussian, 10, "Mono12", kMono12,
                                                       320, 240, 0, 0, 1, 1, "Sum", "Sum", 6}),
                         [](const auto& info) { return std::string(info.param.name); });

// A packet lost on its first transmission comes again on a resend request, and
// the frame completes; ids outside the block are clamped to its end.
TEST_F(StreamChannel, ResendCompletesAFrameWithDroppedPackets) {
    Start();
    if (IsSkipped() || HasFatalFailure()) return;
    StreamFaults f;
    f.drop_packet_ids = {3, 5};
    cam_->SetStreamFaults(f);
    auto b = Grab();
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->has_trailer);
    EXPECT_FALSE(b->payload.count(3));
    EXPECT_FALSE(b->payload.count(5));
    Resend(*b, 3, 3);
    Resend(*b, 5, 0xFFFFFF);
    receiver_->Fill(&*b, Ms(3000));
    EXPECT_TRUE(b->Complete());
    EXPECT_EQ(cam_->Stats().resend_requests, 2u);
}

// With resent packets on the lossy link too, each transmission is lost on its own:
// the same packet asked for a hundred times comes about half of the times at a
// loss of one half, never all or none (one decision repeated), and a host that asks
// again gets it.
TEST_F(StreamChannel, EachResendOfAPacketIsLostIndependently) {
    Start();
    if (IsSkipped() || HasFatalFailure()) return;
    StreamFaults f;
    f.drop_packet_ids = {3};
    cam_->SetStreamFaults(f);
    auto b = Grab();
    ASSERT_TRUE(b);
    ASSERT_FALSE(b->payload.count(3));
    f.drop_resends = true;
    f.loss_ratio = 0.5;
    cam_->SetStreamFaults(f);
    constexpr uint64_t kAsked = 100;
    const auto before = cam_->Stats();
    for (uint64_t i = 0; i < kAsked; ++i) Resend(*b, 3, 3);
    // Every request answered or its packet lost, the socket drained meanwhile.
    uint64_t sent = 0, lost = 0;
    const auto deadline = std::chrono::steady_clock::now() + Ms(5000);
    while (sent + lost < kAsked && std::chrono::steady_clock::now() < deadline) {
        receiver_->RawPacket(Ms(20));
        const auto now = cam_->Stats();
        sent = now.packets_resent - before.packets_resent;
        lost = now.packets_dropped - before.packets_dropped;
    }
    ASSERT_EQ(sent + lost, kAsked);
    EXPECT_GT(sent, kAsked / 4);
    EXPECT_GT(lost, kAsked / 4);
    // Asked until it comes (a chance of 2^-40 that it never does).
    for (int i = 0; i < 40 && !b->payload.count(3); ++i) {
        Resend(*b, 3, 3);
        receiver_->Fill(&*b, Ms(100));
    }
    EXPECT_TRUE(b->Complete());
}

// The camera keeps the frames of its resend window for resends (at least 16): a
// packet of the frame 20 frames back comes again only with a window that long.
TEST_F(StreamChannel, ResendWindowKeepsItsFrames) {
    Start();
    if (IsSkipped() || HasFatalFailure()) return;
    StreamFaults f;
    f.drop_packet_ids = {3};
    cam_->SetStreamFaults(f);
    ASSERT_EQ(WriteFloat(*client_, "AcquisitionFrameRate", 100), kOk);
    ASSERT_EQ(WriteEnum(*client_, "AcquisitionMode", "Continuous"), kOk);
    for (const int64_t window : {0, 24}) {
        ASSERT_EQ(WriteInt(*client_, "PacketResendWindowFrameCount", window), kOk);
        ASSERT_EQ(WriteInt(*client_, "AcquisitionStart", 1), kOk);
        auto first = receiver_->NextBlock(Ms(3000));
        ASSERT_TRUE(first);
        for (int i = 1; i < 20; ++i)
            ASSERT_TRUE(receiver_->NextBlock(Ms(3000))) << "window " << window << ", frame " << i;
        ASSERT_EQ(WriteInt(*client_, "AcquisitionStop", 1), kOk);
        Resend(*first, 3, 3);
        receiver_->Fill(&*first, Ms(window == 0 ? 500 : 3000));
        EXPECT_EQ(first->Complete(), window > 0) << "window " << window;
    }
}

// Extended ids: the header carries the EI flag, a 64-bit block id and a 32-bit
// packet id, and resend requests in the extended form are answered.
TEST_F(StreamChannel, ExtendedIdsInPacketsAndResends) {
    Start();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(client_->WriteReg(kRegGvspConfig, 1u << 30), kOk);
    StreamFaults f;
    f.drop_packet_ids = {2};
    cam_->SetStreamFaults(f);
    auto b = Grab();
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->extended);
    EXPECT_GE(b->block_id, 1u);
    EXPECT_FALSE(b->payload.count(2));
    Resend(*b, 2, 2);
    receiver_->Fill(&*b, Ms(3000));
    EXPECT_TRUE(b->Complete());
}

// The stream starts at the block id the camera is given; its 16-bit ids wrap from
// 0xFFFF to 1, skipping 0.
TEST_F(StreamChannel, BlockIdsStartWhereTheCameraIsToldAndWrapPastZero) {
    EmulatorConfig cfg;
    cfg.first_block_id = 0xFFFE;
    Start(cfg);
    if (IsSkipped() || HasFatalFailure()) return;
    std::vector<uint64_t> ids;
    for (int i = 0; i < 3; ++i) {
        auto b = Grab();
        ASSERT_TRUE(b) << "acquisition " << i;
        EXPECT_FALSE(b->extended);
        ids.push_back(b->block_id);
    }
    EXPECT_EQ(ids, (std::vector<uint64_t>{0xFFFE, 0xFFFF, 1}));
}

// A single-frame acquisition started as soon as the previous frame's trailer is in
// delivers its own frame: the end of the previous acquisition does not use it up.
TEST_F(StreamChannel, BackToBackSingleFramesEachDeliverAFrame) {
    Start();
    if (IsSkipped() || HasFatalFailure()) return;
    StreamFaults f;
    f.duplicate_ratio = 0.5;  // keeps the stream thread busy after the trailer
    cam_->SetStreamFaults(f);
    std::optional<uint64_t> previous;
    for (int i = 0; i < 20; ++i) {
        std::optional<uint64_t> next;
        // Late duplicates of the previous block may still arrive: skip them.
        for (auto b = Grab(Ms(2000)); b; b = receiver_->NextBlock(Ms(2000))) {
            if (!previous || b->block_id != *previous) {
                next = b->block_id;
                break;
            }
        }
        ASSERT_TRUE(next) << "no new block for acquisition " << i;
        previous = next;
    }
}

// Loss at a ratio drops about that share of packets; reordering and duplicates
// change the arrival order and count but the frame still assembles completely.
TEST_F(StreamChannel, LossReorderAndDuplicateFaults) {
    Start();
    if (IsSkipped() || HasFatalFailure()) return;
    StreamFaults f;
    f.reorder_ratio = 0.3;
    f.duplicate_ratio = 0.3;
    cam_->SetStreamFaults(f);
    auto b = Grab();
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->Complete());
    const size_t packets = b->trailer_id + 1;
    EXPECT_GT(b->arrival.size(), packets);                               // duplicates
    EXPECT_FALSE(std::is_sorted(b->arrival.begin(), b->arrival.end()));  // reordered

    f = {};
    f.loss_ratio = 0.25;
    cam_->SetStreamFaults(f);
    const auto before = cam_->Stats().packets_dropped;
    auto lossy = Grab();
    ASSERT_TRUE(lossy);
    const double dropped = double(cam_->Stats().packets_dropped - before);
    EXPECT_GT(dropped, 0.1 * packets);
    EXPECT_LT(dropped, 0.4 * packets);
    EXPECT_FALSE(lossy->Complete());
}

// With chunk mode on and the CRC chunk enabled the payload is an image with
// extended chunk data: the image chunk, then the CRC-32 of the image bytes.
TEST_F(StreamChannel, ChunkModeCarriesTheImageCrc) {
    Start();
    if (IsSkipped() || HasFatalFailure()) return;
    GvcpClient& c = *client_;
    ASSERT_EQ(WriteInt(c, "ChunkModeActive", 1), kOk);
    ASSERT_EQ(WriteEnum(c, "ChunkSelector", "CRC"), kOk);
    ASSERT_EQ(WriteInt(c, "ChunkEnable", 1), kOk);
    const uint32_t payload_size = ReadInt(c, "PayloadSize");
    auto b = Grab();
    ASSERT_TRUE(b && b->Complete());
    EXPECT_EQ(b->payload_type, 0x4001);
    std::vector<uint8_t> d = b->Data();
    ASSERT_EQ(d.size(), payload_size);
    const size_t image = 320 * 240;
    ASSERT_EQ(d.size(), image + 8 + 4 + 8);
    // Chunks are read from the end: data, then id and length.
    EXPECT_EQ(Be32(&d[d.size() - 4]), 4u);
    EXPECT_EQ(Be32(&d[d.size() - 8]), 0xA001u);
    const uint32_t crc = Be32(&d[d.size() - 12]);
    EXPECT_EQ(Be32(&d[image + 4]), image);
    EXPECT_EQ(crc, uint32_t(crc32(0, d.data(), uInt(image))));
    // The trailer of a payload type with chunks: size_y, then the chunk payload
    // length (the whole payload) and the chunk layout id.
    ASSERT_EQ(b->trailer.size(), 16u);
    EXPECT_EQ(Be16(&b->trailer[2]), 0x4001);
    EXPECT_EQ(Be32(&b->trailer[4]), 240u);
    EXPECT_EQ(Be32(&b->trailer[8]), payload_size);
    const uint32_t layout = Be32(&b->trailer[12]);
    // Another set of chunks, another layout.
    ASSERT_EQ(WriteInt(c, "ChunkEnable", 0), kOk);
    auto plain = Grab();
    ASSERT_TRUE(plain && plain->Complete());
    ASSERT_EQ(plain->trailer.size(), 16u);
    EXPECT_EQ(Be32(&plain->trailer[8]), image + 8);
    EXPECT_NE(Be32(&plain->trailer[12]), layout);
    // The description names the CRC chunk by the same id.
    EXPECT_NE(cam_->Xml().find("<ChunkID>A001</ChunkID>"), std::string::npos);
}

// Setting the fire-test-packet bit sends one packet of exactly the packet size.
TEST_F(StreamChannel, TestPacketHasThePacketSize) {
    Start();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(client_->WriteReg(kRegScps, 1u << 31 | 1u << 30 | 1200), kOk);
    auto p = receiver_->RawPacket(Ms(3000));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->size() + 28, 1200u);  // IP and UDP headers make up the rest
    uint32_t scps = 0;
    ASSERT_EQ(client_->ReadReg(kRegScps, &scps), kOk);
    EXPECT_EQ(scps, 1u << 30 | 1200);  // the fire bit does not stick
}

// With the don't-fragment bit a test packet above the link's MTU (1500 here) never
// arrives; without it the packet goes out in fragments and arrives whole.
TEST_F(StreamChannel, DontFragmentHoldsTestPacketsToTheLinkMtu) {
    Start();
    if (IsSkipped() || HasFatalFailure()) return;
    const uint64_t sentBefore = cam_->Stats().packets_sent;
    ASSERT_EQ(client_->WriteReg(kRegScps, 1u << 31 | 1u << 30 | 3000), kOk);
    // The packet is taken in hand (and refused) by the stream thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (cam_->Stats().test_packets < 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(cam_->Stats().test_packets, 1u);
    EXPECT_EQ(cam_->Stats().packets_sent, sentBefore);
    ASSERT_EQ(client_->WriteReg(kRegScps, 1u << 31 | 1u << 30 | 1200), kOk);
    auto p = receiver_->RawPacket(Ms(3000));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->size() + 28, 1200u);  // the first to arrive: 3000 was refused
    ASSERT_EQ(client_->WriteReg(kRegScps, 1u << 31 | 3000), kOk);
    p = receiver_->RawPacket(Ms(3000));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->size() + 28, 3000u);
}

// A test packet goes out when asked for, also in the middle of a frame: with a
// packet delay the frame's packets take most of a second, and the test packet
// asked for after its leader arrives before its trailer.
TEST_F(StreamChannel, TestPacketGoesOutInTheMiddleOfAFrame) {
    Start();
    if (IsSkipped() || HasFatalFailure()) return;
    GvcpClient& c = *client_;
    ASSERT_EQ(WriteEnum(c, "PixelFormat", "Mono16"), kOk);  // 107 packets
    ASSERT_EQ(WriteFloat(c, "AcquisitionFrameRate", 1.0), kOk);
    // 8 ms between packets: the frame lasts 0.85 s, so the request below, sent
    // when the leader came, reaches the camera while the frame is still going out.
    ASSERT_EQ(c.WriteReg(kRegScpd, 8000000), kOk);
    ASSERT_EQ(WriteEnum(c, "AcquisitionMode", "SingleFrame"), kOk);
    ASSERT_EQ(WriteInt(c, "AcquisitionStart", 1), kOk);
    auto leader = receiver_->RawPacket(Ms(3000));
    ASSERT_TRUE(leader && leader->size() >= 8);
    ASSERT_EQ((*leader)[4] & 0x0F, 1);  // the leader
    uint32_t scps = 0;
    ASSERT_EQ(c.ReadReg(kRegScps, &scps), kOk);
    ASSERT_EQ(c.WriteReg(kRegScps, 1u << 31 | 1000), kOk);
    bool test_packet = false, trailer = false;
    for (int i = 0; i < 200 && !trailer && !test_packet; ++i) {
        auto p = receiver_->RawPacket(Ms(3000));
        ASSERT_TRUE(p);
        test_packet = p->size() + 28 == 1000;
        trailer = p->size() >= 8 && ((*p)[4] & 0x0F) == 2;
    }
    EXPECT_TRUE(test_packet) << "the frame ended before the test packet came";
    ASSERT_EQ(c.WriteReg(kRegScps, scps), kOk);
}

// Geometry is locked while acquiring; offsets stay writable.
TEST_F(StreamChannel, GeometryLockedWhileAcquiring) {
    Start();
    if (IsSkipped() || HasFatalFailure()) return;
    GvcpClient& c = *client_;
    ASSERT_EQ(WriteInt(c, "Width", 160), kOk);
    ASSERT_EQ(WriteInt(c, "AcquisitionStart", 1), kOk);
    EXPECT_EQ(WriteInt(c, "Width", 128), kAccessDenied);
    EXPECT_EQ(WriteEnum(c, "PixelFormat", "Mono12"), kAccessDenied);
    EXPECT_EQ(WriteInt(c, "OffsetX", 16), kOk);
    ASSERT_EQ(WriteInt(c, "AcquisitionStop", 1), kOk);
    EXPECT_EQ(WriteInt(c, "Width", 128), kOk);
}

// In trigger mode a frame goes out per software trigger or matching action, and
// none without.
TEST_F(StreamChannel, TriggersStartFrames) {
    Start();
    if (IsSkipped() || HasFatalFailure()) return;
    GvcpClient& c = *client_;
    ASSERT_EQ(WriteEnum(c, "TriggerMode", "On"), kOk);
    ASSERT_EQ(WriteEnum(c, "TriggerSource", "Software"), kOk);
    ASSERT_EQ(WriteEnum(c, "AcquisitionMode", "Continuous"), kOk);
    ASSERT_EQ(WriteInt(c, "AcquisitionStart", 1), kOk);
    EXPECT_FALSE(receiver_->NextBlock(Ms(300)));
    ASSERT_EQ(WriteInt(c, "TriggerSoftware", 1), kOk);
    EXPECT_TRUE(receiver_->NextBlock(Ms(3000)));
    ASSERT_EQ(WriteEnum(c, "TriggerSource", "Action0"), kOk);
    ASSERT_EQ(c.WriteReg(kRegActionDeviceKey, 1), kOk);
    ASSERT_EQ(WriteInt(c, "ActionGroupKey", 1), kOk);
    ASSERT_EQ(WriteInt(c, "ActionGroupMask", 1), kOk);
    std::vector<uint8_t> p;
    Append32(&p, 1);
    Append32(&p, 1);
    Append32(&p, 1);
    ASSERT_TRUE(c.Transact(0x0100, p));
    auto b = receiver_->NextBlock(Ms(3000));
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->Complete());
    EXPECT_FALSE(receiver_->NextBlock(Ms(200)));
}

// The packet delay spaces the packets of a frame: with 2 ms between packets a
// frame of n packets takes at least (n - 1) x 2 ms on the wire.
TEST_F(StreamChannel, PacketDelaySpacesPackets) {
    Start();
    if (IsSkipped() || HasFatalFailure()) return;
    GvcpClient& c = *client_;
    ASSERT_EQ(WriteInt(c, "Width", 128), kOk);
    ASSERT_EQ(WriteInt(c, "Height", 64), kOk);      // 8 KiB: 6 packets of up to 1464 bytes
    ASSERT_EQ(c.WriteReg(kRegScpd, 2000000), kOk);  // ticks of 1 ns
    ASSERT_EQ(WriteEnum(c, "AcquisitionMode", "SingleFrame"), kOk);
    const auto started = Clock::now();  // before the frame can start
    ASSERT_EQ(WriteInt(c, "AcquisitionStart", 1), kOk);
    ASSERT_TRUE(receiver_->RawPacket(Ms(3000)));
    int packets = 1;
    auto last = Clock::now();
    while (receiver_->RawPacket(Ms(500))) {
        ++packets;
        last = Clock::now();
    }
    EXPECT_EQ(packets, 8);  // leader, 6 payload packets, trailer
    EXPECT_GE(last - started, Ms(2 * (packets - 1)));
}

// Free-running frames follow the frame rate.
TEST_F(StreamChannel, FramesFollowTheFrameRate) {
    Start();
    if (IsSkipped() || HasFatalFailure()) return;
    GvcpClient& c = *client_;
    ASSERT_EQ(WriteFloat(c, "AcquisitionFrameRate", 20.0), kOk);
    ASSERT_EQ(WriteEnum(c, "AcquisitionMode", "Continuous"), kOk);
    ASSERT_EQ(WriteInt(c, "AcquisitionStart", 1), kOk);
    std::vector<uint64_t> stamps;
    for (int i = 0; i < 6; ++i) {
        auto b = receiver_->NextBlock(Ms(3000));
        ASSERT_TRUE(b);
        stamps.push_back(b->timestamp);
    }
    ASSERT_EQ(WriteInt(c, "AcquisitionStop", 1), kOk);
    const double mean_ns = double(stamps.back() - stamps.front()) / 5;
    EXPECT_NEAR(mean_ns, 50e6, 15e6);  // camera timestamps: 1 GHz ticks
}

// A frame is drawn only when its content changes: frames of unchanged content are
// the same bytes without a new rendering, and each change (gain, region, pixel
// format, the beam) gives exactly one new rendering, seen in the next frame.
TEST_F(StreamChannel, FramesAreRenderedOnlyWhenTheirContentChanges) {
    Start();
    if (IsSkipped() || HasFatalFailure()) return;
    GvcpClient& c = *client_;
    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    BeamParams moved;
    moved.centre_x = 100;
    moved.centre_y = 90;
    const Change changes[] = {
        {"nothing", [] {}},
        {"gain", [&] { EXPECT_EQ(WriteFloat(c, "Gain", 6.0), kOk); }},
        {"offset",
         [&] {
             EXPECT_EQ(WriteInt(c, "Width", 256), kOk);
             EXPECT_EQ(WriteInt(c, "OffsetX", 32), kOk);
         }},
        {"pixel format", [&] { EXPECT_EQ(WriteEnum(c, "PixelFormat", "Mono12"), kOk); }},
        {"beam", [&] { cam_->SetBeam(moved); }},
    };
    std::vector<uint8_t> previous;
    uint64_t renders = 0;
    for (const auto& k : changes) {
        SCOPED_TRACE(k.what);
        k.apply();
        auto first = Grab(), second = Grab();
        ASSERT_TRUE(first && first->Complete() && second && second->Complete());
        EXPECT_EQ(first->Data(), second->Data());
        const uint64_t now = cam_->Stats().frames_rendered;
        if (previous.empty()) {
            EXPECT_EQ(now, 1u);
        } else {
            EXPECT_NE(first->Data(), previous);
            EXPECT_EQ(now, renders + 1);
        }
        renders = now;
        previous = first->Data();
    }
}

// With noise each frame differs from the one before, from a ring of four noisy
// renderings: frames four apart are equal, and no more than four are drawn.
TEST_F(StreamChannel, NoisyFramesComeFromARingOfFour) {
    Start();
    if (IsSkipped() || HasFatalFailure()) return;
    BeamParams noisy;
    noisy.noise = 30;
    cam_->SetBeam(noisy);
    GvcpClient& c = *client_;
    ASSERT_EQ(WriteFloat(c, "AcquisitionFrameRate", 40.0), kOk);
    ASSERT_EQ(WriteEnum(c, "AcquisitionMode", "Continuous"), kOk);
    ASSERT_EQ(WriteInt(c, "AcquisitionStart", 1), kOk);
    std::map<uint64_t, std::vector<uint8_t>> frames;  // block id -> data
    for (int i = 0; i < 12 && frames.size() < 9; ++i) {
        auto b = receiver_->NextBlock(Ms(3000));
        ASSERT_TRUE(b);
        if (b->Complete()) frames[b->block_id] = b->Data();
    }
    ASSERT_EQ(WriteInt(c, "AcquisitionStop", 1), kOk);
    ASSERT_GE(frames.size(), 6u);
    int compared_next = 0, compared_ring = 0;
    for (const auto& [id, data] : frames) {
        if (auto next = frames.find(id + 1); next != frames.end()) {
            EXPECT_NE(data, next->second) << "blocks " << id << " and " << id + 1;
            ++compared_next;
        }
        if (auto ring = frames.find(id + 4); ring != frames.end()) {
            EXPECT_EQ(data, ring->second) << "blocks " << id << " and " << id + 4;
            ++compared_ring;
        }
    }
    EXPECT_GT(compared_next, 0);
    EXPECT_GT(compared_ring, 0);
    EXPECT_LE(cam_->Stats().frames_rendered, 4u);
}

// A resend after the content has changed sends the packets of the frame as it
// was sent: the camera keeps the frames of its blocks, not their recipe.
TEST_F(StreamChannel, ResendAfterAContentChangeSendsTheFrameAsSent) {
    Start();
    if (IsSkipped() || HasFatalFailure()) return;
    auto before = Grab();
    ASSERT_TRUE(before && before->Complete());
    ASSERT_EQ(WriteFloat(*client_, "Gain", 6.0), kOk);
    auto after = Grab();
    ASSERT_TRUE(after && after->Complete());
    // The packet through the beam's centre row changes with the gain.
    const uint32_t id = uint32_t(120 * 320 / before->payload.at(1).size()) + 1;
    ASSERT_NE(before->payload.at(id), after->payload.at(id));
    Resend(*before, id, id);
    std::optional<std::vector<uint8_t>> p;
    for (int i = 0; i < 5 && !p; ++i) {
        p = receiver_->RawPacket(Ms(2000));
        if (p && (p->size() < 8 || Be16(p->data() + 2) != uint16_t(before->block_id))) p.reset();
    }
    ASSERT_TRUE(p) << "no resent packet of block " << before->block_id;
    EXPECT_EQ(Be32(p->data() + 4) & 0xFFFFFF, id);
    EXPECT_EQ(std::vector<uint8_t>(p->begin() + 8, p->end()), before->payload.at(id));
}

// The packets of a frame go out over most of the frame time, not in one burst:
// at 10 frames/s a frame of 107 packets takes well over 50 ms from leader to
// trailer (a lower bound only: a busy machine makes it longer, never shorter).
TEST_F(StreamChannel, PacketsAreSpreadOverTheFrameTime) {
    Start();
    if (IsSkipped() || HasFatalFailure()) return;
    GvcpClient& c = *client_;
    ASSERT_EQ(WriteEnum(c, "PixelFormat", "Mono16"), kOk);  // 150 KiB: 105 data packets
    ASSERT_EQ(WriteFloat(c, "AcquisitionFrameRate", 10.0), kOk);
    ASSERT_EQ(WriteEnum(c, "AcquisitionMode", "SingleFrame"), kOk);
    ASSERT_EQ(WriteInt(c, "AcquisitionStart", 1), kOk);
    ASSERT_TRUE(receiver_->RawPacket(Ms(3000)));
    const auto first = Clock::now();
    auto last = first;
    int packets = 1;
    while (receiver_->RawPacket(Ms(500))) {
        ++packets;
        last = Clock::now();
    }
    EXPECT_EQ(packets, 107);
    EXPECT_GE(last - first, Ms(50));
}

// With frames_at_link_speed a frame's packets go out at the link speed (1000
// Mbit/s), as a camera sends a frame as it reads it out; a frame the link would
// not carry in most of the frame time goes out over that share of it instead,
// never in one burst, and so does every frame of the default camera. The spacing
// the emulator paced the frame with is read back from its counters (the time on
// the wire depends on the machine's load).
TEST_F(StreamChannel, PacketsGoAtTheLinkSpeedWhereAskedAndFitOrOverMostOfTheFrameTime) {
    struct Case {
        const char* what;
        bool at_link_speed;
        uint32_t width, height;  // Mono16
        double rate_hz;
        uint32_t packets;  // leader, data packets of up to 1464 bytes, trailer
        bool spread;       // over most of the frame time (else at the link speed)
    };
    const Case cases[] = {
        {"150 KiB at 10 frames/s: 1.3 ms on the link", true, 320, 240, 10, 107, false},
        {"150 KiB at 1 frame/s", true, 320, 240, 1, 107, false},
        {"10 MiB at 20 frames/s: 82 ms on the link", true, 2448, 2048, 20, 6852, true},
        {"150 KiB at 10 frames/s, the default camera", false, 320, 240, 10, 107, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EmulatorConfig cfg;
        cfg.sensor_width = k.width;
        cfg.sensor_height = k.height;
        cfg.frames_at_link_speed = k.at_link_speed;
        StartCamera(cfg);
        if (IsSkipped() || HasFatalFailure()) return;
        {
            GvcpClient c(camera_ip_);
            GvspReceiver r;
            SetUpStream(c, r);
            ASSERT_EQ(WriteEnum(c, "PixelFormat", "Mono16"), kOk);
            ASSERT_EQ(WriteFloat(c, "AcquisitionFrameRate", k.rate_hz), kOk);
            ASSERT_EQ(WriteEnum(c, "AcquisitionMode", "SingleFrame"), kOk);
            ASSERT_EQ(WriteInt(c, "AcquisitionStart", 1), kOk);
            if (k.packets < 1000) {  // the small frames also arrive whole, paced as they are
                auto b = r.NextBlock(Ms(3000));
                ASSERT_TRUE(b);
                EXPECT_TRUE(b->Complete());
            }
            ASSERT_TRUE(cam_->WaitForFrames(1, Ms(20000)));
        }
        const auto stats = cam_->Stats();
        EXPECT_EQ(stats.packets_sent, k.packets);
        const double framed_ns = double(stats.packet_spacing_ns) * k.packets;  // the frame's paced time
        const double period_ns = 1e9 / k.rate_hz;
        constexpr uint64_t kLinkNsPerPacket = 1500 * 8;  // 1500-byte datagrams at 1000 Mbit/s
        if (k.spread) {
            EXPECT_LE(framed_ns, 0.9 * period_ns);
            EXPECT_GE(framed_ns, 0.8 * period_ns);
        } else {
            EXPECT_EQ(stats.packet_spacing_ns, kLinkNsPerPacket);
        }
        cam_.reset();
        pair_.reset();
    }
}

// Stored images replace the beam: 8-bit files as sensor level v << 4, 16-bit
// files as v >> 4; Mono8 gives the 8-bit file back unchanged.
TEST_F(StreamChannel, ImageFilesAreShown) {
    const auto dir = std::filesystem::temp_directory_path() / ("camemu-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    cv::Mat img8(240, 320, CV_8UC1), img16(240, 320, CV_16UC1);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            img8.at<uint8_t>(y, x) = uint8_t((x * 7 + y * 3) & 0xFF);
            img16.at<uint16_t>(y, x) = uint16_t((x * 211 + y * 97) & 0xFFFF);
        }
    const std::string png = (dir / "beam.png").string(), tif = (dir / "beam.tif").string();
    ASSERT_TRUE(cv::imwrite(png, img8));
    ASSERT_TRUE(cv::imwrite(tif, img16));
    EmulatorConfig cfg;
    cfg.image_path = png;
    Start(cfg);
    if (IsSkipped() || HasFatalFailure()) return;
    auto b = Grab();
    ASSERT_TRUE(b && b->Complete());
    std::vector<uint8_t> d = b->Data();
    ASSERT_EQ(d.size(), 320u * 240u);
    EXPECT_TRUE(std::equal(d.begin(), d.end(), img8.data));

    std::string error;
    ASSERT_TRUE(cam_->LoadImage(tif, &error)) << error;
    ASSERT_EQ(WriteEnum(*client_, "PixelFormat", "Mono12"), kOk);
    auto b12 = Grab();
    ASSERT_TRUE(b12 && b12->Complete());
    d = b12->Data();
    ASSERT_EQ(d.size(), 320u * 240u * 2);
    int mismatches = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const size_t at = (size_t(y) * 320 + x) * 2;
            if ((d[at] | d[at + 1] << 8) != img16.at<uint16_t>(y, x) >> 4) ++mismatches;
        }
    EXPECT_EQ(mismatches, 0);
    EXPECT_FALSE(cam_->LoadImage((dir / "missing.png").string(), &error));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tavric::testing
