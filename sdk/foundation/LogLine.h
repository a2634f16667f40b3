#pragma once
// The text forms of the SDK's log sinks.

#include <cstdint>
#include <string>

namespace Pellix {

// 100 "FATAL" ... 600 "VERBOSE"; any other number "NOLOG".
const char* LevelToString(int32_t level);

// One record as a console or text-file line, with its line end:
// "[ 09:05:03.042 ] :: [ ...INFO ] :: [ ...Pellix ] ||>  (userid) message\n"
// (local time; level and module right-aligned in 7 and 9 characters, '.' fill).
// Throws when text is no JSON object with a decimal-text "timestamp", a numeric
// "level" and text "userid", "message" and "module".
std::string FormatLogLine(const std::string& text);

// Local time now as YYYYMMDDhhmmss.
std::string GetTimestampString();

}  // namespace Pellix
