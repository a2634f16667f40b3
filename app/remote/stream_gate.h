#pragma once
// StreamGate: the number of server-streaming calls open at once, over both
// services. Each open stream holds one of the server's handler threads for as
// long as its client stays, so streams alone could take every thread and leave
// none for the short calls (Get, Set, Connect …); the gate lets at most `limit`
// of them in and the rest are refused at once, so short calls always find a
// thread however many clients subscribe.
//
// Threads: Enter and the entry's destructor run on gRPC handler threads, any
// number at once (an atomic count, no lock).

#include <atomic>

class StreamGate {
public:
    explicit StreamGate(int limit) : limit_(limit) {}
    StreamGate(const StreamGate&) = delete;
    StreamGate& operator=(const StreamGate&) = delete;

    // One open stream's place; it leaves the gate when destroyed. An entry
    // that was refused holds no place.
    class Entry {
    public:
        explicit Entry(StreamGate* gate) : gate_(gate) {}
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        ~Entry() {
            if (gate_) gate_->open_.fetch_sub(1, std::memory_order_relaxed);
        }
        explicit operator bool() const { return gate_ != nullptr; }

    private:
        StreamGate* gate_;
    };

    // A place for one more stream, or a refused entry when `limit` are open.
    Entry Enter() {
        int open = open_.load(std::memory_order_relaxed);
        while (open < limit_)
            if (open_.compare_exchange_weak(open, open + 1, std::memory_order_relaxed)) return Entry(this);
        return Entry(nullptr);
    }

    int limit() const { return limit_; }

private:
    const int limit_;
    std::atomic<int> open_{0};
};
