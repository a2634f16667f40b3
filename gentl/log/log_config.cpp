/*
 * Reads the logging configuration and picks range-checked numbers out of it. A file that cannot be
 * opened becomes JSON null, on which the first lookup throws, so callers meet a missing file and a
 * missing key alike as an exception.
 */
#include "gentl/log/log_config.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>

namespace GenTL {
namespace {

// config[section][key] as a number truncated toward zero, within [lo, hi].
int64_t ReadNumber(const nlohmann::json& config, const char* section, const char* key, int64_t lo, int64_t hi) {
    const nlohmann::json& v = config.at(section).at(key);  // throws on null, non-object, missing
    int64_t n = 0;
    if (v.is_number_integer()) {
        // Tested before the signed conversion, which would turn 18446744073709551615 into -1, a
        // value the level range accepts. The cast of hi relies on it not being negative.
        if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(hi))
            throw std::runtime_error(std::string(section) + "/" + key + " out of range");
        n = v.get<int64_t>();
    } else if (v.is_number_float()) {
        const double d = std::trunc(v.get<double>());
        // The negated form also rejects NaN, and testing before the cast matters because
        // converting an out-of-range double to an integer is undefined. A level of 400.9 becomes
        // 400.
        if (!(d >= static_cast<double>(lo) && d <= static_cast<double>(hi)))
            throw std::runtime_error(std::string(section) + "/" + key + " out of range");
        n = static_cast<int64_t>(d);
    } else {
        throw std::runtime_error(std::string(section) + "/" + key + " is not a number");
    }
    if (n < lo || n > hi) throw std::runtime_error(std::string(section) + "/" + key + " out of range");
    return n;
}

}  // namespace

nlohmann::json ReadLogConfig() {
    std::ifstream in(kLogConfigFileName);
    if (!in.is_open()) return nullptr;
    std::string text, line;
    while (std::getline(in, line)) text += line;
    in.close();
    // An empty file throws here as well, since empty text is not valid JSON.
    return nlohmann::json::parse(text);
}

uint16_t ReadConfigPort(const nlohmann::json& config, const char* key) {
    return static_cast<uint16_t>(ReadNumber(config, "ports", key, 0, std::numeric_limits<uint16_t>::max()));
}

int32_t ReadConfigLevel(const nlohmann::json& config, const char* key) {
    return static_cast<int32_t>(
        ReadNumber(config, "levels", key, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace GenTL
