/*
 * Turns a record into its JSON line and reads the level back from such a line. The two sides
 * depend on each other: the reader matches the exact opening the writer produces, so "level" must
 * stay the first member and be written without white space.
 */
#include "gentl/log/log_record.h"

#include <charconv>
#include <chrono>

namespace GenTL {

void AppendJsonEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would compare as negative and fall into the
        // control-character branch below.
        const auto b = static_cast<unsigned char>(c);
        switch (b) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (b < 0x20) {
                    out += "\\u00";
                    out += kHex[b >> 4];
                    out += kHex[b & 0x0F];
                } else {
                    out += c;  // bytes of 0x80 and above are copied as they are
                }
        }
    }
}

std::string WriteLogRecord(const LogRecord& record) {
    std::string out;
    // Only a starting size: the fixed text alone takes 62 characters, and the string grows when
    // escapes or the timestamp need more.
    out.reserve(72 + record.message.size() + record.module.size() + record.userid.size());
    out += "{\"level\":";
    out += std::to_string(record.level);
    out += ",\"message\":\"";
    AppendJsonEscaped(out, record.message);
    out += "\",\"module\":\"";
    AppendJsonEscaped(out, record.module);
    out += "\",\"timestamp\":\"";
    AppendJsonEscaped(out, record.timestamp);
    out += "\",\"userid\":\"";
    AppendJsonEscaped(out, record.userid);
    out += "\"}";
    return out;
}

std::optional<int32_t> ReadRecordLevel(std::string_view text) noexcept {
    static constexpr std::string_view kPrefix = "{\"level\":";
    // A text shorter than the prefix fails this comparison too, so the pointers below stay inside
    // the text.
    if (text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    const char* first = text.data() + kPrefix.size();
    const char* last = text.data() + text.size();
    int32_t level = 0;
    const auto [end, ec] = std::from_chars(first, last, level);
    // end is compared with last before it is read, as the view need not be terminated. The
    // delimiter proves the number is whole: 400 followed by a comma is accepted, 4.5 stops at the
    // point and is refused, and a value beyond int32_t sets ec.
    if (ec != std::errc() || end == last || (*end != ',' && *end != '}')) return std::nullopt;
    return level;
}

std::string CurrentTimestampMs() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 gives "0" rather than a negative number.
    return std::to_string(ms < 0 ? 0 : ms);
}

}  // namespace GenTL
