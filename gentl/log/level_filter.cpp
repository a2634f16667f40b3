/*
 * Drops null or unreadable texts; with threshold 400, level 400 passes and 500 does not.
 */
#include "gentl/log/level_filter.h"

#include <cstring>

#include "gentl/log/log_record.h"

namespace GenTL {

bool LevelFilter::FilterOut(const char* text) {
    if (!text) return false;
    const auto level = ReadRecordLevel(std::string_view(text, std::strlen(text)));
    return level && threshold_ >= *level;
}

}  // namespace GenTL
