// The SDK's whole road in a program that uses only its public headers and its
// shared library: the real producer, the camera emulator in a namespace pair
// (noise 0), from OpenSystem over the device's stream and the image factory to
// CloseSystem; and the factory's per-format operations on the frames it delivers.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <Pellix/GenApiCustom.h>
#include <Pellix/ImageFactory.h>
#include <Pellix/Pellix.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "camemu/emulator.h"
#include "netns/netns_pair.h"
#include "tests/sdk/support/discover_devices.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/emulator_sensor.h"
#include "tests/support/scoped_work_dir.h"

namespace {

using Pellix::IImage;
using Pellix::ImageFactory;
using tavric::testing::NetnsPair;

constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr uint64_t kMono8 = 0x01080001;

size_t Threads() {
    return size_t(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

std::string Text(const GenICam::GenericException& e) { return e.GetDescription(); }

class SdkRoad : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        cwd_ = std::make_unique<tavric::testing::ScopedWorkDir>();
        tavric::camemu::EmulatorConfig cfg;
        cfg.sensor_width = kWidth;
        cfg.sensor_height = kHeight;
        cfg.beam.noise = 0;
        cfg.heartbeat_timeout_ms = 60000;
        beam_ = cfg.beam;
        camera_ = tavric::testing::StartCameraInPair(*pair_, cfg, &why);
        ASSERT_TRUE(camera_) << why;
        system_ = Pellix::OpenSystem();
        system_->UpdateDevices(500);
        std::vector<Pellix::DeviceInfo> devices = tavric::testing::DiscoverDevices(system_);
        ASSERT_EQ(devices.size(), 1u);
        ASSERT_EQ(devices[0].SerialNumber(), "EMU0001");
        device_ = system_->CreateDevice(devices[0]);
        map_ = device_->GetNodeMap();
    }

    void TearDown() override {
        if (device_) {
            if (streaming_) device_->StopStream();
            system_->DestroyDevice(device_);
        }
        if (system_) Pellix::CloseSystem(system_);
        if (camera_) camera_->Stop();
    }

    void Start(const char* format, size_t buffers, bool crcChunk = false) {
        Pellix::SetNodeValue<int64_t>(map_, "Width", kWidth);
        Pellix::SetNodeValue<int64_t>(map_, "Height", kHeight);
        Pellix::SetNodeValue<GenICam::gcstring>(map_, "PixelFormat", format);
        Pellix::SetNodeValue<double>(map_, "AcquisitionFrameRate", 50);
        if (crcChunk) {
            Pellix::SetNodeValue<bool>(map_, "ChunkModeActive", true);
            Pellix::SetNodeValue<GenICam::gcstring>(map_, "ChunkSelector", "CRC");
            Pellix::SetNodeValue<bool>(map_, "ChunkEnable", true);
        }
        GenApi::INodeMap* stream = device_->GetTLStreamNodeMap();
        Pellix::SetNodeValue<bool>(stream, "StreamPacketResendEnable", true);
        Pellix::SetNodeValue<int64_t>(stream, "StreamMaxNumResendRequestsPerImage", 1000);
        device_->StartStream(buffers);
        streaming_ = true;
    }

    void Stop() {
        device_->StopStream();
        streaming_ = false;
    }

    std::unique_ptr<NetnsPair> pair_;
    std::unique_ptr<tavric::testing::ScopedWorkDir> cwd_;
    std::unique_ptr<tavric::camemu::Emulator> camera_;
    tavric::camemu::BeamParams beam_;
    Pellix::ISystem* system_ = nullptr;
    Pellix::IDevice* device_ = nullptr;
    GenApi::INodeMap* map_ = nullptr;
    bool streaming_ = false;
};

// A hundred frames at 5 % packet loss, each complete through resends, copied and
// given back; the copies outlive the stream.
TEST_F(SdkRoad, FramesThroughLossAndResendOutliveTheirStreamAsCopies) {
    const std::vector<uint8_t> beam = tavric::testing::EmulatorBeamFrame(beam_, kWidth, kHeight, 1);
    camera_->SetStreamFaults({.loss_ratio = 0.05});
    const size_t threadsBefore = Threads();
    ASSERT_NO_FATAL_FAILURE(Start("Mono8", 20));
    std::vector<IImage*> copies;
    uint64_t lastId = 0;
    for (int i = 0; i < 100; ++i) {
        IImage* image = device_->GetImage(2000);
        ASSERT_NE(image, nullptr);
        EXPECT_FALSE(image->IsIncomplete()) << "frame " << i;
        EXPECT_GT(image->GetFrameId(), lastId);
        lastId = image->GetFrameId();
        ASSERT_EQ(image->GetSizeFilled(), beam.size());
        EXPECT_EQ(std::memcmp(image->GetData(), beam.data(), beam.size()), 0) << "frame " << i;
        copies.push_back(ImageFactory::Copy(image));
        device_->RequeueBuffer(image);
    }
    Stop();
    EXPECT_EQ(Pellix::GetNodeValue<int64_t>(device_->GetTLStreamNodeMap(), "StreamAnnouncedBufferCount"), 0);
    int64_t locked = -1;
    ASSERT_TRUE(camera_->FeatureInt("TLParamsLocked", &locked));
    EXPECT_EQ(locked, 0);
    EXPECT_GT(camera_->Stats().resend_requests, 0u);
    EXPECT_TRUE(tavric::testing::Eventually([&] { return Threads() == threadsBefore; }))
        << Threads() << " threads, " << threadsBefore << " before the start";
    for (IImage* copy : copies) {
        EXPECT_EQ(copy->GetPayloadType(), 1u);
        EXPECT_EQ(std::memcmp(copy->GetData(), beam.data(), beam.size()), 0);
        ImageFactory::Destroy(copy);
    }
}

TEST_F(SdkRoad, ACopyOfAChunkFrameKeepsItsPayloadButNoChunks) {
    ASSERT_NO_FATAL_FAILURE(Start("Mono8", 8, true));
    IImage* image = device_->GetImage(2000);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetPayloadType(), 0x4001u);
    EXPECT_TRUE(image->VerifyCRC());
    IImage* copy = ImageFactory::Copy(image);
    std::string refused;
    try {
        ImageFactory::Destroy(image);
    } catch (const GenICam::InvalidArgumentException& e) {
        refused = Text(e);
    }
    EXPECT_NE(refused.find("image not from factory"), std::string::npos) << refused;
    device_->RequeueBuffer(image);  // still the device's to take back
    EXPECT_EQ(copy->GetPayloadType(), 0x4001u);
    std::string crc;
    try {
        copy->VerifyCRC();
    } catch (const GenICam::LogicalErrorException& e) {
        crc = Text(e);
    }
    EXPECT_NE(crc.find("Cannot read 'ChunkCRC'"), std::string::npos) << crc;
    ImageFactory::Destroy(copy);
}

// Eight bits of every sample of the frames: the top eight of a 12-bit sample
// (Mono12; Mono16 holds it shifted up by four), or the window four bits lower,
// into new images or one reused destination.
TEST_F(SdkRoad, SelectedBitsOfTheFramesFollowTheBeam) {
    const std::vector<uint8_t> samples = tavric::testing::EmulatorBeamFrame(beam_, kWidth, kHeight, 2);
    const size_t pixels = size_t(kWidth) * kHeight;
    std::vector<uint8_t> top(pixels), low(pixels);
    for (size_t i = 0; i < pixels; ++i) {
        const uint32_t s = samples[2 * i] | samples[2 * i + 1] << 8;
        top[i] = uint8_t(s >> 4);
        low[i] = uint8_t(s & 0xF0);
    }
    ASSERT_NO_FATAL_FAILURE(Start("Mono12", 8));
    std::vector<uint8_t> destination(pixels);
    int exactTop = 0, exactLow = 0, reused = 0;
    for (int i = 0; i < 50; ++i) {
        IImage* frame = device_->GetImage(2000);
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(ImageFactory::SelectBitsLen(frame, 8, 0), pixels);
        IImage* selected = ImageFactory::SelectBitsShallow(destination.data(), pixels, frame, 8, i < 25 ? 0 : 4);
        reused += selected->GetData() == destination.data();
        EXPECT_EQ(selected->GetFrameId(), frame->GetFrameId());
        EXPECT_EQ(selected->GetPixelFormat(), kMono8);
        (i < 25 ? exactTop : exactLow) += destination == (i < 25 ? top : low);
        ImageFactory::Destroy(selected);
        if (i == 0) {
            IImage* owned = ImageFactory::SelectBits(frame, 8, 0);
            EXPECT_EQ(std::memcmp(owned->GetData(), top.data(), pixels), 0);
            ImageFactory::Destroy(owned);
        }
        device_->RequeueBuffer(frame);
    }
    EXPECT_EQ(reused, 50);
    EXPECT_EQ(exactTop, 25);
    EXPECT_EQ(exactLow, 25);
    Stop();

    ASSERT_NO_FATAL_FAILURE(Start("Mono16", 8));
    for (int i = 0; i < 10; ++i) {
        IImage* frame = device_->GetImage(2000);
        ASSERT_NE(frame, nullptr);
        IImage* selected = ImageFactory::SelectBits(frame, 8, 0);
        EXPECT_EQ(std::memcmp(selected->GetData(), top.data(), pixels), 0) << "frame " << i;
        ImageFactory::Destroy(selected);
        device_->RequeueBuffer(frame);
    }
}

// Mono12 at scale 4 keeps the sample, saturated at 255; tables of the test's own
// invert Mono12 and Mono8 frames.
TEST_F(SdkRoad, ScaledAndMappedFramesFollowTheBeam) {
    const size_t pixels = size_t(kWidth) * kHeight;
    for (const char* name : {"Mono12", "Mono8"}) {
        const bool twelve = std::string(name) == "Mono12";
        const std::vector<uint8_t> samples = tavric::testing::EmulatorBeamFrame(beam_, kWidth, kHeight, twelve ? 2 : 1);
        std::vector<uint8_t> scaled(pixels), inverted(samples.size()), table;
        for (size_t i = 0; i < pixels; ++i) {
            const uint32_t v = twelve ? uint32_t(samples[2 * i] | samples[2 * i + 1] << 8) : samples[i];
            scaled[i] = uint8_t(std::min<uint32_t>(255, v));
            const uint32_t w = twelve ? 4095 - v : 255 - v;
            inverted[twelve ? 2 * i : i] = uint8_t(w);
            if (twelve) inverted[2 * i + 1] = uint8_t(w >> 8);
        }
        for (uint32_t v = 0; v < (twelve ? 4096u : 256u); ++v) {
            const uint32_t w = twelve ? 4095 - v : 255 - v;
            table.push_back(uint8_t(w));
            if (twelve) table.push_back(uint8_t(w >> 8));
        }
        ASSERT_NO_FATAL_FAILURE(Start(name, 8));
        for (int i = 0; i < 10; ++i) {
            IImage* frame = device_->GetImage(2000);
            ASSERT_NE(frame, nullptr);
            if (twelve) {
                IImage* s = ImageFactory::SelectBitsAndScale(frame, 8, 4);
                EXPECT_EQ(std::memcmp(s->GetData(), scaled.data(), pixels), 0) << name << " frame " << i;
                ImageFactory::Destroy(s);
            }
            IImage* m = ImageFactory::ProcessSoftwareLUT(frame, table.data(), table.size());
            ASSERT_EQ(m->GetDataSize(), inverted.size());
            EXPECT_EQ(std::memcmp(m->GetData(), inverted.data(), inverted.size()), 0) << name << " frame " << i;
            EXPECT_EQ(m->GetFrameId(), frame->GetFrameId());
            ImageFactory::Destroy(m);
            device_->RequeueBuffer(frame);
        }
        Stop();
    }
}

}  // namespace
