#pragma once
// The camera emulator in a namespace pair as an application's camera: the
// camera system over the real SDK and producer, one camera object connected
// to the emulated camera with a 640 x 480 region at its sensor's centre, and
// a collector for what the acquisition thread hands out. For the end-to-end
// tests of the camera and of the floors above it.

#include <gtest/gtest.h>

#include <Pellix/Pellix.h>

#include <QVariant>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/camera/camera_system.h"
#include "app/camera/tavric_camera.h"
#include "camemu/emulator.h"
#include "netns/netns_pair.h"
#include "tests/app/camera/camera_test_support.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/scoped_work_dir.h"

namespace tavric::testing {

constexpr int kWidth = 640, kHeight = 480, kOffsetX = 320, kOffsetY = 272;
constexpr int kSensorWidth = 1280, kSensorHeight = 1024;

inline camemu::BeamParams Beam() {
    camemu::BeamParams beam;
    beam.width_x = 60;
    beam.width_y = 40;
    beam.background = 0;
    beam.noise = 0;
    return beam;
}

// Counts what it is given and keeps copies of the first `keep`.
template <class T>
class Collector {
public:
    explicit Collector(size_t keep) : keep_(keep) {}
    void Add(const T& item) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        if (items_.size() < keep_) items_.push_back(item);
        changed_.notify_all();
    }
    bool WaitFor(size_t n, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return count_ >= n; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    std::vector<T> Items() {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t keep_;
    size_t count_ = 0;
    std::vector<T> items_;
};

class StreamingOnEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        cwd_ = std::make_unique<ScopedWorkDir>();
        cfg_.interface_name = pair_->CameraInterface();
        cfg_.sensor_width = kSensorWidth;
        cfg_.sensor_height = kSensorHeight;
        cfg_.beam = Beam();
        std::string error;
        emulator_ = StartCameraInPair(*pair_, cfg_, &error);
        ASSERT_TRUE(emulator_) << error;
        system_ =
            std::make_unique<CameraSystem>(Pellix::OpenSystem(), [](Pellix::ISystem* s) { Pellix::CloseSystem(s); });
    }
    void TearDown() override {
        if (camera_) system_->DestroyDevice(camera_);
        camera_.reset();
        system_.reset();
        if (emulator_) emulator_->Stop();
        emulator_.reset();
        cwd_.reset();
        pair_.reset();
    }
    // Discovery, repeated a few times while the emulator comes up.
    Pellix::DeviceInfo Find() {
        for (int round = 0; round < 20; ++round) {
            for (const Pellix::DeviceInfo& info : system_->GetDevices())
                if (std::string(info.SerialNumber().c_str()) == "EMU0001") return info;
        }
        ADD_FAILURE() << "EMU0001 not discovered";
        return {};
    }
    void Connect() {
        order_.TrackConnection();
        ASSERT_TRUE(system_->CreateDevice(camera_, Find()));
        ASSERT_FALSE(order_.Names().isEmpty());
        EXPECT_EQ(order_.Names().last(), "connectedChanged");
        EXPECT_EQ(camera_->property("sensorWidth").toInt(), kSensorWidth);
        camera_->SetWidth(kWidth);
        camera_->SetHeight(kHeight);
        camera_->SetOffsetX(kOffsetX);
        camera_->SetOffsetY(kOffsetY);
        camera_->SetExposure(10000);
        camera_->SetFrameRate(20);
    }

    std::unique_ptr<NetnsPair> pair_;
    camemu::EmulatorConfig cfg_;  // the emulator's, for one started again
    std::unique_ptr<ScopedWorkDir> cwd_;
    std::unique_ptr<camemu::Emulator> emulator_;
    std::unique_ptr<CameraSystem> system_;
    std::shared_ptr<mirstad_sdk::TavricCamera> camera_ = std::make_shared<mirstad_sdk::TavricCamera>();
    // Outlives every emission: TearDown's disconnection announces too.
    SignalOrder order_{camera_.get()};
};

}  // namespace tavric::testing
