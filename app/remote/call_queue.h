#pragma once
// CallQueue: where the services' unary calls wait for their turn. gRPC hands
// every call to the service at once (the callback API: no handler thread is
// taken while it waits); the service admits it here and one of a lane's
// workers runs it. Each kind of operation has a lane of its own, so a slow
// one (a device search, a connection, a start of streaming that waits for the
// camera, a call that waits for the window) holds only its own lane's
// workers, and the short calls (values, settings, the application's version)
// keep theirs however many slow ones wait. The short lane's few workers are
// also what bounds the remote calls' CPU beside the measurement.
//
// A call is refused only when its client already has kCallsPerClient calls
// waiting or running (a client is one connection, as gRPC names its peer;
// the server also tells every client not to open more streams than that at
// once, so a gRPC client keeps the surplus waiting itself), or when the
// queue holds kCallsAtOnce calls from all clients.
//
// Threads: Post runs on gRPC's threads, any number at once; the work runs on
// the lane's workers, started on the lane's first call. The destructor runs
// what is still queued, then ends the workers.
// Failures: an exception out of a piece of work is caught and logged; the
// worker goes on.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CallQueue {
public:
    enum class Lane {
        Short,   // values of the analysis, settings, versions, the pipes
        Camera,  // values read from and written to the camera
        Window,  // values of the main window's image view (its GUI thread)
        Slow,    // device search and connection, streaming starts, loads
    };
    static constexpr int kLanes = 4;
    static constexpr int kCallsPerClient = 64;
    static constexpr int kCallsAtOnce = 1024;

    using Work = std::function<void()>;

    CallQueue();
    ~CallQueue();
    CallQueue(const CallQueue&) = delete;
    CallQueue& operator=(const CallQueue&) = delete;

    // Queues `work` on the lane for the client `peer`; false, with the text
    // to answer in *refusal, when the client or the queue is at its bound.
    bool Post(Lane lane, const std::string& peer, Work work, std::string* refusal);

    // Calls waiting or running.
    std::size_t Pending() const;
    // The workers of a lane.
    static int Workers(Lane lane);

private:
    struct Job {
        std::string peer;
        Work work;
    };
    struct LaneState {
        std::deque<Job> jobs;
        std::condition_variable wake;
        std::vector<std::thread> workers;
    };
    void Serve(LaneState& lane);
    void Done(const std::string& peer);

    mutable std::mutex mutex_;
    LaneState lanes_[kLanes];               // guarded by mutex_
    std::map<std::string, int> perClient_;  // guarded by mutex_
    std::size_t pending_ = 0;               // guarded by mutex_
    bool ending_ = false;                   // guarded by mutex_
};
