// The foundation against the camera emulator in a namespace pair, reached
// through the scripted producer's remote-device port, which runs on the real
// control-protocol layer (GenTL::HALGev): the camera's node map from its own
// description, feature writes seen by the camera, and a refused register write.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <GenApi/NodeMapFactory.h>
#include <Pellix/GenApiCustom.h>

#include <memory>
#include <string>

#include "camemu/emulator.h"
#include "gentl/api/error_cache.h"
#include "gentl/gvcp/hal_gev.h"
#include "netns/netns_pair.h"
#include "platform/ipv4.h"
#include "sdk/foundation/Port.h"
#include "sdk/foundation/TLBase.h"
#include "sdk/foundation/TLDevice.h"
#include "sdk/foundation/TLInterface.h"
#include "sdk/foundation/TLSystem.h"
#include "tests/sdk/support/fake_producer.h"
#include "tests/support/scoped_work_dir.h"
#include "tests/support/camera_in_pair.h"

namespace {

using namespace GenTL;
using tavric::camemu::Emulator;
using tavric::camemu::EmulatorConfig;
using tavric::testing::FakeProducer;
using tavric::testing::NetnsPair;

// Builds two stacks on one emulated camera and joins them in the scripted producer. The
// control-protocol layer finds and opens the camera, the producer is given that open device, and
// the SDK classes then open system, interface, device and port on the producer. A feature access
// therefore runs from the node map through the port, the producer and the protocol layer to the
// camera. Each set-up step uses a handle from the step before it, and the tests compare the node
// map's view with what the emulator itself holds.
class EmulatedCamera : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        // Where no namespace pair can be made, the test is skipped. GoogleTest still runs TearDown
        // after a skip, which is why the members are tested for null there.
        if (!pair_) GTEST_SKIP() << why;
        cwd_ = std::make_unique<tavric::testing::ScopedWorkDir>();
        EmulatorConfig cfg;
        cfg.interface_name = pair_->CameraInterface();
        std::string error;
        cam_ = tavric::testing::StartCameraInPair(*pair_, cfg, &error);
        ASSERT_TRUE(cam_) << error;

        fake_ = std::make_unique<FakeProducer>();
        hal_ = std::make_unique<HALGev>();
        std::vector<std::string> ids;
        ASSERT_EQ(hal_->GetInterfaces(ids), 0);
        uint32_t host = 0;
        tavric::platform::ParseIpv4(pair_->HostAddress(), &host);
        // The adapter is chosen by the address of the pair's host end; if none matches, the
        // pointer stays null and the assertion after the loop stops the set-up.
        for (const auto& e : hal_->Interfaces())
            if (e.address.addressNbo == host) {
                ASSERT_EQ(hal_->OpenInterface(e.id, &adapter_), 0);
            }
        ASSERT_NE(adapter_, nullptr);
        DiscoveredDevices found;
        ASSERT_EQ(hal_->GetDevices(adapter_, found, 300), 0);
        // Exactly one device may answer, so the first entry is certain to be the emulated camera.
        ASSERT_EQ(found.size(), 1u);
        ASSERT_EQ(hal_->OpenDevice(adapter_, found[0].second, &device_), 0);
        hal_->SetConnected(device_, true);
        // The producer gets plain pointers to the protocol layer and its open device, so both have
        // to stay alive until the SDK side is closed.
        fake_->AttachRemoteDevice(hal_.get(), device_);

        // The SDK's side: system, interface, device and its remote-device port.
        fake_->AddInterface("host", 1, 2, 3);
        fake_->AddDevice("host", "cam");
        ASSERT_EQ(fake_->Api().GCInitLib(), 0);
        ASSERT_EQ(system_.TLOpen(), 0);
        IF_HANDLE hIface = nullptr;
        ASSERT_EQ(system_.TLOpenInterface("host", &hIface), 0);
        iface_ = std::make_unique<Pellix::TLInterface>(hIface);
        bool8_t changed = false;
        // In GenTL an interface's device list is filled by an update, so this has to come before
        // the device is opened.
        ASSERT_EQ(iface_->IFUpdateDeviceList(&changed, 500), 0);
        DEV_HANDLE hDev = nullptr;
        ASSERT_EQ(iface_->IFOpenDevice("cam", DEVICE_ACCESS_CONTROL, &hDev), 0);
        dev_ = std::make_unique<Pellix::TLDevice>(hDev);
        PORT_HANDLE hPort = nullptr;
        ASSERT_EQ(dev_->DevGetPort(&hPort), 0);
        remote_ = std::make_unique<Pellix::TLBase>(hPort);
        port_ = std::make_unique<Pellix::Port>();
        port_->module = remote_.get();  // stored just before the node map connects
        // A failed assertion inside the helper only returns from the helper; this wrapper carries
        // the failure over to SetUp.
        ASSERT_NO_FATAL_FAILURE(BuildCameraNodeMap());
    }

    void TearDown() override {
        // The node map goes first because it still refers to the port. INodeMap offers no
        // destruction itself, so the call goes through IDestroy.
        if (map_) dynamic_cast<GenApi::IDestroy*>(map_)->Destroy();
        port_.reset();
        remote_.reset();
        if (dev_) dev_->DevClose();
        if (iface_) iface_->IFClose();
        system_.TLClose();
        if (fake_) fake_->Api().GCCloseLib();
        // The SDK side is down by now. The device and its adapter are closed while the protocol
        // layer that owns the handles, and the camera, still exist.
        if (device_) hal_->CloseDevice(device_);
        if (adapter_) hal_->CloseInterface(adapter_);
        hal_.reset();
        fake_.reset();
        if (cam_) cam_->Stop();
        cam_.reset();
        cwd_.reset();
        pair_.reset();
    }

    // The camera's description through its first URL ("Local:<file>;<hex
    // address>;<hex length>"), read through the port.
    void BuildCameraNodeMap() {
        char url[256] = {};
        size_t size = sizeof url;
        ASSERT_EQ(remote_->GCGetPortURL(url, &size), 0);
        const std::string u = url;
        ASSERT_EQ(u, cam_->FirstUrl());
        // For "Local:cam.xml;1000;2A0" the two separators enclose 1000, which read as hex is
        // address 4096; the rest, 2A0, is a length of 672 bytes.
        const size_t a = u.find(';'), b = u.find(';', a + 1);
        const auto address = std::stoull(u.substr(a + 1, b - a - 1), nullptr, 16);
        const auto length = std::stoull(u.substr(b + 1), nullptr, 16);
        // The string has exactly the announced length, so the comparison with the emulator's text
        // covers each byte and would also show a wrong length.
        std::string xml(length, '\0');
        port_->Read(xml.data(), static_cast<int64_t>(address), static_cast<int64_t>(length));
        ASSERT_EQ(xml, cam_->Xml());
        GenApi::CNodeMapFactory factory(GenApi::ContentType_Auto, xml.data(), xml.size());
        map_ = factory.CreateNodeMap("Device");
        // "Device" names the port node in the description through which the register nodes reach
        // the camera.
        ASSERT_TRUE(map_->Connect(port_.get(), "Device"));
    }

    std::unique_ptr<NetnsPair> pair_;
    std::unique_ptr<tavric::testing::ScopedWorkDir> cwd_;
    std::unique_ptr<Emulator> cam_;
    std::unique_ptr<FakeProducer> fake_;
    std::unique_ptr<HALGev> hal_;
    // Both handles come from hal_ and go back through its close calls, never through delete. Null
    // means not opened.
    AdapterHandle* adapter_ = nullptr;
    DeviceHandle* device_ = nullptr;
    Pellix::TLSystem system_;
    std::unique_ptr<Pellix::TLInterface> iface_;
    std::unique_ptr<Pellix::TLDevice> dev_;
    std::unique_ptr<Pellix::TLBase> remote_;
    std::unique_ptr<Pellix::Port> port_;
    GenApi::INodeMap* map_ = nullptr;
};

TEST_F(EmulatedCamera, FeatureWritesReachTheCamera) {
    const int64_t minimum = Pellix::GetNodeMin<int64_t>(map_, "Width");
    const int64_t increment = Pellix::GetNodeInc<int64_t>(map_, "Width");
    // Four steps above the minimum stays on the increment grid: a minimum of 16 with a step of 8
    // would give 48.
    const int64_t width = minimum + 4 * increment;
    Pellix::SetNodeValue<int64_t>(map_, "Width", width);
    int64_t seen = 0;
    // The value is taken from the emulator and not from the node map, so a value merely cached on
    // the SDK side could not pass.
    ASSERT_TRUE(cam_->FeatureInt("Width", &seen));
    EXPECT_EQ(seen, width);
    EXPECT_EQ(Pellix::GetNodeValue<int64_t>(map_, "Width"), width);
    EXPECT_EQ(Pellix::GetNodeValue<GenICam::gcstring>(map_, "PixelFormat"), "Mono8");
}

TEST_F(EmulatedCamera, AnUnknownPixelFormatListsTheEntries) {
    try {
        Pellix::SetNodeValue<GenICam::gcstring>(map_, "PixelFormat", "Mono99");
        FAIL() << "no exception";
    } catch (const GenICam::LogicalErrorException& e) {
        const std::string m = e.GetDescription();
        // rfind with position 0 matches at the start only, which makes this a prefix test.
        EXPECT_EQ(
            m.rfind("LogicalErrorException: 'Mono99' is invalid EnumEntry. PixelFormat valid EnumEntries are:\n", 0),
            0u)
            << m;
        // The newlines on both sides require each entry to have a line of its own, while other
        // entries may be listed too.
        for (const char* entry : {"\nMono8\n", "\nMono12\n", "\nMono16\n"})
            EXPECT_NE(m.find(entry), std::string::npos) << entry;
    }
    std::string entry;
    // The camera's own value shows that the refused text changed nothing.
    ASSERT_TRUE(cam_->FeatureEnum("PixelFormat", &entry));
    EXPECT_EQ(entry, "Mono8");
}

// The bootstrap version register is read-only: the camera refuses the write and
// the port reports it with the producer's error stack twice, which holds the
// write's failure alone.
TEST_F(EmulatedCamera, AWriteToAReadOnlyBootstrapRegisterIsAnAccessException) {
    const uint8_t value[4] = {0, 2, 0, 0};
    try {
        port_->Write(value, 0x0000, 4);
        FAIL() << "no exception";
    } catch (const GenICam::AccessException& e) {
        const std::string m = e.GetDescription();
        EXPECT_EQ(m.rfind("AccessException (GC_ERR_ACCESS_DENIED): Unable to write port: Error Stack:\n", 0), 0u) << m;
        // The origin in parentheses closes the first copy of the stack, and a second "Error
        // Stack:" has to follow it directly.
        EXPECT_NE(m.find(" (Port, Pellix::Port::Write; GenTL::GCWritePort); Error Stack:\n"), std::string::npos) << m;
        // The camera was opened without the filter driver, which is no failure: its
        // report is not part of a later error's stack.
        EXPECT_EQ(m.find("filter driver"), std::string::npos) << m;
    }
}

}  // namespace
