#pragma once
// GenTL::ErrorCache: the process-wide store of the last error of each thread.
//
// Threads: every operation may be called from any thread; entries are keyed by the
// calling thread, so a thread only ever sees its own error. The cache lock is held
// only inside each operation, never while calling out.
//
// Lifetime: GetInstance() creates the instance on first use (race-free: concurrent
// first callers get the same one). Destroy() (called by GCCloseLib) drops every
// stored error; the instance itself stays until the library is unloaded, so a call
// refused during or after GCCloseLib still stores its error in a live instance.
//
// An entry is removed by TakeError, by Destroy, or when its thread ends, so a
// process that starts many short-lived threads does not accumulate entries.

#include <cstdint>
#include <map>
#include <mutex>

#include "gentl/api/error.h"

namespace GenTL {

class ErrorCache {
public:
    static ErrorCache* GetInstance();
    static void Destroy();

    virtual ~ErrorCache() = default;

    int64_t Count();                 // entries of the calling thread: 0 or 1
    void SetError(Error error);      // replaces the calling thread's entry
    GC_ERROR TakeError(Error& out);  // -1008 and out untouched when none
    GC_ERROR PeekError(Error& out);  // as TakeError, entry stays

    // Number of threads that have an entry (for diagnostics and tests).
    size_t StoredThreadCount();

private:
    ErrorCache() = default;
    friend struct ThreadExitPurge;
    void Forget(uint64_t threadKey);

    std::mutex lock_;
    std::map<uint64_t, Error> errors_;
};

}  // namespace GenTL
