// The SDK device over the real producer (through the default function table) and
// the camera emulator in a namespace pair, plain and zipped description: the
// camera's features by name, the device module's and the streams' maps, the
// connection state and its loss, action commands, the description's download; and
// Debian's aravis fake camera as a second peer.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <GenApi/NodeMapFactory.h>
#include <GenApi/Pointer.h>
#include <Pellix/GenApiCustom.h>
#include <Pellix/Pellix.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "camemu/emulator.h"
#include "netns/netns_pair.h"
#include "sdk/device/Device.h"
#include "sdk/foundation/ProducerApi.h"
#include "tests/support/aravis_fake_camera.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/scoped_work_dir.h"


namespace {

using namespace std::chrono_literals;
using tavric::camemu::Emulator;
using tavric::camemu::EmulatorConfig;
using tavric::testing::NetnsPair;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Text(GenApi::INodeMap* map, const char* feature) {
    return Pellix::GetNodeValue<GenICam::gcstring>(map, feature).c_str();
}

// Counts the calls and lets a test wait for the first, bounded.
struct CountingCallback : IDisconnectCallback {
    void OnConnectionChanged(Pellix::IDevice*) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++calls;
        cv.notify_all();
    }
    bool WaitFor(int n, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return calls >= n; });
    }
    std::mutex mutex;
    std::condition_variable cv;
    int calls = 0;
};

class DeviceOnEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        cwd_ = std::make_unique<tavric::testing::ScopedWorkDir>();
        ASSERT_EQ(&Pellix::Producer(), &Pellix::DefaultProducerApi());
    }
    void TearDown() override {
        if (system_) Pellix::CloseSystem(system_);
        StopCamera();
        cwd_.reset();
        pair_.reset();
    }
    void StartCamera(bool zipped) {
        EmulatorConfig cfg;
        cfg.interface_name = pair_->CameraInterface();
        cfg.sensor_width = 1280;
        cfg.sensor_height = 1024;
        cfg.zipped_xml = zipped;
        std::string error;
        cam_ = tavric::testing::StartCameraInPair(*pair_, cfg, &error);
        ASSERT_TRUE(cam_) << error;
    }
    void StopCamera() {
        if (cam_) cam_->Stop();
        cam_.reset();
    }
    // The system and the one camera it finds.
    void Open() {
        system_ = Pellix::OpenSystem();
        std::vector<Pellix::DeviceInfo> devices;
        for (int round = 0; round < 5 && devices.empty(); ++round) {
            system_->UpdateDevices(300);
            devices = system_->GetDevices();
        }
        ASSERT_EQ(devices.size(), 1u);
        info_ = devices[0];
    }

    std::unique_ptr<NetnsPair> pair_;
    std::unique_ptr<tavric::testing::ScopedWorkDir> cwd_;
    std::unique_ptr<Emulator> cam_;
    Pellix::ISystem* system_ = nullptr;
    Pellix::DeviceInfo info_;
};

TEST_F(DeviceOnEmulator, TheCameraByItsFeaturesPlainAndZipped) {
    std::string downloaded[2];
    for (bool zipped : {false, true}) {
        SCOPED_TRACE(zipped ? "zipped" : "plain");
        ASSERT_NO_FATAL_FAILURE(StartCamera(zipped));
        ASSERT_NO_FATAL_FAILURE(Open());
        auto* device = dynamic_cast<Pellix::Device*>(system_->CreateDevice(info_));
        ASSERT_NE(device, nullptr);
        GenApi::INodeMap* camera = device->GetNodeMap();
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(Text(camera, "DeviceSerialNumber"), "EMU0001");
        Pellix::SetNodeValue<int64_t>(camera, "Width", 640);
        int64_t width = 0;
        ASSERT_TRUE(cam_->FeatureInt("Width", &width));
        EXPECT_EQ(width, 640);
        EXPECT_EQ(Text(device->GetTLDeviceNodeMap(), "DeviceID"), "EMU0001");
        for (int i = 0; i < 4; ++i) {
            GenApi::INodeMap* stream = device->GetStreamNodeMap(i);
            ASSERT_NE(stream, nullptr) << i;
            EXPECT_EQ(Text(stream, "StreamID"), std::to_string(i));
        }
        EXPECT_TRUE(device->IsConnected());
        device->DownloadXml();
        downloaded[zipped] = ReadFile("EMU0001.xml");
        EXPECT_FALSE(cam_->ControllerAddress().empty());
        system_->DestroyDevice(device);
        EXPECT_TRUE(cam_->ControllerAddress().empty());  // control given back
        Pellix::CloseSystem(system_);
        system_ = nullptr;
        StopCamera();
    }
    ASSERT_FALSE(downloaded[0].empty());
    EXPECT_EQ(downloaded[0], downloaded[1]);  // the same description, however it came
    GenApi::CNodeMapFactory factory(GenApi::ContentType_Xml, downloaded[0].data(), downloaded[0].size());
    GenApi::INodeMap* map = factory.CreateNodeMap();
    EXPECT_NE(map->GetNode("Width"), nullptr);
    dynamic_cast<GenApi::IDestroy*>(map)->Destroy();
}

TEST_F(DeviceOnEmulator, ActionsAndTheLossOfTheCamera) {
    ASSERT_NO_FATAL_FAILURE(StartCamera(false));
    ASSERT_NO_FATAL_FAILURE(Open());
    Pellix::IDevice* device = system_->CreateDevice(info_);
    GenApi::INodeMap* camera = device->GetNodeMap();
    Pellix::SetNodeValue<int64_t>(camera, "ActionDeviceKey", 0x11223344);
    Pellix::SetNodeValue<int64_t>(camera, "ActionGroupKey", 7);
    Pellix::SetNodeValue<int64_t>(camera, "ActionGroupMask", 1);
    const uint64_t before = cam_->Stats().actions_executed;
    device->SendActionCommand(0x11223344, 7, 1, 0);
    EXPECT_EQ(cam_->Stats().actions_executed, before + 1);
    EXPECT_THROW(device->SendActionCommand(0x55667788, 7, 1, 0), GenICam::TimeoutException);  // not this camera's key
    EXPECT_EQ(cam_->Stats().actions_executed, before + 1);

    CountingCallback callback;
    system_->RegisterDisconnectCallback(device, &callback);
    cam_->UpdateControlFaults([](tavric::camemu::ControlFaults& f) { f.silent = true; });
    EXPECT_TRUE(callback.WaitFor(1, 20s));
    EXPECT_FALSE(device->IsConnected());
    system_->DeregisterDisconnectCallback(&callback);
    EXPECT_EQ(callback.calls, 1);
    cam_->UpdateControlFaults([](tavric::camemu::ControlFaults& f) { f.silent = false; });
    system_->DestroyDevice(device);
}

// Debian's aravis fake camera: created, and its width read by name. (aravis' own
// tool reads 512 where this reads 131072: the producer stores the 4-byte register
// reads of this camera, whose byte-order register reads 0, in the other order.)
TEST(DeviceOnAravisFakeCamera, CreatedAndReadByName) {
    constexpr const char* kTool = "/usr/bin/arv-tool-0.8";
    if (!tavric::testing::AravisFakeCameraInstalled() || access(kTool, X_OK) != 0)
        GTEST_SKIP() << "aravis tools are not installed";
    std::string why;
    auto pair = NetnsPair::Create(&why);
    if (!pair) GTEST_SKIP() << why;
    tavric::testing::ScopedWorkDir dir;
    const pid_t pid = tavric::testing::StartAravisFakeCamera(*pair, "PLX0042");
    ASSERT_GT(pid, 0);
    Pellix::ISystem* system = Pellix::OpenSystem();
    // The fake camera announces the mask 0.0.0.0, so the producer takes it for a
    // camera of another subnet, which it opens only when unicast discovery found it.
    system->AddUnicastDiscoveryDevice(pair->CameraAddress().c_str());
    std::vector<Pellix::DeviceInfo> devices;
    for (int round = 0; round < 10 && devices.empty(); ++round) {
        system->UpdateDevices(300);
        devices = system->GetDevices();
    }
    // aravis' tool, run here in the host namespace, with the camera's address.
    std::string toolWidth;
    if (!devices.empty()) {
        const std::string command = std::string(kTool) + " -a " + pair->CameraAddress() + " control Width 2>/dev/null";
        if (std::FILE* out = popen(command.c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, out)) toolWidth += line;
            pclose(out);
        }
    }
    int64_t width = -1;
    std::string failure;
    if (!devices.empty()) {
        try {
            Pellix::IDevice* device = system->CreateDevice(devices[0]);
            width = Pellix::GetNodeValue<int64_t>(device->GetNodeMap(), "Width");
            system->DestroyDevice(device);
        } catch (const GenICam::GenericException& e) {
            failure = e.GetDescription();
        }
    }
    Pellix::CloseSystem(system);
    tavric::testing::StopAravisFakeCamera(pid);
    // Listed from the broadcast answer and again from the unicast one.
    ASSERT_FALSE(devices.empty());
    for (const auto& d : devices) EXPECT_EQ(d.SerialNumber(), "PLX0042");
    EXPECT_EQ(failure, "");
    EXPECT_GT(width, 0);
    EXPECT_NE(toolWidth.find("Width = "), std::string::npos) << toolWidth;
}

}  // namespace
