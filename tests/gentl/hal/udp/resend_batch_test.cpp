// The batched datagram source of the grab thread with resend, on a real socket on
// loopback in a private namespace: loopback queues every datagram before the first
// receive, so one batch brings them all, each payload received to the place of the
// packet its slot is foreseen to hold. Each datagram taken is then handled as the
// resend turn handles it (a payload of the block copied from where it came to its
// own place, anything else read whole): every packet must end up with its own
// bytes, every other datagram whole, and only the datagrams whose places a copy
// takes may come whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "gentl/hal/hal_gvsp_udp.h"
#include "gentl/hal/udp/resend_batch.h"
#include "netns/netns_pair.h"
#include "platform/udp_socket.h"
#include "tests/gentl/hal/udp/udp_stream_fixture.h"
#include "tests/gentl/modules/stored_error.h"

namespace GenTL::resend_batch_test {
namespace {

using tavric::testing::GvspDatagram;

constexpr uint32_t kHeader = 8;                      // standard ids
constexpr uint32_t kPacketSize = 64 + kHeader + 28;  // the negotiated (IP) packet size
constexpr uint32_t kPayload = kPacketSize - 28 - 8;  // 64 per packet
constexpr uint32_t kPackets = 8;                     // payload packets 1..8
constexpr uint16_t kBlock = 1, kOtherBlock = 2;

// What the camera sends: a payload packet of a block, or a trailer.
struct Sent {
    uint32_t id = 0;
    uint16_t block = kBlock;
    uint8_t format = 3;
    uint8_t copy = 0;  // a payload's second copy has other bytes
};

std::vector<uint8_t> Payload(uint16_t block, uint32_t id, uint8_t copy = 0) {
    std::vector<uint8_t> p(kPayload);
    for (uint32_t i = 0; i < kPayload; ++i) p[i] = uint8_t(id * 37 + i * 3 + block * 101 + copy * 59 + 1);
    return p;
}

std::vector<uint8_t> Datagram(const Sent& s) {
    if (s.format != 3) {
        auto d = GvspDatagram(0, s.format, s.block, s.id, 8);
        d[10] = 0, d[11] = 1;  // an image block's trailer
        return d;
    }
    auto d = GvspDatagram(0, 3, s.block, s.id, kPayload);
    const auto p = Payload(s.block, s.id, s.copy);
    std::copy(p.begin(), p.end(), d.begin() + kHeader);
    return d;
}

class ResendBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
        OverlappedSocket::ResetPortRangeForTesting();
        tavric::testing::ClearStoredError();
        ASSERT_EQ(hal_.Socket().OpenAndBindSocket(Ipv4Endpoint::FromHostOrder(0x7F000001, 0)), 0);
        ASSERT_EQ(camera_.Open(), 0);
        ASSERT_EQ(camera_.Bind(Ipv4Endpoint::FromHostOrder(0x7F000001, 0)), 0);
    }
    void TearDown() override {
        hal_.Socket().Close();
        OverlappedSocket::ResetPortRangeForTesting();
    }
    void Send(const std::vector<Sent>& sent) {
        const auto to = Ipv4Endpoint::FromHostOrder(0x7F000001, hal_.Socket().LocalAddress().HostPort());
        for (const Sent& s : sent) {
            const auto d = Datagram(s);
            size_t sent = 0;
            ASSERT_EQ(camera_.SendTo(d.data(), d.size(), to, &sent), 0);
        }
    }

    HALGvspUDP hal_;
    tavric::platform::UdpSocket camera_;
};

TEST_F(ResendBatchTest, ADisplacedPayloadRebuildsOnlyTheDatagramsWhosePlacesItTakes) {
    const struct {
        const char* name;
        uint32_t first;  // the next packet id the block expects
        std::vector<Sent> sent;
        std::set<uint32_t> whole;  // slots, from 0, that came whole
    } cases[] = {
        {"in order", 1, {{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}}, {}},
        {"two swapped", 1, {{1}, {2}, {4}, {3}, {5}, {6}, {7}, {8}}, {3}},
        // The rest of the batch one place early: moved at once, nothing rebuilt.
        {"one lost", 1, {{1}, {2}, {4}, {5}, {6}, {7}, {8}}, {}},
        {"two lost", 1, {{1}, {3}, {4}, {6}, {7}, {8}}, {}},
        {"one late", 1, {{1}, {2}, {3}, {5}, {6}, {7}, {4}, {8}}, {6}},
        {"a reorder and a loss", 1, {{1}, {3}, {2}, {5}, {6}, {8}, {7}}, {2}},
        // Packets 1 and 2 came before the batch: resent ones go before its places.
        {"resent packets and a trailer", 3, {{3}, {1}, {4}, {9, kBlock, 2}, {5}, {2}}, {3}},
        {"another block's packet", 1, {{1}, {1, kOtherBlock}, {2}, {3}}, {1}},
        // A lost packet, then a trailer inside the run's new places.
        {"a loss before a trailer", 1, {{1}, {3}, {4}, {9, kBlock, 2}, {5}}, {3}},
        // An early packet taken first: what follows it, one place early, is moved one
        // by one.
        {"an early packet, then a loss", 1, {{1}, {7}, {4}, {5}, {6}}, {3, 4}},
        // A second copy of a packet taken already (other bytes) is a duplicate: it
        // never reaches the first one's place.
        {"a duplicate behind an early packet", 1, {{1}, {5}, {2}, {5, kBlock, 3, 1}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image(kPackets * kPayload, 0);
        udp_engine::ResendBatches batches(hal_, kPacketSize, false);
        ASSERT_TRUE(batches.Active());
        ASSERT_GT(batches.Foresee(kBlock, c.first, image.data(), image.size(), 256), 0u);
        Send(c.sent);
        ASSERT_EQ(batches.Receive(1000), GC_ERR_SUCCESS);
        std::set<uint32_t> whole, placed;
        for (uint32_t slot = 0; slot < c.sent.size(); ++slot) {
            SCOPED_TRACE(slot);
            ASSERT_FALSE(batches.Empty()) << "the batch came short";
            SocketDatagram& d = batches.Take();
            ASSERT_EQ(d.status, GC_ERR_SUCCESS);
            const Sent& s = c.sent[slot];
            const auto want = Datagram(s);
            ASSERT_EQ(d.length, want.size());
            ASSERT_TRUE(std::equal(want.begin(), want.begin() + kHeader, d.data));
            if (!d.payload) whole.insert(slot);
            if (s.format != 3 || s.block != kBlock) {
                EXPECT_EQ(d.payload, nullptr) << "read whole";
                EXPECT_TRUE(std::equal(want.begin(), want.end(), d.data)) << "not whole";
                continue;
            }
            // As the turn places it (ParseGVSPPayloadBytes), a duplicate dropped.
            if (!placed.insert(s.id).second) continue;
            uint8_t* const own = image.data() + (s.id - 1) * kPayload;
            const uint8_t* from = d.payload ? d.payload : d.data + kHeader;
            if (from != own) std::memcpy(own, from, kPayload);
        }
        EXPECT_TRUE(batches.Empty());
        EXPECT_EQ(whole, c.whole);
        for (const Sent& s : c.sent) {
            if (s.format != 3 || s.block != kBlock || s.copy != 0) continue;
            const auto want = Payload(kBlock, s.id);
            EXPECT_TRUE(std::equal(want.begin(), want.end(), image.begin() + long((s.id - 1) * kPayload)))
                << "packet " << s.id;
        }
    }
}

// A run is moved only while the buffer may be written: where the writer refuses,
// the datagrams whose places the first copy takes come whole.
TEST_F(ResendBatchTest, ARunIsMovedOnlyWhereTheWriterAllowsIt) {
    for (const bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "allowed" : "refused");
        std::vector<uint8_t> image(kPackets * kPayload, 0);
        int asked = 0;
        udp_engine::ResendBatches batches(hal_, kPacketSize, false, [&](const std::function<void()>& write) {
            ++asked;
            if (allowed) write();
            return allowed;
        });
        ASSERT_EQ(batches.Foresee(kBlock, 1, image.data(), image.size(), 256), kPackets);
        Send({{1}, {3}, {4}});
        ASSERT_EQ(batches.Receive(1000), GC_ERR_SUCCESS);
        EXPECT_EQ(batches.Take().payload, image.data());
        SocketDatagram& three = batches.Take();
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(three.payload, allowed ? image.data() + 2 * kPayload : image.data() + kPayload);
        SocketDatagram& four = batches.Take();
        if (allowed) {
            EXPECT_EQ(four.payload, image.data() + 3 * kPayload);
        } else {
            EXPECT_EQ(four.payload, nullptr);  // where three's copy goes
            const auto want = Datagram({4});
            EXPECT_TRUE(std::equal(want.begin(), want.end(), four.data));
        }
    }
}

// Before the buffer is handed on, the datagrams still to be taken leave it whole.
TEST_F(ResendBatchTest, UnplaceLeavesEveryDatagramStillToBeTakenWhole) {
    std::vector<uint8_t> image(kPackets * kPayload, 0);
    udp_engine::ResendBatches batches(hal_, kPacketSize, false);
    ASSERT_EQ(batches.Foresee(kBlock, 1, image.data(), image.size(), 256), kPackets);
    Send({{1}, {2}, {3}});
    ASSERT_EQ(batches.Receive(1000), GC_ERR_SUCCESS);
    EXPECT_EQ(batches.Take().payload, image.data());
    batches.Unplace();
    std::fill(image.begin(), image.end(), uint8_t(0xEE));
    for (uint32_t id = 2; id <= 3; ++id) {
        SCOPED_TRACE(id);
        ASSERT_FALSE(batches.Empty());
        SocketDatagram& d = batches.Take();
        const auto want = Datagram({id});
        EXPECT_EQ(d.payload, nullptr);
        ASSERT_EQ(d.length, want.size());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), d.data));
    }
    EXPECT_TRUE(batches.Empty());
}

}  // namespace
}  // namespace GenTL::resend_batch_test
