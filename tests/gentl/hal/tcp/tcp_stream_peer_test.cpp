// The TCP stream against the camera emulator's TCP stream channel, end to end in a
// namespace pair made by each test: blocks cut into pieces with pauses longer than
// the receive time-out, a length field that disagrees, a connection the camera
// closes mid-block, and a camera that does not listen.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "camemu/emulator.h"
#include "gentl/api/gentl.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/hal/tcp/data_stream_gev_tcp.h"
#include "gentl/hal/tcp/hal_gvsp_tcp.h"
#include "gentl/hal/stream_channel_negotiation.h"
#include "gentl/modules/device.h"
#include "netns/netns_pair.h"
#include "tests/gentl/modules/stored_error.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/emulated_sensor.h"

namespace GenTL {
namespace {

using namespace std::chrono_literals;
using namespace gvsp_reg;
using tavric::testing::NetnsPair;
using tavric::testing::StoredEntries;

// Runs the TCP stream class and the control HAL, without the C functions, against an emulated
// camera whose stream channel can be made to misbehave. StartCamera sets the faults, starts the
// camera, finds and opens it, takes control and opens the stream; only then can Buffers, Info and
// Acquire be used. A test announces buffers, starts the host's stream and then the camera, and
// afterwards stops them in the opposite order before flushing and revoking. What differs is the
// fault: pauses inside a block, a wrong length, no queued buffer, a closed connection or a port
// nobody listens on.
constexpr uint32_t kCcp = 0x0A00;
constexpr uint32_t kSide = 1024;
// One byte a pixel in Mono8: 1024 * 1024 = 1,048,576 bytes.
constexpr uint32_t kImageBytes = kSide * kSide;

using tavric::testing::DescribedRegister;
constexpr auto BeamSample = tavric::testing::Mono8BeamSample;

class TcpPeer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        // Stored errors outlive a test, so old entries are dropped before the new test can read
        // them.
        tavric::testing::ClearStoredError();
    }
    // The stream goes first because it was given pointers to the HAL, the device and the parent.
    // The device and the adapter are closed while the camera still runs. Each is checked because
    // StartCamera may have stopped halfway.
    void TearDown() override {
        stream_.reset();
        if (device_) hal_.CloseDevice(device_);
        if (adapter_) hal_.CloseInterface(adapter_);
        if (cam_) cam_->Stop();
    }
    // Starts the camera (after `before` ran in its namespace) and opens it with control.
    void StartCamera(const tavric::camemu::TcpStreamFaults& faults, const std::function<void()>& before = {}) {
        tavric::camemu::EmulatorConfig cfg;
        cfg.sensor_width = kSide;
        cfg.sensor_height = kSide;
        // A minute is far above the longest single wait here, 10 seconds, so control does not
        // lapse while a test sits waiting for a block.
        cfg.heartbeat_timeout_ms = 60000;
        std::string why;
        // The callback runs before the camera starts, so the faults hold from the first connection
        // and `before` can take the stream port ahead of the emulator.
        cam_ = tavric::testing::StartCameraInPair(*pair_, cfg, &why, [&](tavric::camemu::Emulator& camera) {
            camera.SetTcpStreamFaults(faults);
            if (before) before();
        });
        ASSERT_TRUE(cam_) << why;
        std::vector<std::string> ids;
        ASSERT_EQ(hal_.GetInterfaces(ids), 0);
        uint32_t host = 0;
        tavric::platform::ParseIpv4(pair_->HostAddress(), &host);
        // The host may have several interfaces, and only the one in the namespace pair reaches the
        // camera. Both addresses are compared in network byte order.
        for (const auto& e : hal_.Interfaces())
            if (e.address.addressNbo == host) {
                ASSERT_EQ(hal_.OpenInterface(e.id, &adapter_), 0);
            }
        ASSERT_NE(adapter_, nullptr);
        DiscoveredDevices found;
        // One search of 300 ms may come too early for a camera that has just started, so it is
        // repeated until something is found or 10 seconds have passed.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (found.empty() && std::chrono::steady_clock::now() < deadline) hal_.GetDevices(adapter_, found, 300);
        ASSERT_FALSE(found.empty());
        ASSERT_EQ(hal_.OpenDevice(adapter_, found[0].second, &device_), 0);
        hal_.SetConnected(device_, true);
        // No device module is open here to take control, so the test writes the privilege register
        // itself. This comes before the feature writes, which a camera accepts only from the
        // application in control.
        ASSERT_EQ(hal_.WriteReg(device_, kCcp, 0x00000002), 0);
        Feature("Width", kSide);
        Feature("Height", kSide);
        stream_ = std::make_unique<DataStreamGevTCP>(&hal_, device_, &parent_, reinterpret_cast<DEV_HANDLE>(0x1), 1,
                                                     DEVICE_ACCESS_CONTROL);
        ASSERT_EQ(stream_->Open(nullptr), 0);
        // Blocks are then delivered in the order they arrived, which the comparison of consecutive
        // block ids relies on.
        const uint64_t mode = kOldestFirst;
        ASSERT_EQ(stream_->SetInfo(STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, &mode, sizeof mode), 0);
    }
    void Feature(const std::string& name, uint32_t value) {
        const uint32_t address = DescribedRegister(cam_->Xml(), name);
        // An address of 0 is taken to mean that the feature was not found; going on would write
        // the value into whatever register is at 0.
        ASSERT_NE(address, 0u) << name;
        ASSERT_EQ(hal_.WriteReg(device_, address, value), 0) << name;
    }
    // Each buffer is announced and queued at once, so a test that needs an unqueued buffer has to
    // announce it itself. With extraBytes = 1000 the capacity is 1,049,576 bytes.
    std::vector<BUFFER_HANDLE> Buffers(int n, size_t extraBytes = 0) {
        std::vector<BUFFER_HANDLE> hs(n);
        for (auto& h : hs) {
            EXPECT_EQ(stream_->AllocAndAnnounceBuffer(kImageBytes + extraBytes, nullptr, &h), 0);
            EXPECT_EQ(stream_->QueueBuffer(h), 0);
        }
        return hs;
    }
    // T must match the type the command writes, for instance uint8_t* for the base address. A
    // failed query fails the test but lets it go on.
    template <typename T>
    T Info(BUFFER_HANDLE h, BUFFER_INFO_CMD cmd) {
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
        EXPECT_EQ(stream_->GetInfo(cmd, &type, &v, &size), 0);
        return v;
    }
    void Acquire(bool on) { Feature(on ? "AcquisitionStart" : "AcquisitionStop", 1); }

    std::unique_ptr<NetnsPair> pair_;
    std::unique_ptr<tavric::camemu::Emulator> cam_;
    HALGev hal_;
    AdapterHandle* adapter_ = nullptr;
    DeviceHandle* device_ = nullptr;
    Device parent_;
    // Declared after hal_ and parent_, whose addresses it holds, so it would be destroyed before
    // them even without the reset in TearDown.
    std::unique_ptr<DataStreamGevTCP> stream_;
};

TEST_F(TcpPeer, BlocksInPiecesWithLongPausesArriveWhole) {
    // With 400,000 bytes a piece an image of 1,048,576 bytes needs at least three, so each block
    // is interrupted by pauses of 250 ms that the receiver must sit out without giving it up.
    ASSERT_NO_FATAL_FAILURE(StartCamera({.piece_bytes = 400000, .pause = 250ms}));
    const auto buffers = Buffers(3);
    // The text after << is evaluated only when the check fails, so the stored entry is not indexed
    // after a successful start.
    ASSERT_EQ(stream_->StartAcquisition(0, GENTL_INFINITE), 0) << StoredEntries()[0].message;
    uint32_t host = 0;
    tavric::platform::ParseIpv4(pair_->HostAddress(), &host);
    // ParseIpv4 gives network byte order, while the register is read as a plain number, hence the
    // conversion.
    EXPECT_EQ(cam_->ReadRegister(kScda), ntohl(host));
    EXPECT_EQ(cam_->ReadRegister(kScp), kTcpStreamPort);
    Acquire(true);
    std::vector<uint64_t> ids;
    std::vector<uint8_t> expected(kImageBytes);
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x)
            expected[y * kSide + x] = BeamSample(tavric::camemu::BeamParams{}, int(x), int(y), kSide, kSide);
    // The three buffers are not queued again, so each holds its own block and the ids can be
    // compared afterwards.
    for (int i = 0; i < 3; ++i) {
        // Returns once a block has begun, well before it is whole; the wait for the buffer below
        // covers the remaining pieces and their pauses.
        EXPECT_EQ(stream_->WaitForNextLeader(5000), 0);
        BUFFER_HANDLE h = nullptr;
        ASSERT_EQ(stream_->WaitOnNewBuffer(&h, 10000), 0) << i;
        EXPECT_EQ(Info<bool8_t>(h, BUFFER_INFO_IS_INCOMPLETE), false);
        EXPECT_EQ(Info<size_t>(h, BUFFER_INFO_SIZE_FILLED), kImageBytes);
        EXPECT_EQ(Info<size_t>(h, BUFFER_INFO_DATA_SIZE), kImageBytes);
        EXPECT_EQ(Info<size_t>(h, BUFFER_INFO_SIZE), kImageBytes);
        EXPECT_EQ(Info<size_t>(h, BUFFER_INFO_DELIVERED_IMAGEHEIGHT), kSide);
        ids.push_back(Info<uint64_t>(h, BUFFER_INFO_FRAMEID));
        auto* base = Info<uint8_t*>(h, BUFFER_INFO_BASE);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), base)) << "block " << ids.back();
    }
    // The emulator's block ids, in order; the last one sent is at least the last seen
    // (the camera counts a block once its send has returned, which may come after the
    // host has read it whole).
    EXPECT_EQ(ids[1], ids[0] + 1);
    EXPECT_EQ(ids[2], ids[1] + 1);
    EXPECT_TRUE(tavric::testing::Eventually([&] { return cam_->Stats().last_block_id >= ids[2]; }))
        << cam_->Stats().last_block_id << " < " << ids[2];
    // The camera stops sending before the host closes the channel. The stop then sets the camera's
    // SCP register back to 0, as checked below.
    Acquire(false);
    ASSERT_EQ(stream_->StopAcquisition(0), 0);
    EXPECT_EQ(cam_->ReadRegister(kScp), 0u);
    // Flushing takes the buffers out of the queues first, so none is still in use when it is
    // revoked.
    ASSERT_EQ(stream_->FlushQueue(ACQ_QUEUE_ALL_DISCARD), 0);
    for (auto h : buffers) EXPECT_EQ(stream_->RevokeBuffer(h, nullptr, nullptr), 0);
}

// Buffers 1000 bytes larger than the payload (as consumers often announce them): each
// block still ends where its length says, so every frame arrives complete and exact.
TEST_F(TcpPeer, BuffersLargerThanThePayloadTakeEveryBlockWhole) {
    ASSERT_NO_FATAL_FAILURE(StartCamera({}));
    const auto buffers = Buffers(4, 1000);
    ASSERT_EQ(stream_->StartAcquisition(0, GENTL_INFINITE), 0);
    Acquire(true);
    std::vector<uint8_t> expected(kImageBytes);
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x)
            expected[y * kSide + x] = BeamSample(tavric::camemu::BeamParams{}, int(x), int(y), kSide, kSide);
    // Twenty blocks through four buffers use the memory again and again. A receiver that read
    // until a buffer was full would take the first 1000 bytes of the next block, and the following
    // frames would no longer match.
    for (int i = 0; i < 20; ++i) {
        BUFFER_HANDLE h = nullptr;
        ASSERT_EQ(stream_->WaitOnNewBuffer(&h, 10000), 0) << i;
        EXPECT_EQ(Info<bool8_t>(h, BUFFER_INFO_IS_INCOMPLETE), false) << i;
        EXPECT_EQ(Info<size_t>(h, BUFFER_INFO_SIZE_FILLED), kImageBytes) << i;
        // Compares the image bytes only; the 1000 bytes behind them are not looked at.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), Info<uint8_t*>(h, BUFFER_INFO_BASE))) << i;
        ASSERT_EQ(stream_->QueueBuffer(h), 0);
    }
    Acquire(false);
    ASSERT_EQ(stream_->StopAcquisition(0), 0);
    ASSERT_EQ(stream_->FlushQueue(ACQ_QUEUE_ALL_DISCARD), 0);
    for (auto b : buffers) EXPECT_EQ(stream_->RevokeBuffer(b, nullptr, nullptr), 0);
}

TEST_F(TcpPeer, ALengthFieldOneTooLargeMarksTheBufferIncomplete) {
    // The camera announces one byte more than the image has, and the buffers hold exactly the
    // image, so the announced 1,048,577 bytes do not fit.
    ASSERT_NO_FATAL_FAILURE(StartCamera({.length_offset = 1}));
    const auto buffers = Buffers(2);
    ASSERT_EQ(stream_->StartAcquisition(0, GENTL_INFINITE), 0);
    Acquire(true);
    BUFFER_HANDLE h = nullptr;
    ASSERT_EQ(stream_->WaitOnNewBuffer(&h, 10000), 0);
    EXPECT_EQ(Info<bool8_t>(h, BUFFER_INFO_IS_INCOMPLETE), true);
    EXPECT_EQ(Info<size_t>(h, BUFFER_INFO_DATA_SIZE), kImageBytes + 1);
    // At least one, not exactly one: the camera keeps sending, and another faulty block may be
    // counted before this query.
    EXPECT_GE(StreamInfo(STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT), 1u);
    Acquire(false);
    ASSERT_EQ(stream_->StopAcquisition(0), 0);
    ASSERT_EQ(stream_->FlushQueue(ACQ_QUEUE_ALL_DISCARD), 0);
    for (auto b : buffers) EXPECT_EQ(stream_->RevokeBuffer(b, nullptr, nullptr), 0);
}

// No buffer queued when a block begins: it goes into the spare and reaches a
// buffer queued before the block ends; the next one, with nothing queued, is
// dropped and counted.
TEST_F(TcpPeer, ABlockWithoutAQueuedBufferGoesIntoTheSpare) {
    ASSERT_NO_FATAL_FAILURE(StartCamera({.piece_bytes = 400000, .pause = 250ms}));
    BUFFER_HANDLE h = nullptr;
    // Announced without Buffers(), which would queue it; the first block must find the queue
    // empty.
    ASSERT_EQ(stream_->AllocAndAnnounceBuffer(kImageBytes, nullptr, &h), 0);
    ASSERT_EQ(stream_->StartAcquisition(0, GENTL_INFINITE), 0);
    Acquire(true);
    // Once the leader is seen the block has begun without a buffer. The 250 ms pauses leave time
    // to queue one before the block ends.
    ASSERT_EQ(stream_->WaitForNextLeader(5000), 0);
    ASSERT_EQ(stream_->QueueBuffer(h), 0);
    BUFFER_HANDLE got = nullptr;
    ASSERT_EQ(stream_->WaitOnNewBuffer(&got, 10000), 0);
    EXPECT_EQ(got, h);
    EXPECT_EQ(Info<bool8_t>(h, BUFFER_INFO_IS_INCOMPLETE), false);
    // The index is 524,288 + 512 = 524,800, the pixel at row 512, column 512. One sample from the
    // middle shows that the image reached the queued buffer.
    EXPECT_EQ(Info<uint8_t*>(h, BUFFER_INFO_BASE)[kImageBytes / 2 + kSide / 2],
              BeamSample(tavric::camemu::BeamParams{}, kSide / 2, kSide / 2, kSide, kSide));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The buffer is not queued again after its delivery, so a later block finds nothing and is
    // dropped. The time of that is up to the camera, so the counter is polled for up to 10
    // seconds.
    while (StreamInfo(STREAM_INFO_NUM_UNDERRUN) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(StreamInfo(STREAM_INFO_NUM_UNDERRUN), 1u);
    EXPECT_GE(StreamInfo(STREAM_INFO_MISSED_IMAGE_COUNT), 1u);
    Acquire(false);
    ASSERT_EQ(stream_->StopAcquisition(0), 0);
    ASSERT_EQ(stream_->FlushQueue(ACQ_QUEUE_ALL_DISCARD), 0);
    EXPECT_EQ(stream_->RevokeBuffer(h, nullptr, nullptr), 0);
}

// The camera closes the connection mid-block: nothing is delivered, the receive
// thread stops reading and the stop returns at once.
TEST_F(TcpPeer, AConnectionClosedMidBlockEndsTheReading) {
    // 5000 bytes is a small part of the 1,048,576 in an image, so the connection ends inside the
    // first block.
    ASSERT_NO_FATAL_FAILURE(StartCamera({.close_after_bytes = 5000}));
    const auto buffers = Buffers(2);
    ASSERT_EQ(stream_->StartAcquisition(0, GENTL_INFINITE), 0);
    Acquire(true);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (cam_->TcpHostConnected() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    // Only after the camera has dropped the connection does the wait below mean something: its
    // time-out then shows that the partial block is not handed out, not even as incomplete.
    EXPECT_FALSE(cam_->TcpHostConnected());
    BUFFER_HANDLE h = nullptr;
    EXPECT_EQ(stream_->WaitOnNewBuffer(&h, 500), GC_ERR_TIMEOUT);
    // Feature writes use the control channel, which is separate from the closed stream connection
    // and still works.
    Acquire(false);
    const auto stopAt = std::chrono::steady_clock::now();
    ASSERT_EQ(stream_->StopAcquisition(0), 0);
    // Bounds the stop at one second, so a receive thread still waiting for the missing bytes would
    // show up here.
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 1s);
    ASSERT_EQ(stream_->FlushQueue(ACQ_QUEUE_ALL_DISCARD), 0);
    for (auto b : buffers) EXPECT_EQ(stream_->RevokeBuffer(b, nullptr, nullptr), 0);
}

// Port 58243 held (bound, not listening) in the camera's namespace: the emulator
// cannot listen and a connect is refused.
TEST_F(TcpPeer, ACameraThatDoesNotListenRefusesTheStart) {
    int holder = -1;
    // Binding without listening keeps the port occupied, so the emulator cannot use it and
    // connection attempts are refused. The socket stays in the namespace it was created in and
    // holds the port after the callback returns, until it is closed at the end of the test.
    ASSERT_NO_FATAL_FAILURE(StartCamera({}, [&] {
        holder = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kTcpStreamPort);
        inet_pton(AF_INET, pair_->CameraAddress().c_str(), &a.sin_addr);
        ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }));
    const auto buffers = Buffers(1);
    // Opening the camera may have stored errors of its own; clearing them makes the count of two
    // below belong to this start alone.
    tavric::testing::ClearStoredError();
    EXPECT_EQ(stream_->StartAcquisition(0, GENTL_INFINITE), GC_ERR_ABORT);
    EXPECT_FALSE(stream_->IsGrabbing());
    const auto stored = StoredEntries();
    // The connection's own text, under the stream's start.
    ASSERT_EQ(stored.size(), 2u);
    // The later entry is the cause: index 0 is the stream's start, index 1 the connection that
    // failed beneath it.
    EXPECT_EQ(stored[1].code, GC_ERR_ABORT);
    EXPECT_EQ(stored[1].message, "GenTL::TCPSocket::OpenAndConnectSocket Failed : 10061");
    EXPECT_EQ(cam_->ReadRegister(kScp), kTcpStreamPort);  // left as the start wrote it
    // The start failed but the buffer is still queued from Buffers, so it is flushed before it is
    // revoked as after a normal run.
    ASSERT_EQ(stream_->FlushQueue(ACQ_QUEUE_ALL_DISCARD), 0);
    for (auto b : buffers) EXPECT_EQ(stream_->RevokeBuffer(b, nullptr, nullptr), 0);
    ::close(holder);
}

}  // namespace
}  // namespace GenTL
