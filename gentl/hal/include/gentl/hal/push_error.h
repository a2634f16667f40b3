#pragma once
// Pushes (code, text) without a function line onto the calling thread's stored
// error, or stores it as a new error when the thread has none. Returns code.

#include <string>

#include "gentl/api/error_cache.h"

namespace GenTL {

inline GC_ERROR PushError(GC_ERROR code, const std::string& text) {
    ErrorCache* cache = ErrorCache::GetInstance();
    Error stored(Error::EmptyTag{});
    if (cache->Count() == 1 && cache->TakeError(stored) == GC_ERR_SUCCESS) {
        stored.Push(code, text);
        cache->SetError(std::move(stored));
    } else {
        cache->SetError(Error(code, text));
    }
    return code;
}

// The same with the code's standard text.
inline GC_ERROR PushStandardError(GC_ERROR code) { return PushError(code, ErrorCodeToText(code)); }

}  // namespace GenTL
