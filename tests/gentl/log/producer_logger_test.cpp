/*
 * Runs the producer's two loggers, GLogger and HLogger, against real sockets and checks what
 * arrives. A test writes "tavric_log.conf" into its private directory, then constructs the loggers
 * or calls StartProducerLogging, which reads that file, and logs through static functions. Records
 * leave from the logger's own out port and reach both the SDK's socket and the viewer's. The tests
 * cover the record's bytes, level thresholds, unusable configurations, repeated set-up, concurrent
 * calls and a receiver in a second process. The configuration must be on disk before a logger is
 * set up.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/bus_test_support.h"
#include "gentl/log/glogger.h"
#include "gentl/log/hlogger.h"
#include "gentl/log/log_config.h"
#include "gentl/log/producer_logging.h"
#include "support/scoped_work_dir.h"
#include "netns/netns_pair.h"

// POSIX leaves it to the program to declare this; the spawned child is given the same environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using tavric::testing::ScopedWorkDir;
using tavric::testing::WriteFile;
using GenTL::GLogger;
using GenTL::HLogger;
using tavric::testing::FreePorts;
using tavric::testing::RawSocket;

struct Ports {
    // The loggers send from gentlOut and halOut, and the fixture's sockets receive on pellixIn and
    // pvIn. All share one type, so a mix-up in the brace initialisation would compile.
    unsigned short gentlOut, halOut, pellixIn, pvIn, pellixOut;
};

// A complete configuration that both loggers accept; tests that need an unusable one edit a copy.
// The levels are thresholds: 300 lets 100, 200 and 300 through, and 0 lets nothing through.
nlohmann::json Config(const Ports& p, int gentlLevel, int halLevel) {
    return {{"ports",
             {{"gentl_out", p.gentlOut},
              {"hal_out", p.halOut},
              {"pellix_in", p.pellixIn},
              {"pv_in", p.pvIn},
              {"pellix_out", p.pellixOut}}},
            {"levels", {{"gentl", gentlLevel}, {"hal", halLevel}, {"pellix", 400}}},
            {"logging", {{"console", false}, {"json", false}, {"file", false}}}};
}

// A private loopback, a private working directory, two sockets standing in for the
// SDK ("pellix_in") and a viewer ("pv_in"), and ports for the loggers to send from.
class ProducerLoggers : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // This has to come before any socket is opened, because a socket stays in the network
        // namespace it was created in. Where the namespace cannot be entered, the test is skipped,
        // not failed.
        if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
        ASSERT_TRUE(dir_.Ok());
        pellix_ = std::make_unique<RawSocket>(0);
        pv_ = std::make_unique<RawSocket>(0);
        // A fatal failure in SetUp keeps the test body from running, so the tests use both sockets
        // without checking them again.
        ASSERT_TRUE(pellix_->Ok() && pv_->Ok());
        const auto free = FreePorts(3);
        // The order must follow the members of Ports: the two out ports, the two listening
        // sockets, then pellixOut.
        ports_ = {free[0], free[1], pellix_->Port(), pv_->Port(), free[2]};
    }
    void WriteConfig(const nlohmann::json& config) { WriteFile("tavric_log.conf", config.dump()); }

    // The records that reach the SDK's port until none follows within quiet.
    std::vector<RawSocket::Datagram> Drain(RawSocket& s, std::chrono::milliseconds quiet = 150ms) {
        // The quiet time starts again after each datagram, so a call ends with one full quiet
        // period. An empty result means silence for that long.
        std::vector<RawSocket::Datagram> got;
        while (auto d = s.Receive(quiet)) got.push_back(*d);
        return got;
    }

    ScopedWorkDir dir_;
    std::unique_ptr<RawSocket> pellix_, pv_;
    Ports ports_{};
};

TEST_F(ProducerLoggers, RecordIsByteExactAndReachesBothDestinationsFromTheOutPort) {
    WriteConfig(Config(ports_, 400, 400));
    // Construction sets logging up from the file written above; the static functions then work on
    // that shared state until the object is destroyed.
    HLogger hal;
    ASSERT_TRUE(HLogger::IsLogging());
    const auto before = GenTL::CurrentTimestampMs();
    HLogger::LogErrorWithCode("m", -1009);
    const auto after = GenTL::CurrentTimestampMs();

    auto got = pellix_->Receive(2s);
    ASSERT_TRUE(got);
    // The timestamp is the one part not known beforehand. The text is cut into head, digits and
    // tail so that all the rest can be compared exactly.
    const std::string head = R"({"level":200,"message":"m: -1009","module":"HAL","timestamp":")";
    const std::string tail = R"(","userid":""})";
    const std::string& text = got->bytes;
    // Must come before the cuts below: on a shorter text the size subtractions would wrap around.
    // Being strictly greater also leaves at least one character for the stamp.
    ASSERT_GT(text.size(), head.size() + tail.size()) << text;
    ASSERT_EQ(text.substr(0, head.size()), head) << text;
    ASSERT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    const std::string stamp = text.substr(head.size(), text.size() - head.size() - tail.size());
    // Checked before std::stoll, which throws on text that does not start with a number.
    ASSERT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << text;
    ASSERT_NE(stamp[0], '0');
    EXPECT_GE(std::stoll(stamp), std::stoll(before));
    EXPECT_LE(std::stoll(stamp), std::stoll(after));
    EXPECT_EQ(got->fromPort, ports_.halOut);
    auto viewer = pv_->Receive(2s);
    ASSERT_TRUE(viewer);
    // Both destinations get the same bytes, timestamp included.
    EXPECT_EQ(viewer->bytes, got->bytes);
}

struct LevelFunctionCase {
    const char* name;
    // Wraps the call without parameters, so that functions with different signatures fit into one
    // table.
    std::function<void()> call;
    int level;
    const char* module;
    const char* message;
    const char* userid;
};

TEST_F(ProducerLoggers, EveryLevelFunctionSendsItsLevelModuleAndText) {
    // 600 is the level of the verbose functions, the highest used here, so the threshold holds
    // nothing back.
    WriteConfig(Config(ports_, 600, 600));
    GLogger g;
    HLogger h;
    // A code is appended as ": " and its decimal value, and 0 is written like any other. The
    // smallest int is spelled -2147483647 - 1 because 2147483648 on its own does not fit an int.
    const LevelFunctionCase cases[] = {
        {"G Fatal", [] { GLogger::LogFatal("f"); }, 100, "GenTL", "f", ""},
        {"G Error", [] { GLogger::LogError("ctx", "e"); }, 200, "GenTL", "e", "ctx"},
        {"G ErrorWithCode", [] { GLogger::LogErrorWithCode("GenTL::X::Y failed", -1009); }, 200, "GenTL",
         "GenTL::X::Y failed: -1009", ""},
        {"G Info", [] { GLogger::LogInfo("i"); }, 400, "GenTL", "i", ""},
        {"G InfoWithCode", [] { GLogger::LogInfoWithCode("i", 7); }, 400, "GenTL", "i: 7", ""},
        {"G Debug", [] { GLogger::LogDebug("d"); }, 500, "GenTL", "d", ""},
        {"H Fatal", [] { HLogger::LogFatal("f"); }, 100, "HAL", "f", ""},
        {"H FatalWithCode", [] { HLogger::LogFatalWithCode("f", -1); }, 100, "HAL", "f: -1", ""},
        {"H Error", [] { HLogger::LogError("e"); }, 200, "HAL", "e", ""},
        {"H ErrorWithCode", [] { HLogger::LogErrorWithCode("GenTL::CommSocket::SetTimeout Failed", -1009); }, 200,
         "HAL", "GenTL::CommSocket::SetTimeout Failed: -1009", ""},
        {"H Warning", [] { HLogger::LogWarning("w"); }, 300, "HAL", "w", ""},
        {"H WarningWithCode", [] { HLogger::LogWarningWithCode("w", 2147483647); }, 300, "HAL", "w: 2147483647", ""},
        {"H Info", [] { HLogger::LogInfo("i"); }, 400, "HAL", "i", ""},
        {"H InfoWithCode", [] { HLogger::LogInfoWithCode("i", -2147483647 - 1); }, 400, "HAL", "i: -2147483648", ""},
        {"H Debug", [] { HLogger::LogDebug("d"); }, 500, "HAL", "d", ""},
        {"H Verbose", [] { HLogger::LogVerbose("v"); }, 600, "HAL", "v", ""},
        {"H VerboseWithCode", [] { HLogger::LogVerboseWithCode("v", 0); }, 600, "HAL", "v: 0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.call();
        // Each record is taken before the next call, so what arrives belongs to this case.
        auto got = pellix_->Receive(2s);
        ASSERT_TRUE(got);
        const auto r = nlohmann::json::parse(got->bytes);
        // Exactly five members, so an additional one would fail even though the checks below would
        // not look at it.
        EXPECT_EQ(r.size(), 5u);
        EXPECT_EQ(r.at("level"), c.level);
        EXPECT_EQ(r.at("module"), c.module);
        EXPECT_EQ(r.at("message"), c.message);
        EXPECT_EQ(r.at("userid"), c.userid);
        // The source port tells which logger sent the record, independently of its module member.
        EXPECT_EQ(got->fromPort, std::string(c.module) == "HAL" ? ports_.halOut : ports_.gentlOut);
    }
}

TEST_F(ProducerLoggers, ThresholdSendsUpToItsLevelOnly) {
    WriteConfig(Config(ports_, 0, 300));
    GLogger g;
    HLogger h;
    HLogger::LogWarning("warn");
    HLogger::LogInfo("info");
    HLogger::LogVerbose("verbose");
    HLogger::LogError("error");
    GLogger::LogFatal("gentl at 0");  // threshold 0 sends nothing, the logger stays on
    EXPECT_TRUE(GLogger::IsLogging());
    std::vector<std::string> messages;
    for (const auto& d : Drain(*pellix_)) messages.push_back(nlohmann::json::parse(d.bytes).at("message"));
    // The threshold is inclusive, since 300 passes. "error" comes after two dropped records, so a
    // drop does not stop later ones.
    EXPECT_EQ(messages, (std::vector<std::string>{"warn", "error"}));
}

// The level test that comes before a record is built agrees with the send rule in
// every state, and the bus's own filter still applies to a record handed in whole.
TEST_F(ProducerLoggers, LevelTestAgreesWithWhatIsSentOnAndOff) {
    const int32_t levels[] = {GenTL::kLogFatal, GenTL::kLogError, GenTL::kLogWarning,
                              GenTL::kLogInfo,  GenTL::kLogDebug, GenTL::kLogVerbose};
    for (const int32_t level : levels) {
        // These static functions may be called before any logger exists and must then answer
        // false.
        EXPECT_FALSE(GLogger::IsEnabled(level)) << "before set-up: " << level;
        EXPECT_FALSE(HLogger::IsEnabled(level)) << "before set-up: " << level;
    }
    WriteConfig(Config(ports_, 0, 300));
    {
        // The loggers live only in this block, so the last loop of the test sees the state after
        // they have closed.
        GLogger g;
        HLogger h;
        for (const int32_t level : levels) {
            EXPECT_FALSE(GLogger::IsEnabled(level)) << "threshold 0: " << level;
            EXPECT_EQ(HLogger::IsEnabled(level), level <= 300) << level;
        }
        GenTL::LogRecord verbose{GenTL::kLogVerbose, "whole record", "", "", ""};
        HLogger::SendLogRecord(verbose);  // past the level test: the filter drops it
        // This record may pass. Without it, an empty result would not tell a filtered record from
        // sending that does not work at all.
        HLogger::LogWarningWithCode("w", 1);
        const auto got = Drain(*pellix_);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(nlohmann::json::parse(got[0].bytes).at("message"), "w: 1");
    }
    for (const int32_t level : levels) EXPECT_FALSE(HLogger::IsEnabled(level)) << "after close: " << level;
}

// A refused "persist.json" is told through the module-level logger at library start.
TEST_F(ProducerLoggers, RefusedPersistFileIsLogged) {
    // The refusal is itself a log record, so logging must be configured and let level 200 through.
    WriteConfig(Config(ports_, 400, 400));
    // The brackets are also never closed, yet the message expected below names the depth: the
    // limit is reached before the missing end matters.
    const std::string deep(100000, '[');
    WriteFile("persist.json", deep);
    GenTL::StartProducerLogging();
    GenTL::StopProducerLogging();
    const auto got = Drain(*pellix_);
    // One record for the whole session: closing does not report the refusal again.
    ASSERT_EQ(got.size(), 1u);
    const auto r = nlohmann::json::parse(got[0].bytes);
    EXPECT_EQ(r.at("level"), 200);
    EXPECT_EQ(r.at("module"), "GenTL");
    EXPECT_EQ(r.at("message"),
              "PersistentSettings: persist.json refused (nested deeper than 64 levels): starting without stored "
              "selections; the file is left as it is and this session's selections are not saved");
    // Stopping is when a session's selections are saved, so the comparison comes after it.
    EXPECT_EQ(tavric::testing::ReadFile("persist.json"), deep);
}

// Camera-supplied bytes need not be UTF-8; they travel raw and still pass the filter.
TEST_F(ProducerLoggers, NonUtf8MessagePassesUnchanged) {
    WriteConfig(Config(ports_, 400, 400));
    HLogger h;
    GLogger g;
    HLogger::LogInfo("caf\xE9 \xFF\"q\"");
    GLogger::LogError("\xE9", "x\x01");
    auto hal = pellix_->Receive(2s);
    ASSERT_TRUE(hal);
    // Searched as bytes because nlohmann::json refuses to parse invalid UTF-8. The quotes are
    // escaped, while 0xE9 and 0xFF stay as they are.
    EXPECT_NE(hal->bytes.find("\"message\":\"caf\xE9 \xFF\\\"q\\\"\""), std::string::npos) << hal->bytes;
    auto gentl = pellix_->Receive(2s);
    ASSERT_TRUE(gentl);
    EXPECT_NE(gentl->bytes.find("\"message\":\"x\\u0001\""), std::string::npos) << gentl->bytes;
    // The first argument of LogError is the userid, and it is passed on as raw bytes in the same
    // way.
    EXPECT_NE(gentl->bytes.find("\"userid\":\"\xE9\""), std::string::npos) << gentl->bytes;
}

TEST_F(ProducerLoggers, ConfigurationSpreadOverLinesReadsTheSame) {
    const std::string text = Config(ports_, 400, 400).dump(4);
    // Checks the premise: without a line break in the text the test would prove nothing about
    // multi-line files.
    ASSERT_NE(text.find('\n'), std::string::npos);
    WriteFile("tavric_log.conf", text);
    EXPECT_EQ(GenTL::ReadLogConfig(), Config(ports_, 400, 400));
    HLogger h;
    HLogger::LogInfo("multi-line");
    EXPECT_TRUE(pellix_->Receive(2s));
}

struct BadConfigCase {
    const char* what;
    std::function<std::string(const Ports&)> text;  // null: no file at all
    // What IsLogging must answer for each logger once both have been constructed.
    bool gentlOn, halOn;
};

// Every unusable configuration turns the affected logger off without a word, and
// the level functions keep working (and the library keeps starting and closing).
TEST_F(ProducerLoggers, UnusableConfigurationLeavesTheLoggersSilent) {
    // Makes a row's text by applying one edit to a fresh, good configuration, so the outcome is
    // due to that edit alone. The inner lambda keeps its own copy of edit, because the parameter
    // is gone by the time the row is run.
    auto with = [](std::function<void(nlohmann::json&)> edit) {
        return [edit](const Ports& p) {
            auto c = Config(p, 600, 600);
            edit(c);
            return c.dump();
        };
    };
    RawSocket squatter;  // holds a port so that binding it fails
    const unsigned short taken = squatter.Port();
    // A bad value that both loggers depend on, such as pv_in, silences both. One that belongs to a
    // single logger leaves the other on: gentl_out as 70000 is above the highest port, 65535, and
    // stops GLogger while HLogger still logs.
    const BadConfigCase cases[] = {
        {"no file", nullptr, false, false},
        {"not JSON", [](const Ports&) { return std::string("{\"ports\": {"); }, false, false},
        {"null", [](const Ports&) { return std::string("null"); }, false, false},
        {"pellix_in equals pv_in", with([](nlohmann::json& c) { c["ports"]["pv_in"] = c["ports"]["pellix_in"]; }),
         false, false},
        {"SDK members only", with([](nlohmann::json& c) {
             // The destinations and levels stay valid, but neither logger has a port left to send
             // from.
             c["ports"].erase("gentl_out");
             c["ports"].erase("hal_out");
         }),
         false, false},
        {"port as a string", with([](nlohmann::json& c) { c["ports"]["hal_out"] = "5000"; }), true, false},
        {"port out of range", with([](nlohmann::json& c) { c["ports"]["gentl_out"] = 70000; }), false, true},
        {"negative port", with([](nlohmann::json& c) { c["ports"]["pv_in"] = -1; }), false, false},
        {"level as a boolean", with([](nlohmann::json& c) { c["levels"]["hal"] = true; }), true, false},
        {"ports not an object", with([](nlohmann::json& c) { c["ports"] = nlohmann::json::array(); }), false, false},
        {"levels missing", with([](nlohmann::json& c) { c.erase("levels"); }), false, false},
        {"out port already bound", with([taken](nlohmann::json& c) { c["ports"]["hal_out"] = taken; }), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows must not inherit the file of the row before; a row without text needs the file to
        // be absent.
        std::remove("tavric_log.conf");
        if (c.text) WriteFile("tavric_log.conf", c.text(ports_));
        {
            GLogger g;
            HLogger h;
            EXPECT_EQ(GLogger::IsLogging(), c.gentlOn);
            EXPECT_EQ(HLogger::IsLogging(), c.halOn);
            // Only a logger that is off is called, so any datagram at all is an error, even in
            // rows where the other logger is on.
            if (!c.gentlOn) GLogger::LogFatal("must not be sent");
            if (!c.halOn) HLogger::LogFatal("must not be sent");
            EXPECT_TRUE(Drain(*pellix_, 50ms).empty());
        }
        // Runs the same file through the library's own start and stop. g and h are gone by now, so
        // their out ports can be bound again.
        EXPECT_NO_THROW({
            GenTL::StartProducerLogging();
            GenTL::StopProducerLogging();
        });
        // Takes away anything sent during start and stop, so that the next row's check for silence
        // starts clean.
        Drain(*pellix_, 10ms);
    }
    GLogger::LogInfo("after close");  // logging off again: still safe
    HLogger::LogVerboseWithCode("after close", 1);
}

// A set-up that failed after binding its out port must free the port, so that the
// next initialisation with a repaired file can log.
TEST_F(ProducerLoggers, LaterInitialisationWithARepairedFileLogs) {
    auto broken = Config(ports_, 400, 400);
    // The same clash of destinations as in the table above: the out port is fine, but the set-up
    // as a whole has to fail.
    broken["ports"]["pv_in"] = ports_.pellixIn;
    WriteConfig(broken);
    {
        HLogger h;
        EXPECT_FALSE(HLogger::IsLogging());
    }
    WriteConfig(Config(ports_, 400, 400));
    HLogger h;
    ASSERT_TRUE(HLogger::IsLogging());
    HLogger::LogInfo("now on");
    auto got = pellix_->Receive(2s);
    ASSERT_TRUE(got);
    // The record comes from the very out port that the failed set-up had used, so that port was
    // released.
    EXPECT_EQ(got->fromPort, ports_.halOut);
}

// Many threads log at once while the logger is on; run under TSan for data races.
TEST_F(ProducerLoggers, ConcurrentLevelCallsAllArrive) {
    WriteConfig(Config(ports_, 600, 600));
    GenTL::StartProducerLogging();
    // 4 threads with 20 records each make 80. Nothing is received until the threads are done, so
    // the socket has to hold them all; much larger counts could overflow its buffer and lose
    // datagrams.
    constexpr int kThreads = 4, kEach = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                // Odd threads use HLogger and even ones GLogger, so the two loggers are busy at
                // the same time as well as each being shared by two threads.
                if (t % 2)
                    HLogger::LogDebug("h");
                else
                    GLogger::LogDebug("g");
            }
        });
    // All writers finish before logging is stopped; otherwise late calls could be dropped and the
    // count would fall short.
    for (auto& th : threads) th.join();
    GenTL::StopProducerLogging();
    EXPECT_EQ(Drain(*pellix_).size(), static_cast<size_t>(kThreads * kEach));
}

// Reads lines of a child's output with a deadline.
class LineReader {
public:
    // The descriptor is borrowed: the reader never closes it, the test does.
    explicit LineReader(int fd) : fd_(fd) {}
    std::optional<std::string> Next(std::chrono::milliseconds timeout) {
        // Fixed once per call, so output that trickles in without a newline cannot stretch the
        // wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Looks at the buffer first, since one read may bring several lines. After
            // "ready\nabc\n", this call returns "ready" and the next returns "abc" without
            // reading.
            if (auto nl = buf_.find('\n'); nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Has to be caught here, because poll takes a negative timeout as waiting without end.
            if (left <= 0ms) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            // A timeout and an error both end the wait with nullopt.
            if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            // 0 is the end of the stream, which comes once the write ends are closed. A last line
            // without a newline is not returned.
            if (n <= 0) return std::nullopt;
            buf_.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    int fd_;
    std::string buf_;
};

// The SDK side lives in another process: the producer's records cross the process
// boundary on the SDK's port. The child inherits this thread's private namespace.
TEST_F(ProducerLoggers, SecondProcessReceivesTheProducersRecords) {
    pellix_.reset();  // the child binds the SDK's port itself
    WriteConfig(Config(ports_, 400, 400));

    int out[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child. The duplicate made for its
    // standard output does not carry the flag and survives.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string port = std::to_string(ports_.pellixIn);
    // posix_spawn takes char* without const but does not change the strings. The list points into
    // port, which must outlive the call, and has to end with a null pointer.
    std::vector<char*> argv = {const_cast<char*>(LOG_RECEIVER_PROBE), const_cast<char*>(port.c_str()),
                               const_cast<char*>("2"), const_cast<char*>("10000"), nullptr};
    pid_t child = -1;
    const int rc = ::posix_spawn(&child, LOG_RECEIVER_PROBE, &actions, nullptr, argv.data(), environ);
    // The parent's write end is closed right after this too. While it stayed open, the child's
    // exit would not end the stream and a read would wait for its full deadline.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ASSERT_EQ(rc, 0);
    LineReader lines(out[0]);
    // Nothing may be logged before the child reports ready: a datagram sent to a port not yet
    // bound is lost.
    auto ready = lines.Next(10s);
    if (!ready || *ready != "ready") {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(out[0]);
        // FAIL leaves the test at once, so the child is killed and reaped and the pipe closed
        // before it.
        FAIL() << "probe did not start";
    }

    GenTL::StartProducerLogging();
    HLogger::LogWarning("from the transport layer");
    GLogger::LogInfo("from the module level");
    std::vector<std::string> received;
    for (int i = 0; i < 2; ++i) {
        // A missing line is not an error here; it shows in the size check once the child has been
        // reaped.
        if (auto line = lines.Next(10s)) received.push_back(*line);
    }
    GenTL::StopProducerLogging();
    // Reaping the child and closing the pipe come before the first fatal check, so a failed check
    // leaves neither behind.
    int status = -1;
    ::waitpid(child, &status, 0);
    ::close(out[0]);

    ASSERT_EQ(received.size(), 2u);
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& r : received) {
        const auto j = nlohmann::json::parse(r);
        seen.emplace_back(j.at("module"), j.at("message"));
    }
    // The two records come from different loggers with their own out ports; sorting keeps their
    // order of arrival out of the comparison.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"GenTL", "from the module level"},
                                                                      {"HAL", "from the transport layer"}}));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
