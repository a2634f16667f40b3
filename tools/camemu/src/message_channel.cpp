/*
 * Sends queued events to the host over UDP from one thread, waiting for an acknowledgement or the
 * last time-out before it takes the next event. Post checks that the host has set a destination
 * and queues; Run takes the oldest event and hands it to Deliver, which reads destination,
 * time-out and retry count afresh from the registers. The core's mutex covers the registers and
 * the channel's own mutex the queue and stop flag; the two are not held together.
 */
#include "message_channel.h"

#include <poll.h>

#include <chrono>

#include "bootstrap_registers.h"
#include "gvcp_protocol.h"
#include "wire.h"

namespace tavric::camemu {

MessageChannel::MessageChannel(CameraCore& core) : core_(core) {}

MessageChannel::~MessageChannel() { Stop(); }

bool MessageChannel::Start(std::string* error) {
    uint32_t ip = 0;
    ParseIp(core_.config.address, &ip);
    if (!socket_.Open(ip, 0, false, error)) return false;
    bound_ip_ = ip;
    {
        std::lock_guard<std::mutex> lock(core_.mutex);
        core_.registers.SetRaw(bootstrap::kMcsp, socket_.LocalPort());
    }
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void MessageChannel::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that Run cannot test the flag, miss the change and then sleep
        // through the notification.
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    socket_.Close();
}

bool MessageChannel::Post(uint16_t event_id, uint64_t block_id, uint64_t timestamp, const std::vector<uint8_t>& data) {
    {
        std::lock_guard<std::mutex> lock(core_.mutex);
        if (core_.registers.Raw(bootstrap::kMcda) == 0 || (core_.registers.Raw(bootstrap::kMcp) & 0xFFFF) == 0)
            return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // With 256 events waiting one more still fits; at 257 the new event is refused and the queued
    // ones stay.
    if (queue_.size() > 256) return false;
    queue_.push_back({event_id, block_id, timestamp, data});
    cv_.notify_all();
    return true;
}

void MessageChannel::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        Event e = std::move(queue_.front());
        queue_.pop_front();
        // Released while sending, so that Post can go on queueing while Deliver waits for the
        // host.
        lock.unlock();
        Deliver(e);
        lock.lock();
    }
}

void MessageChannel::Deliver(const Event& e) {
    Endpoint to;
    uint32_t timeout_ms, retries;
    bool extended;
    uint32_t current_ip;
    {
        std::lock_guard<std::mutex> lock(core_.mutex);
        current_ip = core_.registers.Raw(bootstrap::kCurrentIp);
        to = {core_.registers.Raw(bootstrap::kMcda), uint16_t(core_.registers.Raw(bootstrap::kMcp) & 0xFFFF)};
        // The caps bound the time one event waits for acknowledgements, whatever the host writes:
        // at most 17 sends of 10 seconds each.
        timeout_ms = std::min<uint32_t>(core_.registers.Raw(bootstrap::kMctt), 10000);
        retries = std::min<uint32_t>(core_.registers.Raw(bootstrap::kMcrc), 16);
        extended = core_.registers.Raw(bootstrap::kGvspConfiguration) & bootstrap::kGvspConfigExtendedIds;
        if (core_.control_faults.silent) return;
    }
    if (to.ip == 0 || to.port == 0) return;
    if (bound_ip_ != 0 && current_ip != 0 && current_ip != bound_ip_) {  // moved by FORCEIP
        std::string error;
        if (socket_.Open(current_ip, 0, false, &error)) {
            bound_ip_ = current_ip;
            std::lock_guard<std::mutex> lock(core_.mutex);
            core_.registers.SetRaw(bootstrap::kMcsp, socket_.LocalPort());
        }
    }
    // Id 0 is skipped on wrap-around: 65535 is followed by 1.
    if (++req_id_ == 0) req_id_ = 1;
    const bool with_data = !e.data.empty();
    std::vector<uint8_t> packet;
    wire::Writer w(&packet);
    w.U8(gvcp::kKey);
    w.U8(gvcp::kFlagAckRequired | (extended ? gvcp::kFlagExtendedIds : 0));
    w.U16(with_data ? gvcp::kEventDataCmd : gvcp::kEventCmd);
    // Data that does not fit beside the item's 16 or 24 bytes is cut off. Ten bytes of data
    // without extended ids give a length field of 26.
    const size_t room = gvcp::kMaxPayload - (extended ? 24 : 16);
    const size_t data_len = std::min(e.data.size(), room);
    w.U16(uint16_t((extended ? 24 : 16) + data_len));
    w.U16(req_id_);
    // Bytes 0-1 of an item: reserved, except in an extended EVENTDATA, where they
    // carry the item's size (its 24-byte header and the data).
    w.U16(extended && with_data ? uint16_t(24 + data_len) : 0);
    w.U16(e.id);
    w.U16(0);  // stream channel index
    if (extended) {
        w.U16(0);
        w.U64(e.block_id);
    } else {
        // Only the low 16 bits fit here: block 65537 goes out as 1.
        w.U16(uint16_t(e.block_id));
    }
    w.U64(e.timestamp);
    w.Bytes(e.data.data(), data_len);

    const uint16_t expected = with_data ? gvcp::kEventDataAck : gvcp::kEventAck;
    // Attempt 0 is the first send, so a retry count of 3 allows four. Each repeats the same packet
    // and id, and a late answer to an earlier attempt still counts.
    for (uint32_t attempt = 0; attempt <= retries; ++attempt) {
        if (!socket_.SendTo(to, packet.data(), packet.size())) return;
        core_.stats.events_sent++;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd fd{socket_.fd(), POLLIN, 0};
            if (::poll(&fd, 1, int(left.count())) <= 0) break;
            uint8_t buf[64];
            Endpoint from;
            uint32_t local;
            long n = socket_.Receive(buf, sizeof buf, &from, &local);
            const wire::Reader ack(buf, n > 0 ? size_t(n) : 0);
            // Anything else, such as a late answer to a previous event, is ignored, and the wait
            // goes on until the same deadline.
            if (ack.Has(0, gvcp::kHeaderSize) && ack.U16(2) == expected && ack.U16(6) == req_id_) {
                core_.stats.events_acknowledged++;
                return;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stop_) return;
            }
        }
    }
}

}  // namespace tavric::camemu
