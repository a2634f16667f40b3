// The producer's own logger (GenTL::GLogger, on its own bus) reaches the SDK
// logger's text sink, on a private loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "gentl/log/glogger.h"
#include "netns/netns_pair.h"
#include "sdk/foundation/ALogger.h"
#include "tests/support/bus_test_support.h"
#include "tests/support/scoped_work_dir.h"

namespace {

using namespace std::chrono_literals;

// Runs the producer's logger and the SDK's logger side by side in a private network namespace and
// checks that a line logged by the producer ends up, formatted, in the SDK's text file. The
// configuration with the ports and levels has to be in the working directory before either logger
// is constructed. TextLog returns the first .log file found, or an empty text while there is none.
std::string TextLog() {
    for (const auto& e : std::filesystem::directory_iterator("."))
        if (e.path().extension() == ".log") return tavric::testing::ReadFile(e.path().string());
    return "";
}

TEST(LoggerEndToEnd, ProducerRecordsReachTheSdksTextSink) {
    std::string why;
    if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
    tavric::testing::ScopedWorkDir dir;
    const auto p = tavric::testing::FreePorts(5);
    const nlohmann::json config = {
        {"ports", {{"gentl_out", p[0]}, {"hal_out", p[1]}, {"pellix_in", p[2]}, {"pellix_out", p[3]}, {"pv_in", p[4]}}},
        {"levels", {{"gentl", 400}, {"hal", 400}, {"pellix", 400}}},
        {"logging", {{"console", false}, {"json", false}, {"file", true}}}};
    tavric::testing::WriteFile("tavric_log.conf", config.dump());
    std::string text;
    {
        // Started before the producer, so that the receiving side is up when the record is sent.
        Pellix::ALogger sdk;
        ASSERT_TRUE(sdk.IsLogging());
        GenTL::GLogger producer;
        ASSERT_TRUE(GenTL::GLogger::IsLogging());
        GenTL::GLogger::LogInfo("system opened");
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // The record arrives asynchronously, so the file is polled. After five seconds the loop
        // gives up and the assertions below report what was read.
        while ((text = TextLog()).find("system opened") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(text.size() > 0, true);
    ASSERT_EQ(text.rfind("[ ", 0), 0u) << text;
    // The first 14 characters, "[ " and a time such as 22:25:03.042, differ from run to run and
    // are skipped.
    EXPECT_EQ(text.substr(14), " ] :: [ ...INFO ] :: [ ....GenTL ] ||>  system opened\n") << text;
}

}  // namespace
