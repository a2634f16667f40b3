#include "gvsp_streamer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "bootstrap_registers.h"
#include "gvcp_protocol.h"
#include "gvsp_packets.h"
#include "wire.h"

namespace tavric::camemu {
namespace {

constexpr size_t kCachedBlocks = 16;

uint32_t Crc32(const uint8_t* data, size_t len) {
    static uint32_t table[256] = {};
    static std::once_flag once;
    std::call_once(once, [] {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    });
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < len; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace

GvspStreamer::GvspStreamer(CameraCore& core, FrameSource& source,
                           std::function<void(uint64_t, uint64_t)> on_frame_end)
    : core_(core), source_(source), on_frame_end_(std::move(on_frame_end)) {}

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

void GvspStreamer::Transmit(const Endpoint& to, const std::vector<uint8_t>& packet) {
    if (socket_.SendTo(to, packet.data(), packet.size())) core_.stats.packets_sent++;
}

void GvspStreamer::Resend(uint64_t block_id, uint32_t first, uint32_t last) {
    StreamFaults faults;
    {
        std::lock_guard<std::mutex> lock(core_.stream_faults_mutex);
        faults = core_.stream_faults;
    }
    if (core_.silent) return;
    std::lock_guard<std::mutex> lock(cache_mutex_);
    auto it = std::find_if(cache_.begin(), cache_.end(), [&](const Block& b) { return b.id == block_id; });
    if (it == cache_.end()) return;   // gone from memory: the host's time-outs handle it
    if (it->packets.empty()) return;
    last = std::min<uint32_t>(last, uint32_t(it->packets.size() - 1));
    std::uniform_real_distribution<double> chance(0, 1);
    std::mt19937 rng(uint32_t(block_id * 2654435761u) ^ first);
    for (uint32_t id = first; id <= last && id < it->packets.size(); ++id) {
        if (faults.drop_resends && chance(rng) < faults.loss_ratio) {
            core_.stats.packets_dropped++;
            continue;
        }
        Transmit(it->to, it->packets[id]);
        core_.stats.packets_resent++;
    }
}

void GvspStreamer::SendFrame(const FrameSettings& s, const Endpoint& to, bool extended, uint32_t packet_size,
                             uint64_t delay_ticks, const std::function<void()>& before_last) {
    const uint64_t block_id = next_block_;
    next_block_ = extended ? next_block_ + 1 : (next_block_ % 0xFFFF) + 1;   // 16-bit ids skip 0
    const uint64_t timestamp = core_.Ticks();

    std::vector<uint8_t> data;
    source_.Render(s, frame_index_++, &data);
    gvsp::ImageInfo info;
    info.payload_type = s.chunk_mode ? gvsp::kPayloadImageExtendedChunk : gvsp::kPayloadImage;
    info.timestamp = timestamp;
    info.pixel_format = uint32_t(s.pixel_format);
    info.width = s.width;
    info.height = s.height;
    info.offset_x = s.offset_x;
    info.offset_y = s.offset_y;
    if (s.chunk_mode) {
        const uint32_t image_bytes = uint32_t(data.size());
        const uint32_t crc = Crc32(data.data(), data.size());
        wire::Writer w(&data);
        w.U32(kChunkIdImage);
        w.U32(image_bytes);
        if (s.chunk_crc) {
            w.U32(crc);
            w.U32(kChunkIdCrc);
            w.U32(4);
        }
    }

    Block block{block_id, to, {}};
    const size_t header = extended ? gvsp::kExtendedHeader : gvsp::kStandardHeader;
    const size_t chunk = std::max<size_t>(4, packet_size - gvsp::kIpUdpOverhead - header);
    block.packets.push_back(gvsp::Leader(extended, block_id, info));
    uint32_t packet_id = 1;
    for (size_t at = 0; at < data.size(); at += chunk, ++packet_id)
        block.packets.push_back(
            gvsp::Payload(extended, block_id, packet_id, data.data() + at, std::min(chunk, data.size() - at)));
    block.packets.push_back(gvsp::Trailer(extended, block_id, packet_id, info));

    StreamFaults faults;
    {
        std::lock_guard<std::mutex> lock(core_.stream_faults_mutex);
        faults = core_.stream_faults;
    }
    if (faults.seed != rng_seed_) {
        rng_seed_ = faults.seed;
        rng_.seed(faults.seed);
    }
    // Cache first, so that a resend request racing the transmission finds it.
    {
        std::lock_guard<std::mutex> lock(cache_mutex_);
        cache_.push_back(block);
        while (cache_.size() > kCachedBlocks) cache_.pop_front();
    }
    std::uniform_real_distribution<double> chance(0, 1);
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    const auto spacing = std::chrono::nanoseconds(delay_ticks * 1000000000ull / kTickFrequencyHz);
    const std::vector<uint8_t>* held = nullptr;
    for (size_t i = 0; i < block.packets.size(); ++i) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) return;
        }
        if (core_.silent) return;   // a lost camera stops mid-frame
        if (i + 1 == block.packets.size()) before_last();
        const auto& packet = block.packets[i];
        if (faults.drop_packet_ids.count(uint32_t(i)) ||
            (faults.loss_ratio > 0 && chance(rng_) < faults.loss_ratio)) {
            core_.stats.packets_dropped++;
            continue;
        }
        if (spacing.count() > 0) {
            std::this_thread::sleep_until(next);
            next += spacing;
        }
        if (!held && faults.reorder_ratio > 0 && i + 1 < block.packets.size() &&
            chance(rng_) < faults.reorder_ratio) {
            held = &packet;   // goes out after the next packet
            continue;
        }
        Transmit(to, packet);
        if (faults.duplicate_ratio > 0 && chance(rng_) < faults.duplicate_ratio) Transmit(to, packet);
        if (held) {
            Transmit(to, *held);
            held = nullptr;
        }
    }
    if (held) Transmit(to, *held);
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
    auto next_frame = Clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stop_) return;
        if (test_packets_ > 0) {
            --test_packets_;
            lock.unlock();
            Endpoint to;
            uint32_t size;
            {
                std::lock_guard<std::mutex> core_lock(core_.mutex);
                to = {core_.registers.Raw(bootstrap::kScda0),
                      uint16_t(core_.registers.Raw(bootstrap::kScp0) & 0xFFFF)};
                size = core_.registers.Raw(bootstrap::kScps0) & bootstrap::kScpsSizeMask;
            }
            if (to.ip != 0 && to.port != 0) {
                Transmit(to, gvsp::TestPacket(size));
                core_.stats.test_packets++;
            }
            lock.lock();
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
        uint64_t packet_delay;
        uint32_t current_ip;
        {
            std::lock_guard<std::mutex> core_lock(core_.mutex);
            s = core_.model.Settings();
            to = {core_.registers.Raw(bootstrap::kScda0), uint16_t(core_.registers.Raw(bootstrap::kScp0) & 0xFFFF)};
            extended = core_.registers.Raw(bootstrap::kGvspConfiguration) & bootstrap::kGvspConfigExtendedIds;
            packet_size = core_.registers.Raw(bootstrap::kScps0) & bootstrap::kScpsSizeMask;
            packet_delay = core_.registers.Raw(bootstrap::kScpd0);
            silent = core_.control_faults.silent;
            current_ip = core_.registers.Raw(bootstrap::kCurrentIp);
        }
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
            const double rate = std::max(0.01, s.frame_rate_hz);
            next_frame += std::chrono::nanoseconds(int64_t(1e9 / rate));
            if (next_frame < Clock::now()) next_frame = Clock::now();
        }
        const uint64_t acquisition = acquisition_;
        lock.unlock();
        FollowAddress(current_ip);
        if (s.frame_delay_ticks > 0)
            std::this_thread::sleep_for(std::chrono::nanoseconds(s.frame_delay_ticks * 1000000000ll /
                                                                 int64_t(kTickFrequencyHz)));
        bool counted = false;
        auto count_frame = [&] {
            if (counted) return;
            counted = true;
            std::lock_guard<std::mutex> relock(mutex_);
            CountFrame(acquisition);
        };
        if (to.ip != 0 && to.port != 0 && !silent)
            SendFrame(s, to, extended, packet_size, packet_delay, count_frame);
        lock.lock();
        if (!counted) {
            counted = true;
            CountFrame(acquisition);
        }
    }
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
