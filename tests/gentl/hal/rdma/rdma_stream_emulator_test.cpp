// The device's RDMA stream end to end through the producer's C functions: the
// camera emulator in a namespace pair streaming 1280 x 1024 Mono12 over its RDMA
// channel, the Network Direct stand-in on the host address (TAVRIC_RDMA_ADAPTERS),
// in GVSP and GenDC mode, into eight consumer buffers.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camemu/emulator.h"
#include "gentl/exports/library_state.h"
#include "gentl/api/gentl.h"
#include "gentl/hal/rdma/data_stream_gev_rdma.h"
#include "netns/netns_pair.h"
#include "platform/network_direct.h"
#include "support/scoped_work_dir.h"
#include "tests/gentl/hal/rdma/log_lines.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/camera_program.h"
#include "tests/support/emulated_sensor.h"
#include "tests/support/emulator_sensor.h"
#include "tests/support/interface_mac_id.h"

namespace GenTL {
namespace {

using namespace std::chrono_literals;
using tavric::camemu::RdmaMode;
using tavric::testing::NetnsPair;

// Streams 1280 x 1024 frames from an emulated camera over RDMA and checks them through the C
// interface a consumer would use. The fixture makes the namespace pair; Open starts the camera and
// then calls OpenDevice, which goes from the library down to an open stream with eight queued
// buffers. StartStreaming, Stream and NextAndRequeue work on the handles left in the members, so
// OpenDevice has to succeed first. Two tests compare whole frames in GVSP and GenDC mode, and two
// cut the stream off, by killing the camera or setting the host's link down. TearDown releases
// whatever the members still hold.
constexpr uint32_t kWidth = 1280, kHeight = 1024, kMono12 = 0x01100005;
// Mono12 takes two bytes a sample here: 1280 * 1024 * 2 = 2,621,440 bytes a frame.
constexpr uint64_t kFrameBytes = uint64_t(kWidth) * kHeight * 2;
constexpr uint32_t kScps = 0x0D04;
constexpr int kBuffers = 8;
#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer slows every copy several times over: fewer and slower frames keep
// the consumer ahead of the camera.
constexpr int kFrames = 20;
constexpr double kFrameRate = 10;
#else
// Both settings stream for about two seconds: 100 frames at 50 per second here, 20 at 10 above.
constexpr int kFrames = 100;
constexpr double kFrameRate = 50;
#endif
constexpr uint64_t kStreamBufferHandlingMode = 0x0400;  // of the stream's port

// The noise-free Mono12 frame: each sample a 16-bit little-endian value.
std::vector<uint8_t> BeamFrame(const tavric::camemu::BeamParams& b) {
    std::vector<uint8_t> out(kFrameBytes);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint16_t s = tavric::testing::EmulatorSensorSample(b, int(x), int(y), kWidth, kHeight);
            // Two bytes a sample and no padding between rows: x = 3, y = 1 lands at (1280 + 3) * 2
            // = 2566. A sample of 0x0ABC is stored there as BC, then 0A.
            const size_t at = (size_t(y) * kWidth + x) * 2;
            out[at] = uint8_t(s);
            out[at + 1] = uint8_t(s >> 8);
        }
    return out;
}

// The handles are filled from tl_ down to event_ as OpenDevice advances. A non-null ds_ tells
// TearDown that there is a stream to dismantle, so a test that closes the stream itself must set
// it back to null.
class RdmaStreamOnEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterRdmaStreamClass();
        std::string why;
        pair_ = NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        cwd_ = std::make_unique<tavric::testing::ScopedWorkDir>();
    }
    // GoogleTest runs this after a skipped SetUp and after a failed assertion too, so each member
    // may still be null. The stream's return codes are ignored because a test may already have
    // stopped it.
    void TearDown() override {
        if (ds_) {
            DSStopAcquisition(ds_, ACQ_STOP_FLAGS_DEFAULT);
            DSFlushQueue(ds_, ACQ_QUEUE_ALL_DISCARD);
            for (BUFFER_HANDLE h : buffers_) DSRevokeBuffer(ds_, h, nullptr, nullptr);
            if (event_) GCUnregisterEvent(ds_, EVENT_NEW_BUFFER);
            DSClose(ds_);
        }
        // The library closes while the emulator is still running, so closing the device does not
        // have to wait for a camera that no longer answers.
        if (IsLibInitialized()) GCCloseLib();
        if (cam_) cam_->Stop();
        cam_.reset();
        tavric::platform::SetNetworkDirectProvider(nullptr);
        // The environment belongs to the whole process, so a value left here would reach the next
        // test's library start.
        unsetenv("TAVRIC_RDMA_ADAPTERS");
        cwd_.reset();
        pair_.reset();
    }

    // The camera in an RDMA mode, then OpenDevice.
    void Open(RdmaMode mode, const std::string& adapterSuffix = "") {
        tavric::camemu::EmulatorConfig cfg;
        cfg.interface_name = pair_->CameraInterface();
        cfg.sensor_width = kWidth;
        cfg.sensor_height = kHeight;
        // Without noise a frame can be calculated beforehand and compared byte for byte; beam_
        // keeps the same parameters for BeamFrame.
        cfg.beam.noise = 0;
        cfg.rdma = mode;
        beam_ = cfg.beam;
        std::string error;
        cam_ = tavric::testing::StartCameraInPair(*pair_, cfg, &error);
        ASSERT_TRUE(cam_) << error;
        // A failed ASSERT leaves only the function it stands in. The wrapper passes the failure
        // on, so Open does not return as if the device were open.
        ASSERT_NO_FATAL_FAILURE(OpenDevice(adapterSuffix));
    }
    // The stand-in on the host address (with its adapter entry's suffix), the
    // device opened with control, the RDMA stream open with its buffers queued.
    void OpenDevice(const std::string& adapterSuffix = "") {
        // Set before GCInitLib so that the adapter entry is in place when the library starts. The
        // entry is the host address followed by the suffix, for instance "=4096".
        setenv("TAVRIC_RDMA_ADAPTERS", (pair_->HostAddress() + adapterSuffix).c_str(), 1);
        ASSERT_EQ(GCInitLib(), 0);
        ASSERT_EQ(TLOpen(&tl_), 0);
        ASSERT_EQ(TLOpenInterface(tl_, tavric::testing::InterfaceMacId(pair_->HostInterface()).c_str(), &iface_), 0);
        uint32_t count = 0;
        // A camera that has only just started may miss the first search, so up to five rounds of
        // 300 ms are made, ending at the first that finds a device.
        for (int round = 0; round < 5 && count == 0; ++round) {
            bool8_t changed = 0;
            ASSERT_EQ(IFUpdateDeviceList(iface_, &changed, 300), 0);
            ASSERT_EQ(IFGetNumDevices(iface_, &count), 0);
        }
        ASSERT_EQ(count, 1u);
        ASSERT_EQ(IFOpenDevice(iface_, "EMU0001", DEVICE_ACCESS_CONTROL, &dev_), 0);
        ASSERT_EQ(DevGetPort(dev_, &remote_), 0);
        ASSERT_EQ(DevOpenDataStream(dev_, "2", &ds_), 0);
        ASSERT_EQ(WriteFeature("PixelFormat", kMono12, 4), 0);
        ASSERT_EQ(WriteFloat("AcquisitionFrameRate", kFrameRate), 0);
        // Oldest first: a delivered buffer stays the consumer's, none is taken back.
        const int64_t oldestFirst = 0;
        size_t size = sizeof oldestFirst;
        // The stream's own port gets the eight bytes in host order, unlike the camera's registers,
        // which WriteFeature sends with the highest byte first.
        ASSERT_EQ(GCWritePort(ds_, kStreamBufferHandlingMode, &oldestFirst, &size), 0);
        for (int i = 0; i < kBuffers; ++i) {
            BUFFER_HANDLE h = nullptr;
            ASSERT_EQ(DSAllocAndAnnounceBuffer(ds_, kFrameBytes, nullptr, &h), 0);
            ASSERT_EQ(DSQueueBuffer(ds_, h), 0);
            buffers_.push_back(h);
        }
        ASSERT_EQ(GCRegisterEvent(ds_, EVENT_NEW_BUFFER, &event_), 0);
    }
    // The register address comes from the camera's XML. When the camera is a separate program,
    // cam_ is null and a default Emulator supplies the XML, so this relies on both describing a
    // feature at the same address.
    GC_ERROR WriteFeature(const char* name, uint64_t value, size_t bytes) {
        const std::string xml = cam_ ? cam_->Xml() : tavric::camemu::Emulator({}).Xml();
        const uint32_t address = tavric::testing::DescribedRegister(xml, name);
        uint8_t be[8] = {};
        // Highest byte first: for 0x01100005 in 4 bytes the shifts are 24, 16, 8 and 0, giving 01
        // 10 00 05.
        for (size_t i = 0; i < bytes; ++i) be[i] = uint8_t(value >> (8 * (bytes - 1 - i)));
        size_t size = bytes;
        return GCWritePort(remote_, address, be, &size);
    }
    // Sends the bit pattern of the double, not a rounded integer: 50.0 is 0x4049000000000000 and
    // leaves as 40 49 followed by six zero bytes.
    GC_ERROR WriteFloat(const char* name, double value) {
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return WriteFeature(name, bits, 8);
    }
    uint32_t ReadRegister(uint32_t address) {
        uint8_t be[4] = {};
        size_t size = 4;
        EXPECT_EQ(GCReadPort(remote_, address, be, &size), 0);
        return uint32_t(be[0]) << 24 | uint32_t(be[1]) << 16 | uint32_t(be[2]) << 8 | be[3];
    }
    // T must have the size and type the command delivers. The check is an EXPECT because a fatal
    // assertion cannot leave a function that returns a value.
    template <typename T>
    T BufferInfo(BUFFER_HANDLE h, BUFFER_INFO_CMD cmd) {
        T v{};
        INFO_DATATYPE type = 0;
        size_t size = sizeof v;
        EXPECT_EQ(DSGetBufferInfo(ds_, h, cmd, &type, &v, &size), 0) << cmd;
        return v;
    }
    template <typename T>
    T StreamInfo(STREAM_INFO_CMD cmd) {
        T v{};
        INFO_DATATYPE type = 0;
        size_t size = sizeof v;
        EXPECT_EQ(DSGetInfo(ds_, cmd, &type, &v, &size), 0) << cmd;
        return v;
    }
    // The next delivered buffer within timeoutMs, queued again; null when none.
    BUFFER_HANDLE NextAndRequeue(uint64_t timeoutMs = 3000) {
        S_EVENT_NEW_BUFFER delivered{};
        size_t size = sizeof delivered;
        // A time-out and an error both give null. On success the buffer is queued again before its
        // handle is returned, so callers may only test the handle: the stream can already be
        // refilling the memory.
        if (EventGetData(event_, &delivered, &size, timeoutMs) != 0) return nullptr;
        EXPECT_EQ(DSQueueBuffer(ds_, delivered.BufferHandle), 0);
        return delivered.BufferHandle;
    }
    // The stream started with every buffer queued, the camera acquiring.
    void StartStreaming() {
        // OpenDevice, or an earlier run, may have left buffers queued or delivered. Flushing first
        // takes them back, so each is queued exactly once for this start.
        ASSERT_EQ(DSFlushQueue(ds_, ACQ_QUEUE_ALL_DISCARD), 0);
        for (BUFFER_HANDLE h : buffers_) ASSERT_EQ(DSQueueBuffer(ds_, h), 0);
        // The host starts before the camera, so the receives are in place when the first frame is
        // sent.
        ASSERT_EQ(DSStartAcquisition(ds_, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
        ASSERT_EQ(WriteFeature("AcquisitionStart", 1, 4), 0);
    }
    // kFrames frames, each checked and queued again.
    void Stream() {
        // Calculated before the stream starts: at 50 frames a second eight buffers cover only 160
        // ms, and working out the picture meanwhile could cost frames.
        const std::vector<uint8_t> beam = BeamFrame(beam_);
        ASSERT_NO_FATAL_FAILURE(StartStreaming());
        uint64_t lastId = 0;
        for (int frame = 0; frame < kFrames; ++frame) {
            SCOPED_TRACE(frame);
            S_EVENT_NEW_BUFFER delivered{};
            size_t size = sizeof delivered;
            ASSERT_EQ(EventGetData(event_, &delivered, &size, 3000), 0);
            const BUFFER_HANDLE h = delivered.BufferHandle;
            EXPECT_FALSE(BufferInfo<bool8_t>(h, BUFFER_INFO_IS_INCOMPLETE));
            EXPECT_EQ(BufferInfo<size_t>(h, BUFFER_INFO_SIZE_FILLED), kFrameBytes);
            EXPECT_EQ(BufferInfo<size_t>(h, BUFFER_INFO_DATA_SIZE), kFrameBytes);
            EXPECT_EQ(BufferInfo<size_t>(h, BUFFER_INFO_DELIVERED_IMAGEHEIGHT), kHeight);
            const uint64_t id = BufferInfo<uint64_t>(h, BUFFER_INFO_FRAMEID);
            // With lastId starting at 0, the first frame must have id 1 and later ones must follow
            // without a gap, so a lost or repeated frame shows here.
            EXPECT_EQ(id, lastId + 1);
            lastId = id;
            const auto* base = BufferInfo<const uint8_t*>(h, BUFFER_INFO_BASE);
            EXPECT_EQ(std::memcmp(base, beam.data(), kFrameBytes), 0);
            // Queued only after the comparison, since the stream may overwrite the buffer from
            // this point on.
            ASSERT_EQ(DSQueueBuffer(ds_, h), 0);
        }
        EXPECT_EQ(StreamInfo<uint64_t>(STREAM_INFO_MISSED_IMAGE_COUNT), 0u);
        ASSERT_EQ(WriteFeature("AcquisitionStop", 1, 4), 0);
        ASSERT_EQ(DSStopAcquisition(ds_, ACQ_STOP_FLAGS_DEFAULT), 0);
    }

    std::unique_ptr<NetnsPair> pair_;
    std::unique_ptr<tavric::testing::ScopedWorkDir> cwd_;
    std::unique_ptr<tavric::camemu::Emulator> cam_;
    tavric::camemu::BeamParams beam_;
    TL_HANDLE tl_ = nullptr;
    IF_HANDLE iface_ = nullptr;
    DEV_HANDLE dev_ = nullptr;
    PORT_HANDLE remote_ = nullptr;
    DS_HANDLE ds_ = nullptr;
    EVENT_HANDLE event_ = nullptr;
    std::vector<BUFFER_HANDLE> buffers_;
};

// GVSP mode, the adapter's frame size 4096: SCPS carries it.
TEST_F(RdmaStreamOnEmulator, GvspFramesThroughTheCFunctions) {
    ASSERT_NO_FATAL_FAILURE(Open(RdmaMode::kGvsp, "=4096"));
    ASSERT_NO_FATAL_FAILURE(Stream());
    // The low half is 0x1030 = 4144, which is the adapter's 4096 plus 48.
    EXPECT_EQ(ReadRegister(kScps), 0x40001030u);
    // The completion queue is twice as deep as the receive queue, 24 and 48 here; GenDC mode below
    // has 16 and 32 for the same eight buffers.
    EXPECT_EQ(StreamInfo<uint32_t>(STREAM_INFO_RDMA_RECEIVE_QUEUE_DEPTH), 24u);
    EXPECT_EQ(StreamInfo<uint32_t>(STREAM_INFO_RDMA_COMPLETION_QUEUE_DEPTH), 48u);
}

// The standalone camera killed mid-stream: the HAL sees the connection end, waits
// time out without spinning, and the stop, the close and the device's close return.
TEST_F(RdmaStreamOnEmulator, AKilledCameraEndsTheStreamAndEverythingCloses) {
    // A process of its own can be killed without a chance to close its connections, which stopping
    // the emulator inside the test would not show. cam_ stays null throughout.
    tavric::testing::CameraProgram program;
    std::string error;
    ASSERT_TRUE(program.Start(
        *pair_, CAMEMU_PROGRAM,
        {"--address", pair_->CameraAddress(), "--interface", pair_->CameraInterface(), "--rdma", "gvsp"}, &error))
        << error;
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    ASSERT_NO_FATAL_FAILURE(StartStreaming());
    // Two delivered frames prove that the stream is running, so what follows tests an interruption
    // and not a failed start.
    for (int i = 0; i < 2; ++i) ASSERT_NE(NextAndRequeue(), nullptr);
    tavric::testing::LogLines log;
    program.Kill();
    EXPECT_TRUE(tavric::testing::Eventually(
        [&] { return log.Contains("HALGvspRDMA::DisconnectThread(): Terminating connection. Res: "); }, 1000ms));
    // Frames delivered before the end may still wait; then nothing more comes.
    for (int i = 0; i < kBuffers && NextAndRequeue(0); ++i) {
    }
    timespec before{}, after{};
    // This clock adds up the CPU time of all the process's threads. Over the 500 ms wait below one
    // spinning thread would use about 500 ms, twice the limit of 250, while blocked threads use
    // next to none.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    S_EVENT_NEW_BUFFER delivered{};
    size_t size = sizeof delivered;
    EXPECT_EQ(EventGetData(event_, &delivered, &size, 500), GC_ERR_TIMEOUT);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    const double cpuMs = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
    EXPECT_LT(cpuMs, 250) << "a thread spins";
    EXPECT_EQ(DSStopAcquisition(ds_, ACQ_STOP_FLAGS_DEFAULT), 0);
    // The stop still tries to write the camera's SCP register. Nobody answers, which is logged,
    // and the stop nevertheless returns 0.
    EXPECT_TRUE(log.Contains("GenTL::HALGvsp::Stop WriteReg Timed out SCP"));
    EXPECT_EQ(DSFlushQueue(ds_, ACQ_QUEUE_ALL_DISCARD), 0);
    for (BUFFER_HANDLE h : buffers_) EXPECT_EQ(DSRevokeBuffer(ds_, h, nullptr, nullptr), 0);
    // The list, the event and the stream handle are cleared as each is released, so TearDown does
    // not release them a second time.
    buffers_.clear();
    EXPECT_EQ(GCUnregisterEvent(ds_, EVENT_NEW_BUFFER), 0);
    event_ = nullptr;
    EXPECT_EQ(DSClose(ds_), 0);
    ds_ = nullptr;
    EXPECT_EQ(DevClose(dev_), 0);
}

// The host's adapter set down while streaming: the removal is seen once and the
// stop returns; set up again, a new start streams.
TEST_F(RdmaStreamOnEmulator, TheHostAdapterSetDownEndsTheStream) {
    ASSERT_NO_FATAL_FAILURE(Open(RdmaMode::kGvsp));
    ASSERT_NO_FATAL_FAILURE(StartStreaming());
    for (int i = 0; i < 2; ++i) ASSERT_NE(NextAndRequeue(), nullptr);
    // Created after the start, so only lines from the link change onwards are counted.
    tavric::testing::LogLines log;
    const std::string removal =
        "HALGvspRDMA::HostInterfaceStatusEventHandler(): NIC removal detected. Aborting RDMA stream.";
    const std::string link = "ip link set " + pair_->HostInterface();
    ASSERT_EQ(std::system((link + " down").c_str()), 0);
    EXPECT_TRUE(tavric::testing::Eventually([&] { return log.Contains(removal); }, 2000ms));
    EXPECT_EQ(DSStopAcquisition(ds_, ACQ_STOP_FLAGS_DEFAULT), 0);
    // Counted after the stop, so a second notice during the shutdown would be seen too.
    EXPECT_EQ(log.Count(removal), 1u);
    ASSERT_EQ(std::system((link + " up").c_str()), 0);
    // The link being up does not mean that the camera can be reached yet, so a register is read
    // until it answers. GCReadPort is called directly because ReadRegister would record each early
    // failure as a test failure.
    ASSERT_TRUE(tavric::testing::Eventually(
        [&] {
            uint8_t be[4] = {};
            size_t n = 4;
            return GCReadPort(remote_, kScps, be, &n) == 0;
        },
        5000ms));
    // Flushes and queues all eight buffers again, so the second start does not depend on where the
    // interruption left them.
    ASSERT_NO_FATAL_FAILURE(StartStreaming());
    EXPECT_NE(NextAndRequeue(), nullptr);
    EXPECT_EQ(DSStopAcquisition(ds_, ACQ_STOP_FLAGS_DEFAULT), 0);
}

TEST_F(RdmaStreamOnEmulator, GenDcFramesThroughTheCFunctions) {
    ASSERT_NO_FATAL_FAILURE(Open(RdmaMode::kGenDc));
    // In GenDC mode too the payload size is that of the image alone, 2,621,440 bytes, which is
    // also the size the buffers were announced with.
    EXPECT_EQ(StreamInfo<uint64_t>(STREAM_INFO_PAYLOAD_SIZE), kFrameBytes);
    ASSERT_NO_FATAL_FAILURE(Stream());
    EXPECT_EQ(StreamInfo<uint32_t>(STREAM_INFO_RDMA_RECEIVE_QUEUE_DEPTH), 16u);
    EXPECT_EQ(StreamInfo<uint32_t>(STREAM_INFO_RDMA_COMPLETION_QUEUE_DEPTH), 32u);
}

}  // namespace
}  // namespace GenTL
