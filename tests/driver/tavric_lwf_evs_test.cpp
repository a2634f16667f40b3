// The driver-assisted event-sensor stream end to end: TavricLwf on the host side of
// a namespace pair, the emulator's event-sensor camera in the other, and the
// producer loaded as a consumer loads it, driven through its C functions on device
// stream "3". The driver reassembles the camera's variable-size event blocks with
// its own resend requests (tshark in the camera's namespace sees them), each block
// is handed on as soon as it is whole, and the decoder's records and triggers equal
// the camera's pattern; raw blocks arrive byte for byte; starts, stops and a reopen.
//
// Nothing here may be lost, also on a busy machine whose threads wake late, so the
// stream is sized as a user sizes it for a slow host: many consumer buffers, an
// event buffer pool of many blocks (the trigger queue holds as many records as the
// pool has event buffers: over a second of triggers while the reader is away) and a
// long camera resend window at a paced block rate, which the driver's block expiry
// (window / rate) and resend attempts follow.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camemu/emulator.h"
#include "camemu/event_pattern.h"
#include "gentl/api/gentl.h"
#include "gentl/evs/evs_records.h"
#include "gentl/evs/evs_trigger_record.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/stream/stream_reg.h"
#include "lwf_pair_helpers.h"
#include "netns/child_process.h"
#include "netns/netns_pair.h"
#include "platform/control_device.h"
#include "platform/ipv4.h"
#include "tests/support/bus_test_support.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/hostile_gvsp_sender.h"
#include "tests/support/scoped_work_dir.h"

namespace {

namespace plat = tavric::platform;
using namespace std::chrono_literals;
using GenTL::GC_ERR_SUCCESS;
using tavric::camemu::MakePatternBlock;
using tavric::testing::ChildProcess;

constexpr int32_t kSensorWidth = 640, kSensorHeight = 480;
constexpr size_t kConsumerBytes = 512 * 1024;
constexpr int kConsumerBuffers = 64;
constexpr int64_t kXytpFrame = 1, kRawFrameEncoded = 2;
// Blocks: with the block rate, the driver's block expiry, longer than the consumer's
// wait for a block (Next), so a block held for its expiry fails that wait.
constexpr uint32_t kResendWindow = 300;
constexpr uint64_t kEventPoolMiB = 128;  // of 1 MiB blocks
// Under a sanitizer the decoder is several times slower: fewer blocks, at a rate it
// keeps up with.
// A free-running camera sends at its own block rate.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kLossBlocks = 100;
constexpr double kBlockRate = 25;
constexpr uint64_t kFreeRunningBlocks = 100;
constexpr double kFreeRunningRate = 25;
#else
constexpr uint64_t kLossBlocks = 500;
constexpr double kBlockRate = 50;
constexpr uint64_t kFreeRunningBlocks = 600;
constexpr double kFreeRunningRate = 100;
#endif

// The producer's C functions this test calls, resolved from the loaded library.
struct Producer {
    explicit Producer(const tavric::testing::ProducerLibrary& lib) {
#define TAVRIC_EVS_RESOLVE(name) name = lib.Get<GenTL::P##name>(#name)
        TAVRIC_EVS_RESOLVE(GCInitLib);
        TAVRIC_EVS_RESOLVE(GCCloseLib);
        TAVRIC_EVS_RESOLVE(GCRegisterEvent);
        TAVRIC_EVS_RESOLVE(GCUnregisterEvent);
        TAVRIC_EVS_RESOLVE(GCWritePort);
        TAVRIC_EVS_RESOLVE(EventGetData);
        TAVRIC_EVS_RESOLVE(TLOpen);
        TAVRIC_EVS_RESOLVE(IFOpenDevice);
        TAVRIC_EVS_RESOLVE(DevGetPort);
        TAVRIC_EVS_RESOLVE(DevOpenDataStream);
        TAVRIC_EVS_RESOLVE(DevClose);
        TAVRIC_EVS_RESOLVE(DSClose);
        TAVRIC_EVS_RESOLVE(DSAllocAndAnnounceBuffer);
        TAVRIC_EVS_RESOLVE(DSQueueBuffer);
        TAVRIC_EVS_RESOLVE(DSFlushQueue);
        TAVRIC_EVS_RESOLVE(DSRevokeBuffer);
        TAVRIC_EVS_RESOLVE(DSStartAcquisition);
        TAVRIC_EVS_RESOLVE(DSStopAcquisition);
        TAVRIC_EVS_RESOLVE(DSGetBufferInfo);
        TAVRIC_EVS_RESOLVE(DSGetInfo);
#undef TAVRIC_EVS_RESOLVE
        // A C++ extension of the producer: exported by its mangled name.
        DSSetupResendRetryParams =
            lib.Get<decltype(&GenTL::DSSetupResendRetryParams)>("_ZN5GenTL24DSSetupResendRetryParamsEPvmdPKcS2_ii");
    }
    bool Complete() const {
        return GCInitLib && GCCloseLib && GCRegisterEvent && GCUnregisterEvent && GCWritePort && EventGetData &&
               TLOpen && IFOpenDevice && DevGetPort && DevOpenDataStream && DevClose && DSClose &&
               DSAllocAndAnnounceBuffer && DSQueueBuffer && DSFlushQueue && DSRevokeBuffer && DSStartAcquisition &&
               DSStopAcquisition && DSGetBufferInfo && DSGetInfo && DSSetupResendRetryParams;
    }
    GenTL::PGCInitLib GCInitLib = nullptr;
    GenTL::PGCCloseLib GCCloseLib = nullptr;
    GenTL::PGCRegisterEvent GCRegisterEvent = nullptr;
    GenTL::PGCUnregisterEvent GCUnregisterEvent = nullptr;
    GenTL::PGCWritePort GCWritePort = nullptr;
    GenTL::PEventGetData EventGetData = nullptr;
    GenTL::PTLOpen TLOpen = nullptr;
    GenTL::PIFOpenDevice IFOpenDevice = nullptr;
    GenTL::PDevGetPort DevGetPort = nullptr;
    GenTL::PDevOpenDataStream DevOpenDataStream = nullptr;
    GenTL::PDevClose DevClose = nullptr;
    GenTL::PDSClose DSClose = nullptr;
    GenTL::PDSAllocAndAnnounceBuffer DSAllocAndAnnounceBuffer = nullptr;
    GenTL::PDSQueueBuffer DSQueueBuffer = nullptr;
    GenTL::PDSFlushQueue DSFlushQueue = nullptr;
    GenTL::PDSRevokeBuffer DSRevokeBuffer = nullptr;
    GenTL::PDSStartAcquisition DSStartAcquisition = nullptr;
    GenTL::PDSStopAcquisition DSStopAcquisition = nullptr;
    GenTL::PDSGetBufferInfo DSGetBufferInfo = nullptr;
    GenTL::PDSGetInfo DSGetInfo = nullptr;
    decltype(&GenTL::DSSetupResendRetryParams) DSSetupResendRetryParams = nullptr;
};

// A delivered consumer buffer, as the consumer reads it through the C functions.
struct Delivered {
    GenTL::BUFFER_HANDLE handle = nullptr;
    uint64_t frameId = 0;
    size_t filled = 0;
    const uint8_t* base = nullptr;
};

class EvsThroughTheDriver : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pair_ = tavric::testing::NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        previous_ = plat::SetControlDeviceBackend(nullptr);
        driver_ = ChildProcess::Start(TAVRIC_LWF_PROGRAM, {}, &why);
        ASSERT_NE(driver_, nullptr) << why;
        const uint64_t hostKey = tavric::testing::KeyOf(pair_->HostInterface());
        pair_->RunInCamera([&] { cameraKey_ = tavric::testing::KeyOf(pair_->CameraInterface()); });
        ASSERT_TRUE(tavric::testing::Eventually([&] { return GenTL::HALGev().IsLwfActiveOnInterface(hostKey); },
                                                std::chrono::seconds(5)));
    }
    void TearDown() override {
        CloseProducer();
        if (camera_) camera_->Stop();
        if (driver_) {
            EXPECT_EQ(driver_->Stop(), 0);
        }
        if (pair_) plat::SetControlDeviceBackend(previous_);
    }

    // The event-sensor camera, losing this share of its packets.
    void StartCamera(double loss) {
        tavric::camemu::EmulatorConfig config;
        config.interface_name = pair_->CameraInterface();
        for (int i = 0; i < 6; ++i) config.mac[i] = static_cast<uint8_t>(cameraKey_ >> (8 * (5 - i)));
        config.event_sensor.on = true;
        // Two triggers a block: the trigger queue holds those of its event buffers'
        // blocks while the consumer's reader is away.
        config.event_sensor.pattern.trigger_every = 10000;
        config.heartbeat_timeout_ms = 60000;
        pattern_ = config.event_sensor.pattern;
        std::string error;
        camera_ = tavric::testing::StartCameraInPair(*pair_, config, &error);
        ASSERT_NE(camera_, nullptr) << error;
        acquisitionStart_ = tavric::testing::EmulatorFeatureRegister(camera_->Xml(), "AcquisitionStart");
        acquisitionStop_ = tavric::testing::EmulatorFeatureRegister(camera_->Xml(), "AcquisitionStop");
        ASSERT_NE(acquisitionStart_, 0u);
        blockRate_ = tavric::testing::EmulatorFeatureRegister(camera_->Xml(), "AcquisitionFrameRate");
        ASSERT_NE(blockRate_, 0u);
        resendWindow_ = tavric::testing::EmulatorFeatureRegister(camera_->Xml(), "PacketResendWindowFrameCount");
        ASSERT_NE(resendWindow_, 0u);
        triggerMode_ = tavric::testing::EmulatorFeatureRegister(camera_->Xml(), "TriggerMode");
        triggerSoftware_ = tavric::testing::EmulatorFeatureRegister(camera_->Xml(), "TriggerSoftware");
        ASSERT_NE(triggerMode_, 0u);
        ASSERT_NE(triggerSoftware_, 0u);
        tavric::camemu::StreamFaults faults;
        faults.loss_ratio = loss;
        camera_->SetStreamFaults(faults);
    }

    // The producer loaded, the camera opened with control and its stream 3 opened.
    void OpenProducer(double blockRate = kBlockRate) {
        rate_ = blockRate;
        // In the pair's host namespace, where the producer logs.
        log_ = std::make_unique<tavric::testing::RawSocket>();
        const auto ports = tavric::testing::FreePorts(4);
        tavric::testing::WriteFile("tavric_log.conf", "{\"ports\":{\"gentl_out\":" + std::to_string(ports[0]) +
                                                          ",\"hal_out\":" + std::to_string(ports[1]) +
                                                          ",\"pellix_in\":" + std::to_string(log_->Port()) +
                                                          ",\"pv_in\":" + std::to_string(ports[3]) +
                                                          "},\"levels\":{\"gentl\":" + std::to_string(logLevel_) +
                                                          ",\"hal\":" + std::to_string(logLevel_) + "}}");
        lib_ = std::make_unique<tavric::testing::ProducerLibrary>(TAVRIC_PRODUCER_LIBRARY);
        ASSERT_TRUE(lib_->Loaded());
        f_ = std::make_unique<Producer>(*lib_);
        ASSERT_TRUE(f_->Complete());
        ASSERT_EQ(f_->GCInitLib(), GC_ERR_SUCCESS);
        initialised_ = true;
        GenTL::TL_HANDLE tl = nullptr;
        ASSERT_EQ(f_->TLOpen(&tl), GC_ERR_SUCCESS);
        GenTL::IF_HANDLE iface = nullptr;
        char deviceId[256] = {};
        ASSERT_TRUE(tavric::testing::FindFirstCamera(*lib_, tl, &iface, deviceId, sizeof deviceId));
        ASSERT_EQ(f_->IFOpenDevice(iface, deviceId, GenTL::DEVICE_ACCESS_CONTROL, &device_), GC_ERR_SUCCESS);
        ASSERT_EQ(f_->DevGetPort(device_, &port_), GC_ERR_SUCCESS);
        // The camera's blocks per second, a big-endian double.
        uint64_t bits = 0;
        std::memcpy(&bits, &rate_, sizeof bits);
        uint8_t be[8];
        for (int i = 0; i < 8; ++i) be[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
        size_t size = sizeof be;
        ASSERT_EQ(f_->GCWritePort(port_, blockRate_, be, &size), GC_ERR_SUCCESS);
        const uint8_t window[4] = {0, 0, uint8_t(kResendWindow >> 8), uint8_t(kResendWindow)};
        size = sizeof window;
        ASSERT_EQ(f_->GCWritePort(port_, resendWindow_, window, &size), GC_ERR_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(OpenStream());
    }
    void OpenStream() {
        ASSERT_EQ(f_->DevOpenDataStream(device_, "3", &ds_), GC_ERR_SUCCESS);
        ASSERT_EQ(
            f_->DSSetupResendRetryParams(ds_, kResendWindow, rate_, "EVS0001", "1.4.0", kSensorWidth, kSensorHeight),
            GC_ERR_SUCCESS);
        ASSERT_EQ(f_->GCRegisterEvent(ds_, GenTL::EVENT_NEW_BUFFER, &newBuffer_), GC_ERR_SUCCESS);
        ASSERT_EQ(f_->GCRegisterEvent(ds_, GenTL::EVENT_NEW_EVS_TRIGGER, &newTrigger_), GC_ERR_SUCCESS);
    }
    void CloseStream() {
        if (!ds_) return;
        if (newBuffer_) f_->GCUnregisterEvent(ds_, GenTL::EVENT_NEW_BUFFER);
        if (newTrigger_) f_->GCUnregisterEvent(ds_, GenTL::EVENT_NEW_EVS_TRIGGER);
        newBuffer_ = newTrigger_ = nullptr;
        EXPECT_EQ(f_->DSClose(ds_), GC_ERR_SUCCESS);
        ds_ = nullptr;
    }
    void CloseProducer() {
        if (!initialised_) return;
        if (ds_) (void)f_->DSStopAcquisition(ds_, GenTL::ACQ_STOP_FLAGS_DEFAULT);
        if (device_) {
            EXPECT_EQ(f_->DevClose(device_), GC_ERR_SUCCESS);  // closes its streams
        }
        device_ = nullptr;
        ds_ = nullptr;
        EXPECT_EQ(f_->GCCloseLib(), GC_ERR_SUCCESS);
        initialised_ = false;
    }

    // A stream setting through the stream's own port, as a consumer's node map writes it.
    template <typename T>
    void SetStream(uint64_t address, T value) {
        size_t size = sizeof value;
        ASSERT_EQ(f_->GCWritePort(ds_, address, &value, &size), GC_ERR_SUCCESS) << std::hex << address;
    }
    void Configure(int64_t format) {
        SetStream<int64_t>(GenTL::StreamRegAddress::kStreamEvsOutputFormat, format);
        SetStream<uint64_t>(GenTL::StreamRegAddress::kStreamEvsEventBufferPoolSize, kEventPoolMiB);
        SetStream<uint8_t>(GenTL::StreamRegAddress::kStreamPacketResendEnable, 1);
    }
    void AnnounceAndStart() {
        buffers_.assign(kConsumerBuffers, nullptr);
        for (auto& b : buffers_) {
            ASSERT_EQ(f_->DSAllocAndAnnounceBuffer(ds_, kConsumerBytes, nullptr, &b), GC_ERR_SUCCESS);
            ASSERT_EQ(f_->DSQueueBuffer(ds_, b), GC_ERR_SUCCESS);
        }
        ASSERT_EQ(f_->DSStartAcquisition(ds_, GenTL::ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(Camera(acquisitionStart_));
    }
    void StopAndRevoke() {
        ASSERT_NO_FATAL_FAILURE(Camera(acquisitionStop_));
        ASSERT_EQ(f_->DSStopAcquisition(ds_, GenTL::ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        ASSERT_EQ(f_->DSFlushQueue(ds_, GenTL::ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
        for (auto b : buffers_) ASSERT_EQ(f_->DSRevokeBuffer(ds_, b, nullptr, nullptr), GC_ERR_SUCCESS);
        buffers_.clear();
    }
    void Camera(uint32_t address) {
        const uint8_t one[4] = {0, 0, 0, 1};
        size_t size = sizeof one;
        ASSERT_EQ(f_->GCWritePort(port_, address, one, &size), GC_ERR_SUCCESS);
    }
    // The next delivered buffer (within 5 s), its information read.
    bool Next(Delivered* d) {
        GenTL::EVENT_NEW_BUFFER_DATA data{};
        size_t n = sizeof data;
        if (f_->EventGetData(newBuffer_, &data, &n, 5000) != GC_ERR_SUCCESS) return false;
        d->handle = data.BufferHandle;
        const auto info = [&](GenTL::BUFFER_INFO_CMD cmd, auto* value) {
            GenTL::INFO_DATATYPE type = 0;
            size_t size = sizeof *value;
            return f_->DSGetBufferInfo(ds_, data.BufferHandle, cmd, &type, value, &size);
        };
        void* base = nullptr;
        return info(GenTL::BUFFER_INFO_FRAMEID, &d->frameId) == GC_ERR_SUCCESS &&
               info(GenTL::BUFFER_INFO_SIZE_FILLED, &d->filled) == GC_ERR_SUCCESS &&
               info(GenTL::BUFFER_INFO_BASE, &base) == GC_ERR_SUCCESS && (d->base = static_cast<uint8_t*>(base));
    }

    // The producer's log records received since the last call that hold text.
    std::vector<std::string> LogRecords(const std::string& text) {
        std::vector<std::string> found;
        for (int i = 0; i < 100000; ++i) {
            const auto d = log_->Receive(200ms);
            if (!d) break;
            if (d->bytes.find(text) != std::string::npos) found.push_back(d->bytes);
        }
        return found;
    }

    std::unique_ptr<tavric::testing::NetnsPair> pair_;
    std::shared_ptr<plat::ControlDeviceBackend> previous_;
    std::unique_ptr<tavric::testing::RawSocket> log_;  // the producer's log records
    int logLevel_ = 0;                                 // the most verbose level logged; 0 none, 300 errors and warnings
    std::unique_ptr<ChildProcess> driver_;
    std::unique_ptr<tavric::camemu::Emulator> camera_;
    tavric::camemu::EventPatternConfig pattern_;
    uint64_t cameraKey_ = 0;
    uint32_t acquisitionStart_ = 0, acquisitionStop_ = 0, blockRate_ = 0, resendWindow_ = 0;
    uint32_t triggerMode_ = 0, triggerSoftware_ = 0;
    double rate_ = kBlockRate;  // blocks per second
    tavric::testing::ScopedWorkDir work_;
    std::unique_ptr<tavric::testing::ProducerLibrary> lib_;
    std::unique_ptr<Producer> f_;
    bool initialised_ = false;
    GenTL::DEV_HANDLE device_ = nullptr;
    GenTL::PORT_HANDLE port_ = nullptr;
    GenTL::DS_HANDLE ds_ = nullptr;
    GenTL::EVENT_HANDLE newBuffer_ = nullptr, newTrigger_ = nullptr;
    std::vector<GenTL::BUFFER_HANDLE> buffers_;
};

// An XYTPFrame buffer holds exactly its pattern block's events (x, y, t, p as floats).
void ExpectPatternRecords(const Delivered& d, const tavric::camemu::EventPatternConfig& pattern) {
    const auto expected = MakePatternBlock(pattern, d.frameId);
    ASSERT_EQ(d.filled, expected.events.size() * sizeof(GenTL::XytpEventRecord)) << "block " << d.frameId;
    const auto* r = reinterpret_cast<const GenTL::XytpEventRecord*>(d.base);
    for (size_t e = 0; e < expected.events.size(); ++e) {
        const auto& x = expected.events[e];
        ASSERT_TRUE(r[e].x == float(x.x) && r[e].y == float(x.y) && r[e].t == float(x.t) && r[e].p == float(x.p))
            << "block " << d.frameId << " event " << e;
    }
}

// `words` random EVT 3.0 words, a TIME_HIGH first.
std::vector<uint8_t> RandomWords(std::mt19937& rng, size_t words) {
    std::vector<uint8_t> bytes(2 * words);
    for (auto& b : bytes) b = uint8_t(rng());
    bytes[0] = 0x00;
    bytes[1] = 0x80;
    return bytes;
}

// The pattern's block k with its first row (or column) word moved outside the
// 640 x 480 sensor.
std::vector<uint8_t> BlockOutsideTheSensor(const tavric::camemu::EventPatternConfig& pattern, uint64_t k, bool column) {
    auto bytes = MakePatternBlock(pattern, k).bytes;
    for (size_t at = 0; at + 1 < bytes.size(); at += 2) {
        const uint16_t w = uint16_t(bytes[at] | bytes[at + 1] << 8), type = w >> 12;
        if (column ? type == 0x2 || type == 0x3 : type == 0x0) {
            const uint16_t out =
                column ? uint16_t(0x2000 | (w & 0x0800) | (640 + k % 1000)) : uint16_t((w & 0xF800) | (480 + k % 1000));
            bytes[at] = uint8_t(out);
            bytes[at + 1] = uint8_t(out >> 8);
            break;
        }
    }
    return bytes;
}

// What an XYTPFrame buffer of a pattern block holds, in short: its byte count and
// a 64-bit digest of its records. Worked out before a free-running camera starts,
// so the consumer's check while the blocks come costs a pass over the buffer, not
// the making of the pattern block (the costliest thing in the test process), and
// a busy machine's consumer keeps up with the camera as a real one would.
struct RecordDigest {
    size_t bytes = 0;
    uint64_t hash = 0;
};
uint64_t DigestOf(const uint8_t* p, size_t n) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    size_t at = 0;
    for (; at + 8 <= n; at += 8) {
        uint64_t w;
        std::memcpy(&w, p + at, 8);
        h = (h ^ (w * 0xBF58476D1CE4E5B9ull)) * 0x94D049BB133111EBull;
        h ^= h >> 29;
    }
    for (; at < n; ++at) h = (h ^ p[at]) * 0x100000001B3ull;
    return h;
}
RecordDigest PatternDigest(const tavric::camemu::EventPatternConfig& pattern, uint64_t k) {
    const auto block = MakePatternBlock(pattern, k);
    std::vector<GenTL::XytpEventRecord> records(block.events.size());
    for (size_t e = 0; e < records.size(); ++e) {
        const auto& x = block.events[e];
        records[e] = {float(x.x), float(x.y), float(x.t), float(x.p)};
    }
    const size_t bytes = records.size() * sizeof(GenTL::XytpEventRecord);
    return {bytes, DigestOf(reinterpret_cast<const uint8_t*>(records.data()), bytes)};
}

struct LossCase {
    const char* name;
    double loss;
};
class EvsThroughTheDriverAtLoss : public EvsThroughTheDriver, public ::testing::WithParamInterface<LossCase> {};

// 500 blocks (100 under a sanitizer) at the camera's loss, the driver asking for
// what was lost: each block once, in order, its records equal to the pattern's,
// none held back for its expiry, and every trigger of the pattern through
// EVENT_NEW_EVS_TRIGGER with its time and block id. The camera sends a block per
// software trigger, kept two blocks ahead of the consumer: block k has to come out
// while the camera holds at k + 2, with nothing newer to push it out, well before
// its expiry.
TEST_P(EvsThroughTheDriverAtLoss, EveryBlockOnceInOrderWithItsEventsAndTriggers) {
    constexpr uint64_t kBlocks = kLossBlocks;
    ASSERT_NO_FATAL_FAILURE(StartCamera(GetParam().loss));
    ASSERT_NO_FATAL_FAILURE(OpenProducer());
    const bool tshark = tavric::testing::HaveTool("tshark");
    const std::string file = std::filesystem::current_path().string() + "/evs.pcapng";
    std::unique_ptr<tavric::testing::Capture> capture;
    if (tshark) {
        pair_->RunInCamera([&] {
            capture = std::make_unique<tavric::testing::Capture>(pair_->CameraInterface(), file, file + ".log");
        });
        ASSERT_TRUE(capture->Started()) << "tshark did not start";
    }
    ASSERT_NO_FATAL_FAILURE(Configure(kXytpFrame));
    // The triggers are read while the blocks come, as a consumer's event thread does.
    std::mutex triggerLock;
    std::condition_variable triggerArrived;
    std::vector<GenTL::EvsTriggerRecord> triggers;  // guarded by triggerLock
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        while (reading.load()) {
            GenTL::EvsTriggerRecord r{};
            size_t n = sizeof r;
            if (f_->EventGetData(newTrigger_, &r, &n, 100) != GC_ERR_SUCCESS) continue;
            std::lock_guard<std::mutex> g(triggerLock);
            triggers.push_back(r);
            triggerArrived.notify_all();
        }
    });
    // Ended however the test ends.
    struct Joined {
        std::atomic<bool>& reading;
        std::thread& reader;
        ~Joined() {
            reading = false;
            if (reader.joinable()) reader.join();
        }
    } joined{reading, reader};
    ASSERT_NO_FATAL_FAILURE(Camera(triggerMode_));
    ASSERT_NO_FATAL_FAILURE(AnnounceAndStart());
    for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(Camera(triggerSoftware_));
    std::vector<uint64_t> delivered;
    while (delivered.size() < kBlocks) {
        Delivered d;
        ASSERT_TRUE(Next(&d)) << "after " << delivered.size() << " blocks (one held for its expiry?)";
        const uint64_t sent = camera_->Stats().frames_sent;
        ASSERT_EQ(d.frameId, delivered.size() + 1) << "a block lost or out of order";
        ASSERT_LE(sent, d.frameId + 2) << "the camera ran ahead of its triggers";
        ASSERT_NO_FATAL_FAILURE(ExpectPatternRecords(d, pattern_));
        delivered.push_back(d.frameId);
        ASSERT_EQ(f_->DSQueueBuffer(ds_, d.handle), GC_ERR_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(Camera(triggerSoftware_));
    }
    ASSERT_NO_FATAL_FAILURE(Camera(acquisitionStop_));
    uint64_t incomplete = 0;
    GenTL::INFO_DATATYPE type = 0;
    size_t size = sizeof incomplete;
    ASSERT_EQ(f_->DSGetInfo(ds_, GenTL::STREAM_INFO_CMD(1005), &type, &incomplete, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(incomplete, 0u);
    // The pattern's triggers of the delivered blocks, in order (later blocks may add more).
    std::vector<GenTL::EvsTriggerRecord> wanted;
    for (uint64_t k : delivered)
        for (const auto& t : MakePatternBlock(pattern_, k).triggers) {
            GenTL::EvsTriggerRecord r;
            r.triggerWord = t.word;
            r.timeUs = t.t;
            r.blockId = k;
            wanted.push_back(r);
        }
    {
        std::unique_lock<std::mutex> g(triggerLock);
        triggerArrived.wait_for(g, 5s, [&] { return triggers.size() >= wanted.size(); });
    }
    reading = false;
    reader.join();
    ASSERT_GE(triggers.size(), wanted.size());
    for (size_t i = 0; i < wanted.size(); ++i) {
        ASSERT_EQ(triggers[i].blockId, wanted[i].blockId) << "trigger " << i;
        ASSERT_EQ(triggers[i].timeUs, wanted[i].timeUs) << "trigger " << i;
        ASSERT_EQ(triggers[i].triggerWord, wanted[i].triggerWord) << "trigger " << i;
    }
    EXPECT_GT(camera_->Stats().resend_requests, 0u);
    ASSERT_NO_FATAL_FAILURE(StopAndRevoke());
    capture.reset();
    if (tshark) {
        const std::string text = tavric::testing::Output(
            "tshark -r " + file + " -Y 'gvcp.cmd.command == 0x0040' -T fields -e ip.ttl 2>/dev/null");
        std::istringstream lines(text);
        int requests = 0;
        for (std::string ttl; lines >> ttl; ++requests) EXPECT_EQ(ttl, "128") << "a resend request not the driver's";
        EXPECT_GT(requests, 0) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Loss, EvsThroughTheDriverAtLoss,
                         ::testing::Values(LossCase{"OnePercent", 0.01}, LossCase{"FivePercent", 0.05}),
                         [](const auto& info) { return std::string(info.param.name); });

class EvsFreeRunningThroughTheDriver : public EvsThroughTheDriver, public ::testing::WithParamInterface<LossCase> {};

// The camera free-running at its block rate into a pool of 16 event buffers: the
// driver gets its slices back as fast as the blocks come, so (nearly) every block
// is delivered, each exactly the pattern's, in order, and the frame ids skip no
// more blocks than the stream counts as missed.
TEST_P(EvsFreeRunningThroughTheDriver, DeliversWhatTheCameraSends) {
    constexpr uint64_t kBlocks = kFreeRunningBlocks;
    ASSERT_NO_FATAL_FAILURE(StartCamera(GetParam().loss));
    ASSERT_NO_FATAL_FAILURE(OpenProducer(kFreeRunningRate));
    ASSERT_NO_FATAL_FAILURE(Configure(kXytpFrame));
    SetStream<uint64_t>(GenTL::StreamRegAddress::kStreamEvsEventBufferPoolSize, 16);
    std::vector<RecordDigest> wanted(kBlocks + 1);
    for (uint64_t k = 1; k <= kBlocks; ++k) wanted[k] = PatternDigest(pattern_, k);
    ASSERT_NO_FATAL_FAILURE(AnnounceAndStart());
    std::vector<uint64_t> delivered;
    for (uint64_t i = 0; i < 2 * kBlocks && (delivered.empty() || delivered.back() < kBlocks); ++i) {
        Delivered d;
        if (!Next(&d)) break;
        if (!delivered.empty()) {
            ASSERT_GT(d.frameId, delivered.back()) << "out of order";
        }
        if (d.frameId <= kBlocks) {
            const RecordDigest& w = wanted[d.frameId];
            if (d.filled != w.bytes || DigestOf(d.base, d.filled) != w.hash) {
                ASSERT_NO_FATAL_FAILURE(ExpectPatternRecords(d, pattern_));  // says where it differs
                FAIL() << "block " << d.frameId << " differs from the pattern's";
            }
            delivered.push_back(d.frameId);
        }
        ASSERT_EQ(f_->DSQueueBuffer(ds_, d.handle), GC_ERR_SUCCESS);
    }
    ASSERT_NO_FATAL_FAILURE(Camera(acquisitionStop_));
    const auto count = [&](GenTL::STREAM_INFO_CMD cmd) {
        GenTL::INFO_DATATYPE type = 0;
        uint64_t n = 0;
        size_t size = sizeof n;
        EXPECT_EQ(f_->DSGetInfo(ds_, cmd, &type, &n, &size), GC_ERR_SUCCESS);
        return n;
    };
    // Lost blocks, incomplete ones that are never decoded, and blocks decoded with no
    // consumer buffer to take their records.
    const uint64_t missed = count(GenTL::STREAM_INFO_MISSED_IMAGE_COUNT) +
                            count(GenTL::STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT) +
                            count(GenTL::STREAM_INFO_NUM_UNDERRUN);
    const uint64_t gaps = delivered.empty() ? kBlocks : delivered.back() - delivered.size();
    RecordProperty("delivered", std::to_string(delivered.size()));
    RecordProperty("missed", std::to_string(count(GenTL::STREAM_INFO_MISSED_IMAGE_COUNT)));
    RecordProperty("incomplete", std::to_string(count(GenTL::STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT)));
    RecordProperty("underruns", std::to_string(count(GenTL::STREAM_INFO_NUM_UNDERRUN)));
    EXPECT_GE(delivered.size(), kBlocks * 99 / 100)
        << delivered.size() << " of " << kBlocks << " delivered, " << missed << " counted missed";
    std::string skipped;
    for (size_t i = 0, next = 1; i < delivered.size(); next = delivered[i++] + 1)
        for (uint64_t k = next; k < delivered[i]; ++k) skipped += std::to_string(k) + " ";
    EXPECT_LE(gaps, missed) << "ids skipped that the stream did not count: " << skipped;
    ASSERT_NO_FATAL_FAILURE(StopAndRevoke());
}

INSTANTIATE_TEST_SUITE_P(Loss, EvsFreeRunningThroughTheDriver,
                         ::testing::Values(LossCase{"NoLoss", 0}, LossCase{"OnePercent", 0.01},
                                           LossCase{"FivePercent", 0.05}),
                         [](const auto& info) { return std::string(info.param.name); });

// The device of a stream left grabbing is closed: the stream stops as
// DSStopAcquisition would before it goes, so its event buffers are back from the
// driver and revoked without an error.
TEST_F(EvsThroughTheDriver, ClosingTheDeviceOfAGrabbingStreamRevokesCleanly) {
    ASSERT_NO_FATAL_FAILURE(StartCamera(0));
    logLevel_ = 300;
    ASSERT_NO_FATAL_FAILURE(OpenProducer());
    ASSERT_NO_FATAL_FAILURE(Configure(kXytpFrame));
    SetStream<uint64_t>(GenTL::StreamRegAddress::kStreamEvsEventBufferPoolSize, 16);
    ASSERT_NO_FATAL_FAILURE(AnnounceAndStart());
    Delivered d;
    ASSERT_TRUE(Next(&d));
    (void)LogRecords("");
    ASSERT_EQ(f_->DevClose(device_), GC_ERR_SUCCESS);
    device_ = nullptr;
    ds_ = nullptr;
    const auto revokes = LogRecords("evoke");  // "RevokeBuffer", "revoke"  // "RevokeBuffer", "revoke"
    EXPECT_TRUE(revokes.empty()) << revokes.size() << " records, the first: " << revokes.front();
}

// XYTPFrame through the driver fed by a hostile sender from the camera's address
// and port instead of the camera: blocks of random words, blocks with a row or a
// column outside the 640 x 480 sensor, datagrams shorter than a GVSP header. Nothing
// crashes, every delivered buffer holding a record outside the sensor is flagged
// incomplete, and the pattern's blocks that follow come out whole and unflagged.
TEST_F(EvsThroughTheDriver, AHostileSendersBlocksAreFlaggedAndThePatternFollows) {
    ASSERT_NO_FATAL_FAILURE(StartCamera(0));
    ASSERT_NO_FATAL_FAILURE(OpenProducer());
    ASSERT_NO_FATAL_FAILURE(Configure(kXytpFrame));
    SetStream<uint64_t>(GenTL::StreamRegAddress::kStreamEvsEventBufferPoolSize, 16);
    buffers_.assign(kConsumerBuffers, nullptr);
    for (auto& b : buffers_) {
        ASSERT_EQ(f_->DSAllocAndAnnounceBuffer(ds_, kConsumerBytes, nullptr, &b), GC_ERR_SUCCESS);
        ASSERT_EQ(f_->DSQueueBuffer(ds_, b), GC_ERR_SUCCESS);
    }
    ASSERT_EQ(f_->DSStartAcquisition(ds_, GenTL::ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    uint32_t host = 0;
    ASSERT_TRUE(plat::ParseIpv4(pair_->HostAddress(), &host));
    const uint32_t scsp = camera_->ReadRegister(0x0D1C), scp = camera_->ReadRegister(0x0D00);
    ASSERT_NE(scsp, 0u);
    ASSERT_NE(scp, 0u);
    const uint32_t chunk = (camera_->ReadRegister(0x0D04) & 0xFFFF) - 36;  // IP, UDP and GVSP headers
    tavric::testing::HostileGvspSender sender(*pair_, uint16_t(scsp), host, uint16_t(scp));
    ASSERT_TRUE(sender.Ok()) << sender.Error();

    std::mt19937 rng(96);
    const auto random = [&](size_t words) { return RandomWords(rng, words); };
    const auto outside = [&](uint64_t k, bool column) { return BlockOutsideTheSensor(pattern_, k, column); };
    std::set<uint64_t> pattern, whole;
    uint64_t flagged = 0;
    std::string order;
    const auto take = [&](const Delivered& d) {
        GenTL::INFO_DATATYPE type = 0;
        GenTL::bool8_t incomplete = 0;
        size_t size = sizeof incomplete;
        ASSERT_EQ(f_->DSGetBufferInfo(ds_, d.handle, GenTL::BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete, &size),
                  GC_ERR_SUCCESS);
        const auto* r = reinterpret_cast<const GenTL::XytpEventRecord*>(d.base);
        bool out = false;
        for (size_t e = 0; e < d.filled / sizeof *r; ++e) out = out || r[e].x >= 640.0f || r[e].y >= 480.0f;
        EXPECT_TRUE(!out || incomplete) << "block " << d.frameId << " holds a record outside the sensor";
        flagged += out;
        order += std::to_string(d.frameId) + (incomplete ? "i " : " ");
        if (pattern.count(d.frameId)) {
            EXPECT_FALSE(incomplete) << "pattern block " << d.frameId;
            ASSERT_NO_FATAL_FAILURE(ExpectPatternRecords(d, pattern_));
            whole.insert(d.frameId);
        }
        ASSERT_EQ(f_->DSQueueBuffer(ds_, d.handle), GC_ERR_SUCCESS);
    };
    uint16_t block = 1;
    for (int round = 0; round < 4; ++round) {
        sender.SendBlock(block++, random(3000), chunk);
        for (size_t n = 0; n < 8; ++n) sender.Send(std::vector<uint8_t>(n, 0x5A));
        sender.SendBlock(block, outside(block, false), chunk), ++block;
        sender.SendBlock(block, outside(block, true), chunk), ++block;
        for (int i = 0; i < 2; ++i, ++block) {
            pattern.insert(block);
            sender.SendBlock(block, MakePatternBlock(pattern_, block).bytes, chunk);
        }
        for (Delivered d; whole.size() < pattern.size() && Next(&d);) ASSERT_NO_FATAL_FAILURE(take(d));
    }
    EXPECT_GT(flagged, 0u) << order;
    EXPECT_EQ(whole, pattern) << order;
    ASSERT_EQ(f_->DSStopAcquisition(ds_, GenTL::ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    ASSERT_EQ(f_->DSFlushQueue(ds_, GenTL::ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    for (auto b : buffers_) ASSERT_EQ(f_->DSRevokeBuffer(ds_, b, nullptr, nullptr), GC_ERR_SUCCESS);
    buffers_.clear();
}

// CDFrame through the driver fed by the hostile sender: a row or a column outside
// the sensor, or a block of random words, ends the decoder, and the stream says so
// (IS_GRABBING false, the consumer's wait fails with GC_ERR_ABORT once the frames
// made before are taken) instead of claiming to grab; after a stop and a new start
// the pattern's blocks make frames again. Truncated packets before them end
// nothing.
TEST_F(EvsThroughTheDriver, CdEndsVisiblyOnAHostileBlockAndFramesAgainAfterARestart) {
    constexpr int64_t kCdFrame = 0;
    // The driver completes blocks in order and holds the one whose leader was cut for
    // its expiry (window / rate), asking a camera that never sent it: the blocks
    // after it, and so the first frame, wait that long.
    constexpr double kRate = 100;
    constexpr uint64_t kFirstFrameWaitMs = uint64_t(3 * 1000 * kResendWindow / kRate) + 5000;
    ASSERT_NO_FATAL_FAILURE(StartCamera(0));
    ASSERT_NO_FATAL_FAILURE(OpenProducer(kRate));
    ASSERT_NO_FATAL_FAILURE(Configure(kCdFrame));
    SetStream<uint64_t>(GenTL::StreamRegAddress::kStreamEvsEventBufferPoolSize, 16);
    buffers_.assign(16, nullptr);
    for (auto& b : buffers_) ASSERT_EQ(f_->DSAllocAndAnnounceBuffer(ds_, kConsumerBytes, nullptr, &b), GC_ERR_SUCCESS);
    uint32_t host = 0;
    ASSERT_TRUE(plat::ParseIpv4(pair_->HostAddress(), &host));
    const uint32_t chunk = (camera_->ReadRegister(0x0D04) & 0xFFFF) - 36;  // IP, UDP and GVSP headers
    std::unique_ptr<tavric::testing::HostileGvspSender> sender;
    // Every buffer queued, the grab started, and a sender to the port it programmed.
    const auto startGrab = [&] {
        for (auto b : buffers_) ASSERT_EQ(f_->DSQueueBuffer(ds_, b), GC_ERR_SUCCESS);
        ASSERT_EQ(f_->DSStartAcquisition(ds_, GenTL::ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        const uint32_t scsp = camera_->ReadRegister(0x0D1C), scp = camera_->ReadRegister(0x0D00);
        ASSERT_NE(scsp, 0u);
        ASSERT_NE(scp, 0u);
        sender = std::make_unique<tavric::testing::HostileGvspSender>(*pair_, uint16_t(scsp), host, uint16_t(scp));
        ASSERT_TRUE(sender->Ok()) << sender->Error();
    };
    const auto grabbing = [&] {
        GenTL::INFO_DATATYPE type = 0;
        GenTL::bool8_t on = 0;
        size_t size = sizeof on;
        EXPECT_EQ(f_->DSGetInfo(ds_, GenTL::STREAM_INFO_IS_GRABBING, &type, &on, &size), GC_ERR_SUCCESS);
        return on != 0;
    };
    // Frames of twenty pattern blocks: Mono8, the sensor's size, some pixels lit.
    const auto expectFrames = [&](uint64_t from) {
        for (uint64_t k = from; k < from + 20; ++k)
            sender->SendBlock(uint16_t(k), MakePatternBlock(pattern_, k).bytes, chunk);
        uint64_t frames = 0;
        for (; frames < 100; ++frames) {
            GenTL::EVENT_NEW_BUFFER_DATA data{};
            size_t n = sizeof data;
            if (f_->EventGetData(newBuffer_, &data, &n, frames ? 500 : kFirstFrameWaitMs) != GC_ERR_SUCCESS) break;
            const auto info = [&](GenTL::BUFFER_INFO_CMD cmd, auto* value) {
                GenTL::INFO_DATATYPE type = 0;
                size_t size = sizeof *value;
                EXPECT_EQ(f_->DSGetBufferInfo(ds_, data.BufferHandle, cmd, &type, value, &size), GC_ERR_SUCCESS);
            };
            uint64_t format = 0;
            size_t filled = 0;
            void* base = nullptr;
            info(GenTL::BUFFER_INFO_PIXELFORMAT, &format);
            info(GenTL::BUFFER_INFO_SIZE_FILLED, &filled);
            info(GenTL::BUFFER_INFO_BASE, &base);
            EXPECT_EQ(format, 0x01080001u);
            EXPECT_EQ(filled, size_t(kSensorWidth * kSensorHeight));
            const auto* p = static_cast<const uint8_t*>(base);
            if (p && filled == size_t(kSensorWidth * kSensorHeight)) {
                EXPECT_TRUE(std::any_of(p, p + filled, [](uint8_t v) { return v != 255; }));
            }
            EXPECT_EQ(f_->DSQueueBuffer(ds_, data.BufferHandle), GC_ERR_SUCCESS);
        }
        return frames;
    };
    std::mt19937 rng(96);
    const auto random = [&](size_t words) { return RandomWords(rng, words); };
    const auto outside = [&](uint64_t k, bool column) { return BlockOutsideTheSensor(pattern_, k, column); };
    const struct {
        const char* name;
        std::function<std::vector<uint8_t>(uint64_t)> block;
    } rows[] = {
        {"row", [&](uint64_t k) { return outside(k, false); }},
        {"column", [&](uint64_t k) { return outside(k, true); }},
        {"random words", [&](uint64_t) { return random(3000); }},
    };
    ASSERT_NO_FATAL_FAILURE(startGrab());
    uint64_t k = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Truncated packets end nothing: a leader cut short and a block with its
        // middle payload packet cut in half are not decoded, and the frames go on.
        sender->SendBlock(uint16_t(k), MakePatternBlock(pattern_, k).bytes, chunk,
                          [](uint32_t id, size_t n) { return id == 0 ? size_t(20) : n; });
        ++k;
        sender->SendBlock(uint16_t(k), MakePatternBlock(pattern_, k).bytes, chunk,
                          [](uint32_t id, size_t n) { return id == 2 ? n / 2 : n; });
        ++k;
        EXPECT_GT(expectFrames(k), 0u) << "no frame before the hostile block";
        ASSERT_TRUE(grabbing()) << "truncated packets ended the stream";
        k += 20;
        // A busy machine's stream may drop a block for want of an event buffer: the
        // hostile block goes again (as a new block) until one is decoded.
        bool ended = false;
        for (int tries = 0; tries < 5 && !ended; ++tries, ++k) {
            for (size_t n = 0; n < 8; ++n) sender->Send(std::vector<uint8_t>(n, 0x5A));
            sender->SendBlock(uint16_t(k), row.block(k), chunk);
            ended = tavric::testing::Eventually([&] { return !grabbing(); }, 2s);
        }
        ASSERT_TRUE(ended) << "the stream still claims to grab";
        GenTL::GC_ERROR rc = GC_ERR_SUCCESS;
        for (int i = 0; i < 200 && rc == GC_ERR_SUCCESS; ++i) {
            GenTL::EVENT_NEW_BUFFER_DATA data{};
            size_t n = sizeof data;
            rc = f_->EventGetData(newBuffer_, &data, &n, 1000);
            if (rc == GC_ERR_SUCCESS) {
                EXPECT_EQ(f_->DSQueueBuffer(ds_, data.BufferHandle), GC_ERR_SUCCESS);
            }
        }
        EXPECT_EQ(rc, GenTL::GC_ERR_ABORT);
        ASSERT_EQ(f_->DSStopAcquisition(ds_, GenTL::ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        ASSERT_EQ(f_->DSFlushQueue(ds_, GenTL::ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(startGrab());
        ASSERT_TRUE(grabbing());
    }
    EXPECT_GT(expectFrames(k), 0u) << "no frame after the last restart";
    ASSERT_EQ(f_->DSStopAcquisition(ds_, GenTL::ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    ASSERT_EQ(f_->DSFlushQueue(ds_, GenTL::ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    for (auto b : buffers_) ASSERT_EQ(f_->DSRevokeBuffer(ds_, b, nullptr, nullptr), GC_ERR_SUCCESS);
    buffers_.clear();
}

// RawFrameEncoded: the consumer's buffers go to the driver and hold each block's
// bytes exactly. Then three more starts and stops, the stream closed and reopened,
// and it delivers again.
TEST_F(EvsThroughTheDriver, RawBlocksAsTheyCameAndStartsStopsAndAReopen) {
    ASSERT_NO_FATAL_FAILURE(StartCamera(0.05));
    ASSERT_NO_FATAL_FAILURE(OpenProducer());
    ASSERT_NO_FATAL_FAILURE(Configure(kRawFrameEncoded));
    ASSERT_NO_FATAL_FAILURE(AnnounceAndStart());
    for (uint64_t k = 1; k <= 100; ++k) {
        Delivered d;
        ASSERT_TRUE(Next(&d)) << "after block " << k - 1;
        ASSERT_EQ(d.frameId, k);
        const auto expected = MakePatternBlock(pattern_, k).bytes;
        ASSERT_EQ(d.filled, expected.size()) << "block " << k;
        ASSERT_EQ(std::memcmp(d.base, expected.data(), expected.size()), 0) << "block " << k;
        ASSERT_EQ(f_->DSQueueBuffer(ds_, d.handle), GC_ERR_SUCCESS);
    }
    ASSERT_NO_FATAL_FAILURE(StopAndRevoke());
    for (const int64_t format : {kXytpFrame, kRawFrameEncoded, kXytpFrame}) {
        SCOPED_TRACE(format);
        ASSERT_NO_FATAL_FAILURE(Configure(format));
        ASSERT_NO_FATAL_FAILURE(AnnounceAndStart());
        Delivered d;
        ASSERT_TRUE(Next(&d));
        ASSERT_NO_FATAL_FAILURE(StopAndRevoke());
    }
    CloseStream();
    ASSERT_NO_FATAL_FAILURE(OpenStream());
    ASSERT_NO_FATAL_FAILURE(Configure(kXytpFrame));
    ASSERT_NO_FATAL_FAILURE(AnnounceAndStart());
    Delivered d;
    ASSERT_TRUE(Next(&d)) << "the reopened stream delivers";
    EXPECT_GT(d.filled, 0u);
    ASSERT_NO_FATAL_FAILURE(StopAndRevoke());
    CloseStream();
}

}  // namespace
