// The SDK logger on a private loopback, in a private working directory: what it
// sends, what its sinks write, and how it fails.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "netns/netns_pair.h"
#include "sdk/foundation/ALogger.h"
#include "sdk/foundation/LogLine.h"
#include "sdk/foundation/SdkLog.h"
#include "tests/support/bus_test_support.h"
#include "tests/support/scoped_work_dir.h"

namespace {

using namespace std::chrono_literals;
using tavric::testing::FreePorts;
using tavric::testing::RawSocket;
using tavric::testing::ReadFile;
using tavric::testing::WriteFile;

// Waits, up to five seconds, until pred holds; the files are written by the
// sink threads.
bool WaitUntil(const std::function<bool()>& pred) {
    // The steady clock keeps the limit at five seconds even if the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // pred is tried before the deadline is looked at, so a condition that already holds succeeds
    // without a sleep.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::vector<std::string> FilesEndingIn(const std::string& suffix) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("."))
        if (e.path().filename().string().ends_with(suffix)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting makes the result repeatable. The suffix
    // ".log" does not match names ending in ".log.json", so text and JSON files can be asked for
    // separately.
    std::sort(names.begin(), names.end());
    return names;
}

// Counts newlines, so a last line still being written does not count yet.
size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Gives each test a working directory and two raw sockets around the logger: pv_ receives what the
// SDK sends out, and producer_ plays the producer sending to the SDK's receive port. A test writes
// its configuration before it constructs the logger, because IsLogging is settled by construction.
class SdkLogger : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
        ASSERT_TRUE(dir_.Ok());
        const auto ports = FreePorts(3);
        pellixIn_ = ports[0];
        pellixOut_ = ports[1];
        // Port 0 lets the system pick a port; Config later asks the socket which one it got.
        pv_ = std::make_unique<RawSocket>(0);
        producer_ = std::make_unique<RawSocket>(ports[2]);
        ASSERT_TRUE(pv_->Ok() && producer_->Ok());
    }

    // The default level of 400 lets information records through; a test passes a lower number to
    // drop them.
    nlohmann::json Config(bool console, bool json, bool file, int level = 400) {
        return {{"ports", {{"pellix_in", pellixIn_}, {"pellix_out", pellixOut_}, {"pv_in", pv_->Port()}}},
                {"levels", {{"pellix", level}}},
                {"logging", {{"console", console}, {"json", json}, {"file", file}}}};
    }
    void WriteConfig(const nlohmann::json& config) { WriteFile("tavric_log.conf", config.dump(2)); }

    // A record as the producer sends it to the SDK's receive port.
    void SendAsProducer(const std::string& text) { producer_->SendTo(pellixIn_, text); }

    // The level is a number but the timestamp is text, in milliseconds, which is the form the
    // formatter reads.
    static std::string Record(int level, const std::string& message, const std::string& module) {
        return nlohmann::json{
            {"level", level}, {"message", message}, {"module", module}, {"timestamp", "1700000000042"}, {"userid", ""}}
            .dump();
    }

    tavric::testing::ScopedWorkDir dir_;
    unsigned short pellixIn_ = 0, pellixOut_ = 0;
    std::unique_ptr<RawSocket> pv_, producer_;
};

TEST_F(SdkLogger, WithoutConfigurationNothingStartsAndNothingIsSent) {
    {
        Pellix::ALogger logger;
        EXPECT_FALSE(logger.IsLogging());
        // Logging while the logger is off has to return quietly and drop the record.
        Pellix::LogError("lost");
    }
    // Nothing can signal that a record was not sent, so 100 ms of silence is taken as the proof.
    EXPECT_FALSE(pv_->Receive(100ms).has_value());
    EXPECT_TRUE(FilesEndingIn(".json").empty());
    EXPECT_TRUE(FilesEndingIn(".log").empty());
}

TEST_F(SdkLogger, AMissingLoggingObjectLeavesLoggingOffAndThePortsFree) {
    nlohmann::json config = Config(false, false, false);
    // The ports and levels remain valid, so the missing object alone is what keeps logging off.
    config.erase("logging");
    WriteConfig(config);
    {
        Pellix::ALogger logger;
        EXPECT_FALSE(logger.IsLogging());
        // Binding succeeds only if the logger does not hold the port. Each temporary socket
        // releases it again at the end of the statement.
        EXPECT_TRUE(RawSocket(pellixIn_).Ok());
        EXPECT_TRUE(RawSocket(pellixOut_).Ok());
    }
    // A file that is not JSON has the same outcome: construction does not throw and logging stays
    // off.
    WriteFile("tavric_log.conf", "{ not json");
    Pellix::ALogger logger;
    EXPECT_FALSE(logger.IsLogging());
}

TEST_F(SdkLogger, SendsItsRecordsToBothDestinationsByThreshold) {
    // Higher numbers are less severe: with a threshold of 300 the information record at 400 is
    // dropped, while the warning at 300 and the error at 200 pass.
    WriteConfig(Config(false, false, false, 300));
    Pellix::ALogger logger;
    ASSERT_TRUE(logger.IsLogging());
    Pellix::LogInfo("dropped by the threshold");
    Pellix::LogWarning("warned");
    Pellix::LogError("failed");
    auto first = pv_->Receive(2s);
    ASSERT_TRUE(first.has_value());
    // Records leave from the configured pellix_out port, not from one picked by the system.
    EXPECT_EQ(first->fromPort, pellixOut_);
    const auto record = nlohmann::json::parse(first->bytes);
    EXPECT_EQ(record["level"], 300);
    EXPECT_EQ(record["message"], "warned");
    EXPECT_EQ(record["module"], "Pellix");
    EXPECT_EQ(record["userid"], "");
    // Compares the raw bytes, which fixes the key order and the compact form that parsing would
    // hide. It stops where the changing timestamp begins.
    EXPECT_EQ(first->bytes.rfind("{\"level\":300,\"message\":\"warned\",\"module\":\"Pellix\",\"timestamp\":\"", 0),
              0u);
    auto second = pv_->Receive(2s);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(nlohmann::json::parse(second->bytes)["message"], "failed");
    // Two records were due, so a third datagram would be the one the threshold should have
    // dropped.
    EXPECT_FALSE(pv_->Receive(100ms).has_value());
    EXPECT_TRUE(FilesEndingIn(".json").empty());
}

TEST_F(SdkLogger, ConsoleOnlyWritesFormattedLinesToStandardOutput) {
    WriteConfig(Config(true, false, false));
    ::testing::internal::CaptureStdout();
    {
        Pellix::ALogger logger;
        ASSERT_TRUE(logger.IsLogging());
        Pellix::LogInfo("Started");
        // Waiting for the SDK's own record first shows that sending works before the producer's
        // record is added.
        ASSERT_TRUE(pv_->Receive(2s).has_value());
        SendAsProducer(Record(300, "from the producer", "GenTL"));
        // Taken off the receive socket before the logger leaves the bus.
        ASSERT_TRUE(WaitUntil([&] { return tavric::testing::ReceiveBufferBytes(pellixIn_) == size_t{0}; }));
    }
    // Read after the logger's scope has ended, so that lines written while it shuts down are
    // included.
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" ] :: [ ...INFO ] :: [ ...Pellix ] ||>  Started\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" ] :: [ WARNING ] :: [ ....GenTL ] ||>  from the producer\n"), std::string::npos) << out;
    EXPECT_TRUE(FilesEndingIn(".json").empty());
    EXPECT_TRUE(FilesEndingIn(".log").empty());
}

// Junk and malformed records reach the sinks too: they neither end a sink nor
// break the JSON file.
TEST_F(SdkLogger, FilesStayValidWithJunkAndMalformedRecords) {
    WriteConfig(Config(false, true, true));
    {
        Pellix::ALogger logger;
        ASSERT_TRUE(logger.IsLogging());
        Pellix::LogInfo("one");
        SendAsProducer("junk datagram {");
        SendAsProducer(R"({"level":"400","message":"text level","module":"HAL","timestamp":"1","userid":""})");
        SendAsProducer("[1,2]");
        SendAsProducer(Record(200, "after the junk", "GenTL"));
        // One own record and four datagrams make five lines. The wait is inside the scope, so that
        // the logger is still running while they are handled.
        ASSERT_TRUE(WaitUntil([] {
            const auto names = FilesEndingIn(".log");
            return names.size() == 1 && Lines(ReadFile(names[0])) == 5;
        }));
    }
    const auto jsonFiles = FilesEndingIn(".log.json");
    ASSERT_EQ(jsonFiles.size(), 1u);
    // The time in the name varies, so only its length is compared: 7 characters of prefix, 14
    // digits and 9 of suffix.
    EXPECT_EQ(jsonFiles[0].size(), std::string("pellix_YYYYMMDDhhmmss.log.json").size());
    const std::string json = ReadFile(jsonFiles[0]);
    const auto array = nlohmann::json::parse(json);
    ASSERT_TRUE(array.is_array());
    ASSERT_EQ(array.size(), 5u);
    EXPECT_EQ(array[0]["message"], "one");
    // A datagram that is not a JSON object is stored as a JSON string, which keeps the array
    // parseable. This applies to the junk and also to "[1,2]", which is valid JSON but no object;
    // the record with a text level is an object and stays one.
    EXPECT_EQ(array[1], "junk datagram {");
    EXPECT_EQ(array[2]["level"], "400");
    EXPECT_EQ(array[3], "[1,2]");
    EXPECT_EQ(array[4]["message"], "after the junk");
    EXPECT_EQ(json.rfind("[\n\t{", 0), 0u);
    // The closing bracket is there once the logger has been destroyed; the file is read only after
    // that.
    EXPECT_EQ(json.substr(json.size() - 2), "\n]");

    const std::string text = ReadFile(FilesEndingIn(".log")[0]);
    // The text file takes a datagram it cannot format as it came, with a newline added.
    EXPECT_NE(text.find("junk datagram {\n"), std::string::npos);
    EXPECT_NE(text.find(" ] :: [ ..ERROR ] :: [ ....GenTL ] ||>  after the junk\n"), std::string::npos) << text;
}

TEST_F(SdkLogger, ARunWithoutRecordsLeavesAnEmptyArrayAndRestartsKeepTheirFiles) {
    WriteConfig(Config(false, true, true));
    { Pellix::ALogger first; }
    { Pellix::ALogger second; }
    const auto jsonFiles = FilesEndingIn(".log.json");
    ASSERT_EQ(jsonFiles.size(), 2u);  // the same second or not, both are kept
    // With no records the opening "[\n" and the closing "\n]" meet directly, which still parses as
    // an empty array.
    for (const auto& name : jsonFiles) EXPECT_EQ(ReadFile(name), "[\n\n]");
    EXPECT_EQ(FilesEndingIn(".log").size(), 2u);
}

TEST(LogLine, Format) {
    // The formatter prints local time, so the zone is fixed before the first call; otherwise the
    // expected hours would depend on the machine.
    setenv("TZ", "UTC", 1);
    tzset();
    const auto line = [](int level, const std::string& module, const std::string& userid, const char* stamp) {
        return Pellix::FormatLogLine(nlohmann::json{
            {"level", level}, {"message", "Started"}, {"module", module}, {"timestamp", stamp}, {"userid", userid}}
                                         .dump());
    };
    // 1700000703042 ms is 22:25:03.042 UTC.
    EXPECT_EQ(line(400, "Pellix", "", "1700000703042"),
              "[ 22:25:03.042 ] :: [ ...INFO ] :: [ ...Pellix ] ||>  Started\n");
    // 250 lies between two known levels and is shown as NOLOG, not rounded to a neighbour.
    // Milliseconds are padded to three digits, 5 becoming 005.
    EXPECT_EQ(line(250, "HAL", "", "1700000703005"), "[ 22:25:03.005 ] :: [ ..NOLOG ] :: [ ......HAL ] ||>  Started\n");
    // A non-empty user id is put in brackets before the message; an empty one leaves no trace.
    EXPECT_EQ(line(600, "GenTL", "op", "1700000703045"),
              "[ 22:25:03.045 ] :: [ VERBOSE ] :: [ ....GenTL ] ||>  (op) Started\n");
    // Module names are padded with dots to nine characters, but a longer one is kept whole and
    // widens the line.
    EXPECT_EQ(line(300, "VeryLongModule", "", "0"),
              "[ 00:00:00.000 ] :: [ WARNING ] :: [ VeryLongModule ] ||>  Started\n");
    // Unlike the sinks, which keep junk, the formatter itself throws, both for text that is not
    // JSON and for a timestamp with trailing letters.
    EXPECT_ANY_THROW(Pellix::FormatLogLine("junk"));
    EXPECT_ANY_THROW(line(400, "M", "", "12x"));
    EXPECT_STREQ(Pellix::LevelToString(100), "FATAL");
    EXPECT_STREQ(Pellix::LevelToString(500), "DEBUG");
    EXPECT_EQ(Pellix::GetTimestampString().size(), 14u);
}

}  // namespace
