/*
 * Builds GenApi XML for the register nodes a test wants, splices it into the fake producer's
 * camera and device modules, and opens a device on them. Register values live in the fake's
 * memory, so tests set and read them by address, past any node map. The order is Describe, then
 * Create, then the test's own calls; Destroy allows another round on the same open system. Create
 * also empties the call list and the captured log, so later queries see only what followed it.
 */
#pragma once
// A device over the scripted producer whose camera and device module carry the
// stream features a test names, with the SDK's log records captured.
//
// Register layout of the camera (little-endian, in the fake camera's memory):
//   0x100 PayloadSize (8)        0x108 Height (4, max 1024)   0x1000 Width (4, the base camera's)
//   0x110 TLParamsLocked (4)     0x114 AcquisitionStart (4)   0x118 packet size (4)
//   0x120 DeviceMaxThroughput (8) 0x128 AcquisitionFrameRate (8, float)
//   0x130 PacketResendWindowFrameCount (4) 0x140 serial (16) 0x150 firmware (16)
//   0x160 TCPEnable (4)          0x164 TransportStreamProtocol (4) 0x168 EventFormat (4)
// Device module: 0x2100 DeviceStreamProtocol, 0x2104 DeviceAccessStatus,
// 0x2108 StreamMultipartEnable, 0x210C DeviceType (4 bytes each).

#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <Pellix/GenApiCustom.h>
#include <Pellix/Pellix.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/device/Device.h"
#include "sdk/foundation/SdkLog.h"
#include "sdk/system/System.h"
#include "tests/sdk/device/discard_device.h"
#include "tests/sdk/support/recording_bus.h"
#include "tests/sdk/support/fake_producer.h"
#include "tests/sdk/support/outcome.h"

namespace tavric::testing {

inline std::string Reg(const std::string& name, unsigned address, int length, const char* access,
                       const char* port = "Device", const char* sign = "Unsigned") {
    std::ostringstream s;
    // std::hex stays set on the stream, so std::dec is needed before the length: 16 would
    // otherwise print as 10.
    s << "  <IntReg Name=\"" << name << "\"><Address>0x" << std::hex << address << "</Address><Length>" << std::dec
      << length << "</Length><AccessMode>" << access << "</AccessMode><pPort>" << port << "</pPort><Sign>" << sign
      << "</Sign><Endianess>LittleEndian</Endianess></IntReg>\n";
    return s.str();
}

// Each entry's value is its index, so list order decides what a register value selects: writing 2
// with kAccess selects ReadOnly. The number itself lives in a second node, named with the suffix
// Reg.
inline std::string Enum(const std::string& name, unsigned address, const std::vector<std::string>& entries,
                        const char* access = "RW", const char* port = nullptr) {
    // Addresses from 0x2000 up go to DevicePort, so 0x2104 does and 0x164 does not. A stream
    // register at 0x3000 or above needs its port passed.
    if (!port) port = address >= 0x2000 ? "DevicePort" : "Device";  // the device module's port
    std::string s = "  <Enumeration Name=\"" + name + "\">";
    for (size_t i = 0; i < entries.size(); ++i)
        s += "<EnumEntry Name=\"" + entries[i] + "\"><Value>" + std::to_string(i) + "</Value></EnumEntry>";
    s += "<pValue>" + name + "Reg</pValue></Enumeration>\n";
    return s + Reg(name + "Reg", address, 4, access, port);
}

inline std::string Bool(const std::string& name, unsigned address, const char* access = "RW",
                        const char* port = nullptr) {
    if (!port) port = address >= 0x2000 ? "DevicePort" : "Device";
    return "  <Boolean Name=\"" + name + "\"><pValue>" + name +
           "Reg</pValue><OnValue>1</OnValue><OffValue>0</OffValue></Boolean>\n" +
           Reg(name + "Reg", address, 4, access, port);
}

inline std::string StringReg(const std::string& name, unsigned address) {
    std::ostringstream s;
    s << "  <StringReg Name=\"" << name << "\"><Address>0x" << std::hex << address
      << "</Address><Length>16</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>\n";
    return s.str();
}

// What every start needs of the camera.
inline std::string StartNodes() {
    // Height is an Integer over HeightReg because it needs a Max: 1024 against a height of 256
    // gives the limit of 4 parts in the multipart test.
    return Reg("PayloadSize", 0x100, 8, "RO") +
           "  <Integer Name=\"Height\"><pValue>HeightReg</pValue><Min>0</Min><Max>1024</Max></Integer>\n" +
           Reg("HeightReg", 0x108, 4, "RW") + Reg("TLParamsLocked", 0x110, 4, "RW") +
           "  <Command "
           "Name=\"AcquisitionStart\"><pValue>AcquisitionStartReg</pValue><CommandValue>1</CommandValue></Command>\n" +
           Reg("AcquisitionStartReg", 0x114, 4, "RW") + Reg("DeviceMaxThroughput", 0x120, 8, "RO");
}

inline std::string ResendNodes() {
    // The rate is a FloatReg of 8 bytes, so a test writes the bit pattern of a double, not an
    // integer.
    return "  <FloatReg "
           "Name=\"AcquisitionFrameRate\"><Address>0x128</Address><Length>8</Length><AccessMode>RW</AccessMode>"
           "<pPort>Device</pPort><Endianess>LittleEndian</Endianess></FloatReg>\n" +
           Reg("PacketResendWindowFrameCount", 0x130, 4, "RW") + StringReg("DeviceSerialNumber", 0x140) +
           StringReg("DeviceFirmwareVersion", 0x150);
}

inline const std::vector<std::string> kTransports = {"UDP", "TCP", "RDMA", "RDMA_GVSP", "RDMA_GVRSP", "RDMA3", "SCTP"};
inline const std::vector<std::string> kDeviceProtocols = {"Automatic", "GVSP", "GVRSP", "Legacy"};
inline const std::vector<std::string> kAccess = {"Unknown", "ReadWrite", "ReadOnly", "NoAccess"};
inline const std::vector<std::string> kDeviceTypes = {"GigEVision", "CameraLink", "CameraLinkHS",
                                                      "CoaXPress",  "USB3Vision", "Custom"};

class StreamDevice : public ::testing::Test {
protected:
    void SetUp() override {
        fake_.AddInterface("eth0", 0x02AB0C0D0E0F, 0xC0A80001, 0xFFFFFF00);
        cam_ = &fake_.AddDevice("eth0", "cam1");
        baseCameraXml_ = fake_.Module(FakeProducer::Kind::RemoteDevice).xml;
        baseDeviceXml_ = fake_.Module(FakeProducer::Kind::Device).xml;
    }
    // The device goes before the system that created it, and the log bus is unset because bus_
    // dies with the fixture.
    void TearDown() override {
        Destroy();
        if (isystem_) Pellix::CloseSystem(isystem_);
        Pellix::SetLogBus(nullptr);
    }
    // The camera's and the device module's extra nodes; call before Create.
    void Describe(const std::string& cameraNodes, const std::string& deviceNodes) {
        // Starts from the saved base XML, not the current one, so a second call in a loop replaces
        // the earlier extra nodes instead of adding to them.
        fake_.Module(FakeProducer::Kind::RemoteDevice).xml = Insert(baseCameraXml_, cameraNodes);
        fake_.Module(FakeProducer::Kind::Device).xml = Insert(baseDeviceXml_, deviceNodes);
    }
    // The system is opened once and kept, while each call creates a new device that sees the XML
    // set by then.
    void Create() {
        if (!isystem_) {
            isystem_ = Pellix::OpenSystem();
            isystem_->UpdateDevices(100);
            Pellix::SetLogBus(&bus_);  // after the system's logger set its own
        }
        idevice_ = isystem_->CreateDevice(isystem_->GetDevices().at(0));
        device_ = dynamic_cast<Pellix::Device*>(idevice_);
        ASSERT_NE(device_, nullptr);
        fake_.ClearCalls();
        bus_.Clear();
    }
    // The pointers are cleared because TearDown calls this again after a test has already
    // discarded its device.
    void Destroy() {
        DiscardDevice(isystem_, idevice_);
        idevice_ = nullptr;
        device_ = nullptr;
    }
    static std::string Insert(const std::string& xml, const std::string& nodes) {
        std::string out = xml;
        // The nodes must land before the first Port element. Without one, find gives npos and
        // insert throws std::out_of_range.
        out.insert(out.find("  <Port Name="), nodes);
        return out;
    }
    // Writes memory behind the node map, so a change after Create needs InvalidateNodes before a
    // cached node shows it.
    void Camera(uint64_t address, uint64_t value, int bytes = 4) {
        Put(FakeProducer::Kind::RemoteDevice, address, value, bytes);
    }
    void Module(uint64_t address, uint64_t value) { Put(FakeProducer::Kind::Device, address, value, 4); }
    void Put(FakeProducer::Kind kind, uint64_t address, uint64_t value, int bytes) {
        auto& m = fake_.Module(kind);
        // Low byte first: 1500 is 0x05DC, so 0x118 gets DC, 0x119 gets 05 and the next two get 0.
        for (int i = 0; i < bytes; ++i) m.memory[address + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    uint64_t CameraValue(uint64_t address, int bytes = 4) {
        auto& m = fake_.Module(FakeProducer::Kind::RemoteDevice);
        uint64_t v = 0;
        // The byte is widened first, since shifting a promoted int by 32 or more is undefined and
        // 8-byte values need shifts up to 56.
        for (int i = 0; i < bytes; ++i) v |= uint64_t{m.memory[address + i]} << (8 * i);
        return v;
    }
    void CameraText(uint64_t address, const std::string& text) {
        auto& m = fake_.Module(FakeProducer::Kind::RemoteDevice);
        // No terminator is written, and a text over 16 bytes at 0x140 would run into the firmware
        // at 0x150.
        for (size_t i = 0; i < text.size(); ++i) m.memory[address + i] = static_cast<uint8_t>(text[i]);
    }
    // The messages of the captured log records of module "Pellix" at this level, in order.
    std::vector<std::string> Logged(int level) {
        std::vector<std::string> out;
        for (const auto& t : bus_.Texts()) {
            // A missing level reads as 0, and text that is not JSON makes parse throw. The tests
            // look for errors at level 200 and warnings at 300.
            const auto record = nlohmann::json::parse(t);
            if (record.value("level", 0) == level && record.value("module", "") == "Pellix")
                out.push_back(record.value("message", ""));
        }
        return out;
    }
    bool LoggedWith(int level, const std::string& message) {
        const auto texts = Logged(level);
        return std::find(texts.begin(), texts.end(), message) != texts.end();
    }
    std::vector<std::string> ProducerCalls(const std::vector<std::string>& of) {
        std::vector<std::string> out;
        for (const auto& c : fake_.Calls())
            if (std::find(of.begin(), of.end(), c) != of.end()) out.push_back(c);
        return out;
    }

    FakeProducer fake_;
    FakeProducer::DeviceScript* cam_ = nullptr;
    RecordingBus bus_;
    Pellix::ISystem* isystem_ = nullptr;
    Pellix::IDevice* idevice_ = nullptr;
    Pellix::Device* device_ = nullptr;
    std::string baseCameraXml_, baseDeviceXml_;
};

}  // namespace tavric::testing
