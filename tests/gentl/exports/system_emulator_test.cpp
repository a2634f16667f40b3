// The system and interface modules over the real control channel, in a namespace
// pair with the camera emulator on the camera side: the C consumer lists, names and
// opens the host's interfaces through the built library, then the TL functions and
// the interface module discover the camera in-process; the C consumer also reads the
// camera's information, opens it, reads its registers, finds it through a unicast
// target and forces it to a new address. A second C consumer runs its close table
// against the camera: closes in every order and from several threads, GCCloseLib
// under running calls, buffers that cannot be had, then exact frames.

#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "camemu/emulator.h"
#include "gentl/api/gentl.h"
#include "gentl/exports/library_state.h"
#include "gentl/modules/device_registry.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/interface_gev.h"
#include "netns/netns_pair.h"
#include "platform/network_direct.h"
#include "support/scoped_work_dir.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/emulated_sensor.h"
#include "tests/support/interface_mac_id.h"

namespace {

using namespace GenTL;
using tavric::camemu::Emulator;
using tavric::camemu::EmulatorConfig;
using tavric::testing::NetnsPair;

using tavric::testing::InterfaceMacId;

class SystemOnEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        cwd_ = std::make_unique<tavric::testing::ScopedWorkDir>();
        ASSERT_NO_FATAL_FAILURE(StartCamera(false));
    }
    // Starts the emulated camera, stopping the one before; zipped names the zipped
    // description in the first URL register and the plain one in the second.
    void StartCamera(bool zipped) {
        if (cam_) cam_->Stop();
        cam_.reset();
        EmulatorConfig cfg;
        cfg.interface_name = pair_->CameraInterface();
        cfg.sensor_width = 64;
        cfg.sensor_height = 64;
        cfg.zipped_xml = zipped;
        std::string error;
        cam_ = tavric::testing::StartCameraInPair(*pair_, cfg, &error);
        ASSERT_TRUE(cam_) << error;
    }
    void TearDown() override {
        if (IsLibInitialized()) GCCloseLib();
        if (cam_) cam_->Stop();
        cam_.reset();
        cwd_.reset();
        pair_.reset();
    }

    std::unique_ptr<NetnsPair> pair_;
    std::unique_ptr<tavric::testing::ScopedWorkDir> cwd_;
    std::unique_ptr<Emulator> cam_;
};

TEST_F(SystemOnEmulator, ListsOpensAndDiscoversTheCamera) {
    const std::string vethId = InterfaceMacId(pair_->HostInterface());
    ASSERT_EQ(vethId.size(), 12u);

    // The C consumer, in this (host) namespace, through the built library.
    const std::string command = std::string(TAVRIC_C_CONSUMER) + " " + TAVRIC_PRODUCER_LIBRARY + " " + vethId;
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << command;

    ASSERT_EQ(GCInitLib(), 0);
    TL_HANDLE tl = nullptr;
    ASSERT_EQ(TLOpen(&tl), 0);
    IF_HANDLE iface = nullptr;
    ASSERT_EQ(TLOpenInterface(tl, vethId.c_str(), &iface), 0);
    auto* module = dynamic_cast<InterfaceGev*>(HandleModule(iface));
    ASSERT_NE(module, nullptr);

    bool8_t changed = 0;
    ASSERT_EQ(module->UpdateDeviceList(&changed, 500), 0);
    EXPECT_EQ(changed, 1);
    const std::vector<DeviceListEntry> devices = module->GetDeviceList();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].deviceId, "EMU0001");
    EXPECT_EQ(devices[0].ipAddress, 0x020AFEA9u) << "169.254.10.2 in network order";
    INFO_DATATYPE type = 0;
    int64_t address = 0;
    size_t size = sizeof address;
    ASSERT_EQ(module->GetInfo(INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS, &type, &address, &size), 0);
    EXPECT_EQ(type, INFO_DATATYPE_INT64);
    EXPECT_EQ(address, 0xA9FE0A01);

    ASSERT_EQ(TLClose(tl), 0);
    EXPECT_TRUE(ProtectedDeviceRegistry::Instance().GetOpenInterfaceIDs().empty());
    EXPECT_EQ(ValidateHandle(iface), GC_ERR_INVALID_HANDLE) << "the system's close closed the interface";
    ASSERT_EQ(GCCloseLib(), 0);
}

// The C consumer's device sequence against the emulated camera: discovery, device
// information, the access-status probe, opening with control and the camera's
// registers through its port, a unicast target that finds the camera a second time,
// and ForceIP to 169.254.10.3.
int RunDeviceSequence(const NetnsPair& pair) {
    const std::string vethId = InterfaceMacId(pair.HostInterface());
    EXPECT_EQ(vethId.size(), 12u);
    const std::string command =
        std::string(TAVRIC_C_CONSUMER) + " " + TAVRIC_PRODUCER_LIBRARY + " " + vethId + " EMU0001 --open";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status)) << command;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SystemOnEmulator, OpensTheCameraAndReadsItsRegistersThroughTheCInterface) {
    EXPECT_EQ(RunDeviceSequence(*pair_), 0);
    EXPECT_EQ(cam_->ControllerAddress(), "") << "the probe and DevClose released control";
}

// GVRSP streamable (DEVICE_INFO 1017) through the C functions: the host adapter must
// offer RDMA (the provider stand-in of TAVRIC_RDMA_ADAPTERS) and the camera GVRSP
// (its GenDC mode).
TEST_F(SystemOnEmulator, GvrspStreamableNeedsAnRdmaAdapterAndAGenDcCamera) {
    using tavric::camemu::RdmaMode;
    const std::string vethId = InterfaceMacId(pair_->HostInterface());
    const struct {
        const char* what;
        RdmaMode mode;
        bool variable;
        bool streamable;
    } cases[] = {
        {"GenDC camera, RDMA adapter", RdmaMode::kGenDc, true, true},
        {"GVSP camera, RDMA adapter", RdmaMode::kGvsp, true, false},
        {"GenDC camera, no RDMA adapter", RdmaMode::kGenDc, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cam_.reset();
        EmulatorConfig cfg;
        cfg.interface_name = pair_->CameraInterface();
        cfg.sensor_width = 64;
        cfg.sensor_height = 64;
        cfg.rdma = c.mode;
        std::string error;
        cam_ = tavric::testing::StartCameraInPair(*pair_, cfg, &error);
        ASSERT_TRUE(cam_) << error;
        tavric::platform::SetNetworkDirectProvider(nullptr);  // installed again from the variable
        if (c.variable)
            setenv("TAVRIC_RDMA_ADAPTERS", pair_->HostAddress().c_str(), 1);
        else
            unsetenv("TAVRIC_RDMA_ADAPTERS");

        ASSERT_EQ(GCInitLib(), 0);
        TL_HANDLE tl = nullptr;
        IF_HANDLE iface = nullptr;
        DEV_HANDLE device = nullptr;
        ASSERT_EQ(TLOpen(&tl), 0);
        ASSERT_EQ(TLOpenInterface(tl, vethId.c_str(), &iface), 0);
        bool8_t changed = 0;
        ASSERT_EQ(IFUpdateDeviceList(iface, &changed, 500), 0);
        char id[64] = {};
        size_t size = sizeof id;
        ASSERT_EQ(IFGetDeviceID(iface, 0, id, &size), 0);
        ASSERT_EQ(IFOpenDevice(iface, id, DEVICE_ACCESS_CONTROL, &device), 0);
        INFO_DATATYPE type = 0;
        bool8_t streamable = 2;
        size = sizeof streamable;
        EXPECT_EQ(DevGetInfo(device, 1017, &type, &streamable, &size), 0);
        EXPECT_EQ(type, INFO_DATATYPE_BOOL8);
        EXPECT_EQ(streamable, c.streamable ? 1 : 0);
        EXPECT_EQ(DevClose(device), 0);
        EXPECT_EQ(TLClose(tl), 0);
        EXPECT_EQ(GCCloseLib(), 0);
    }
    unsetenv("TAVRIC_RDMA_ADAPTERS");
    tavric::platform::SetNetworkDirectProvider(nullptr);
}

// Both URL registers through the port functions, as a consumer that walks the
// manifest reads them: each register is read within its own 512 bytes, so the
// second (0x0400-0x05FF, the last URL register) answers like the first.
TEST_F(SystemOnEmulator, ReadsBothDescriptionUrlsThroughThePortFunctions) {
    const std::string vethId = InterfaceMacId(pair_->HostInterface());
    ASSERT_EQ(vethId.size(), 12u);
    const std::string plainPrefix = "Local:Tavric_Emulator.xml;100000;";
    const std::string zippedPrefix = "Local:Tavric_Emulator.zip;200000;";
    for (const bool zipped : {false, true}) {
        SCOPED_TRACE(zipped ? "--zipped-xml" : "plain first");
        ASSERT_NO_FATAL_FAILURE(StartCamera(zipped));
        ASSERT_EQ(GCInitLib(), 0);
        TL_HANDLE tl = nullptr;
        ASSERT_EQ(TLOpen(&tl), 0);
        IF_HANDLE iface = nullptr;
        ASSERT_EQ(TLOpenInterface(tl, vethId.c_str(), &iface), 0);
        bool8_t changed = 0;
        ASSERT_EQ(IFUpdateDeviceList(iface, &changed, 500), 0);
        DEV_HANDLE device = nullptr;
        ASSERT_EQ(IFOpenDevice(iface, "EMU0001", DEVICE_ACCESS_READONLY, &device), 0);
        PORT_HANDLE port = nullptr;
        ASSERT_EQ(DevGetPort(device, &port), 0);

        uint32_t count = 0;
        ASSERT_EQ(GCGetNumPortURLs(port, &count), 0);
        ASSERT_EQ(count, 2u);
        std::string urls[2];
        for (uint32_t i = 0; i < count; ++i) {
            char text[600] = {};
            size_t size = sizeof text;
            INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
            ASSERT_EQ(GCGetPortURLInfo(port, i, URL_INFO_URL, &type, text, &size), 0) << "URL " << i;
            EXPECT_EQ(type, INFO_DATATYPE_STRING);
            urls[i] = text;
            EXPECT_EQ(size, urls[i].size() + 2);
        }
        EXPECT_EQ(urls[0].rfind(zipped ? zippedPrefix : plainPrefix, 0), 0u) << urls[0];
        EXPECT_EQ(urls[1].rfind(zipped ? plainPrefix : zippedPrefix, 0), 0u) << urls[1];
        EXPECT_EQ(urls[0], cam_->FirstUrl());
        char first[600] = {};
        size_t size = sizeof first;
        ASSERT_EQ(GCGetPortURL(port, first, &size), 0);
        EXPECT_EQ(std::string(first), urls[0]);

        ASSERT_EQ(DevClose(device), 0);
        ASSERT_EQ(TLClose(tl), 0);
        ASSERT_EQ(GCCloseLib(), 0);
    }
}

// The close table of the careless C consumer (close_consumer.c), with the camera's
// frame as the emulator draws it for a 64 x 64 Mono8 sensor.
TEST_F(SystemOnEmulator, SurvivesTheCloseTableOfACarelessCConsumer) {
    const std::vector<uint8_t> frame = tavric::testing::Mono8BeamFrame(64, 64);
    {
        std::ofstream out("frame.raw", std::ios::binary);
        out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
        ASSERT_TRUE(out.good());
    }
    const uint32_t start = tavric::testing::DescribedRegister(cam_->Xml(), "AcquisitionStart");
    ASSERT_NE(start, 0u);
    char address[16];
    std::snprintf(address, sizeof address, "%x", start);
    const std::string command = std::string(TAVRIC_CLOSE_CONSUMER) + " " + TAVRIC_PRODUCER_LIBRARY + " " +
                                InterfaceMacId(pair_->HostInterface()) + " EMU0001 " + address + " frame.raw";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    EXPECT_EQ(WEXITSTATUS(status), 0) << command;
    EXPECT_EQ(cam_->ControllerAddress(), "") << "every close released control";
}

}  // namespace
