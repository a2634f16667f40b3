#pragma once
// A UDP stream engine against a scripted camera on loopback, in a private network
// namespace: the register map of RegisterHal with a loopback stream source
// that sends the GVSP datagrams, a second sender on the camera's address but
// another port, frame builders and a consumer's waits.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gentl/api/gentl.h"
#include "gentl/hal/overlapped_socket.h"
#include "gentl/hal/udp/data_stream_gev_udp.h"
#include "gentl/modules/device.h"
#include "gentl/modules/handle.h"
#include "netns/netns_pair.h"
#include "platform/gvsp/gvsp_block_id.h"
#include "platform/udp_socket.h"
#include "tests/gentl/hal/loopback_camera.h"
#include "tests/gentl/modules/stored_error.h"
#include "tests/platform/gvsp/sequences.h"
#include "tests/support/scoped_work_dir.h"
#include "gentl/hal/udp/udp_engine.h"

namespace tavric::testing {

inline constexpr uint32_t kWidth = 144, kHeight = 61;  // Mono8, six payload packets of 1464 bytes
inline constexpr uint32_t kImageBytes = kWidth * kHeight;
inline constexpr uint32_t kPayloadPerPacket = 1464;  // 1500 - 28 - 8
inline constexpr uint32_t kPacketsPerBlock = 8;      // leader, six payloads, trailer
inline constexpr uint32_t kMono8 = 0x01080001;

inline void Put16(std::vector<uint8_t>& p, size_t at, uint16_t v) {
    p[at] = uint8_t(v >> 8);
    p[at + 1] = uint8_t(v);
}
inline void Put32(std::vector<uint8_t>& p, size_t at, uint32_t v) {
    Put16(p, at, uint16_t(v >> 16));
    Put16(p, at + 2, uint16_t(v));
}

// A standard-id GVSP datagram with `body` bytes after its header.
inline std::vector<uint8_t> GvspDatagram(uint16_t status, uint8_t format, uint16_t blockId, uint32_t packetId,
                                         size_t body) {
    std::vector<uint8_t> p(8 + body, 0);
    Put16(p, 0, status);
    Put16(p, 2, blockId);
    p[4] = format;
    p[5] = uint8_t(packetId >> 16);
    p[6] = uint8_t(packetId >> 8);
    p[7] = uint8_t(packetId);
    return p;
}

// One Mono8 image block: packet 0 leader, 1..6 payload, 7 trailer.
struct Frame {
    uint16_t block = 0;
    std::vector<uint8_t> image;
    std::vector<uint8_t> Packet(uint32_t id, uint16_t status = 0) const {
        if (id == 0) {
            auto p = GvspDatagram(status, 1, block, 0, 36);
            Put16(p, 10, 0x0001);  // image
            Put32(p, 20, kMono8);
            Put32(p, 24, kWidth);
            Put32(p, 28, kHeight);
            return p;
        }
        if (id == kPacketsPerBlock - 1) {
            auto p = GvspDatagram(status, 2, block, id, 8);
            Put16(p, 10, 0x0001);
            Put32(p, 12, kHeight);
            return p;
        }
        const size_t from = size_t(id - 1) * kPayloadPerPacket;
        const size_t n = std::min<size_t>(kPayloadPerPacket, image.size() - from);
        auto p = GvspDatagram(status, 3, block, id, n);
        std::copy(image.begin() + long(from), image.begin() + long(from + n), p.begin() + 8);
        return p;
    }
    std::vector<uint8_t> Bytes(uint32_t id) const {  // the image bytes of payload packet id
        const size_t from = size_t(id - 1) * kPayloadPerPacket;
        return {image.begin() + long(from),
                image.begin() + long(std::min<size_t>(from + kPayloadPerPacket, image.size()))};
    }
};

inline Frame MakeFrame(uint16_t block) {
    Frame f;
    f.block = block;
    f.image.resize(kImageBytes);
    for (size_t i = 0; i < f.image.size(); ++i) f.image[i] = uint8_t(i * 7 + block * 13 + i / 251);
    return f;
}

// What a consumer reads of a delivered buffer.
struct Delivered {
    GenTL::BUFFER_HANDLE handle = nullptr;
    uint64_t frameId = 0;
    bool incomplete = false;
    uint64_t width = 0, height = 0;
    std::vector<uint8_t> bytes;
};

// Stream: the engine under test (the image stream, or the event-sensor one).
template <class Stream>
class UdpStreamTestOf : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!EnterPrivateNetns(&why)) GTEST_SKIP() << why;
        GenTL::OverlappedSocket::ResetPortRangeForTesting();
        ClearStoredError();
        camera_ = std::make_unique<LoopbackCamera>(hal_);
        hal_.SetReg(0x0000, 0x00010002);  // GigE Vision 1.2: 16-bit block ids
        ASSERT_EQ(sender_.Open(), 0);
        ASSERT_EQ(sender_.Bind(GenTL::Ipv4Endpoint::FromHostOrder(kLoopbackIp, 0)), 0);
        GenTL::udp_engine::SetTapForTesting([this](int level, const std::string& m) {
            std::lock_guard<std::mutex> g(logMutex_);
            log_.push_back(std::to_string(level) + " " + m);
        });
        stream_ = std::make_unique<Stream>(&hal_, &camera_->device, &device_, reinterpret_cast<GenTL::DEV_HANDLE>(0x1),
                                           0, GenTL::DEVICE_ACCESS_CONTROL);
        ASSERT_EQ(stream_->Open(nullptr), 0);
        // Oldest first: the default (overwrite) hands the last free buffer's frame back
        // to the input queue as soon as the input runs dry.
        const int64_t mode = GenTL::kOldestFirst;
        ASSERT_EQ(
            stream_->SetInfo(GenTL::STREAM_INFO_BUFFER_HANDLING_MODE, GenTL::INFO_DATATYPE_INT64, &mode, sizeof mode),
            0);
    }
    void TearDown() override {
        if (HasFailure()) {
            std::lock_guard<std::mutex> g(logMutex_);
            for (const auto& m : log_)
                if (m.rfind("500 ", 0) != 0) std::printf("  log: %s\n", m.c_str());
            for (auto h : buffers_) {
                GenTL::Buffer* b = GenTL::HandleToBuffer(h);
                std::lock_guard<std::mutex> bl(b->infoLock);
                std::printf("  buffer state %d frame %llu received %llu next %u leader %d trailer %d\n",
                            int(b->state.load()), (unsigned long long)b->frameId,
                            (unsigned long long)b->reception.packetsReceived, b->nextPacketId, int(b->leaderSeen),
                            int(b->trailerSeen));
            }
        }
        if (stream_) {
            if (stream_->IsGrabbing()) stream_->StopAcquisition(GenTL::ACQ_STOP_FLAGS_DEFAULT);
            stream_->FlushQueue(GenTL::ACQ_QUEUE_ALL_DISCARD);
            for (auto h : buffers_) stream_->RevokeBuffer(h, nullptr, nullptr);
            stream_->Close();
            stream_.reset();
        }
        GenTL::udp_engine::SetTapForTesting(nullptr);
        hal_.onWrite = nullptr;
        GenTL::OverlappedSocket::ResetPortRangeForTesting();
    }

    // Announces (and queues, unless told otherwise) count buffers of the image's size.
    void Announce(int count, bool queue = true, uint64_t size = kImageBytes) {
        for (int i = 0; i < count; ++i) {
            GenTL::BUFFER_HANDLE h = nullptr;
            ASSERT_EQ(stream_->AllocAndAnnounceBuffer(size, nullptr, &h), 0);
            buffers_.push_back(h);
            if (queue) {
                ASSERT_EQ(stream_->QueueBuffer(h), 0);
            }
        }
    }
    // Starts with or without packet resend (the camera's capability follows).
    GenTL::GC_ERROR Start(bool resend, GenTL::ACQ_START_FLAGS flags = GenTL::ACQ_START_FLAGS_DEFAULT) {
        hal_.SetReg(0x0934, resend ? 0x4 : 0);
        stream_->GetStreamInfo().m_packetResendEnable = resend;
        stream_->GetStreamInfo().m_packetSize = 1500;
        return stream_->StartAcquisition(flags, GENTL_INFINITE);
    }
    // From the camera's stream source port.
    void Send(const std::vector<uint8_t>& datagram) { ASSERT_TRUE(camera_->SendStream(datagram)); }
    // From the camera's address but another port (sender_), to the stream channel.
    void SendFromOtherPort(const std::vector<uint8_t>& datagram) {
        const auto to = GenTL::Ipv4Endpoint::FromHostOrder(kLoopbackIp, uint16_t(hal_.Reg(0x0D00)));
        size_t sent = 0;
        ASSERT_EQ(sender_.SendTo(datagram.data(), datagram.size(), to, &sent), 0);
    }
    void SendPackets(const Frame& f, std::initializer_list<uint32_t> ids, uint16_t status = 0) {
        for (uint32_t id : ids) Send(f.Packet(id, status));
    }
    void SendAll(const Frame& f) {
        for (uint32_t id = 0; id < kPacketsPerBlock; ++id) Send(f.Packet(id));
    }
    // The next delivered buffer within the time-out (none: handle null).
    Delivered Next(uint64_t timeoutMs = 3000) {
        Delivered d;
        if (stream_->WaitOnNewBuffer(&d.handle, timeoutMs) != 0) {
            d.handle = nullptr;
            return d;
        }
        GenTL::Buffer* b = GenTL::HandleToBuffer(d.handle);
        std::lock_guard<std::mutex> g(b->infoLock);
        d.frameId = b->frameId;
        d.incomplete = b->incomplete;
        d.width = b->width;
        d.height = b->height;
        const auto* base = static_cast<const uint8_t*>(b->base);
        d.bytes.assign(base, base + b->size);
        return d;
    }
    // Sends one of the shared datagram sequences on a fresh acquisition (its buffers
    // of the block size, started by start()), then the block after its last as the
    // end: the blocks delivered complete before that one, each checked byte-exact.
    std::vector<uint64_t> CompleteBlocksOf(const gvsp_sequences::Sequence& row, const gvsp_sequences::Geometry& g,
                                           uint64_t bufferBytes, const std::function<GenTL::GC_ERROR()>& start) {
        std::vector<uint64_t> complete;
        if (stream_->IsGrabbing()) {
            EXPECT_EQ(stream_->StopAcquisition(GenTL::ACQ_STOP_FLAGS_DEFAULT), 0);
            EXPECT_EQ(stream_->FlushQueue(GenTL::ACQ_QUEUE_ALL_DISCARD), 0);
            for (auto h : buffers_) EXPECT_EQ(stream_->RevokeBuffer(h, nullptr, nullptr), 0);
            buffers_.clear();
        }
        Announce(6, true, bufferBytes);
        EXPECT_EQ(start(), 0);
        for (const gvsp_sequences::Step& step : row.steps) {
            if (step.kind == gvsp_sequences::Kind::kOtherSource)
                SendFromOtherPort(gvsp_sequences::Datagram(step, g, false));
            else
                Send(gvsp_sequences::Datagram(step, g, false));
        }
        const uint64_t end = tavric::gvsp::NextBlockId(row.complete.back(), false);
        for (const gvsp_sequences::Step& step : gvsp_sequences::Whole(end, g))
            Send(gvsp_sequences::Datagram(step, g, false));
        for (int i = 0; i < 12; ++i) {
            const Delivered d = Next();
            EXPECT_NE(d.handle, nullptr) << "the row's end never came";
            if (!d.handle) break;
            const bool last = d.frameId == end;
            if (!last && !d.incomplete) {
                const std::vector<uint8_t> image = gvsp_sequences::Image(d.frameId, g);
                EXPECT_TRUE(d.bytes.size() >= image.size() && std::equal(image.begin(), image.end(), d.bytes.begin()))
                    << "block " << d.frameId << " differs";
                complete.push_back(d.frameId);
            }
            EXPECT_EQ(stream_->QueueBuffer(d.handle), 0);
            if (last) break;
        }
        return complete;
    }
    size_t LogCount(const std::string& line) {
        std::lock_guard<std::mutex> g(logMutex_);
        return size_t(std::count(log_.begin(), log_.end(), line));
    }
    uint64_t Info64(GenTL::STREAM_INFO_CMD cmd) {
        uint64_t v = 0;
        size_t size = sizeof v;
        GenTL::INFO_DATATYPE type = 0;
        EXPECT_EQ(stream_->GetInfo(cmd, &type, &v, &size), 0);
        return v;
    }

    ScopedWorkDir dir_;
    RegisterHal hal_;
    std::unique_ptr<LoopbackCamera> camera_;
    GenTL::Device device_;
    tavric::platform::UdpSocket sender_;
    std::unique_ptr<Stream> stream_;
    std::vector<GenTL::BUFFER_HANDLE> buffers_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

using UdpStreamTest = UdpStreamTestOf<GenTL::DataStreamGevUDP>;

}  // namespace tavric::testing
