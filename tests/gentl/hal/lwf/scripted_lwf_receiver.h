#pragma once
// Scripted receivers for the driver-assisted streams: the "driver" holds the part
// requests queued, in order, and fills the oldest with each block the test pushes
// (a block is a function that writes the buffer's information, as a completion's
// descriptor would). The multipart one holds one request per part; a test can
// cancel the oldest request, which goes back to the tail as a resent request does.
//
// Threads: the stream's queue and grab threads call in; the test pushes blocks and
// waits (every wait bounded).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "gentl/hal/lwf/hal_gvsp_tcp_lwf.h"
#include "gentl/hal/lwf/ihal_gvsp_udp_lwf.h"
#include "gentl/hal/stream_start_config.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/handle.h"

namespace tavric::testing {

using LwfBlock = std::function<void(GenTL::Buffer&)>;

// A Mono8 block of id filling `filled` of a width x height image.
inline LwfBlock LwfImageBlock(uint64_t id, uint32_t width, uint32_t height, uint64_t filled, bool leader = true,
                              bool trailer = true) {
    return [=](GenTL::Buffer& b) {
        b.frameId = id;
        b.payloadType = 1;
        b.pixelFormat = 0x01080001;
        b.width = width;
        b.height = height;
        b.sizeFilled = filled;
        b.leaderSeen = leader;
        b.trailerSeen = trailer;
        b.trailerHeight = height;
        b.deliveredImageHeight = height;
        b.dataSize = uint64_t(width) * height;
    };
}

template <typename Interface>
class ScriptedLwfReceiver : public Interface {
public:
    using GC_ERROR = GenTL::GC_ERROR;
    struct Completed {
        void* buffer;
        uint64_t part;
    };

    GC_ERROR Start(GenTL::IHALGev*, GenTL::DeviceHandle*, GenTL::StreamStartConfig& config) override {
        ++starts;
        seen = config;
        config.bufferExpiryMs = 80;
        config.resendAttempts = 2;
        return startRc;
    }
    GC_ERROR Stop(GenTL::IHALGev*, GenTL::DeviceHandle*, uint32_t, uint32_t) override {
        std::lock_guard<std::mutex> g(m_);
        ++stops;
        held_.clear();
        return 0;
    }
    GC_ERROR ConfigureExtendedId(GenTL::IHALGev*, GenTL::DeviceHandle*, bool legacyRequested,
                                 bool& extendedId) override {
        legacy = legacyRequested;
        extendedId = extended;
        return 0;
    }
    // Satisfied by the leader of any completed block since the last reset.
    GC_ERROR WaitForNextLeader(uint64_t timeoutMs) override {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return leader_; }) ? 0
                                                                                              : GenTL::GC_ERR_TIMEOUT;
    }
    GC_ERROR ResetWaitForNextLeader() override {
        std::lock_guard<std::mutex> g(m_);
        leader_ = false;
        return 0;
    }
    GC_ERROR GetNextImageFromLwf(void** buffer, uint32_t* byteCount, uint32_t timeoutMs) override {
        std::unique_lock<std::mutex> l(m_);
        if (!cv_.wait_for(l, std::chrono::milliseconds(timeoutMs),
                          [&] { return cancel_ || (!blocks_.empty() && !held_.empty()); })) {
            ++timeouts_;
            cv_.notify_all();
            return GenTL::GC_ERR_TIMEOUT;
        }
        if (cancel_) {
            cancel_ = false;
            if (!held_.empty()) {
                held_.push_back(held_.front());
                held_.pop_front();
            }
            cv_.notify_all();
            return GenTL::GC_ERR_ABORT;
        }
        const HeldRequest h = held_.front();
        held_.pop_front();
        LwfBlock block = std::move(blocks_.front());
        blocks_.pop_front();
        GenTL::Buffer* b = GenTL::HandleToBuffer(h.buffer);
        {
            std::lock_guard<std::mutex> g(b->infoLock);
            block(*b);
            leader_ = leader_ || b->leaderSeen;
        }
        completed_.push_back({h.buffer, h.part});
        cv_.notify_all();
        *buffer = h.buffer;
        *byteCount = h.bytes;
        return 0;
    }
    GC_ERROR AllocateDriverIoSlots(uint32_t count) override {
        slots = count;
        return slotsRc;
    }
    void Push(LwfBlock b) {
        std::lock_guard<std::mutex> g(m_);
        blocks_.push_back(std::move(b));
        cv_.notify_all();
    }
    // The oldest request is cancelled and sent again behind the others.
    void CancelOldest() {
        std::lock_guard<std::mutex> g(m_);
        cancel_ = true;
        cv_.notify_all();
    }
    // Waits until n blocks were completed in all (bounded).
    bool WaitCompleted(size_t n) {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, std::chrono::seconds(3), [&] { return completed_.size() >= n; });
    }
    bool WaitHeld(size_t n) {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, std::chrono::seconds(3), [&] { return held_.size() == n; });
    }
    // Waits until the grab thread has waited in vain n more times.
    bool WaitTimeouts(int n) {
        std::unique_lock<std::mutex> l(m_);
        const int until = timeouts_ + n;
        return cv_.wait_for(l, std::chrono::seconds(3), [&] { return timeouts_ >= until; });
    }
    size_t Held() {
        std::lock_guard<std::mutex> g(m_);
        return held_.size();
    }
    std::vector<Completed> CompletedParts() {
        std::lock_guard<std::mutex> g(m_);
        return completed_;
    }

    bool extended = false, legacy = false;
    GC_ERROR startRc = 0, slotsRc = 0;
    uint32_t slots = 0;
    int starts = 0, stops = 0;
    GenTL::StreamStartConfig seen;

protected:
    // A request of part `part` of buffer, completed with byteCount bytes.
    void Hold(void* buffer, uint64_t part, uint32_t bytes) {
        std::lock_guard<std::mutex> g(m_);
        held_.push_back({buffer, part, bytes});
        cv_.notify_all();
    }

private:
    struct HeldRequest {
        void* buffer;
        uint64_t part;
        uint32_t bytes;
    };
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<HeldRequest> held_;
    std::deque<LwfBlock> blocks_;
    std::vector<Completed> completed_;
    int timeouts_ = 0;
    bool leader_ = false, cancel_ = false;
};

// The driver set-up of the UDP receivers, which their Start alone calls.
template <typename Interface>
class ScriptedUdpLwfReceiver : public ScriptedLwfReceiver<Interface> {
public:
    GenTL::GC_ERROR StartLwfDriver(GenTL::LwfChannelState&, uint16_t, uint32_t, uint64_t, uint64_t, uint32_t, uint16_t,
                                   uint16_t, const GenTL::StreamStartConfig&) override {
        return 0;
    }
    GenTL::GC_ERROR StopLwfDriver(GenTL::LwfChannelState&) override { return 0; }
};

class ScriptedPlainLwfReceiver : public ScriptedUdpLwfReceiver<GenTL::IHALGvspUDPLwf> {
public:
    GC_ERROR QueueImageBufferInLwfDriver(void* buffer) override {
        Hold(buffer, 0, 0);
        return 0;
    }
};

// Each part's completion reports the part's length, as the driver's does.
class ScriptedMultipartLwfReceiver : public ScriptedUdpLwfReceiver<GenTL::IHALGvspUDPMultipartLwf> {
public:
    GC_ERROR QueueImageBufferInLwfDriver(void* buffer, uint64_t partStride, uint64_t partCount) override {
        {
            std::lock_guard<std::mutex> g(queueLock_);
            queued_.push_back({partStride, partCount});
        }
        for (uint64_t j = 0; j < partCount; ++j) Hold(buffer, j, static_cast<uint32_t>(partStride));
        return 0;
    }
    // (stride, count) of every queue call.
    std::vector<std::pair<uint64_t, uint64_t>> Queued() {
        std::lock_guard<std::mutex> g(queueLock_);
        return queued_;
    }

private:
    std::mutex queueLock_;
    std::vector<std::pair<uint64_t, uint64_t>> queued_;
};

class ScriptedTcpLwfReceiver : public ScriptedLwfReceiver<GenTL::IHALGvspTCPLwf> {
public:
    GC_ERROR GetDeviceAddress(GenTL::DeviceHandle*, tavric::platform::Ipv4Endpoint&) override { return 0; }
    GC_ERROR GetHostAddress(GenTL::DeviceHandle*, tavric::platform::Ipv4Endpoint&) override { return 0; }
    GC_ERROR QueueImageBufferInLwfDriver(void* buffer) override {
        Hold(buffer, 0, 0);
        return 0;
    }
    GC_ERROR StartLwfDriver(const GenTL::TcpLwfAddresses&, uint64_t, uint64_t, uint16_t, uint16_t,
                            const GenTL::StreamStartConfig&) override {
        return 0;
    }
    GC_ERROR StopLwfDriver() override {
        ++driverStops;
        return 0;
    }
    int driverStops = 0;
};

}  // namespace tavric::testing
