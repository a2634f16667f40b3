#pragma once
// A parallel loop over an index range: every index runs its task exactly once, the
// calling thread runs one index itself, and the other indices run at the same time on
// threads of their own. The loop returns only when every task has ended.
//
// Threads: one short-lived thread per index beyond the first, all started before
// the caller runs its own index, all joined before the loop returns. An index whose
// thread cannot be started runs on the caller instead (at the moment the start
// failed), so every index still runs once.
// Failures: a task's exception ends only that task; once every task has ended, the
// first exception thrown (in time) leaves the loop, the others are dropped.

#include <cstddef>
#include <functional>
#include <thread>

namespace tavric::platform {

using ParallelTask = std::function<void(size_t index)>;

void ParallelFor(size_t count, const ParallelTask& task);

// The same with the thread start replaced, for tests of a start that fails: start
// runs body on a new thread, or throws (std::system_error) as std::thread does.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;
void ParallelFor(size_t count, const ParallelTask& task, const ThreadStarter& start);

}  // namespace tavric::platform
