// The batched datagram source of the receive loop without resend, on a real socket
// on loopback in a private namespace: loopback queues every datagram before the
// first receive, so one batch brings them all, each payload received to the place
// of the packet its slot is foreseen to hold. A mispredicted payload is moved to its
// own place as the loop moves it; only the datagrams still to be taken whose
// payloads lie there are put back together whole first, and every packet must end
// up with its own bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "gentl/hal/hal_gvsp_udp.h"
#include "gentl/hal/udp/direct_batch.h"
#include "netns/netns_pair.h"
#include "platform/udp_socket.h"
#include "tests/gentl/hal/udp/udp_stream_fixture.h"
#include "tests/gentl/modules/stored_error.h"

namespace GenTL {
namespace {

using tavric::testing::GvspDatagram;

constexpr uint32_t kHeader = 8;        // standard ids
constexpr uint32_t kPayload = 64;      // per packet
constexpr uint32_t kPacketSize = 200;  // a whole datagram's slot
constexpr uint32_t kPackets = 8;       // payload packets 1..8

std::vector<uint8_t> Payload(uint32_t id) {
    std::vector<uint8_t> p(kPayload);
    for (uint32_t i = 0; i < kPayload; ++i) p[i] = uint8_t(id * 37 + i * 3 + 1);
    return p;
}

std::vector<uint8_t> Datagram(uint32_t id) {
    auto d = GvspDatagram(0, 3, 1, id, kPayload);
    const auto p = Payload(id);
    std::copy(p.begin(), p.end(), d.begin() + kHeader);
    return d;
}

uint32_t PacketId(const uint8_t* header) { return uint32_t(header[5]) << 16 | uint32_t(header[6]) << 8 | header[7]; }

class DirectBatchTest : public ::testing::Test {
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
    void Send(const std::vector<uint32_t>& ids) {
        const auto to = Ipv4Endpoint::FromHostOrder(0x7F000001, hal_.Socket().LocalAddress().HostPort());
        for (uint32_t id : ids) {
            const auto d = Datagram(id);
            size_t sent = 0;
            ASSERT_EQ(camera_.SendTo(d.data(), d.size(), to, &sent), 0);
        }
    }

    HALGvspUDP hal_;
    tavric::platform::UdpSocket camera_;
    std::vector<uint8_t> image_ = std::vector<uint8_t>(kPackets * kPayload, 0);
};

// The loop's handling of each datagram in the order sent: which slots of the batch
// came whole (put back together before a move would have written over them).
TEST_F(DirectBatchTest, AMovedPayloadRebuildsOnlyTheDatagramsWhosePlacesItTakes) {
    const struct {
        const char* name;
        std::vector<uint32_t> sent;
        std::set<uint32_t> whole;  // slots, from 0
    } cases[] = {
        {"in order", {1, 2, 3, 4, 5, 6, 7, 8}, {}},           {"two swapped", {1, 2, 4, 3, 5, 6, 7, 8}, {3}},
        {"one late", {1, 2, 3, 5, 6, 7, 4, 8}, {4, 5, 6}},    {"one lost", {1, 2, 4, 5, 6, 7, 8}, {3, 4, 5, 6}},
        {"the first late", {2, 3, 1, 4, 5, 6, 7, 8}, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(image_.begin(), image_.end(), uint8_t(0));
        udp_engine::DirectBatches batches(hal_, kPacketSize, kHeader, kPayload);
        ASSERT_TRUE(batches.Active());
        Send(c.sent);
        std::set<uint32_t> whole;
        for (uint32_t slot = 0; slot < c.sent.size(); ++slot) {
            SocketDatagram d;
            ASSERT_EQ(batches.Next(image_.data(), image_.size(), 1, kPackets, 1000, &d), GC_ERR_SUCCESS);
            ASSERT_EQ(d.status, GC_ERR_SUCCESS);
            ASSERT_EQ(d.length, kHeader + kPayload);
            const uint32_t id = PacketId(d.data);
            ASSERT_EQ(id, c.sent[slot]);
            uint8_t* const own = image_.data() + (id - 1) * kPayload;
            if (!d.payload) whole.insert(slot);
            if (d.payload == own) continue;
            const uint8_t* from = d.payload ? d.payload : d.data + kHeader;
            batches.UnplaceAt(own, kPayload);
            std::memmove(own, from, kPayload);
        }
        EXPECT_EQ(whole, c.whole);
        for (uint32_t id : c.sent) {
            const auto want = Payload(id);
            EXPECT_TRUE(std::equal(want.begin(), want.end(), image_.begin() + long((id - 1) * kPayload)))
                << "packet " << id;
        }
    }
}

// A move longer than a payload (a datagram of more than a packet's bytes) reaches
// into the next place too: both datagrams placed there come whole with their own
// bytes, the one after them stays placed.
TEST_F(DirectBatchTest, AMoveAcrossTwoPlacesRebuildsBothDatagrams) {
    udp_engine::DirectBatches batches(hal_, kPacketSize, kHeader, kPayload);
    Send({1, 2, 3, 4});
    SocketDatagram d;
    ASSERT_EQ(batches.Next(image_.data(), image_.size(), 1, kPackets, 1000, &d), GC_ERR_SUCCESS);
    ASSERT_EQ(d.payload, image_.data());
    // The end of packet 2's place and the start of packet 3's.
    batches.UnplaceAt(image_.data() + 2 * kPayload - 4, 8);
    std::fill(image_.begin() + kPayload, image_.begin() + 3 * kPayload, uint8_t(0xEE));
    for (uint32_t id = 2; id <= 4; ++id) {
        SCOPED_TRACE(id);
        ASSERT_EQ(batches.Next(image_.data(), image_.size(), 1, kPackets, 1000, &d), GC_ERR_SUCCESS);
        ASSERT_EQ(PacketId(d.data), id);
        if (id == 4) {
            EXPECT_EQ(d.payload, image_.data() + 3 * kPayload);
            continue;
        }
        ASSERT_EQ(d.payload, nullptr);
        ASSERT_EQ(d.length, kHeader + kPayload);
        const auto want = Payload(id);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), d.data + kHeader));
    }
}

}  // namespace
}  // namespace GenTL
