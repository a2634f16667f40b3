// The TCP stand-in of the RDMA provider against a scripted peer on loopback, in a
// private namespace: adapters and start-ups, the region and depth rules, message
// delivery into posted receives, flow control, the connection's set-up and end.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include "netns/netns_pair.h"
#include "platform/network_direct.h"
#include "platform/tcp_rdma_provider.h"
#include "tests/platform/rdma_host.h"
#include "tests/platform/rdma_peer.h"

namespace tavric::platform {
namespace {

using namespace std::chrono_literals;
using tavric::testing::RdmaPeer;

constexpr uint32_t kLoopback = 0x7F000001;

// The port stays 0 where it has no meaning, as in an adapter's address, or where any free local
// port will do, as in Bind.
Ipv4Endpoint Loopback(uint16_t port = 0) { return Ipv4Endpoint::FromHostOrder(kLoopback, port); }

// Test bytes that show up misplaced data. The step of 7 alone would repeat every 256 bytes; the (i
// >> 11) term adds one for each further 2 KiB, so a 2 KiB block written in place of its neighbour
// differs too. With seed 1 the bytes begin 1, 8, 15, and byte 2048 is 2, not 1 again.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7 + (i >> 11));
    return v;
}

// One host on 127.0.0.1 through the installed stand-in, and a scripted peer.
class RdmaHost : public ::testing::Test {
protected:
    // The provider has to be installed before NdStartup, which then counts on it, and started
    // before h_ opens the adapter. A skip leaves here with provider_ still null, and gtest runs
    // TearDown all the same.
    void SetUp() override {
        std::string why;
        if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
        TcpRdmaAdapter a;
        a.addressNbo = Loopback().addressNbo;
        provider_ = std::make_shared<TcpRdmaProvider>(std::vector<TcpRdmaAdapter>{a});
        SetNetworkDirectProvider(provider_);
        ASSERT_EQ(NdStartup(), kNdSuccess);
        ASSERT_NO_FATAL_FAILURE(h_.Open(Loopback()));
        // Room for 4 receives and 4 sends. The fixture's address is the pair's context, which
        // results hand back as queuePairContext.
        ASSERT_NO_FATAL_FAILURE(h_.MakeQueuePair(4, this));
        ASSERT_TRUE(peer_.Listen(kLoopback));
    }
    // The host's objects go first, then the start-up is given back. The count must be 0
    // afterwards, so a test that starts up again without its own cleanup fails here. A null
    // provider_ means SetUp skipped and there is nothing to undo.
    void TearDown() override {
        h_.Release();
        if (provider_) {
            EXPECT_EQ(NdCleanup(), kNdSuccess);
            EXPECT_EQ(provider_->Startups(), 0);
            SetNetworkDirectProvider(nullptr);
        }
    }

    // The host's connect and the peer's accept, up to "ready".
    void Connect(const std::vector<uint8_t>& privateData = {1, 2, 3}) {
        // Both ends run on this one thread: Connect only starts the request and returns pending,
        // so the peer can accept, check the request and answer before the host waits for the
        // outcome. The ASSERTs leave just this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_EQ(h_.connector->Bind(Loopback()), kNdSuccess);
        ASSERT_EQ(h_.connector->Connect(h_.qp.get(), Loopback(peer_.Port()), 0, 0, privateData.data(),
                                        uint32_t(privateData.size()), &h_.connect),
                  kNdPending);
        ASSERT_TRUE(peer_.Accept());
        uint32_t type = 0;
        std::vector<uint8_t> body;
        ASSERT_TRUE(peer_.Read(&type, &body));
        EXPECT_EQ(type, tavric::testing::kMsgRequest);
        EXPECT_EQ(body, privateData);
        ASSERT_TRUE(peer_.Write(tavric::testing::kMsgAccept));
        // Passing true waits for the peer's answer. The host's "ready" is sent by CompleteConnect,
        // a step of its own, so a test can stop between the two.
        ASSERT_EQ(h_.connector->GetOverlappedResult(&h_.connect, true), kNdSuccess);
        ASSERT_EQ(h_.connector->CompleteConnect(&h_.connect), kNdSuccess);
        ASSERT_TRUE(peer_.Read(&type, &body));
        EXPECT_EQ(type, tavric::testing::kMsgReady);
        EXPECT_TRUE(body.empty());
    }

    // Shared with the installed provider, and kept here so that a test can inject failures and
    // TearDown can read the start-up count after NdCleanup.
    std::shared_ptr<TcpRdmaProvider> provider_;
    tavric::testing::RdmaHostEnd h_;
    RdmaPeer peer_;
};

// Uses a provider object directly, without installing it, so the process-wide Nd calls play no
// part. The limit of 1000 is set on the adapter to be recognised again in what Query reports.
TEST(TcpRdmaAdapters, ListedAddressesOpenAndStartUpsAreCounted) {
    TcpRdmaAdapter a;
    a.addressNbo = Loopback().addressNbo;
    a.limits.maxReceiveQueueDepth = 1000;
    TcpRdmaProvider provider({a});
    std::unique_ptr<NdAdapter> adapter;
    // Nothing opens before a start-up.
    EXPECT_EQ(provider.OpenAdapter(kNdAdapterInterfaceId, Loopback(), &adapter), kNdInvalidDeviceState);
    // A cleanup without a start-up is refused and leaves the count at 0: the two start-ups that
    // follow bring it to exactly 2.
    EXPECT_EQ(provider.Cleanup(), kNdInvalidDeviceState);
    EXPECT_EQ(provider.Startup(), kNdSuccess);
    EXPECT_EQ(provider.Startup(), kNdSuccess);
    EXPECT_EQ(provider.Startups(), 2);
    EXPECT_EQ(provider.OpenAdapter(kNdAdapterInterfaceId, Ipv4Endpoint::FromHostOrder(0xA9FE0A01, 0), &adapter),
              kNdInvalidAddress);
    EXPECT_FALSE(adapter);
    EXPECT_EQ(provider.OpenAdapter(kNdAdapterInterfaceId, Loopback(3956), &adapter), kNdSuccess);  // port ignored
    NdAdapterInfo info;
    // Ten bytes are too few for the structure, so the first Query fails and writes the size it
    // needs into the same variable. The second call passes that value back and succeeds.
    uint32_t size = 10;
    EXPECT_EQ(adapter->Query(&info, &size), kNdBufferOverflow);
    EXPECT_EQ(size, sizeof(NdAdapterInfo));
    EXPECT_EQ(adapter->Query(&info, &size), kNdSuccess);
    EXPECT_EQ(info.maxReceiveQueueDepth, 1000u);
    EXPECT_EQ(info.maxCallerData, 56u);
    // Two start-ups take two cleanups to undo.
    EXPECT_EQ(provider.Cleanup(), kNdSuccess);
    EXPECT_EQ(provider.Cleanup(), kNdSuccess);
    EXPECT_EQ(provider.Startups(), 0);
}

// Properties by keyword, in the order asked for, of the adapter at the address.
TEST(TcpRdmaAdapters, PropertiesAnswerInTheOrderAsked) {
    TcpRdmaAdapter a;
    a.addressNbo = Loopback().addressNbo;
    a.properties = {{"RoCEMtu", "2048"}, {"RoceFrameSize", "4096"}};
    TcpRdmaProvider provider({a});
    // The old entry shows that the result replaces what the vector held and is not appended to it.
    std::vector<std::string> values = {"stale"};
    // The keywords are asked for in the opposite order to the adapter's list, with one it lacks
    // between them. That one is left out without a placeholder and without an error: three
    // keywords give two values, so a caller cannot match values to keywords by position unless it
    // knows that all are present.
    EXPECT_EQ(provider.QueryAdapterProperties(Loopback(), {"RoceFrameSize", "Absent", "RoCEMtu"}, &values), kNdSuccess);
    EXPECT_EQ(values, (std::vector<std::string>{"4096", "2048"}));
    // A failed query empties the vector, so the two values from the call before cannot be mistaken
    // for an answer.
    EXPECT_EQ(provider.QueryAdapterProperties(Ipv4Endpoint::FromHostOrder(0xA9FE0A01, 0), {"RoCEMtu"}, &values),
              kNdInvalidAddress);
    EXPECT_TRUE(values.empty());
}

// An entry is an IPv4 address, with "=" and a frame size if wanted, and commas separate the
// entries. An empty text is a valid list of no adapters, but a trailing comma opens an entry that
// is empty and therefore bad. The size has to be a whole decimal number above 0. One bad entry
// fails the whole text, even after a good one.
TEST(TcpRdmaAdapters, AdapterListText) {
    const struct {
        const char* text;
        bool ok;
        size_t count;
        const char* frameSizeOfSecond;  // null: no property
    } cases[] = {
        {"169.254.10.1,127.0.0.1=4096", true, 2, "4096"},
        {"169.254.10.1,127.0.0.1", true, 2, nullptr},
        {"", true, 0, nullptr},
        {"169.254.10.1,", false, 0, nullptr},
        {"169.254.10", false, 0, nullptr},
        {"127.0.0.1=", false, 0, nullptr},
        {"127.0.0.1=0", false, 0, nullptr},
        {"127.0.0.1=12ab", false, 0, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<TcpRdmaAdapter> adapters;
        std::string error;
        EXPECT_EQ(TcpRdmaProvider::ParseAdapterList(c.text, &adapters, &error), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_NE(error.find("bad RDMA adapter entry"), std::string::npos) << c.text;
            continue;
        }
        ASSERT_EQ(adapters.size(), c.count) << c.text;
        // The rows with two adapters share the same addresses, so the checks below hold for both;
        // the empty list ends here.
        if (c.count < 2) continue;
        EXPECT_EQ(adapters[0].addressNbo, Ipv4Endpoint::FromHostOrder(0xA9FE0A01, 0).addressNbo);
        EXPECT_TRUE(adapters[0].properties.empty());
        auto it = adapters[1].properties.find("RoceFrameSize");
        if (c.frameSizeOfSecond)
            EXPECT_EQ(it->second, c.frameSizeOfSecond);
        else
            EXPECT_EQ(it, adapters[1].properties.end());
    }
}

// Runs outside the fixture because it needs to start with no provider installed: NdStartup then
// consults the variable. Each part ends with the provider taken out again, so that the next
// start-up reads the new value.
TEST(TcpRdmaAdapters, TheVariableInstallsTheStandInAtStartUp) {
    SetNetworkDirectProvider(nullptr);
    unsetenv("TAVRIC_RDMA_ADAPTERS");
    std::unique_ptr<NdAdapter> adapter;
    // With the variable unset a start-up still succeeds; there is just no adapter to open, and the
    // failure comes from NdOpenAdapter.
    EXPECT_EQ(NdStartup(), kNdSuccess);
    EXPECT_EQ(NdOpenAdapter(kNdAdapterInterfaceId, Loopback(), &adapter), kNdInvalidAddress);
    EXPECT_EQ(NdCleanup(), kNdSuccess);

    setenv("TAVRIC_RDMA_ADAPTERS", "127.0.0.1=x", 1);
    // A list that does not parse fails the start-up itself. SetNetworkDirectProvider returns the
    // provider it replaces, and the null on the next line shows that nothing was left installed. A
    // failed start-up is not followed by a cleanup.
    EXPECT_EQ(NdStartup(), kNdInvalidParameter);
    EXPECT_EQ(SetNetworkDirectProvider(nullptr), nullptr);

    setenv("TAVRIC_RDMA_ADAPTERS", "169.254.10.1,127.0.0.1=4096", 1);
    EXPECT_EQ(NdStartup(), kNdSuccess);
    EXPECT_EQ(NdOpenAdapter(kNdAdapterInterfaceId, Loopback(), &adapter), kNdSuccess);
    EXPECT_TRUE(adapter);
    EXPECT_EQ(NdOpenAdapter(kNdAdapterInterfaceId, Ipv4Endpoint::FromHostOrder(0x0A000001, 0), &adapter),
              kNdInvalidAddress);
    EXPECT_EQ(NdCleanup(), kNdSuccess);
    // Taking the provider out hands it back, which gives access to the adapters it parsed. Its
    // count is 0 because the one successful start-up was cleaned up above.
    auto installed = std::dynamic_pointer_cast<TcpRdmaProvider>(SetNetworkDirectProvider(nullptr));
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->Startups(), 0);
    EXPECT_EQ(installed->Adapters().at(1).properties.at("RoceFrameSize"), "4096");
    unsetenv("TAVRIC_RDMA_ADAPTERS");
}

// Each entry is checked when it is posted, against the region its token names: the whole range
// must lie inside, and a receive also needs the right to write there.
TEST_F(RdmaHost, EntriesMustLieInARegisteredRegionWithItsToken) {
    std::vector<uint8_t> buffer(256), readOnly(64), elsewhere(64);
    NdMemoryRegion* r = h_.Register(buffer.data(), buffer.size());
    // The flags of 0 leave out local write. Sends may read from this region, but receives may not
    // use it.
    NdMemoryRegion* ro = h_.Register(readOnly.data(), readOnly.size(), 0);
    EXPECT_NE(r->GetLocalToken(), ro->GetLocalToken());
    // The region is 256 bytes long: an entry at offset 200 with 56 bytes ends exactly at 256 and
    // passes, while 57 bytes would end at 257 and is refused. The first two rows are the ones that
    // stay posted, which the count of canceled results below relies on.
    const struct {
        NdSge sge;
        NdStatus receive;
        const char* what;
    } cases[] = {
        {{buffer.data(), 256, r->GetLocalToken()}, kNdSuccess, "the whole region"},
        {{buffer.data() + 200, 56, r->GetLocalToken()}, kNdSuccess, "its tail"},
        {{buffer.data() + 200, 57, r->GetLocalToken()}, kNdAccessViolation, "one byte past the end"},
        {{elsewhere.data(), 64, r->GetLocalToken()}, kNdAccessViolation, "outside, with the region's token"},
        {{buffer.data(), 16, r->GetLocalToken() + 1}, kNdAccessViolation, "another token"},
        {{buffer.data(), 16, ro->GetLocalToken()}, kNdAccessViolation, "the token of another region"},
        {{readOnly.data(), 16, ro->GetLocalToken()}, kNdAccessViolation, "a region without local write"},
    };
    for (const auto& c : cases) EXPECT_EQ(h_.qp->Receive(nullptr, &c.sge, 1), c.receive) << c.what;
    // A send only reads: the read-only region will do, a foreign token will not.
    NdSge send{readOnly.data(), 16, ro->GetLocalToken()};
    // No connection exists yet, so this send stays queued; the flush below has to cancel it along
    // with the two receives.
    EXPECT_EQ(h_.qp->Send(nullptr, &send, 1, 0), kNdSuccess);
    send.memoryRegionToken = 0x12345678;
    EXPECT_EQ(h_.qp->Send(nullptr, &send, 1, 0), kNdAccessViolation);

    // Regions with posted requests stay registered until those complete.
    EXPECT_EQ(r->Deregister(&h_.registration), kNdDeviceBusy);
    // A flush needs no connection: it completes whatever is posted as canceled, which frees the
    // regions for Deregister.
    EXPECT_EQ(h_.qp->Flush(), kNdSuccess);
    int canceled = 0;
    // The loop ends when no further result arrives within 200 ms, so a surplus result would be
    // counted too.
    while (auto res = h_.NextResult(200ms)) {
        EXPECT_EQ(res->status, kNdCanceled);
        ++canceled;
    }
    EXPECT_EQ(canceled, 3);  // two receives and one send were posted
    EXPECT_EQ(r->Deregister(&h_.registration), kNdSuccess);
    // A region that is gone has token 0, and a second Deregister is refused instead of succeeding
    // quietly.
    EXPECT_EQ(r->GetLocalToken(), 0u);
    EXPECT_EQ(r->Deregister(&h_.registration), kNdInvalidDeviceState);
}

TEST_F(RdmaHost, PostsBeyondTheDepthsAreRefused) {
    // Replaces the fixture's pair with one of depth 3 in either direction.
    ASSERT_NO_FATAL_FAILURE(h_.MakeQueuePair(3, this));
    std::vector<uint8_t> buffer(64);
    NdMemoryRegion* r = h_.Register(buffer.data(), buffer.size());
    NdSge sge{buffer.data(), 16, r->GetLocalToken()};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h_.qp->Receive(nullptr, &sge, 1), kNdSuccess);
    EXPECT_EQ(h_.qp->Receive(nullptr, &sge, 1), kNdInsufficientResources);
    // Sends have a depth of their own: all three are taken although the receive queue is already
    // full.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h_.qp->Send(nullptr, &sge, 1, 0), kNdSuccess);
    EXPECT_EQ(h_.qp->Send(nullptr, &sge, 1, 0), kNdInsufficientResources);
    // The receive queue is still full here, yet the answer is the invalid parameter: the number of
    // entries is checked before the depth.
    NdSge three[3] = {sge, sge, sge};
    EXPECT_EQ(h_.qp->Receive(nullptr, three, 3), kNdInvalidParameter);  // two entries per request
    std::unique_ptr<NdQueuePair> deep;
    // The fixture's adapter keeps its default limits, and a receive depth of 16385 goes beyond
    // them, so the pair is refused when it is created, not at a later post.
    EXPECT_EQ(h_.adapter->CreateQueuePair(kNdQueuePairInterfaceId, h_.cq.get(), h_.cq.get(), nullptr, 16385, 1, 1, 1, 0,
                                          &deep),
              kNdInsufficientResources);
}

// The receives are posted before the connection exists and wait for it. The peer then writes all
// three messages before any result is fetched, which works because each message already has a
// place to go.
TEST_F(RdmaHost, MessagesLandInPostedReceivesInPostOrder) {
    constexpr size_t kMiB = 1 << 20;
    std::vector<std::vector<uint8_t>> buffers(3, std::vector<uint8_t>(kMiB, 0xEE));
    // The values are not used; the addresses serve as distinct contexts that tell which receive a
    // result belongs to.
    int contexts[3];
    for (int i = 0; i < 3; ++i) ASSERT_EQ(h_.PostReceive(buffers[i], &contexts[i]), kNdSuccess);
    ASSERT_NO_FATAL_FAILURE(Connect());
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 3; ++i) {
        // The seeds 0, 40 and 80 make the messages differ, so two that landed in each other's
        // buffers would be noticed.
        sent.push_back(Pattern(kMiB, uint8_t(i * 40)));
        ASSERT_TRUE(peer_.Write(tavric::testing::kMsgData, sent.back()));
    }
    for (int i = 0; i < 3; ++i) {
        auto res = h_.NextResult();
        ASSERT_TRUE(res) << i;
        EXPECT_EQ(res->status, kNdSuccess);
        EXPECT_EQ(res->requestType, NdRequestType::kReceive);
        EXPECT_EQ(res->requestContext, &contexts[i]);
        EXPECT_EQ(res->queuePairContext, this);
        EXPECT_EQ(res->bytesTransferred, kMiB);
        EXPECT_TRUE(buffers[i] == sent[i]) << "message " << i << " differs";
    }
    // A shorter message fills the front of the receive and says how much it was.
    std::vector<uint8_t> big(100, 0xEE);
    ASSERT_EQ(h_.PostReceive(big, nullptr), kNdSuccess);
    ASSERT_TRUE(peer_.Write(tavric::testing::kMsgData, {9, 8, 7}));
    auto res = h_.NextResult();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->bytesTransferred, 3u);
    EXPECT_EQ(big[2], 7);
    // The first byte after the 3 received still holds the filler: the rest of the buffer is not
    // cleared.
    EXPECT_EQ(big[3], 0xEE);
}

TEST_F(RdmaHost, ReceivesScatterOverTheirEntries) {
    std::vector<uint8_t> buffer(64, 0);
    NdMemoryRegion* r = h_.Register(buffer.data(), buffer.size());
    // The entries are filled in list order, not in address order. Of the 25 bytes, the first 10 go
    // to offsets 40 to 49 and the other 15 to offsets 0 to 14; the second entry has room for 20,
    // so byte 15 stays 0.
    NdSge two[2] = {{buffer.data() + 40, 10, r->GetLocalToken()}, {buffer.data(), 20, r->GetLocalToken()}};
    ASSERT_EQ(h_.qp->Receive(nullptr, two, 2), kNdSuccess);
    ASSERT_NO_FATAL_FAILURE(Connect());
    const std::vector<uint8_t> msg = Pattern(25, 1);
    ASSERT_TRUE(peer_.Write(tavric::testing::kMsgData, msg));
    auto res = h_.NextResult();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->bytesTransferred, 25u);
    EXPECT_TRUE(std::equal(msg.begin(), msg.begin() + 10, buffer.begin() + 40));
    EXPECT_TRUE(std::equal(msg.begin() + 10, msg.end(), buffer.begin()));
    EXPECT_EQ(buffer[15], 0);
}

// A message one byte too long is not cut short. The receive it would have used reports the
// overflow, those behind it are canceled in post order, and the connection ends.
TEST_F(RdmaHost, AMessageLongerThanItsReceiveBreaksTheConnection) {
    constexpr size_t kMiB = 1 << 20;
    std::vector<std::vector<uint8_t>> buffers(3, std::vector<uint8_t>(kMiB, 0xEE));
    for (auto& b : buffers) ASSERT_EQ(h_.PostReceive(b, &b), kNdSuccess);
    ASSERT_NO_FATAL_FAILURE(Connect());
    // The watch has to be set while the connection is up, so that it is pending when the overflow
    // ends it.
    ASSERT_EQ(h_.connector->NotifyDisconnect(&h_.watch), kNdPending);
    // The host may break the connection before the peer has written it all.
    (void)peer_.Write(tavric::testing::kMsgData, Pattern(kMiB + 1, 3));
    auto first = h_.NextResult();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, kNdBufferOverflow);
    EXPECT_EQ(first->requestContext, &buffers[0]);
    for (int i = 1; i < 3; ++i) {
        auto res = h_.NextResult();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, kNdCanceled);
        EXPECT_EQ(res->requestContext, &buffers[i]);
    }
    EXPECT_EQ(h_.watch.event->Wait(1000ms), WaitResult::kSignalled);
    // The watch reports success even though the connection broke: its end is what was waited for.
    // The error itself is found in the result of the receive.
    EXPECT_EQ(h_.watch.Status(), kNdSuccess);
    // The length in the header is enough to refuse the message, so not even the part that would
    // have fitted is written.
    for (const auto& b : buffers) EXPECT_EQ(std::count(b.begin(), b.end(), 0xEE), long(kMiB)) << "nothing written";
    EXPECT_TRUE(peer_.WaitClosed(1000ms));
    // Posts after the end complete at once as canceled.
    ASSERT_EQ(h_.PostReceive(buffers[0], nullptr), kNdSuccess);
    auto late = h_.NextResult(200ms);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, kNdCanceled);
}

// Each case is sent as raw bytes, a header and four more, after a proper set-up. The posted
// receive is canceled, not completed with an error of its own, since no valid message ever claimed
// it.
TEST_F(RdmaHost, MalformedMessagesBreakTheConnectionUnwritten) {
    const struct {
        std::vector<uint8_t> bytes;
        const char* what;
    } cases[] = {
        {RdmaPeer::Header(9, 4), "unknown type"},
        {RdmaPeer::Header(tavric::testing::kMsgAccept, 0), "an accept after the set-up"},
        {RdmaPeer::Header(tavric::testing::kMsgDisconnect, 4), "a disconnect with a body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A pair and a connector whose connection has ended cannot serve again, so each round
        // makes new ones. The peer keeps its listener and accepts once more. The one receive of a
        // round is also taken from the completion queue in that round, so nothing carries over.
        ASSERT_NO_FATAL_FAILURE(h_.MakeQueuePair(4, this));
        ASSERT_NO_FATAL_FAILURE(h_.MakeConnector());
        std::vector<uint8_t> buffer(64, 0xEE);
        ASSERT_EQ(h_.PostReceive(buffer, nullptr), kNdSuccess);
        ASSERT_NO_FATAL_FAILURE(Connect());
        std::vector<uint8_t> m = c.bytes;
        m.insert(m.end(), {1, 2, 3, 4});
        ASSERT_TRUE(peer_.WriteAll(m.data(), m.size()));
        auto res = h_.NextResult();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, kNdCanceled);
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xEE), 64);
        EXPECT_TRUE(peer_.WaitClosed(1000ms));
    }
}

// The camera sends only after the host's ready: data that comes before it breaks
// the connection and is never written.
TEST_F(RdmaHost, DataBeforeTheHostsReadyBreaksTheConnectionUnwritten) {
    std::vector<uint8_t> buffer(64, 0xEE);
    ASSERT_EQ(h_.PostReceive(buffer, nullptr), kNdSuccess);
    ASSERT_EQ(h_.connector->Bind(Loopback()), kNdSuccess);
    const uint8_t privateData[] = {1, 2, 3};
    ASSERT_EQ(h_.connector->Connect(h_.qp.get(), Loopback(peer_.Port()), 0, 0, privateData, 3, &h_.connect),
              kNdPending);
    ASSERT_TRUE(peer_.Accept());
    uint32_t type = 0;
    std::vector<uint8_t> body;
    ASSERT_TRUE(peer_.Read(&type, &body));
    ASSERT_EQ(type, tavric::testing::kMsgRequest);
    // Accept and data go out in a single write, so the data can already be waiting at the host
    // when it learns of the accept.
    std::vector<uint8_t> early = RdmaPeer::Header(tavric::testing::kMsgAccept, 0);
    const std::vector<uint8_t> data = RdmaPeer::Header(tavric::testing::kMsgData, 4);
    early.insert(early.end(), data.begin(), data.end());
    early.insert(early.end(), {1, 2, 3, 4});
    ASSERT_TRUE(peer_.WriteAll(early.data(), early.size()));  // the accept and data at once
    // The connect itself succeeds, since the accept came first and is valid. CompleteConnect is
    // left out on purpose: the data breaks the connection without any further call by the host.
    ASSERT_EQ(h_.connector->GetOverlappedResult(&h_.connect, true), kNdSuccess);
    auto res = h_.NextResult();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, kNdCanceled);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xEE), 64) << "nothing written";
    EXPECT_TRUE(peer_.WaitClosed(1000ms));
}

TEST_F(RdmaHost, WithoutAPostedReceiveThePeersWritesWait) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    // Far more than the sockets' buffers hold together.
    constexpr size_t kSize = 32u << 20;
    const std::vector<uint8_t> msg = Pattern(kSize, 5);
    std::vector<uint8_t> wire = RdmaPeer::Header(tavric::testing::kMsgData, uint32_t(kSize));
    wire.insert(wire.end(), msg.begin(), msg.end());
    size_t written = 0;
    // Writes without blocking until the sockets are full, and counts what was taken, because a
    // send may accept part of the data. EAGAIN then shows that the connection is still up and
    // merely stalled.
    for (;;) {
        const ssize_t n = ::send(peer_.Fd(), wire.data() + written, wire.size() - written, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) break;
        written += size_t(n);
    }
    ASSERT_EQ(errno, EAGAIN);
    EXPECT_LT(written, wire.size()) << "the host took the message without a receive";
    std::vector<uint8_t> buffer(kSize);
    // Posting the receive makes the host read on. The rest can now be written with blocking calls
    // from this same thread, starting at the exact byte where the loop above stopped.
    ASSERT_EQ(h_.PostReceive(buffer, nullptr), kNdSuccess);
    ASSERT_TRUE(peer_.WriteAll(wire.data() + written, wire.size() - written));
    auto res = h_.NextResult(5000ms);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, kNdSuccess);
    EXPECT_EQ(res->bytesTransferred, kSize);
    EXPECT_TRUE(buffer == msg);
}

TEST_F(RdmaHost, SendsGoOutAfterReadyAsOneMessageEach) {
    std::vector<uint8_t> a = Pattern(3000, 1), b = Pattern(10, 2);
    // Registered without local write, which is enough for sending.
    NdMemoryRegion* ra = h_.Register(a.data(), a.size(), 0);
    NdMemoryRegion* rb = h_.Register(b.data(), b.size(), 0);
    NdSge sa{a.data(), uint32_t(a.size()), ra->GetLocalToken()};
    // A gathered send: 10 bytes of b and then the first 5 of a must arrive as one message of 15
    // bytes, in that order.
    NdSge both[2] = {{b.data(), 10, rb->GetLocalToken()}, {a.data(), 5, ra->GetLocalToken()}};
    // Posted before the connection: it goes out after "ready".
    ASSERT_EQ(h_.qp->Send(&a, &sa, 1, 0), kNdSuccess);
    // Connect checks that "ready" is the first message after the accept, so a queued send that
    // overtook it would fail in there.
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_EQ(h_.qp->Send(&b, both, 2, 0), kNdSuccess);
    uint32_t type = 0;
    std::vector<uint8_t> body;
    ASSERT_TRUE(peer_.Read(&type, &body));
    EXPECT_EQ(type, tavric::testing::kMsgData);
    EXPECT_EQ(body, a);
    ASSERT_TRUE(peer_.Read(&type, &body));
    std::vector<uint8_t> expected(b);
    expected.insert(expected.end(), a.begin(), a.begin() + 5);
    EXPECT_EQ(body, expected);
    // Sends complete in the order they were posted, each with its own context.
    for (void* context : {static_cast<void*>(&a), static_cast<void*>(&b)}) {
        auto res = h_.NextResult();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->requestType, NdRequestType::kSend);
        EXPECT_EQ(res->status, kNdSuccess);
        EXPECT_EQ(res->requestContext, context);
    }
    EXPECT_EQ(h_.connector->CompleteConnect(&h_.connect), kNdInvalidDeviceState);  // "ready" goes once
}

// A Notify says that a result can be fetched but does not deliver it: GetResults still has to be
// called after each one that succeeds.
TEST_F(RdmaHost, NotifyCancelAndFlush) {
    std::vector<uint8_t> buffer(16);
    // With a result queued already, Notify completes at once.
    ASSERT_EQ(h_.PostReceive(buffer, nullptr), kNdSuccess);
    ASSERT_EQ(h_.qp->Flush(), kNdSuccess);
    // Success instead of pending: the canceled receive is already in the queue, so there is
    // nothing to wait for.
    EXPECT_EQ(h_.cq->Notify(kNdCqNotifyAny, &h_.notify), kNdSuccess);
    NdResult r[4];
    ASSERT_EQ(h_.cq->GetResults(r, 4), 1u);
    EXPECT_EQ(r[0].status, kNdCanceled);
    // A pending Notify: one per record, ended by the cancel.
    EXPECT_EQ(h_.cq->Notify(kNdCqNotifyErrors, &h_.notify), kNdNotSupported);
    ASSERT_EQ(h_.cq->Notify(kNdCqNotifyAny, &h_.notify), kNdPending);
    // Neither asking without waiting nor a wait that times out ends the request. It stays pending,
    // which is why the second Notify on the same record is refused as busy.
    EXPECT_EQ(h_.cq->GetOverlappedResult(&h_.notify, false), kNdPending);
    EXPECT_EQ(h_.file->Wait(&h_.notify, 0ms), kNdTimeout);
    EXPECT_EQ(h_.cq->Notify(kNdCqNotifyAny, &h_.notify), kNdDeviceBusy);
    EXPECT_EQ(h_.cq->CancelOverlappedRequests(), kNdSuccess);
    // A cancel signals the event just as a completion does, so a thread waiting on it wakes up and
    // reads the canceled status.
    EXPECT_EQ(h_.notify.event->Wait(1000ms), WaitResult::kSignalled);
    EXPECT_EQ(h_.cq->GetOverlappedResult(&h_.notify, true), kNdCanceled);
    // A pending Notify completes with the next result.
    ASSERT_EQ(h_.cq->Notify(kNdCqNotifyAny, &h_.notify), kNdPending);
    ASSERT_EQ(h_.PostReceive(buffer, nullptr), kNdSuccess);  // flushed pair: completes at once
    EXPECT_EQ(h_.file->Wait(&h_.notify, 1000ms), kNdSuccess);
    EXPECT_EQ(h_.cq->GetResults(r, 4), 1u);
}

TEST_F(RdmaHost, ConnectionSetUpFailures) {
    ASSERT_EQ(h_.connector->Bind(Loopback()), kNdSuccess);
    // One byte more than the 56 bytes of caller data the adapter allows. The call fails directly
    // and nothing becomes pending.
    const std::vector<uint8_t> tooLong(57, 1);
    EXPECT_EQ(h_.connector->Connect(h_.qp.get(), Loopback(peer_.Port()), 0, 0, tooLong.data(), 57, &h_.connect),
              kNdInvalidBufferSize);
    // The refusal is about the connector, which is bound already, and not about the address
    // 127.0.0.2. The failed Connect above did not undo the binding.
    EXPECT_EQ(h_.connector->Bind(Ipv4Endpoint::FromHostOrder(0x7F000002, 0)), kNdInvalidDeviceState);

    // One way for a set-up to fail: whether a peer listens, what it answers to the request, and
    // the status the pending connect must end with.
    struct Case {
        const char* what;
        bool listen;
        uint32_t answer;  // 0: none
        NdStatus status;
    };
    const Case cases[] = {
        {"no listener", false, 0, kNdConnectionRefused},
        {"rejected", true, tavric::testing::kMsgReject, kNdConnectionRefused},
        {"an answer that is no answer", true, tavric::testing::kMsgData, kNdConnectionAborted},
        {"silent for 2 s", true, 0, kNdIoTimeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a peer of its own, because the first one needs a port that nobody listens
        // on. The port is read before the peer is released.
        auto peer = std::make_unique<RdmaPeer>();
        ASSERT_TRUE(peer->Listen(kLoopback));
        const uint16_t port = peer->Port();
        if (!c.listen) peer.reset();  // the port is known to be free now
        ASSERT_NO_FATAL_FAILURE(h_.MakeQueuePair(4, this));
        // The completion queue outlives the pairs. Replacing the pair cancels the receive left
        // posted by the previous round, and that result has to be removed here or the empty-queue
        // checks at the end of this round would find it.
        NdResult old;
        while (h_.cq->GetResults(&old, 1) == 1) EXPECT_EQ(old.status, kNdCanceled);  // the released pair's receive
        ASSERT_NO_FATAL_FAILURE(h_.MakeConnector());
        ASSERT_EQ(h_.connector->Bind(Loopback()), kNdSuccess);
        std::vector<uint8_t> buffer(16, 0xEE);
        ASSERT_EQ(h_.PostReceive(buffer, nullptr), kNdSuccess);
        const auto began = std::chrono::steady_clock::now();
        // The first 56 bytes of the same vector: exactly the limit, so this one is accepted.
        ASSERT_EQ(h_.connector->Connect(h_.qp.get(), Loopback(port), 0, 0, tooLong.data(), 56, &h_.connect),
                  kNdPending);
        // A second Connect is refused while the first is pending and does not disturb it; the
        // first still ends with the status of its case.
        EXPECT_EQ(h_.connector->Connect(h_.qp.get(), Loopback(port), 0, 0, nullptr, 0, &h_.connect),
                  kNdInvalidDeviceState);
        // In the silent case the peer has read the request and keeps the socket open, so the host
        // sees no answer at all, not a closed connection, and has to run into its own time limit.
        if (c.listen) {
            ASSERT_TRUE(peer->Accept());
            uint32_t type;
            std::vector<uint8_t> body;
            ASSERT_TRUE(peer->Read(&type, &body));
            EXPECT_EQ(body.size(), 56u);
            if (c.answer) {
                ASSERT_TRUE(peer->Write(c.answer));
            }
        }
        EXPECT_EQ(h_.connector->GetOverlappedResult(&h_.connect, true), c.status);
        const auto took = std::chrono::steady_clock::now() - began;
        // The limit is 2 s. The lower bound leaves 100 ms for clock differences, the upper one a
        // second for a slow machine.
        if (c.status == kNdIoTimeout) {
            EXPECT_GE(took, 1900ms);
            EXPECT_LT(took, 3000ms);
        }
        // The pair is not connected: its receive stays posted, nothing to complete.
        EXPECT_EQ(h_.connector->CompleteConnect(&h_.connect), kNdConnectionInvalid);
        EXPECT_EQ(h_.connector->NotifyDisconnect(&h_.watch), kNdConnectionInvalid);
        EXPECT_EQ(h_.cq->GetResults(nullptr, 0), 0u);
        // This differs from a connection that breaks after its set-up, where the posted receives
        // are canceled.
        NdResult r;
        EXPECT_EQ(h_.cq->GetResults(&r, 1), 0u);
    }
}

// The same signs mark the end whichever side asks for it: the watch is signalled and the posted
// receive comes back canceled.
TEST_F(RdmaHost, DisconnectFromEitherSide) {
    std::vector<uint8_t> buffer(16);
    int context = 0;
    ASSERT_EQ(h_.PostReceive(buffer, &context), kNdSuccess);
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_EQ(h_.connector->NotifyDisconnect(&h_.watch), kNdPending);
    EXPECT_EQ(h_.connector->NotifyDisconnect(&h_.disconnect), kNdDeviceBusy);  // one watch at a time
    ASSERT_EQ(h_.connector->Disconnect(&h_.disconnect), kNdPending);
    EXPECT_EQ(h_.connector->GetOverlappedResult(&h_.disconnect, true), kNdSuccess);
    // The watch also fires for the host's own disconnect, not just for the peer's.
    EXPECT_EQ(h_.watch.event->Wait(1000ms), WaitResult::kSignalled);
    auto res = h_.NextResult();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, kNdCanceled);
    EXPECT_EQ(res->requestContext, &context);
    uint32_t type = 0;
    std::vector<uint8_t> body;
    // The peer is told with a message before the socket closes, so it can tell an orderly end from
    // a lost connection.
    ASSERT_TRUE(peer_.Read(&type, &body));
    EXPECT_EQ(type, tavric::testing::kMsgDisconnect);
    EXPECT_TRUE(peer_.WaitClosed(1000ms));
    EXPECT_EQ(h_.connector->Disconnect(&h_.disconnect), kNdSuccess);  // again: nothing left to end
    // On a connection that has ended the watch completes at once with success. On one that was
    // never set up the same call gives kNdConnectionInvalid, as the set-up failures show.
    EXPECT_EQ(h_.connector->NotifyDisconnect(&h_.watch), kNdSuccess);

    // The peer's disconnect message ends it just so.
    ASSERT_NO_FATAL_FAILURE(h_.MakeQueuePair(4, this));
    ASSERT_NO_FATAL_FAILURE(h_.MakeConnector());
    ASSERT_EQ(h_.PostReceive(buffer, &context), kNdSuccess);
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_EQ(h_.connector->NotifyDisconnect(&h_.watch), kNdPending);
    ASSERT_TRUE(peer_.Write(tavric::testing::kMsgDisconnect));
    EXPECT_EQ(h_.watch.event->Wait(1000ms), WaitResult::kSignalled);
    res = h_.NextResult();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, kNdCanceled);
}

// The peer in a process of its own, killed while the host waits for data.
TEST_F(RdmaHost, APeerKilledEndsTheConnectionWithinASecond) {
    std::vector<std::vector<uint8_t>> buffers(2, std::vector<uint8_t>(1024));
    for (auto& b : buffers) ASSERT_EQ(h_.PostReceive(b, &b), kNdSuccess);
    ASSERT_EQ(h_.connector->Bind(Loopback()), kNdSuccess);
    ASSERT_EQ(h_.connector->Connect(h_.qp.get(), Loopback(peer_.Port()), 0, 0, nullptr, 0, &h_.connect), kNdPending);
    // The child is forked while the connect waits in the listener's backlog, and accepts it
    // itself. The parent thus holds no copy of the accepted socket, and the child's death closes
    // it. A fork copies just the calling thread, so a lock held by another thread would stay
    // locked in the child; hence the plain system calls and _exit.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here: accept, answer, take "ready", then wait to die.
        const int fd = ::accept(peer_.Listener(), nullptr, nullptr);
        // With empty private data the request is a bare header of 8 bytes, and so is "ready": a
        // type and a length of 4 bytes each, highest byte first.
        uint8_t in[8];
        if (fd < 0 || ::recv(fd, in, 8, MSG_WAITALL) != 8) ::_exit(1);
        uint8_t accept[8] = {0, 0, 0, 2, 0, 0, 0, 0};
        ::send(fd, accept, 8, 0);
        if (::recv(fd, in, 8, MSG_WAITALL) != 8) ::_exit(1);
        // The length 0x0200 is 512, which fits the 1024-byte receive. The message is valid and
        // merely unfinished, so the connection ends because of the kill and not because of an
        // overflow.
        uint8_t part[8 + 4] = {0, 0, 0, 5, 0, 0, 0x02, 0, 1, 2, 3, 4};  // part of a message: 512 announced
        ::send(fd, part, sizeof part, 0);
        for (;;) ::pause();
    }
    ASSERT_EQ(h_.connector->GetOverlappedResult(&h_.connect, true), kNdSuccess);
    ASSERT_EQ(h_.connector->CompleteConnect(&h_.connect), kNdSuccess);
    ASSERT_EQ(h_.connector->NotifyDisconnect(&h_.watch), kNdPending);
    // A message that has begun but not finished neither completes nor breaks anything.
    EXPECT_EQ(h_.watch.event->Wait(100ms), WaitResult::kTimedOut);  // alive and quiet
    ::kill(child, SIGKILL);
    // The clock starts at the kill and runs over the watch and both results, so the second is a
    // bound for all of them together, although each wait alone may take as long.
    const auto killed = std::chrono::steady_clock::now();
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(h_.watch.event->Wait(1000ms), WaitResult::kSignalled);
    // The receive that had taken the first 4 bytes is canceled like the untouched one: a partial
    // message is not reported as received.
    for (int i = 0; i < 2; ++i) {
        auto res = h_.NextResult(1000ms);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, kNdCanceled);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 1000ms);
    // Released here, while the local buffers still exist, and not in TearDown.
    h_.qp.reset();
    h_.connector.reset();
}

TEST_F(RdmaHost, InjectedFailuresAndReleaseWhilePending) {
    // The number says which call fails, counted from here: the fixture has made a pair already,
    // yet the next creation is the one refused. The failure happens once, so the creation after it
    // succeeds. For Connect the first call passes and the second fails.
    provider_->FailCall("CreateQueuePair", 1, kNdInsufficientResources);
    provider_->FailCall("Connect", 2, kNdUnsuccessful);
    std::unique_ptr<NdQueuePair> qp;
    EXPECT_EQ(
        h_.adapter->CreateQueuePair(kNdQueuePairInterfaceId, h_.cq.get(), h_.cq.get(), nullptr, 4, 4, 1, 1, 0, &qp),
        kNdInsufficientResources);
    EXPECT_FALSE(qp);
    EXPECT_EQ(
        h_.adapter->CreateQueuePair(kNdQueuePairInterfaceId, h_.cq.get(), h_.cq.get(), nullptr, 4, 4, 1, 1, 0, &qp),
        kNdSuccess);
    std::unique_ptr<NdConnector> other;
    ASSERT_EQ(h_.adapter->CreateConnector(kNdConnectorInterfaceId, h_.file.get(), &other), kNdSuccess);
    ASSERT_EQ(other->Bind(Loopback()), kNdSuccess);
    // The first Connect goes through to a peer that never answers ...
    ASSERT_EQ(other->Connect(qp.get(), Loopback(peer_.Port()), 0, 0, nullptr, 0, &h_.connect), kNdPending);
    ASSERT_TRUE(peer_.Accept());
    // ... the second is refused by the test, at once.
    ASSERT_EQ(h_.connector->Bind(Loopback()), kNdSuccess);
    // A record of its own, since h_.connect still belongs to the pending connect of the other
    // connector.
    NdOverlapped second;
    EXPECT_EQ(h_.connector->Connect(h_.qp.get(), Loopback(peer_.Port()), 0, 0, nullptr, 0, &second), kNdUnsuccessful);
    // Releasing the connector ends its pending connect, and its thread.
    other.reset();
    // The connect is already completed as canceled when the release returns: the wait of 0 ms
    // finds the event signalled. The record must therefore stay alive until the connector is gone.
    EXPECT_EQ(h_.connect.Status(), kNdCanceled);
    EXPECT_EQ(h_.connect.event->Wait(0ms), WaitResult::kSignalled);
    // The pair was given to the other connector's Connect, so it is released after that connector.
    qp.reset();
}

}  // namespace
}  // namespace tavric::platform
