// The warnings of the per-format objects that have no routine reach the log bus:
// the SDK logger of a private loopback sends them to the viewer's port.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <Pellix/ImageFactory.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "netns/netns_pair.h"
#include "sdk/foundation/ALogger.h"
#include "sdk/pixelformat/PixelFormatCodes.h"
#include "tests/sdk/pixelops/source_image.h"
#include "tests/support/bus_test_support.h"
#include "tests/support/scoped_work_dir.h"

namespace {

using namespace std::chrono_literals;
namespace Code = Pellix::PixelFormatCode;

TEST(PerFormatWarnings, ReachTheLogBus) {
    std::string why;
    // This comes before any socket is opened, because a socket stays in the network namespace in
    // which it was created.
    if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
    tavric::testing::ScopedWorkDir dir;
    const auto ports = tavric::testing::FreePorts(2);
    // Port 0 lets the system choose a free port. The viewer is opened before the configuration is
    // built, since the real number goes into pv_in.
    tavric::testing::RawSocket viewer(0);
    ASSERT_TRUE(viewer.Ok());
    const nlohmann::json config = {
        {"ports", {{"pellix_in", ports[0]}, {"pellix_out", ports[1]}, {"pv_in", viewer.Port()}}},
        {"levels", {{"pellix", 400}}},
        {"logging", {{"console", false}, {"json", false}, {"file", false}}}};
    // The configuration is written before the logger is constructed, and the assertion after that
    // stops the test if logging did not come up.
    tavric::testing::WriteFile("tavric_log.conf", config.dump());
    Pellix::ALogger logger;
    ASSERT_TRUE(logger.IsLogging());

    tavric::testing::SourceImage depth(Code::Coord3D_C16, 1, 1, {0, 0});
    tavric::testing::SourceImage colour(Code::RGB12, 1, 1, std::vector<uint8_t>(6));
    std::vector<uint8_t> table(8192);
    // Each call must both throw and log its warning. The order of the two calls is the order in
    // which the loop below expects the messages.
    EXPECT_THROW(Pellix::ImageFactory::SelectBitsAndScale(&depth.image, 8, 0), GenICam::InvalidArgumentException);
    EXPECT_THROW(Pellix::ImageFactory::ProcessSoftwareLUT(&colour.image, table.data(), table.size()),
                 GenICam::InvalidArgumentException);
    for (const char* expected : {"Bit selection attempted but unavailable on pixel format Coord3D_C16",
                                 "Process software LUT attempted but unavailable on pixel format RGB12"}) {
        // The wait is limited to two seconds, so a lost warning fails rather than hangs. The
        // assertion has to stop the test, because the datagram is dereferenced next.
        const auto datagram = viewer.Receive(2s);
        ASSERT_TRUE(datagram.has_value()) << expected;
        const nlohmann::json record = nlohmann::json::parse(datagram->bytes);
        // The warnings arrive with level 300, which the configured level of 400 lets through.
        EXPECT_EQ(record["level"], 300);
        EXPECT_EQ(record["message"], expected);
        EXPECT_EQ(record["module"], "Pellix");
    }
}

}  // namespace
