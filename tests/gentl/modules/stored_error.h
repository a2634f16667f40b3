#pragma once
// Reads the calling thread's stored error without changing it, newest entry first,
// and matches error lines "<function>():<line>: <text>".

#include <regex>
#include <string>
#include <vector>

#include "gentl/api/error_cache.h"

namespace tavric::testing {

struct Entry {
    GenTL::GC_ERROR code;
    std::string message;
};

inline std::vector<Entry> StoredEntries() {
    GenTL::Error copy(GenTL::Error::EmptyTag{});
    if (GenTL::ErrorCache::GetInstance()->PeekError(copy) != GenTL::GC_ERR_SUCCESS) return {};
    std::vector<Entry> out;
    GenTL::GC_ERROR code;
    std::string name, message;
    while (copy.Pop(code, name, message) == GenTL::GC_ERR_SUCCESS) out.push_back({code, message});
    return out;
}

inline void ClearStoredError() {
    GenTL::Error drop;
    GenTL::ErrorCache::GetInstance()->TakeError(drop);
}

// Leaves a recognisable one-entry error, to see whether a later step replaced it.
inline void StoreMarker() { GenTL::ErrorCache::GetInstance()->SetError(GenTL::Error(-10000, "marker")); }

// True when message is "<function>():<decimal line>: <text>".
inline bool IsErrorLine(const std::string& message, const std::string& function, const std::string& text) {
    const std::string prefix = function + "():";
    if (message.compare(0, prefix.size(), prefix) != 0) return false;
    size_t i = prefix.size(), digits = 0;
    while (i < message.size() && message[i] >= '0' && message[i] <= '9') ++i, ++digits;
    return digits > 0 && message.compare(i, std::string::npos, ": " + text) == 0;
}

}  // namespace tavric::testing
