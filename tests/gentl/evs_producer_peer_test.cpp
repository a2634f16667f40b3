// The socket event-sensor stream as a GenTL consumer sees it: the emulator's event
// camera in a namespace pair, through the producer's C functions on device stream
// "3" (64 consumer buffers queued again as they come, the sensor size, resend window
// and block rate by DSSetupResendRetryParams): every block once and in order with
// its pattern block's events, every trigger through EVENT_NEW_EVS_TRIGGER, the loss
// counters at 0 while resend fills every gap, and RawFrameDecoded records across the
// wrap of the camera's 24-bit time.
//
// Nothing here may be lost, also on a busy machine whose threads wake late, so the
// stream is sized as a user sizes it for a slow host: an event buffer pool of many
// blocks (the trigger queue holds as many records as the pool has event buffers:
// well over half a second of triggers while the reader is away) and a camera resend
// window of two seconds at a paced block rate, which the stream's block expiry and
// resend attempts follow (a block is given up only after its requests went
// unanswered for over a second).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camemu/emulator.h"
#include "camemu/event_pattern.h"
#include "gentl/exports/library_state.h"
#include "gentl/api/gentl.h"
#include "gentl/evs/evs_records.h"
#include "gentl/evs/evs_trigger_record.h"
#include "gentl/stream/stream_reg.h"
#include "netns/netns_pair.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/emulated_sensor.h"
#include "tests/support/interface_mac_id.h"
#include "tests/support/scoped_work_dir.h"

namespace GenTL {
namespace {

using tavric::camemu::EventPatternConfig;
using tavric::camemu::MakePatternBlock;
using tavric::testing::NetnsPair;
namespace reg = StreamRegAddress;

constexpr int kConsumerBuffers = 64;
constexpr size_t kConsumerBufferBytes = 512 * 1024;
constexpr int64_t kXytpFrame = 1, kRawFrameDecoded = 3;
constexpr double kBlockRate = 50;        // blocks per second
constexpr uint32_t kResendWindow = 100;  // blocks: two seconds
constexpr uint64_t kEventPoolMiB = 128;  // of 1 MiB blocks

struct ProducerCase {
    const char* name;
    int64_t format;
    double loss;
    uint64_t blocks;
    uint64_t startTimeUs = 0;
};

class EvsStreamThroughTheProducer : public ::testing::TestWithParam<ProducerCase> {
protected:
    void SetUp() override {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        cwd_ = std::make_unique<tavric::testing::ScopedWorkDir>();
    }
    void TearDown() override {
        if (ds_) {
            DSStopAcquisition(ds_, ACQ_STOP_FLAGS_DEFAULT);
            DSFlushQueue(ds_, ACQ_QUEUE_ALL_DISCARD);
            for (BUFFER_HANDLE h : buffers_) DSRevokeBuffer(ds_, h, nullptr, nullptr);
            if (newBuffer_) GCUnregisterEvent(ds_, EVENT_NEW_BUFFER);
            if (trigger_) GCUnregisterEvent(ds_, EVENT_NEW_EVS_TRIGGER);
            DSClose(ds_);
        }
        if (IsLibInitialized()) GCCloseLib();
        if (cam_) cam_->Stop();
        cam_.reset();
        cwd_.reset();
        pair_.reset();
    }
    // The event camera with its faults; the device opened with control, stream 3
    // set up for the case with its buffers queued and both events registered.
    void Open(const ProducerCase& c) {
        tavric::camemu::EmulatorConfig cfg;
        cfg.interface_name = pair_->CameraInterface();
        cfg.event_sensor.on = true;
        cfg.event_sensor.pattern.start_time_us = c.startTimeUs;
        cfg.heartbeat_timeout_ms = 60000;  // the library's heartbeat is not what is tested here
        pattern_ = cfg.event_sensor.pattern;
        std::string error;
        cam_ = tavric::testing::StartCameraInPair(*pair_, cfg, &error);
        ASSERT_TRUE(cam_) << error;
        tavric::camemu::StreamFaults faults;
        faults.loss_ratio = c.loss;
        cam_->SetStreamFaults(faults);
        ASSERT_EQ(GCInitLib(), 0);
        ASSERT_EQ(TLOpen(&tl_), 0);
        ASSERT_EQ(TLOpenInterface(tl_, tavric::testing::InterfaceMacId(pair_->HostInterface()).c_str(), &iface_), 0);
        uint32_t count = 0;
        for (int round = 0; round < 5 && count == 0; ++round) {
            bool8_t changed = 0;
            ASSERT_EQ(IFUpdateDeviceList(iface_, &changed, 300), 0);
            ASSERT_EQ(IFGetNumDevices(iface_, &count), 0);
        }
        ASSERT_EQ(count, 1u);
        ASSERT_EQ(IFOpenDevice(iface_, "EMU0001", DEVICE_ACCESS_CONTROL, &dev_), 0);
        ASSERT_EQ(DevGetPort(dev_, &remote_), 0);
        ASSERT_EQ(WriteFeatureFloat("AcquisitionFrameRate", kBlockRate), 0);
        ASSERT_EQ(WriteFeature("PacketResendWindowFrameCount", kResendWindow), 0);
        ASSERT_EQ(DevOpenDataStream(dev_, "3", &ds_), 0);
        ASSERT_EQ(DSSetupResendRetryParams(ds_, kResendWindow, kBlockRate, "EVS0001", "1.4.0", 640, 480), 0);
        ASSERT_EQ(WriteStream<int64_t>(reg::kStreamBufferHandlingMode, 0), 0);  // oldest first
        ASSERT_EQ(WriteStream<int64_t>(reg::kStreamEvsOutputFormat, c.format), 0);
        ASSERT_EQ(WriteStream<uint64_t>(reg::kStreamEvsEventBufferPoolSize, kEventPoolMiB), 0);
        ASSERT_EQ(WriteStream<bool8_t>(reg::kStreamPacketResendEnable, 1), 0);
        ASSERT_EQ(WriteStream<uint32_t>(reg::kStreamMaxNumResendRequestsPerImage, 1000), 0);
        for (int i = 0; i < kConsumerBuffers; ++i) {
            BUFFER_HANDLE h = nullptr;
            ASSERT_EQ(DSAllocAndAnnounceBuffer(ds_, kConsumerBufferBytes, nullptr, &h), 0);
            ASSERT_EQ(DSQueueBuffer(ds_, h), 0);
            buffers_.push_back(h);
        }
        ASSERT_EQ(GCRegisterEvent(ds_, EVENT_NEW_BUFFER, &newBuffer_), 0);
        ASSERT_EQ(GCRegisterEvent(ds_, EVENT_NEW_EVS_TRIGGER, &trigger_), 0);
    }
    template <typename T>
    GC_ERROR WriteStream(uint64_t address, T value) {
        size_t size = sizeof value;
        return GCWritePort(ds_, address, &value, &size);
    }
    GC_ERROR WriteFeature(const char* name, uint32_t value) {
        const uint32_t address = tavric::testing::DescribedRegister(cam_->Xml(), name);
        const uint8_t be[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
        size_t size = sizeof be;
        return GCWritePort(remote_, address, be, &size);
    }
    GC_ERROR WriteFeatureFloat(const char* name, double value) {
        const uint32_t address = tavric::testing::DescribedRegister(cam_->Xml(), name);
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        uint8_t be[8];
        for (int i = 0; i < 8; ++i) be[i] = uint8_t(bits >> (56 - 8 * i));
        size_t size = sizeof be;
        return GCWritePort(remote_, address, be, &size);
    }
    template <typename T>
    T Info(BUFFER_HANDLE h, BUFFER_INFO_CMD cmd) {
        T v{};
        INFO_DATATYPE type = 0;
        size_t size = sizeof v;
        EXPECT_EQ(DSGetBufferInfo(ds_, h, cmd, &type, &v, &size), 0) << cmd;
        return v;
    }
    uint64_t StreamInfo64(STREAM_INFO_CMD cmd) {
        uint64_t v = 0;
        INFO_DATATYPE type = 0;
        size_t size = sizeof v;
        EXPECT_EQ(DSGetInfo(ds_, cmd, &type, &v, &size), 0) << cmd;
        return v;
    }
    // Reads trigger records as they come until stopped and none came for 200 ms, on a
    // thread of its own, as a consumer's event thread does.
    void ReadTriggers() {
        for (int i = 0; i < 1000000; ++i) {
            EvsTriggerRecord r;
            size_t size = sizeof r;
            if (EventGetData(trigger_, &r, &size, 200) != 0) {
                if (stopTriggers_.load()) return;
                continue;
            }
            EXPECT_EQ(size, 24u);
            triggers_.push_back(r);
        }
    }

    std::unique_ptr<NetnsPair> pair_;
    std::unique_ptr<tavric::testing::ScopedWorkDir> cwd_;
    std::unique_ptr<tavric::camemu::Emulator> cam_;
    EventPatternConfig pattern_;
    TL_HANDLE tl_ = nullptr;
    IF_HANDLE iface_ = nullptr;
    DEV_HANDLE dev_ = nullptr;
    PORT_HANDLE remote_ = nullptr;
    DS_HANDLE ds_ = nullptr;
    EVENT_HANDLE newBuffer_ = nullptr;
    EVENT_HANDLE trigger_ = nullptr;
    std::vector<BUFFER_HANDLE> buffers_;
    std::vector<EvsTriggerRecord> triggers_;  // the reader thread's until it is joined
    std::atomic<bool> stopTriggers_{false};
};

// XYTPFrame: each buffer is the next block, its records that block's events.
// RawFrameDecoded: the records of consecutive buffers follow the pattern's events
// block after block (a buffer may end inside a block), past the 24-bit time wrap.
TEST_P(EvsStreamThroughTheProducer, DeliversEveryBlockAndTriggerInOrder) {
    const ProducerCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Open(c));
    const uint64_t resendsBefore = cam_->Stats().resend_requests;
    ASSERT_EQ(DSStartAcquisition(ds_, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
    std::thread reader([this] { ReadTriggers(); });
    const auto stopReader = [&] {
        stopTriggers_ = true;
        if (reader.joinable()) reader.join();
    };
    struct Join {
        const std::function<void()> stop;
        ~Join() { stop(); }
    } join{stopReader};
    ASSERT_EQ(WriteFeature("AcquisitionStart", 1), 0);

    uint64_t frame = 0, block = 1;  // the next buffer's frame id; the block whose events come next
    size_t event = 0;
    auto expected = MakePatternBlock(pattern_, block);
    bool wrapped = false;
    for (int i = 0; i < 20000 && block <= c.blocks; ++i) {
        S_EVENT_NEW_BUFFER delivered{};
        size_t size = sizeof delivered;
        ASSERT_EQ(EventGetData(newBuffer_, &delivered, &size, 3000), 0) << "after block " << block - 1;
        const BUFFER_HANDLE h = delivered.BufferHandle;
        // A block given up shows at once, as the first id out of step, with what the
        // stream counted of it.
        ASSERT_EQ(Info<uint64_t>(h, BUFFER_INFO_FRAMEID), ++frame)
            << "missed images " << StreamInfo64(STREAM_INFO_MISSED_IMAGE_COUNT) << ", missed packets "
            << StreamInfo64(STREAM_INFO_MISSED_PACKET_COUNT) << ", incomplete " << StreamInfo64(STREAM_INFO_CMD(1005));
        const size_t filled = Info<size_t>(h, BUFFER_INFO_SIZE_FILLED);
        const auto* base = Info<const uint8_t*>(h, BUFFER_INFO_BASE);
        if (c.format == kXytpFrame) {
            ASSERT_EQ(filled, expected.events.size() * sizeof(XytpEventRecord)) << "block " << block;
            const auto* r = reinterpret_cast<const XytpEventRecord*>(base);
            for (size_t e = 0; e < expected.events.size(); ++e) {
                const auto& x = expected.events[e];
                ASSERT_TRUE(r[e].x == float(x.x) && r[e].y == float(x.y) && r[e].t == float(x.t) &&
                            r[e].p == float(x.p))
                    << "block " << block << " event " << e;
            }
            expected = MakePatternBlock(pattern_, ++block);
        } else {
            const auto* r = reinterpret_cast<const DecodedEventRecord*>(base);
            for (size_t n = 0; n < filled / sizeof(DecodedEventRecord) && block <= c.blocks; ++n) {
                const auto& x = expected.events[event];
                ASSERT_TRUE(r[n].x == x.x && r[n].y == x.y && r[n].p == uint16_t(x.p) && r[n].t == x.t)
                    << "block " << block << " event " << event << " t " << r[n].t << " expected " << x.t;
                wrapped = wrapped || r[n].t >= 0x1000000;
                if (++event == expected.events.size()) {
                    expected = MakePatternBlock(pattern_, ++block);
                    event = 0;
                }
            }
        }
        ASSERT_EQ(DSQueueBuffer(ds_, h), 0);
    }
    ASSERT_EQ(WriteFeature("AcquisitionStop", 1), 0);
    ASSERT_EQ(block, c.blocks + 1);
    stopReader();

    // Every trigger of the blocks consumed comes, in order, each with its word, time
    // and block id (later blocks' may follow).
    std::vector<EvsTriggerRecord> wanted;
    for (uint64_t k = 1; k <= c.blocks; ++k)
        for (const auto& t : MakePatternBlock(pattern_, k).triggers) {
            EvsTriggerRecord r;
            r.triggerWord = t.word;
            r.timeUs = t.t;
            r.blockId = k;
            wanted.push_back(r);
        }
    ASSERT_GE(triggers_.size(), wanted.size());
    for (size_t i = 0; i < wanted.size(); ++i) {
        const EvsTriggerRecord& r = triggers_[i];
        ASSERT_TRUE(r.blockId == wanted[i].blockId && r.timeUs == wanted[i].timeUs &&
                    r.triggerWord == wanted[i].triggerWord)
            << "trigger " << i << ": block " << r.blockId << ", t " << r.timeUs << ", word " << r.triggerWord
            << "; wanted block " << wanted[i].blockId << ", t " << wanted[i].timeUs << ", word "
            << wanted[i].triggerWord;
    }
    EXPECT_EQ(StreamInfo64(STREAM_INFO_MISSED_IMAGE_COUNT), 0u);
    EXPECT_EQ(StreamInfo64(STREAM_INFO_MISSED_PACKET_COUNT), 0u);
    EXPECT_GT(cam_->Stats().resend_requests, resendsBefore);
    if (c.format == kRawFrameDecoded) {
        EXPECT_TRUE(wrapped);
    }
    ASSERT_EQ(DSStopAcquisition(ds_, ACQ_STOP_FLAGS_DEFAULT), 0);
}

INSTANTIATE_TEST_SUITE_P(Resend, EvsStreamThroughTheProducer,
                         ::testing::Values(ProducerCase{"XytpFrameAtOnePercentLoss", kXytpFrame, 0.01, 500},
                                           ProducerCase{"XytpFrameAtFivePercentLoss", kXytpFrame, 0.05, 500},
                                           ProducerCase{"RawFrameDecodedAcrossTheWrap", kRawFrameDecoded, 0.05, 300,
                                                        0xFFF000 - 30000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace GenTL
