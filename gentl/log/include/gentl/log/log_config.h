#pragma once
// The shared log configuration "tavric_log.conf" in the current working directory.

#include <cstdint>

#include <nlohmann/json.hpp>

namespace GenTL {

inline constexpr const char* kLogConfigFileName = "tavric_log.conf";

// The parsed content of "tavric_log.conf", or the JSON null value when the file
// cannot be opened. Throws nlohmann::json::parse_error when the text is not JSON.
nlohmann::json ReadLogConfig();

// Strict member lookups used by the loggers: config[section][key] must exist and be a
// JSON number in range; fractional parts are dropped. Throw std::runtime_error or a
// nlohmann::json exception otherwise (a null or non-object config fails as well).
uint16_t ReadConfigPort(const nlohmann::json& config, const char* key);
int32_t ReadConfigLevel(const nlohmann::json& config, const char* key);

}  // namespace GenTL
