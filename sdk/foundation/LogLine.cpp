/*
 * Turns a JSON log record into one readable line and supplies the local-time stamps used elsewhere
 * in names. FormatLogLine lets parse, lookup and conversion exceptions pass to its caller, which
 * decides what to do with the raw text.
 */
#include "sdk/foundation/LogLine.h"

#include <ctime>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace Pellix {

const char* LevelToString(int32_t level) {
    switch (level) {
        case 100:
            return "FATAL";
        case 200:
            return "ERROR";
        case 300:
            return "WARNING";
        case 400:
            return "INFO";
        case 500:
            return "DEBUG";
        case 600:
            return "VERBOSE";
        default:
            return "NOLOG";
    }
}

std::string FormatLogLine(const std::string& text) {
    const nlohmann::json record = nlohmann::json::parse(text);
    const std::string stamp = record.at("timestamp").get<std::string>();
    size_t used = 0;
    const uint64_t ms = std::stoull(stamp, &used, 10);
    // stoull stops quietly at the first non-digit, so "12x" leaves used at 2 against a size of 3
    // and is refused here; it would also accept a sign, hence the separate checks.
    if (used != stamp.size() || stamp.empty() || stamp[0] == '-' || stamp[0] == '+')
        throw std::invalid_argument("timestamp is no decimal number");
    const int32_t level = record.at("level").get<int32_t>();
    const std::string userid = record.at("userid").get<std::string>();
    const std::string message = record.at("message").get<std::string>();
    const std::string module = record.at("module").get<std::string>();

    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    std::ostringstream line;
    // setw holds for the next item only, but the fill character stays, so it is '0' for the time
    // and switched to '.' before the level. 42 ms prints as "042", and a module longer than 9
    // characters is printed whole.
    line << std::setfill('0') << "[ " << std::setw(2) << local.tm_hour << ":" << std::setw(2) << local.tm_min << ":"
         << std::setw(2) << local.tm_sec << "." << std::setw(3) << ms % 1000 << " ] :: [ " << std::setfill('.')
         << std::right << std::setw(7) << LevelToString(level) << " ] :: [ " << std::setw(9) << module << " ] ||>  ";
    if (!userid.empty()) line << "(" << userid << ") ";
    line << message << "\n";
    return line.str();
}

std::string GetTimestampString() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

}  // namespace Pellix
