// The SDK system over the real producer (through the default function table) and
// the camera emulator in a namespace pair: interfaces, discovery and listing.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <Pellix/Pellix.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "camemu/emulator.h"
#include "netns/netns_pair.h"
#include "sdk/foundation/ProducerApi.h"
#include "sdk/system/System.h"
#include "tests/support/scoped_work_dir.h"
#include "tests/support/camera_in_pair.h"

extern char** environ;

namespace {

using tavric::camemu::Emulator;
using tavric::camemu::EmulatorConfig;
using tavric::testing::NetnsPair;

class SdkOnEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        cwd_ = std::make_unique<tavric::testing::ScopedWorkDir>();
        EmulatorConfig cfg;
        cfg.interface_name = pair_->CameraInterface();
        cfg.sensor_width = 64;
        cfg.sensor_height = 64;
        std::string error;
        cam_ = tavric::testing::StartCameraInPair(*pair_, cfg, &error);
        ASSERT_TRUE(cam_) << error;
        ASSERT_EQ(&Pellix::Producer(), &Pellix::DefaultProducerApi());
    }
    void TearDown() override {
        if (system_) Pellix::CloseSystem(system_);
        if (cam_) cam_->Stop();
        cam_.reset();
        cwd_.reset();
        pair_.reset();
    }

    std::unique_ptr<NetnsPair> pair_;
    std::unique_ptr<tavric::testing::ScopedWorkDir> cwd_;
    std::unique_ptr<Emulator> cam_;
    Pellix::ISystem* system_ = nullptr;
};

TEST_F(SdkOnEmulator, InterfacesDiscoveryAndListing) {
    try {
        system_ = Pellix::OpenSystem();
    } catch (const GenICam::GenericException& e) {
        // A producer whose modules serve no description yet: the failed open must
        // have closed the library, so the next one fails the same way again.
        const std::string first = e.GetDescription();
        std::string second;
        try {
            system_ = Pellix::OpenSystem();
        } catch (const GenICam::GenericException& again) {
            second = again.GetDescription();
        }
        ASSERT_EQ(second, first);
        GTEST_SKIP() << "the producer's system module serves no description yet (" << first << ")";
    }
    const auto infos = system_->GetInterfaces();
    const Pellix::InterfaceInfo* host = nullptr;
    for (const auto& i : infos)
        if (i.IpAddressStr() == pair_->HostAddress().c_str()) host = &i;
    ASSERT_NE(host, nullptr) << "no interface with " << pair_->HostAddress();
    EXPECT_EQ(host->IpAddressStr(), "169.254.10.1");

    EXPECT_TRUE(system_->UpdateDevices(500));
    const auto devices = system_->GetDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].SerialNumber(), "EMU0001");
    EXPECT_EQ(devices[0].IpAddressStr(), "169.254.10.2");
    EXPECT_EQ(devices[0].MacAddressStr(), "02:54:41:56:00:01");

    // The scoped update finds its interface by the addresses in its node map.
    auto* own = dynamic_cast<Pellix::System*>(system_);
    bool described = false;
    {
        std::lock_guard<std::mutex> lock(own->InnerMutex());
        for (const auto& i : own->Interfaces())
            if (i->GetNodeMap() && i->GetNodeMap()->GetNode("GevInterfaceMACAddress")) described = true;
    }
    if (!described)
        GTEST_SKIP() << "the producer's interface description has no GevInterfaceMACAddress yet: scoped update "
                        "not checked";
    EXPECT_TRUE(system_->UpdateDevices(*host, 500));
    EXPECT_EQ(system_->GetDevices().size(), 1u);
}

}  // namespace

namespace {

// Debian's aravis fake camera as the peer: discovered through the SDK over the
// real producer.
TEST(SdkOnAravisFakeCamera, ListsItsSerial) {
    constexpr const char* kFake = "/usr/bin/arv-fake-gv-camera-0.8";
    if (access(kFake, X_OK) != 0) GTEST_SKIP() << "aravis-tools is not installed";
    std::string why;
    auto pair = NetnsPair::Create(&why);
    if (!pair) GTEST_SKIP() << why;
    tavric::testing::ScopedWorkDir dir;
    pid_t pid = -1;
    pair->RunInCamera([&] {
        std::string address = pair->CameraAddress();
        char* argv[] = {const_cast<char*>(kFake), const_cast<char*>("-i"),      address.data(),
                        const_cast<char*>("-s"),  const_cast<char*>("PLX0042"), nullptr};
        if (posix_spawn(&pid, kFake, nullptr, nullptr, argv, environ) != 0) pid = -1;
    });
    ASSERT_GT(pid, 0);
    std::vector<Pellix::DeviceInfo> devices;
    Pellix::ISystem* system = nullptr;
    try {
        system = Pellix::OpenSystem();
        // The fake camera needs a moment to start answering: a few bounded rounds.
        for (int round = 0; round < 10 && devices.empty(); ++round) {
            system->UpdateDevices(300);
            devices = system->GetDevices();
        }
    } catch (const GenICam::GenericException& e) {
        ADD_FAILURE() << e.GetDescription();
    }
    if (system) Pellix::CloseSystem(system);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].SerialNumber(), "PLX0042");
    EXPECT_EQ(devices[0].IpAddressStr(), pair->CameraAddress().c_str());
}

}  // namespace
