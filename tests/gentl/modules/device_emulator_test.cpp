// The GigE Vision device over the real control channel, in a namespace pair with
// the camera emulator on the camera side: the privilege the device takes, keeps with
// its heartbeat and gives back, and the camera's description through its remote
// port.
#include <gtest/gtest.h>

#include <GenApi/GenApi.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camemu/emulator.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/gvcp/hal_handles.h"
#include "gentl/modules/device_gev.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/remote_device_gev.h"
#include "netns/netns_pair.h"
#include "platform/ipv4.h"
#include "support/scoped_work_dir.h"
#include "tests/support/camera_in_pair.h"

namespace {

using namespace GenTL;
using namespace std::chrono_literals;
using tavric::camemu::Emulator;
using tavric::camemu::EmulatorConfig;
using tavric::testing::NetnsPair;

// Drives a DeviceGev through the real HALGev against a camera emulator at the other end of a
// network namespace pair, and compares what the device reports with the emulator's own registers,
// counters and features. Start builds the chain from namespace to emulator, adapter, device handle
// and module; a test then calls Open with own_ before it uses the remote port, and TearDown takes
// the chain apart from the device end. ModulePort and NodeMap put GenApi on top of a module's
// ReadPort and WritePort, so descriptions are also tested by using their features.
constexpr uint32_t kCcp = 0x0A00;
// Read back after Open to see that the device has switched on pending acknowledges in the camera.
constexpr uint32_t kGvcpConfiguration = 0x0954;

// GenApi's port over a module's ReadPort/WritePort, as the SDK's port does.
class ModulePort : public GenApi::IPort {
public:
    // Keeps a reference without owning the module, so the module must outlive the port and any
    // node map connected to it.
    explicit ModulePort(IBaseModule& module) : module_(module) {}
    // Claims full access at all times; a refusal shows up as an error code from the module when a
    // transfer is tried.
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override {
        size_t size = static_cast<size_t>(length);
        // IPort's Read and Write return nothing, so a non-zero code has to become an exception for
        // GenApi to notice the failure.
        if (const GC_ERROR rc = module_.ReadPort(static_cast<uint64_t>(address), buffer, &size))
            throw GenICam::AccessException(("ReadPort failed: " + std::to_string(rc)).c_str(), __FILE__, __LINE__);
    }
    void Write(const void* buffer, int64_t address, int64_t length) override {
        size_t size = static_cast<size_t>(length);
        if (const GC_ERROR rc = module_.WritePort(static_cast<uint64_t>(address), buffer, &size))
            throw GenICam::AccessException(("WritePort failed: " + std::to_string(rc)).c_str(), __FILE__, __LINE__);
    }

private:
    IBaseModule& module_;
};

// A node map built from a module's description and connected to its port.
class NodeMap {
public:
    NodeMap(const std::string& description, IBaseModule& module, const char* portName) : port_(module) {
        // The automatic content type lets the same constructor take plain XML and a zipped
        // description, which the zipped rounds below depend on.
        GenApi::CNodeMapFactory factory(GenApi::ContentType_Auto, description.data(), description.size());
        map_ = factory.CreateNodeMap("Device", true);
        // The name must be that of a port node in the description: "Device" for the camera's map,
        // "DevicePort" for the producer's. A null map_ is what the bool conversion reports as
        // failure.
        if (map_ && !map_->Connect(&port_, portName)) map_ = nullptr;
    }
    ~NodeMap() {
        // A GenApi node map is released through IDestroy and not with delete. The destructor body
        // runs before the members are destroyed, so port_ still exists while the map goes away.
        if (map_) dynamic_cast<GenApi::IDestroy*>(map_)->Destroy();
    }
    // Does not check for null; test the object with its bool conversion first.
    GenApi::INodeMap* operator->() const { return map_; }
    explicit operator bool() const { return map_ != nullptr; }

private:
    ModulePort port_;
    GenApi::INodeMap* map_ = nullptr;
};

// "<scheme>:<file>;<hex address>;<hex length>[?...]" -> (address, length).
std::pair<uint64_t, size_t> UrlLocation(const std::string& url) {
    // For "Local:cam.zip;1000;2A5?x=1" the result is address 0x1000 (4096) and length 0x2A5 (677).
    // The second stoull stops at the question mark, since that is no hex digit. Both semicolons
    // must be present.
    const size_t a = url.find(';'), b = url.find(';', a + 1);
    return {std::stoull(url.substr(a + 1, b - a - 1), nullptr, 16),
            static_cast<size_t>(std::stoull(url.substr(b + 1), nullptr, 16))};
}

// Waits until the condition holds, looking every 20 ms; false at the deadline.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds deadline) {
    // The steady clock keeps the deadline independent of changes to the system time. The condition
    // is tested before the clock, so a condition that already holds returns at once, and one that
    // comes true during the last sleep still counts.
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class DeviceOnEmulator : public ::testing::Test {
protected:
    // Called by the tests and not from SetUp, because a test chooses between the plain and the
    // zipped description and may start more than once. The steps depend on one another: the
    // emulator must be running before discovery, and the adapter must be open before devices can
    // be looked for on it.
    void Start(bool zipped = false) {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        cwd_ = std::make_unique<tavric::testing::ScopedWorkDir>();
        EmulatorConfig cfg;
        cfg.interface_name = pair_->CameraInterface();
        cfg.sensor_width = 64;
        cfg.sensor_height = 64;
        // The timing in the heartbeat tests is built on this value: a sleep of 3500 ms spans 3.5
        // timeouts.
        cfg.heartbeat_timeout_ms = 1000;
        cfg.zipped_xml = zipped;
        std::string error;
        cam_ = tavric::testing::StartCameraInPair(*pair_, cfg, &error);
        ASSERT_TRUE(cam_) << error;
        hal_ = std::make_unique<HALGev>();
        std::vector<std::string> ids;
        ASSERT_EQ(hal_->GetInterfaces(ids), 0);
        uint32_t host = 0;
        tavric::platform::ParseIpv4(pair_->HostAddress(), &host);
        // The interface is found by comparing its address with the host end of the pair, as other
        // interfaces may be listed too.
        for (const auto& e : hal_->Interfaces())
            if (e.address.addressNbo == host) {
                interfaceId_ = e.id;
                ASSERT_EQ(hal_->OpenInterface(e.id, &adapter_), 0);
            }
        ASSERT_NE(adapter_, nullptr) << "no interface with the host address";
        DiscoveredDevices found;
        ASSERT_EQ(hal_->GetDevices(adapter_, found, 300), 0);
        // Exactly one answer is required, so found[0] below can be nothing but the emulator.
        ASSERT_EQ(found.size(), 1u);
        ASSERT_EQ(hal_->OpenDevice(adapter_, found[0].second, &handle_), 0);
        // The device gets a plain pointer to the HAL, which this fixture continues to own, so hal_
        // must outlive device_.
        device_ = std::make_unique<DeviceGev>(hal_.get(), interfaceId_, nullptr, handle_);
        // The handle is made from the IDevice part of the module. Tests pass it to Open as the
        // device's own handle.
        ASSERT_EQ(CreateHandle(&own_, static_cast<IDevice*>(device_.get())), 0);
    }
    // Also called directly by the tests that loop, the first time on a fixture where nothing was
    // started, hence the null checks. The device is closed while the HAL, the adapter and the
    // emulator still exist, because giving up control needs the camera to answer.
    void TearDown() override {
        if (device_ && !closed_) device_->Close();
        device_.reset();
        if (own_) DeleteHandle(own_);
        if (adapter_) hal_->CloseInterface(adapter_);
        hal_.reset();
        if (cam_) cam_->Stop();
        cam_.reset();
        cwd_.reset();
        pair_.reset();
    }
    GC_ERROR Close() {
        // Set before the call, so that TearDown does not close a second time even if this close
        // reports an error.
        closed_ = true;
        return device_->Close();
    }
    int32_t AccessStatus() {
        INFO_DATATYPE type;
        // If GetInfo fails, -1 is returned besides the recorded test failure.
        int32_t status = -1;
        size_t size = sizeof status;
        EXPECT_EQ(device_->GetInfo(DEVICE_INFO_ACCESS_STATUS, &type, &status, &size), 0);
        return status;
    }
    RemoteDeviceGev* RemotePort() {
        PORT_HANDLE port = nullptr;
        EXPECT_EQ(device_->GetPort(&port), 0);
        // The static_cast is unchecked: it relies on GetPort handing out a handle to a
        // RemoteDeviceGev. Callers must test the result for null.
        return port ? static_cast<RemoteDeviceGev*>(HandleModule(port)) : nullptr;
    }

    std::unique_ptr<NetnsPair> pair_;
    std::unique_ptr<tavric::testing::ScopedWorkDir> cwd_;
    std::unique_ptr<Emulator> cam_;
    // Declared before device_, so even plain member destruction, which runs in reverse, removes
    // the device first.
    std::unique_ptr<HALGev> hal_;
    std::string interfaceId_;
    AdapterHandle* adapter_ = nullptr;
    DeviceHandle* handle_ = nullptr;  // closed by the device's Close
    std::unique_ptr<DeviceGev> device_;
    GenTLHandle* own_ = nullptr;
    bool closed_ = false;
};

TEST_F(DeviceOnEmulator, ControlIsTakenKeptByTheHeartbeatAndGivenBack) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(device_->Open(DEVICE_ACCESS_CONTROL, own_), 0);
    EXPECT_EQ(AccessStatus(), DEVICE_ACCESS_STATUS_READWRITE);
    // The whole register must equal 0x2, read on the emulator's side and not through the device
    // under test.
    EXPECT_EQ(cam_->ReadRegister(kCcp), 0x2u);
    EXPECT_EQ(cam_->ReadRegister(kGvcpConfiguration) & kGvcpConfigPendingAckEnable, kGvcpConfigPendingAckEnable);
    INFO_DATATYPE type;
    uint64_t hz = 0;
    size_t size = sizeof hz;
    ASSERT_EQ(device_->GetInfo(DEVICE_INFO_TIMESTAMP_FREQUENCY, &type, &hz, &size), 0);
    EXPECT_EQ(hz, 1000000000u);
    EXPECT_EQ(device_->NumStreams(), 4u);

    // Three and a half heartbeat timeouts without a consumer call.
    std::this_thread::sleep_for(3500ms);
    EXPECT_EQ(cam_->Stats().heartbeat_expiries, 0u);
    // rfind with position 0 is a starts-with test. The host address is known, but the source port
    // after the colon is not.
    EXPECT_EQ(cam_->ControllerAddress().rfind(pair_->HostAddress() + ":", 0), 0u) << cam_->ControllerAddress();

    ASSERT_EQ(Close(), 0);
    // Closing must write the privilege back, so the camera is free at once and not after a
    // heartbeat timeout.
    EXPECT_EQ(cam_->ReadRegister(kCcp), 0u);
    EXPECT_EQ(cam_->ControllerAddress(), "");
}

TEST_F(DeviceOnEmulator, APrivilegeWithoutHeartbeatIsLost) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(device_->Open(DEVICE_ACCESS_READONLY, own_), 0);
    EXPECT_EQ(AccessStatus(), DEVICE_ACCESS_STATUS_READONLY);
    EXPECT_EQ(cam_->ControllerAddress(), "");
    // Control taken behind the device's back, with nothing to keep it.
    ASSERT_EQ(hal_->WriteReg(handle_, kCcp, 0x2), 0);
    // The raw write bypassed the module, so the emulator has a controller while the device still
    // regards itself as read-only.
    EXPECT_NE(cam_->ControllerAddress(), "");
    // Nothing renews the privilege, so the 1000 ms timeout has to strike; 4 s leaves ample room
    // for it.
    EXPECT_TRUE(Eventually([&] { return cam_->Stats().heartbeat_expiries >= 1; }, 4s));
    EXPECT_EQ(cam_->ControllerAddress(), "");
}

// The description through the port as a consumer reads it: the URL of the first
// entry, then one read of the URL's address and length.
TEST_F(DeviceOnEmulator, TheRemotePortServesTheCamerasDescription) {
    for (bool zipped : {false, true}) {
        SCOPED_TRACE(zipped ? "zipped" : "plain");
        TearDown();
        // TearDown leaves these three members as they were. Without the reset, the next TearDown
        // could skip the close or release a handle and an adapter that are already gone.
        closed_ = false;
        own_ = nullptr;
        adapter_ = nullptr;
        ASSERT_NO_FATAL_FAILURE(Start(zipped));
        ASSERT_EQ(device_->Open(DEVICE_ACCESS_READONLY, own_), 0);  // no heartbeat among the transactions
        RemoteDeviceGev* port = RemotePort();
        ASSERT_NE(port, nullptr);

        size_t size = 0;
        ASSERT_EQ(port->GetPortURL(nullptr, &size), 0);
        // The size query covers the first entry alone: its text plus two bytes.
        EXPECT_EQ(size, cam_->FirstUrl().size() + 2);
        uint32_t count = 0;
        ASSERT_EQ(port->GetNumPortURLs(&count), 0);
        ASSERT_EQ(count, 2u);
        for (uint32_t i = 0; i < count; ++i) {
            // Both URL entries are expected to announce file version 1.0.0 and schema version 1.1.
            const struct {
                URL_INFO_CMD command;
                int32_t value;
            } versions[] = {{URL_INFO_FILE_VER_MAJOR, 1},
                            {URL_INFO_FILE_VER_MINOR, 0},
                            {URL_INFO_FILE_VER_SUBMINOR, 0},
                            {URL_INFO_SCHEMA_VER_MAJOR, 1},
                            {URL_INFO_SCHEMA_VER_MINOR, 1}};
            for (const auto& v : versions) {
                INFO_DATATYPE type;
                int32_t value = -1;
                size_t n = sizeof value;
                ASSERT_EQ(port->GetPortURLInfo(i, v.command, &type, &value, &n), 0);
                EXPECT_EQ(value, v.value) << "entry " << i << " command " << v.command;
            }
        }
        char url[600] = {};
        size = sizeof url;
        INFO_DATATYPE type;
        ASSERT_EQ(port->GetPortURLInfo(0, URL_INFO_URL, &type, url, &size), 0);
        const std::string u(url);
        EXPECT_EQ(u, cam_->FirstUrl());
        // "Local:<file>;<hex address>;<hex length>"
        const size_t a = u.find(';'), b = u.find(';', a + 1);
        // Checking b is enough: if the first semicolon is missing, a + 1 wraps to 0 and the second
        // search fails as well.
        ASSERT_NE(b, std::string::npos);
        const auto address = std::stoull(u.substr(a + 1, b - a - 1), nullptr, 16);
        const auto length = static_cast<size_t>(std::stoull(u.substr(b + 1), nullptr, 16));

        std::string xml(length, '\0');
        // Taken right before the read, so the difference counts the requests of this one transfer.
        const uint64_t before = cam_->Stats().gvcp_requests;
        size = length;
        ASSERT_EQ(port->ReadPort(address, xml.data(), &size), 0);
        EXPECT_EQ(size, length);
        // Adding 535 before dividing rounds up: 536 bytes need 1 request, 537 need 1072 / 536 = 2.
        // A heartbeat request in between would spoil the count, which is why the device was opened
        // read-only.
        EXPECT_EQ(cam_->Stats().gvcp_requests - before, (length + 535) / 536) << "one READMEM per 536 bytes";
        if (zipped) {
            // The port hands over the stored bytes as they are; "PK" is the start of a zip
            // archive, so nothing was unpacked on the way.
            EXPECT_EQ(xml.substr(0, 2), "PK");
            EXPECT_NE(length % 4, 0u) << "the tail read is rounded up to a whole word";
        } else {
            EXPECT_EQ(xml, cam_->Xml());
        }
    }
}

// What a consumer does with both node maps of a camera: the camera's own over its
// remote port, the producer's TL-device map over the device module's port.
TEST_F(DeviceOnEmulator, BothNodeMapsWorkOverTheirPorts) {
    for (bool zipped : {false, true}) {
        SCOPED_TRACE(zipped ? "zipped" : "plain");
        TearDown();
        closed_ = false;
        own_ = nullptr;
        adapter_ = nullptr;
        ASSERT_NO_FATAL_FAILURE(Start(zipped));
        // Control is needed this time, because the test writes camera features.
        ASSERT_EQ(device_->Open(DEVICE_ACCESS_CONTROL, own_), 0);

        // The camera's description through the remote port's first URL.
        RemoteDeviceGev* port = RemotePort();
        ASSERT_NE(port, nullptr);
        size_t size = 0;
        ASSERT_EQ(port->GetPortURL(nullptr, &size), 0);
        std::string url(size, '\0');
        ASSERT_EQ(port->GetPortURL(url.data(), &size), 0);
        // Cuts the string at its first zero, dropping the terminator bytes that were counted in
        // size.
        url.resize(strlen(url.c_str()));
        const auto [address, length] = UrlLocation(url);
        std::string description(length, '\0');
        size = length;
        ASSERT_EQ(port->ReadPort(address, description.data(), &size), 0);
        NodeMap camera(description, *port, "Device");
        ASSERT_TRUE(camera);
        GenApi::CIntegerPtr width = camera->GetNode("Width");
        ASSERT_TRUE(width.IsValid());
        int64_t emulated = 0;
        ASSERT_TRUE(cam_->FeatureInt("Width", &emulated));
        EXPECT_EQ(width->GetValue(), emulated);
        GenApi::CFloatPtr exposure = camera->GetNode("ExposureTime");
        ASSERT_TRUE(exposure.IsValid());
        // Two sevenths of the way up the range: with limits 10 and 710 this gives 210.
        const double wanted = exposure->GetMin() + 2 * (exposure->GetMax() - exposure->GetMin()) / 7;
        exposure->SetValue(wanted);
        double seen = 0;
        ASSERT_TRUE(cam_->FeatureFloat("ExposureTime", &seen));
        // Compared with the value read back and not with wanted, which leaves the camera room to
        // round. The tolerance is one millionth of the value, 0.00021 for 210.
        EXPECT_NEAR(seen, exposure->GetValue(), 1e-6 * wanted);

        // The TL-device map from the device module's own URL and document.
        size = 0;
        ASSERT_EQ(device_->GetPortURL(nullptr, &size), 0);
        std::string ownUrl(size, '\0');
        ASSERT_EQ(device_->GetPortURL(ownUrl.data(), &size), 0);
        const auto [docAddress, docLength] = UrlLocation(ownUrl);
        std::string document(docLength, '\0');
        size = docLength;
        ASSERT_EQ(device_->ReadPort(docAddress, document.data(), &size), 0);
        // The cast chooses one of the device's two IBaseModule parts. Both maps live inside the
        // loop body, so they are destroyed before the next round's TearDown removes the modules
        // they refer to.
        NodeMap tl(document, static_cast<IDevice&>(*device_), "DevicePort");
        ASSERT_TRUE(tl);
        GenApi::CStringPtr id = tl->GetNode("DeviceID");
        ASSERT_TRUE(id.IsValid());
        EXPECT_EQ(std::string(id->GetValue().c_str()), "EMU0001");
        GenApi::CEnumerationPtr access = tl->GetNode("DeviceAccessStatus");
        ASSERT_TRUE(access.IsValid());
        EXPECT_EQ(std::string(access->ToString().c_str()), "ReadWrite");

        // The camera's action keys, then one action through the TL-device map.
        GenApi::CIntegerPtr(camera->GetNode("ActionDeviceKey"))->SetValue(0x1234);
        GenApi::CIntegerPtr(camera->GetNode("ActionGroupKey"))->SetValue(0x1);
        GenApi::CIntegerPtr(camera->GetNode("ActionGroupMask"))->SetValue(0x1);
        // The sender's values must fit those set in the camera: equal device key, equal group key,
        // and masks with a common bit, here 0x1 & 0x1 = 1. Otherwise the camera ignores the
        // action.
        GenApi::CIntegerPtr(tl->GetNode("ActionCommandDeviceKey"))->SetValue(0x1234);
        GenApi::CIntegerPtr(tl->GetNode("ActionCommandGroupKey"))->SetValue(0x1);
        GenApi::CIntegerPtr(tl->GetNode("ActionCommandGroupMask"))->SetValue(0x1);
        const uint64_t actions = cam_->Stats().actions_executed;
        GenApi::CCommandPtr(tl->GetNode("ActionCommandFireCommand"))->Execute();
        // The camera carries out the action on its own time, so its counter is polled and not read
        // once.
        EXPECT_TRUE(Eventually([&] { return cam_->Stats().actions_executed == actions + 1; }, 2s));

        // Giving control up and taking it back through the access status.
        access->FromString("ReadOnly");
        // Writing the enumeration must act on the camera, not just change the value the map shows.
        EXPECT_EQ(cam_->ControllerAddress(), "");
        EXPECT_EQ(std::string(access->ToString().c_str()), "ReadOnly");
        access->FromString("ReadWrite");
        EXPECT_EQ(cam_->ControllerAddress().rfind(pair_->HostAddress() + ":", 0), 0u) << cam_->ControllerAddress();
        // The privilege must be taken again exactly as by the first Open.
        EXPECT_EQ(cam_->ReadRegister(kCcp), 0x2u);
    }
}

}  // namespace
