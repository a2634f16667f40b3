// "TavricGentl.cfg": what each file sets and what it logs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "gentl/gvcp/gvcp_settings.h"
#include "log_capture.h"

namespace GenTL {
namespace {

using tavric::testing::LogCapture;

// Runs configuration texts through ApplyGvcpSettings and compares the resulting retries, time-out
// and fixed flag, together with the errors logged on the way. Each row starts from fresh defaults
// of 3 retries and 200 ms, and the flag turns true only once a line has supplied a usable
// time-out. The last two tests go through LoadGvcpSettings, with a path that does not exist and
// with a real temporary file.
struct SettingsCase {
    const char* what;
    const char* file;
    uint64_t maxRetries;
    int32_t timeoutMs;
    bool timeoutFixed;
    std::vector<std::string> logged;  // error-level texts, in order
};

// Retries that are negative or above 100 become 100 without a log entry, while a time-out of zero
// or less is refused with one and only large values are cut, to 10000. Parsing stops at the first
// character that is not a digit, so 300ms reads as 300. 99999999999 would fit a 64-bit long, so
// its row holds only if the limit is 32 bits on every platform.
const SettingsCase kCases[] = {
    {"empty file keeps the defaults", "", 3, 200, false, {}},
    {"keys ignore case", "GVCP.MAXRETRIES 5\n", 5, 200, false, {}},
    {"mixed case timeout", "Gvcp.TimeOut 700\n", 3, 700, true, {}},
    {"retries -1 gives 100", "gvcp.maxRetries -1\n", 100, 200, false, {}},
    {"retries 250 gives 100", "gvcp.maxRetries 250\n", 100, 200, false, {}},
    {"retries 0 gives one attempt", "gvcp.maxRetries 0\n", 0, 200, false, {}},
    {"retries 100 stays", "gvcp.maxRetries 100\n", 100, 200, false, {}},
    {"retries without digits",
     "gvcp.maxRetries many\n",
     3,
     200,
     false,
     {"GenTL::HALGev Failed to override gvcp numRetries count: invalid stol argument"}},
    {"retries out of range",
     "gvcp.maxRetries 99999999999\n",
     3,
     200,
     false,
     {"GenTL::HALGev Failed to override gvcp numRetries count: stol argument out of range"}},
    {"timeout 300ms gives 300", "gvcp.timeout 300ms\n", 3, 300, true, {}},
    {"timeout 20000 is cut to 10000", "gvcp.timeout 20000\n", 3, 10000, true, {}},
    {"timeout 0 is refused",
     "gvcp.timeout 0\n",
     3,
     200,
     false,
     {"GenTL::HALGev Failed to override gvcp timeout: invalid value specified: 0"}},
    {"negative timeout is refused",
     "gvcp.timeout -50\n",
     3,
     200,
     false,
     {"GenTL::HALGev Failed to override gvcp timeout: invalid value specified: -50"}},
    {"key alone on its line",
     "gvcp.timeout\n",
     3,
     200,
     false,
     {"GenTL::HALGev Failed to override gvcp timeout: invalid stoi argument"}},
    {"timeout out of range",
     "gvcp.timeout 2147483648\n",
     3,
     200,
     false,
     {"GenTL::HALGev Failed to override gvcp timeout: stoi argument out of range"}},
    {"the later valid line wins", "gvcp.timeout 400\ngvcp.timeout 500\n", 3, 500, true, {}},
    {"a later invalid line leaves the earlier value",
     "gvcp.timeout 400\ngvcp.timeout abc\n",
     3,
     400,
     true,
     {"GenTL::HALGev Failed to override gvcp timeout: invalid stoi argument"}},
    {"other keys, blanks and empty lines are ignored",
     "\n   \n# comment 1\ngvcp.other 9\n  gvcp.maxRetries\t7  trailing\n",
     7,
     200,
     false,
     {}},
    {"sign and leading zeros", "gvcp.maxRetries +007\ngvcp.timeout 0250\n", 7, 250, true, {}},
    {"windows line ends", "gvcp.maxRetries 4\r\ngvcp.timeout 350\r\n", 4, 350, true, {}},
};

TEST(GvcpSettings, FilesSetAndLogAsTheirLinesSay) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // A new capture for each row keeps one row's errors out of the next.
        LogCapture log;
        std::istringstream in(c.file);
        GvcpSettings s;
        ApplyGvcpSettings(in, &s);
        EXPECT_EQ(s.maxRetries, c.maxRetries);
        EXPECT_EQ(s.timeoutMs, c.timeoutMs);
        EXPECT_EQ(s.timeoutFixed, c.timeoutFixed);
        std::vector<std::string> errors;
        for (auto& [level, message] : log.Records()) {
            // Records of other levels are collected as well, so an unexpected warning fails here
            // and again in the list comparison.
            EXPECT_EQ(level, hal_log::Level::kError) << message;
            errors.push_back(message);
        }
        // Comparing whole lists checks the order and the number of messages, and for rows with an
        // empty list that nothing was logged.
        EXPECT_EQ(errors, c.logged);
    }
}

TEST(GvcpSettings, MissingFileKeepsTheDefaultsSilently) {
    LogCapture log;
    GvcpSettings s = LoadGvcpSettings("/nonexistent/dir/TavricGentl.cfg");
    EXPECT_EQ(s.maxRetries, 3u);
    EXPECT_EQ(s.timeoutMs, 200);
    EXPECT_FALSE(s.timeoutFixed);
    // A missing file is a normal case: no record of any level may appear.
    EXPECT_TRUE(log.Records().empty());
}

TEST(GvcpSettings, LoadsTheFileByPath) {
    // The process id keeps test processes running at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("gvcp-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "TavricGentl.cfg";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(path) << "gvcp.maxRetries 9\ngvcp.timeout 123\n";
    GvcpSettings s = LoadGvcpSettings(path.string());
    // The settings are already in memory, so the directory goes before the checks and a failed one
    // leaves nothing behind.
    std::filesystem::remove_all(dir);
    EXPECT_EQ(s.maxRetries, 9u);
    EXPECT_EQ(s.timeoutMs, 123);
    EXPECT_TRUE(s.timeoutFixed);
}

}  // namespace
}  // namespace GenTL
