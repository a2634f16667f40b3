// The UDP stream engines against a broken or hostile camera and its neighbours, with
// and without packet resend: reordered packets around a short last payload, packets
// of other formats, datagrams from other senders, short payload packets before the
// real ones, and block ids that start again or jump. Every frame delivered complete
// must be byte-exact; the image (150 x 61 Mono8) is not a whole number of packets.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "gentl/hal/gvsp_packet.h"
#include "gentl/hal/hal_gvsp_udp.h"
#include "tests/gentl/hal/udp/udp_stream_fixture.h"

namespace GenTL {
namespace {

using namespace tavric::testing;

constexpr uint32_t kOddWidth = 150, kOddHeight = 61;
constexpr uint32_t kOddBytes = kOddWidth * kOddHeight;                                   // 9150
constexpr uint32_t kPayloads = (kOddBytes + kPayloadPerPacket - 1) / kPayloadPerPacket;  // 7, the last 366 bytes
constexpr uint32_t kTrailerId = kPayloads + 1;
constexpr int kFramesPerRow = 4;

// One Mono8 block of the odd image: packet 0 leader, 1..7 payload, 8 trailer.
struct OddFrame {
    uint16_t block = 0;
    std::vector<uint8_t> image;

    std::vector<uint8_t> Packet(uint32_t id) const {
        if (id == 0) {
            auto p = GvspDatagram(0, 1, block, 0, 36);
            Put16(p, 10, 0x0001);
            Put32(p, 20, kMono8);
            Put32(p, 24, kOddWidth);
            Put32(p, 28, kOddHeight);
            return p;
        }
        if (id == kTrailerId) {
            auto p = GvspDatagram(0, 2, block, id, 8);
            Put16(p, 10, 0x0001);
            Put32(p, 12, kOddHeight);
            return p;
        }
        const size_t from = size_t(id - 1) * kPayloadPerPacket;
        const size_t n = std::min<size_t>(kPayloadPerPacket, image.size() - from);
        auto p = GvspDatagram(0, 3, block, id, n);
        std::copy(image.begin() + long(from), image.begin() + long(from + n), p.begin() + 8);
        return p;
    }
    // A payload packet of the block in the other header form (extended ids: flag,
    // 64-bit block id, 32-bit packet id) with another body: no part of a stream of
    // 16-bit ids.
    std::vector<uint8_t> Flipped(uint32_t id, size_t body) const {
        std::vector<uint8_t> p(20 + body, 0);
        p[4] = 0x80 | 3;
        Put32(p, 12, block);
        Put32(p, 16, id);
        for (size_t i = 20; i < p.size(); ++i) p[i] = uint8_t(0x3C ^ i);
        return p;
    }
    // The same header with another body: what a foreign or broken sender puts in.
    std::vector<uint8_t> Forged(uint32_t id, size_t body, uint8_t format = 3) const {
        auto p = GvspDatagram(0, format, block, id, body);
        for (size_t i = 8; i < p.size(); ++i) p[i] = uint8_t(0xA5 ^ i);
        return p;
    }
};

OddFrame MakeOddFrame(uint16_t block, uint8_t salt = 0) {
    OddFrame f;
    f.block = block;
    f.image.resize(kOddBytes);
    for (size_t i = 0; i < f.image.size(); ++i) f.image[i] = uint8_t(i * 11 + block * 17 + i / 253 + salt);
    return f;
}

class UdpStreamHostileTest : public UdpStreamTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        UdpStreamTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(other_.Open(), 0);
        ASSERT_EQ(other_.Bind(Ipv4Endpoint::FromHostOrder(kLoopbackIp + 1, 0)), 0);  // 127.0.0.2
    }
    bool Resend() const { return GetParam(); }
    void StartOdd() {
        Announce(kFramesPerRow, true, kOddBytes);
        ASSERT_EQ(Start(Resend()), 0);
    }
    void SendIds(const OddFrame& f, std::initializer_list<uint32_t> ids) {
        for (uint32_t id : ids) Send(f.Packet(id));
    }
    void SendWhole(const OddFrame& f) {
        for (uint32_t id = 0; id <= kTrailerId; ++id) Send(f.Packet(id));
    }
    // From another address of the camera's network.
    void SendFromOtherAddress(const std::vector<uint8_t>& datagram) {
        const auto to = Ipv4Endpoint::FromHostOrder(kLoopbackIp, uint16_t(hal_.Reg(0x0D00)));
        size_t sent = 0;
        ASSERT_EQ(other_.SendTo(datagram.data(), datagram.size(), to, &sent), 0);
    }
    // The next frame, which must be f delivered complete and exact.
    void ExpectExact(const OddFrame& f) {
        const Delivered d = Next();
        ASSERT_NE(d.handle, nullptr) << "no frame " << f.block;
        EXPECT_EQ(d.frameId, f.block);
        EXPECT_FALSE(d.incomplete) << "frame " << f.block;
        EXPECT_TRUE(d.bytes == f.image) << "frame " << f.block << " differs";
        ASSERT_EQ(stream_->QueueBuffer(d.handle), 0);
    }
    uint64_t ForeignDatagrams() {
        auto* hal = dynamic_cast<HALGvspUDP*>(stream_->StreamChannel());
        return hal ? hal->Socket().ForeignDatagrams() : 0;
    }

    tavric::platform::UdpSocket other_;
};

// The three senders a row writes through.
struct Senders {
    std::function<void(const std::vector<uint8_t>&)> camera, otherPort, otherAddress;
    void Send(const std::vector<uint8_t>& d) const { camera(d); }
    void SendFromOtherPort(const std::vector<uint8_t>& d) const { otherPort(d); }
    void SendFromOtherAddress(const std::vector<uint8_t>& d) const { otherAddress(d); }
    void SendIds(const OddFrame& f, std::initializer_list<uint32_t> ids) const {
        for (uint32_t id : ids) camera(f.Packet(id));
    }
    void SendWhole(const OddFrame& f) const {
        for (uint32_t id = 0; id <= kTrailerId; ++id) camera(f.Packet(id));
    }
};

// What a row sends for one frame of the camera's.
using Script = std::function<void(const Senders&, const OddFrame&)>;

struct Row {
    const char* name;
    Script send;
};

const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        // The packet before the short last one comes early: the prediction then points
        // at the short last slot, which must not take a whole packet cut short (read
        // past the buffer, counted whole and reported complete).
        {"reordered before the short last packet",
         [](const Senders& t, const OddFrame& f) {
             t.SendIds(f, {0, 1, 6, 2, 3, 4, 5, 7, 8});
         }},
        {"short last packet first",
         [](const Senders& t, const OddFrame& f) {
             t.SendIds(f, {0, 7, 1, 2, 3, 4, 5, 6, 8});
         }},
        // Formats 0 and 4..15 with a payload packet's ids are not pixels, and must not
        // make the real packet a duplicate.
        {"other formats before each payload packet",
         [](const Senders& t, const OddFrame& f) {
             t.Send(f.Packet(0));
             for (uint32_t id = 1; id <= kPayloads; ++id) {
                 for (uint8_t format : {uint8_t(0), uint8_t(4 + id), uint8_t(15)})
                     t.Send(f.Forged(id, kPayloadPerPacket, format));
                 t.Send(f.Packet(id));
             }
             t.Send(f.Packet(kTrailerId));
         }},
        // Whole blocks with the camera's next ids from another address come first.
        {"blocks from another address",
         [](const Senders& t, const OddFrame& f) {
             const OddFrame fake = MakeOddFrame(f.block, 99);
             for (uint32_t id = 0; id <= kTrailerId; ++id) t.SendFromOtherAddress(fake.Packet(id));
             t.SendWhole(f);
         }},
        // Every packet is preceded by a forged copy from the camera's address but
        // another port.
        {"flood from another port",
         [](const Senders& t, const OddFrame& f) {
             for (uint32_t id = 0; id <= kTrailerId; ++id) {
                 auto forged = f.Packet(id);
                 for (size_t i = 8; i < forged.size(); ++i) forged[i] ^= 0x5A;
                 t.SendFromOtherPort(forged);
                 t.Send(f.Packet(id));
             }
         }},
        // Before the leader and before each payload packet, a packet of the other
        // header form with the block's id and that payload packet's id.
        {"packets of the other header form",
         [](const Senders& t, const OddFrame& f) {
             t.Send(f.Flipped(1, kPayloadPerPacket));
             t.Send(f.Packet(0));
             for (uint32_t id = 1; id <= kPayloads; ++id) {
                 t.Send(f.Flipped(id, kPayloadPerPacket));
                 t.Send(f.Packet(id));
             }
             t.Send(f.Packet(kTrailerId));
         }},
        // A valid header with 0..35 payload bytes before each real payload packet
        // (the last one included) must not take the slot for good.
        {"short packets before the real ones",
         [](const Senders& t, const OddFrame& f) {
             t.Send(f.Packet(0));
             for (uint32_t id = 1; id <= kPayloads; ++id) {
                 t.Send(f.Forged(id, (id * 5 + f.block) % 36));
                 t.Send(f.Packet(id));
             }
             t.Send(f.Packet(kTrailerId));
         }},
        // A short packet with a higher id than the real last one, and one in the middle
        // that comes after a packet behind it.
        {"short packets that cannot be the last",
         [](const Senders& t, const OddFrame& f) {
             t.SendIds(f, {0, 1, 2});
             t.Send(f.Forged(6, 20));
             t.SendIds(f, {3, 4});
             t.Send(f.Forged(2, 8));
             t.SendIds(f, {5, 6, 7, 8});
         }},
    };
    return rows;
}

TEST_P(UdpStreamHostileTest, EveryRowDeliversTheCamerasFramesExactly) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        // A fresh acquisition per row: blocks 1.. again, a clean bitmap and counters.
        if (stream_->IsGrabbing()) {
            ASSERT_EQ(stream_->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), 0);
            ASSERT_EQ(stream_->FlushQueue(ACQ_QUEUE_ALL_DISCARD), 0);
            for (auto h : buffers_) ASSERT_EQ(stream_->RevokeBuffer(h, nullptr, nullptr), 0);
            buffers_.clear();
        }
        StartOdd();
        const Senders senders{[this](const std::vector<uint8_t>& d) { Send(d); },
                              [this](const std::vector<uint8_t>& d) { SendFromOtherPort(d); },
                              [this](const std::vector<uint8_t>& d) { SendFromOtherAddress(d); }};
        for (uint16_t block = 1; block <= kFramesPerRow; ++block) {
            const OddFrame f = MakeOddFrame(block);
            row.send(senders, f);
            ExpectExact(f);
            if (HasFatalFailure()) return;
        }
    }
    EXPECT_GT(ForeignDatagrams(), 0u);
    EXPECT_GE(stream_->OtherHeaderFormPackets(), uint64_t(kFramesPerRow)) << "counted, not taken";
}

// A camera that starts its ids again (a reboot after 40 blocks, say) is followed once
// it was silent for a block time-out, not after as many blocks as it had sent.
TEST_P(UdpStreamHostileTest, IdsThatStartAgainAreFollowedAfterABlockTimeOut) {
    StartOdd();
    for (uint16_t block = 1; block <= 40; ++block) {
        const OddFrame f = MakeOddFrame(block);
        SendWhole(f);
        ExpectExact(f);
    }
    // The camera restarts at 1; the first blocks may fall within the time-out.
    uint16_t block = 1;
    Delivered d;
    for (; block < 200 && !d.handle; ++block) {
        SendWhole(MakeOddFrame(block));
        d = Next(20);
    }
    ASSERT_NE(d.handle, nullptr) << "the restarted camera was never followed";
    const OddFrame first = MakeOddFrame(uint16_t(d.frameId));
    EXPECT_LT(d.frameId, 20u);
    EXPECT_FALSE(d.incomplete);
    EXPECT_TRUE(d.bytes == first.image);
    ASSERT_EQ(stream_->QueueBuffer(d.handle), 0);
    for (int i = 0; i < 3; ++i, ++block) {
        const OddFrame f = MakeOddFrame(block);
        SendWhole(f);
        ExpectExact(f);
    }
    // The frames lost in the silence, not a wrap's worth.
    EXPECT_LT(Info64(STREAM_INFO_MISSED_IMAGE_COUNT), 200u);
}

// A jump far beyond any block in flight (0x9000 ahead, which 16-bit ids read as
// older) is followed at once; a straggler close behind is still dropped.
TEST_P(UdpStreamHostileTest, AFarJumpIsFollowedAtOnceAndStragglersAreNot) {
    StartOdd();
    for (uint16_t block = 1; block <= 2; ++block) {
        const OddFrame f = MakeOddFrame(block);
        SendWhole(f);
        ExpectExact(f);
    }
    const OddFrame jumped = MakeOddFrame(0x9003);
    SendWhole(jumped);
    ExpectExact(jumped);
    SendWhole(MakeOddFrame(0x9001));  // close behind: a straggler
    const OddFrame next = MakeOddFrame(0x9004);
    SendWhole(next);
    ExpectExact(next);
}

// The datagram sequences every GVSP receiver shares (reorder, duplicates, the short
// last packet, forged far block ids, wraps, the other header form, stragglers),
// sent by the camera: each row's blocks complete and byte-exact, in order, and no
// other block complete. A block after the row's last one ends the row.
TEST_P(UdpStreamHostileTest, TheSharedSequencesDeliverEachRowsBlocks) {
    namespace seq = tavric::testing::gvsp_sequences;
    const seq::Geometry g{kPayloadPerPacket, 5 * kPayloadPerPacket + 20};
    for (const seq::Sequence& row : seq::Sequences(g)) {
        if (row.extendedIds) continue;  // the stream negotiated standard ids
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CompleteBlocksOf(row, g, g.imageBytes, [this] { return Start(Resend()); }), row.complete);
    }
}

// A payload lost for good counts as one missed packet with either grab thread, and a
// block lost whole as one missed image with its packets: the counters mean the same.
TEST_P(UdpStreamHostileTest, LostPacketsAndBlocksCountAlikeOnBothThreads) {
    StartOdd();
    const OddFrame first = MakeOddFrame(1), third = MakeOddFrame(3), fourth = MakeOddFrame(4);
    SendIds(first, {0, 1, 2, 4, 5, 6, 7, kTrailerId});  // payload 3 lost
    SendWhole(third);                                   // block 2 lost whole
    SendWhole(fourth);
    Delivered d = Next();
    ASSERT_NE(d.handle, nullptr);
    EXPECT_EQ(d.frameId, 1u);
    EXPECT_TRUE(d.incomplete);
    ASSERT_EQ(stream_->QueueBuffer(d.handle), 0);
    ExpectExact(third);
    ExpectExact(fourth);
    EXPECT_EQ(Info64(STREAM_INFO_MISSED_IMAGE_COUNT), 1u);
    EXPECT_EQ(Info64(STREAM_INFO_MISSED_PACKET_COUNT), 1u + kTrailerId + 1);
}

INSTANTIATE_TEST_SUITE_P(BothGrabThreads, UdpStreamHostileTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Resend") : std::string("NoResend"); });

}  // namespace
}  // namespace GenTL
