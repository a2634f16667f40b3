/*
 * Reads GVCP retry and time-out overrides from text lines of a key and a value separated by
 * blanks. Each line is split into tokens, the key picks a handler, and the handler parses the
 * number, limits it and stores it in the caller's GvcpSettings. A value that cannot be used is
 * logged and leaves the setting as it was, so one bad line does not stop the rest.
 */
#include "gentl/gvcp/gvcp_settings.h"

#include <cctype>
#include <fstream>
#include <limits>
#include <sstream>

#include "gentl/gvcp/hal_log.h"
#include "gentl/log/format_string.h"

namespace GenTL {
namespace {

bool EqualsIgnoreCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    // Both strings must end together, otherwise a mere prefix such as "gvcp.time" would match
    // "gvcp.timeout".
    return i == a.size() && b[i] == 0;
}

enum class Parse { kOk, kNoDigit, kOutOfRange };

// Decimal conversion in the manner of strtol on a 32-bit long: leading blanks and a
// sign, digits up to the first non-digit, at least one digit, within int32 range.
Parse ParseInt32(const std::string& text, int32_t* value) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t first = i;
    int64_t v = 0;
    bool overflow = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (!overflow) {
            v = v * 10 + (text[i] - '0');
            // The limit is one above the int32 maximum so that "-2147483648" still passes; the
            // positive 2147483648 is refused after the sign is applied. Once the flag is set v
            // stops growing, so a long run of digits cannot overflow 64 bits.
            if (v > int64_t{std::numeric_limits<int32_t>::max()} + 1) overflow = true;
        }
    }
    // Covers empty text and a lone sign; "12ab" has digits and gives 12.
    if (i == first) return Parse::kNoDigit;
    if (negative) v = -v;
    if (overflow || v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min())
        return Parse::kOutOfRange;
    *value = static_cast<int32_t>(v);
    return Parse::kOk;
}

void ApplyMaxRetries(const std::string& text, GvcpSettings* s) {
    int32_t v = 0;
    switch (ParseInt32(text, &v)) {
        case Parse::kNoDigit:
            hal_log::Error(
                FormatString("GenTL::HALGev Failed to override gvcp numRetries count: {0}", {"invalid stol argument"}));
            return;
        case Parse::kOutOfRange:
            hal_log::Error(FormatString("GenTL::HALGev Failed to override gvcp numRetries count: {0}",
                                        {"stol argument out of range"}));
            return;
        case Parse::kOk:
            break;
    }
    // Widened to 64 bits and taken as unsigned, a negative value is above the limit.
    const uint64_t u = static_cast<uint64_t>(static_cast<int64_t>(v));
    // Zero is a valid count here, unlike in the time-out.
    s->maxRetries = u > kGvcpMaxRetriesLimit ? kGvcpMaxRetriesLimit : u;
}

void ApplyTimeout(const std::string& text, GvcpSettings* s) {
    int32_t v = 0;
    switch (ParseInt32(text, &v)) {
        case Parse::kNoDigit:
            hal_log::Error(
                FormatString("GenTL::HALGev Failed to override gvcp timeout: {0}", {"invalid stoi argument"}));
            return;
        case Parse::kOutOfRange:
            hal_log::Error(
                FormatString("GenTL::HALGev Failed to override gvcp timeout: {0}", {"stoi argument out of range"}));
            return;
        case Parse::kOk:
            break;
    }
    if (v <= 0) {
        hal_log::Error(FormatString("GenTL::HALGev Failed to override gvcp timeout: invalid value specified: {0}",
                                    {text.c_str()}));
        return;
    }
    s->timeoutMs = v > kGvcpTimeoutLimitMs ? kGvcpTimeoutLimitMs : v;
    // Set only after a value was accepted, so a refused line does not mark the time-out as fixed.
    s->timeoutFixed = true;
}

}  // namespace

void ApplyGvcpSettings(std::istream& in, GvcpSettings* settings) {
    std::string line;
    // Lines are applied in order, so the last valid one for a key wins.
    while (std::getline(in, line)) {
        std::istringstream tokens(line);
        std::string key, value;
        if (!(tokens >> key)) continue;
        // With no second token the value stays empty and the handler logs it as an invalid
        // argument. Further tokens are ignored, and "gvcp.timeout=500" without blanks matches no
        // key.
        tokens >> value;
        if (EqualsIgnoreCase(key, "gvcp.maxRetries"))
            ApplyMaxRetries(value, settings);
        else if (EqualsIgnoreCase(key, "gvcp.timeout"))
            ApplyTimeout(value, settings);
    }
}

GvcpSettings LoadGvcpSettings(const std::string& path) {
    GvcpSettings s;
    std::ifstream in(path);
    // A file that cannot be opened is no error: the defaults are returned.
    if (in) ApplyGvcpSettings(in, &s);
    return s;
}

}  // namespace GenTL
