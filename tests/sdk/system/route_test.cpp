// Which local address the host would use to reach a remote one, in namespaces the
// tests make: a private loopback, and a namespace pair with the camera's side.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <arpa/inet.h>

#include <functional>

#include "netns/netns_pair.h"
#include "platform/ipv4.h"
#include "sdk/system/System.h"
#include "tests/sdk/support/outcome.h"

namespace {

using tavric::testing::Outcome;

// Ends the messages that are fixed text. The parse failure is matched by its start only, because a
// bracketed error follows it.
const std::string kSuffix = " (System, `anonymous-namespace'::GetBestRouteInterface)";

TEST(RouteLookup, LoopbackAndTheFailures) {
    std::string why;
    // Without the private namespace the host's own routes would decide the results, so the test is
    // skipped with the reason.
    if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
    // The result is in network byte order: on a little-endian host htonl turns 0x7F000001 into
    // 0x0100007F.
    EXPECT_EQ(Pellix::GetBestRouteInterface("127.0.0.1"), htonl(0x7F000001));
    const std::string invalid = "InvalidArgumentException|InvalidArgumentException: Invalid IP address specified.";
    // This address and the broadcast one are well-formed, so they get past the parser and are
    // refused by value, with a different text.
    EXPECT_EQ(Outcome([] { Pellix::GetBestRouteInterface("0.0.0.0"); }), invalid + kSuffix);
    EXPECT_EQ(Outcome([] { Pellix::GetBestRouteInterface("255.255.255.255"); }), invalid + kSuffix);
    for (const char* text : {"1.2.3", "::1", "camera.local", ""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Outcome([&] { Pellix::GetBestRouteInterface(text); })
                      .rfind("InvalidArgumentException|InvalidArgumentException: Unable to parse remote IP address. "
                             "Error: [",
                             0),
                  0u);
    }
    // Only lo: nothing routes to another network.
    EXPECT_EQ(Outcome([] { Pellix::GetBestRouteInterface("10.1.2.3"); }),
              "RuntimeException|RuntimeException: Unable to determine appropriate interface" + kSuffix);
}

TEST(RouteLookup, TheCameraIsReachedThroughTheHostSideOfThePair) {
    std::string why;
    auto pair = tavric::testing::NetnsPair::Create(&why);
    if (!pair) GTEST_SKIP() << why;
    uint32_t host = 0;
    // The parsed value is compared with the result directly, so both have to be in the same byte
    // order.
    ASSERT_TRUE(tavric::platform::ParseIpv4(pair->HostAddress(), &host));
    EXPECT_EQ(Pellix::GetBestRouteInterface(pair->CameraAddress().c_str()), host);
}

}  // namespace
