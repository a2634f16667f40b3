// The SDK's event-sensor stream over the real producer and the camera emulator in
// its event-sensor mode, in a namespace pair: the stream choice and the automatic
// buffer count, XYTPFrame images through packet loss with resend, every trigger of
// the pattern through GetNextEvsTriggerEvent, the stop's lines and what it gives
// back, a restart, and a second start while the stream runs.
//
// Nothing here may be lost, also on a busy machine whose threads wake late, so the
// stream is sized as a user would size it for a slow host: a small sensor (many
// automatic buffers: the consumer may fall behind by most of a second), an event
// buffer pool of many blocks (the decoder may fall behind as long, and the trigger
// queue, one record fewer than the pool's blocks, holds triggers of well over half
// a second), and a camera resend window of half a second at a paced block rate.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <Pellix/GenApiCustom.h>
#include <Pellix/IImage.h>
#include <Pellix/Pellix.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camemu/emulator.h"
#include "camemu/event_pattern.h"
#include "gentl/evs/evs_records.h"
#include "netns/netns_pair.h"
#include "sdk/device/Device.h"
#include "sdk/foundation/SdkLog.h"
#include "tests/sdk/support/discover_devices.h"
#include "tests/sdk/support/outcome.h"
#include "tests/sdk/support/recording_bus.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/scoped_work_dir.h"

namespace {

using namespace std::chrono_literals;
using tavric::camemu::EventPatternConfig;
using tavric::camemu::MakePatternBlock;
using tavric::testing::Outcome;
using tavric::testing::StartsWith;

constexpr uint64_t kEvsImages = 500;
constexpr size_t kEvsAutomatic = SIZE_MAX;
constexpr double kEvsBlockRate = 50;       // blocks per second
constexpr int64_t kEvsResendWindow = 25;   // frames: half a second
constexpr int64_t kEvsEventPoolMiB = 128;  // of 1 MiB blocks: 127 trigger records

// One XYTPFrame image holds exactly its pattern block's events.
void ExpectPatternRecords(Pellix::IImage* image, const EventPatternConfig& pattern, uint64_t k) {
    const auto expected = MakePatternBlock(pattern, k);
    ASSERT_EQ(image->GetSizeFilled(), expected.events.size() * sizeof(GenTL::XytpEventRecord)) << "block " << k;
    const auto* r = reinterpret_cast<const GenTL::XytpEventRecord*>(image->GetData());
    for (size_t e = 0; e < expected.events.size(); ++e) {
        const auto& x = expected.events[e];
        ASSERT_TRUE(r[e].x == float(x.x) && r[e].y == float(x.y) && r[e].t == float(x.t) && r[e].p == float(x.p))
            << "block " << k << " event " << e;
    }
}

class EvsDeviceInPair : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override {
        std::string why;
        pair_ = tavric::testing::NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        cwd_ = std::make_unique<tavric::testing::ScopedWorkDir>();
        tavric::camemu::EmulatorConfig cfg;
        cfg.interface_name = pair_->CameraInterface();
        cfg.event_sensor.on = true;
        cfg.event_sensor.pattern.width = 320;
        cfg.event_sensor.pattern.height = 240;
        cfg.heartbeat_timeout_ms = 60000;
        pattern_ = cfg.event_sensor.pattern;
        cam_ = tavric::testing::StartCameraInPair(*pair_, cfg, &why);
        ASSERT_TRUE(cam_) << why;
        system_ = Pellix::OpenSystem();
        const auto devices = tavric::testing::DiscoverDevices(system_);
        ASSERT_EQ(devices.size(), 1u);
        Pellix::SetLogBus(&bus_);
        device_ = dynamic_cast<Pellix::Device*>(system_->CreateDevice(devices[0]));
        ASSERT_NE(device_, nullptr);
    }
    void TearDown() override {
        if (device_) {
            ::testing::internal::CaptureStdout();
            try {
                system_->DestroyDevice(device_);
            } catch (const GenICam::GenericException& e) {
                ADD_FAILURE() << e.GetDescription();
            }
            ::testing::internal::GetCapturedStdout();
        }
        if (system_) Pellix::CloseSystem(system_);
        Pellix::SetLogBus(nullptr);
        if (cam_) cam_->Stop();
        cwd_.reset();
        pair_.reset();
    }
    bool LoggedText(const std::string& message) {
        const auto texts = bus_.Texts();
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::string& t) { return t.find("\"" + message + "\"") != std::string::npos; });
    }
    // The stop's outcome and what it printed.
    std::pair<std::string, std::string> Stop() {
        ::testing::internal::CaptureStdout();
        const std::string outcome = Outcome([&] { device_->StopStream(); });
        return {outcome, ::testing::internal::GetCapturedStdout()};
    }
    // n images, each with a frame id above the one before, given back.
    void TakeImages(int n) {
        uint64_t last = 0;
        for (int i = 0; i < n; ++i) {
            Pellix::IImage* image = device_->GetImage(3000);
            ASSERT_NE(image, nullptr);
            EXPECT_GT(image->GetFrameId(), last);
            EXPECT_GT(image->GetSizeFilled(), 0u);
            last = image->GetFrameId();
            device_->RequeueBuffer(image);
        }
    }

    std::unique_ptr<tavric::testing::NetnsPair> pair_;
    std::unique_ptr<tavric::testing::ScopedWorkDir> cwd_;
    std::unique_ptr<tavric::camemu::Emulator> cam_;
    EventPatternConfig pattern_;
    tavric::testing::RecordingBus bus_;
    Pellix::ISystem* system_ = nullptr;
    Pellix::Device* device_ = nullptr;
};

TEST_P(EvsDeviceInPair, ImagesAndTriggersFollowThePattern) {
    GenApi::INodeMap* remote = device_->GetNodeMap();
    Pellix::SetNodeValue<double>(remote, "AcquisitionFrameRate", kEvsBlockRate);
    Pellix::SetNodeValue<int64_t>(remote, "PacketResendWindowFrameCount", kEvsResendWindow);
    GenApi::INodeMap* stream = device_->GetStreamNodeMap(3);
    Pellix::SetNodeValue<GenICam::gcstring>(stream, "StreamEvsOutputFormat", "XYTPFrame");
    Pellix::SetNodeValue<int64_t>(stream, "StreamEvsEventBufferPoolSize", kEvsEventPoolMiB);
    Pellix::SetNodeValue<bool>(stream, "StreamPacketResendEnable", true);
    // The triggers of blocks 1 to kEvsImages, read on their own thread from
    // the start on.
    std::vector<tavric::camemu::PatternTrigger> wanted;
    std::vector<uint64_t> wantedBlocks;
    for (uint64_t k = 1; k <= kEvsImages; ++k)
        for (const auto& t : MakePatternBlock(pattern_, k).triggers) {
            wanted.push_back(t);
            wantedBlocks.push_back(k);
        }
    cam_->SetStreamFaults({.loss_ratio = GetParam()});
    const uint64_t resendsBefore = cam_->Stats().resend_requests;
    bus_.Clear();
    ASSERT_EQ(Outcome([&] { device_->StartStream(kEvsAutomatic); }), "ok");
    EXPECT_EQ(device_->CurrentStreamNumber(), 3u);
    // One second of the camera's throughput: 50 blocks of 1 MiB in 320 x 240 records of 16 bytes.
    EXPECT_TRUE(LoggedText("Pellix::Device(): Using 42 image buffers of size 1228800 bytes."));

    std::vector<Pellix::EvsTriggerEvent> triggers;
    std::string readerFailure;
    std::atomic<bool> imagesFailed{false};
    std::thread reader([&] {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (triggers.size() < wanted.size() && !imagesFailed && std::chrono::steady_clock::now() < deadline) {
            try {
                triggers.push_back(device_->GetNextEvsTriggerEvent(1000));
            } catch (const GenICam::TimeoutException&) {
            } catch (const GenICam::GenericException& e) {
                readerFailure = e.GetDescription();
                return;
            }
        }
    });
    // Image k is block k: a block given up shows at once, as the first id out of step.
    for (uint64_t k = 1; k <= kEvsImages; ++k) {
        Pellix::IImage* image = device_->GetImage(3000);
        if (!image) {
            ADD_FAILURE() << "no image " << k;
            break;
        }
        const uint64_t id = image->GetFrameId();
        if (id == k) ExpectPatternRecords(image, pattern_, id);
        device_->RequeueBuffer(image);
        if (id != k) ADD_FAILURE() << "image " << k << " has frame id " << id;
        if (id != k || HasFailure()) break;
    }
    imagesFailed = HasFailure();
    reader.join();
    ASSERT_FALSE(imagesFailed);
    EXPECT_EQ(readerFailure, "");
    ASSERT_EQ(triggers.size(), wanted.size());
    // The first trigger out of step says which one went missing.
    for (size_t i = 0; i < wanted.size(); ++i) {
        const Pellix::EvsTriggerEvent& got = triggers[i];
        ASSERT_TRUE(got.id == ((wanted[i].word >> 8) & 0xF) && got.polarity == (wanted[i].word & 1) &&
                    got.timestamp == wanted[i].t && got.blockId == wantedBlocks[i])
            << "trigger " << i << ": id " << int(got.id) << ", polarity " << int(got.polarity) << ", t "
            << got.timestamp << ", block " << got.blockId << "; wanted id " << ((wanted[i].word >> 8) & 0xF)
            << ", polarity " << (wanted[i].word & 1) << ", t " << wanted[i].t << ", block " << wantedBlocks[i];
    }
    EXPECT_GT(cam_->Stats().resend_requests, resendsBefore);

    const auto [outcome, printed] = Stop();
    ASSERT_EQ(outcome, "ok");
    EXPECT_EQ(printed, "Stop Acc ***\nStop AcquisitionStop Node ***\nStop UnregisterEvent ***\n");
    EXPECT_EQ(Pellix::GetNodeValue<int64_t>(stream, "StreamAnnouncedBufferCount"), 0);
    int64_t locked = -1;
    ASSERT_TRUE(cam_->FeatureInt("TLParamsLocked", &locked));
    EXPECT_EQ(locked, 0);
    EXPECT_TRUE(StartsWith(Outcome([&] { device_->GetNextEvsTriggerEvent(0); }),
                           "InvalidArgumentException|InvalidArgumentException (GC_ERR_INVALID_HANDLE): Unable to get "
                           "EVS trigger event, event handle is NULL"));
}

INSTANTIATE_TEST_SUITE_P(Loss, EvsDeviceInPair, ::testing::Values(0.01, 0.05),
                         [](const auto& info) { return info.param < 0.02 ? "OnePercent" : "FivePercent"; });

// A restart delivers again; a second start while the stream runs is refused and
// the running stream goes on.
TEST_F(EvsDeviceInPair, ARestartDeliversAndASecondStartIsRefused) {
    Pellix::SetNodeValue<GenICam::gcstring>(device_->GetStreamNodeMap(3), "StreamEvsOutputFormat", "XYTPFrame");
    ASSERT_EQ(Outcome([&] { device_->StartStream(kEvsAutomatic); }), "ok");
    ASSERT_NO_FATAL_FAILURE(TakeImages(5));
    ASSERT_EQ(Stop().first, "ok");
    ASSERT_EQ(Outcome([&] { device_->StartStream(kEvsAutomatic); }), "ok");
    ASSERT_NO_FATAL_FAILURE(TakeImages(5));
    const std::string refused = Outcome([&] { device_->StartStream(kEvsAutomatic); });
    EXPECT_TRUE(StartsWith(refused,
                           "RuntimeException|RuntimeException (GC_ERR_BUSY): Unable to prepare internal "
                           "buffer (Device, Pellix::Device::StartStreamEVS; GenTL::DSAllocAndAnnounceBuffer); "))
        << refused;
    ASSERT_NO_FATAL_FAILURE(TakeImages(5));
    ASSERT_EQ(Stop().first, "ok");
}

}  // namespace
