// End to end in a namespace pair with the camera emulator: GenApi node maps built
// from the documents the TL and interface handles serve, exactly as a consumer
// builds them (port URL, then the document at its address and length), read and
// written over the modules' ports on the real control channel; and the action
// command they fire, received on the camera side byte for byte.

#include <gtest/gtest.h>

#include <GenApi/GenApi.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "camemu/emulator.h"
#include "gentl/api/exports/library_state.h"
#include "gentl/api/gentl.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/interface_gev.h"
#include "netns/netns_pair.h"
#include "platform/ipv4.h"
#include "platform/udp_socket.h"
#include "support/scoped_work_dir.h"
#include "tests/gentl/modules/module_port.h"

namespace {

using namespace GenTL;
using tavric::camemu::Emulator;
using tavric::camemu::EmulatorConfig;
using tavric::testing::ModulePort;
using tavric::testing::NetnsPair;
using tavric::testing::ReadServedDocument;
namespace plat = tavric::platform;

// Gives the interface's hardware address as twelve lowercase hex digits without separators, the
// form the tests compare with InterfaceID and pass to TLOpenInterface. The socket sends nothing;
// it only carries the ioctl, which looks the name up in the network namespace the socket was
// created in. An empty string means no socket or a failed lookup.
std::string MacId(const std::string& interfaceName) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return {};
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", interfaceName.c_str());
    const bool ok = ioctl(fd, SIOCGIFHWADDR, &request) == 0;
    close(fd);
    if (!ok) return {};
    char id[13] = {};
    // Read as unsigned because sa_data is plain char: where that is signed, a byte such as 0xa9
    // would be widened to ffffffa9 and fill the id with wrong digits.
    const auto* mac = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
    std::snprintf(id, sizeof id, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return id;
}

// Keeps a module's port and the node map connected to it together, since the map reads and writes
// through a pointer to port for as long as it is used. Check connected before calling Node, which
// dereferences map without a null test.
struct NodeMap {
    NodeMap(IBaseModule& module, const char* portName) : port(module) {
        const std::string xml = ReadServedDocument(module);
        GenApi::CNodeMapFactory factory(GenApi::ContentType_Auto, xml.data(), xml.size());
        map = factory.CreateNodeMap("Device", true);
        connected = map && map->Connect(&port, portName);
    }
    // Runs before the members are destroyed, so the map goes while its port still exists. GenApi
    // releases a map through IDestroy, not through delete.
    ~NodeMap() {
        if (map) dynamic_cast<GenApi::IDestroy*>(map)->Destroy();
    }
    GenApi::INode* Node(const char* name) const { return map->GetNode(name); }
    ModulePort port;
    GenApi::INodeMap* map = nullptr;
    bool connected = false;
};

class ModuleMapsOnEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        cwd_ = std::make_unique<tavric::testing::ScopedWorkDir>();
        EmulatorConfig cfg;
        cfg.address = pair_->CameraAddress();
        cfg.interface_name = pair_->CameraInterface();
        cfg.sensor_width = 64;
        cfg.sensor_height = 64;
        cam_ = std::make_unique<Emulator>(cfg);
        bool started = false;
        std::string error;
        // Started inside the camera namespace. The outcome is carried out in variables because an
        // ASSERT in the lambda would leave only the lambda and let SetUp go on.
        pair_->RunInCamera([&] { started = cam_->Start(&error); });
        ASSERT_TRUE(started) << error;
        ASSERT_EQ(GCInitLib(), 0);
        ASSERT_EQ(TLOpen(&tl_), 0);
    }
    // Also runs after a skip or a failed assertion in SetUp, hence the null tests. The library
    // closes first, while the emulator can still answer, and the namespaces go last.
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
    TL_HANDLE tl_ = nullptr;
};

TEST_F(ModuleMapsOnEmulator, SystemNodeMapListsInterfacesAndFiresTheActionCommand) {
    NodeMap system(*HandleModule(tl_), "TLPort");
    ASSERT_TRUE(system.connected);
    EXPECT_EQ(GenApi::CStringPtr(system.Node("TLVendorName"))->GetValue(), "Tavric Optics");
    EXPECT_EQ(GenApi::CIntegerPtr(system.Node("GenTLVersionMinor"))->GetValue(), 5);
    // Refreshes the interface list before the selector's range is read from it.
    GenApi::CCommandPtr(system.Node("InterfaceUpdateList"))->Execute();
    GenApi::CIntegerPtr selector = system.Node("InterfaceSelector");
    EXPECT_EQ(selector->GetMax(), 1) << "lo and the veth end";
    std::vector<std::string> ids;
    // GetMax is the last valid index, not a count: a maximum of 1 means indices 0 and 1.
    // InterfaceID answers for the selected index, so the selector is set before each read.
    for (int64_t i = 0; i <= selector->GetMax(); ++i) {
        selector->SetValue(i);
        ids.push_back(GenApi::CStringPtr(system.Node("InterfaceID"))->GetValue().c_str());
    }
    EXPECT_NE(std::find(ids.begin(), ids.end(), MacId(pair_->HostInterface())), ids.end());

    // The camera side hears broadcasts on the GVCP port beside the emulator.
    plat::UdpSocket listener;
    bool bound = false;
    // Bound before the command is fired, because a datagram that arrives earlier would be lost.
    // Address reuse has to be set before Bind, as the emulator shares the port.
    pair_->RunInCamera([&] {
        bound = listener.Open() == 0 && listener.SetReuseAddress(true) == 0 &&
                listener.Bind(plat::Ipv4Endpoint::FromHostOrder(0xFFFFFFFF, 3956)) == 0;
    });
    ASSERT_TRUE(bound);
    GenApi::CIntegerPtr(system.Node("ActionCommandDeviceKey"))->SetValue(0x12345678);
    GenApi::CIntegerPtr(system.Node("ActionCommandGroupKey"))->SetValue(0x00000001);
    GenApi::CIntegerPtr(system.Node("ActionCommandGroupMask"))->SetValue(0x0000FFFF);
    GenApi::CIntegerPtr(system.Node("ActionCommandTargetIP"))->SetValue(0xFFFFFFFF);
    GenApi::CCommandPtr(system.Node("ActionCommandFireCommand"))->Execute();

    // Eight header bytes, whose length field 0x000C counts the twelve that follow: device key,
    // group key and group mask, each with its high byte first, so 0x12345678 arrives as 12 34 56
    // 78.
    const std::vector<uint8_t> expected = {0x42, 0x01, 0x01, 0x00, 0x00, 0x0C, 0xFF, 0xFF, 0x12, 0x34,
                                           0x56, 0x78, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF};
    ASSERT_EQ(listener.SetReceiveTimeout(2000), 0);
    bool fromVeth = false;
    for (int i = 0; i < 8 && !fromVeth; ++i) {  // at most one per host address
        uint8_t buffer[64];
        size_t length = 0;
        plat::Ipv4Endpoint from;
        if (listener.ReceiveFrom(buffer, sizeof buffer, &length, &from) != 0) break;
        // A datagram from another host address is passed over without failing the test; a receive
        // error or time-out ends the loop and leaves fromVeth false.
        if (plat::Ipv4ToString(from.addressNbo) != pair_->HostAddress()) continue;
        fromVeth = true;
        // Built from the received length, so a datagram that is too short or too long fails as
        // well as one with a wrong byte.
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + length), expected);
    }
    EXPECT_TRUE(fromVeth) << "no datagram from " << pair_->HostAddress();
    ASSERT_EQ(TLClose(tl_), 0);
}

TEST_F(ModuleMapsOnEmulator, InterfaceNodeMapDiscoversAndDescribesTheCamera) {
    const std::string vethId = MacId(pair_->HostInterface());
    IF_HANDLE iface = nullptr;
    ASSERT_EQ(TLOpenInterface(tl_, vethId.c_str(), &iface), 0);
    auto* module = dynamic_cast<IInterface*>(HandleModule(iface));
    ASSERT_NE(module, nullptr);
    bool8_t changed = 0;
    // Discovery is run on the module directly, so that the probe below has a device list to look
    // in.
    ASSERT_EQ(module->UpdateDeviceList(&changed, 500), 0);
    char probe[64] = {};
    size_t size = sizeof probe;
    INFO_DATATYPE type = 0;
    // Only the not-implemented answer skips the test; another error goes on and shows in the
    // expectations below.
    if (module->GetDeviceInfo("EMU0001", DEVICE_INFO_ID, &type, probe, &size) == GC_ERR_NOT_IMPLEMENTED)
        GTEST_SKIP() << "InterfaceGev::GetDeviceInfo is not on this branch yet: the interface map reads the "
                        "selected device through it";

    NodeMap map(*HandleModule(iface), "InterfacePort");
    ASSERT_TRUE(map.connected);
    GenApi::CCommandPtr(map.Node("DeviceUpdateList"))->Execute();
    // A maximum of 0 means exactly one device, at index 0, which the device features below
    // describe.
    EXPECT_EQ(GenApi::CIntegerPtr(map.Node("DeviceSelector"))->GetMax(), 0);
    EXPECT_EQ(GenApi::CStringPtr(map.Node("DeviceID"))->GetValue(), "EMU0001");
    EXPECT_EQ(GenApi::CStringPtr(map.Node("DeviceVendorName"))->GetValue(), "Tavric");
    EXPECT_EQ(GenApi::CIntegerPtr(map.Node("GevDeviceIPAddress"))->GetValue(), 0xA9FE0A02) << "169.254.10.2";
    EXPECT_EQ(GenApi::CIntegerPtr(map.Node("GevInterfaceSubnetIPAddress"))->GetValue(), 0xA9FE0A01);
    ASSERT_EQ(TLClose(tl_), 0);
}

}  // namespace
