#pragma once
// StreamGate: the number of server-streaming calls open at once, over both
// services. Each open stream holds one of the server's handler threads for as
// long as its client stays, so the gate lets at most `limit` of them in, and
// one client (a connection, as gRPC names its peer) at most its share, a
// third of them (at least one): a client that opens streams without end, or
// reads none of them, cannot shut the others out. The rest are refused at
// once, with a text that says which bound they met.
//
// Threads: Enter and the entry's destructor run on gRPC handler threads, any
// number at once (one lock around the counts, held for no call out).

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

class StreamGate {
public:
    explicit StreamGate(int limit) : limit_(limit), share_(std::max(1, limit / 3)) {}
    StreamGate(const StreamGate&) = delete;
    StreamGate& operator=(const StreamGate&) = delete;

    // One open stream's place; it leaves the gate when destroyed. An entry
    // that was refused holds no place and carries the refusal's text.
    class Entry {
    public:
        Entry(StreamGate* gate, std::string peer, std::string refusal)
            : gate_(gate), peer_(std::move(peer)), refusal_(std::move(refusal)) {}
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        ~Entry() {
            if (gate_) gate_->Leave(peer_);
        }
        explicit operator bool() const { return gate_ != nullptr; }
        const std::string& refusal() const { return refusal_; }

    private:
        StreamGate* gate_;
        std::string peer_;
        std::string refusal_;
    };

    // A place for one more stream of `peer`, or a refused entry when `limit`
    // are open or the peer holds its share.
    Entry Enter(const std::string& peer) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (open_ >= limit_) {
            return Entry(nullptr, {},
                         "the server has " + std::to_string(limit_) +
                             " streams open, as many as it serves at once; close one and try again");
        }
        int& mine = perPeer_[peer];
        if (mine >= share_) {
            return Entry(nullptr, {},
                         "this client has " + std::to_string(share_) + " streams open, its share of the " +
                             std::to_string(limit_) + " the server serves at once; close one and try again");
        }
        ++mine;
        ++open_;
        return Entry(this, peer, {});
    }

    int limit() const { return limit_; }
    int share() const { return share_; }

private:
    void Leave(const std::string& peer) {
        std::lock_guard<std::mutex> lock(mutex_);
        --open_;
        auto it = perPeer_.find(peer);
        if (it != perPeer_.end() && --it->second <= 0) perPeer_.erase(it);
    }

    const int limit_;
    const int share_;
    std::mutex mutex_;
    int open_ = 0;                        // guarded by mutex_
    std::map<std::string, int> perPeer_;  // guarded by mutex_
};
