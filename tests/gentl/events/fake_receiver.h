#pragma once
// A message-channel receiver without a network: tests script the datagrams the
// listener receives (with their sender) and read back what the channel sent and how
// often it received. Receive waits up to its time-out for a scripted datagram.
//
// Threads: scripting and reading from the test thread, Receive and Send on the
// listener thread; everything under one lock.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "gentl/api/gentl.h"
#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_handles.h"
#include "gentl/modules/ihal_gvmc.h"
#include "platform/ipv4.h"
#include "tests/gentl/modules/stored_error.h"

namespace tavric::testing {

inline constexpr uint32_t kCameraIp = 0x0A000002;  // 10.0.0.2
inline constexpr uint32_t kStrangerIp = 0x0A000063;

// A device whose control channel runs from 10.0.0.1 to the camera at 10.0.0.2.
class FakeCommSocket : public GenTL::CommSocket {
public:
    FakeCommSocket() {
        local_ = GenTL::Ipv4Endpoint::FromHostOrder(0x0A000001, 50999);
        remote_ = GenTL::Ipv4Endpoint::FromHostOrder(kCameraIp, 3956);
    }
};

inline std::unique_ptr<GenTL::DeviceHandle> MakeFakeDevice() {
    auto d = std::make_unique<GenTL::DeviceHandle>();
    d->socket = std::make_unique<FakeCommSocket>();
    return d;
}

// An event packet: GVCP header (key 0x42, flags, command, length, id) and payload.
inline std::vector<uint8_t> Packet(uint16_t command, uint16_t id, uint8_t flags = 0, size_t payload = 36) {
    std::vector<uint8_t> p(8 + payload);
    p[0] = 0x42;
    p[1] = flags;
    p[2] = uint8_t(command >> 8);
    p[3] = uint8_t(command);
    p[4] = uint8_t(payload >> 8);
    p[5] = uint8_t(payload);
    p[6] = uint8_t(id >> 8);
    p[7] = uint8_t(id);
    for (size_t i = 8; i < p.size(); ++i) p[i] = uint8_t(i * 7 + id);
    return p;
}

class FakeReceiver : public GenTL::IHALGvmc {
public:
    struct Datagram {
        std::vector<uint8_t> bytes;
        uint32_t from = kCameraIp;
    };
    struct Sent {
        std::vector<uint8_t> bytes;
        GenTL::Ipv4Endpoint to;
    };

    GenTL::GC_ERROR startRc = 0;
    // Every receive fails at once (the listener spins through its failure path).
    std::atomic<bool> failAtOnce{false};
    GenTL::GC_ERROR stopRc = 0;

    GenTL::GC_ERROR Start(GenTL::IHALGev*, GenTL::DeviceHandle*, bool multicast, int32_t accessMode) override {
        std::lock_guard<std::mutex> g(lock_);
        ++starts_;
        lastMulticast_ = multicast;
        lastAccess_ = accessMode;
        return startRc;
    }
    GenTL::GC_ERROR Stop(GenTL::IHALGev*, GenTL::DeviceHandle*, int32_t) override {
        std::lock_guard<std::mutex> g(lock_);
        ++stops_;
        return stopRc;
    }
    GenTL::GC_ERROR Receive(void* buffer, uint32_t capacity, uint32_t* length, uint32_t timeoutMs,
                            GenTL::Ipv4Endpoint* from) override {
        std::unique_lock<std::mutex> g(lock_);
        ++receives_;
        deepestError_ = std::max(deepestError_, StoredEntries().size());
        changed_.notify_all();
        if (failAtOnce) {
            // As the real socket: each failure is pushed onto the thread's error.
            GENTL_CHAIN("GenTL::OverlappedSocket::GetNextResult", GenTL::GC_ERR_TIMEOUT, "scripted time-out");
            return GenTL::GC_ERR_TIMEOUT;
        }
        if (!changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return !script_.empty(); }))
            return GenTL::GC_ERR_TIMEOUT;
        Datagram d = std::move(script_.front());
        script_.pop_front();
        receivesAtTake_ = receives_;
        changed_.notify_all();
        if (d.bytes.size() > capacity) return GenTL::GC_ERR_IO;
        std::copy(d.bytes.begin(), d.bytes.end(), static_cast<uint8_t*>(buffer));
        *length = uint32_t(d.bytes.size());
        if (from) *from = GenTL::Ipv4Endpoint::FromHostOrder(d.from, 0xC100);
        return GenTL::GC_ERR_SUCCESS;
    }
    GenTL::GC_ERROR Send(const void* data, uint32_t length, const GenTL::Ipv4Endpoint& to) override {
        std::lock_guard<std::mutex> g(lock_);
        const auto* p = static_cast<const uint8_t*>(data);
        sent_.push_back({std::vector<uint8_t>(p, p + length), to});
        return 0;
    }

    void Script(std::vector<uint8_t> bytes, uint32_t from = kCameraIp) {
        std::lock_guard<std::mutex> g(lock_);
        script_.push_back({std::move(bytes), from});
        changed_.notify_all();
    }
    // Waits until every scripted datagram was taken and the listener has come back
    // for the next one (so what it did with the last one is done; it needs an empty
    // buffer for that). False after 5 s.
    bool Drained() {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, std::chrono::seconds(5),
                                 [&] { return script_.empty() && receives_ > receivesAtTake_; });
    }
    std::vector<Sent> SentDatagrams() {
        std::lock_guard<std::mutex> g(lock_);
        return sent_;
    }
    // Waits until Receive was entered n times in all. False after 5 s.
    bool ReceivedAtLeast(uint64_t n) {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, std::chrono::seconds(5), [&] { return receives_ >= n; });
    }
    // The most entries the listener thread's stored error had on entering Receive.
    size_t DeepestError() {
        std::lock_guard<std::mutex> g(lock_);
        return deepestError_;
    }
    int Starts() {
        std::lock_guard<std::mutex> g(lock_);
        return starts_;
    }
    int Stops() {
        std::lock_guard<std::mutex> g(lock_);
        return stops_;
    }
    bool LastMulticast() {
        std::lock_guard<std::mutex> g(lock_);
        return lastMulticast_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Datagram> script_;
    std::vector<Sent> sent_;
    uint64_t receives_ = 0;
    uint64_t receivesAtTake_ = 0;
    size_t deepestError_ = 0;
    int starts_ = 0;
    int stops_ = 0;
    bool lastMulticast_ = false;
    int32_t lastAccess_ = 0;
};

}  // namespace tavric::testing
