// A camera lost while it streams (the emulator stopped, or its link down until
// its heartbeat expired), then its device destroyed as a program does when it
// notices the loss: every stream buffer goes back to the system, as it does
// after a clean stop, and a second connection afterwards holds no more than
// the first. Measured by the stream's count of announced buffers after the
// lost camera's stop, and by the process's resident memory around 20 buffers
// of 1280 x 1024 Mono12 (2.6 MB each, touched when they are announced).
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <Pellix/GenApiCustom.h>
#include <Pellix/IImage.h>
#include <Pellix/Pellix.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "camemu/emulator.h"
#include "netns/netns_pair.h"
#include "tests/sdk/support/discover_devices.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/eventually.h"
#include "tests/support/scoped_work_dir.h"

namespace {

using namespace std::chrono_literals;
using tavric::testing::NetnsPair;

constexpr int kLostWidth = 1280, kLostHeight = 1024;
constexpr size_t kLostBuffers = 20;
constexpr long kBuffersKb = long(kLostBuffers) * kLostWidth * kLostHeight * 2 / 1024;

// A sanitizer's allocator keeps what is freed and maps shadow memory: there
// resident memory tells nothing, and only the stream's own counts are checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentMemoryTells = false;
#else
constexpr bool kResidentMemoryTells = true;
#endif

long ResidentKb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

class LostCameraBuffers : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        cwd_ = std::make_unique<tavric::testing::ScopedWorkDir>();
        system_ = Pellix::OpenSystem();
    }
    void TearDown() override {
        if (system_) Pellix::CloseSystem(system_);
        if (cam_) cam_->Stop();
        cam_.reset();
        cwd_.reset();
        pair_.reset();
    }
    void StartCamera() {
        tavric::camemu::EmulatorConfig cfg;
        cfg.interface_name = pair_->CameraInterface();
        cfg.sensor_width = kLostWidth;
        cfg.sensor_height = kLostHeight;
        cfg.heartbeat_timeout_ms = 1500;
        std::string why;
        cam_ = tavric::testing::StartCameraInPair(*pair_, cfg, &why);
        ASSERT_TRUE(cam_) << why;
    }
    // The camera's device, streaming whole-sensor Mono12 frames, a few taken.
    Pellix::IDevice* Stream() {
        const std::vector<Pellix::DeviceInfo> devices = tavric::testing::DiscoverDevices(system_);
        if (devices.size() != 1) {
            ADD_FAILURE() << devices.size() << " cameras found";
            return nullptr;
        }
        Pellix::IDevice* device = system_->CreateDevice(devices[0]);
        GenApi::INodeMap* camera = device->GetNodeMap();
        Pellix::SetNodeValue<int64_t>(camera, "Width", kLostWidth);
        Pellix::SetNodeValue<int64_t>(camera, "Height", kLostHeight);
        Pellix::SetNodeValue<GenICam::gcstring>(camera, "PixelFormat", "Mono12");
        Pellix::SetNodeValue<double>(camera, "AcquisitionFrameRate", 10.0);
        device->StartStream(kLostBuffers);
        for (int i = 0; i < 3; ++i) device->RequeueBuffer(device->GetImage(10000));
        return device;
    }
    void WaitUntilLost(Pellix::IDevice* device) {
        EXPECT_TRUE(tavric::testing::Eventually(
            [&] {
                try {
                    return !device->IsConnected();
                } catch (const GenICam::GenericException&) {
                    return true;
                }
            },
            30s));
    }

    std::unique_ptr<NetnsPair> pair_;
    std::unique_ptr<tavric::testing::ScopedWorkDir> cwd_;
    std::unique_ptr<tavric::camemu::Emulator> cam_;
    Pellix::ISystem* system_ = nullptr;
};

TEST_F(LostCameraBuffers, ALostCameraGivesBackItsStreamBuffersWhenItsDeviceGoes) {
    // The reference: a clean stop and destroy gives the buffers back.
    ASSERT_NO_FATAL_FAILURE(StartCamera());
    const long before = ResidentKb();
    Pellix::IDevice* device = Stream();
    ASSERT_NE(device, nullptr);
    const long streaming = ResidentKb();
    if (kResidentMemoryTells)
        ASSERT_GT(streaming - before, kBuffersKb * 3 / 4) << "the buffers are resident while the camera streams";
    device->StopStream();
    system_->DestroyDevice(device);
    const long clean = ResidentKb();
    if (kResidentMemoryTells) EXPECT_LT(clean - before, kBuffersKb / 4) << "a clean stop gives the buffers back";

    struct Loss {
        const char* name;
        std::function<void(Pellix::IDevice*)> lose;
    };
    const Loss losses[] = {
        {"the emulator stopped",
         [&](Pellix::IDevice* d) {
             cam_->Stop();
             WaitUntilLost(d);
             cam_.reset();
             StartCamera();
         }},
        {"the link down until the heartbeat expired",
         [&](Pellix::IDevice* d) {
             const std::string link = "ip link set " + pair_->CameraInterface();
             ASSERT_EQ(pair_->RunCommandInCamera(link + " down"), 0);
             EXPECT_TRUE(tavric::testing::Eventually([&] { return cam_->Stats().heartbeat_expiries > 0; }, 30s));
             WaitUntilLost(d);
             ASSERT_EQ(pair_->RunCommandInCamera(link + " up"), 0);
         }},
    };
    for (const Loss& loss : losses) {
        SCOPED_TRACE(loss.name);
        const long reference = ResidentKb();
        device = Stream();
        ASSERT_NE(device, nullptr);
        ASSERT_NO_FATAL_FAILURE(loss.lose(device));
        // The stop cannot unlock the lost camera and says so, but the host's side
        // of the stream is undone: nothing grabs, no buffer is left announced.
        EXPECT_THROW(device->StopStream(), GenICam::GenericException);
        GenApi::INodeMap* stream = device->GetTLStreamNodeMap();
        EXPECT_FALSE(Pellix::GetNodeValue<bool>(stream, "StreamIsGrabbing"));
        EXPECT_EQ(Pellix::GetNodeValue<int64_t>(stream, "StreamAnnouncedBufferCount"), 0);
        EXPECT_NO_THROW(system_->DestroyDevice(device));
        const long lost = ResidentKb();
        if (kResidentMemoryTells)
            EXPECT_LT(lost - reference, kBuffersKb / 4) << "kept " << (lost - reference) / 1024 << " MB";
        // Connected again: one connection's buffers, not two.
        device = Stream();
        ASSERT_NE(device, nullptr);
        if (kResidentMemoryTells) EXPECT_LT(ResidentKb() - streaming, kBuffersKb / 4);
        device->StopStream();
        system_->DestroyDevice(device);
    }
}

}  // namespace
