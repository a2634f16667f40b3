/*
 * Checks the JSON text of a log record byte for byte, and the helpers around it: escaping, reading
 * the level back and the timestamp. Expected records are compared whole, so member order and the
 * absence of spaces are part of the contract. Text counts as raw bytes, which is why invalid UTF-8
 * appears among both the escaping and the level cases.
 */
#include "gentl/log/log_record.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace {

using GenTL::LogRecord;

TEST(LogRecord, WrittenCompactWithMembersInKeyOrder) {
    LogRecord r{200, "m: -1009", "HAL", "1712345678901", ""};
    EXPECT_EQ(GenTL::WriteLogRecord(r),
              R"({"level":200,"message":"m: -1009","module":"HAL","timestamp":"1712345678901","userid":""})");
    LogRecord info{400, "EvsDecoderThread(): Image Buffer available.", "GenTL", "5", "ctx"};
    EXPECT_EQ(GenTL::WriteLogRecord(info),
              R"({"level":400,"message":"EvsDecoderThread(): Image Buffer available.","module":"GenTL",)"
              R"("timestamp":"5","userid":"ctx"})");
}

struct EscapeCase {
    // A std::string keeps its length, so the case with a single NUL byte really is one byte long;
    // as a C string it would be empty.
    std::string in;
    std::string out;
};

TEST(LogRecord, StringsEscapeOnlyWhatJsonRequires) {
    const EscapeCase cases[] = {
        {"say \"hi\"", R"(say \"hi\")"},
        {"a\nb", R"(a\nb)"},
        {"back\\slash", R"(back\\slash)"},
        {"\b\f\r\t", R"(\b\f\r\t)"},
        {std::string("\x01", 1), R"(\u0001)"},
        {std::string("\x1f", 1), R"(\u001f)"},
        {std::string("\0", 1), R"(\u0000)"},
        {"caf\xE9", "caf\xE9"},  // not UTF-8: copied raw
        {"\xC3\xA9\xFF\x80\x7F", "\xC3\xA9\xFF\x80\x7F"},
        {"/<>'", "/<>'"},
    };
    for (const auto& c : cases) {
        std::string out;
        GenTL::AppendJsonEscaped(out, c.in);
        EXPECT_EQ(out, c.out) << "input of " << c.in.size() << " bytes";
    }
}

struct LevelCase {
    const char* text;
    // Empty means that no level could be read, which keeps a refusal apart from real values such
    // as -5.
    std::optional<int32_t> level;
};

// The level is read without a parser that could throw on raw bytes.
TEST(LogRecord, LevelIsReadFromTheRecordPrefixOnly) {
    const LevelCase cases[] = {
        {R"({"level":200,"message":"x"})", 200},
        {R"({"level":-5,"message":"x"})", -5},
        {R"({"level":600})", 600},
        {"{\"level\":300,\"message\":\"\xE9\xFF\"}", 300},
        {R"({"level":2147483647,"m":1})", 2147483647},
        {R"({"level":2147483648,"m":1})", std::nullopt},
        {R"({"level":"200"})", std::nullopt},
        {R"({"level":20x})", std::nullopt},
        {R"({"level":)", std::nullopt},
        {R"({"message":"x","level":200})", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    // 2147483647 is the largest int32_t and is read; 2147483648 is one more and gives nullopt
    // instead of wrapping.
    for (const auto& c : cases) EXPECT_EQ(GenTL::ReadRecordLevel(c.text), c.level) << c.text;
}

TEST(LogRecord, TimestampIsMillisecondsSinceTheEpochAsDigits) {
    using namespace std::chrono;
    const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const std::string t = GenTL::CurrentTimestampMs();
    const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    ASSERT_FALSE(t.empty());
    // The number carries no zero padding.
    EXPECT_NE(t[0], '0');
    EXPECT_EQ(t.find_first_not_of("0123456789"), std::string::npos);
    const long long v = std::stoll(t);
    // The two clock readings enclose the call, so no fixed time is needed. This holds as long as
    // the system clock is not set back in between.
    EXPECT_GE(v, before);
    EXPECT_LE(v, after);
}

}  // namespace
