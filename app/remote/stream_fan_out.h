#pragma once
// StreamFanOut<Item>: the subscribers of one server-streaming method and the
// hand-over of items to them. Each open call owns an ordered queue that only
// its own handler thread drains into the call's writer, so a broadcast never
// waits for a client, two writes to one call never overlap, and a client that
// stops reading holds back no one but itself.
//
// Threads: Serve runs on a gRPC handler thread for the whole call; Broadcast,
// HasSubscribers and WakeAll run on any thread (the GUI thread in use).
// Ownership: the writer and the context belong to the gRPC library and are
// borrowed for the call; a subscriber's queue is shared between the map and its
// handler, so a broadcast may still hold it while the handler leaves.
// Lock order: mutex_, then a queue's mutex. Nothing is logged and no write is
// made while either is held.
// Failures: a write that fails is not looked at; the call ends through its
// cancellation, which the handler sees within kPoll. A call the gate (when one
// is set) has no place for is refused with RESOURCE_EXHAUSTED and its text.

#include <grpcpp/server_context.h>
#include <grpcpp/support/status.h>
#include <grpcpp/support/sync_stream.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/remote/stream_gate.h"

template <class Item>
class StreamFanOut {
public:
    // Items waiting for one client beyond this make it lose its oldest.
    static constexpr std::size_t kQueueLimit = 64;
    // How often an idle handler looks at its call's cancellation.
    static constexpr std::chrono::milliseconds kPoll{200};

    // The gate every call of this method passes, shared with the server's
    // other streams; none (the default) lets every call in. Set before the
    // server starts.
    void SetGate(StreamGate* gate) { gate_ = gate; }

    // Registers the call, then writes what it is given until the call is
    // cancelled or WakeAll asks it to end. With `first`, that item is built
    // (on the handler thread) after the registration and written before any
    // broadcast item, so none is missed or overtaken, and the same item
    // broadcast again right after it (its own result's news) is not sent a
    // second time; without it, the call's
    // initial metadata is sent instead and the first item is the next
    // broadcast one. A call the gate refuses ends at once.
    template <class MakeFirst>
    grpc::Status Serve(grpc::ServerContext* context, grpc::ServerWriter<Item>* writer, MakeFirst&& makeFirst) {
        StreamGate::Entry place = gate_ ? gate_->Enter(context->peer()) : StreamGate::Entry(nullptr, {}, {});
        if (gate_ && !place) return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, place.refusal());
        auto queue = std::make_shared<Queue>();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            subscribers_[context] = queue;
        }
        std::optional<Item> first = makeFirst();
        if (first) {
            std::lock_guard<std::mutex> lock(queue->mutex);
            // What was broadcast meanwhile is no newer than the first item,
            // which was built after it.
            queue->items.clear();
            queue->first = first->SerializeAsString();
            queue->items.push_back(std::move(*first));
        } else {
            writer->SendInitialMetadata();
        }
        Drain(context, writer, *queue);
        std::lock_guard<std::mutex> lock(mutex_);
        subscribers_.erase(context);
        return grpc::Status::OK;
    }

    bool HasSubscribers() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return !subscribers_.empty();
    }

    // Queues one item for every open call, in map order.
    void Broadcast(const Item& item) {
        std::optional<std::string> bytes;  // made when a queue asks
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [context, queue] : subscribers_) {
            if (context->IsCancelled()) continue;
            {
                std::lock_guard<std::mutex> queueLock(queue->mutex);
                if (queue->ending) continue;
                if (queue->first) {
                    if (!bytes) bytes = item.SerializeAsString();
                    if (*bytes == *queue->first) continue;  // the first item's result again
                    queue->first.reset();
                }
                if (queue->items.size() >= kQueueLimit) queue->items.pop_front();
                queue->items.push_back(item);
            }
            queue->wake.notify_one();
        }
    }

    // Asks every open call to end now (the server is shutting down), so that
    // no handler waits for its next poll.
    void WakeAll() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& entry : subscribers_) {
            {
                std::lock_guard<std::mutex> queueLock(entry.second->mutex);
                entry.second->ending = true;
            }
            entry.second->wake.notify_one();
        }
    }

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Item> items;  // guarded by mutex
        bool ending = false;     // guarded by mutex
        // The first item's bytes until a different item is broadcast: the
        // broadcast of the result it was built from is not queued again.
        std::optional<std::string> first;  // guarded by mutex
    };

    void Drain(grpc::ServerContext* context, grpc::ServerWriter<Item>* writer, Queue& queue) {
        while (!context->IsCancelled()) {
            std::unique_lock<std::mutex> lock(queue.mutex);
            queue.wake.wait_for(lock, kPoll, [&] { return queue.ending || !queue.items.empty(); });
            if (queue.ending) return;
            if (queue.items.empty()) continue;
            Item item = std::move(queue.items.front());
            queue.items.pop_front();
            lock.unlock();
            if (!context->IsCancelled()) writer->Write(item);
        }
    }

    StreamGate* gate_ = nullptr;  // borrowed from the server
    mutable std::mutex mutex_;
    std::map<grpc::ServerContext*, std::shared_ptr<Queue>> subscribers_;  // guarded by mutex_
};
