#pragma once
// The TCP stream channel: the camera listens on its address, port 58243; while a
// host is connected (one at a time, the last one to connect) and SCP holds 58243,
// each frame goes over the connection as one block instead of GVSP datagrams:
//
//   0  data length (4)        the image bytes that follow
//   4  GVSP header (20)       extended form: status, flags, EI | leader format,
//                             3 reserved, block id (64), packet id (32) = 0
//   24 image leader fields    reserved, payload type, timestamp, pixel format,
//                             size x/y, offset x/y, padding x/y (36)
//   60 image bytes            PayloadSize of them
//
// All fields big-endian. SCP 0, TCPEnable 0 or a closed connection ends it.
//
// Threads: one accept thread; SendBlock on the stream thread. Stop() wakes both.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camemu/tcp_stream_faults.h"
#include "gvsp_packets.h"

namespace tavric::camemu {

constexpr uint16_t kTcpStreamPort = 58243;
constexpr size_t kTcpBlockHeader = 60;

class TcpStreamChannel {
public:
    explicit TcpStreamChannel(uint32_t address) : address_(address) {}
    ~TcpStreamChannel();

    // Listens; false (the channel stays off) when the port cannot be had.
    bool Start(std::string* error);
    void Stop();

    bool Connected() const;
    // Sends one block; false when there is no connection or it broke (then closed).
    bool SendBlock(uint64_t block_id, const gvsp::ImageInfo& info, const uint8_t* image, size_t size);
    void SetFaults(const TcpStreamFaults& faults);

private:
    void Accept();
    bool SendAll(int fd, const uint8_t* data, size_t size);
    void Drop(int fd);
    bool Pause(std::chrono::milliseconds pause);

    const uint32_t address_;  // host order
    int listener_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;       // guarded by mutex_
    int connection_ = -1;     // guarded by mutex_
    TcpStreamFaults faults_;  // guarded by mutex_
};

}  // namespace tavric::camemu
