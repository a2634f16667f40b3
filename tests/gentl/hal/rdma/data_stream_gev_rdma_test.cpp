// The RDMA data stream over a scripted stream-channel HAL: the mode settled at Open,
// the GenDC payload size, the queue depths, blocks of both modes into delivered
// buffers (fields, counters, the regions that cannot be read), the failed starts
// and the stop rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gentl/api/error_cache.h"
#include "gentl/hal/rdma/data_stream_gev_rdma.h"
#include "gentl/hal/rdma/hal_gvsp_rdma.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/device_gev.h"
#include "gentl/modules/handle.h"
#include "tests/gentl/modules/glog_capture.h"
#include "tests/gentl/modules/register_hal.h"
#include "tests/gentl/modules/stored_error.h"

namespace GenTL {
namespace {

using tavric::testing::HalOp;
using tavric::testing::RegisterHal;

// Registers of the fake camera. Whether kScp can be read decides the stream mode when Open probes
// it. kSceba holds kBase, where one register gives the descriptor's address and the next, at kBase
// + 4, its size.
constexpr uint32_t kScp = 0x0D00, kSceba = 0x0D3C;
constexpr uint32_t kBase = 0x00020000, kDescriptorAt = 0x00030000;
// One byte per pixel, so a 40 x 25 image is 1000 bytes, which is the size of most buffers below.
constexpr uint32_t kMono8 = 0x01080001;

// Big-endian, as the GVSP leader and trailer fields are laid out here: the first byte takes the
// highest shift. With v = 0x0102 and 2 bytes, the shifts are 8 and 0 and the result is 01 02. Bits
// above the given width are dropped.
void PutBe(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * (bytes - 1 - i)));
}
// Little-endian, for the GenDC descriptor. at() throws when a field would pass the end of the
// vector, so a descriptor made too small ends the test instead of writing past it.
void PutLe(std::vector<uint8_t>& d, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) d.at(at + i) = uint8_t(v >> (8 * i));
}

// An image leader of 56 bytes; whatever is not set stays 0. The timestamp and the offsets 3 and 4
// are fixed, so tests can look for them in the delivered buffer.
std::vector<uint8_t> Leader(uint64_t blockId, uint16_t payloadType, uint32_t width, uint32_t height,
                            uint32_t pixelFormat = kMono8) {
    std::vector<uint8_t> l(56);
    l[4] = 0x80 | 1;  // extended ids, leader
    PutBe(&l[8], blockId, 8);
    PutBe(&l[22], payloadType, 2);
    PutBe(&l[24], 0x1122334455667788ULL, 8);
    PutBe(&l[32], pixelFormat, 4);
    PutBe(&l[36], width, 4);
    PutBe(&l[40], height, 4);
    PutBe(&l[44], 3, 4);
    PutBe(&l[48], 4, 4);
    return l;
}

// Below 28 bytes there is no room for size_y at offset 24, so only the type byte is set.
// Trailer(25, 20) gives such a cut trailer.
std::vector<uint8_t> Trailer(uint32_t sizeY, size_t bytes = 28) {
    std::vector<uint8_t> t(bytes);
    t[4] = 0x80 | 2;
    if (bytes >= 28) PutBe(&t[24], sizeY, 4);
    return t;
}

// A GenDC descriptor of `components` components (the fixed offsets a camera of
// this kind uses): one gives its image at 144, two the image at 152 and chunk data
// at 264.
std::vector<uint8_t> Descriptor(uint32_t components, uint64_t id, uint64_t imageBytes, uint64_t chunkBytes = 0,
                                size_t size = 0) {
    // A size of 0 picks the natural length: 304 bytes for two components, 176 otherwise. 304 is
    // exact for two components, as their last field starts at 296 and takes 8 bytes.
    std::vector<uint8_t> d(size ? size : components == 2 ? 304 : 176);
    PutLe(d, 16, id, 8);
    PutLe(d, 52, components, 4);
    // With two components the first component's fields lie 8 bytes further on, for example the
    // image size at 152 instead of 144. Any other count, three included, keeps the one-component
    // offsets.
    const size_t s = components == 2 ? 8 : 0;
    PutLe(d, 80 + s, 5, 4);
    PutLe(d, 84 + s, 6, 4);
    PutLe(d, 88 + s, 0xABCDEF, 8);
    PutLe(d, 128 + s, kMono8, 4);
    PutLe(d, 144 + s, imageBytes, 8);
    PutLe(d, 160 + s, 100, 4);
    PutLe(d, 164 + s, 10, 4);
    if (components == 2) {
        PutLe(d, 264, chunkBytes, 8);
        PutLe(d, 296, 77, 8);
    }
    return d;
}

// A stream-channel HAL whose receive side plays a script of completions; its
// set-up operations succeed unless told otherwise, and are counted.
class ScriptedRdmaHal : public HALGvspRDMA {
public:
    // Results of the three steps a start can fail in; 0 lets the step succeed. They can be changed
    // between starts to fail one step at a time.
    GC_ERROR startRc = 0, registerRc = 0, workerRc = 0;
    // The configuration as the stream handed it to Start, kept so that tests can compare it with
    // what the stream reports.
    StreamStartConfig config;
    int starts = 0, stops = 0, cleanups = 0, disconnects = 0;
    std::vector<void*> registered;

    // A completion of `type` for buffer h: bytes copied into a region of the HAL's
    // own (payloads name the buffer's memory and only give a length).
    void Push(BUFFER_HANDLE h, RdmaBufferType type, std::vector<uint8_t> bytes, uint32_t length = 0) {
        // Tests push while the stream's receive thread takes completions out, so the script and
        // the regions change only under the lock.
        std::lock_guard<std::mutex> g(m_);
        // The bytes go into regions_ before their address is taken, because the completion only
        // points at them and does not own them.
        regions_.push_back(std::move(bytes));
        Completion c{h, regions_.back().data(), uint32_t(regions_.back().size()), type};
        // No image bytes are written for a payload: the completion points at the announced memory
        // and claims `length` bytes. That lets a test claim 1200 bytes for a 1000 byte buffer
        // without touching memory past its end.
        if (type == RdmaBufferType::BUFFER_TYPE_PAYLOAD) {
            c.region = static_cast<uint8_t*>(HandleToBuffer(h)->base);
            c.bytes = length;
        }
        script_.push_back(c);
        cv_.notify_all();
    }
    // Returns a copy made under the lock, so a caller can count entries while the receive thread
    // goes on adding some.
    std::vector<void*> Queued() {
        std::lock_guard<std::mutex> g(m_);
        return queued_;
    }

    // The configuration is recorded before the result is chosen, so it is there after a failed
    // start too.
    GC_ERROR Start(IHALGev*, DeviceHandle*, StreamStartConfig& c) override {
        ++starts;
        config = c;
        return startRc ? StoreBareError(startRc) : 0;
    }
    GC_ERROR Stop(IHALGev*, DeviceHandle*, uint32_t, uint32_t) override {
        ++stops;
        return 0;
    }
    // Extended ids are reported as on, which matches Leader(): it sets the 0x80 bit and writes an
    // 8 byte block id.
    GC_ERROR ConfigureExtendedId(IHALGev*, DeviceHandle*, bool, bool& extendedId) override {
        extendedId = true;
        return 0;
    }
    // Leaves the depth as it came, so the depths in `config` are the ones the stream worked out
    // itself.
    GC_ERROR ValidateQPDepthSettings(DeviceHandle*, uint64_t&) override { return 0; }
    GC_ERROR RegisterMemoryBuffer(void* h, uint32_t) override {
        registered.push_back(h);
        return registerRc ? StoreBareError(registerRc) : 0;
    }
    // Each handover adds an entry, repeated handles included. Requeue() relies on this: a second
    // handover of the same buffer shows as a higher count.
    GC_ERROR QueueRdmaBuffer(void* h) override {
        std::lock_guard<std::mutex> g(m_);
        queued_.push_back(h);
        return 0;
    }
    GC_ERROR StartWorkerThread() override { return workerRc ? StoreBareError(workerRc) : 0; }
    GC_ERROR FireDisconnect() override {
        ++disconnects;
        return 0;
    }
    void RdmaCleanup() override { ++cleanups; }
    GC_ERROR GetNextRdmaBuffer(void** handle, uint8_t** region, uint32_t* bytes, uint32_t* type,
                               int64_t timeoutMs) override {
        std::unique_lock<std::mutex> g(m_);
        // The predicate is checked before waiting, so completions pushed before the receive thread
        // asks are not lost, and a spurious wake-up does not end the wait. An empty script at the
        // end of the time counts as a timeout.
        if (!cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return !script_.empty(); }))
            return GC_ERR_TIMEOUT;
        // Copied before the pop, which destroys the front element. Completions leave in the order
        // they were pushed, whichever buffer they name.
        const Completion c = script_.front();
        script_.pop_front();
        *handle = c.handle;
        *region = c.region;
        *bytes = c.bytes;
        *type = uint32_t(c.type);
        return 0;
    }

private:
    // `region` is a borrowed pointer, either into regions_ or to the announced buffer's memory.
    struct Completion {
        void* handle;
        uint8_t* region;
        uint32_t bytes;
        RdmaBufferType type;
    };
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Completion> script_;
    std::list<std::vector<uint8_t>> regions_;  // every region handed out stays
    std::vector<void*> queued_;
};

// The camera's port as its device hands it out: reads of the fake camera's memory,
// logged, each address failing when told.
class CameraPort : public BaseModule {
public:
    explicit CameraPort(RegisterHal& camera) : camera_(camera) {}
    GC_ERROR ReadPort(uint64_t address, void* buffer, size_t* size) override {
        // Logged before the failure check, so an address that is made to fail still shows up in
        // `reads`.
        reads.push_back(address);
        if (address == failAt) return StoreBareError(failRc);
        // The fake camera is addressed with 32 bits; the upper half of the port address is
        // dropped.
        const auto bytes = camera_.Mem(nullptr, uint32_t(address), *size);
        std::memcpy(buffer, bytes.data(), bytes.size());
        return 0;
    }
    std::vector<uint64_t> reads;
    // The default is an address no test reads, so nothing fails until a test sets it.
    uint64_t failAt = ~0ull;
    GC_ERROR failRc = 0;

private:
    RegisterHal& camera_;
};

// A device whose GVRSP answer and stream-protocol selection the test sets.
class TestDevice : public DeviceGev {
public:
    // The handle is made from the IBaseModule pointer, not from CameraPort's own type, so that
    // whoever resolves the handle gets the base class address it expects.
    explicit TestDevice(RegisterHal& camera) : DeviceGev(&camera, "if0", nullptr, nullptr), port(camera) {
        CreateHandle(&portHandle, static_cast<IBaseModule*>(&port));
    }
    // The destructor body runs before the members are destroyed, so the handle is gone before the
    // port it refers to.
    ~TestDevice() override { DeleteHandle(portHandle); }
    GC_ERROR IsGvrspStreamable(bool& streamable) override {
        streamable = gvrsp;
        return 0;
    }
    // The stream's descriptor reads arrive at `port` through this handle, which is how a test can
    // see them in `reads` or make one fail.
    GC_ERROR GetPort(PORT_HANDLE* h) override {
        *h = portHandle;
        return 0;
    }
    // Sets the protected selection directly. It has to happen before the stream's Open, where the
    // mode is settled.
    void Select(uint32_t protocol) { m_streamProtocol = protocol; }
    bool gvrsp = false;
    CameraPort port;
    GenTLHandle* portHandle = nullptr;
};

// Ties a fake camera, a device and a stream together. Tests open the stream with a scripted HAL,
// announce buffers and start, then push completions, which the stream's receive thread turns into
// delivered buffers. The members are declared so that the stream is destroyed before the device
// and camera it points to.
class RdmaStream : public ::testing::Test {
protected:
    // Stored errors outlive a single test, so they are cleared on both sides; the message checks
    // then see entries from their own test only.
    void SetUp() override { ErrorCache::Destroy(); }
    void TearDown() override {
        // A test that stops early on a fatal failure may leave the stream grabbing, so it is
        // stopped before it is destroyed.
        if (stream_->IsGrabbing()) stream_->StopAcquisition(0);
        stream_.reset();
        ErrorCache::Destroy();
    }
    // Opens over the scripted HAL; GenDC mode comes from the probe (SCP unreadable).
    void Open(bool gendc) {
        // Must come before Open, as the probe runs there. Nothing takes this failure back, so
        // every later stream on the same camera_ opens in GenDC mode as well.
        if (gendc) camera_.FailAlways(HalOp::ReadReg, kScp, GC_ERR_INVALID_ADDRESS);
        // An accepted HAL belongs to the stream. hal_ only observes it and must not be used once
        // the stream has been replaced or reset.
        hal_ = new ScriptedRdmaHal;
        ASSERT_EQ(stream_->Open(hal_), 0);
        // With the oldest buffer first, delivery follows the order of the pushed blocks, which is
        // what the tests expect from Next().
        const uint64_t mode = kOldestFirst;
        ASSERT_EQ(stream_->SetInfo(STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, &mode, sizeof mode), 0);
    }
    // To be called before StartAcquisition: announcing a buffer while the stream grabs gives
    // GC_ERR_BUSY.
    BUFFER_HANDLE Alloc(size_t size, bool queue = true) {
        BUFFER_HANDLE h = nullptr;
        EXPECT_EQ(stream_->AllocAndAnnounceBuffer(size, nullptr, &h), 0);
        if (queue) {
            EXPECT_EQ(stream_->QueueBuffer(h), 0);
        }
        return h;
    }
    // The camera's descriptor registers and its descriptor in its memory.
    void CameraDescriptor(const std::vector<uint8_t>& d, uint32_t size) {
        // Three steps lead to the descriptor: kSceba gives kBase, kBase gives its address and
        // kBase + 4 its size. `size` is separate from d.size(), so a camera can announce 176 bytes
        // for a descriptor of 304.
        camera_.SetReg(kSceba, kBase);
        camera_.SetReg(kBase, kDescriptorAt);
        camera_.SetReg(kBase + 4, size);
        camera_.SetMem(nullptr, kDescriptorAt, d.data(), d.size());
    }
    template <typename T>
    T Info(BUFFER_HANDLE h, BUFFER_INFO_CMD cmd) {
        // T has to match the type of the asked field, uint64_t or bool8_t here, since its size is
        // passed as the room available. If the query fails, the caller gets zero.
        T v{};
        INFO_DATATYPE type = 0;
        size_t size = sizeof v;
        EXPECT_EQ(stream_->GetBufferInfo(h, cmd, &type, &v, &size), 0) << cmd;
        return v;
    }
    uint64_t StreamInfo(STREAM_INFO_CMD cmd) {
        uint64_t v = 0;
        INFO_DATATYPE type = 0;
        size_t size = sizeof v;
        EXPECT_EQ(stream_->GetInfo(cmd, &type, &v, &size), 0) << cmd;
        return v;
    }
    // Queues a delivered buffer again and waits until the receive thread has handed
    // it to the HAL (a camera writes only into buffers the HAL was given).
    void Requeue(BUFFER_HANDLE h) {
        // Counts handovers of this one buffer. It usually has one from the start already, so only
        // a rise above `before` proves the new one.
        auto handedOver = [&] {
            const std::vector<void*> queued = hal_->Queued();
            return size_t(std::count(queued.begin(), queued.end(), h));
        };
        const size_t before = handedOver();
        ASSERT_EQ(stream_->QueueBuffer(h), 0);
        // The limit keeps the test from hanging if the handover never comes; the check after the
        // loop then fails it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (handedOver() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GT(handedOver(), before);
    }
    BUFFER_HANDLE Next() {
        // Stays null if no buffer arrives within three seconds, so the caller's comparison with
        // the expected handle fails as well.
        BUFFER_HANDLE h = nullptr;
        EXPECT_EQ(stream_->WaitOnNewBuffer(&h, 3000), 0);
        return h;
    }
    // A GVSP block of a w x h Mono8 image with `filled` payload bytes.
    void PushGvsp(BUFFER_HANDLE b, uint64_t id, uint32_t w, uint32_t h, uint32_t filled, uint32_t sizeY) {
        // The order matters: the leader opens the block and the trailer ends it. `filled` is only
        // a claimed length, and sizeY is the number of rows the trailer reports, which may differ
        // from the leader's h.
        hal_->Push(b, RdmaBufferType::BUFFER_TYPE_LEADER, Leader(id, 1, w, h));
        hal_->Push(b, RdmaBufferType::BUFFER_TYPE_PAYLOAD, {}, filled);
        hal_->Push(b, RdmaBufferType::BUFFER_TYPE_TRAILER, Trailer(sizeY));
    }

    RegisterHal camera_;
    TestDevice device_{camera_};
    std::unique_ptr<DataStreamGevRDMA> stream_ = std::make_unique<DataStreamGevRDMA>(
        &camera_, nullptr, &device_, reinterpret_cast<DEV_HANDLE>(0x1), 2, DEVICE_ACCESS_CONTROL);
    ScriptedRdmaHal* hal_ = nullptr;
};

// A GVRSP device gets GenDC mode without any read of SCP, unless GVSP is selected. In the other
// cases the probe reads SCP once, and as it answers here, the mode is GVSP.
TEST_F(RdmaStream, OpenSettlesTheStreamMode) {
    const struct {
        bool gvrsp;
        uint32_t protocol;
        uint32_t mode;
        size_t scpReads;
    } cases[] = {
        {true, kProtocolAutomatic, STREAM_MODE_GENDC, 0},
        {true, kProtocolGvrsp, STREAM_MODE_GENDC, 0},
        {true, kProtocolGvsp, STREAM_MODE_GVSP, 1},  // the probe: SCP answers
        {false, kProtocolAutomatic, STREAM_MODE_GVSP, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol);
        // Keeps the SCP reads of the previous case out of this case's count.
        camera_.ClearLog();
        device_.gvrsp = c.gvrsp;
        device_.Select(c.protocol);
        // Each case needs a new stream, because an open one refuses a second Open, as the last
        // check of the loop shows.
        stream_ = std::make_unique<DataStreamGevRDMA>(&camera_, nullptr, &device_, reinterpret_cast<DEV_HANDLE>(0x1), 2,
                                                      DEVICE_ACCESS_CONTROL);
        ASSERT_EQ(stream_->Open(new ScriptedRdmaHal), 0);
        EXPECT_EQ(stream_->GetStreamInfo().m_rdmaTransferMode.load(), c.mode);
        EXPECT_EQ(camera_.Log(HalOp::ReadReg, kScp).size(), c.scpReads);
        bool8_t defines = false;
        INFO_DATATYPE type = 0;
        size_t size = sizeof defines;
        ASSERT_EQ(stream_->GetInfo(STREAM_INFO_DEFINES_PAYLOADSIZE, &type, &defines, &size), 0);
        // Only in GenDC mode does the stream define the payload size itself; it then comes from
        // the camera's descriptor.
        EXPECT_EQ(bool(defines), c.mode == STREAM_MODE_GENDC);
        // The HAL is null here, yet the answer is that the stream is in use: being open already
        // decides the result.
        EXPECT_EQ(stream_->Open(nullptr), GC_ERR_RESOURCE_IN_USE);
    }
    // Another transport's HAL is refused and stays the caller's.
    stream_ = std::make_unique<DataStreamGevRDMA>(&camera_, nullptr, &device_, reinterpret_cast<DEV_HANDLE>(0x1), 2,
                                                  DEVICE_ACCESS_CONTROL);
    // Lives on the stack, so the stream must not take ownership when it refuses it; deleting it
    // would be undefined behaviour.
    struct OtherHal : IHALGvsp {
        GC_ERROR Start(IHALGev*, DeviceHandle*, StreamStartConfig&) override { return 0; }
        GC_ERROR Stop(IHALGev*, DeviceHandle*, uint32_t, uint32_t) override { return 0; }
        GC_ERROR ConfigureExtendedId(IHALGev*, DeviceHandle*, bool, bool&) override { return 0; }
        GC_ERROR WaitForNextLeader(uint64_t) override { return 0; }
        GC_ERROR ResetWaitForNextLeader() override { return 0; }
    } other;
    EXPECT_EQ(stream_->Open(&other), GC_ERR_INVALID_PARAMETER);
    EXPECT_FALSE(stream_->IsOpen());
}

// The payload size a GenDC camera's descriptor gives, read afresh at every ask; a
// descriptor size no camera may give is refused before anything is read.
TEST_F(RdmaStream, TheGenDcPayloadSizeComesFromTheDescriptor) {
    // A fatal assertion inside a helper only leaves the helper, so the macro is needed to end the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(Open(true));
    const struct {
        const char* what;
        std::vector<uint8_t> descriptor;
        uint32_t size;
        GC_ERROR rc;
        uint64_t payload;
    } cases[] = {
        {"one component", Descriptor(1, 1, 1048576), 176, 0, 1048576},
        {"two components", Descriptor(2, 1, 8192, 4096), 304, 0, 8192 + 4096},
        {"three components", Descriptor(3, 1, 8192, 0, 304), 304, GC_ERR_INVALID_PARAMETER, 0},
        {"two components in a short descriptor", Descriptor(2, 1, 8192, 4096), 176, GC_ERR_INVALID_PARAMETER, 0},
        {"size 0", Descriptor(1, 1, 1), 0, GC_ERR_INVALID_PARAMETER, 0},
        {"size 100", Descriptor(1, 1, 1), 100, GC_ERR_INVALID_PARAMETER, 0},
        {"size 70000", Descriptor(1, 1, 1), 70000, GC_ERR_INVALID_PARAMETER, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ErrorCache::Destroy();
        CameraDescriptor(c.descriptor, c.size);
        // Emptied for each case, so that a descriptor read seen below belongs to this case.
        device_.port.reads.clear();
        uint64_t payload = 0;
        INFO_DATATYPE type = 0;
        size_t size = sizeof payload;
        EXPECT_EQ(stream_->GetInfo(STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(payload, c.payload);
        }
        const bool descriptorRead =
            std::find(device_.port.reads.begin(), device_.port.reads.end(), kDescriptorAt) != device_.port.reads.end();
        // Sizes from 172 to 65536 lead to a read of the descriptor, even if its content is refused
        // afterwards. With 0, 100 or 70000 the stream stops at the size register.
        EXPECT_EQ(descriptorRead, c.size >= 172 && c.size <= 65536);
        if (c.size < 172 || c.size > 65536) {
            EXPECT_NE(tavric::testing::StoredEntries().back().message.find("GenDC descriptor size out of range: " +
                                                                           std::to_string(c.size)),
                      std::string::npos);
        }
    }
    // A failed register read is returned with its code.
    CameraDescriptor(Descriptor(1, 1, 64), 176);
    // The size register fails while the ones before it still answer, so the error belongs to that
    // one step.
    device_.port.failAt = kBase + 4;
    device_.port.failRc = GC_ERR_TIMEOUT;
    uint64_t payload = 0;
    INFO_DATATYPE type = 0;
    size_t size = sizeof payload;
    EXPECT_EQ(stream_->GetInfo(STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size), GC_ERR_TIMEOUT);
    const auto entries = tavric::testing::StoredEntries();
    // All stored entries are searched, as the register's message need not be the last one. The
    // -1011 in it is GC_ERR_TIMEOUT.
    bool named = false;
    for (const auto& e : entries)
        named |= e.message.find("Failed to read GenDC Desc Size. Error: -1011") != std::string::npos;
    EXPECT_TRUE(named);
}

// The depths follow the announced buffers in either mode and replace what was set;
// resend and multicast are switched off.
TEST_F(RdmaStream, QueueDepthsFollowTheAnnouncedBuffers) {
    // GVSP has to come first: Open(true) makes SCP unreadable for good on the shared camera_.
    for (bool gendc : {false, true}) {
        SCOPED_TRACE(gendc);
        stream_ = std::make_unique<DataStreamGevRDMA>(&camera_, nullptr, &device_, reinterpret_cast<DEV_HANDLE>(0x1), 2,
                                                      DEVICE_ACCESS_CONTROL);
        if (gendc) CameraDescriptor(Descriptor(1, 1, 64), 176);
        ASSERT_NO_FATAL_FAILURE(Open(gendc));
        for (int i = 0; i < 8; ++i) Alloc(1024);
        // Neither mode works out a depth of 7 for eight buffers, so reading back another value
        // proves that the start replaced it.
        const uint32_t depth = 7;
        ASSERT_EQ(stream_->SetInfo(STREAM_INFO_RDMA_COMPLETION_QUEUE_DEPTH, INFO_DATATYPE_UINT32, &depth, 4), 0);
        ASSERT_EQ(stream_->SetInfo(STREAM_INFO_RDMA_RECEIVE_QUEUE_DEPTH, INFO_DATATYPE_UINT32, &depth, 4), 0);
        const bool8_t on = true;
        ASSERT_EQ(stream_->SetInfo(STREAM_INFO_PACKET_RESEND_ENABLE, INFO_DATATYPE_BOOL8, &on, 1), 0);
        ASSERT_EQ(stream_->SetInfo(STREAM_INFO_MULTICAST_ENABLE, INFO_DATATYPE_BOOL8, &on, 1), 0);
        ASSERT_EQ(stream_->StartAcquisition(0, GENTL_INFINITE), 0);
        uint32_t completion = 0, receive = 0;
        INFO_DATATYPE type = 0;
        size_t size = 4;
        ASSERT_EQ(stream_->GetInfo(STREAM_INFO_RDMA_COMPLETION_QUEUE_DEPTH, &type, &completion, &size), 0);
        EXPECT_EQ(type, INFO_DATATYPE_UINT32);
        ASSERT_EQ(stream_->GetInfo(STREAM_INFO_RDMA_RECEIVE_QUEUE_DEPTH, &type, &receive, &size), 0);
        // A GVSP block takes three completions (leader, payload, trailer), a GenDC block two
        // (descriptor, payload). Eight buffers give 8 * 3 = 24 or 8 * 2 = 16, and the completion
        // queue is twice as deep: 48 or 32.
        EXPECT_EQ(receive, gendc ? 16u : 24u);
        EXPECT_EQ(completion, gendc ? 32u : 48u);
        EXPECT_EQ(hal_->config.rdmaQueuePairDepth, receive);
        EXPECT_EQ(hal_->config.rdmaCompletionQueueDepth, completion);
        for (STREAM_INFO_CMD cmd : {STREAM_INFO_PACKET_RESEND_ENABLE, STREAM_INFO_MULTICAST_ENABLE}) {
            bool8_t value = true;
            // Set back to one byte, since the depth queries above used the same variable for four.
            size = 1;
            ASSERT_EQ(stream_->GetInfo(cmd, &type, &value, &size), 0);
            EXPECT_FALSE(value) << cmd;
        }
        // Every announced buffer registered with its descriptor size, the queued
        // ones handed over.
        EXPECT_EQ(hal_->registered.size(), 8u);
        EXPECT_EQ(HandleToBuffer(hal_->registered[3])->genDcDescriptorSize, gendc ? 176u : 0u);
        EXPECT_EQ(hal_->Queued().size(), 8u);
        ASSERT_EQ(stream_->StopAcquisition(0), 0);
        // The HAL is new in each round, so its counters start at 0 and a stop makes exactly one
        // call of each.
        EXPECT_EQ(hal_->disconnects, 1);
        EXPECT_EQ(hal_->stops, 1);
    }
}

TEST_F(RdmaStream, GvspBlocksAreDeliveredWithTheirFields) {
    ASSERT_NO_FATAL_FAILURE(Open(false));
    const BUFFER_HANDLE a = Alloc(1000), b = Alloc(1000), c = Alloc(1000), d = Alloc(1000);
    ASSERT_EQ(stream_->StartAcquisition(0, GENTL_INFINITE), 0);
    // The first block after the start has id 5: four are missed.
    PushGvsp(a, 5, 40, 25, 1000, 25);
    // Next() returns once the receive thread has seen the trailer, so the fields read below are
    // complete.
    ASSERT_EQ(Next(), a);
    EXPECT_EQ(Info<uint64_t>(a, BUFFER_INFO_FRAMEID), 5u);
    EXPECT_EQ(Info<uint64_t>(a, BUFFER_INFO_WIDTH), 40u);
    EXPECT_EQ(Info<uint64_t>(a, BUFFER_INFO_HEIGHT), 25u);
    EXPECT_EQ(Info<uint64_t>(a, BUFFER_INFO_XOFFSET), 3u);
    EXPECT_EQ(Info<uint64_t>(a, BUFFER_INFO_TIMESTAMP), 0x1122334455667788ULL);
    EXPECT_EQ(Info<uint64_t>(a, BUFFER_INFO_SIZE_FILLED), 1000u);
    EXPECT_EQ(Info<uint64_t>(a, BUFFER_INFO_DATA_SIZE), 1000u);
    EXPECT_EQ(Info<uint64_t>(a, BUFFER_INFO_DELIVERED_IMAGEHEIGHT), 25u);
    EXPECT_FALSE(Info<bool8_t>(a, BUFFER_INFO_IS_INCOMPLETE));
    EXPECT_TRUE(Info<bool8_t>(a, BUFFER_INFO_IMAGEPRESENT));
    EXPECT_EQ(StreamInfo(STREAM_INFO_MISSED_IMAGE_COUNT), 4u);
    // A trailer's size_y of 0: no image data expected, complete.
    PushGvsp(b, 6, 40, 25, 1000, 0);
    ASSERT_EQ(Next(), b);
    // The data size follows the trailer's rows, not the leader's height: 40 * 0 = 0 here, against
    // 40 * 25 = 1000 for the first block.
    EXPECT_EQ(Info<uint64_t>(b, BUFFER_INFO_DATA_SIZE), 0u);
    EXPECT_FALSE(Info<bool8_t>(b, BUFFER_INFO_IS_INCOMPLETE));
    // More payload than the buffer holds: flagged, never counted past the buffer.
    PushGvsp(c, 7, 40, 25, 1200, 25);
    ASSERT_EQ(Next(), c);
    EXPECT_TRUE(Info<bool8_t>(c, BUFFER_INFO_DATA_LARGER_THAN_BUFFER));
    EXPECT_EQ(Info<uint64_t>(c, BUFFER_INFO_SIZE_FILLED), 1000u);
    // A trailer too short to read ends its block all the same, flagged incomplete,
    // and the next block goes on.
    hal_->Push(d, RdmaBufferType::BUFFER_TYPE_LEADER, Leader(8, 1, 40, 25));
    hal_->Push(d, RdmaBufferType::BUFFER_TYPE_PAYLOAD, {}, 1000);
    hal_->Push(d, RdmaBufferType::BUFFER_TYPE_TRAILER, Trailer(25, 20));
    ASSERT_EQ(Next(), d);
    EXPECT_TRUE(Info<bool8_t>(d, BUFFER_INFO_IS_INCOMPLETE));
    // All four buffers have been delivered by now, so one must be handed back to the HAL before
    // another block can use it.
    ASSERT_NO_FATAL_FAILURE(Requeue(a));
    PushGvsp(a, 9, 40, 25, 1000, 25);
    ASSERT_EQ(Next(), a);
    EXPECT_FALSE(Info<bool8_t>(a, BUFFER_INFO_IS_INCOMPLETE));
    // Ids 5 to 9 came without a gap, so the count stays at the four missed before the first block.
    EXPECT_EQ(StreamInfo(STREAM_INFO_MISSED_IMAGE_COUNT), 4u);
    // Only the block with the cut trailer counts. The block larger than its buffer carries its own
    // flag and is not added here.
    EXPECT_EQ(StreamInfo(STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT), 1u);
    ASSERT_EQ(stream_->StopAcquisition(0), 0);
}

// A leader too short for its image fields is not read: an earlier block's fields
// never become this one's.
TEST_F(RdmaStream, ALeaderTooShortLeavesTheFieldsReset) {
    ASSERT_NO_FATAL_FAILURE(Open(false));
    // A single buffer, so the second block lands where the fields of the first were stored.
    const BUFFER_HANDLE a = Alloc(1000);
    ASSERT_EQ(stream_->StartAcquisition(0, GENTL_INFINITE), 0);
    PushGvsp(a, 1, 40, 25, 1000, 25);
    ASSERT_EQ(Next(), a);
    ASSERT_NO_FATAL_FAILURE(Requeue(a));
    std::vector<uint8_t> cut = Leader(2, 1, 80, 50);
    // Cut at 40 bytes, the leader still holds the block id and the width, but the height at offset
    // 40 is gone.
    cut.resize(40);
    hal_->Push(a, RdmaBufferType::BUFFER_TYPE_LEADER, cut);
    hal_->Push(a, RdmaBufferType::BUFFER_TYPE_PAYLOAD, {}, 1000);
    hal_->Push(a, RdmaBufferType::BUFFER_TYPE_TRAILER, Trailer(50));
    ASSERT_EQ(Next(), a);
    // Neither 1 from the earlier block nor 2 from the cut leader: a leader that is too short is
    // dropped as a whole, including the id it still holds.
    EXPECT_EQ(Info<uint64_t>(a, BUFFER_INFO_FRAMEID), 0u);
    EXPECT_FALSE(Info<bool8_t>(a, BUFFER_INFO_IMAGEPRESENT));
    ASSERT_EQ(stream_->StopAcquisition(0), 0);
}

TEST_F(RdmaStream, GenDcBlocksAreDeliveredWithTheirFields) {
    // This one only serves the start, which needs the descriptor size. The fields of each
    // delivered block come from the descriptor pushed with it.
    CameraDescriptor(Descriptor(1, 1, 1000), 176);
    ASSERT_NO_FATAL_FAILURE(Open(true));
    const BUFFER_HANDLE a = Alloc(1000), b = Alloc(8192), c = Alloc(1000);
    std::string why;
    tavric::testing::GLogCapture log;
    // Has to run before the start, because one of the expected lines is logged there. If the
    // capture cannot be set up, only the log checks are skipped.
    const bool logging = log.Start(&why);
    ASSERT_EQ(stream_->StartAcquisition(0, GENTL_INFINITE), 0);
    hal_->Push(a, RdmaBufferType::BUFFER_TYPE_DESCRIPTOR, Descriptor(1, 1, 1000));
    hal_->Push(a, RdmaBufferType::BUFFER_TYPE_PAYLOAD, {}, 1000);
    // GenDC blocks have no trailer; the payload after the descriptor completes the block.
    ASSERT_EQ(Next(), a);
    EXPECT_EQ(Info<uint64_t>(a, BUFFER_INFO_FRAMEID), 1u);
    EXPECT_EQ(Info<uint64_t>(a, BUFFER_INFO_WIDTH), 100u);
    EXPECT_EQ(Info<uint64_t>(a, BUFFER_INFO_HEIGHT), 10u);
    EXPECT_EQ(Info<uint64_t>(a, BUFFER_INFO_XOFFSET), 5u);
    EXPECT_EQ(Info<uint64_t>(a, BUFFER_INFO_TIMESTAMP), 0xABCDEFu);
    EXPECT_EQ(Info<uint64_t>(a, BUFFER_INFO_DATA_SIZE), 1000u);
    EXPECT_EQ(Info<uint64_t>(a, BUFFER_INFO_DELIVERED_IMAGEHEIGHT), 10u);
    EXPECT_FALSE(Info<bool8_t>(a, BUFFER_INFO_IS_INCOMPLETE));
    EXPECT_FALSE(Info<bool8_t>(a, BUFFER_INFO_CONTAINS_CHUNKDATA));
    // Two components: image and chunk data.
    hal_->Push(b, RdmaBufferType::BUFFER_TYPE_DESCRIPTOR, Descriptor(2, 2, 1000, 96));
    hal_->Push(b, RdmaBufferType::BUFFER_TYPE_PAYLOAD, {}, 1096);
    ASSERT_EQ(Next(), b);
    // 1000 image bytes plus 96 chunk bytes, matching the claimed payload of 1096, so the block is
    // complete.
    EXPECT_EQ(Info<uint64_t>(b, BUFFER_INFO_DATA_SIZE), 1096u);
    EXPECT_EQ(Info<uint64_t>(b, BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE), 96u);
    EXPECT_EQ(Info<uint64_t>(b, BUFFER_INFO_CHUNKLAYOUTID), 77u);
    EXPECT_TRUE(Info<bool8_t>(b, BUFFER_INFO_CONTAINS_CHUNKDATA));
    EXPECT_FALSE(Info<bool8_t>(b, BUFFER_INFO_IS_INCOMPLETE));
    // Three components: logged, delivered with the fields as they were reset.
    hal_->Push(c, RdmaBufferType::BUFFER_TYPE_DESCRIPTOR, Descriptor(3, 3, 1000, 0, 304));
    hal_->Push(c, RdmaBufferType::BUFFER_TYPE_PAYLOAD, {}, 1000);
    ASSERT_EQ(Next(), c);
    // The descriptor carried id 3, so 0 shows that none of its fields were taken over.
    EXPECT_EQ(Info<uint64_t>(c, BUFFER_INFO_FRAMEID), 0u);
    EXPECT_FALSE(Info<bool8_t>(c, BUFFER_INFO_IMAGEPRESENT));
    if (logging) {
        const auto lines = log.Drain();
        EXPECT_TRUE(log.Has(lines,
                            "DataStreamGvspRDMA::GrabThread(): GenTL::RdmaBufferType::BUFFER_TYPE_DESCRIPTOR failed, "
                            "too many components."));
        // The stream's own device handle is none: no watch, the start went on.
        EXPECT_TRUE(
            log.Has(lines, "GenTL::DataStreamGevRDMA::StartAcquisition(): Failed to register NIC state changes."));
    }
    ASSERT_EQ(stream_->StopAcquisition(0), 0);
}

// Each failing step after the HAL's start: the HAL torn down, the stream open and
// not grabbing, the code returned; a stop without a start is refused.
TEST_F(RdmaStream, AFailedStartLeavesTheStreamOpenAndNotGrabbing) {
    // One stream and one HAL serve all the cases, which also shows that a failed start does not
    // get in the way of the next.
    ASSERT_NO_FATAL_FAILURE(Open(false));
    Alloc(1000);
    const struct {
        const char* what;
        // A pointer to member picks which of the HAL's result codes the case sets.
        GC_ERROR ScriptedRdmaHal::*rc;
    } cases[] = {{"HAL start", &ScriptedRdmaHal::startRc},
                 {"registration", &ScriptedRdmaHal::registerRc},
                 {"worker", &ScriptedRdmaHal::workerRc}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All three are cleared first, so that exactly one step fails in each round.
        hal_->startRc = hal_->registerRc = hal_->workerRc = 0;
        hal_->*c.rc = GC_ERR_IO;
        // The counter runs on across the cases, so each is measured from its own starting value:
        // one cleanup per failed start.
        const int cleanups = hal_->cleanups;
        EXPECT_EQ(stream_->StartAcquisition(0, GENTL_INFINITE), GC_ERR_IO);
        EXPECT_FALSE(stream_->IsGrabbing());
        EXPECT_TRUE(stream_->IsOpen());
        EXPECT_EQ(hal_->cleanups, cleanups + 1);
    }
    ErrorCache::Destroy();
    EXPECT_EQ(stream_->StopAcquisition(0), GC_ERR_RESOURCE_IN_USE);
    EXPECT_NE(tavric::testing::StoredEntries().back().message.find("acquisition engine was not started"),
              std::string::npos);
    hal_->startRc = hal_->registerRc = hal_->workerRc = 0;
    ASSERT_EQ(stream_->StartAcquisition(0, GENTL_INFINITE), 0);
    // Both refused stops leave the acquisition running. The busy answer to a new buffer and the
    // successful stop that follows confirm it.
    EXPECT_EQ(stream_->StopAcquisition(ACQ_STOP_FLAGS_KILL), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(stream_->StopAcquisition(7), GC_ERR_INVALID_INDEX);
    BUFFER_HANDLE more = nullptr;
    EXPECT_EQ(stream_->AllocAndAnnounceBuffer(64, nullptr, &more), GC_ERR_BUSY);
    EXPECT_EQ(stream_->StopAcquisition(0), 0);
    EXPECT_EQ(stream_->Close(), 0);
}

}  // namespace
}  // namespace GenTL
