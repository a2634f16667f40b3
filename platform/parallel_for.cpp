/*
 * Runs the task once for each index below count, index 0 on the calling thread and the others on
 * threads of their own where these can be started, and returns when all are done.
 */
#include "platform/parallel_for.h"

#include <exception>
#include <mutex>
#include <vector>

namespace tavric::platform {

void ParallelFor(size_t count, const ParallelTask& task) {
    ParallelFor(count, task, [](std::function<void()> body) { return std::thread(std::move(body)); });
}

void ParallelFor(size_t count, const ParallelTask& task, const ThreadStarter& start) {
    if (count == 0) return;
    std::mutex mutex;
    std::exception_ptr first;  // guarded by mutex
    const auto run = [&](size_t index) {
        try {
            task(index);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            // Later exceptions are dropped; the remaining tasks still run.
            if (!first) first = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    // Reserved up front, so push_back cannot throw with a running thread in hand.
    threads.reserve(count - 1);
    for (size_t index = 1; index < count; ++index) {
        try {
            threads.push_back(start([&run, index] { run(index); }));
        } catch (...) {
            run(index);  // no thread for it: the caller takes it
        }
    }
    run(0);
    // Joined before any rethrow, as the threads use run, mutex and first of this frame.
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
    if (first) std::rethrow_exception(first);
}

}  // namespace tavric::platform
