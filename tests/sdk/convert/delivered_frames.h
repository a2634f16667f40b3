#pragma once
// The fixture of the end-to-end conversion tests: the camera emulator in a
// namespace pair streams 640 x 480 beams (noise 0) to the real producer, and an SDK
// device opened through OpenSystem delivers them (StartStream, GetImage).

#include <gtest/gtest.h>

#include <Pellix/GenApiCustom.h>
#include <Pellix/IImage.h>
#include <Pellix/Pellix.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "camemu/emulator.h"
#include "netns/netns_pair.h"
#include "tests/sdk/support/discover_devices.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/emulator_sensor.h"
#include "tests/support/scoped_work_dir.h"

namespace tavric::testing {

class DeliveredFrames : public ::testing::Test {
public:
    static constexpr int kWidth = 640, kHeight = 480;

protected:
    void SetUp() override {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        cwd_ = std::make_unique<ScopedWorkDir>();
        camemu::EmulatorConfig cfg;
        cfg.sensor_width = kWidth;
        cfg.sensor_height = kHeight;
        cfg.beam.noise = 0;
        cfg.beam.peak = 3900;
        cfg.heartbeat_timeout_ms = 60000;
        beam_ = cfg.beam;
        camera_ = StartCameraInPair(*pair_, cfg, &why);
        ASSERT_TRUE(camera_) << why;
        system_ = Pellix::OpenSystem();
        const std::vector<Pellix::DeviceInfo> devices = DiscoverDevices(system_);
        ASSERT_EQ(devices.size(), 1u);
        device_ = system_->CreateDevice(devices[0]);
        ASSERT_NE(device_, nullptr);
    }
    void TearDown() override {
        if (device_) {
            if (streaming_) device_->StopStream();
            system_->DestroyDevice(device_);
        }
        if (system_) Pellix::CloseSystem(system_);
        if (camera_) camera_->Stop();
    }

    void Start(const char* format) {
        if (streaming_) device_->StopStream();
        streaming_ = false;
        GenApi::INodeMap* map = device_->GetNodeMap();
        Pellix::SetNodeValue<int64_t>(map, "Width", kWidth);
        Pellix::SetNodeValue<int64_t>(map, "Height", kHeight);
        Pellix::SetNodeValue<GenICam::gcstring>(map, "PixelFormat", format);
        const double highest = Pellix::GetNodeMax<double>(map, "AcquisitionFrameRate");
        Pellix::SetNodeValue<double>(map, "AcquisitionFrameRate", std::min(highest, 100.0));
        device_->StartStream(size_t{8});
        streaming_ = true;
    }

    // The next whole frame; incomplete ones go back.
    Pellix::IImage* NextFrame() {
        for (int attempt = 0; attempt < 8; ++attempt) {
            Pellix::IImage* image = device_->GetImage(5000);
            if (image && !image->IsIncomplete()) return image;
            if (image) device_->RequeueBuffer(image);
        }
        ADD_FAILURE() << "no whole frame";
        return nullptr;
    }

    // The beam's sample at (x, y) in `depth` bits.
    uint32_t Sample(int x, int y, unsigned depth) const {
        return uint32_t(EmulatorSensorSample(beam_, x, y, kWidth, kHeight)) >> (12 - depth);
    }
    template <typename T>
    std::vector<T> Mosaic(unsigned depth, unsigned leftShift) const {
        std::vector<T> m(size_t(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) m[size_t(y) * kWidth + x] = T(Sample(x, y, depth) << leftShift);
        return m;
    }

    std::unique_ptr<NetnsPair> pair_;
    std::unique_ptr<ScopedWorkDir> cwd_;
    std::unique_ptr<camemu::Emulator> camera_;
    camemu::BeamParams beam_;
    Pellix::ISystem* system_ = nullptr;
    Pellix::IDevice* device_ = nullptr;
    bool streaming_ = false;
};

}  // namespace tavric::testing
