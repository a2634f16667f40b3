#pragma once
// ReleaseGuard: lets the holder of a borrowed device take it away while other
// threads are using it. A use is admitted while the guard is open; Release
// closes the guard at once, so every use that asks after that is refused, and
// returns once the uses already admitted have left. A release therefore waits
// only for calls already inside, never behind callers that keep coming (the
// starvation of a reader-preferring shared mutex).
//
// Threads: any. One mutex guards the count and the flag; it is held only to
// count, never during a use.
// Failures: none.

#include <condition_variable>
#include <mutex>

namespace mirstad_sdk {

class ReleaseGuard {
public:
    // One admitted use for its scope; false when the guard was released.
    class Use {
    public:
        explicit Use(ReleaseGuard& guard);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        explicit operator bool() const { return admitted_; }

    private:
        ReleaseGuard& guard_;
        bool admitted_;
    };

    // Refuses later uses, then waits for the admitted ones to leave.
    void Release();
    // Admits uses again (a new device).
    void Open();
    // A hint for a fast refusal; a use still asks the guard itself.
    bool Released() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable left_;
    int inside_ = 0;         // guarded by mutex_
    bool released_ = false;  // guarded by mutex_
};

}  // namespace mirstad_sdk
