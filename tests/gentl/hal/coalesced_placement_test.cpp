// The receive socket's coalesced receives (UDP GRO on the host's end of a namespace
// pair) with the payloads placed: however many datagrams each coalesced receive
// brings, the n-th datagram taken lands at the n-th place, so a sender's datagrams
// in order never need a move.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "gentl/hal/overlapped_socket.h"
#include "netns/netns_pair.h"
#include "tests/gentl/modules/stored_error.h"
#include "tests/support/scoped_work_dir.h"

namespace GenTL {
namespace {

using tavric::platform::UdpSocket;

constexpr uint32_t kHeader = 8;
constexpr uint32_t kPayload = 992;
constexpr uint32_t kWhole = kHeader + kPayload;
constexpr uint32_t kShort = 500;  // ends the system's run of equal datagrams

uint8_t ByteOf(uint32_t seq, uint32_t i) { return uint8_t(seq * 7 + i); }

// Runs of equal datagrams of varied lengths, each ended by a short one: the
// coalesced receives then bring 2 to 31 datagrams, each run a different number.
std::vector<uint32_t> Lengths() {
    std::vector<uint32_t> lengths;
    for (const uint32_t run : {5u, 1u, 12u, 3u, 30u, 2u, 7u, 1u, 20u, 4u, 9u, 6u, 25u, 2u, 11u})
        for (uint32_t k = 0; k <= run; ++k) lengths.push_back(k < run ? kWhole : kShort);
    return lengths;
}

TEST(CoalescedPlacement, TheNthDatagramTakenLandsAtTheNthPlace) {
    tavric::testing::ScopedWorkDir dir;
    ASSERT_TRUE(dir.Ok());
    std::string why;
    auto pair = tavric::testing::NetnsPair::Create(&why);
    if (!pair) GTEST_SKIP() << why;
    if (!pair->SwitchOnHostGro(&why)) {
        if (tavric::testing::OrdinaryUser()) GTEST_SKIP() << why << " (an ordinary user may not set it)";
        FAIL() << why;
    }
    OverlappedSocket::ResetPortRangeForTesting();
    OverlappedSocket::AllowReceiveRingForTesting(false);  // coalescing is the socket's own queue's
    OverlappedSocket s;
    in_addr a{};
    ASSERT_EQ(inet_pton(AF_INET, pair->HostAddress().c_str(), &a), 1);
    ASSERT_EQ(s.OpenAndBindSocket(Ipv4Endpoint::FromHostOrder(ntohl(a.s_addr), 0)), 0);
    const std::vector<uint32_t> lengths = Lengths();
    const uint32_t total = uint32_t(lengths.size());
    // The first receive asks for coalescing: one that finds nothing queued.
    SocketDatagram* d = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(s.ReceiveBatch(kWhole, 1, &d, &count), GC_ERR_TIMEOUT);
    tavric::testing::ClearStoredError();
    // Everything is queued before the first receive that takes it.
    pair->RunInCamera([&] {
        UdpSocket camera;
        ASSERT_EQ(camera.Open(), 0);
        std::vector<uint8_t> datagram(kWhole);
        for (uint32_t seq = 0; seq < total; ++seq) {
            std::memcpy(datagram.data(), &seq, sizeof seq);
            for (uint32_t i = kHeader; i < lengths[seq]; ++i) datagram[i] = ByteOf(seq, i);
            size_t sent = 0;
            ASSERT_EQ(camera.SendTo(datagram.data(), lengths[seq], s.LocalAddress(), &sent), 0);
        }
    });
    std::vector<uint8_t> frame(size_t(total) * kPayload);
    BatchPlacement placement;
    placement.headerLength = kHeader;
    placement.payloadLength = kPayload;
    uint32_t taken = 0;
    while (taken < total) {
        placement.count = std::min(kReceiveBatchDatagrams, total - taken);
        for (uint32_t i = 0; i < placement.count; ++i)
            placement.payloads[i] = frame.data() + size_t(taken + i) * kPayload;
        ASSERT_EQ(s.ReceiveBatch(kWhole, 2000, &d, &count, &placement), 0) << "after " << taken;
        for (uint32_t i = 0; i < count && taken < total; ++i, ++taken) {
            uint32_t seq = 0;
            std::memcpy(&seq, d[i].data, sizeof seq);
            ASSERT_EQ(seq, taken) << "a datagram lost or out of order";
            ASSERT_EQ(d[i].status, GC_ERR_SUCCESS);
            ASSERT_EQ(d[i].length, lengths[seq]) << seq;
            // Placed where foreseen, with its own bytes.
            ASSERT_EQ(d[i].payload, placement.payloads[i]) << "datagram " << seq << " not at its place";
            for (uint32_t b = kHeader; b < lengths[seq]; ++b)
                ASSERT_EQ(d[i].payload[b - kHeader], ByteOf(seq, b)) << seq << " byte " << b;
        }
    }
    EXPECT_GT(s.CoalescedDatagrams(), total / 2) << "the receives did not come coalesced";
    s.Close();
    OverlappedSocket::ResetPortRangeForTesting();
    OverlappedSocket::AllowReceiveRingForTesting(true);
}

}  // namespace
}  // namespace GenTL
