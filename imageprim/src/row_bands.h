#pragma once
// Row bands of a per-row loop on the machine's threads, for work that takes long
// enough to share (AHD's row pipeline). The calling thread works too, and a helper
// that starts late takes no band: the call waits only for bands being worked on,
// never for a thread that has not run yet (on a busy machine it may not for long).
// Every row is computed by the same code whichever thread takes it, so the result
// is the one of a single thread.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace imageprim::detail {

// rows(first, end) for bands of kBandRows rows covering 0 .. height, each once;
// on one processor one call for all rows.
template <int kBandRows, typename Rows>
void InRowBands(int height, const Rows& rows) {
    const int bands = (height + kBandRows - 1) / kBandRows;
    const unsigned helpers = std::min(std::max(std::thread::hardware_concurrency(), 1u), unsigned(bands)) - 1;
    if (helpers == 0) {
        rows(0, height);
        return;
    }
    // Shared with the helpers, which may outlive the call: past the last band they
    // touch nothing else.
    struct Work {
        std::atomic<int> next{0};
        std::mutex lock;
        std::condition_variable finished;
        int done = 0;  // under lock
        std::function<void(int, int)> rows;
    };
    auto work = std::make_shared<Work>();
    work->rows = [&rows](int first, int end) { rows(first, end); };
    const auto take = [height, bands](const std::shared_ptr<Work>& w) {
        for (int b; (b = w->next.fetch_add(1, std::memory_order_relaxed)) < bands;) {
            w->rows(b * kBandRows, std::min(height, (b + 1) * kBandRows));
            std::lock_guard<std::mutex> g(w->lock);
            if (++w->done == bands) w->finished.notify_one();
        }
    };
    for (unsigned k = 0; k < helpers; ++k) {
        try {
            std::thread([work, take] { take(work); }).detach();
        } catch (const std::system_error&) {
            break;  // fewer helpers: the caller takes their bands
        }
    }
    take(work);
    std::unique_lock<std::mutex> g(work->lock);
    work->finished.wait(g, [&] { return work->done == bands; });
}

}  // namespace imageprim::detail
