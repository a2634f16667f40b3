// End to end in a namespace pair with the camera emulator, through the exported C
// functions only: a device opened with control on its interface, the camera's node
// map built from the remote port's URL and description (DevGetPort, GCGetPortURL,
// GCGetPortURLInfo, one GCReadPort), the producer's TL-device node map from the
// device handle's own URL and document, and what both do on the camera; a data
// stream's node map on its DS_HANDLE; the stream selection across library sessions.

#include <gtest/gtest.h>

#include <GenApi/GenApi.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "camemu/emulator.h"
#include "gentl/exports/library_state.h"
#include "gentl/api/gentl.h"
#include "gentl/modules/module_factory.h"
#include "gentl/stream/stream_classes.h"
#include "gentl/stream/buffer_state_machine.h"
#include "gentl/stream/data_stream_gev.h"
#include "netns/netns_pair.h"
#include "support/scoped_work_dir.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/interface_mac_id.h"

namespace {

using namespace GenTL;
using namespace std::chrono_literals;
using tavric::camemu::Emulator;
using tavric::camemu::EmulatorConfig;
using tavric::testing::NetnsPair;

constexpr uint32_t kCcp = 0x0A00;

using tavric::testing::InterfaceMacId;

// GenApi's port over GCReadPort/GCWritePort on one handle.
class HandlePort : public GenApi::IPort {
public:
    explicit HandlePort(PORT_HANDLE handle) : handle_(handle) {}
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override {
        size_t size = static_cast<size_t>(length);
        if (const GC_ERROR rc = GCReadPort(handle_, static_cast<uint64_t>(address), buffer, &size))
            throw GenICam::AccessException(("GCReadPort failed: " + std::to_string(rc)).c_str(), __FILE__, __LINE__);
    }
    void Write(const void* buffer, int64_t address, int64_t length) override {
        size_t size = static_cast<size_t>(length);
        if (const GC_ERROR rc = GCWritePort(handle_, static_cast<uint64_t>(address), buffer, &size))
            throw GenICam::AccessException(("GCWritePort failed: " + std::to_string(rc)).c_str(), __FILE__, __LINE__);
    }

private:
    PORT_HANDLE handle_;
};

// A node map from a description, connected to a handle's port.
class NodeMap {
public:
    NodeMap(const std::string& description, PORT_HANDLE handle, const char* portName) : port_(handle) {
        GenApi::CNodeMapFactory factory(GenApi::ContentType_Auto, description.data(), description.size());
        map_ = factory.CreateNodeMap("Device", true);
        if (map_ && !map_->Connect(&port_, portName)) map_ = nullptr;
    }
    ~NodeMap() {
        if (map_) dynamic_cast<GenApi::IDestroy*>(map_)->Destroy();
    }
    GenApi::INodeMap* operator->() const { return map_; }
    explicit operator bool() const { return map_ != nullptr; }

private:
    HandlePort port_;
    GenApi::INodeMap* map_ = nullptr;
};

// "<scheme>:<file>;<hex address>;<hex length>[?...]" -> (address, length).
std::pair<uint64_t, size_t> UrlLocation(const std::string& url) {
    const size_t a = url.find(';'), b = url.find(';', a + 1);
    if (a == std::string::npos || b == std::string::npos) return {0, 0};
    return {std::stoull(url.substr(a + 1, b - a - 1), nullptr, 16),
            static_cast<size_t>(std::stoull(url.substr(b + 1), nullptr, 16))};
}

std::string PortUrl(PORT_HANDLE handle) {
    size_t size = 0;
    if (GCGetPortURL(handle, nullptr, &size) != 0) return {};
    std::string url(size, '\0');
    if (GCGetPortURL(handle, url.data(), &size) != 0) return {};
    url.resize(std::strlen(url.c_str()));
    return url;
}

// The document a URL names, read with one GCReadPort.
std::string ReadAt(PORT_HANDLE handle, const std::string& url) {
    const auto [address, length] = UrlLocation(url);
    std::string document(length, '\0');
    size_t size = length;
    if (length == 0 || GCReadPort(handle, address, document.data(), &size) != 0 || size != length) return {};
    return document;
}

template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A GigE Vision stream that opens without a receive engine, made for the device's
// first stream slot while a test runs.
class OpenableStream : public DataStreamGev {
public:
    explicit OpenableStream(const ModuleArgs& args) : DataStreamGev(args) {
        SetBufferStateMachine(std::make_unique<BufferStateMachineGev>());
    }
    GC_ERROR Open(IHALGvsp*) override {
        m_isOpen = true;
        return GC_ERR_SUCCESS;
    }
    GC_ERROR Close() override {
        m_isOpen = false;
        return GC_ERR_SUCCESS;
    }
};

class ScopedStreamClass {
public:
    explicit ScopedStreamClass(const char* className) : className_(className) {
        previous_ = RegisterStreamClass(
            className_, [](const ModuleArgs& args) -> IDataStream* { return new OpenableStream(args); });
    }
    ~ScopedStreamClass() { RegisterStreamClass(className_, previous_); }

private:
    std::string className_;
    StreamMaker previous_;
};

class DeviceMapsOnEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        cwd_ = std::make_unique<tavric::testing::ScopedWorkDir>();
    }
    void TearDown() override {
        if (IsLibInitialized()) GCCloseLib();
        StopCamera();
        cwd_.reset();
        pair_.reset();
    }
    void StartCamera(bool zipped) {
        EmulatorConfig cfg;
        cfg.interface_name = pair_->CameraInterface();
        cfg.sensor_width = 64;
        cfg.sensor_height = 64;
        cfg.zipped_xml = zipped;
        std::string error;
        cam_ = tavric::testing::StartCameraInPair(*pair_, cfg, &error);
        ASSERT_TRUE(cam_) << error;
    }
    void StopCamera() {
        if (cam_) cam_->Stop();
        cam_.reset();
    }
    // GCInitLib, the system, the veth interface, and "EMU0001" opened with control.
    void OpenDevice() {
        ASSERT_EQ(GCInitLib(), 0);
        ASSERT_EQ(TLOpen(&tl_), 0);
        ASSERT_EQ(TLOpenInterface(tl_, InterfaceMacId(pair_->HostInterface()).c_str(), &iface_), 0);
        uint32_t count = 0;
        // A discovery listens a short while; a loaded machine may need another round.
        for (int round = 0; round < 5 && count == 0; ++round) {
            bool8_t changed = 0;
            ASSERT_EQ(IFUpdateDeviceList(iface_, &changed, 300), 0);
            ASSERT_EQ(IFGetNumDevices(iface_, &count), 0);
        }
        ASSERT_EQ(count, 1u);
        ASSERT_EQ(IFOpenDevice(iface_, "EMU0001", DEVICE_ACCESS_CONTROL, &dev_), 0);
    }

    std::unique_ptr<NetnsPair> pair_;
    std::unique_ptr<tavric::testing::ScopedWorkDir> cwd_;
    std::unique_ptr<Emulator> cam_;
    TL_HANDLE tl_ = nullptr;
    IF_HANDLE iface_ = nullptr;
    DEV_HANDLE dev_ = nullptr;
};

TEST_F(DeviceMapsOnEmulator, BothNodeMapsOfACameraThroughTheCFunctions) {
    for (bool zipped : {false, true}) {
        SCOPED_TRACE(zipped ? "zipped" : "plain");
        ASSERT_NO_FATAL_FAILURE(StartCamera(zipped));
        ASSERT_NO_FATAL_FAILURE(OpenDevice());
        PORT_HANDLE remote = nullptr;
        ASSERT_EQ(DevGetPort(dev_, &remote), 0);
        ASSERT_NE(remote, nullptr);

        // The remote port's URL both ways: the URL list and the first URL.
        uint32_t urls = 0;
        ASSERT_EQ(GCGetNumPortURLs(remote, &urls), 0);
        ASSERT_GE(urls, 1u);
        char listed[600] = {};
        size_t size = sizeof listed;
        INFO_DATATYPE type = 0;
        ASSERT_EQ(GCGetPortURLInfo(remote, 0, URL_INFO_URL, &type, listed, &size), 0);
        EXPECT_EQ(type, INFO_DATATYPE_STRING);
        const std::string url = PortUrl(remote);
        EXPECT_EQ(url, listed);
        EXPECT_EQ(url, cam_->FirstUrl());
        const auto [address, length] = UrlLocation(url);
        ASSERT_GT(length, 0u);
        const std::string description = ReadAt(remote, url);
        ASSERT_EQ(description.size(), length);
        if (zipped)
            EXPECT_EQ(description.substr(0, 2), "PK");
        else
            EXPECT_EQ(description, cam_->Xml());

        NodeMap camera(description, remote, "Device");
        ASSERT_TRUE(camera);
        GenApi::CIntegerPtr width = camera->GetNode("Width");
        ASSERT_TRUE(width.IsValid());
        int64_t emulated = 0;
        ASSERT_TRUE(cam_->FeatureInt("Width", &emulated));
        EXPECT_EQ(width->GetValue(), emulated);
        GenApi::CFloatPtr exposure = camera->GetNode("ExposureTime");
        ASSERT_TRUE(exposure.IsValid());
        const double wanted = exposure->GetMin() + 3 * (exposure->GetMax() - exposure->GetMin()) / 11;
        exposure->SetValue(wanted);
        double seen = 0;
        ASSERT_TRUE(cam_->FeatureFloat("ExposureTime", &seen));
        EXPECT_NEAR(seen, wanted, 1e-3 * wanted + 1.0);
        EXPECT_NEAR(seen, exposure->GetValue(), 1e-6 * wanted);

        // The TL-device node map from the device handle's own URL and document.
        const std::string ownUrl = PortUrl(dev_);
        EXPECT_NE(ownUrl.find(";F0F00000;"), std::string::npos) << ownUrl;
        const std::string document = ReadAt(dev_, ownUrl);
        ASSERT_FALSE(document.empty()) << ownUrl;
        NodeMap tl(document, dev_, "DevicePort");
        ASSERT_TRUE(tl);
        GenApi::CStringPtr id = tl->GetNode("DeviceID");
        ASSERT_TRUE(id.IsValid());
        EXPECT_EQ(std::string(id->GetValue().c_str()), "EMU0001");
        GenApi::CEnumerationPtr access = tl->GetNode("DeviceAccessStatus");
        ASSERT_TRUE(access.IsValid());
        EXPECT_EQ(std::string(access->ToString().c_str()), "ReadWrite");

        // The camera's action keys, then one action through the TL-device map.
        GenApi::CIntegerPtr(camera->GetNode("ActionDeviceKey"))->SetValue(0x2468ACE0);
        GenApi::CIntegerPtr(camera->GetNode("ActionGroupKey"))->SetValue(0x5);
        GenApi::CIntegerPtr(camera->GetNode("ActionGroupMask"))->SetValue(0x4);
        GenApi::CIntegerPtr(tl->GetNode("ActionCommandDeviceKey"))->SetValue(0x2468ACE0);
        GenApi::CIntegerPtr(tl->GetNode("ActionCommandGroupKey"))->SetValue(0x5);
        GenApi::CIntegerPtr(tl->GetNode("ActionCommandGroupMask"))->SetValue(0x6);
        const uint64_t actions = cam_->Stats().actions_executed;
        GenApi::CCommandPtr(tl->GetNode("ActionCommandFireCommand"))->Execute();
        EXPECT_TRUE(Eventually([&] { return cam_->Stats().actions_executed == actions + 1; }, 2s));

        // Control given up and taken back through the access status.
        access->FromString("ReadOnly");
        EXPECT_EQ(cam_->ControllerAddress(), "");
        EXPECT_EQ(cam_->ReadRegister(kCcp), 0u);
        EXPECT_EQ(std::string(access->ToString().c_str()), "ReadOnly");
        access->FromString("ReadWrite");
        EXPECT_EQ(cam_->ControllerAddress().rfind(pair_->HostAddress() + ":", 0), 0u) << cam_->ControllerAddress();
        EXPECT_EQ(cam_->ReadRegister(kCcp), 0x2u);

        ASSERT_EQ(DevClose(dev_), 0);
        ASSERT_EQ(GCCloseLib(), 0);
        StopCamera();
    }
}

// The device's stream selection across library sessions: a selection the device
// takes is kept in persist.json, a refused one is not, and the next open of the
// camera selects the kept one again.
TEST_F(DeviceMapsOnEmulator, TheStreamSelectionSurvivesARestartAndARefusalDoesNot) {
    constexpr uint64_t kStreamSelector = 0x1800, kStreamID = 0x1900;
    ASSERT_NO_FATAL_FAILURE(StartCamera(false));
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    int64_t value = 2;
    size_t size = sizeof value;
    ASSERT_EQ(GCWritePort(dev_, kStreamSelector, &value, &size), 0);
    value = 7;
    size = sizeof value;
    EXPECT_EQ(GCWritePort(dev_, kStreamSelector, &value, &size), GC_ERR_INVALID_INDEX);
    ASSERT_EQ(DevClose(dev_), 0);
    ASSERT_EQ(GCCloseLib(), 0);
    std::ifstream file("persist.json");
    ASSERT_TRUE(file.good());
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), R"({"EMU0001":{"StreamSelector":2}})");

    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    value = -9;
    size = sizeof value;
    ASSERT_EQ(GCReadPort(dev_, kStreamSelector, &value, &size), 0);
    EXPECT_EQ(value, 2);
    char id[16] = {};
    size = sizeof id;
    ASSERT_EQ(GCReadPort(dev_, kStreamID, id, &size), 0);
    EXPECT_STREQ(id, "2");
    ASSERT_EQ(DevClose(dev_), 0);
}

// The stream's node map as a consumer builds it on a DS_HANDLE: the URL, one
// GCReadPort of the document, features read and written with the port functions.
TEST_F(DeviceMapsOnEmulator, TheStreamNodeMapThroughTheCFunctions) {
    ScopedStreamClass slot0(ModuleClass::kStreamUdp);
    ASSERT_NO_FATAL_FAILURE(StartCamera(false));
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    DS_HANDLE ds = nullptr;
    ASSERT_EQ(DevOpenDataStream(dev_, "0", &ds), 0);
    const std::string url = PortUrl(ds);
    EXPECT_EQ(url,
              "local:SFNC_GenTLDataStream_Reference_Version_1_0_0_Schema_1_1.xml;F0F00000;C011?SchemaVersion=1.0.0");
    const std::string document = ReadAt(ds, url);
    ASSERT_EQ(document.size(), 0xC011u);
    NodeMap stream(document, ds, "StreamPort");
    ASSERT_TRUE(stream);
    EXPECT_EQ(std::string(GenApi::CStringPtr(stream->GetNode("StreamID"))->GetValue().c_str()), "0");
    GenApi::CEnumerationPtr mode = stream->GetNode("StreamBufferHandlingMode");
    mode->FromString("NewestOnly");
    INFO_DATATYPE type = 0;
    uint64_t value = 0;
    size_t size = sizeof value;
    ASSERT_EQ(DSGetInfo(ds, STREAM_INFO_BUFFER_HANDLING_MODE, &type, &value, &size), 0);
    EXPECT_EQ(value, 2u);
    // The payload size comes from the camera through the control channel.
    int64_t payload = 0;
    ASSERT_TRUE(cam_->FeatureInt("PayloadSize", &payload));
    EXPECT_EQ(GenApi::CIntegerPtr(stream->GetNode("PayloadSize"))->GetValue(), payload);
    EXPECT_FALSE(GenApi::IsImplemented(stream->GetNode("StreamFrameGeneratorFPS")));
    ASSERT_EQ(DSClose(ds), 0);
    ASSERT_EQ(DevClose(dev_), 0);
}

}  // namespace

namespace {

// A camera that is gone (its emulator stopped): the remote port's reads and writes
// fail within their retries with a GenTL error and write nothing into the caller's
// buffer.
TEST_F(DeviceMapsOnEmulator, ALostCamerasPortFails) {
    StartCamera(false);
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    PORT_HANDLE port = nullptr;
    ASSERT_EQ(DevGetPort(dev_, &port), 0);
    uint8_t value[4] = {};
    size_t size = sizeof value;
    ASSERT_EQ(GCReadPort(port, 0x0000, value, &size), 0);
    StopCamera();
    uint8_t after[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    size = sizeof after;
    const auto start = std::chrono::steady_clock::now();
    const GC_ERROR read = GCReadPort(port, 0x0000, after, &size);
    EXPECT_TRUE(read == GC_ERR_TIMEOUT || read == GC_ERR_IO) << read;
    EXPECT_EQ(std::vector<uint8_t>(after, after + 4), std::vector<uint8_t>(4, 0xEE));
    const uint8_t packetSize[4] = {0, 0, 0x05, 0xDC};  // SCPS 1500
    size = sizeof packetSize;
    const GC_ERROR wrote = GCWritePort(port, 0x0D04, packetSize, &size);
    EXPECT_TRUE(wrote == GC_ERR_TIMEOUT || wrote == GC_ERR_IO) << wrote;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "beyond the retries' time-outs";
}

}  // namespace
