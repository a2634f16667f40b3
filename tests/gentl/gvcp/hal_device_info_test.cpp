// Information queries answered from discovery payload and extension fixtures, by ID
// and by device; the unicast discovery list.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>

#include "gentl/api/error_cache.h"
#include "gentl/gvcp/discovery_packet.h"
#include "gentl/gvcp/hal_gev.h"

namespace GenTL {
namespace {

namespace df = discovery_field;
namespace ef = extension_field;
using tavric::platform::HostAdapter;

// Builds discovery payloads and extensions byte by byte and checks what the information queries of
// HALGev read out of them. Most queries come in two forms, one that looks up a record by ID in the
// adapter and one that reads the copy held by a device handle, and the table tests expect both to
// give the same answer. Failed calls must leave their output as it was and store a message in the
// error cache, which the fixture clears around each test. The last test covers the adapter's
// unicast discovery list, where addresses go in in network order and come out in host order.
void Put(uint8_t* p, size_t off, std::initializer_list<uint8_t> bytes) {
    std::memcpy(p + off, bytes.begin(), bytes.size());
}
// Copies the characters without the terminating NUL, so a text may fill its field completely
// without touching the next one. Shorter texts are ended by the zeros already in the array.
void PutText(uint8_t* p, size_t off, const char* text) { std::memcpy(p + off, text, std::strlen(text)); }

// A camera as its DISCOVERY_ACK payload describes it.
std::array<uint8_t, kDiscoveryPayloadSize> Payload(const char* serial) {
    // Zeroed first, so fields that are not set read as 0 or as empty text.
    std::array<uint8_t, kDiscoveryPayloadSize> p{};
    // The MAC address is stored in two parts, two high bytes and four low ones; a query must join
    // them into 0x001C2A010203.
    Put(p.data(), df::kMacHigh, {0x00, 0x1C});
    Put(p.data(), df::kMacLow, {0x2A, 0x01, 0x02, 0x03});
    Put(p.data(), df::kIpConfigCurrent, {0x00, 0x00, 0x00, 0x06});
    Put(p.data(), df::kCurrentIp, {192, 168, 1, 10});
    Put(p.data(), df::kSubnetMask, {255, 255, 255, 0});
    Put(p.data(), df::kDefaultGateway, {192, 168, 1, 1});
    PutText(p.data(), df::kManufacturer, "Tavric Optics");
    PutText(p.data(), df::kModel, "BeamCam 12");
    PutText(p.data(), df::kDeviceVersion, "2.1.0");
    // A 16-character serial leaves no room for a NUL, so reading it must stop at the field size.
    PutText(p.data(), df::kSerial, serial);  // up to 16 bytes, maybe without NUL
    PutText(p.data(), df::kUserName, "left bench");
    return p;
}

std::array<uint8_t, kDiscoveryExtensionSize> Extension() {
    // The zeros matter here too: they end the model text, while the 16-byte group serial has no
    // terminator and relies on the field size.
    std::array<uint8_t, kDiscoveryExtensionSize> x{};
    PutText(x.data(), 0, "TAVR");
    Put(x.data(), ef::kVersionMajor, {0x00, 0x02});
    Put(x.data(), ef::kVersionMinor, {0x00, 0x01});
    Put(x.data(), ef::kGroupEnable, {0x00, 0x00, 0x00, 0x01});
    PutText(x.data(), ef::kGroupSerial, "GROUPSERIAL12345");  // 16 bytes, no NUL
    PutText(x.data(), ef::kGroupModel, "Quad head");
    Put(x.data(), ef::kMemberCount, {0x00, 0x00, 0x00, 0x04});
    return x;
}

class DeviceInfo : public ::testing::Test {
protected:
    // The adapter listing handed to the HAL succeeds with no entries, so results do not depend on
    // the network cards of the machine running the tests.
    DeviceInfo()
        : hal([](std::vector<HostAdapter>* a) -> uint32_t {
              a->clear();
              return 0;
          }) {}
    void SetUp() override {
        // The cache is shared through GetInstance, so a message left by an earlier test could
        // otherwise satisfy a check on the stored text.
        ErrorCache::Destroy();
        DiscoveryRecord r;
        r.id = "SN0042";
        r.payload = Payload("SN0042");
        r.extension = Extension();
        // The adapter keeps copies, so the changes made to the twin below do not reach this
        // record.
        adapter.devices.push_back(r);
        // The same ID again, later and different: never answers.
        DiscoveryRecord twin = r;
        PutText(twin.payload.data(), df::kModel, "Impostor");
        twin.extension = {};
        adapter.devices.push_back(twin);
        DiscoveryRecord full;
        full.payload = Payload("ABCDEFGHIJKLMNOP");
        // The ID is read back from the payload with a limit of 16 bytes, because this serial fills
        // its field and has no terminator.
        full.id = ReadTextField(full.payload.data() + df::kSerial, 16);
        // Only the first byte is cleared and the rest of the old name stays behind it, so a reader
        // has to stop at the first NUL to find the name empty.
        full.payload[df::kModel] = 0;  // empty model name
        adapter.devices.push_back(full);
        // Taken from the original record and not the twin, so queries by device and by ID have the
        // same source data.
        device.discovery = r.payload;
        device.extension = r.extension;
    }
    void TearDown() override { ErrorCache::Destroy(); }
    std::string Stored() {
        // Starts as an empty error and is filled from the cache if there is one; a size of 0 means
        // nothing was stored. Peeking leaves the stored error in place for further checks.
        Error e{Error::EmptyTag{}};
        ErrorCache::GetInstance()->PeekError(e);
        return e.GetSize() ? e.GetMessage() : "";
    }
    HALGev hal;
    AdapterHandle adapter;
    DeviceHandle device;
};

TEST_F(DeviceInfo, TextsByIdAndByDevice) {
    const struct {
        const char* what;
        // Both columns of a row name the same function; the pointer types here select the
        // overload, by adapter and ID or by device.
        GC_ERROR (HALGev::*byId)(AdapterHandle*, const std::string&, std::string&);
        GC_ERROR (HALGev::*byDevice)(DeviceHandle*, std::string&);
        const char* expected;
    } cases[] = {
        {"model", &HALGev::GetModelName, &HALGev::GetModelName, "BeamCam 12"},
        {"vendor", &HALGev::GetVendorName, &HALGev::GetVendorName, "Tavric Optics"},
        {"serial", &HALGev::GetSerialNumber, &HALGev::GetSerialNumber, "SN0042"},
        {"user name", &HALGev::GetUserDefinedName, &HALGev::GetUserDefinedName, "left bench"},
        {"version", &HALGev::GetDeviceVersion, &HALGev::GetDeviceVersion, "2.1.0"},
        {"group serial", &HALGev::GetDevGroupSerial, &HALGev::GetDevGroupSerial, "GROUPSERIAL12345"},
        {"group model", &HALGev::GetDevGroupModelName, &HALGev::GetDevGroupModelName, "Quad head"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from a text that is never expected shows that the call really wrote its output.
        std::string byId = "old", byDevice = "old";
        EXPECT_EQ((hal.*c.byId)(&adapter, "SN0042", byId), 0);
        EXPECT_EQ(byId, c.expected);  // the first record of the ID answers
        EXPECT_EQ((hal.*c.byDevice)(&device, byDevice), 0);
        EXPECT_EQ(byDevice, c.expected);

        // Unknown ID, wrong case, one character more: -1007, output untouched.
        for (const char* id : {"SN0043", "sn0042", "SN00421"}) {
            std::string out = "untouched";
            EXPECT_EQ((hal.*c.byId)(&adapter, id, out), GC_ERR_INVALID_ID);
            EXPECT_EQ(out, "untouched");
            EXPECT_NE(Stored().find(std::string(": failed to find the device with ID=") + id), std::string::npos);
        }
        std::string out = "untouched";
        // The ID is a valid one, so the null handle is the only possible cause of the failure.
        EXPECT_EQ((hal.*c.byId)(nullptr, "SN0042", out), GC_ERR_INVALID_HANDLE);
        EXPECT_NE(Stored().find(": failed to cast phAdapter to AdapterHandle*"), std::string::npos);
        EXPECT_EQ((hal.*c.byDevice)(nullptr, out), GC_ERR_INVALID_HANDLE);
        EXPECT_NE(Stored().find(": failed to cast phDevice to DeviceHandle*"), std::string::npos);
        EXPECT_EQ(out, "untouched");
    }
}

TEST_F(DeviceInfo, NumbersByIdAndByDevice) {
    const struct {
        const char* what;
        GC_ERROR (HALGev::*byId)(AdapterHandle*, const std::string&, uint64_t&);
        GC_ERROR (HALGev::*byDevice)(DeviceHandle*, uint64_t&);
        // Multi-byte fields are big-endian in the payload: the mask bytes 255, 255, 255, 0 must
        // give 0xFFFFFF00, and the member count 00 00 00 04 must give 4.
        uint64_t expected;
    } cases[] = {
        {"MAC 00 1C 2A 01 02 03", &HALGev::GetDevMACAddress, &HALGev::GetDevMACAddress, 0x001C2A010203},
        {"IP 192.168.1.10", &HALGev::GetDevIPAddress, &HALGev::GetDevIPAddress, 0xC0A8010A},
        {"mask", &HALGev::GetDevSubnetMask, &HALGev::GetDevSubnetMask, 0xFFFFFF00},
        {"gateway", &HALGev::GetDevDefaultGateway, &HALGev::GetDevDefaultGateway, 0xC0A80101},
        {"group version major", &HALGev::GetDevGroupBootstrapVersionMajor, &HALGev::GetDevGroupBootstrapVersionMajor,
         2},
        {"group version minor", &HALGev::GetDevGroupBootstrapVersionMinor, &HALGev::GetDevGroupBootstrapVersionMinor,
         1},
        {"member count", &HALGev::GetDevGroupMemberCount, &HALGev::GetDevGroupMemberCount, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t byId = 0, byDevice = 0;
        EXPECT_EQ((hal.*c.byId)(&adapter, "SN0042", byId), 0);
        EXPECT_EQ((hal.*c.byDevice)(&device, byDevice), 0);
        EXPECT_EQ(byId, c.expected);
        EXPECT_EQ(byDevice, c.expected);
        // One variable serves both failing calls; 77 at the end shows that neither wrote to it.
        uint64_t out = 77;
        EXPECT_EQ((hal.*c.byId)(&adapter, "nobody", out), GC_ERR_INVALID_ID);
        EXPECT_EQ((hal.*c.byDevice)(nullptr, out), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(out, 77u);
    }
}

TEST_F(DeviceInfo, FlagsByIdAndByDevice) {
    const struct {
        const char* what;
        GC_ERROR (HALGev::*byId)(AdapterHandle*, const std::string&, bool&);
        GC_ERROR (HALGev::*byDevice)(DeviceHandle*, bool&);
        bool expected;
    } cases[] = {
        // IP configuration 0x06: DHCP and LLA, no persistent IP.
        {"DHCP", &HALGev::GetDevIpConfigDHCP, &HALGev::GetDevIpConfigDHCP, true},
        {"LLA", &HALGev::GetDevIpConfigLLA, &HALGev::GetDevIpConfigLLA, true},
        {"persistent IP", &HALGev::GetDevIpConfigPersistentIp, &HALGev::GetDevIpConfigPersistentIp, false},
        {"group enable 1", &HALGev::GetDevGroupEnable, &HALGev::GetDevGroupEnable, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both start as the opposite of the expected value, so a call that succeeds without
        // writing its output fails the test.
        bool byId = !c.expected, byDevice = !c.expected;
        EXPECT_EQ((hal.*c.byId)(&adapter, "SN0042", byId), 0);
        EXPECT_EQ((hal.*c.byDevice)(&device, byDevice), 0);
        EXPECT_EQ(byId, c.expected);
        EXPECT_EQ(byDevice, c.expected);
    }
}

TEST_F(DeviceInfo, SixteenByteSerialAndEmptyModel) {
    std::string serial, model = "old";
    // The lookup has to match all 16 characters of an ID that came from a field without a
    // terminator.
    ASSERT_EQ(hal.GetSerialNumber(&adapter, "ABCDEFGHIJKLMNOP", serial), 0);
    EXPECT_EQ(serial, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(hal.GetModelName(&adapter, "ABCDEFGHIJKLMNOP", model), 0);
    EXPECT_EQ(model, "");
}

TEST_F(DeviceInfo, GroupEnableIsTrueOnlyForOne) {
    // The four bytes are read as one big-endian number that must equal 1. The row 1, 0, 0, 0 is
    // 0x01000000 and would pass if the bytes were read in the wrong order; 2 and all ones would
    // pass a plain test for non-zero.
    for (auto [bytes, expected] : {std::pair<std::array<uint8_t, 4>, bool>{{0, 0, 0, 1}, true},
                                   {{0, 0, 0, 2}, false},
                                   {{1, 0, 0, 0}, false},
                                   {{0xFF, 0xFF, 0xFF, 0xFF}, false},
                                   {{0, 0, 0, 0}, false}}) {
        // Only the device's own extension is changed, since this test asks by device.
        std::memcpy(device.extension.data() + ef::kGroupEnable, bytes.data(), 4);
        bool on = !expected;
        ASSERT_EQ(hal.GetDevGroupEnable(&device, on), 0);
        EXPECT_EQ(on, expected) << int(bytes[0]) << int(bytes[3]);
    }
}

TEST_F(DeviceInfo, NoExtensionAnswersZerosAndEmptyTexts) {
    // An all-zero extension stands for a device without one. The queries still succeed and answer
    // zeros, so a caller cannot tell from the return code that the extension is absent.
    device.extension = {};
    // Starting values other than zero prove that the outputs were overwritten.
    uint64_t major = 9, minor = 9, members = 9;
    bool enabled = true;
    std::string serial = "x", model = "x";
    EXPECT_EQ(hal.GetDevGroupBootstrapVersionMajor(&device, major), 0);
    EXPECT_EQ(hal.GetDevGroupBootstrapVersionMinor(&device, minor), 0);
    EXPECT_EQ(hal.GetDevGroupMemberCount(&device, members), 0);
    EXPECT_EQ(hal.GetDevGroupEnable(&device, enabled), 0);
    EXPECT_EQ(hal.GetDevGroupSerial(&device, serial), 0);
    EXPECT_EQ(hal.GetDevGroupModelName(&device, model), 0);
    // The three values are added so that one check covers them; the sum is 0 when all of them are.
    EXPECT_EQ(major + minor + members, 0u);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(serial + model, "");
}

TEST_F(DeviceInfo, HostSideAnswersOfTheHandles) {
    adapter.entry.id = "0a1b2c3d4e5f:1";
    // The handle keeps the address in network order, while the query must return it in host order.
    adapter.entry.address = tavric::platform::Ipv4Endpoint{htonl(0xA9FE0A01), 0};
    std::string id;
    uint64_t ip = 0;
    EXPECT_EQ(hal.GetInterfaceId(&adapter, id), 0);
    EXPECT_EQ(id, "0a1b2c3d4e5f:1");
    EXPECT_EQ(hal.GetIPAddress(&adapter, ip), 0);
    EXPECT_EQ(ip, 0xA9FE0A01u);
    uint64_t hz = 5;
    // A known ID gives "not available" and an unknown one "invalid ID", so the lookup still takes
    // place although no frequency is ever returned. The output stays at 5 in both cases.
    EXPECT_EQ(hal.GetTimestampTickFrequency(&adapter, "SN0042", hz), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(hal.GetTimestampTickFrequency(&adapter, "nobody", hz), GC_ERR_INVALID_ID);
    EXPECT_EQ(hz, 5u);
}

TEST_F(DeviceInfo, UnicastListRules) {
    uint32_t list[256];
    // The count goes in as the capacity of the list and comes out as the number of entries
    // written, so it has to be set again before each call.
    uint32_t count = 256;
    const uint32_t a = htonl(0xC0A80114);  // 192.168.1.20, bytes C0 A8 01 14 in memory
    ASSERT_EQ(hal.AddUnicastDiscoveryDevice(&adapter, a), 0);
    // Adding the same address again succeeds but must not create a second entry.
    ASSERT_EQ(hal.AddUnicastDiscoveryDevice(&adapter, a), 0);
    ASSERT_EQ(hal.GetUnicastDiscoveryDevices(&adapter, list, &count), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(list[0], 0xC0A80114u);  // host order out

    hal.AddUnicastDiscoveryDevice(&adapter, htonl(0x0A000001));
    hal.AddUnicastDiscoveryDevice(&adapter, htonl(0x0A000002));
    // Three addresses are stored now. With room for two, the call still succeeds, writes two and
    // reports 2, not the full number.
    count = 2;  // capacity in, count out
    ASSERT_EQ(hal.GetUnicastDiscoveryDevices(&adapter, list, &count), 0);
    EXPECT_EQ(count, 2u);
    // A capacity of 0 is valid as long as the pointers are not null.
    count = 0;
    ASSERT_EQ(hal.GetUnicastDiscoveryDevices(&adapter, list, &count), 0);
    EXPECT_EQ(count, 0u);

    // Removing an address that is not in the list counts as success and leaves the three entries
    // alone.
    EXPECT_EQ(hal.RemoveUnicastDiscoveryDevice(&adapter, htonl(0x0B000001)), 0);  // never added
    count = 256;
    hal.GetUnicastDiscoveryDevices(&adapter, list, &count);
    EXPECT_EQ(count, 3u);
    // All ones reads the same in either byte order, so this value needs no conversion.
    EXPECT_EQ(hal.RemoveUnicastDiscoveryDevice(&adapter, 0xFFFFFFFF), 0);  // clears
    count = 256;
    hal.GetUnicastDiscoveryDevices(&adapter, list, &count);
    EXPECT_EQ(count, 0u);

    // With both pointers null, the message names the list, so the list is checked before the size.
    EXPECT_EQ(hal.GetUnicastDiscoveryDevices(&adapter, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_NE(Stored().find(": null discovery list specified"), std::string::npos);
    EXPECT_EQ(hal.GetUnicastDiscoveryDevices(&adapter, list, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_NE(Stored().find(": null discovery list size specified"), std::string::npos);
    EXPECT_EQ(hal.GetUnicastDiscoveryDevices(nullptr, list, &count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(hal.AddUnicastDiscoveryDevice(nullptr, a), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(hal.RemoveUnicastDiscoveryDevice(nullptr, a), GC_ERR_INVALID_HANDLE);
    // The cache holds the message of the latest failure, here the removal with a null handle.
    EXPECT_NE(Stored().find("GenTL::HALGev::RemoveUnicastDiscoveryDevice():"), std::string::npos);
    EXPECT_NE(Stored().find(": failed to cast hInterface to AdapterHandle*"), std::string::npos);
}

}  // namespace
}  // namespace GenTL
