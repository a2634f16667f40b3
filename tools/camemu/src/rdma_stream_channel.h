#pragma once
// The RDMA stream channel's connection end, over the host's TCP stand-in: the
// camera listens on TCP <address>:3956; every message is an 8-byte header (type,
// length, both u32 big-endian) and its body:
//
//   1 request (host, 0..56 bytes: the private data)  2 accept  3 reject
//   4 ready (host, empty)  5 data (either way)  6 disconnect (either way, empty)
//
// A request is accepted when its private data is the 20 bytes "GEV_RDMA", 0x01,
// seven zeros and a big-endian key, and, in GVSP mode, it comes from SCDA while
// SCP holds 3956; in GenDC mode, the key is SCRCKEY's and 0x0960 has its GVRSP
// bit. Others get a reject. A newer accepted host replaces the current one.
// After the host's ready, frames go out as data messages, each taking one of
// the host's credits (data messages 01 00 00 01; any other data message is
// counted bad and ignored): GVSP mode leader, payload and trailer, three
// credits a frame; GenDC mode descriptor and payload, one credit a frame. A
// frame short of credits is skipped whole and counted. The host's disconnect or
// EOF ends the connection; listening goes on.
//
// Threads: one thread accepts and reads the host's messages; SendFrame runs on
// the stream thread. Stop() wakes and joins the first; every wait has a deadline.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camemu/rdma_stream.h"
#include "camera_core.h"
#include "gvsp_packets.h"
#include "rdma_registers.h"

namespace tavric::camemu {

constexpr uint16_t kRdmaPort = 3956;

class RdmaStreamChannel {
public:
    // The registers are the core's extension, read under core.mutex.
    RdmaStreamChannel(CameraCore& core, const RdmaRegisters& registers, RdmaMode mode);
    ~RdmaStreamChannel();
    RdmaStreamChannel(const RdmaStreamChannel&) = delete;
    RdmaStreamChannel& operator=(const RdmaStreamChannel&) = delete;

    bool Start(std::string* error);
    void Stop();

    RdmaMode Mode() const { return mode_; }
    void SetFaults(const RdmaStreamFaults& faults);
    RdmaStreamStats Stats() const;
    // A host has connected and sent its ready.
    bool HostReady() const;

    // Sends one frame to the ready host when its credits cover it; true when sent.
    bool SendFrame(uint64_t block_id, const gvsp::ImageInfo& info, const uint8_t* data, size_t size);

private:
    struct Connection;

    void Run();
    void AcceptOne();
    // Reads what the host sent; false when its connection has ended.
    bool ReadHost(Connection& c);
    bool Acceptable(const std::vector<uint8_t>& privateData, uint32_t from) const;
    // One data message: the bytes and that many zeros after them.
    bool SendMessage(Connection& c, const uint8_t* data, size_t size, size_t zeros);
    void Drop(const std::shared_ptr<Connection>& c, bool tell);
    void Wake();

    CameraCore& core_;
    const RdmaRegisters& registers_;
    const RdmaMode mode_;
    int listener_ = -1;
    int wake_ = -1;
    std::thread thread_;

    mutable std::mutex mutex_;
    bool stop_ = false;                    // guarded by mutex_
    std::shared_ptr<Connection> current_;  // guarded by mutex_
    RdmaStreamFaults faults_;              // guarded by mutex_

    struct Counters {
        std::atomic<uint64_t> connections{0}, rejects{0}, credits{0}, bad_credits{0}, frames_sent{0}, frames_skipped{0};
    } stats_;
};

}  // namespace tavric::camemu
