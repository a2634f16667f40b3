/*
 * Turns a failure into the calling thread's stored error and hands the code back, so a site can
 * record and return in one statement.
 */
#include "gentl/api/raise.h"

#include "gentl/api/error_cache.h"

namespace GenTL {

std::string ErrorLine(const char* function, int line, const std::string& text) {
    return std::string(function) + "():" + std::to_string(line) + ": " + text;
}

GC_ERROR RaiseError(GC_ERROR code, const char* function, int line, const std::string& text) {
    // Returning before SetError leaves an earlier stored error in place.
    if (IsIgnorable(text)) return GC_ERR_SUCCESS;
    ErrorCache::GetInstance()->SetError(Error(code, ErrorLine(function, line, text)));
    return code;
}

GC_ERROR ChainError(GC_ERROR code, const char* function, int line, const std::string& text) {
    ErrorCache* cache = ErrorCache::GetInstance();
    // The stored error is taken out, extended and set back, which keeps the callee's entries; on
    // this path even ignorable text is pushed.
    if (cache->Count() == 1) {
        Error stored;
        cache->TakeError(stored);
        stored.Push(code, ErrorLine(function, line, text));
        cache->SetError(std::move(stored));
    } else if (!IsIgnorable(text)) {
        cache->SetError(Error(code, ErrorLine(function, line, text)));
    }
    return code;
}

GC_ERROR StoreError(GC_ERROR code, const std::string& text) {
    ErrorCache::GetInstance()->SetError(Error(code, text));
    return code;
}

GC_ERROR StoreBareError(GC_ERROR code) { return StoreError(code, ErrorCodeToText(code)); }

}  // namespace GenTL
