// End to end in a namespace pair with the camera emulator: GenApi node maps built
// from the documents the TL and interface handles serve, exactly as a consumer
// builds them (GCGetPortURL, then GCReadPort at the address and length it names),
// read and written with GCReadPort and GCWritePort on the real control channel; and
// the action command they fire, received on the camera side byte for byte.

#include <gtest/gtest.h>

#include <GenApi/GenApi.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "camemu/emulator.h"
#include "gentl/exports/library_state.h"
#include "gentl/api/gentl.h"
#include "netns/netns_pair.h"
#include "platform/ipv4.h"
#include "platform/udp_socket.h"
#include "support/scoped_work_dir.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/interface_mac_id.h"

namespace {

using namespace GenTL;
using tavric::camemu::Emulator;
using tavric::camemu::EmulatorConfig;
using tavric::testing::NetnsPair;
namespace plat = tavric::platform;

using tavric::testing::InterfaceMacId;

// GenApi's port over the C interface's port functions on one handle.
class HandlePort : public GenApi::IPort {
public:
    // Keeps the handle without owning it, so the module must stay open for as long as nodes are
    // read or written.
    explicit HandlePort(PORT_HANDLE handle) : handle_(handle) {}
    // The port sets no limit of its own; a refused access shows up as an error code from the port
    // functions.
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override {
        size_t size = static_cast<size_t>(length);
        const GC_ERROR rc = GCReadPort(handle_, static_cast<uint64_t>(address), buffer, &size);
        // Read returns nothing, so an exception is the only way to tell GenApi that the access
        // failed.
        if (rc != 0)
            throw GenICam::AccessException(("GCReadPort failed: " + std::to_string(rc)).c_str(), __FILE__, __LINE__);
    }
    void Write(const void* buffer, int64_t address, int64_t length) override {
        size_t size = static_cast<size_t>(length);
        const GC_ERROR rc = GCWritePort(handle_, static_cast<uint64_t>(address), buffer, &size);
        if (rc != 0)
            throw GenICam::AccessException(("GCWritePort failed: " + std::to_string(rc)).c_str(), __FILE__, __LINE__);
    }

private:
    PORT_HANDLE handle_;
};

// The document as a consumer reads it: the URL, then GCReadPort at the address and
// with the length the URL names.
std::string ReadDocument(PORT_HANDLE handle) {
    // Asks for the length first and then for the text. Any failure in this function ends in an
    // empty string, which NodeMap takes as having no document.
    size_t size = 0;
    if (GCGetPortURL(handle, nullptr, &size) != 0) return {};
    std::string url(size, '\0');
    if (GCGetPortURL(handle, url.data(), &size) != 0) return {};
    const size_t at = url.find(";F0F00000;");
    if (at == std::string::npos) return {};
    // The marker is ten characters long, so the hexadecimal length starts at offset 10, and
    // strtoull stops at the first character that is no hex digit. With ";F0F00000;1A2B" the
    // document would be 0x1A2B = 6699 bytes.
    std::string doc(std::strtoull(url.c_str() + at + 10, nullptr, 16), '\0');
    size = doc.size();
    if (GCReadPort(handle, 0xF0F00000, doc.data(), &size) != 0) return {};
    return doc;
}

// A node map together with the port it talks through. The constructor reports failure only by
// leaving connected false, so a test must check that before calling Node, which uses map without a
// check.
struct NodeMap {
    NodeMap(PORT_HANDLE handle, const char* portName) : port(handle) {
        const std::string xml = ReadDocument(handle);
        if (xml.empty()) return;
        GenApi::CNodeMapFactory factory(GenApi::ContentType_Auto, xml.data(), xml.size());
        map = factory.CreateNodeMap("Device", true);
        // The node map keeps the address of port, so an object of this type must stay where it was
        // built.
        connected = map && map->Connect(&port, portName);
    }
    ~NodeMap() {
        // The node map is released through IDestroy, not by delete. This runs before the members
        // are destroyed, so port outlives the map that points to it.
        if (map) dynamic_cast<GenApi::IDestroy*>(map)->Destroy();
    }
    GenApi::INode* Node(const char* name) const { return map->GetNode(name); }
    HandlePort port;
    GenApi::INodeMap* map = nullptr;
    bool connected = false;
};

// Brings up the namespace pair, the camera in it and then an open system module, in that order.
class ModuleMapsOnEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        // Without namespaces the test is skipped, not failed. TearDown runs all the same, with
        // nothing started, which is why it checks the library state and cam_.
        if (!pair_) GTEST_SKIP() << why;
        cwd_ = std::make_unique<tavric::testing::ScopedWorkDir>();
        EmulatorConfig cfg;
        cfg.interface_name = pair_->CameraInterface();
        cfg.sensor_width = 64;
        cfg.sensor_height = 64;
        std::string error;
        cam_ = tavric::testing::StartCameraInPair(*pair_, cfg, &error);
        ASSERT_TRUE(cam_) << error;
        ASSERT_EQ(GCInitLib(), 0);
        ASSERT_EQ(TLOpen(&tl_), 0);
    }
    void TearDown() override {
        // Taken down in reverse: the library first, while the camera can still answer, then the
        // emulator, the directory, and last the namespaces the others ran in.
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
    NodeMap system(tl_, "TLPort");
    ASSERT_TRUE(system.connected);
    EXPECT_EQ(GenApi::CStringPtr(system.Node("TLVendorName"))->GetValue(), "Tavric Optics");
    EXPECT_EQ(GenApi::CIntegerPtr(system.Node("GenTLVersionMinor"))->GetValue(), 5);
    // The selector's range follows the interface list, so the list is updated before it is read.
    // The index starts at 0, so a maximum of 1 means two interfaces.
    GenApi::CCommandPtr(system.Node("InterfaceUpdateList"))->Execute();
    GenApi::CIntegerPtr selector = system.Node("InterfaceSelector");
    EXPECT_EQ(selector->GetMax(), 1) << "lo and the veth end";
    std::vector<std::string> ids;
    for (int64_t i = 0; i <= selector->GetMax(); ++i) {
        // InterfaceID answers for the interface selected at that moment. All IDs are collected
        // because the position of the veth end in the list is not assumed.
        selector->SetValue(i);
        ids.push_back(GenApi::CStringPtr(system.Node("InterfaceID"))->GetValue().c_str());
    }
    EXPECT_NE(std::find(ids.begin(), ids.end(), InterfaceMacId(pair_->HostInterface())), ids.end());

    // The camera side hears broadcasts on the GVCP port beside the emulator.
    plat::UdpSocket listener;
    // A socket belongs to the namespace it is opened in, so it is opened and bound on the camera
    // side; afterwards it can be read from here. Address reuse has to be set before Bind because
    // the emulator uses the same port.
    bool bound = false;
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

    // Eight header bytes, then the device key, group key and group mask set above, each with its
    // highest byte first: 0x12345678 travels as 12 34 56 78. The length field 0x000C is 12, the
    // size of those three fields, and leaves out the header.
    const std::vector<uint8_t> expected = {0x42, 0x01, 0x01, 0x00, 0x00, 0x0C, 0xFF, 0xFF, 0x12, 0x34,
                                           0x56, 0x78, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF};
    ASSERT_EQ(listener.SetReceiveTimeout(2000), 0);
    // The command may arrive once from each host address, so datagrams from other senders are
    // skipped. A receive that fails or times out after two seconds ends the loop, and the check
    // behind it reports the missing datagram.
    bool fromVeth = false;
    for (int i = 0; i < 8 && !fromVeth; ++i) {  // at most one per host address
        uint8_t buffer[64];
        size_t length = 0;
        plat::Ipv4Endpoint from;
        if (listener.ReceiveFrom(buffer, sizeof buffer, &length, &from) != 0) break;
        if (plat::Ipv4ToString(from.addressNbo) != pair_->HostAddress()) continue;
        fromVeth = true;
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + length), expected);
    }
    EXPECT_TRUE(fromVeth) << "no datagram from " << pair_->HostAddress();
    ASSERT_EQ(TLClose(tl_), 0);
}

TEST_F(ModuleMapsOnEmulator, InterfaceNodeMapDiscoversAndDescribesTheCamera) {
    const std::string vethId = InterfaceMacId(pair_->HostInterface());
    IF_HANDLE iface = nullptr;
    // The interface is opened by its MAC-based ID, the same form the system's node map lists.
    ASSERT_EQ(TLOpenInterface(tl_, vethId.c_str(), &iface), 0);
    NodeMap map(iface, "InterfacePort");
    ASSERT_TRUE(map.connected);
    // A discovery listens 100 ms; a loaded machine may need another round.
    for (int round = 0; round < 5 && !GenApi::IsAvailable(map.Node("DeviceID")); ++round)
        GenApi::CCommandPtr(map.Node("DeviceUpdateList"))->Execute();
    // A highest index of 0 means that exactly one camera was found.
    EXPECT_EQ(GenApi::CIntegerPtr(map.Node("DeviceSelector"))->GetMax(), 0);
    EXPECT_EQ(GenApi::CStringPtr(map.Node("DeviceID"))->GetValue(), "EMU0001");
    EXPECT_EQ(GenApi::CStringPtr(map.Node("DeviceVendorName"))->GetValue(), "Tavric");
    // The address is one number with the first octet on top: A9 FE 0A 02 is 169, 254, 10, 2. The
    // host's end of the pair has 01 as its last octet.
    EXPECT_EQ(GenApi::CIntegerPtr(map.Node("GevDeviceIPAddress"))->GetValue(), 0xA9FE0A02) << "169.254.10.2";
    EXPECT_EQ(GenApi::CIntegerPtr(map.Node("GevInterfaceSubnetIPAddress"))->GetValue(), 0xA9FE0A01);
    // The interface is still open here; closing the system has to succeed regardless.
    ASSERT_EQ(TLClose(tl_), 0);
}

}  // namespace
