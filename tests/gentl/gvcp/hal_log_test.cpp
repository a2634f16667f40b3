// The GVCP layer's door to the transport-layer logger: what it passes on and what a
// test tap sees, with the logger off and on.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/bus_test_support.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/log/hlogger.h"
#include "support/scoped_work_dir.h"
#include "netns/netns_pair.h"

namespace {

using namespace std::chrono_literals;
using GenTL::HLogger;
namespace hal_log = GenTL::hal_log;
using Level = hal_log::Level;

struct Tapped {
    Tapped() {
        hal_log::SetTapForTesting([this](Level l, const std::string& m) { seen.emplace_back(l, m); });
    }
    ~Tapped() { hal_log::SetTapForTesting(nullptr); }
    std::vector<std::pair<Level, std::string>> seen;
};

// A level reaches the logger only when its threshold passes it, and the tap sees every
// write whatever the threshold; without either, a write goes nowhere.
TEST(HalLog, WritesGoWhereTheirLevelAndTheTapLetThem) {
    std::string why;
    if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
    tavric::testing::ScopedWorkDir dir;
    ASSERT_TRUE(dir.Ok());
    tavric::testing::RawSocket pellix, pv;
    ASSERT_TRUE(pellix.Ok() && pv.Ok());
    const auto free = tavric::testing::FreePorts(2);

    EXPECT_FALSE(hal_log::Enabled(Level::kFatal)) << "logger off, no tap";
    {
        Tapped tap;
        EXPECT_TRUE(hal_log::Enabled(Level::kVerbose));
        hal_log::WriteWithCode(Level::kVerbose, "tapped while off", 3);  // reaches the tap, not the wire
        ASSERT_EQ(tap.seen.size(), 1u);
        EXPECT_EQ(tap.seen[0].second, "tapped while off: 3");
    }

    const nlohmann::json config = {
        {"ports", {{"gentl_out", free[0]}, {"hal_out", free[1]}, {"pellix_in", pellix.Port()}, {"pv_in", pv.Port()}}},
        {"levels", {{"gentl", 400}, {"hal", 300}}}};
    tavric::testing::WriteFile("tavric_log.conf", config.dump());
    HLogger logger;
    ASSERT_TRUE(HLogger::IsLogging());
    const struct {
        Level level;
        bool enabled;
    } cases[] = {{Level::kFatal, true}, {Level::kError, true},  {Level::kWarning, true},
                 {Level::kInfo, false}, {Level::kDebug, false}, {Level::kVerbose, false}};
    for (const auto& c : cases) EXPECT_EQ(hal_log::Enabled(c.level), c.enabled) << static_cast<int>(c.level);

    hal_log::Verbose("below the threshold");
    hal_log::InfoWithCode("below the threshold", 1);
    hal_log::ErrorWithCode("sent", -1011);
    auto got = pellix.Receive(2s);
    ASSERT_TRUE(got);
    const auto record = nlohmann::json::parse(got->bytes);
    EXPECT_EQ(record.at("level"), 200);
    EXPECT_EQ(record.at("message"), "sent: -1011");
    EXPECT_FALSE(pellix.Receive(100ms)) << "a record below the threshold was sent";
}

}  // namespace
