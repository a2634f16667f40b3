#pragma once
// The stream channel: one thread that takes frames from the frame source at the
// frame rate (or on triggers), sends them as GVSP packets of the negotiated size
// straight from the shared frame buffer, paces them by the packet delay and over
// the frame time (a receiver is never handed a frame in one burst), or at the link
// speed where the configuration asks for a camera's pace, and by the frame
// transmission delay, applies the stream faults, keeps the last blocks (as
// references to their frames) for resend requests and answers those.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "camera_core.h"
#include "event_sensor_mode.h"
#include "frame_source.h"
#include "gvcp_server.h"
#include "gvsp_packets.h"
#include "rdma_stream_channel.h"
#include "tcp_stream_channel.h"
#include "udp_socket.h"

namespace tavric::camemu {

class GvspStreamer : public StreamActions {
public:
    // on_frame_end: called on the stream thread after each frame (event messages).
    GvspStreamer(CameraCore& core, FrameSource& source,
                 std::function<void(uint64_t block_id, uint64_t timestamp)> on_frame_end);
    ~GvspStreamer() override;

    bool Start(std::string* error);
    void Stop();

    void StartAcquisition() override;
    void StopAcquisition() override;
    void Trigger() override;
    void FireTestPacket() override;
    void Resend(uint64_t block_id, uint32_t first_packet, uint32_t last_packet) override;
    // Frames go over this channel while a host is connected to it and SCP holds its
    // port (set before Start).
    void SetTcpChannel(TcpStreamChannel* channel) { tcp_ = channel; }
    // Every frame goes over this channel instead, and no GVSP datagram goes out
    // (set before Start).
    void SetRdmaChannel(RdmaStreamChannel* channel) { rdma_ = channel; }
    // Event-sensor mode: blocks come from this source instead of the frame source,
    // restarted at each AcquisitionStart (set before Start).
    void SetEventSource(EventBlockSource* events) { events_ = events; }

private:
    // One sent block, kept for resends: the packets are cut from the shared
    // payload again on request, so nothing of the image is copied.
    struct Block {
        uint64_t id = 0;
        Endpoint to;
        bool extended = false;
        FramePayload data;
        size_t chunk = 0;           // payload bytes per data packet
        uint32_t packet_count = 0;  // leader, data packets, trailer
        std::vector<uint8_t> leader, trailer;
    };
    // Packets of a block asked for again, sent by the stream thread.
    struct ResendJob {
        Block block;
        std::vector<uint32_t> ids;
        size_t next = 0;  // ids[0..next) are sent
    };
    // Header storage for one datagram; the body points into the block.
    struct PacketHead {
        uint8_t bytes[gvsp::kMaxHeader];
    };
    void Run();
    // before_last runs once, before the frame's last packet is sent (or dropped).
    // The packets go out over most of frame_period or, with link_mbps (0: not
    // paced by the link), at that rate where it fits; at least delay_ticks apart.
    void SendFrame(const FrameSettings& settings, const Endpoint& to, bool extended, uint32_t packet_size,
                   uint64_t delay_ticks, uint32_t link_mbps, std::chrono::nanoseconds frame_period,
                   const std::function<void()>& before_last);
    // One frame as one block on the TCP channel, or as messages of the RDMA channel.
    void SendFrameTcp(const FrameSettings& settings);
    void SendFrameRdma(const FrameSettings& settings);
    // The image fields of a frame's leader.
    static gvsp::ImageInfo Info(const FrameSettings& settings, uint64_t timestamp);
    // Counts a frame sent whole and tells who waits for it.
    void FrameSent(uint64_t block_id, uint64_t timestamp);
    uint64_t NextBlockId64();
    void CountFrame(uint64_t acquisition);  // caller holds mutex_
    // Describes packet `id` of the block as a datagram (its header goes to *head). A
    // packet sent again on request carries the packet-resend status 0x0100.
    static UdpSocket::Datagram Packet(const Block& block, uint32_t id, PacketHead* head, bool resent);
    // Sends packets[0..count) of the block; returns how many went out.
    size_t SendPackets(const Block& block, const uint32_t* ids, size_t count, bool resent = false);
    // Sends up to `most` queued resent packets; returns how many it took.
    // Stream thread only.
    size_t SendQueuedResends(size_t most);
    // Waits until `until` or until Stop(); false when stopping. Test packets
    // asked for meanwhile go out while it waits.
    bool WaitUntil(std::chrono::steady_clock::time_point until);
    // Sends the test packets asked for; called without mutex_ held.
    void SendTestPackets();
    void FollowAddress(uint32_t ip);

    CameraCore& core_;
    FrameSource& source_;
    std::function<void(uint64_t, uint64_t)> on_frame_end_;
    UdpSocket socket_;
    TcpStreamChannel* tcp_ = nullptr;
    RdmaStreamChannel* rdma_ = nullptr;
    EventBlockSource* events_ = nullptr;
    std::thread thread_;

    // Guarded by mutex_: the requests the control thread hands over.
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    bool acquiring_ = false;
    int triggers_ = 0;
    int test_packets_ = 0;
    int64_t frames_left_ = -1;  // -1: continuous
    // Counts AcquisitionStart commands, so a frame of an acquisition that has
    // since been restarted does not count against the new one.
    uint64_t acquisition_ = 0;
    // Resend requests in arrival order, popped by the stream thread only.
    std::deque<ResendJob> resends_;
    size_t queued_resends_ = 0;  // ids in resends_
    // Stream thread only (read under mutex_ by it): the last frame's spacing.
    std::chrono::nanoseconds pace_{0};

    // Guarded by cache_mutex_: the last blocks, for resends.
    std::mutex cache_mutex_;
    std::deque<Block> cache_;
    // The loss decisions of resent packets, drawn afresh for every transmission.
    std::mt19937 resend_rng_{~12345u};
    uint32_t resend_rng_seed_ = 12345;

    // Stream thread only.
    uint64_t next_block_ = 1;
    uint64_t blocks_since_restart_ = 0;  // blocks sent since the ids last started at 1
    uint64_t blocks_started_ = 0;        // blocks sent since the streamer was made
    uint32_t bound_ip_ = 0;              // written under cache_mutex_ by the stream thread
    std::mt19937 rng_{12345};
    uint32_t rng_seed_ = 12345;
    uint64_t frame_index_ = 0;
};

}  // namespace tavric::camemu
