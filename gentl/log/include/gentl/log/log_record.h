#pragma once
// One log record as it travels on the log bus: a compact JSON object with the members
// "level", "message", "module", "timestamp", "userid", always in that (sorted) order.
// Texts are copied byte for byte; they are not checked for valid UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace GenTL {

// Level numbers; lower is more severe.
enum LogLevel : int32_t {
    kLogFatal = 100,
    kLogError = 200,
    kLogWarning = 300,
    kLogInfo = 400,
    kLogDebug = 500,
    kLogVerbose = 600,
};

struct LogRecord {
    int32_t level = kLogInfo;
    std::string message;
    std::string module;
    std::string timestamp;  // decimal milliseconds since 1970-01-01 00:00:00 UTC
    std::string userid;
};

// Writes the record as compact JSON text (no white space, members sorted by key).
std::string WriteLogRecord(const LogRecord& record);

// Appends text to out as the body of a JSON string: \" \\ \b \f \n \r \t, other
// bytes below 0x20 as \u00xx (lower-case hex), every other byte unchanged.
void AppendJsonEscaped(std::string& out, std::string_view text);

// Reads the "level" of a record text written by WriteLogRecord without parsing the
// rest. Empty when the text does not start with {"level":<signed 32-bit integer>.
// Never throws.
std::optional<int32_t> ReadRecordLevel(std::string_view text) noexcept;

// The current system time as decimal milliseconds since 1970-01-01 00:00:00 UTC.
std::string CurrentTimestampMs();

}  // namespace GenTL
