// The system-wide action command on a network of its own: a namespace pair whose
// camera side listens on the GVCP port and sees every datagram byte for byte, with
// the host's address list fixed per test.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gentl/modules/system.h"
#include "netns/netns_pair.h"
#include "platform/host_adapters.h"
#include "platform/ipv4.h"
#include "platform/system_error.h"
#include "platform/udp_socket.h"
#include "stored_error.h"

namespace {

using namespace GenTL;
using tavric::testing::NetnsPair;
using tavric::testing::StoredEntries;
namespace plat = tavric::platform;

// One datagram as the camera side saw it, with the sender's address in dotted form, which tells
// which host address it was sent from.
struct Datagram {
    std::vector<uint8_t> bytes;
    std::string from;
};

// Uses EXPECT because ASSERT cannot return from a function that yields a value; a bad literal
// therefore fails the test but lets it run on.
uint32_t Address(const char* text) {
    uint32_t nbo = 0;
    EXPECT_TRUE(plat::ParseIpv4(text, &nbo)) << text;
    return nbo;
}

// UseAddresses decides which host addresses System believes in, System sends its datagrams from
// them, and Received collects what reaches camera_. The addresses need not exist on the host,
// which is how the tests provoke a bind failure.
class ActionCommand : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        // The added addresses share the /16 network of the camera side, so datagrams sent from
        // them can reach it as well.
        ASSERT_TRUE(pair_->AddHostAddress("169.254.20.1/16"));
        ASSERT_TRUE(pair_->AddHostAddress("169.254.30.1/16"));
        bool bound = false;
        // A socket belongs to the network namespace in which it is created, so it is opened inside
        // the camera's and can then be read from the test's own. The outcome is carried out in
        // bound because an ASSERT in the lambda would leave only the lambda.
        pair_->RunInCamera(
            [&] { bound = camera_.Open() == 0 && camera_.Bind(plat::Ipv4Endpoint::FromHostOrder(0, 3956)) == 0; });
        ASSERT_TRUE(bound);
        // The call hands back the source that was in force, which TearDown puts back.
        previous_ = System::SetActionCommandAdapterSource(nullptr);
    }
    void TearDown() override {
        // The source is static state of System, so a list left behind would reach the tests that
        // run later in this process.
        System::SetActionCommandAdapterSource(previous_);
        camera_.Close();
        pair_.reset();
    }
    // The host's addresses, as the adapter list would give them.
    void UseAddresses(std::vector<const char*> addresses, uint32_t error = 0) {
        // The lambda outlives this call and therefore captures by value. With an error it returns
        // the code and adds no adapter; with an empty list it still adds one adapter, which merely
        // has no address.
        System::SetActionCommandAdapterSource([addresses, error](std::vector<plat::HostAdapter>* adapters) {
            if (error) return error;
            plat::HostAdapter adapter;
            adapter.name = "veth";
            for (const char* a : addresses) adapter.ipv4.push_back({Address(a), Address("255.255.0.0")});
            adapters->push_back(adapter);
            return uint32_t{0};
        });
    }
    // The datagrams that reach the camera side: the first within 2 s, further ones
    // until none follows within 200 ms.
    std::vector<Datagram> Received() {
        std::vector<Datagram> got;
        camera_.SetReceiveTimeout(2000);
        for (;;) {
            uint8_t buffer[600];
            size_t length = 0;
            plat::Ipv4Endpoint from;
            // A time-out ends the collection like any other failure, so an empty result means that
            // nothing came within the first 2 s.
            if (camera_.ReceiveFrom(buffer, sizeof buffer, &length, &from) != 0) break;
            got.push_back({std::vector<uint8_t>(buffer, buffer + length), plat::Ipv4ToString(from.addressNbo)});
            // Once something has arrived the rest should follow closely, so the shorter wait keeps
            // the test quick.
            camera_.SetReceiveTimeout(200);
        }
        return got;
    }

    std::unique_ptr<NetnsPair> pair_;
    plat::UdpSocket camera_;
    plat::HostAdapterSource previous_;
};

TEST_F(ActionCommand, OneDatagramFromEveryHostAddress) {
    UseAddresses({"169.254.10.1", "169.254.20.1", "169.254.30.1"});
    const uint32_t camera = 0xA9FE0A02;  // 169.254.10.2
    ASSERT_EQ(System::SendActionCommand(0x11223344, 0x55667788, 0x99AABBCC, camera, 0), 0);
    const auto plain = Received();
    ASSERT_EQ(plain.size(), 3u);
    // Key 0x42, flag 0x01 for an acknowledge request, command 0x0100, length 0x000C and request id
    // 0xFFFF. The 12 bytes of payload are the three arguments in call order, each big-endian.
    const std::vector<uint8_t> expected = {0x42, 0x01, 0x01, 0x00, 0x00, 0x0C, 0xFF, 0xFF, 0x11, 0x22,
                                           0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};
    std::vector<std::string> sources;
    for (const Datagram& d : plain) {
        EXPECT_EQ(d.bytes, expected);
        sources.push_back(d.from);
    }
    // Compared as a list, so the order of sending has to follow the order of the addresses too.
    EXPECT_EQ(sources, (std::vector<std::string>{"169.254.10.1", "169.254.20.1", "169.254.30.1"}));

    ASSERT_EQ(System::SendActionCommand(1, 2, 3, camera, 0x0102030405060708), 0);
    const auto scheduled = Received();
    ASSERT_EQ(scheduled.size(), 3u);
    for (const Datagram& d : scheduled) {
        // A non-zero time adds 8 bytes, 20 + 8 = 28, and sets the top flag bit: 0x01 becomes 0x81.
        // A time of zero, as in the first call, leaves both out.
        ASSERT_EQ(d.bytes.size(), 28u);
        EXPECT_EQ(d.bytes[1], 0x81) << "acknowledge requested, action time present";
        EXPECT_EQ(d.bytes[4], 0x00);
        EXPECT_EQ(d.bytes[5], 20) << "the payload with the time";
        EXPECT_EQ(d.bytes[6], 0xFF);
        EXPECT_EQ(d.bytes[7], 0xFF);
        EXPECT_EQ(std::vector<uint8_t>(d.bytes.begin() + 20, d.bytes.end()),
                  (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    }
}

TEST_F(ActionCommand, BroadcastReachesTheAttachedNetworkButNotLoopback) {
    // Loopback stands first, so a failure there that ended the sending would leave the camera
    // without its datagram.
    UseAddresses({"127.0.0.1", "169.254.10.1"});
    ASSERT_EQ(System::SendActionCommand(7, 8, 9, 0xFFFFFFFF, 0), 0);
    const auto got = Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].from, "169.254.10.1");
    EXPECT_EQ(got[0].bytes.size(), 20u);
}

TEST_F(ActionCommand, ABindFailureStopsAfterTheEarlierDatagrams) {
    // 10.99.99.99 is on no adapter of this namespace: binding to it fails.
    UseAddresses({"169.254.10.1", "10.99.99.99", "169.254.30.1"});
    // The addresses are served in turn and a failed bind ends the run. The first datagram is
    // already out by then and is not taken back, so an error does not mean that nothing was sent.
    EXPECT_EQ(System::SendActionCommand(1, 1, 1, 0xA9FE0A02, 0), GC_ERR_ERROR);
    const auto stored = StoredEntries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].code, GC_ERR_ERROR);
    EXPECT_EQ(stored[0].message, "Generic error occurred");
    const auto got = Received();
    ASSERT_EQ(got.size(), 1u) << "the first went out, the third was not tried";
    EXPECT_EQ(got[0].from, "169.254.10.1");
}

TEST_F(ActionCommand, NothingSentIsAFailureAndNoAddressesIsNone) {
    UseAddresses({"169.254.10.1"});
    EXPECT_EQ(System::SendActionCommand(1, 1, 1, 0x0A010203, 0), GC_ERR_ERROR) << "10.1.2.3 has no route here";
    // The stored error is read twice in a row, which works because reading it does not clear it.
    ASSERT_EQ(StoredEntries().size(), 1u);
    EXPECT_EQ(StoredEntries()[0].message, "Generic error occurred");
    UseAddresses({});
    // Having no address to send from counts as success, unlike the call above, which had an
    // address but could not send anything.
    EXPECT_EQ(System::SendActionCommand(1, 1, 1, 0xA9FE0A02, 0), 0);
    UseAddresses({}, plat::kSysNotEnoughMemory);
    EXPECT_EQ(System::SendActionCommand(1, 1, 1, 0xA9FE0A02, 0), GC_ERR_ERROR) << "the list cannot be had";
}

TEST_F(ActionCommand, FireRegisterSendsTheStoredParameters) {
    UseAddresses({"169.254.10.1"});
    System system;
    struct Write {
        uint64_t address;
        uint64_t value;
        size_t size;
    } writes[] = {{0x4200, 0xDEADBEEF, 4},
                  {0x4300, 0x00000010, 4},
                  {0x4400, 0xFFFFFFFF, 4},
                  {0x4500, 0xA9FE0A02, 4},
                  {0x4600, 0x0000000100000002, 8}};
    for (const Write& w : writes) {
        // WritePort takes the size by pointer, so it gets a copy and the table stays constant. A
        // 4-byte write reads the low half of the 64-bit value on a little-endian host.
        size_t size = w.size;
        ASSERT_EQ(system.WritePort(w.address, &w.value, &size), 0) << std::hex << w.address;
    }
    uint64_t zero = 0;
    size_t size = 8;
    ASSERT_EQ(system.WritePort(0x4000, &zero, &size), 0) << "any value fires";
    const auto got = Received();
    // A single datagram after six writes shows that storing a parameter sends nothing; only the
    // write to 0x4000 does.
    ASSERT_EQ(got.size(), 1u);
    // The stored time is not zero, so this is the long form: flags 0x81 and length 0x14, which is
    // 20. The destination is used for sending and does not appear in the payload.
    const std::vector<uint8_t> expected = {0x42, 0x81, 0x01, 0x00, 0x00, 0x14, 0xFF, 0xFF, 0xDE, 0xAD,
                                           0xBE, 0xEF, 0x00, 0x00, 0x00, 0x10, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02};
    EXPECT_EQ(got[0].bytes, expected);
}

}  // namespace
