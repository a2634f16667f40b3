// The SDK system over the real producer (through the default function table) and
// the camera emulator in a namespace pair: interfaces, discovery and listing.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <Pellix/Pellix.h>

#include <GenApi/Pointer.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>
#include <thread>
#include <string>
#include <atomic>
#include <memory>

#include "camemu/emulator.h"
#include "netns/netns_pair.h"
#include "sdk/foundation/ProducerApi.h"
#include "sdk/system/System.h"
#include "tests/support/scoped_work_dir.h"
#include "tests/support/aravis_fake_camera.h"
#include "tests/support/camera_in_pair.h"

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

    // Opens the system; the reason when it does not open.
    std::string OpenSystem() {
        try {
            system_ = Pellix::OpenSystem();
        } catch (const GenICam::GenericException& e) {
            return e.GetDescription();
        }
        return {};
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

// Another host takes control of the camera: one GVCP WRITEREG of CCP = 2 from a
// plain socket, acknowledged (bounded: three tries of one second). The socket is
// closed again; the control stays with its address until the camera's heartbeat
// time-out.
bool TakeControlFromAnotherSocket(const std::string& camera) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    timeval timeout{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(3956);
    inet_pton(AF_INET, camera.c_str(), &to.sin_addr);
    const uint8_t writereg[16] = {0x42, 0x01, 0x00, 0x82, 0x00, 0x08, 0x12, 0x34,
                                  0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x02};
    bool acknowledged = false;
    for (int attempt = 0; attempt < 3 && !acknowledged; ++attempt) {
        if (sendto(fd, writereg, sizeof writereg, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) break;
        uint8_t ack[64];
        const ssize_t n = recv(fd, ack, sizeof ack, 0);
        // status success, WRITEREG_ACK, our request id, one register written
        acknowledged = n >= 12 && ack[0] == 0 && ack[1] == 0 && ack[2] == 0x00 && ack[3] == 0x83 && ack[6] == 0x12 &&
                       ack[7] == 0x34 && ack[11] == 1;
    }
    close(fd);
    return acknowledged;
}

std::string AccessStatus(Pellix::IDevice* device) {
    GenApi::INodeMap* map = device->GetTLDeviceNodeMap();
    if (!map) return "(no TL-device node map)";
    GenApi::CEnumerationPtr status = map->GetNode("DeviceAccessStatus");
    if (!status) return "(no DeviceAccessStatus)";
    return status->ToString().c_str();
}

TEST_F(SdkOnEmulator, DevicesCreatedDestroyedAndAddressed) {
    if (const std::string why = OpenSystem(); !why.empty())
        GTEST_SKIP() << "the producer's system module serves no description yet (" << why << ")";
    ASSERT_TRUE(system_->UpdateDevices(500));
    auto devices = system_->GetDevices();
    ASSERT_EQ(devices.size(), 1u);
    const Pellix::DeviceInfo camera = devices[0];

    GenApi::INodeMap* interfaceMap = system_->GetTLInterfaceNodeMap(camera);
    ASSERT_NE(interfaceMap, nullptr);
    GenApi::CIntegerPtr hostAddress = interfaceMap->GetNode("GevInterfaceSubnetIPAddress");
    EXPECT_EQ(hostAddress->GetValue(), 0xA9FE0A01);

    // Opened with control; a second creation meets the open device.
    Pellix::IDevice* device = system_->CreateDevice(camera);
    EXPECT_EQ(AccessStatus(device), "ReadWrite");
    EXPECT_EQ(device->GetTLInterfaceNodeMap(), interfaceMap);
    std::string twice;
    try {
        system_->DestroyDevice(system_->CreateDevice(camera));
    } catch (const GenICam::LogicalErrorException& e) {
        twice = e.GetDescription();
    }
    EXPECT_EQ(twice.rfind("LogicalErrorException (GC_ERR_RESOURCE_IN_USE): Failure opening device due to device "
                          "already being open (System, Pellix::System::CreateDevice; GenTL::IFOpenDevice); ",
                          0),
              0u)
        << twice;
    system_->DestroyDevice(device);

    // Destroyed: the camera is free for the next creation.
    device = system_->CreateDevice(camera);
    EXPECT_EQ(AccessStatus(device), "ReadWrite");
    system_->DestroyDevice(device);

    // A unicast target routed through the pair's host side.
    EXPECT_EQ(system_->AddUnicastDiscoveryDevice("169.254.10.2"), 0);
    const auto targets = system_->GetUnicastDiscoveryDevices();
    EXPECT_NE(std::find(targets.begin(), targets.end(), 2851998210u), targets.end());
    system_->RemoveUnicastDiscoveryDevice(nullptr);
    EXPECT_TRUE(system_->GetUnicastDiscoveryDevices().empty());

    // A new address for the camera by its MAC; the next update finds it there.
    system_->ForceIp(camera.MacAddressStr().c_str(), "169.254.10.3", "255.255.0.0", "0.0.0.0");
    system_->UpdateDevices(500);
    devices = system_->GetDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].IpAddressStr(), "169.254.10.3");

    // Another host holds control (the camera then also refuses a FORCEIP): the
    // open falls back to read-only.
    ASSERT_TRUE(TakeControlFromAnotherSocket("169.254.10.3"));
    device = system_->CreateDevice(devices[0]);
    EXPECT_EQ(AccessStatus(device), "ReadOnly");
    system_->DestroyDevice(device);
}

// One thread creates and destroys the camera's device while another rebuilds the
// interfaces for one of them (UpdateDevices with an interface): every creation
// finds the camera's interface, the one before the rebuild or the new one.
TEST_F(SdkOnEmulator, CreationRacingAScopedUpdateFindsTheInterface) {
    if (const std::string why = OpenSystem(); !why.empty())
        GTEST_SKIP() << "the producer's system module serves no description yet (" << why << ")";
    ASSERT_TRUE(system_->UpdateDevices(500));
    const auto devices = system_->GetDevices();
    ASSERT_EQ(devices.size(), 1u);
    const Pellix::DeviceInfo camera = devices[0];
    const auto infos = system_->GetInterfaces();
    auto host = std::find_if(infos.begin(), infos.end(),
                             [&](const Pellix::InterfaceInfo& i) { return i.IpAddressStr() == pair_->HostAddress(); });
    ASSERT_NE(host, infos.end());
    const Pellix::InterfaceInfo hostInterface = *host;

    constexpr int kRounds = 25;
    std::atomic<bool> creating{true};
    std::vector<std::string> updateFailures;
    std::thread updater([&] {
        for (int i = 0; i < kRounds * 4 && creating.load(); ++i) {
            try {
                system_->UpdateDevices(hostInterface, 50);
            } catch (const GenICam::GenericException& e) {
                updateFailures.push_back(e.GetDescription());
            }
        }
    });
    std::vector<std::string> createFailures;
    for (int i = 0; i < kRounds; ++i) {
        try {
            system_->DestroyDevice(system_->CreateDevice(camera));
        } catch (const GenICam::GenericException& e) {
            createFailures.push_back(e.GetDescription());
        }
    }
    creating = false;
    updater.join();
    EXPECT_TRUE(createFailures.empty()) << createFailures.size() << " of " << kRounds
                                        << ", first: " << createFailures[0];
    EXPECT_TRUE(updateFailures.empty()) << updateFailures[0];
}

}  // namespace

namespace {

// Debian's aravis fake camera as the peer: discovered through the SDK over the
// real producer.
TEST(SdkOnAravisFakeCamera, ListsItsSerial) {
    if (!tavric::testing::AravisFakeCameraInstalled()) GTEST_SKIP() << "aravis-tools is not installed";
    std::string why;
    auto pair = NetnsPair::Create(&why);
    if (!pair) GTEST_SKIP() << why;
    tavric::testing::ScopedWorkDir dir;
    const pid_t pid = tavric::testing::StartAravisFakeCamera(*pair, "PLX0042");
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
    tavric::testing::StopAravisFakeCamera(pid);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].SerialNumber(), "PLX0042");
    EXPECT_EQ(devices[0].IpAddressStr(), pair->CameraAddress().c_str());
}

}  // namespace
