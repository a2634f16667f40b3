#include "gvsp_streamer.h"

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "bootstrap_registers.h"
#include "gvcp_protocol.h"
#include "gvsp_packets.h"
#include "wire.h"

namespace tavric::camemu {
namespace {

// Blocks kept for resends: the camera's resend window, and at least this many.
constexpr size_t kCachedBlocks = 16;
// Free-running frames go out over this share of the frame time (or at the link
// speed, where the camera is configured so and the link carries them within it).
constexpr double kSpreadShare = 0.9;
// Most datagrams handed to the kernel at once when packets are not paced.
constexpr size_t kBurst = 64;
// Most paced datagrams sent back to back: far fewer than a receive buffer of the
// system's default size holds (about 90 datagrams of 1500 bytes), so a receiver
// that falls behind by a few packets loses none. Packets due further apart than
// kBurstTime / kPacedBurst go out one by one.
constexpr size_t kPacedBurst = 8;
constexpr std::chrono::microseconds kBurstTime{50};
// Most packets back to back when the stream thread catches up after waking
// late, and the most it catches up at all.
constexpr size_t kCatchUpBurst = 32;
constexpr size_t kMaxBacklog = 128;
// Resent packets waiting to go out, at most; later requests are refused (the
// host asks again).
constexpr size_t kMaxQueuedResends = 1 << 16;
// The timer slack of the stream thread: paced packets are due every few
// microseconds, and the default slack (50 us) would bunch them up.
constexpr unsigned long kTimerSlackNs = 1000;

// The chunk layout of a frame: it changes whenever the chunks a frame carries do.
uint32_t ChunkLayoutId(const FrameSettings& s) { return s.chunk_crc ? 2 : 1; }

}  // namespace

GvspStreamer::GvspStreamer(CameraCore& core, FrameSource& source, std::function<void(uint64_t, uint64_t)> on_frame_end)
    : core_(core),
      source_(source),
      on_frame_end_(std::move(on_frame_end)),
      next_block_(core.config.first_block_id ? core.config.first_block_id : 1) {}

GvspStreamer::~GvspStreamer() { Stop(); }

bool GvspStreamer::Start(std::string* error) {
    uint32_t ip = 0;
    ParseIp(core_.config.address, &ip);
    if (!socket_.Open(ip, 0, false, error)) return false;
    bound_ip_ = ip;
    {
        std::lock_guard<std::mutex> lock(core_.mutex);
        core_.registers.SetRaw(bootstrap::kScsp0, socket_.LocalPort());
    }
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void GvspStreamer::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    socket_.Close();
}

void GvspStreamer::StartAcquisition() {
    int64_t frames = -1;
    {
        std::lock_guard<std::mutex> core_lock(core_.mutex);
        core_.model.SetAcquiring(true);
        FrameSettings s = core_.model.Settings();
        if (s.acquisition_mode == 1) frames = 1;
        if (s.acquisition_mode == 2) frames = s.frame_count;
    }
    if (events_) events_->Restart();
    std::lock_guard<std::mutex> lock(mutex_);
    acquiring_ = true;
    triggers_ = 0;
    frames_left_ = frames;
    ++acquisition_;
    cv_.notify_all();
}

void GvspStreamer::StopAcquisition() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        acquiring_ = false;
    }
    std::lock_guard<std::mutex> core_lock(core_.mutex);
    core_.model.SetAcquiring(false);
}

void GvspStreamer::Trigger() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (acquiring_) ++triggers_;
    cv_.notify_all();
}

void GvspStreamer::FireTestPacket() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++test_packets_;
    cv_.notify_all();
}

// After FORCEIP the stream goes out from the new address (the resend path holds
// cache_mutex_ while it sends, so the socket is swapped under it).
void GvspStreamer::FollowAddress(uint32_t ip) {
    if (bound_ip_ == 0 || ip == bound_ip_ || ip == 0) return;
    std::string error;
    std::lock_guard<std::mutex> lock(cache_mutex_);
    if (!socket_.Open(ip, 0, false, &error)) return;
    bound_ip_ = ip;
    std::lock_guard<std::mutex> core_lock(core_.mutex);
    core_.registers.SetRaw(bootstrap::kScsp0, socket_.LocalPort());
}

UdpSocket::Datagram GvspStreamer::Packet(const Block& b, uint32_t id, PacketHead* head, bool resent) {
    constexpr uint16_t kStatusResend = 0x0100;  // the packet-resend status of GVSP
    const bool leader = id == 0, trailer = id + 1 == b.packet_count;
    if (leader || trailer) {
        const std::vector<uint8_t>& whole = leader ? b.leader : b.trailer;
        if (!resent) return {whole.data(), whole.size(), nullptr, 0};
        const size_t h = b.extended ? gvsp::kExtendedHeader : gvsp::kStandardHeader;
        std::copy(whole.begin(), whole.begin() + long(h), head->bytes);
        head->bytes[0] = uint8_t(kStatusResend >> 8);
        head->bytes[1] = uint8_t(kStatusResend);
        return {head->bytes, h, whole.data() + h, whole.size() - h};
    }
    const size_t at = size_t(id - 1) * b.chunk;
    const size_t n = std::min(b.chunk, b.data->size() - at);
    const size_t h = gvsp::PutHeader(head->bytes, b.extended, resent ? kStatusResend : 0, b.id, gvsp::kPayload, id);
    return {head->bytes, h, b.data->data() + at, n};
}

size_t GvspStreamer::SendPackets(const Block& b, const uint32_t* ids, size_t count, bool resent) {
    PacketHead heads[kBurst];
    UdpSocket::Datagram datagrams[kBurst];
    size_t sent = 0;
    for (size_t at = 0; at < count; at += kBurst) {
        const size_t n = std::min(kBurst, count - at);
        for (size_t i = 0; i < n; ++i) datagrams[i] = Packet(b, ids[at + i], &heads[i], resent);
        sent += socket_.SendMany(b.to, datagrams, n);
    }
    core_.stats.packets_sent += sent;
    return sent;
}

bool GvspStreamer::WaitUntil(std::chrono::steady_clock::time_point until) {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (cv_.wait_until(lock, until, [&] { return stop_ || test_packets_ > 0; })) {
                if (stop_) return false;
            } else {
                return true;
            }
        }
        // A test packet asked for in the middle of a frame goes out at once, as a
        // camera answers it, not after the frame's last packet.
        SendTestPackets();
    }
}

void GvspStreamer::SendTestPackets() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (test_packets_ == 0) return;
            --test_packets_;
        }
        Endpoint to;
        uint32_t scps;
        {
            std::lock_guard<std::mutex> core_lock(core_.mutex);
            to = {core_.registers.Raw(bootstrap::kScda0), uint16_t(core_.registers.Raw(bootstrap::kScp0) & 0xFFFF)};
            scps = core_.registers.Raw(bootstrap::kScps0);
        }
        if (rdma_ || to.ip == 0 || to.port == 0) continue;
        // With the bit a test packet above the path MTU never arrives, as on a
        // real link; that is how the host finds the largest size. The frame on
        // the way keeps the setting it started with.
        const bool frame_dont_fragment = socket_.DontFragment();
        socket_.SetDontFragment(scps & bootstrap::kScpsDoNotFragment);
        const std::vector<uint8_t> packet = gvsp::TestPacket(scps & bootstrap::kScpsSizeMask);
        if (socket_.SendTo(to, packet.data(), packet.size())) core_.stats.packets_sent++;
        core_.stats.test_packets++;
        socket_.SetDontFragment(frame_dont_fragment);
    }
}

void GvspStreamer::Resend(uint64_t block_id, uint32_t first, uint32_t last) {
    StreamFaults faults;
    {
        std::lock_guard<std::mutex> lock(core_.stream_faults_mutex);
        faults = core_.stream_faults;
    }
    if (core_.silent) return;
    std::unique_lock<std::mutex> lock(cache_mutex_);
    auto it = std::find_if(cache_.begin(), cache_.end(), [&](const Block& b) { return b.id == block_id; });
    if (it == cache_.end()) return;  // gone from memory: the host's time-outs handle it
    if (it->packet_count == 0 || first >= it->packet_count) return;
    last = std::min<uint32_t>(last, it->packet_count - 1);
    // Each transmission crosses the lossy link on its own: the same packet asked
    // for again is lost again only by chance, never by the same decision.
    if (faults.seed != resend_rng_seed_) {
        resend_rng_seed_ = faults.seed;
        resend_rng_.seed(~faults.seed);
    }
    std::uniform_real_distribution<double> chance(0, 1);
    std::vector<uint32_t> ids;
    for (uint32_t id = first; id <= last; ++id) {
        if (faults.drop_resends && faults.loss_ratio > 0 && chance(resend_rng_) < faults.loss_ratio) {
            core_.stats.packets_dropped++;
            continue;
        }
        ids.push_back(id);
    }
    if (ids.empty()) return;
    Block block = *it;  // shares the frame, copies only the headers
    lock.unlock();
    // The stream thread sends them, in its pace and between the packets of the
    // frame on the way, so that resends never come as one burst.
    std::lock_guard<std::mutex> queue_lock(mutex_);
    if (queued_resends_ + ids.size() > kMaxQueuedResends) return;
    queued_resends_ += ids.size();
    resends_.push_back({std::move(block), std::move(ids), 0});
    cv_.notify_all();
}

size_t GvspStreamer::SendQueuedResends(size_t most) {
    size_t sent = 0;
    while (sent < most) {
        ResendJob* job;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (resends_.empty()) break;
            job = &resends_.front();  // only this thread pops, so it stays valid
        }
        const size_t n = std::min(most - sent, job->ids.size() - job->next);
        if (!core_.silent) core_.stats.packets_resent += SendPackets(job->block, job->ids.data() + job->next, n, true);
        job->next += n;
        sent += n;
        if (job->next == job->ids.size()) {
            std::lock_guard<std::mutex> lock(mutex_);
            queued_resends_ -= job->ids.size();
            resends_.pop_front();
        }
    }
    return sent;
}

void GvspStreamer::SendFrame(const FrameSettings& s, const Endpoint& to, bool extended, uint32_t packet_size,
                             uint64_t delay_ticks, uint32_t link_mbps, std::chrono::nanoseconds frame_period,
                             const std::function<void()>& before_last) {
    uint32_t restart_after = 0;
    {
        std::lock_guard<std::mutex> lock(core_.stream_faults_mutex);
        restart_after = core_.stream_faults.restart_ids_after;
    }
    if (restart_after > 0 && blocks_since_restart_ >= restart_after) {
        next_block_ = 1;
        blocks_since_restart_ = 0;
    }
    ++blocks_since_restart_;
    if (!extended && next_block_ > 0xFFFF) next_block_ = (next_block_ - 1) % 0xFFFF + 1;
    const uint64_t block_id = next_block_;
    next_block_ = extended ? next_block_ + 1 : (next_block_ % 0xFFFF) + 1;  // 16-bit ids skip 0
    const uint64_t timestamp = core_.Ticks();

    Block block;
    block.id = block_id;
    block.to = to;
    block.extended = extended;
    gvsp::ImageInfo info;
    info.payload_type = s.chunk_mode ? gvsp::kPayloadImageExtendedChunk : gvsp::kPayloadImage;
    info.timestamp = timestamp;
    info.pixel_format = uint32_t(s.pixel_format);
    info.width = s.width;
    info.height = s.height;
    info.offset_x = s.offset_x;
    info.offset_y = s.offset_y;
    block.data = events_ ? events_->Next(&info) : source_.Frame(s, frame_index_++);
    if (info.payload_type & gvsp::kPayloadChunkFlag) {
        info.chunk_payload_length = uint32_t(block.data->size());
        info.chunk_layout_id = ChunkLayoutId(s);
    }
    const size_t header = extended ? gvsp::kExtendedHeader : gvsp::kStandardHeader;
    block.chunk = std::max<size_t>(4, packet_size - gvsp::kIpUdpOverhead - header);
    const size_t data_packets = (block.data->size() + block.chunk - 1) / block.chunk;
    block.packet_count = uint32_t(data_packets + 2);
    block.leader = gvsp::Leader(extended, block_id, info);
    block.trailer = gvsp::Trailer(extended, block_id, block.packet_count - 1, info);

    StreamFaults faults;
    {
        std::lock_guard<std::mutex> lock(core_.stream_faults_mutex);
        faults = core_.stream_faults;
    }
    if (faults.seed != rng_seed_) {
        rng_seed_ = faults.seed;
        rng_.seed(faults.seed);
    }
    if (faults.forged_leader_after > 0 && faults.forged_leader_ahead > 0 &&
        blocks_started_ == faults.forged_leader_after) {
        uint64_t forged = block_id + faults.forged_leader_ahead;
        if (!extended) forged = (forged - 1) % 0xFFFF + 1;  // 16-bit ids skip 0
        const std::vector<uint8_t> leader = gvsp::Leader(extended, forged, info);
        (void)socket_.SendTo(to, leader.data(), leader.size());
    }
    ++blocks_started_;
    // Cache first, so that a resend request racing the transmission finds it.
    {
        std::lock_guard<std::mutex> lock(cache_mutex_);
        cache_.push_back(block);
        while (cache_.size() > std::max<size_t>(kCachedBlocks, s.resend_window_frames)) cache_.pop_front();
    }

    // The order of transmissions with the faults applied: dropped packets are left
    // out, a held-back packet goes after the next one sent, duplicates twice.
    const uint32_t n = block.packet_count;
    std::vector<uint32_t> order;
    order.reserve(n + n / 4);
    std::uniform_real_distribution<double> chance(0, 1);
    int64_t held = -1;
    for (uint32_t i = 0; i < n; ++i) {
        if (faults.drop_packet_ids.count(i) || (faults.loss_ratio > 0 && chance(rng_) < faults.loss_ratio)) {
            core_.stats.packets_dropped++;
            continue;
        }
        if (held < 0 && faults.reorder_ratio > 0 && i + 1 < n && chance(rng_) < faults.reorder_ratio) {
            held = i;
            continue;
        }
        order.push_back(i);
        if (faults.duplicate_ratio > 0 && chance(rng_) < faults.duplicate_ratio) order.push_back(i);
        if (held >= 0) {
            order.push_back(uint32_t(held));
            held = -1;
        }
    }
    if (held >= 0) order.push_back(uint32_t(held));

    // Packets go out in bursts of at most kPacedBurst (and kBurstTime), the
    // k-th packet (resent ones included) due at start + k * spacing: the frame
    // spread over most of the frame time or, with link_mbps, a packet's time on
    // the link where the link carries the frame within that share (an event
    // sensor's blocks stay spread: their events come as they happen); the packet
    // delay when that is longer. A stream thread that wakes late catches up in
    // bounded bursts, never in one long one.
    // Resends waiting take up to half of each burst.
    using Clock = std::chrono::steady_clock;
    auto spacing = std::chrono::nanoseconds(delay_ticks * 1000000000ull / kTickFrequencyHz);
    if (frame_period.count() > 0 && !order.empty()) {
        auto paced = std::chrono::nanoseconds(int64_t(frame_period.count() * kSpreadShare) / int64_t(order.size()));
        // The datagram's bits at link_mbps take packet_size * 8 / link_mbps microseconds.
        if (link_mbps > 0 && !events_)
            paced = std::min(paced, std::chrono::nanoseconds(int64_t(packet_size) * 8 * 1000 / link_mbps));
        spacing = std::max(spacing, paced);
    }
    pace_ = spacing;
    core_.stats.packet_spacing_ns = uint64_t(spacing.count());
    const size_t paced_burst =
        spacing.count() > 0 ? std::clamp<size_t>(size_t(kBurstTime / spacing), 1, kPacedBurst) : kPacedBurst;
    // The last packet of the frame is the trailer or, when that is dropped, the
    // last one in the order.
    size_t critical = order.empty() ? 0 : order.size() - 1;
    for (size_t k = 0; k < order.size(); ++k)
        if (order[k] + 1 == n) critical = std::min(critical, k);
    bool warned = false;
    auto start = Clock::now();
    size_t slot = 0;  // packets sent so far, resent ones included
    for (size_t pos = 0; pos < order.size();) {
        if (core_.silent) return;  // a lost camera stops mid-frame
        size_t burst = kBurst;
        if (spacing.count() > 0) {
            burst = paced_burst;
            const auto due = start + spacing * int64_t(slot);
            const auto now = Clock::now();
            if (now < due) {
                if (!WaitUntil(due)) return;
            } else {
                // Late (a busy machine wakes the thread late): the packets due
                // since go out in bursts of at most kCatchUpBurst, which a
                // receiver keeping up absorbs; beyond kMaxBacklog the schedule
                // moves on instead.
                const size_t backlog = size_t((now - due) / spacing);
                if (backlog > kMaxBacklog) start += spacing * int64_t(backlog - kMaxBacklog);
                burst = std::clamp(std::min(backlog, kMaxBacklog) + 1, paced_burst, kCatchUpBurst);
            }
            const size_t resent = SendQueuedResends(std::max<size_t>(1, burst / 2));
            slot += resent;
            burst -= resent;
        } else {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) return;
        }
        const size_t end = std::min(order.size(), pos + burst);
        if (!warned && end > critical) {
            warned = true;
            before_last();
        }
        SendPackets(block, order.data() + pos, end - pos);
        slot += end - pos;
        pos = end;
    }
    if (!warned) before_last();
    core_.stats.last_block_id = block_id;
    {
        std::lock_guard<std::mutex> lock(core_.frames_mutex);
        core_.stats.frames_sent++;
    }
    core_.frames_cv.notify_all();
    if (on_frame_end_) on_frame_end_(block_id, timestamp);
}

void GvspStreamer::Run() {
    using Clock = std::chrono::steady_clock;
    prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
    auto next_frame = Clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stop_) return;
        if (test_packets_ > 0) {
            lock.unlock();
            SendTestPackets();
            lock.lock();
            continue;
        }
        if (!resends_.empty()) {
            // Between frames resends go out at the last frame's pace.
            lock.unlock();
            const size_t sent = SendQueuedResends(kPacedBurst);
            lock.lock();
            if (sent > 0 && pace_.count() > 0)
                cv_.wait_for(lock, pace_ * int64_t(sent), [&] { return stop_ || test_packets_ > 0; });
            continue;
        }
        if (!acquiring_) {
            cv_.wait(lock);
            next_frame = Clock::now();
            continue;
        }
        FrameSettings s;
        Endpoint to;
        bool extended, silent;
        uint32_t packet_size;
        bool dont_fragment;
        uint64_t packet_delay;
        uint32_t link_mbps = 0;
        uint32_t current_ip;
        bool tcp_enabled;
        {
            std::lock_guard<std::mutex> core_lock(core_.mutex);
            s = core_.model.Settings();
            to = {core_.registers.Raw(bootstrap::kScda0), uint16_t(core_.registers.Raw(bootstrap::kScp0) & 0xFFFF)};
            extended = core_.registers.Raw(bootstrap::kGvspConfiguration) & bootstrap::kGvspConfigExtendedIds;
            packet_size = core_.registers.Raw(bootstrap::kScps0) & bootstrap::kScpsSizeMask;
            dont_fragment = core_.registers.Raw(bootstrap::kScps0) & bootstrap::kScpsDoNotFragment;
            packet_delay = core_.registers.Raw(bootstrap::kScpd0);
            if (core_.config.frames_at_link_speed) link_mbps = core_.registers.Raw(bootstrap::kLinkSpeed);
            silent = core_.control_faults.silent;
            current_ip = core_.registers.Raw(bootstrap::kCurrentIp);
            tcp_enabled = core_.model.Int(FeatureId::TCPEnable) != 0;
        }
        const auto period = std::chrono::nanoseconds(int64_t(1e9 / std::max(0.01, s.frame_rate_hz)));
        if (s.trigger_on) {
            if (triggers_ == 0) {
                cv_.wait_for(lock, std::chrono::milliseconds(100));
                continue;
            }
            --triggers_;
        } else {
            if (Clock::now() < next_frame) {
                cv_.wait_until(lock, next_frame);
                continue;
            }
            next_frame += period;
            if (next_frame < Clock::now()) next_frame = Clock::now();
        }
        const uint64_t acquisition = acquisition_;
        lock.unlock();
        FollowAddress(current_ip);
        if (s.frame_delay_ticks > 0)
            std::this_thread::sleep_for(
                std::chrono::nanoseconds(s.frame_delay_ticks * 1000000000ll / int64_t(kTickFrequencyHz)));
        bool counted = false;
        auto count_frame = [&] {
            if (counted) return;
            counted = true;
            std::lock_guard<std::mutex> relock(mutex_);
            CountFrame(acquisition);
        };
        socket_.SetDontFragment(dont_fragment);
        if (rdma_) {
            // GVSP mode streams while SCP is set; GenDC mode has no SCP.
            count_frame();
            if (!silent && (rdma_->Mode() == RdmaMode::kGenDc || to.port != 0)) SendFrameRdma(s);
        } else if (tcp_enabled && to.port == kTcpStreamPort && tcp_) {
            // The TCP channel's port: a block while a host is connected, else nothing.
            count_frame();
            if (!silent && tcp_->Connected()) SendFrameTcp(s);
        } else if (to.ip != 0 && to.port != 0 && !silent) {
            SendFrame(s, to, extended, packet_size, packet_delay, link_mbps, period, count_frame);
        }
        lock.lock();
        if (!counted) {
            counted = true;
            CountFrame(acquisition);
        }
    }
}

uint64_t GvspStreamer::NextBlockId64() {
    const uint64_t block_id = next_block_;
    next_block_ = next_block_ + 1 == 0 ? 1 : next_block_ + 1;  // 64-bit ids skip 0
    return block_id;
}

gvsp::ImageInfo GvspStreamer::Info(const FrameSettings& s, uint64_t timestamp) {
    gvsp::ImageInfo info;
    info.payload_type = s.chunk_mode ? gvsp::kPayloadImageExtendedChunk : gvsp::kPayloadImage;
    info.timestamp = timestamp;
    info.pixel_format = uint32_t(s.pixel_format);
    info.width = s.width;
    info.height = s.height;
    info.offset_x = s.offset_x;
    info.offset_y = s.offset_y;
    return info;
}

void GvspStreamer::FrameSent(uint64_t block_id, uint64_t timestamp) {
    core_.stats.last_block_id = block_id;
    {
        std::lock_guard<std::mutex> lock(core_.frames_mutex);
        core_.stats.frames_sent++;
    }
    core_.frames_cv.notify_all();
    if (on_frame_end_) on_frame_end_(block_id, timestamp);
}

void GvspStreamer::SendFrameTcp(const FrameSettings& s) {
    const uint64_t block_id = NextBlockId64();
    const uint64_t timestamp = core_.Ticks();
    const FramePayload data = source_.Frame(s, frame_index_++);
    if (!tcp_->SendBlock(block_id, Info(s, timestamp), data->data(), data->size())) return;
    FrameSent(block_id, timestamp);
}

// A frame the host has no credit for still takes its block id, so that the host
// sees the gap.
void GvspStreamer::SendFrameRdma(const FrameSettings& s) {
    if (!rdma_->HostReady()) return;
    const uint64_t block_id = NextBlockId64();
    const uint64_t timestamp = core_.Ticks();
    const FramePayload data = source_.Frame(s, frame_index_++);
    if (!rdma_->SendFrame(block_id, Info(s, timestamp), data->data(), data->size())) return;
    FrameSent(block_id, timestamp);
}

// The last frame of a counted acquisition ends it before its last packet leaves:
// a host that changes the geometry as soon as it holds the frame finds the camera
// stopped. Caller holds mutex_ (taken before the core lock, as in Run).
void GvspStreamer::CountFrame(uint64_t acquisition) {
    if (acquisition != acquisition_ || frames_left_ <= 0 || --frames_left_ != 0) return;
    acquiring_ = false;
    std::lock_guard<std::mutex> core_lock(core_.mutex);
    core_.model.SetAcquiring(false);
}

}  // namespace tavric::camemu
