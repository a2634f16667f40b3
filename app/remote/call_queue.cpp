/*
 * Runs posted calls on worker threads, with a separate job queue and workers for each lane, so
 * slow work in one lane does not hold up another. Post admits a call against a per-client and a
 * total limit, Serve runs it, and Done gives its place back. One mutex guards the queues and
 * counts of every lane.
 */
#include "app/remote/call_queue.h"

#include <QDebug>

#include <exception>

namespace {

constexpr int kShortWorkers = 8;
constexpr int kCameraWorkers = 2;
constexpr int kWindowWorkers = 1;
constexpr int kSlowWorkers = 2;

}  // namespace

CallQueue::CallQueue() = default;

// Jobs already queued still run before the join returns. The lock is released first because the
// workers need it to finish.
CallQueue::~CallQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    for (LaneState& lane : lanes_) lane.wake.notify_all();
    for (LaneState& lane : lanes_) {
        for (std::thread& worker : lane.workers) worker.join();
    }
}

int CallQueue::Workers(Lane lane) {
    switch (lane) {
        case Lane::Short:
            return kShortWorkers;
        case Lane::Camera:
            return kCameraWorkers;
        case Lane::Window:
            return kWindowWorkers;
        case Lane::Slow:
            return kSlowWorkers;
    }
    return 1;
}

bool CallQueue::Post(Lane which, const std::string& peer, Work work, std::string* refusal) {
    LaneState& lane = lanes_[static_cast<int>(which)];
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // operator[] creates a zero entry for a new client; the refusal below erases it again, so
        // refused clients leave nothing behind.
        int& mine = perClient_[peer];
        if (mine >= kCallsPerClient) {
            *refusal = "this client has " + std::to_string(kCallsPerClient) +
                       " calls waiting or running, as many as the server takes from one client; wait for their "
                       "answers before sending more";
            return false;
        }
        if (pending_ >= static_cast<std::size_t>(kCallsAtOnce) || ending_) {
            if (mine == 0) perClient_.erase(peer);
            *refusal = "the server has " + std::to_string(kCallsAtOnce) +
                       " calls waiting or running, as many as it takes at once; try again shortly";
            return false;
        }
        ++mine;
        ++pending_;
        lane.jobs.push_back(Job{peer, std::move(work)});
        // A lane's threads start with its first job. They block on the mutex held here until Post
        // releases it.
        if (lane.workers.empty()) {
            for (int i = 0; i < Workers(which); ++i) lane.workers.emplace_back([this, &lane] { Serve(lane); });
        }
    }
    lane.wake.notify_one();
    return true;
}

std::size_t CallQueue::Pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_;
}

// Called after the work ends, so running calls count towards both limits as well as waiting ones.
void CallQueue::Done(const std::string& peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    --pending_;
    auto it = perClient_.find(peer);
    if (it != perClient_.end() && --it->second <= 0) perClient_.erase(it);
}

void CallQueue::Serve(LaneState& lane) {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            lane.wake.wait(lock, [&] { return ending_ || !lane.jobs.empty(); });
            if (lane.jobs.empty()) return;  // ending, and nothing left to run
            job = std::move(lane.jobs.front());
            lane.jobs.pop_front();
        }
        // An exception leaving the thread function would terminate the process; caught here, it
        // also cannot skip Done and leak the client's place.
        try {
            job.work();
        } catch (const std::exception& e) {
            qCritical().noquote() << "A remote call failed:" << e.what();
        } catch (...) {
            qCritical().noquote() << "A remote call failed.";
        }
        Done(job.peer);
    }
}
