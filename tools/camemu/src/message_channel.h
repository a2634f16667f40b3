#pragma once
// The message channel: EVENT and EVENTDATA commands sent to the host's message
// channel address and port, each acknowledged by the host, retried after the
// transmission time-out up to the retry count. One thread with a queue.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "camera_core.h"
#include "udp_socket.h"

namespace tavric::camemu {

class MessageChannel {
public:
    explicit MessageChannel(CameraCore& core);
    ~MessageChannel();

    bool Start(std::string* error);
    void Stop();
    // Queues one event; false when no host has configured the channel.
    bool Post(uint16_t event_id, uint64_t block_id, uint64_t timestamp, const std::vector<uint8_t>& data);

private:
    struct Event {
        uint16_t id;
        uint64_t block_id;
        uint64_t timestamp;
        std::vector<uint8_t> data;
    };
    void Run();
    void Deliver(const Event& event);

    CameraCore& core_;
    UdpSocket socket_;
    std::thread thread_;
    std::mutex mutex_;  // guards queue_ and stop_
    std::condition_variable cv_;
    std::deque<Event> queue_;
    bool stop_ = false;
    uint16_t req_id_ = 0;    // message thread only
    uint32_t bound_ip_ = 0;  // message thread only after Start
};

}  // namespace tavric::camemu
