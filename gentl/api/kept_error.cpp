/*
 * Copies the cached error on construction; Restore empties the cache first, so that having had
 * none also comes back.
 */
#include "gentl/api/kept_error.h"

#include "gentl/api/error_cache.h"

namespace GenTL {

KeptError::KeptError() : had_(ErrorCache::GetInstance()->PeekError(kept_) == GC_ERR_SUCCESS) {}

void KeptError::Restore() {
    ErrorCache* cache = ErrorCache::GetInstance();
    Error dropped(Error::EmptyTag{});
    (void)cache->TakeError(dropped);
    if (had_) cache->SetError(kept_);
}

}  // namespace GenTL
