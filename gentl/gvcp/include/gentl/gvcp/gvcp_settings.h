#pragma once
// The producer's GVCP settings and the settings file "TavricGentl.cfg" that may
// override them. Lines hold a key and a value separated by blanks:
//
//   gvcp.maxRetries 5
//   gvcp.timeout    300
//
// Keys ignore case; unknown keys and empty lines are ignored; a later line wins.
// Problems are logged at error level and leave the value as it was.

#include <cstdint>
#include <istream>
#include <string>

namespace GenTL {

struct GvcpSettings {
    uint64_t maxRetries = 3;    // retries of a timed-out command; attempts = maxRetries + 1
    int32_t timeoutMs = 200;    // acknowledge time-out
    bool timeoutFixed = false;  // the file fixed the time-out: SetDeviceTimeout changes nothing
};

inline constexpr uint64_t kGvcpMaxRetriesLimit = 100;
inline constexpr int32_t kGvcpTimeoutLimitMs = 10000;
inline constexpr const char* kGvcpSettingsFileName = "TavricGentl.cfg";

// Applies the lines of in to *settings.
void ApplyGvcpSettings(std::istream& in, GvcpSettings* settings);
// Defaults, overridden by the file at path when it can be opened (a missing file is
// not an error).
GvcpSettings LoadGvcpSettings(const std::string& path = kGvcpSettingsFileName);

}  // namespace GenTL
