// The TCP stream over a scripted stream-channel HAL (blocks in pieces, time-outs,
// a connection that fails), its own HAL against a fake control channel, and the
// connection against a listener on loopback in a private network namespace.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_handles.h"
#include "gentl/hal/tcp/data_stream_gev_tcp.h"
#include "gentl/hal/extended_id_switch.h"
#include "gentl/hal/tcp/hal_gvsp_tcp.h"
#include "gentl/hal/stream_channel_negotiation.h"
#include "gentl/hal/tcp/tcp_socket.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/device.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/module_factory.h"
#include "netns/netns_pair.h"
#include "tests/gentl/modules/register_hal.h"
#include "tests/gentl/modules/stored_error.h"

using namespace GenTL;
using namespace std::chrono_literals;
using tavric::testing::HalOp;
using tavric::testing::RegisterHal;
using tavric::testing::ClearStoredError;
using tavric::testing::StoredEntries;

namespace {

constexpr uint32_t kMono8 = 0x01080001;

void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, uint16_t(v >> 16));
    Put16(p + 2, uint16_t(v));
}
void Put64(uint8_t* p, uint64_t v) {
    Put32(p, uint32_t(v >> 32));
    Put32(p + 4, uint32_t(v));
}

// One block as a camera sends it: the 60-byte header, then the image bytes.
std::vector<uint8_t> Block(uint64_t blockId, uint32_t width, uint32_t height, uint32_t imageBytes,
                           int32_t lengthOffset = 0, uint32_t pixelFormat = kMono8) {
    std::vector<uint8_t> b(60 + imageBytes);
    Put32(&b[0], uint32_t(int64_t(imageBytes) + lengthOffset));
    b[6] = 0x80 | 1;  // extended id, leader format
    Put64(&b[12], blockId);
    Put16(&b[26], 1);  // image
    Put64(&b[28], 0x1122334455667788ULL);
    Put32(&b[36], pixelFormat);
    Put32(&b[40], width);
    Put32(&b[44], height);
    Put32(&b[48], 3);
    Put32(&b[52], 4);
    Put16(&b[56], 5);
    Put16(&b[58], 6);
    for (uint32_t i = 0; i < imageBytes; ++i) b[60 + i] = uint8_t(i * 7 + blockId);
    return b;
}

// A stream-channel HAL that plays a script on the receive side: pieces of bytes,
// 200 ms time-outs (as the socket reports them) and a failed connection. Once the
// script is used up every receive times out. GetNextResult fires the leader signal
// at the first bytes of a call that began a block, as the real connection does.
class ScriptedTcpHal : public IHALGvspTCP {
public:
    struct Step {
        enum Kind { kBytes, kTimeout, kFail } kind = kBytes;
        std::vector<uint8_t> bytes;
    };
    GC_ERROR startRc = 0, extendedRc = 0;
    std::atomic<int> starts{0}, stops{0}, receives{0}, leaders{0};

    void Push(Step s) {
        std::lock_guard<std::mutex> g(m_);
        script_.push_back(std::move(s));
        cv_.notify_all();
    }
    void PushBytes(const std::vector<uint8_t>& b, size_t from, size_t to) {
        Push({Step::kBytes, std::vector<uint8_t>(b.begin() + from, b.begin() + to)});
    }
    void PushPieces(const std::vector<uint8_t>& b, std::initializer_list<size_t> cuts) {
        size_t at = 0;
        for (size_t c : cuts) {
            PushBytes(b, at, c);
            Push({Step::kTimeout, {}});
            at = c;
        }
        PushBytes(b, at, b.size());
    }

    GC_ERROR Start(IHALGev*, DeviceHandle*, StreamStartConfig& c) override {
        ++starts;
        config = c;
        return startRc ? StoreBareError(startRc) : 0;
    }
    GC_ERROR Stop(IHALGev*, DeviceHandle*, uint32_t, uint32_t) override {
        ++stops;
        leader_.Signal();
        return 0;
    }
    GC_ERROR ConfigureExtendedId(IHALGev*, DeviceHandle*, bool, bool& extended) override {
        if (extendedRc) return StoreBareError(extendedRc);
        extended = true;
        return 0;
    }
    GC_ERROR WaitForNextLeader(uint64_t t) override { return leader_.Wait(t); }
    GC_ERROR ResetWaitForNextLeader() override {
        leader_.Reset();
        return 0;
    }
    GC_ERROR GetDeviceAddress(DeviceHandle*, Ipv4Endpoint&) override { return 0; }
    GC_ERROR GetHostAddress(DeviceHandle*, Ipv4Endpoint&) override { return 0; }
    GC_ERROR SignalLeader() override {
        ++leaders;
        leader_.Signal();
        return 0;
    }
    GC_ERROR GetNextResult(void* header, int headerSize, int* out, void* block, int length, int* position,
                           uint32_t) override {
        *out = headerSize;
        const bool fromStart = *position == 0;
        bool signalled = false;
        auto* bytes = static_cast<uint8_t*>(block);
        while (*position < length) {
            ++receives;
            std::unique_lock<std::mutex> g(m_);
            if (!cv_.wait_for(g, 20ms, [&] { return !script_.empty(); })) return StoreBareError(GC_ERR_TIMEOUT);
            Step& s = script_.front();
            if (s.kind == Step::kTimeout) {
                script_.pop_front();
                return StoreBareError(GC_ERR_TIMEOUT);
            }
            if (s.kind == Step::kFail) return StoreBareError(GC_ERR_IO);  // stays failed
            const size_t n = std::min(s.bytes.size(), size_t(length - *position));
            std::memcpy(bytes + *position, s.bytes.data(), n);
            s.bytes.erase(s.bytes.begin(), s.bytes.begin() + long(n));
            if (s.bytes.empty()) script_.pop_front();
            *position += int(n);
            g.unlock();
            if (fromStart && !signalled) {
                signalled = true;
                SignalLeader();
            }
        }
        std::memcpy(header, block, size_t(headerSize));
        return 0;
    }
    StreamStartConfig config;

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Step> script_;
    LeaderSignal leader_;
};

class TcpStream : public ::testing::Test {
protected:
    void SetUp() override { ClearStoredError(); }
    void TearDown() override {
        if (stream_.IsGrabbing()) stream_.StopAcquisition(0);
        for (auto h : buffers_) stream_.RevokeBuffer(h, nullptr, nullptr);
    }
    // Opens with the scripted HAL (the stream owns it), oldest first: a delivered
    // buffer stays with the consumer (the default mode gives it back to the thread
    // once nothing else is queued).
    void OpenScripted() {
        hal_ = new ScriptedTcpHal;
        ASSERT_EQ(stream_.Open(hal_), 0);
        const uint64_t mode = kOldestFirst;
        ASSERT_EQ(stream_.SetInfo(STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, &mode, sizeof mode), 0);
    }
    BUFFER_HANDLE Alloc(size_t size, bool queue = true) {
        BUFFER_HANDLE h = nullptr;
        EXPECT_EQ(stream_.AllocAndAnnounceBuffer(size, nullptr, &h), 0);
        buffers_.push_back(h);
        if (queue) {
            EXPECT_EQ(stream_.QueueBuffer(h), 0);
        }
        return h;
    }
    template <typename T>
    T Info(BUFFER_HANDLE h, BUFFER_INFO_CMD cmd) {
        T v{};
        INFO_DATATYPE type = 0;
        size_t size = sizeof v;
        EXPECT_EQ(stream_.GetBufferInfo(h, cmd, &type, &v, &size), 0) << cmd;
        return v;
    }
    uint64_t StreamInfo(STREAM_INFO_CMD cmd) {
        uint64_t v = 0;
        INFO_DATATYPE type = 0;
        size_t size = sizeof v;
        EXPECT_EQ(stream_.GetInfo(cmd, &type, &v, &size), 0) << cmd;
        return v;
    }
    BUFFER_HANDLE Next(uint64_t timeoutMs = 3000) {
        BUFFER_HANDLE h = nullptr;
        EXPECT_EQ(stream_.WaitOnNewBuffer(&h, timeoutMs), 0);
        return h;
    }

    RegisterHal control_;
    Device device_;
    DataStreamGevTCP stream_{&control_, nullptr, &device_, reinterpret_cast<DEV_HANDLE>(0x1), 1, DEVICE_ACCESS_CONTROL};
    ScriptedTcpHal* hal_ = nullptr;
    std::vector<BUFFER_HANDLE> buffers_;
};

// ---- Buffers and their header area ----

TEST_F(TcpStream, AllocatedBuffersKeepTheHeaderAreaInFrontOfTheirData) {
    OpenScripted();
    const BUFFER_HANDLE h = Alloc(4096);
    Buffer& b = *HandleToBuffer(h);
    EXPECT_EQ(b.size, 4096u + 60);
    // Before a block the buffer holds no image: the stored size answers.
    EXPECT_EQ(Info<uint64_t>(h, BUFFER_INFO_SIZE), 4096u + 60);
    const auto block = Block(9, 64, 64, 4096);
    hal_->PushBytes(block, 0, block.size());
    ASSERT_EQ(stream_.StartAcquisition(0, GENTL_INFINITE), 0);
    ASSERT_EQ(Next(), h);
    EXPECT_EQ(Info<uint64_t>(h, BUFFER_INFO_SIZE), 4096u);
    auto* base = Info<uint8_t*>(h, BUFFER_INFO_BASE);
    EXPECT_EQ(std::memcmp(base, block.data() + 60, 4096), 0);
    EXPECT_EQ(std::memcmp(base - 60, block.data(), 60), 0);  // the header landed in the header area
    ASSERT_EQ(stream_.StopAcquisition(0), 0);
    // Revoking frees the allocation from its start (AddressSanitizer checks the free).
}

TEST_F(TcpStream, ConsumerMemoryGivesItsFirst60BytesToTheHeader) {
    OpenScripted();
    std::vector<uint8_t> memory(1000, 0xEE);
    BUFFER_HANDLE h = nullptr;
    ASSERT_EQ(stream_.AnnounceBuffer(memory.data(), memory.size(), nullptr, &h), 0);
    EXPECT_EQ(Info<uint8_t*>(h, BUFFER_INFO_BASE), memory.data() + 60);
    EXPECT_EQ(Info<uint64_t>(h, BUFFER_INFO_SIZE), 1000u);
    void* given = nullptr;
    ASSERT_EQ(stream_.RevokeBuffer(h, &given, nullptr), 0);
    EXPECT_EQ(given, memory.data());
}

// Announcing and revoking from several threads at once, the consumer's memory
// and the stream's own, both behind the header area: each revoke hands back
// the start of its own memory and frees only the stream's (AddressSanitizer
// checks every free, ThreadSanitizer the buffers' fields).
TEST_F(TcpStream, RevokesFromSeveralThreadsHandBackEachItsOwnMemory) {
    OpenScripted();
    constexpr int kThreads = 4, kRounds = 200;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            std::vector<uint8_t> memory(1000);
            for (int i = 0; i < kRounds; ++i) {
                BUFFER_HANDLE mine = nullptr, owned = nullptr;
                if (stream_.AnnounceBuffer(memory.data(), memory.size(), nullptr, &mine) != 0 ||
                    stream_.AllocAndAnnounceBuffer(500, nullptr, &owned) != 0) {
                    ++wrong;
                    return;
                }
                void* given = nullptr;
                if (stream_.RevokeBuffer(mine, &given, nullptr) != 0 || given != memory.data()) ++wrong;
                given = &given;
                if (stream_.RevokeBuffer(owned, &given, nullptr) != 0 || given != nullptr) ++wrong;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(StreamInfo(STREAM_INFO_NUM_ANNOUNCED), 0u);
}

TEST_F(TcpStream, BuffersWithoutAnImageAreaAreRefused) {
    OpenScripted();
    std::vector<uint8_t> memory(61);
    BUFFER_HANDLE h = nullptr;
    ClearStoredError();
    EXPECT_EQ(stream_.AnnounceBuffer(memory.data(), 60, nullptr, &h), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(stream_.AllocAndAnnounceBuffer(0, nullptr, &h), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(stream_.GetBufferStateMachine()->GetAnnouncedCount(), 0u);
    ASSERT_EQ(stream_.AnnounceBuffer(memory.data(), 61, nullptr, &h), 0);
    buffers_.push_back(h);
    // Both pointers null: the handle pointer is named.
    ClearStoredError();
    EXPECT_EQ(stream_.AnnounceBuffer(nullptr, 100, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    ASSERT_FALSE(StoredEntries().empty());
    EXPECT_NE(StoredEntries()[0].message.find("phBuffer==nullptr"), std::string::npos);
}

TEST_F(TcpStream, AFailedRevokeLeavesTheDataPointerWhereItWas) {
    OpenScripted();
    const BUFFER_HANDLE h = Alloc(100);  // queued: revoking is refused
    auto* base = Info<uint8_t*>(h, BUFFER_INFO_BASE);
    EXPECT_NE(stream_.RevokeBuffer(h, nullptr, nullptr), 0);
    EXPECT_EQ(Info<uint8_t*>(h, BUFFER_INFO_BASE), base);
    // Nor for a moment: a reader of the data pointer (the receive thread, the
    // consumer) never sees it moved while refused revokes run on another thread.
    std::atomic<bool> done{false};
    std::thread revoker([&] {
        for (int i = 0; i < 20000; ++i) (void)stream_.RevokeBuffer(h, nullptr, nullptr);
        done = true;
    });
    int moved = 0;
    while (!done.load())
        if (Info<uint8_t*>(h, BUFFER_INFO_BASE) != base) ++moved;
    revoker.join();
    EXPECT_EQ(moved, 0);
}

// ---- Start, stop, close ----

TEST_F(TcpStream, StartChecks) {
    struct Case {
        bool open;
        bool buffer;
        ACQ_START_FLAGS flags;
        uint64_t count;
        GC_ERROR expected;
    };
    const Case cases[] = {
        {false, false, 0, 1, GC_ERR_INVALID_HANDLE},        {true, false, 0, 1, GC_ERR_INVALID_BUFFER},
        {true, true, 0, 0, GC_ERR_INVALID_PARAMETER},       {true, true, 2, 1, GC_ERR_INVALID_INDEX},
        {true, true, 1001, GENTL_INFINITE, GC_ERR_SUCCESS}, {true, true, 0, GENTL_INFINITE, GC_ERR_SUCCESS},
    };
    for (const Case& c : cases) {
        DataStreamGevTCP s(&control_, nullptr, &device_, reinterpret_cast<DEV_HANDLE>(0x1), 1, DEVICE_ACCESS_CONTROL);
        auto* hal = new ScriptedTcpHal;
        if (c.open) {
            ASSERT_EQ(s.Open(hal), 0);
        } else {
            delete hal;
        }
        BUFFER_HANDLE h = nullptr;
        if (c.buffer) {
            ASSERT_EQ(s.AllocAndAnnounceBuffer(100, nullptr, &h), 0);
        }
        EXPECT_EQ(s.StartAcquisition(c.flags, c.count), c.expected) << c.flags << " " << c.count;
        EXPECT_EQ(s.IsGrabbing(), c.expected == 0);
        if (c.expected == 0) {
            EXPECT_EQ(hal->starts, 1);
            EXPECT_EQ(hal->config.deviceAccessMode, uint32_t(DEVICE_ACCESS_CONTROL));
            EXPECT_EQ(s.StartAcquisition(c.flags, c.count), GC_ERR_RESOURCE_IN_USE);
            EXPECT_EQ(s.StopAcquisition(0), 0);
            EXPECT_EQ(hal->stops, 1);
        }
        if (h) {
            EXPECT_EQ(s.RevokeBuffer(h, nullptr, nullptr), 0);
        }
    }
}

// Whatever step of the start fails, the stream is not left grabbing: announcing and
// closing go on without a stop.
TEST_F(TcpStream, AFailedStartLeavesTheStreamNotGrabbing) {
    for (int step = 0; step < 2; ++step) {
        DataStreamGevTCP s(&control_, nullptr, &device_, reinterpret_cast<DEV_HANDLE>(0x1), 1, DEVICE_ACCESS_CONTROL);
        auto* hal = new ScriptedTcpHal;
        (step == 0 ? hal->extendedRc : hal->startRc) = GC_ERR_IO;
        ASSERT_EQ(s.Open(hal), 0);
        BUFFER_HANDLE h = nullptr;
        ASSERT_EQ(s.AllocAndAnnounceBuffer(100, nullptr, &h), 0);
        EXPECT_EQ(s.StartAcquisition(0, 1), GC_ERR_IO);
        EXPECT_FALSE(s.IsGrabbing());
        BUFFER_HANDLE h2 = nullptr;
        EXPECT_EQ(s.AllocAndAnnounceBuffer(100, nullptr, &h2), 0);
        EXPECT_EQ(s.RevokeBuffer(h, nullptr, nullptr), 0);
        EXPECT_EQ(s.RevokeBuffer(h2, nullptr, nullptr), 0);
        EXPECT_EQ(s.Close(), 0);
    }
}

// A device opened read-only: the stream's own HAL refuses to program the channel
// (the extended-id decision needed no write), and the stream is not grabbing.
TEST_F(TcpStream, ARealHalOnAReadOnlyDeviceRefusesTheStart) {
    control_.SetReg(gvsp_reg::kVersion, 0x00020000);
    DataStreamGevTCP s(&control_, nullptr, &device_, reinterpret_cast<DEV_HANDLE>(0x1), 1, DEVICE_ACCESS_READONLY);
    ASSERT_EQ(s.Open(nullptr), 0);
    BUFFER_HANDLE h = nullptr;
    ASSERT_EQ(s.AllocAndAnnounceBuffer(100, nullptr, &h), 0);
    EXPECT_EQ(s.StartAcquisition(0, 1), GC_ERR_RESOURCE_IN_USE);
    EXPECT_FALSE(s.IsGrabbing());
    EXPECT_TRUE(control_.Writes().empty());
    EXPECT_EQ(s.RevokeBuffer(h, nullptr, nullptr), 0);
    EXPECT_EQ(s.Close(), 0);
}

TEST_F(TcpStream, StopAndCloseRules) {
    OpenScripted();
    Alloc(100);
    EXPECT_EQ(stream_.StopAcquisition(0), GC_ERR_RESOURCE_IN_USE);  // not grabbing
    ASSERT_EQ(stream_.StartAcquisition(0, GENTL_INFINITE), 0);
    EXPECT_EQ(stream_.StopAcquisition(ACQ_STOP_FLAGS_KILL), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_TRUE(stream_.IsGrabbing());
    EXPECT_EQ(stream_.StopAcquisition(7), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(stream_.Close(), GC_ERR_RESOURCE_IN_USE);  // grabbing
    EXPECT_EQ(stream_.StopAcquisition(0), 0);
    EXPECT_FALSE(stream_.IsGrabbing());
    EXPECT_EQ(StreamInfo(STREAM_INFO_NUM_STARTED), 0u);
    ASSERT_EQ(stream_.FlushQueue(ACQ_QUEUE_ALL_DISCARD), 0);
    for (auto h : buffers_) EXPECT_EQ(stream_.RevokeBuffer(h, nullptr, nullptr), 0);
    buffers_.clear();
    EXPECT_EQ(stream_.Close(), 0);
    EXPECT_EQ(stream_.Close(), GC_ERR_RESOURCE_IN_USE);  // twice
    EXPECT_EQ(stream_.Open(nullptr), 0);
    EXPECT_EQ(stream_.Open(nullptr), GC_ERR_RESOURCE_IN_USE);
}

TEST_F(TcpStream, OpenRefusesAReceiverOfAnotherTransport) {
    struct NotTcp : IHALGvsp {
        GC_ERROR Start(IHALGev*, DeviceHandle*, StreamStartConfig&) override { return 0; }
        GC_ERROR Stop(IHALGev*, DeviceHandle*, uint32_t, uint32_t) override { return 0; }
        GC_ERROR ConfigureExtendedId(IHALGev*, DeviceHandle*, bool, bool&) override { return 0; }
        GC_ERROR WaitForNextLeader(uint64_t) override { return 0; }
        GC_ERROR ResetWaitForNextLeader() override { return 0; }
    } other;
    EXPECT_EQ(stream_.Open(&other), GC_ERR_INVALID_PARAMETER);
    EXPECT_FALSE(stream_.IsOpen());
}

// ---- The leader wait ----

TEST_F(TcpStream, LeaderWait) {
    EXPECT_EQ(stream_.WaitForNextLeader(0), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(stream_.ResetWaitForNextLeader(), GC_ERR_INVALID_HANDLE);
    OpenScripted();
    EXPECT_EQ(stream_.WaitForNextLeader(0x100000000ULL), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(stream_.WaitForNextLeader(0), GC_ERR_TIMEOUT);
    hal_->SignalLeader();
    EXPECT_EQ(stream_.ResetWaitForNextLeader(), 0);
    EXPECT_EQ(stream_.WaitForNextLeader(0), GC_ERR_TIMEOUT);
    hal_->SignalLeader();
    EXPECT_EQ(stream_.WaitForNextLeader(0), 0);
    EXPECT_EQ(stream_.WaitForNextLeader(0), GC_ERR_TIMEOUT);  // one leader, one wait
    // All ones waits until the next block starts.
    std::thread later([&] {
        std::this_thread::sleep_for(20ms);
        hal_->SignalLeader();
    });
    EXPECT_EQ(stream_.WaitForNextLeader(0xFFFFFFFFFFFFFFFFULL), 0);
    later.join();
}

// ---- Receiving ----

// Three blocks, each cut into pieces with receive time-outs between them, arrive as
// three complete buffers with the header's fields; the leader fires once per block.
TEST_F(TcpStream, BlocksInPiecesArriveWhole) {
    OpenScripted();
    constexpr uint32_t kW = 64, kH = 32, kBytes = kW * kH;
    for (int i = 0; i < 3; ++i) Alloc(kBytes);
    for (uint64_t id = 1; id <= 3; ++id) hal_->PushPieces(Block(id, kW, kH, kBytes), {1, 30, 61, 1000});
    ASSERT_EQ(stream_.StartAcquisition(0, GENTL_INFINITE), 0);
    for (uint64_t id = 1; id <= 3; ++id) {
        const BUFFER_HANDLE h = Next();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(Info<uint64_t>(h, BUFFER_INFO_FRAMEID), id);
        EXPECT_EQ(Info<bool8_t>(h, BUFFER_INFO_IS_INCOMPLETE), false);
        EXPECT_EQ(Info<size_t>(h, BUFFER_INFO_SIZE_FILLED), kBytes);
        EXPECT_EQ(Info<size_t>(h, BUFFER_INFO_DATA_SIZE), kBytes);
        EXPECT_EQ(Info<size_t>(h, BUFFER_INFO_WIDTH), kW);
        EXPECT_EQ(Info<size_t>(h, BUFFER_INFO_HEIGHT), kH);
        EXPECT_EQ(Info<size_t>(h, BUFFER_INFO_XOFFSET), 3u);
        EXPECT_EQ(Info<size_t>(h, BUFFER_INFO_YOFFSET), 4u);
        EXPECT_EQ(Info<size_t>(h, BUFFER_INFO_XPADDING), 5u);
        EXPECT_EQ(Info<size_t>(h, BUFFER_INFO_YPADDING), 6u);
        EXPECT_EQ(Info<uint64_t>(h, BUFFER_INFO_TIMESTAMP), 0x1122334455667788ULL);
        EXPECT_EQ(Info<uint64_t>(h, BUFFER_INFO_PIXELFORMAT), kMono8);
        EXPECT_EQ(Info<size_t>(h, BUFFER_INFO_DELIVERED_IMAGEHEIGHT), kH);
        EXPECT_EQ(Info<size_t>(h, BUFFER_INFO_PAYLOADTYPE), size_t(PAYLOAD_TYPE_IMAGE));
        EXPECT_EQ(Info<bool8_t>(h, BUFFER_INFO_IMAGEPRESENT), true);
        const auto expected = Block(id, kW, kH, kBytes);
        EXPECT_EQ(std::memcmp(Info<uint8_t*>(h, BUFFER_INFO_BASE), expected.data() + 60, kBytes), 0);
    }
    EXPECT_EQ(hal_->leaders, 3);
    EXPECT_EQ(StreamInfo(STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT), 0u);
}

// A block longer than its buffer: what fits is kept, the rest read and dropped, the
// buffer flagged incomplete, and the next block is read from its own header.
TEST_F(TcpStream, ABlockLargerThanItsBufferIsCutAndTheNextStaysInStep) {
    OpenScripted();
    const BUFFER_HANDLE h = Alloc(1024);
    const BUFFER_HANDLE g = Alloc(1024);
    const auto block = Block(1, 32, 32, 1025);
    const auto next = Block(2, 32, 32, 1024);
    hal_->PushBytes(block, 0, block.size());
    hal_->PushBytes(next, 0, next.size());
    ASSERT_EQ(stream_.StartAcquisition(0, GENTL_INFINITE), 0);
    ASSERT_EQ(Next(), h);
    EXPECT_EQ(Info<bool8_t>(h, BUFFER_INFO_IS_INCOMPLETE), true);
    EXPECT_EQ(Info<size_t>(h, BUFFER_INFO_DATA_SIZE), 1025u);
    EXPECT_EQ(Info<size_t>(h, BUFFER_INFO_SIZE_FILLED), 1024u);
    EXPECT_EQ(Info<bool8_t>(h, BUFFER_INFO_DATA_LARGER_THAN_BUFFER), true);
    ASSERT_EQ(Next(), g);
    EXPECT_EQ(Info<uint64_t>(g, BUFFER_INFO_FRAMEID), 2u);
    EXPECT_EQ(Info<bool8_t>(g, BUFFER_INFO_IS_INCOMPLETE), false);
    EXPECT_EQ(std::memcmp(Info<uint8_t*>(g, BUFFER_INFO_BASE), next.data() + 60, 1024), 0);
    EXPECT_EQ(StreamInfo(STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT), 1u);
}

// Each block is framed by its own length, whatever the consumer's buffers: buffers
// larger than the payload, a block of another size now and then, and a block whose
// geometry could never fit its bytes (flagged incomplete) leave every following
// block complete and exact.
TEST_F(TcpStream, BlocksAreFramedByTheirLengthNotByTheBuffer) {
    constexpr uint32_t kW = 40, kH = 25, kBytes = kW * kH;
    struct Odd {
        uint32_t width, height, bytes;
        bool complete;
    };
    const struct {
        const char* what;
        size_t bufferBytes;
        Odd odd;  // sent first, then twenty blocks of kW x kH
    } cases[] = {
        {"buffers 1000 bytes larger", kBytes + 1000, {kW, kH, kBytes, true}},
        {"one block of another size", kBytes, {kW, kH / 5, kBytes / 5, true}},
        {"impossible geometry", kBytes, {0xFFFFFFFFu, 0xFFFFFFFFu, kBytes, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (hal_) {
            ASSERT_EQ(stream_.StopAcquisition(0), 0);
            ASSERT_EQ(stream_.FlushQueue(ACQ_QUEUE_ALL_DISCARD), 0);
            for (auto h : buffers_) ASSERT_EQ(stream_.RevokeBuffer(h, nullptr, nullptr), 0);
            buffers_.clear();
        } else {
            OpenScripted();
        }
        for (int i = 0; i < 21; ++i) Alloc(c.bufferBytes);  // one per block: none goes to the spare
        hal_->PushPieces(Block(1, c.odd.width, c.odd.height, c.odd.bytes), {7, 60, 130});
        for (uint64_t id = 2; id <= 21; ++id) hal_->PushPieces(Block(id, kW, kH, kBytes), {30, 61});
        ASSERT_EQ(stream_.StartAcquisition(0, GENTL_INFINITE), 0);
        for (uint64_t id = 1; id <= 21; ++id) {
            const BUFFER_HANDLE h = Next();
            ASSERT_NE(h, nullptr) << "block " << id;
            EXPECT_EQ(Info<uint64_t>(h, BUFFER_INFO_FRAMEID), id);
            const bool complete = id > 1 || c.odd.complete;
            const uint32_t bytes = id == 1 ? c.odd.bytes : kBytes;
            EXPECT_EQ(Info<bool8_t>(h, BUFFER_INFO_IS_INCOMPLETE), !complete) << "block " << id;
            EXPECT_EQ(Info<size_t>(h, BUFFER_INFO_SIZE_FILLED), bytes) << "block " << id;
            const auto expected =
                id == 1 ? Block(1, c.odd.width, c.odd.height, c.odd.bytes) : Block(id, kW, kH, kBytes);
            EXPECT_EQ(std::memcmp(Info<uint8_t*>(h, BUFFER_INFO_BASE), expected.data() + 60, bytes), 0)
                << "block " << id;
        }
    }
}

TEST_F(TcpStream, DeliveredHeightIsZeroWithoutBitsPerPixel) {
    OpenScripted();
    const BUFFER_HANDLE h = Alloc(256);
    const auto block = Block(1, 16, 16, 256, 0, 0x01000001);
    hal_->PushBytes(block, 0, block.size());
    ASSERT_EQ(stream_.StartAcquisition(0, GENTL_INFINITE), 0);
    ASSERT_EQ(Next(), h);
    EXPECT_EQ(Info<size_t>(h, BUFFER_INFO_DELIVERED_IMAGEHEIGHT), 0u);
}

// No buffer queued when a block begins: it goes into the spare and is delivered when
// a buffer is queued before it ends, else it is dropped and counted.
TEST_F(TcpStream, ABlockWithoutAQueuedBufferGoesIntoTheSpare) {
    OpenScripted();
    const BUFFER_HANDLE h = Alloc(512, false);
    const auto first = Block(1, 16, 32, 512);
    hal_->PushBytes(first, 0, first.size());
    ASSERT_EQ(stream_.StartAcquisition(0, GENTL_INFINITE), 0);
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (StreamInfo(STREAM_INFO_NUM_UNDERRUN) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(StreamInfo(STREAM_INFO_NUM_UNDERRUN), 1u);
    EXPECT_EQ(StreamInfo(STREAM_INFO_MISSED_IMAGE_COUNT), 1u);
    // The next block begins in the spare; a buffer queued before it ends takes it.
    const auto second = Block(2, 16, 32, 512);
    hal_->PushBytes(second, 0, 100);
    while (hal_->leaders < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(stream_.QueueBuffer(h), 0);
    hal_->PushBytes(second, 100, second.size());
    ASSERT_EQ(Next(), h);
    EXPECT_EQ(Info<uint64_t>(h, BUFFER_INFO_FRAMEID), 2u);
    EXPECT_EQ(Info<bool8_t>(h, BUFFER_INFO_IS_INCOMPLETE), false);
    EXPECT_EQ(std::memcmp(Info<uint8_t*>(h, BUFFER_INFO_BASE), second.data() + 60, 512), 0);
    EXPECT_EQ(StreamInfo(STREAM_INFO_NUM_UNDERRUN), 1u);
}

// A connection that fails mid-block ends the reading: no receive is tried again, no
// buffer is delivered, and the stop joins the thread at once. (Three receives: the
// block's header, the 140 bytes after it, the failure.)
TEST_F(TcpStream, AFailedConnectionEndsTheReading) {
    OpenScripted();
    Alloc(512);
    Alloc(512);
    const auto block = Block(1, 16, 32, 512);
    hal_->PushBytes(block, 0, 200);
    hal_->Push({ScriptedTcpHal::Step::kFail, {}});
    ASSERT_EQ(stream_.StartAcquisition(0, GENTL_INFINITE), 0);
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (hal_->receives < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    std::this_thread::sleep_for(100ms);  // room for a spinning thread to show itself
    EXPECT_EQ(hal_->receives, 3);
    BUFFER_HANDLE h = nullptr;
    EXPECT_EQ(stream_.WaitOnNewBuffer(&h, 0), GC_ERR_TIMEOUT);
    const auto stopAt = std::chrono::steady_clock::now();
    EXPECT_EQ(stream_.StopAcquisition(0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 1s);
}

// The device's stream slot 1 (without the filter driver) is this stream.
TEST(TcpStreamFactory, TheDeviceMakesItsTcpSlotFromThisClass) {
    RegisterHal control;
    Device device;
    GenTLHandle* hDevice = nullptr;
    ASSERT_EQ(CreateHandle(&hDevice, static_cast<IDevice*>(&device)), 0);
    ModuleArgs args;
    args.hal = &control;
    args.parentDevice = hDevice;
    args.index = 1;
    args.accessFlag = DEVICE_ACCESS_CONTROL;
    std::unique_ptr<IDataStream> made(MakeStream(ModuleClass::kStreamTcp, args));
    EXPECT_NE(dynamic_cast<DataStreamGevTCP*>(made.get()), nullptr);
    made.reset();
    DeleteHandle(hDevice);
}

// ---- The extended-id decision ----

TEST(TcpExtendedId, Decisions) {
    using namespace gvsp_reg;
    struct Case {
        uint32_t version, capability, configuration, readBack;
        bool extended;
        std::vector<tavric::testing::RegisterOp> writes;
    };
    const Case cases[] = {
        {0x00010002, 0x00000000, 0, 0, false, {}},
        {0x00020000, 0x00000000, 0, 0, true, {}},
        {0x00020000, kCapabilityLegacyBlockId, kConfigExtendedId, 0, true, {}},
        {0x00020000,
         kCapabilityLegacyBlockId | 1,
         0x5,
         kConfigExtendedId | 0x5,
         true,
         {tavric::testing::Wrote(kGvspConfiguration, kConfigExtendedId | 0x5)}},
        // The camera keeps the bit clear: 16-bit ids it is.
        {0x00020000,
         kCapabilityLegacyBlockId,
         0,
         0,
         false,
         {tavric::testing::Wrote(kGvspConfiguration, kConfigExtendedId)}},
    };
    for (const Case& c : cases) {
        RegisterHal hal;
        hal.SetReg(kVersion, c.version);
        hal.SetReg(kGvspCapability, c.capability);
        hal.SetReg(kGvspConfiguration, c.configuration);
        hal.onWrite = [&](uint32_t a, uint32_t) {
            if (a == kGvspConfiguration) hal.SetReg(a, c.readBack);
        };
        HALGvspTCP tcp;
        bool extended = !c.extended;
        ASSERT_EQ(tcp.ConfigureExtendedId(&hal, nullptr, true, extended), 0);
        EXPECT_EQ(extended, c.extended) << std::hex << c.version << " " << c.capability;
        EXPECT_EQ(hal.Writes(), c.writes);
        // The words are read once per HAL (a capability word of 0 counts as not read).
        hal.ClearLog();
        ASSERT_EQ(tcp.ConfigureExtendedId(&hal, nullptr, false, extended), 0);
        for (uint32_t a : hal.Reads()) {
            EXPECT_NE(a, kVersion);
            if (c.capability) {
                EXPECT_NE(a, kGvspCapability);
            }
        }
    }
}

TEST(TcpExtendedId, AFailedReadIsReturned) {
    RegisterHal hal;
    hal.FailAlways(HalOp::ReadReg, gvsp_reg::kVersion, GC_ERR_TIMEOUT);
    HALGvspTCP tcp;
    bool extended = false;
    EXPECT_EQ(tcp.ConfigureExtendedId(&hal, nullptr, false, extended), GC_ERR_TIMEOUT);
}

// ---- The connection ----

class TcpConnection : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
        ClearStoredError();
    }
    // A listener on 127.0.0.1:port.
    int Listen(uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd, 1), 0);
        return fd;
    }
    const Ipv4Endpoint kCamera = Ipv4Endpoint::FromHostOrder(0x7F000001, kTcpStreamPort);
};

TEST_F(TcpConnection, ACameraThatDoesNotListenRefuses) {
    TCPSocket socket;
    EXPECT_EQ(socket.OpenAndConnectSocket(kCamera), GC_ERR_ABORT);
    ASSERT_EQ(StoredEntries().size(), 1u);
    EXPECT_EQ(StoredEntries()[0].message, "GenTL::TCPSocket::OpenAndConnectSocket Failed : 10061");
}

TEST_F(TcpConnection, ABlockIsReadAcrossPausesAndTheLeaderFiresOnce) {
    const int listener = Listen(kTcpStreamPort);
    TCPSocket socket;
    int leaders = 0;
    socket.SetFirstBytesCallback([&] { ++leaders; });
    ASSERT_EQ(socket.OpenAndConnectSocket(kCamera), 0);
    EXPECT_EQ(socket.TimeoutMs(), 200u);
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    const auto block = Block(77, 10, 10, 100);
    std::vector<uint8_t> into(block.size());
    uint8_t header[60] = {};
    int position = 0;
    // Nothing yet: a time-out, and nothing counted.
    EXPECT_EQ(socket.GetNextResult(into.data(), int(into.size()), &position, header, 60, 200), GC_ERR_TIMEOUT);
    EXPECT_EQ(StoredEntries()[0].message, "GenTL::TCPSocket::GetNextResult recv Failed: TIMEOUT");
    EXPECT_EQ(position, 0);
    ASSERT_EQ(::send(peer, block.data(), 70, 0), 70);
    EXPECT_EQ(socket.GetNextResult(into.data(), int(into.size()), &position, header, 60, 200), GC_ERR_TIMEOUT);
    EXPECT_EQ(position, 70);
    ASSERT_EQ(::send(peer, block.data() + 70, block.size() - 70, 0), ssize_t(block.size() - 70));
    EXPECT_EQ(socket.GetNextResult(into.data(), int(into.size()), &position, header, 60, 200), 0);
    EXPECT_EQ(into, block);
    EXPECT_EQ(std::memcmp(header, block.data(), 60), 0);
    EXPECT_EQ(leaders, 1);
    // The camera closes: the read ends with -1010 at once, it is not retried.
    ::close(peer);
    position = 0;
    EXPECT_EQ(socket.GetNextResult(into.data(), int(into.size()), &position, header, 60, 200), GC_ERR_IO);
    socket.Close();
    ::close(listener);
}

// A control socket that only has its two addresses (the host's, the camera's).
class AddressesOnly : public CommSocket {
public:
    AddressesOnly(const Ipv4Endpoint& local, const Ipv4Endpoint& remote) {
        local_ = local;
        remote_ = remote;
    }
};

class TcpHalStart : public TcpConnection {
protected:
    void SetUp() override {
        TcpConnection::SetUp();
        if (IsSkipped()) return;
        device_.socket = std::make_unique<AddressesOnly>(Ipv4Endpoint::FromHostOrder(0x7F000001, 50000),
                                                         Ipv4Endpoint::FromHostOrder(0x7F000001, 3956));
        config_.deviceAccessMode = DEVICE_ACCESS_CONTROL;
    }
    RegisterHal control_;
    DeviceHandle device_;
    StreamStartConfig config_;
    HALGvspTCP tcp_;
};

TEST_F(TcpHalStart, ProgramsTheChannelConnectsAndStops) {
    using tavric::testing::Wrote;
    const int listener = Listen(kTcpStreamPort);
    ASSERT_EQ(tcp_.Start(&control_, &device_, config_), 0);
    EXPECT_EQ(control_.Writes(), (std::vector<tavric::testing::RegisterOp>{Wrote(gvsp_reg::kScda, 0x7F000001),
                                                                           Wrote(gvsp_reg::kScp, 58243)}));
    EXPECT_EQ(tcp_.Socket().DeviceAddress(), Ipv4Endpoint::FromHostOrder(0x7F000001, 58243));
    const int peer = ::accept(listener, nullptr, nullptr);
    EXPECT_GE(peer, 0);
    // The capability word is read once per HAL.
    ASSERT_EQ(tcp_.Stop(&control_, &device_, 0, DEVICE_ACCESS_CONTROL), 0);
    control_.SetReg(gvsp_reg::kGvspCapability, 1);
    ASSERT_EQ(tcp_.Start(&control_, &device_, config_), 0);
    ASSERT_EQ(tcp_.Stop(&control_, &device_, 0, DEVICE_ACCESS_CONTROL), 0);
    EXPECT_EQ(control_.Writes().back(), Wrote(gvsp_reg::kScp, 0));
    // Stop wakes a leader waiter.
    EXPECT_EQ(tcp_.WaitForNextLeader(0), 0);
    ::close(peer);
    ::close(listener);
}

TEST_F(TcpHalStart, Failures) {
    using tavric::testing::Wrote;
    {  // read-only: nothing is written
        StreamStartConfig readOnly = config_;
        readOnly.deviceAccessMode = DEVICE_ACCESS_READONLY;
        EXPECT_EQ(tcp_.Start(&control_, &device_, readOnly), GC_ERR_RESOURCE_IN_USE);
        EXPECT_TRUE(control_.Writes().empty());
    }
    {  // SCDA refused: SCP stays as it was
        control_.FailAlways(HalOp::WriteReg, gvsp_reg::kScda, GC_ERR_IO);
        EXPECT_EQ(tcp_.Start(&control_, &device_, config_), GC_ERR_IO);
        control_.ClearFailures(HalOp::WriteReg);
        EXPECT_TRUE(control_.Log(HalOp::WriteReg, gvsp_reg::kScp).empty());
    }
    {  // no host adapter: the channel is stopped again and the code pushed
        control_.ClearLog();
        control_.FailHostMac(GC_ERR_NOT_AVAILABLE);
        ClearStoredError();
        EXPECT_EQ(tcp_.Start(&control_, &device_, config_), GC_ERR_NOT_AVAILABLE);
        control_.FailHostMac(0);
        EXPECT_EQ(control_.Writes().back(), Wrote(gvsp_reg::kScp, 0));
        const auto stored = StoredEntries();
        ASSERT_FALSE(stored.empty());
        // Pushed onto what the control channel stored.
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_EQ(stored[0].message,
                  "GenTL::HALGvsp::Start GetMacAddress Failed with err: " + std::to_string(GC_ERR_NOT_AVAILABLE));
    }
    {  // nobody listens: refused, SCP left at the stream port
        control_.ClearLog();
        ClearStoredError();
        EXPECT_EQ(tcp_.Start(&control_, &device_, config_), GC_ERR_ABORT);
        EXPECT_EQ(control_.Reg(gvsp_reg::kScp), 58243u);
    }
    {  // a timed-out SCP reset is passed over; any other failure ends the stop
        control_.FailAlways(HalOp::WriteReg, gvsp_reg::kScp, GC_ERR_TIMEOUT);
        EXPECT_EQ(tcp_.Stop(&control_, &device_, 0, DEVICE_ACCESS_CONTROL), 0);
        EXPECT_EQ(tcp_.WaitForNextLeader(0), 0);
        control_.FailAlways(HalOp::WriteReg, gvsp_reg::kScp, GC_ERR_IO);
        EXPECT_EQ(tcp_.Stop(&control_, &device_, 0, DEVICE_ACCESS_CONTROL), GC_ERR_IO);
        EXPECT_EQ(tcp_.WaitForNextLeader(0), GC_ERR_TIMEOUT);  // the leader flag untouched
        // A read-only stop writes nothing.
        control_.ClearFailures(HalOp::WriteReg);
        control_.ClearLog();
        EXPECT_EQ(tcp_.Stop(&control_, &device_, 0, DEVICE_ACCESS_READONLY), 0);
        EXPECT_TRUE(control_.Writes().empty());
    }
    EXPECT_EQ(tcp_.Start(nullptr, &device_, config_), GC_ERR_INVALID_HANDLE);
}

}  // namespace

// ---- Buffers the receive thread holds ----

// While the thread fills a buffer (half a block has come), no consumer call takes it
// from the thread: queueing it again, the flushes that would move or discard it, and
// revoking it are refused as busy, in every order, and the buffer stays announced and
// filled whole once the rest of the block comes.
TEST_F(TcpStream, ABufferBeingFilledStaysTheThreads) {
    constexpr uint32_t kW = 64, kH = 64, kBytes = kW * kH;
    const struct {
        const char* what;
        std::vector<std::function<GC_ERROR(DataStreamGevTCP&, BUFFER_HANDLE)>> calls;
    } cases[] = {
        {"queue, input to output, output discard, revoke",
         {[](auto& s, auto h) { return s.QueueBuffer(h); },
          [](auto& s, auto) { return s.FlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT); },
          [](auto& s, auto) { return s.FlushQueue(ACQ_QUEUE_OUTPUT_DISCARD); },
          [](auto& s, auto h) { return s.RevokeBuffer(h, nullptr, nullptr); }}},
        {"fill to output, output discard, revoke",
         {[](auto& s, auto) { return s.FlushQueue(ACQ_QUEUE_FILL_TO_OUTPUT); },
          [](auto& s, auto) { return s.FlushQueue(ACQ_QUEUE_OUTPUT_DISCARD); },
          [](auto& s, auto h) { return s.RevokeBuffer(h, nullptr, nullptr); }}},
        {"all discard, revoke",
         {[](auto& s, auto) { return s.FlushQueue(ACQ_QUEUE_ALL_DISCARD); },
          [](auto& s, auto h) { return s.RevokeBuffer(h, nullptr, nullptr); }}},
        {"fill discard, all to input, revoke",
         {[](auto& s, auto) { return s.FlushQueue(ACQ_QUEUE_FILL_DISCARD); },
          [](auto& s, auto) { return s.FlushQueue(ACQ_QUEUE_ALL_TO_INPUT); },
          [](auto& s, auto h) { return s.RevokeBuffer(h, nullptr, nullptr); }}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenScripted();
        std::vector<BUFFER_HANDLE> mine;
        for (int i = 0; i < 4; ++i) mine.push_back(Alloc(kBytes));
        ASSERT_EQ(stream_.StartAcquisition(0, GENTL_INFINITE), 0);
        const auto block = Block(7, kW, kH, kBytes);
        hal_->PushBytes(block, 0, 100);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (HandleToBuffer(mine[0])->state.load() != BufferState::Fill &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(HandleToBuffer(mine[0])->state.load(), BufferState::Fill);
        bool refused = false;
        for (const auto& call : c.calls) {
            const GC_ERROR rc = call(stream_, mine[0]);
            EXPECT_TRUE(rc == GC_ERR_SUCCESS || rc == GC_ERR_BUSY) << rc;
            refused = refused || rc == GC_ERR_BUSY;
        }
        EXPECT_TRUE(refused);
        ASSERT_EQ(ValidateHandle(mine[0]), GC_ERR_SUCCESS) << "the buffer being filled was revoked";
        hal_->PushBytes(block, 100, block.size());
        const BUFFER_HANDLE h = Next();
        EXPECT_EQ(h, mine[0]);
        if (h) EXPECT_EQ(Info<uint64_t>(h, BUFFER_INFO_FRAMEID), 7u);
        ASSERT_EQ(stream_.StopAcquisition(0), 0);
        ASSERT_EQ(stream_.FlushQueue(ACQ_QUEUE_ALL_DISCARD), 0);
        for (auto b : buffers_) EXPECT_EQ(stream_.RevokeBuffer(b, nullptr, nullptr), 0);
        buffers_.clear();
        ASSERT_EQ(stream_.Close(), 0);
    }
}
