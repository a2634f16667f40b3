// The RDMA stream-channel HAL end to end in a namespace pair: the camera emulator in
// GVSP and GenDC mode, the real control channel (HALGev), the Network Direct layer's
// TCP stand-in for the host adapter. Frames through registration, queueing, the
// worker's credits and GetNextRdmaBuffer; the queue-depth check; failures.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "camemu/emulator.h"
#include "gentl/api/error_cache.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/hal/rdma/hal_gvsp_rdma.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/handle.h"
#include "netns/netns_pair.h"
#include "platform/ipv4.h"
#include "platform/tcp_rdma_provider.h"
#include "support/scoped_work_dir.h"
#include "tests/gentl/gvcp/control_to_camera.h"
#include "tests/gentl/hal/rdma/log_lines.h"
#include "tests/gentl/modules/register_hal.h"
#include "tests/gentl/modules/stored_error.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/emulated_sensor.h"
#include "tests/support/thread_count.h"

namespace GenTL {
namespace {

using namespace std::chrono_literals;
namespace plat = tavric::platform;
using tavric::camemu::RdmaMode;
using tavric::testing::LogLines;
using tavric::testing::NetnsPair;
using tavric::testing::ThreadCount;
using tavric::testing::ThreadCountReturnsTo;

constexpr uint32_t kSide = 64;
// One byte per pixel, so a frame is 64 x 64 = 4096 bytes, and the test buffers are announced with
// just that size.
constexpr size_t kPayload = kSide * kSide;
// Camera register addresses. SCP, SCPS and SCDA are the stream channel's port, packet size and
// destination address; kSceba holds a base address, and the GenDC connection key lies at that base
// plus 0x4C.
constexpr uint32_t kScp = 0x0D00, kScps = 0x0D04, kScda = 0x0D18, kGvspConfiguration = 0x0960, kSceba = 0x0D3C;

// Reads eight bytes, highest first, whatever the host's byte order. The block id in a GVSP leader
// is stored this way.
uint64_t Be64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}

// The same with the lowest byte first, which is how the block id in a GenDC descriptor is stored:
// the loop starts at p[7] so that p[0] ends up in the low bits.
uint64_t Le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// One announced buffer: its memory, module and handle.
struct TestBuffer {
    // Declared before the module, which keeps a raw pointer into it. The vector must not be
    // resized and the TestBuffer not copied, or that pointer and the handle would refer to other
    // memory.
    std::vector<uint8_t> memory;
    Buffer module;
    GenTLHandle* handle = nullptr;
    // The 0xEE fill differs from the zeros that registration leaves behind, so a test that later
    // counts 4096 zero bytes knows the buffer was registered and that no frame was written to it.
    TestBuffer(size_t size, uint64_t index) : memory(size, 0xEE) {
        module.base = memory.data();
        module.size = memory.size();
        module.announcedIndex = index;
        // The handle is made from the IBuffer pointer, not from a pointer to Buffer, so the cast
        // is spelled out here instead of being left to the callee.
        CreateHandle(&handle, static_cast<IBuffer*>(&module));
    }
    // The handle goes first, while the module it refers to still exists; the members are destroyed
    // after this body.
    ~TestBuffer() { DeleteHandle(handle); }
};

// A camera and a host, each at its end of a namespace pair. Start builds the network, the camera,
// the control channel and the provider; StartStream then brings up the HAL under test. Helpers
// that assert return from themselves alone, so the tests wrap them in ASSERT_NO_FATAL_FAILURE to
// end there too.
class RdmaHal : public ::testing::Test {
protected:
    // Undoes Start from the top down. The HAL goes first because its threads and registrations use
    // the buffers, the control channel and the provider; the namespaces go last because the
    // sockets of the camera and of the control channel live in them.
    void TearDown() override {
        rdma_.reset();
        buffers_.clear();
        control_.Close();
        // cam_ is empty when Start ended before the camera was up.
        if (cam_) cam_->Stop();
        cam_.reset();
        plat::SetNetworkDirectProvider(nullptr);
        cwd_.reset();
        pair_.reset();
        ErrorCache::Destroy();
    }

    void Start(RdmaMode mode, plat::NdAdapterInfo limits = plat::TcpRdmaAdapter::DefaultLimits()) {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        ErrorCache::Destroy();
        cwd_ = std::make_unique<tavric::testing::ScopedWorkDir>();
        tavric::camemu::EmulatorConfig cfg;
        cfg.sensor_width = kSide;
        cfg.sensor_height = kSide;
        cfg.rdma = mode;
        std::string error;
        cam_ = tavric::testing::StartCameraInPair(*pair_, cfg, &error);
        ASSERT_TRUE(cam_) << error;
        ASSERT_NO_FATAL_FAILURE(control_.Open(*pair_));
        // Borrowed from control_ and valid until control_.Close(), which TearDown calls after the
        // HAL is gone.
        gev_ = control_.gev.get();
        device_ = control_.device;
        // Kept in network byte order. Comparisons with SCDA go through ntohl, since registers are
        // read as host-order numbers.
        hostNbo_ = control_.hostNbo;
        plat::TcpRdmaAdapter a;
        // The one adapter has the host end's own address, the address the HAL also gives the
        // camera as its stream destination.
        a.addressNbo = hostNbo_;
        a.limits = limits;
        provider_ = std::make_shared<plat::TcpRdmaProvider>(std::vector<plat::TcpRdmaAdapter>{a});
        // Installed process-wide, in place before the HAL exists. provider_ keeps a second
        // reference, through which the tests inject failures and read the start-up balance.
        plat::SetNetworkDirectProvider(provider_);
        rdma_ = std::make_unique<HALGvspRDMA>();
    }

    // Asks the emulator object directly and not over the control channel, so a check shows what
    // really arrived at the camera.
    uint32_t CameraRegister(uint32_t address) { return cam_->ReadRegister(address); }
    // Looks up the command's register in the camera's own XML instead of fixing an address here,
    // then writes 1 to it over the control channel.
    void Acquisition(bool on) {
        const uint32_t address =
            tavric::testing::DescribedRegister(cam_->Xml(), on ? "AcquisitionStart" : "AcquisitionStop");
        ASSERT_EQ(gev_->WriteReg(device_, address, 1), 0);
    }

    // Start with n buffers: depths from the count, registration, queueing (all, or
    // those of the indexes given), worker.
    void StartStream(size_t n, uint32_t descriptorSize = 0, std::vector<size_t> queued = {}) {
        // The order matters: the depths must be settled and the HAL started before memory is
        // registered, and a buffer must be registered before it can be queued. An empty list means
        // all n buffers, so this helper cannot start a stream with none queued.
        ASSERT_NO_FATAL_FAILURE(StartHal(n));
        for (size_t i = 0; i < n; ++i) {
            buffers_.push_back(std::make_unique<TestBuffer>(kPayload, i));
            // Set before registration. With a descriptor size the GenDC test gets two receive
            // records per buffer, with 0 the GVSP tests get three.
            buffers_.back()->module.genDcDescriptorSize = descriptorSize;
            ASSERT_EQ(rdma_->RegisterMemoryBuffer(buffers_.back()->handle, uint32_t(i)), 0);
        }
        if (queued.empty())
            for (size_t i = 0; i < n; ++i) queued.push_back(i);
        for (size_t i : queued) ASSERT_EQ(rdma_->QueueRdmaBuffer(buffers_[i]->handle), 0);
        ASSERT_EQ(rdma_->StartWorkerThread(), 0);
    }
    // The HAL started for n buffers, nothing registered yet.
    void StartHal(size_t n) {
        // Passed by reference because the check writes back a lower number when the adapter cannot
        // take this many. The small counts used here must pass unchanged, with result 0.
        uint64_t count = n;
        ASSERT_EQ(rdma_->ValidateQPDepthSettings(device_, count), 0);
        uint32_t mode = 9;
        ASSERT_EQ(rdma_->GetStreamMode(gev_, device_, mode), 0);
        StreamStartConfig config;
        config.deviceAccessMode = DEVICE_ACCESS_CONTROL;
        // A receive per region: descriptor and payload in GenDC, leader, payload and trailer in
        // GVSP. Four GVSP buffers give a queue pair depth of 3 x 4 = 12 and a completion queue of
        // 24; two GenDC buffers give 4 and 8.
        config.rdmaQueuePairDepth = uint32_t((mode == STREAM_MODE_GENDC ? 2 : 3) * n);
        config.rdmaCompletionQueueDepth = 2 * config.rdmaQueuePairDepth;
        // The streamed part is evaluated only when the assertion fails, so back() is not called on
        // an empty list after a good start. The last entry is the innermost one, the step that
        // failed.
        ASSERT_EQ(rdma_->Start(gev_, device_, config), 0) << tavric::testing::StoredEntries().back().message;
    }
    // The starting values are chosen to be recognisable: a null handle and region, no bytes, and
    // 99, which no test expects as a type.
    struct Completion {
        void* handle = nullptr;
        uint8_t* region = nullptr;
        uint32_t bytes = 0;
        uint32_t type = 99;
    };
    // Uses EXPECT because a function that returns a value cannot use ASSERT. After a time-out the
    // test goes on with what is in the result, so callers check region for null with ASSERT before
    // they read through it.
    Completion Next(int64_t timeoutMs = 2000) {
        Completion c;
        EXPECT_EQ(rdma_->GetNextRdmaBuffer(&c.handle, &c.region, &c.bytes, &c.type, timeoutMs), 0);
        return c;
    }

    std::unique_ptr<NetnsPair> pair_;
    std::unique_ptr<tavric::testing::ScopedWorkDir> cwd_;
    std::unique_ptr<tavric::camemu::Emulator> cam_;
    tavric::testing::ControlToCamera control_;
    HALGev* gev_ = nullptr;  // control_'s
    DeviceHandle* device_ = nullptr;
    uint32_t hostNbo_ = 0;
    std::shared_ptr<plat::TcpRdmaProvider> provider_;
    std::unique_ptr<HALGvspRDMA> rdma_;
    // Held by pointer so that a buffer's module keeps its address while the vector grows; its
    // handle refers to that address.
    std::vector<std::unique_ptr<TestBuffer>> buffers_;
};

// Twenty frames through four buffers, so each buffer is filled five times and has to be queued
// again in between. Afterwards the stop must leave no channel, provider start-up or record behind.
TEST_F(RdmaHal, GvspFramesComeThroughBufferAfterBuffer) {
    ASSERT_NO_FATAL_FAILURE(Start(RdmaMode::kGvsp));
    // The camera says it streams over RDMA, so that a consumer can choose the stream.
    std::string transport;
    EXPECT_TRUE(cam_->FeatureEnum("TransportStreamProtocol", &transport));
    EXPECT_EQ(transport, "RDMA");
    EXPECT_NE(cam_->Xml().find("<EnumEntry Name=\"RDMA\""), std::string::npos);
    bool extended = false;
    ASSERT_EQ(rdma_->ConfigureExtendedId(gev_, device_, false, extended), 0);
    ASSERT_NO_FATAL_FAILURE(StartStream(4));
    // The low half, 0x430, is 1072, that is 1024 + 48: the packet size used when the adapter
    // states no frame size.
    EXPECT_EQ(CameraRegister(kScps), 0x40000430u);
    EXPECT_EQ(CameraRegister(kScda), ntohl(hostNbo_));
    // A port other than zero means that the channel is open; the check after Stop expects 0 here
    // again.
    EXPECT_EQ(CameraRegister(kScp), 3956u);
    // Three receive records for each of the four buffers, and as many credit records.
    EXPECT_EQ(rdma_->ReceiveRecordCount(), 12u);
    EXPECT_EQ(rdma_->CreditRecordCount(), 12u);
    // A buffer with the transport cannot be queued again: two blocks would land in it.
    EXPECT_EQ(rdma_->QueueRdmaBuffer(buffers_[1]->handle), GC_ERR_INVALID_BUFFER);
    // Its announced index, 4, is one past the last registered buffer. With three records to a
    // buffer it would take records 12 to 14, ending at 15, while there are 12.
    TestBuffer stray(kPayload, 4);
    {
        LogLines log;
        EXPECT_EQ(rdma_->QueueRdmaBuffer(stray.handle), GC_ERR_INVALID_BUFFER);
        EXPECT_TRUE(log.Contains("HALGvspRDMA::QueueRdmaBuffer(): bufferIndex: [15] out of range: [12]"));
    }
    // The camera needs a credit for what it sends. Starting before all 3 x 4 have arrived could
    // make it skip frames, and the test expects none skipped.
    ASSERT_TRUE(tavric::testing::Eventually([&] { return cam_->RdmaStats().credits >= 12; }));
    ASSERT_NO_FATAL_FAILURE(Acquisition(true));
    const std::vector<uint8_t> beam = tavric::testing::Mono8BeamFrame(kSide, kSide);
    uint64_t lastId = 0;
    // Buffers come back in the order they were queued, so frame 5 must be in buffer 5 % 4 = 1.
    for (int frame = 0; frame < 20; ++frame) {
        TestBuffer& b = *buffers_[size_t(frame) % 4];
        // Declarators in one declaration are initialised from left to right, so these three calls
        // take the completions in the order they arrive.
        const Completion leader = Next(), payload = Next(), trailer = Next();
        EXPECT_EQ(leader.type, uint32_t(RdmaBufferType::BUFFER_TYPE_LEADER));
        EXPECT_EQ(payload.type, uint32_t(RdmaBufferType::BUFFER_TYPE_PAYLOAD));
        EXPECT_EQ(trailer.type, uint32_t(RdmaBufferType::BUFFER_TYPE_TRAILER));
        for (const Completion* c : {&leader, &payload, &trailer}) EXPECT_EQ(c->handle, b.handle) << frame;
        ASSERT_NE(leader.region, nullptr);
        const uint64_t id = Be64(leader.region + 8);
        // Ids start at 1 and go up by one; a frame lost or handed out twice would show as a step
        // other than one.
        EXPECT_EQ(id, lastId + 1) << frame;
        lastId = id;
        // The region is the announced memory itself: the payload was placed there directly, with
        // no copy in between.
        EXPECT_EQ(payload.region, b.memory.data());
        EXPECT_EQ(payload.bytes, kPayload);
        // Compared inside EXPECT_TRUE, so that a mismatch reports the frame number and does not
        // print 4096 bytes twice.
        EXPECT_TRUE(b.memory == beam) << frame;
        // Comes after the checks because queueing gives the memory back to the transport, and the
        // camera may then write the next block into it.
        ASSERT_EQ(rdma_->QueueRdmaBuffer(b.handle), 0) << frame;
    }
    EXPECT_EQ(cam_->RdmaStats().frames_skipped, 0u);
    EXPECT_EQ(cam_->RdmaStats().bad_credits, 0u);
    ASSERT_NO_FATAL_FAILURE(Acquisition(false));
    EXPECT_EQ(rdma_->WaitForNextLeader(0), GC_ERR_TIMEOUT) << "GVSP leaders do not raise the leader signal";

    const auto began = std::chrono::steady_clock::now();
    // Asks for the disconnect first; Stop then joins the threads. The time limit covers both
    // calls.
    EXPECT_EQ(rdma_->FireDisconnect(), 0);
    EXPECT_EQ(rdma_->Stop(gev_, device_, 0, DEVICE_ACCESS_CONTROL), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 200ms) << "every HAL thread joined quickly";
    EXPECT_EQ(CameraRegister(kScp), 0u);
    // Startups() is the balance of the provider's start-ups and clean-ups, so 0 means that each
    // start-up was paired with a clean-up.
    EXPECT_EQ(provider_->Startups(), 0);
    EXPECT_EQ(rdma_->ReceiveRecordCount(), 0u);
    // A second tear-down finds nothing left: no second clean-up of the provider.
    LogLines log;
    rdma_->RdmaCleanup();
    EXPECT_EQ(provider_->Startups(), 0);
    EXPECT_EQ(log.All(), "");
}

// Only the regions of the buffer queued are posted: the camera's blocks land in it,
// and in the next one queued after it.
TEST_F(RdmaHal, QueueingOneBufferPostsOnlyItsRegions) {
    ASSERT_NO_FATAL_FAILURE(Start(RdmaMode::kGvsp));
    ASSERT_NO_FATAL_FAILURE(StartStream(4, 0, {2}));
    // Twelve credits arrive although one buffer is queued: they follow the four registered
    // buffers, not the three regions that are posted.
    ASSERT_TRUE(tavric::testing::Eventually([&] { return cam_->RdmaStats().credits >= 12; }));
    ASSERT_NO_FATAL_FAILURE(Acquisition(true));
    // Buffer 2 is the one queued at the start. Each pass queues the other of the pair, so the
    // blocks go to 2, then 0, then 2 again.
    for (size_t index : {size_t{2}, size_t{0}, size_t{2}}) {
        SCOPED_TRACE(index);
        const Completion leader = Next(), payload = Next(), trailer = Next();
        EXPECT_EQ(leader.type, uint32_t(RdmaBufferType::BUFFER_TYPE_LEADER));
        EXPECT_EQ(trailer.type, uint32_t(RdmaBufferType::BUFFER_TYPE_TRAILER));
        for (const Completion* c : {&leader, &payload, &trailer}) EXPECT_EQ(c->handle, buffers_[index]->handle);
        EXPECT_EQ(payload.region, buffers_[index]->memory.data());
        // The next block goes to the one buffer queued now.
        ASSERT_EQ(rdma_->QueueRdmaBuffer(buffers_[index == 2 ? 0 : 2]->handle), 0);
    }
    // Registration has replaced the 0xEE fill with zeros, so 4096 zeros mean that no frame reached
    // these two.
    for (size_t untouched : {size_t{1}, size_t{3}})
        EXPECT_EQ(std::count(buffers_[untouched]->memory.begin(), buffers_[untouched]->memory.end(), 0), long(kPayload))
            << untouched << " was never posted";
    ASSERT_NO_FATAL_FAILURE(Acquisition(false));
    EXPECT_EQ(rdma_->Stop(gev_, device_, 0, DEVICE_ACCESS_CONTROL), 0);
}

// What Start writes to the camera, in order, over a register map (the connection to
// the emulator, which sees none of it, is then refused): GVSP programs the channel;
// GenDC chooses GVRSP in the configuration word, when there is one, and writes a new
// connection key each time.
TEST_F(RdmaHal, StartProgramsTheChannelInOrder) {
    ASSERT_NO_FATAL_FAILURE(Start(RdmaMode::kGvsp));
    using tavric::testing::Wrote;
    constexpr uint32_t kBase = 0x00020000;
    StreamStartConfig config;
    config.deviceAccessMode = DEVICE_ACCESS_CONTROL;
    config.rdmaQueuePairDepth = 3;
    config.rdmaCompletionQueueDepth = 6;
    {
        // Records the register writes and answers reads from a map. The real camera never learns
        // of this start, so the connection to it is refused and Start has to fail after its
        // writes.
        tavric::testing::RegisterHal camera;
        HALGvspRDMA hal;
        EXPECT_EQ(hal.Start(&camera, device_, config), GC_ERR_ERROR);
        // The address is written before the port, because a port other than zero opens the channel
        // and the destination must be known by then. The last write, 0 to SCP, is the failed start
        // closing the channel again.
        const std::vector<tavric::testing::RegisterOp> expected = {
            Wrote(kScps, 0x40000430), Wrote(kScda, ntohl(hostNbo_)), Wrote(kScp, 3956), Wrote(kScp, 0)};
        EXPECT_EQ(camera.Writes(), expected);
    }
    // With all bits set, Start clears 0x08000000 and keeps 0x04000000, giving 0xF7FFFFFF. A word
    // that reads 0 is left alone, and no write to it is expected.
    const struct {
        uint32_t word;
        bool written;
    } words[] = {{0xFFFFFFFF, true}, {0, false}};
    for (const auto& w : words) {
        SCOPED_TRACE(w.word);
        tavric::testing::RegisterHal camera;
        // An SCP that cannot be read is what makes the HAL take the camera for a GenDC one.
        camera.FailAlways(tavric::testing::HalOp::ReadReg, kScp, GC_ERR_INVALID_ADDRESS);
        camera.SetReg(kGvspConfiguration, w.word);
        camera.SetReg(kSceba, kBase);
        HALGvspRDMA hal;
        uint32_t keys[2] = {};
        // The same HAL is started twice. The log is cleared before each start, so the expected
        // list covers one start and the two keys can be compared.
        for (uint32_t& key : keys) {
            camera.ClearLog();
            EXPECT_EQ(hal.Start(&camera, device_, config), GC_ERR_ERROR);
            key = hal.ConnectionKey();
            EXPECT_NE(key, 0u);
            std::vector<tavric::testing::RegisterOp> expected;
            if (w.written) expected.push_back(Wrote(kGvspConfiguration, 0xF7FFFFFF));
            // With the base at 0x20000 the key goes to 0x2004C. It comes after the configuration
            // word, and unlike in GVSP mode no write to SCP follows when the start fails.
            expected.push_back(Wrote(kBase + 0x4C, key));
            EXPECT_EQ(camera.Writes(), expected);
        }
        EXPECT_NE(keys[0], keys[1]) << "a key of its own for every start";
        EXPECT_EQ(provider_->Startups(), 0);
    }
}

TEST_F(RdmaHal, GenDcDescriptorsReleaseTheLeaderWait) {
    ASSERT_NO_FATAL_FAILURE(Start(RdmaMode::kGenDc));
    // Set to a value no mode check here expects, so that a call which returned 0 without filling
    // it in would be noticed.
    uint32_t mode = 9;
    ASSERT_EQ(rdma_->GetStreamMode(gev_, device_, mode), 0);
    EXPECT_EQ(mode, uint32_t(STREAM_MODE_GENDC)) << "SCP cannot be read";
    uint32_t descriptorSize = 0;
    ASSERT_EQ(rdma_->GetGenDCDescriptorSize(gev_, device_, descriptorSize), 0);
    EXPECT_EQ(descriptorSize, 176u);
    // The device's stream-protocol selection (at its open) chose GVSP; Start turns it to GVRSP.
    ASSERT_EQ(gev_->WriteReg(device_, kGvspConfiguration, 0x08000000), 0);
    ASSERT_NO_FATAL_FAILURE(StartStream(2, descriptorSize));
    // Two receives per buffer, descriptor and payload, but a single credit per buffer: 4 and 2,
    // where GVSP would have 6 and 6.
    EXPECT_EQ(rdma_->ReceiveRecordCount(), 4u);
    EXPECT_EQ(rdma_->CreditRecordCount(), 2u);
    uint32_t base = 0, key = 0;
    // Read back over the control channel the way the HAL addressed it: first the base, then the
    // key relative to it.
    ASSERT_EQ(gev_->ReadReg(device_, kSceba, &base), 0);
    ASSERT_EQ(gev_->ReadReg(device_, base + 0x4C, &key), 0);
    EXPECT_EQ(key, rdma_->ConnectionKey());
    EXPECT_NE(rdma_->ConnectionKey(), 0u);
    // Looks at the two selection bits alone: 0x08000000, written above, must have become
    // 0x04000000.
    EXPECT_EQ(CameraRegister(kGvspConfiguration) & 0x0C000000u, 0x04000000u);
    ASSERT_TRUE(tavric::testing::Eventually([&] { return cam_->RdmaStats().credits >= 2; }));
    // Credits are out but no frame has been sent, so a wait of zero finds no signal. This makes
    // the successful waits in the loop mean something.
    EXPECT_EQ(rdma_->WaitForNextLeader(0), GC_ERR_TIMEOUT);
    ASSERT_NO_FATAL_FAILURE(Acquisition(true));
    const std::vector<uint8_t> beam = tavric::testing::Mono8BeamFrame(kSide, kSide);
    uint64_t lastId = 0;
    for (int frame = 0; frame < 6; ++frame) {
        // The arriving descriptor raises the signal, so this returns before any completion of the
        // frame has been taken from the queue.
        EXPECT_EQ(rdma_->WaitForNextLeader(2000), 0) << frame;
        TestBuffer& b = *buffers_[size_t(frame) % 2];
        const Completion descriptor = Next(), payload = Next();
        EXPECT_EQ(descriptor.type, uint32_t(RdmaBufferType::BUFFER_TYPE_DESCRIPTOR));
        EXPECT_EQ(descriptor.bytes, 176u);
        EXPECT_EQ(payload.type, uint32_t(RdmaBufferType::BUFFER_TYPE_PAYLOAD));
        EXPECT_EQ(descriptor.handle, b.handle);
        EXPECT_EQ(payload.handle, b.handle);
        ASSERT_NE(descriptor.region, nullptr);
        const uint64_t id = Le64(descriptor.region + 16);
        EXPECT_EQ(id, lastId + 1) << frame;
        lastId = id;
        EXPECT_EQ(payload.bytes, kPayload);
        EXPECT_TRUE(b.memory == beam) << frame;
        ASSERT_EQ(rdma_->QueueRdmaBuffer(b.handle), 0);
    }
    ASSERT_NO_FATAL_FAILURE(Acquisition(false));
    // One more than fits in 32 bits. Such a time-out is refused, not cut down to 0; the all-ones
    // value below is the exception and means no limit.
    EXPECT_EQ(rdma_->WaitForNextLeader(0x100000000ull), GC_ERR_INVALID_PARAMETER);
    // A wait without limit returns at Stop.
    std::thread waiter([&] { EXPECT_EQ(rdma_->WaitForNextLeader(~0ull), 0); });
    EXPECT_EQ(rdma_->FireDisconnect(), 0);
    EXPECT_EQ(rdma_->Stop(gev_, device_, 0, DEVICE_ACCESS_CONTROL), 0);
    waiter.join();
    EXPECT_EQ(provider_->Startups(), 0);
}

TEST_F(RdmaHal, ACameraWithoutRdmaRefusesTheConnection) {
    ASSERT_NO_FATAL_FAILURE(Start(RdmaMode::kOff));
    EXPECT_EQ(cam_->Xml().find("<EnumEntry Name=\"RDMA\""), std::string::npos);
    LogLines log;
    // Counted before the start, so that the count afterwards shows whether a HAL thread is still
    // running.
    const size_t threads = ThreadCount();
    uint32_t mode = 9;
    ASSERT_EQ(rdma_->GetStreamMode(gev_, device_, mode), 0);
    EXPECT_EQ(mode, uint32_t(STREAM_MODE_GVSP));
    StreamStartConfig config;
    config.deviceAccessMode = DEVICE_ACCESS_CONTROL;
    config.rdmaQueuePairDepth = 3;
    config.rdmaCompletionQueueDepth = 6;
    // The connection is tried last, after the channel has been programmed, so this failure has the
    // provider, the queues and the camera's SCP to undo.
    EXPECT_EQ(rdma_->Start(gev_, device_, config), GC_ERR_ERROR);
    EXPECT_TRUE(log.Contains("ND_CONNECTION_REFUSED"));
    const auto entries = tavric::testing::StoredEntries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().message, "HALGvsp::Start(): Connect Failed.");
    EXPECT_EQ(provider_->Startups(), 0) << "Stop balanced the start-up";
    EXPECT_EQ(CameraRegister(kScp), 0u) << "the camera's channel is closed again";
    EXPECT_TRUE(ThreadCountReturnsTo(threads)) << "no HAL thread left";
    rdma_->RdmaCleanup();  // again: nothing left to tear down
    EXPECT_EQ(provider_->Startups(), 0);
}

TEST_F(RdmaHal, QueueDepthsAgainstTheAdapterLimits) {
    plat::NdAdapterInfo limits = plat::TcpRdmaAdapter::DefaultLimits();
    // The receive depth is made the narrowest of the three, so that it decides the result.
    limits.maxCompletionQueueDepth = 32767;
    limits.maxReceiveQueueDepth = 1000;
    limits.maxInitiatorQueueDepth = 32607;
    ASSERT_NO_FATAL_FAILURE(Start(RdmaMode::kGvsp, limits));
    uint64_t count = 600;
    // 600 buffers are more than the adapter takes. The call fails and puts the highest possible
    // count, 500, in the argument: half the receive depth of 1000.
    EXPECT_EQ(rdma_->ValidateQPDepthSettings(device_, count), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(count, 500u);
    // A failed query: the fixed limits.
    for (const auto& [asked, rc, written] :
         {std::tuple{8192u, GC_ERR_RESOURCE_IN_USE, 8191u}, std::tuple{8191u, GC_ERR_SUCCESS, 8191u}}) {
        // The number says which call from now on fails, so the failure has to be set up again on
        // each pass.
        provider_->FailCall("Query", 1, plat::kNdNotSupported);
        LogLines log;
        count = asked;
        EXPECT_EQ(rdma_->ValidateQPDepthSettings(device_, count), rc) << asked;
        EXPECT_EQ(count, written);
        EXPECT_TRUE(log.Contains("Failed to query adapter. Err: ND_NOT_SUPPORTED"));
        EXPECT_EQ(provider_->Startups(), 0);
        // True in the first pass alone, which is why the text can name 8192.
        if (rc) {
            EXPECT_NE(tavric::testing::StoredEntries().front().message.find(
                          "Proposed numBuffers: [8192] > max rdma buffers: [8191]"),
                      std::string::npos);
        }
    }
    // When the start-up itself fails there is nothing to clean up; a clean-up here would take the
    // balance below 0. The two checks after it, a null device and an adapter that does not open,
    // must leave the balance at 0 as well.
    provider_->FailCall("Startup", 1, plat::kNdInsufficientResources);
    EXPECT_EQ(rdma_->ValidateQPDepthSettings(device_, count), GC_ERR_ERROR);
    EXPECT_EQ(provider_->Startups(), 0);
    EXPECT_EQ(rdma_->ValidateQPDepthSettings(nullptr, count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(provider_->Startups(), 0);
    provider_->FailCall("OpenAdapter", 1, plat::kNdInvalidAddress);
    {
        LogLines log;
        EXPECT_EQ(rdma_->ValidateQPDepthSettings(device_, count), GC_ERR_INVALID_ADDRESS);
        EXPECT_TRUE(
            log.Contains("HALGvspRDMA::ValidateQPDepthSettings():  Failed to open adapter. Err: ND_INVALID_ADDRESS"));
        EXPECT_TRUE(log.Contains("Confirm the NIC supports RDMA."));
    }
    EXPECT_EQ(provider_->Startups(), 0);
}

// Each fallible step of Start, failing in turn: its code, its text under Start's,
// the camera's channel closed again, no HAL thread left, the start-up balanced.
TEST_F(RdmaHal, EveryFailedStartStepIsUndone) {
    ASSERT_NO_FATAL_FAILURE(Start(RdmaMode::kGvsp));
    // One row for each provider call made to fail. A later row has more to undo: a failed
    // CompleteConnect leaves an adapter, a completion queue, a connector and a queue pair to
    // release.
    const struct {
        const char* operation;
        GC_ERROR code;
        const char* top;   // Start's entry
        const char* step;  // part of the failing step's own entry ("" when it is the top)
    } cases[] = {
        {"Startup", GC_ERR_ERROR, "NdStartup Failed. Err: ND_INSUFFICIENT_RESOURCES", ""},
        {"OpenAdapter", GC_ERR_INVALID_ADDRESS, "HALGvsp::Start(): Init Failed.",
         "Failed to open adapter. Err: ND_INSUFFICIENT_RESOURCES"},
        {"CreateOverlappedFile", GC_ERR_ERROR, "HALGvsp::Start(): Init Failed.",
         "Failed to create overlapped file. Err: ND_INSUFFICIENT_RESOURCES"},
        {"CreateCompletionQueue", GC_ERR_ERROR, "HALGvsp::Start(): CreateCQ Failed.",
         "Failed to create CQ. Err: ND_INSUFFICIENT_RESOURCES"},
        {"CreateConnector", GC_ERR_ERROR, "HALGvsp::Start(): CreateConnector Failed.",
         "Failed to create connector. Err: ND_INSUFFICIENT_RESOURCES"},
        {"CreateQueuePair", GC_ERR_ERROR, "HALGvsp::Start(): CreateQueuePair Failed.",
         "Failed to create QP. Err: ND_INSUFFICIENT_RESOURCES"},
        {"Bind", GC_ERR_ERROR, "HALGvsp::Start(): Connect Failed.", "Failed to bind queue pair to local address"},
        {"Connect", GC_ERR_ERROR, "HALGvsp::Start(): Connect Failed.",
         "Failed to connect queue pair to listening peer. Err: ND_INSUFFICIENT_RESOURCES"},
        {"CompleteConnect", GC_ERR_ERROR, "HALGvsp::Start(): CompleteConnect Failed.",
         "Failed to complete connection request. Err: C000009A"},
    };
    const size_t threadsBefore = ThreadCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        // Without this the entries of the row before would still be there when this row's are
        // read.
        tavric::testing::ClearStoredError();
        // A new HAL for every row, so that no state from the failed start before it can help or
        // hinder this one.
        rdma_ = std::make_unique<HALGvspRDMA>();
        // The same status is injected in every row. Most texts give its name; the one of
        // CompleteConnect prints it in hex, as C000009A.
        provider_->FailCall(c.operation, 1, plat::kNdInsufficientResources);
        StreamStartConfig config;
        config.deviceAccessMode = DEVICE_ACCESS_CONTROL;
        config.rdmaQueuePairDepth = 3;
        config.rdmaCompletionQueueDepth = 6;
        EXPECT_EQ(rdma_->Start(gev_, device_, config), c.code);
        // Entries run from the outside in: Start's own text is first and that of the step that
        // failed comes after it. A row without a step text has its cause in the first entry.
        const auto entries = tavric::testing::StoredEntries();
        ASSERT_FALSE(entries.empty());
        EXPECT_NE(entries.front().message.find(c.top), std::string::npos) << entries.front().message;
        if (*c.step) {
            ASSERT_GE(entries.size(), 2u);
            EXPECT_NE(entries[1].message.find(c.step), std::string::npos) << entries[1].message;
        }
        EXPECT_TRUE(ThreadCountReturnsTo(threadsBefore)) << "no HAL thread left";
        EXPECT_EQ(provider_->Startups(), 0);
        EXPECT_EQ(CameraRegister(kScp), 0u);
    }
}

// One buffer: every frame uses up the camera's credits, which is logged once each time.
TEST_F(RdmaHal, RunningOutOfCreditsIsLoggedOncePerTime) {
    ASSERT_NO_FATAL_FAILURE(Start(RdmaMode::kGvsp));
    LogLines log;
    ASSERT_NO_FATAL_FAILURE(StartStream(1));
    // Three credits, one each for leader, payload and trailer. A single frame spends them all, and
    // the camera has to wait until the buffer is queued again.
    ASSERT_TRUE(tavric::testing::Eventually([&] { return cam_->RdmaStats().credits >= 3; }));
    ASSERT_NO_FATAL_FAILURE(Acquisition(true));
    const std::string line = "GenTL::HALGvspRDMA::on_completion(): Device is out of credits.";
    // Counts from 1, so that the frame number is also the number of log lines expected so far.
    for (size_t frame = 1; frame <= 3; ++frame) {
        for (int i = 0; i < 3; ++i) Next();
        // The polling thread logs just after it hands the last receive on.
        EXPECT_TRUE(tavric::testing::Eventually([&] { return log.Count(line) >= frame; }, 1000ms));
        // The wait above stops at the first sufficient count; this check then rules out a second
        // line for the same frame. It must come before the buffer is queued, since that lets the
        // next frame use up the credits again.
        EXPECT_EQ(log.Count(line), frame);
        ASSERT_EQ(rdma_->QueueRdmaBuffer(buffers_[0]->handle), 0);
    }
    ASSERT_NO_FATAL_FAILURE(Acquisition(false));
    EXPECT_EQ(rdma_->Stop(gev_, device_, 0, DEVICE_ACCESS_CONTROL), 0);
}

// Each region of a GVSP buffer, its registration failing: the region's name in the
// text; the records made before stay until the tear-down.
TEST_F(RdmaHal, RegistrationFailuresNameTheRegion) {
    ASSERT_NO_FATAL_FAILURE(Start(RdmaMode::kGvsp));
    ASSERT_NO_FATAL_FAILURE(StartHal(1));
    const struct {
        const char* operation;
        int call;  // of the six regions: leader, payload, trailer, three credits
        const char* text;
    } cases[] = {
        {"CreateMemoryRegion", 1, "HALGvspRDMA::RegisterMemoryBuffer(leader) Failed to create MR. Err: ND_NO_MEMORY"},
        {"CreateMemoryRegion", 2, "HALGvspRDMA::RegisterMemoryBuffer(payload) Failed to create MR. Err: ND_NO_MEMORY"},
        {"CreateMemoryRegion", 3, "HALGvspRDMA::RegisterMemoryBuffer(trailer) Failed to create MR. Err: ND_NO_MEMORY"},
        {"CreateMemoryRegion", 4,
         "HALGvspRDMA::RegisterMemoryBuffer(upstream_msg) Failed to create MR. Err: ND_NO_MEMORY"},
        {"Register", 1, "HALGvspRDMA::RegisterMemoryBuffer(leader): Register failed. Err: ND_NO_MEMORY"},
        {"Register", 2, "HALGvspRDMA::RegisterMemoryBuffer(payload): Register failed. Err: ND_NO_MEMORY"},
        {"Register", 3, "HALGvspRDMA::RegisterMemoryBuffer(trailer): Register failed. Err: ND_NO_MEMORY"},
        {"Register", 5, "HALGvspRDMA::RegisterMemoryBuffer(upstream_msg): Register failed. Err: ND_NO_MEMORY"},
    };
    // Outlives the Stop at the end of the test, as it must: the records made from it stay
    // registered until then.
    TestBuffer b(kPayload, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LogLines log;
        // Records pile up from row to row, so each row measures from where the last one ended.
        const size_t before = rdma_->ReceiveRecordCount() + rdma_->CreditRecordCount();
        // The raw status that the texts above show as ND_NO_MEMORY. The call number counts from
        // here, not from the start of the test.
        provider_->FailCall(c.operation, c.call, static_cast<plat::NdStatus>(0xC0000017u));
        EXPECT_EQ(rdma_->RegisterMemoryBuffer(b.handle, 0), GC_ERR_ERROR);
        EXPECT_TRUE(log.Contains(c.text));
        // The regions before the failing one succeeded and keep their records. Failing call 5, for
        // example, leaves leader, payload, trailer and the first credit: 5 - 1 = 4 more.
        EXPECT_EQ(rdma_->ReceiveRecordCount() + rdma_->CreditRecordCount(), before + size_t(c.call - 1));
    }
    EXPECT_EQ(rdma_->Stop(gev_, device_, 0, DEVICE_ACCESS_CONTROL), 0);
    EXPECT_EQ(rdma_->ReceiveRecordCount() + rdma_->CreditRecordCount(), 0u);
}

TEST_F(RdmaHal, WithoutControlOnlyThePacketSizeIsWritten) {
    ASSERT_NO_FATAL_FAILURE(Start(RdmaMode::kGvsp));
    StreamStartConfig config;
    config.deviceAccessMode = DEVICE_ACCESS_READONLY;
    // SCDA and SCP, still 0 in the checks below, show that Start gave up before it told the camera
    // where to stream or opened the channel.
    EXPECT_EQ(rdma_->Start(gev_, device_, config), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(CameraRegister(kScps), 0x40000430u);
    EXPECT_EQ(CameraRegister(kScda), 0u);
    EXPECT_EQ(CameraRegister(kScp), 0u);
    EXPECT_EQ(provider_->Startups(), 0);
}

TEST_F(RdmaHal, ACameraGoneMidStreamEndsTheThreads) {
    ASSERT_NO_FATAL_FAILURE(Start(RdmaMode::kGvsp));
    ASSERT_NO_FATAL_FAILURE(StartStream(2));
    ASSERT_TRUE(tavric::testing::Eventually([&] { return cam_->RdmaStats().credits >= 6; }));
    ASSERT_NO_FATAL_FAILURE(Acquisition(true));
    // One whole frame is taken first, so that the camera goes away from a stream that is known to
    // be running.
    for (int i = 0; i < 3; ++i) Next();
    LogLines log;
    // Taken while the stream runs, so it includes the camera's threads, which belong to this
    // process, as well as the HAL's.
    const size_t threads = ThreadCount();
    cam_->Stop();
    ASSERT_TRUE(tavric::testing::Eventually(
        [&] { return log.Contains("HALGvspRDMA::DisconnectThread(): Terminating connection. Res: "); }, 1000ms));
    EXPECT_TRUE(tavric::testing::Eventually([&] { return ThreadCount() <= threads - 3; }, 500ms))
        << "the camera's threads are gone, the HAL's disconnect, worker and polling threads end";
    void* handle = nullptr;
    uint8_t* region = nullptr;
    // The camera may have filled the second buffer between the last frame taken and
    // its going; that frame's leader, payload and trailer are still handed out, then
    // nothing comes and the wait times out.
    GC_ERROR next = GC_ERR_SUCCESS;
    // Four tries at most: up to three completions of a second frame, and then the one that has to
    // time out.
    for (int taken = 0; taken <= 3 && next == GC_ERR_SUCCESS; ++taken)
        next = rdma_->GetNextRdmaBuffer(&handle, &region, nullptr, nullptr, 50);
    EXPECT_EQ(next, GC_ERR_TIMEOUT);
    EXPECT_EQ(rdma_->Stop(gev_, device_, 0, DEVICE_ACCESS_CONTROL), 0) << "SCP's time-out is passed over";
    EXPECT_EQ(provider_->Startups(), 0);
}

TEST_F(RdmaHal, APayloadLongerThanItsBufferBreaksTheConnectionUnwritten) {
    ASSERT_NO_FATAL_FAILURE(Start(RdmaMode::kGvsp));
    // One byte too many: 4097 bytes for a buffer of 4096. Set before the stream starts, so that
    // the first frame already has it.
    cam_->SetRdmaStreamFaults({.payload_extra_bytes = 1});
    ASSERT_NO_FATAL_FAILURE(StartStream(1));
    ASSERT_TRUE(tavric::testing::Eventually([&] { return cam_->RdmaStats().credits >= 3; }));
    LogLines log;
    ASSERT_NO_FATAL_FAILURE(Acquisition(true));
    // The leader has a region of its own and still fits; the overflow comes with the payload that
    // follows.
    const Completion leader = Next();
    EXPECT_EQ(leader.type, uint32_t(RdmaBufferType::BUFFER_TYPE_LEADER));
    EXPECT_TRUE(tavric::testing::Eventually([&] {
        return log.Contains("HALGvspRDMA::CQPollingThread(): ndResult.Status [ND_BUFFER_OVERFLOW] != ND_SUCCESS");
    }));
    EXPECT_TRUE(tavric::testing::Eventually(
        // Watched or found ended at once, when the test outran the thread's start.
        [&] { return log.Contains("HALGvspRDMA::DisconnectThread(): Terminating connection"); }))
        << log.All();
    EXPECT_EQ(std::count(buffers_[0]->memory.begin(), buffers_[0]->memory.end(), 0), long(kPayload))
        << "registration zeroed the buffer; the longer payload wrote nothing";
    EXPECT_EQ(rdma_->Stop(gev_, device_, 0, DEVICE_ACCESS_CONTROL), 0);
}

// The packet size follows the RoCE frame size of the host adapter's properties,
// within what SCPS can carry; an address no host adapter has is never asked about.
TEST_F(RdmaHal, ThePacketSizeFollowsTheAdaptersFrameSize) {
    ASSERT_NO_FATAL_FAILURE(Start(RdmaMode::kGvsp));
    uint32_t elsewhere = 0;
    ASSERT_TRUE(plat::ParseIpv4("10.99.0.1", &elsewhere));
    using Properties = std::map<std::string, std::string>;
    // The packet size is the frame size plus 48: 4096 gives 4144 or 0x1030, 2048 gives 0x830. Text
    // without leading digits, 0, or a number above 65535 falls back to 1024, which gives 0x430. In
    // the row with two properties the map sorts the name with the asterisk first, yet RoCEMtu
    // wins: the order of the lookup decides, not the order of the map.
    const struct {
        const char* what;
        Properties properties;
        uint32_t scps;
        // Rows that leave this out get true; the last one alone uses an address that the host does
        // not have.
        bool hostAddress = true;
    } cases[] = {
        {"none", {}, 0x40000430},
        {"4096", {{"RoceFrameSize", "4096"}}, 0x40001030},
        {"no digits", {{"RoceFrameSize", "abc"}}, 0x40000430},
        {"0", {{"RoceFrameSize", "0"}}, 0x40000430},
        {"past 16 bits", {{"RoceFrameSize", "70000"}}, 0x40000430},
        {"digits first", {{"RoCEMtu", "2048 bytes"}}, 0x40000830},
        {"two properties: the first asked for",
         {{"RoCEMtu", "2048"}, {"*NetworkDirectRoCEFrameSize", "4096"}},
         0x40000830},
        {"no host adapter with the address", {{"RoceFrameSize", "4096"}}, 0x40000430, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plat::TcpRdmaAdapter adapter;
        // In the last row the provider does list an adapter with this address and a frame size of
        // 4096. The default still comes out, because no interface of the host carries the address.
        adapter.addressNbo = c.hostAddress ? hostNbo_ : elsewhere;
        adapter.properties = c.properties;
        // Replaces the provider that Start installed; each row needs an adapter with properties of
        // its own.
        plat::SetNetworkDirectProvider(
            std::make_shared<plat::TcpRdmaProvider>(std::vector<plat::TcpRdmaAdapter>{adapter}));
        tavric::testing::RegisterHal camera;
        uint32_t packetSize = 0;
        EXPECT_EQ(ConfigureRdmaPacketSize(&camera, nullptr, plat::Ipv4Endpoint{adapter.addressNbo, 0}, packetSize), 0);
        EXPECT_EQ(camera.Reg(kScps), c.scps);
        // The caller gets the plain size, the low 16 bits, without the flag in the upper half of
        // the register.
        EXPECT_EQ(packetSize, c.scps & 0xFFFF);
    }
}

// The host's adapter set down while streaming: the removal watch tears the
// connection down once and the stop returns; set up again, a new start streams.
TEST_F(RdmaHal, TheHostAdapterSetDownEndsTheStream) {
    ASSERT_NO_FATAL_FAILURE(Start(RdmaMode::kGvsp));
    ASSERT_NO_FATAL_FAILURE(StartStream(2));
    // The watch is added after the stream is running. It is what notices the change of the
    // interface later in this test.
    ASSERT_EQ(rdma_->RegisterNicStateChangeHandler(device_), 0);
    ASSERT_TRUE(tavric::testing::Eventually([&] { return cam_->RdmaStats().credits >= 6; }));
    ASSERT_NO_FATAL_FAILURE(Acquisition(true));
    for (int i = 0; i < 3; ++i) Next();
    LogLines log;
    const std::string removal =
        "HALGvspRDMA::HostInterfaceStatusEventHandler(): NIC removal detected. Aborting RDMA stream.";
    ASSERT_EQ(std::system(("ip link set " + pair_->HostInterface() + " down").c_str()), 0);
    ASSERT_TRUE(tavric::testing::Eventually([&] { return log.Contains(removal); }, 2000ms));
    // The balance reaches 0 before Stop is called, so it was the watch that tore the connection
    // down.
    EXPECT_TRUE(tavric::testing::Eventually([&] { return provider_->Startups() == 0; })) << "torn down";
    // The camera cannot be told over a link that is down: the write's failure.
    (void)rdma_->Stop(gev_, device_, 0, DEVICE_ACCESS_CONTROL);
    EXPECT_EQ(rdma_->ReceiveRecordCount(), 0u);
    EXPECT_EQ(log.Count(removal), 1u);

    ASSERT_EQ(std::system(("ip link set " + pair_->HostInterface() + " up").c_str()), 0);
    // The link needs some time after it is set up. A register read that succeeds shows that the
    // control channel works again, which the new start depends on.
    ASSERT_TRUE(tavric::testing::Eventually(
        [&] {
            uint32_t scp = 0;
            return gev_->ReadReg(device_, kScp, &scp) == 0;
        },
        5000ms));
    // The old HAL has to go before the buffers it had registered. The list must then be emptied
    // because StartStream appends to it but queues from index 0, which would pick the old buffers.
    rdma_ = std::make_unique<HALGvspRDMA>();
    buffers_.clear();
    // The camera's counter goes on across streams, so the new stream's six credits, three for each
    // of two buffers, are counted from here.
    const uint64_t credits = cam_->RdmaStats().credits;
    ASSERT_NO_FATAL_FAILURE(StartStream(2));
    ASSERT_TRUE(tavric::testing::Eventually([&] { return cam_->RdmaStats().credits >= credits + 6; }));
    const Completion leader = Next();
    EXPECT_EQ(leader.type, uint32_t(RdmaBufferType::BUFFER_TYPE_LEADER));
    EXPECT_EQ(leader.handle, buffers_[0]->handle);
    ASSERT_NO_FATAL_FAILURE(Acquisition(false));
    EXPECT_EQ(rdma_->Stop(gev_, device_, 0, DEVICE_ACCESS_CONTROL), 0);
}

}  // namespace
}  // namespace GenTL
