/*
 * Plays the driver's side of the control-device interface so that a test decides each answer.
 * Install registers a backend whose Open creates a Device and a fresh queue; the Device passes
 * plain and overlapped requests to Handle, which logs them and answers from the script. A buffer
 * request answered as pending leaves its descriptor under its key until Complete fills it and
 * posts a completion for Wait to return. The driver's mutex guards the log and the pending map,
 * and the queue has its own. Script fields take no lock in the test, so set them before another
 * thread sends requests.
 */
#pragma once
// A scripted stand-in for the packet filter driver's stream requests, installed as
// the control-device backend: each open is a handle with its own completion queue;
// the answers to the mode query, the enable and the leader event are set by the
// test; every request is recorded; queued buffer requests pend until the test
// completes them (with a descriptor it fills) or loses the driver.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "gentl/gvcp/lwf_controls.h"
#include "gentl/hal/lwf/lwf_records.h"
#include "platform/control_device.h"

namespace tavric::testing {

namespace plat = tavric::platform;

// Completion queue with two lasting states. Closed outranks everything, queued items outrank a
// loss, and a loss outranks the timeout.
class ScriptedLwfQueue : public plat::CompletionQueue {
public:
    uint32_t Wait(std::chrono::milliseconds timeout, plat::IoCompletion* c) override {
        std::unique_lock<std::mutex> l(mutex_);
        // The predicate also covers an item posted or a state set before the wait began, so no
        // wake-up is missed.
        cv_.wait_for(l, timeout, [this] { return closed_ || lost_ || !items_.empty(); });
        if (closed_) return plat::kSysAbandonedWait;
        // Completions posted before the loss are still handed out, oldest first; only then does
        // the loss show.
        if (!items_.empty()) {
            *c = items_.front();
            items_.pop_front();
            return plat::kSysOk;
        }
        // The lost state is never reset, so later waits return at once instead of running into
        // their timeout.
        return lost_ ? plat::kSysDeviceNotConnected : plat::kSysWaitTimeout;
    }
    void Close() override {
        std::lock_guard<std::mutex> g(mutex_);
        // Items still queued are not delivered after this, as Wait tests closed_ first.
        closed_ = true;
        cv_.notify_all();
    }
    void Post(const plat::IoCompletion& c) {
        std::lock_guard<std::mutex> g(mutex_);
        items_.push_back(c);
        cv_.notify_all();
    }
    void Lose() {
        std::lock_guard<std::mutex> g(mutex_);
        lost_ = true;
        cv_.notify_all();
    }
    bool Closed() {
        std::lock_guard<std::mutex> g(mutex_);
        return closed_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<plat::IoCompletion> items_;
    bool closed_ = false, lost_ = false;
};

// The registered backend holds this object weakly, so being installed does not keep it alive. An
// open Device holds it strongly, so the earlier backend returns only when the last handle is gone
// too.
class ScriptedLwfDriver : public std::enable_shared_from_this<ScriptedLwfDriver> {
public:
    struct Call {
        uint32_t code;
        std::vector<uint8_t> in;
        // 0 for a plain request, the caller's completion key for an overlapped one.
        uint64_t key;
    };
    // Error, returned length and mask are independent, so a test can script a success that reports
    // too few bytes.
    struct ModesAnswer {
        uint32_t error;
        size_t returned;
        uint32_t mask;
    };

    // The constructor is private, hence new instead of make_shared. Each driver restores the
    // backend it found, so nested installs must be released in reverse order.
    static std::shared_ptr<ScriptedLwfDriver> Install() {
        auto d = std::shared_ptr<ScriptedLwfDriver>(new ScriptedLwfDriver);
        d->previous_ = plat::SetControlDeviceBackend(std::make_shared<Backend>(d));
        return d;
    }
    ~ScriptedLwfDriver() { plat::SetControlDeviceBackend(previous_); }

    // ---- the script ----
    uint32_t openError = 0;
    std::optional<ModesAnswer> modes;  // none: the request fails (invalid function)
    uint32_t enableError = 0, leaderError = 0;
    uint32_t tcpEnableError = 0;        // the TCP requests answer as TavricLwf's would not
    std::deque<uint32_t> queueAnswers;  // for the next queue requests; then pending

    // ---- what came ----
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> g(mutex_);
        return calls_;
    }
    std::vector<uint32_t> Codes() {
        std::vector<uint32_t> out;
        for (const Call& c : Calls()) out.push_back(c.code);
        return out;
    }
    int Opens() { return opens_; }
    int Shares() { return shares_; }
    // Gives the input of the first request with this code, even after several starts on one
    // driver, and an empty vector when none came.
    std::vector<uint8_t> EnableRecord(uint32_t code = GenTL::kIoctlStreamEnableAssemblyV2) {
        for (const Call& c : Calls())
            if (c.code == code) return c.in;
        return {};
    }
    // The descriptor of the pending request of key (null when none pends).
    GenTL::ImageBufferDescriptor* Pending(uint64_t key) {
        // The pointer leads into the requester's own memory and is good only while that memory
        // lives.
        std::lock_guard<std::mutex> g(mutex_);
        auto it = pending_.find(key);
        return it == pending_.end() ? nullptr : it->second;
    }
    size_t PendingCount() {
        std::lock_guard<std::mutex> g(mutex_);
        return pending_.size();
    }
    // Ends the pending request of key: fill writes the block into its descriptor.
    void Complete(uint64_t key, uint32_t error, size_t information,
                  const std::function<void(GenTL::ImageBufferDescriptor&)>& fill = nullptr) {
        GenTL::ImageBufferDescriptor* d = nullptr;
        {
            std::lock_guard<std::mutex> g(mutex_);
            // A key with no pending request throws std::out_of_range here, so a wrong key ends the
            // test instead of passing unnoticed.
            d = pending_.at(key);
            pending_.erase(key);
        }
        // Runs without the lock, so fill may call this driver's methods, and before the post, so
        // whoever receives the completion finds the descriptor filled.
        if (fill) fill(*d);
        queue_->Post({key, {error, 0, information}});
    }
    void Lose() { queue_->Lose(); }
    std::shared_ptr<ScriptedLwfQueue> Queue() { return queue_; }

private:
    class Device : public plat::ControlDevice {
    public:
        explicit Device(std::shared_ptr<ScriptedLwfDriver> d) : d_(std::move(d)) {}
        uint32_t IoControl(uint32_t code, const void* in, size_t inLength, void* out, size_t outCapacity,
                           size_t* returned) override {
            return d_->Handle(code, in, inLength, out, outCapacity, returned, 0, false);
        }
        uint32_t IoControlOverlapped(uint32_t code, const void* in, size_t inLength, void* out, size_t outCapacity,
                                     uint64_t key, size_t* returned) override {
            return d_->Handle(code, in, inLength, out, outCapacity, returned, key, true);
        }
        std::shared_ptr<plat::CompletionQueue> Completions() override { return d_->queue_; }
        // As TavricLwf, a handle maps a region once and refuses it again.
        uint32_t ShareMemory(const plat::SharedMemory& region) override {
            // Regions are told apart by their mapped address, per handle. A refused region is not
            // counted in shares_.
            if (std::find(mapped_.begin(), mapped_.end(), region.Data()) != mapped_.end())
                return plat::kSysInvalidParameter;
            mapped_.push_back(region.Data());
            ++d_->shares_;
            return plat::kSysOk;
        }

    private:
        std::shared_ptr<ScriptedLwfDriver> d_;
        std::vector<const uint8_t*> mapped_;
    };
    class Backend : public plat::ControlDeviceBackend {
    public:
        explicit Backend(std::shared_ptr<ScriptedLwfDriver> d) : d_(std::move(d)) {}
        std::unique_ptr<plat::ControlDevice> Open(const std::string& name, uint32_t* error) override {
            // Fails once the driver is gone, which is then reported as file not found, as is an
            // unknown name. A scripted openError takes precedence over both.
            auto d = d_.lock();
            if (!d || name != GenTL::kLwfControlDeviceName || d->openError) {
                *error = d && d->openError ? d->openError : plat::kSysFileNotFound;
                return nullptr;
            }
            ++d->opens_;
            // A new open does not inherit a closed or lost state. From here on Complete and Lose
            // act on this queue.
            d->queue_ = std::make_shared<ScriptedLwfQueue>();
            return std::make_unique<Device>(d);
        }

    private:
        std::weak_ptr<ScriptedLwfDriver> d_;
    };

    ScriptedLwfDriver() = default;

    // Logs before it answers, so refused requests appear in Calls too. The lock is held to the
    // end, so Complete cannot look for a request before it is in the map.
    uint32_t Handle(uint32_t code, const void* in, size_t inLength, void* out, size_t outCapacity, size_t* returned,
                    uint64_t key, bool overlapped) {
        std::lock_guard<std::mutex> g(mutex_);
        const auto* bytes = static_cast<const uint8_t*>(in);
        // Copies the input, because the caller may reuse its buffer after the call.
        calls_.push_back({code, std::vector<uint8_t>(bytes, bytes + inLength), key});
        if (returned) *returned = 0;
        switch (code) {
            case GenTL::kIoctlGetSupportedModes:
                if (!modes) return plat::kSysInvalidFunction;
                // The mask is written even when an error is scripted, but not into an output
                // shorter than its 4 bytes.
                if (outCapacity >= 4) std::memcpy(out, &modes->mask, 4);
                if (returned) *returned = modes->returned;
                return modes->error;
            case GenTL::kIoctlStreamEnableAssemblyV2:
                return enableError;
            case GenTL::kIoctlSetStreamLeaderEvent:
            case GenTL::kIoctlTcpSetEvent:
                return leaderError;
            case GenTL::kIoctlTcpStreamEnable:
                return tcpEnableError;
            case GenTL::kIoctlQueueImageBuffer:
            case GenTL::kIoctlTcpQueueImageBuffer: {
                // A malformed request is refused before the script is consulted, so it uses up no
                // scripted answer.
                if (!overlapped || outCapacity != sizeof(GenTL::ImageBufferDescriptor))
                    return plat::kSysInvalidParameter;
                uint32_t answer = plat::kSysIoPending;
                // One scripted answer serves one request. With pending then an error queued, the
                // first request pends, the second fails and is not kept, and the third pends
                // again.
                if (!queueAnswers.empty()) {
                    answer = queueAnswers.front();
                    queueAnswers.pop_front();
                }
                // Stores the pointer, not a copy: the caller must keep the descriptor alive until
                // completion. A reused key replaces the earlier entry.
                if (answer == plat::kSysIoPending) pending_[key] = static_cast<GenTL::ImageBufferDescriptor*>(out);
                return answer;
            }
            default:
                return plat::kSysOk;
        }
    }

    std::mutex mutex_;
    std::shared_ptr<plat::ControlDeviceBackend> previous_;
    std::vector<Call> calls_;
    std::map<uint64_t, GenTL::ImageBufferDescriptor*> pending_;
    // Present from the start, so Lose and Queue work before the first open.
    std::shared_ptr<ScriptedLwfQueue> queue_ = std::make_shared<ScriptedLwfQueue>();
    // Atomic because they are counted and read without the mutex.
    std::atomic<int> opens_{0}, shares_{0};
};

}  // namespace tavric::testing
