// Devices on a GigE Vision interface: opening a discovered device (each failure
// undone), the device information answered from discovery data with the access
// status probe, ForceIP and the unicast discovery list.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_probe_fixture.h"
#include "gentl/modules/device_gev.h"
#include "stored_error.h"

namespace {

using namespace GenTL;
using tavric::testing::DeviceProbeFixture;
using tavric::testing::DiscoveryAck;
using tavric::testing::IsErrorLine;
using tavric::testing::kInterfaceId;
using tavric::testing::StoredEntries;

constexpr const char* kOpen = "GenTL::InterfaceGev::OpenDevice";
constexpr const char* kInfo = "GenTL::InterfaceGev::GetDeviceInfo";

// Opens go through the interface module with the fixture's interface handle as parent. The tests
// then read two sets of counters: hal_ for opens and closes of the control channel, script_ for
// what happened to the device modules built on top of it.
class OpenDevice : public DeviceProbeFixture {
protected:
    GC_ERROR Open(const char* id, DEVICE_ACCESS_FLAGS access, DEV_HANDLE* out) {
        return module_->OpenDevice(id, access, out, iface_);
    }
    // An ID without an entry shows up as a null handle, which the tests read as "not registered".
    void* Registered(const std::string& id) { return ProtectedDeviceRegistry::Instance().FindDeviceEntry(id).handle; }
};

TEST_F(OpenDevice, ArgumentsAreTestedBeforeAnythingElse) {
    DiscoverIds({"CAM-A"});
    // Both pointers are null here, so the recorded text is what reveals which one is tested first.
    EXPECT_EQ(Open(nullptr, DEVICE_ACCESS_CONTROL, nullptr), GC_ERR_INVALID_PARAMETER);
    auto entries = StoredEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(IsErrorLine(entries[0].message, kOpen, "sDeviceID==nullptr")) << "the ID is tested first";
    // The ID is a discovered one, so nothing but the null output pointer can cause this refusal.
    EXPECT_EQ(Open("CAM-A", DEVICE_ACCESS_CONTROL, nullptr), GC_ERR_INVALID_PARAMETER);
    entries = StoredEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(IsErrorLine(entries[0].message, kOpen, "pDevHandle==nullptr"));
    EXPECT_EQ(hal_.opens, 0);
}

TEST_F(OpenDevice, OnlyAnExactIdOfTheLastDiscoveryIsOpened) {
    DiscoverIds({"CAM-A", "CAM-B"});
    // The refusal quotes the IDs of the last discovery, one to a line. The tabs and line breaks
    // are part of the compared text, and an empty list has a wording of its own.
    const std::string listed =
        "\t\t\t\t\t  The list of devices has the following device(s):\n\t\t\t\t\t\tCAM-A\n\t\t\t\t\t\tCAM-B\n";
    // Near misses of CAM-A: other case, a trailing blank, a mere prefix, and nothing at all.
    // Trimming, case folding or prefix matching in the lookup would let one of them through.
    for (const char* id : {"cam-a", "CAM-A ", "CAM-", ""}) {
        DEV_HANDLE device = nullptr;
        EXPECT_EQ(Open(id, DEVICE_ACCESS_CONTROL, &device), GC_ERR_INVALID_ID) << '"' << id << '"';
        const auto entries = StoredEntries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_TRUE(IsErrorLine(entries[0].message, kOpen,
                                std::string("device ID=") + id + " not found in the list of devices.\n" + listed))
            << entries[0].message;
    }
    // A new discovery replaces the list instead of adding to it, so CAM-A, known a moment ago, can
    // no longer be opened.
    DiscoverIds({});
    DEV_HANDLE device = nullptr;
    EXPECT_EQ(Open("CAM-A", DEVICE_ACCESS_CONTROL, &device), GC_ERR_INVALID_ID);
    EXPECT_TRUE(IsErrorLine(StoredEntries()[0].message, kOpen,
                            "device ID=CAM-A not found in the list of devices.\n\t\t\t\t\t  The list of devices is "
                            "empty. No devices is connected this interface."));
    // Unknown IDs are turned away before the control channel is opened and before a device module
    // is built.
    EXPECT_EQ(hal_.opens, 0);
    EXPECT_EQ(script_.made, 0);
}

// Follows one device through open, close and open again. The handle has to agree in four places:
// the output argument, the registry, the module's own Open, and the lookup from handle to module.
TEST_F(OpenDevice, OpensRegistersAndGivesTheParentAndAClosedDeviceOpensAgain) {
    DiscoverIds({"CAM-A"});
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(Open("CAM-A", DEVICE_ACCESS_EXCLUSIVE, &device), 0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(Registered("CAM-A"), device);
    EXPECT_EQ(ProtectedDeviceRegistry::Instance().FindInterfaceEntry(kInterfaceId).devices.size(), 1u);
    ASSERT_EQ(script_.openedWith.size(), 1u);
    EXPECT_EQ(script_.openedWith[0], device) << "the module is opened with its own handle";
    EXPECT_EQ(script_.parents[0], iface_);
    IDevice* module = dynamic_cast<IDevice*>(HandleModule(device));
    ASSERT_NE(module, nullptr);
    IF_HANDLE parent = nullptr;
    ASSERT_EQ(DevGetParentIF(device, &parent), 0);
    EXPECT_EQ(parent, iface_);

    // Closing has to drop the registry entry as well as the HAL device. If the entry stayed, the
    // open below would end in GC_ERR_RESOURCE_IN_USE.
    ASSERT_EQ(DevClose(device), 0);
    EXPECT_EQ(Registered("CAM-A"), nullptr);
    EXPECT_EQ(hal_.closes, 1);
    ASSERT_EQ(Open("CAM-A", DEVICE_ACCESS_READONLY, &device), 0);
    EXPECT_EQ(Registered("CAM-A"), device);
}

TEST_F(OpenDevice, AnOpenDeviceIsRefusedBeforeTheControlChannelIsAsked) {
    DiscoverIds({"CAM-A"});
    DEV_HANDLE first = nullptr, second = nullptr;
    ASSERT_EQ(Open("CAM-A", DEVICE_ACCESS_CONTROL, &first), 0);
    // The access mode makes no difference: even a read-only open is refused while the ID is
    // registered. hal_.opens staying at 1 shows that the refusal came from the registry side and
    // not from the device.
    EXPECT_EQ(Open("CAM-A", DEVICE_ACCESS_READONLY, &second), GC_ERR_RESOURCE_IN_USE);
    const auto entries = StoredEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(IsErrorLine(entries[0].message, kOpen, "device ID=CAM-A is already open"));
    EXPECT_EQ(hal_.opens, 1);
    EXPECT_EQ(Registered("CAM-A"), first) << "the first open stays intact";
    EXPECT_EQ(script_.closed, 0);
}

// The control channel is opened before a module is built, so a refusal there leaves nothing to
// close or delete. Only the hold on the ID has to be released.
TEST_F(OpenDevice, ARefusalOfTheControlChannelBuildsAndRegistersNothing) {
    DiscoverIds({"CAM-A"});
    hal_.openRc = GC_ERR_INVALID_ADDRESS;  // found by broadcast on another subnet
    DEV_HANDLE device = nullptr;
    EXPECT_EQ(Open("CAM-A", DEVICE_ACCESS_CONTROL, &device), GC_ERR_INVALID_ADDRESS);
    const auto entries = StoredEntries();
    // Entries come outermost first: the line of OpenDevice, then the HAL's line with the cause.
    // The HAL's code is passed on to the caller unchanged.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(IsErrorLine(entries[0].message, kOpen, "GenTL::GC_ERR_INVALID_ADDRESS(-1015)"));
    EXPECT_TRUE(IsErrorLine(entries[1].message, "GenTL::HALGev::OpenDevice", "scripted refusal"));
    EXPECT_EQ(script_.made, 0);
    EXPECT_EQ(Registered("CAM-A"), nullptr);
    // The same ID must be free at once. A hold left over from the failed attempt would turn this
    // open into GC_ERR_RESOURCE_IN_USE.
    hal_.openRc = 0;
    ASSERT_EQ(Open("CAM-A", DEVICE_ACCESS_CONTROL, &device), 0) << "the reservation was dropped";
}

// Here the failure comes one step later than a control channel refusal: the HAL device is open,
// the module is built and its handle exists. All three have to be taken back, and nothing may
// reach the registry.
TEST_F(OpenDevice, AFailedModuleOpenUndoesEveryStepAndAReopenWorks) {
    DiscoverIds({"CAM-A"});
    // The script refuses by access mode. Only control access fails, so the read-only open at the
    // end succeeds without any change to the script.
    script_.openRc[DEVICE_ACCESS_CONTROL] = GC_ERR_ACCESS_DENIED;
    // A non-null start value proves that a failed open writes null to the caller's handle and does
    // not merely leave it alone.
    DEV_HANDLE device = reinterpret_cast<DEV_HANDLE>(0x1);
    EXPECT_EQ(Open("CAM-A", DEVICE_ACCESS_CONTROL, &device), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(device, nullptr);
    const auto entries = StoredEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(IsErrorLine(entries[0].message, kOpen, "GenTL::GC_ERR_ACCESS_DENIED(-1005)"));
    EXPECT_TRUE(IsErrorLine(entries[1].message, "GenTL::DeviceGev::Open", "access refused"));
    EXPECT_EQ(script_.deleted, 1);
    EXPECT_EQ(script_.closed, 0) << "a device that did not open is not closed";
    EXPECT_EQ(hal_.closes, 1) << "the HAL device is closed";
    ASSERT_EQ(script_.openedWith.size(), 1u);
    EXPECT_EQ(ValidateHandle(script_.openedWith[0]), GC_ERR_INVALID_HANDLE) << "the handle record is freed";
    EXPECT_EQ(Registered("CAM-A"), nullptr);

    ASSERT_EQ(Open("CAM-A", DEVICE_ACCESS_READONLY, &device), 0);
    EXPECT_EQ(Registered("CAM-A"), device);
}

// Registration is the last step, so everything before it has succeeded when it fails. Unlike after
// a failed module open, the module is really open and must be closed before it is deleted, hence
// one close and one delete.
TEST_F(OpenDevice, ARefusedRegistrationClosesTheDeviceAgain) {
    DiscoverIds({"CAM-A"});
    // With the interface's entry gone, the registry has no place to put the device. Discovery and
    // the control channel are not affected, so the open gets as far as the registration.
    ProtectedDeviceRegistry::Instance().RemoveInterfaceEntry(kInterfaceId);
    DEV_HANDLE device = nullptr;
    EXPECT_EQ(Open("CAM-A", DEVICE_ACCESS_CONTROL, &device), GC_ERR_INVALID_ID);
    EXPECT_EQ(device, nullptr);
    const auto entries = StoredEntries();
    // A single entry: the registry records its own error and OpenDevice adds no line above it.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(
        IsErrorLine(entries[0].message, "ProtectedDeviceRegistry::AddDeviceEntry",
                    std::string("interface ID=") + kInterfaceId + " not found in the registry of opened interfaces"));
    EXPECT_EQ(script_.closed, 1);
    EXPECT_EQ(script_.deleted, 1);
    EXPECT_EQ(hal_.closes, 1);
    // Puts back the entry taken out above, so the registry matches the interface that is still
    // open.
    ASSERT_EQ(ProtectedDeviceRegistry::Instance().AddInterfaceEntry(kInterfaceId, iface_), 0);
}

TEST_F(OpenDevice, WithoutAFactoryTheDefaultBuildsAGigEVisionDevice) {
    // An empty factory takes the scripted modules out of play, so MakeDeviceModule has to fall
    // back to a DeviceGev. The module is owned by the unique_ptr and is never opened here.
    SetDeviceModuleFactory({});
    std::unique_ptr<IDevice> device(MakeDeviceModule(&hal_, kInterfaceId, iface_, nullptr));
    ASSERT_NE(device, nullptr);
    EXPECT_NE(dynamic_cast<DeviceGev*>(device.get()), nullptr);
}

// The second open starts while the first is inside the control channel's open,
// after the first has passed the already-open check and before it registers.
TEST_F(OpenDevice, OfTwoConcurrentOpensOfOneIdExactlyOneWinsAndStaysRegistered) {
    DiscoverIds({"CAM-A"});
    DEV_HANDLE winner = nullptr, loser = nullptr;
    GC_ERROR loserRc = 0;
    // The hook runs inside the first open's HAL call. The second open has to return while the
    // first is still waiting there, so OpenDevice must not hold a lock across the HAL call that
    // another open needs.
    hal_.duringOpen = [&] {
        // launch::async forces a thread of its own. A deferred task would not start during
        // wait_for and would report deferred instead of ready.
        auto other = std::async(std::launch::async, [&] { return Open("CAM-A", DEVICE_ACCESS_CONTROL, &loser); });
        ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        loserRc = other.get();
    };
    ASSERT_EQ(Open("CAM-A", DEVICE_ACCESS_CONTROL, &winner), 0);
    // The loser is refused although no device is registered yet, so the ID must be claimed before
    // the HAL open and not only when the device is entered at the end.
    EXPECT_EQ(loserRc, GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(hal_.opens, 1) << "the loser never reached the control channel";
    EXPECT_EQ(Registered("CAM-A"), winner);
    EXPECT_EQ(script_.closed, 0);
}

// Every command answered from one discovery record; types, sizes and values.
class DeviceInfo : public DeviceProbeFixture {
protected:
    // One fully filled record serves all the queries, so an expected value can be traced to its
    // field. The MAC comes in two parts, 16 high bits and 32 low bits: 0x0011 and 0x22334455 make
    // 0x001122334455.
    void SetUp() override {
        DeviceProbeFixture::SetUp();
        DiscoveryAck ack;
        ack.macHigh = 0x0011;
        ack.macLow = 0x22334455;
        ack.ipConfigCurrent = 0x6;  // DHCP and link-local on, persistent off
        ack.ip = 0xC0A8000A;        // 192.168.0.10
        ack.mask = 0xFFFFFF00;
        ack.gateway = 0xC0A80001;
        ack.manufacturer = "Tavric Optics";
        ack.model = "Emulated GigE Camera";
        ack.version = "1.2.3";
        ack.serial = "EMU0001";
        ack.userName = "bench";
        Discover({{"EMU0001", ack}});
    }
    // Asks with room for 64 bytes, then cuts the vector to the size reported. A failed query
    // leaves it empty, so leftover bytes cannot pass for an answer. The longest text expected
    // here, the display name without a serial number, takes 48 bytes; one of 64 characters or more
    // would be refused as too long.
    GC_ERROR Query(const char* id, DEVICE_INFO_CMD cmd, INFO_DATATYPE& type, std::vector<uint8_t>& value) {
        value.assign(64, 0xEE);
        size_t size = value.size();
        const GC_ERROR rc = module_->GetDeviceInfo(id, cmd, &type, value.data(), &size);
        value.resize(rc == 0 ? size : 0);
        return rc;
    }
};

// The terminator counts as part of a string answer, so "GEV" becomes 4 bytes and an empty text
// becomes one zero byte.
std::vector<uint8_t> Text(const std::string& s) {
    std::vector<uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}
// The bytes of a value, least significant first, whatever the host's own order:
// Le<uint32_t>(0xFFFFFF00) gives 00 FF FF FF. Widening to 64 bits first keeps the largest shift,
// 56 for an 8-byte type, below the width of the shifted value.
template <class T>
std::vector<uint8_t> Le(T value) {
    std::vector<uint8_t> v(sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i) v[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    return v;
}

TEST_F(DeviceInfo, EachCommandAnswersItsTypeAndValue) {
    // Values are compared byte by byte together with their length, so a right number in a wrong
    // width fails too. The display name is model, " ( ", serial, " ) ", and its trailing blank
    // belongs to the answer.
    const struct {
        DEVICE_INFO_CMD cmd;
        INFO_DATATYPE type;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {DEVICE_INFO_ID, INFO_DATATYPE_STRING, Text("EMU0001")},
        {DEVICE_INFO_VENDOR, INFO_DATATYPE_STRING, Text("Tavric Optics")},
        {DEVICE_INFO_MODEL, INFO_DATATYPE_STRING, Text("Emulated GigE Camera")},
        {DEVICE_INFO_TLTYPE, INFO_DATATYPE_STRING, Text("GEV")},
        {DEVICE_INFO_DISPLAYNAME, INFO_DATATYPE_STRING, Text("Emulated GigE Camera ( EMU0001 ) ")},
        {DEVICE_INFO_USER_DEFINED_NAME, INFO_DATATYPE_STRING, Text("bench")},
        {DEVICE_INFO_SERIAL_NUMBER, INFO_DATATYPE_STRING, Text("EMU0001")},
        {DEVICE_INFO_VERSION, INFO_DATATYPE_STRING, Text("1.2.3")},
        // 192 is the most significant byte, 10 the least.
        {DEVICE_INFO_GEV_IP_ADDRESS, INFO_DATATYPE_UINT32, {10, 0, 168, 192}},
        {DEVICE_INFO_GEV_SUBNET_MASK, INFO_DATATYPE_UINT32, Le<uint32_t>(0xFFFFFF00)},
        {DEVICE_INFO_GEV_MAC_ADDRESS, INFO_DATATYPE_INT64, Le<int64_t>(0x001122334455)},
        {DEVICE_INFO_GEV_DEFAULT_GATEWAY, INFO_DATATYPE_UINT32, Le<uint32_t>(0xC0A80001)},
        {DEVICE_INFO_GEV_CONFIG_DHCP, INFO_DATATYPE_BOOL8, {1}},           // bit 1
        {DEVICE_INFO_GEV_CONFIG_PERSISTENT_IP, INFO_DATATYPE_BOOL8, {0}},  // bit 0
        {DEVICE_INFO_GEV_CONFIG_LLA, INFO_DATATYPE_BOOL8, {1}},            // bit 2
        // No device-group extension came with the answer.
        {DEVICE_INFO_DEVICE_GROUP_VERSION_MAJOR, INFO_DATATYPE_UINT64, Le<uint64_t>(0)},
        {DEVICE_INFO_DEVICE_GROUP_VERSION_MINOR, INFO_DATATYPE_UINT64, Le<uint64_t>(0)},
        {DEVICE_INFO_DEVICE_GROUP_ENABLE, INFO_DATATYPE_BOOL8, {0}},
        {DEVICE_INFO_DEVICE_GROUP_SERIAL, INFO_DATATYPE_STRING, Text("")},
        {DEVICE_INFO_DEVICE_GROUP_MODEL_NAME, INFO_DATATYPE_STRING, Text("")},
        {DEVICE_INFO_DEVICE_GROUP_MEMBER_COUNT, INFO_DATATYPE_UINT64, Le<uint64_t>(0)},
    };
    for (const auto& row : rows) {
        INFO_DATATYPE type = 0;
        std::vector<uint8_t> value;
        ASSERT_EQ(Query("EMU0001", row.cmd, type, value), 0) << row.cmd;
        EXPECT_EQ(type, row.type) << row.cmd;
        EXPECT_EQ(value, row.bytes) << row.cmd;
    }
    INFO_DATATYPE type = 0;
    // A null buffer turns the call into a size query. The incoming 0 is not judged, and "EMU0001"
    // comes back as 7 characters plus the terminator.
    size_t size = 0;
    ASSERT_EQ(module_->GetDeviceInfo("EMU0001", DEVICE_INFO_ID, &type, nullptr, &size), 0) << "size query";
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(hal_.opens, 0) << "nothing but the access status opens the device";
}

TEST_F(DeviceInfo, UnknownIdsAndCommandsAndUnavailableAnswers) {
    INFO_DATATYPE type = 0;
    std::vector<uint8_t> value;
    // The transport type is answered without looking the device up, so an ID that was never
    // discovered succeeds here, while the model query below fails for it.
    ASSERT_EQ(Query("NEVER-SEEN", DEVICE_INFO_TLTYPE, type, value), 0);
    EXPECT_EQ(value, Text("GEV")) << "the interface's own type, for any ID";

    // Both arguments are bad. The null ID wins; if the command were judged first, the result would
    // be GC_ERR_INVALID_INDEX.
    EXPECT_EQ(Query(nullptr, 12345, type, value), GC_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(IsErrorLine(StoredEntries()[0].message, kInfo, "sDeviceID==nullptr"));

    // The getter's entry stays below the command's line.
    EXPECT_EQ(Query("NEVER-SEEN", DEVICE_INFO_MODEL, type, value), GC_ERR_INVALID_ID);
    auto entries = StoredEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(IsErrorLine(entries[0].message, kInfo, "GenTL::DEVICE_INFO_MODEL is not implemented"));
    // The text reads "is not implemented" for a failed lookup as well, so the code is what tells
    // the two cases apart: GC_ERR_INVALID_ID here, GC_ERR_NOT_AVAILABLE for a command without an
    // answer.
    EXPECT_EQ(entries[0].code, GC_ERR_INVALID_ID);
    EXPECT_TRUE(
        IsErrorLine(entries[1].message, "GenTL::HALGev::GetModelName", "failed to find the device with ID=NEVER-SEEN"));

    // Device-group getters store the bare error in place of the getter's.
    EXPECT_EQ(Query("NEVER-SEEN", DEVICE_INFO_DEVICE_GROUP_SERIAL, type, value), GC_ERR_INVALID_ID);
    entries = StoredEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].code, GC_ERR_INVALID_ID);
    // Compared as a whole and not with IsErrorLine, because this entry carries no function name in
    // front.
    EXPECT_EQ(entries[0].message, ErrorCodeToText(GC_ERR_INVALID_ID));

    // A known and an unknown ID give the same result, so the command is refused without regard to
    // the device.
    for (const char* id : {"EMU0001", "NEVER-SEEN"}) {
        EXPECT_EQ(Query(id, DEVICE_INFO_IS_CONNECTED, type, value), GC_ERR_NOT_AVAILABLE) << id;
        EXPECT_TRUE(
            IsErrorLine(StoredEntries()[0].message, kInfo, "GenTL::DEVICE_INFO_IS_CONNECTED is not implemented"));
    }
    EXPECT_EQ(Query("EMU0001", DEVICE_INFO_TIMESTAMP_FREQUENCY, type, value), GC_ERR_NOT_AVAILABLE);

    // The whole text is compared, line breaks included. A command added to the message or moved
    // within it has to be changed here as well.
    const std::string unknownText =
        "iInfoCmd must be one of :\nGenTL::DEVICE_INFO_ID, GenTL::DEVICE_INFO_TLTYPE, GenTL::DEVICE_INFO_DISPLAYNAME, "
        "\nGenTL::DEVICE_INFO_MODEL, GenTL::DEVICE_INFO_VENDOR, GenTL::DEVICE_INFO_SERIAL_NUMBER, "
        "\nGenTL::DEVICE_INFO_ACCESS_STATUS, GenTL::DEVICE_INFO_USER_DEFINED_NAME, GenTL::DEVICE_INFO_VERSION, "
        "\nGenTL::DEVICE_INFO_TIMESTAMP_FREQUENCY, GenTL::DEVICE_INFO_GEV_MAC_ADDRESS, "
        "\nGenTL::DEVICE_INFO_GEV_SUBNET_MASK, GenTL::DEVICE_INFO_GEV_IP_ADDRESS, "
        "\nGenTL::DEVICE_INFO_GEV_DEFAULT_GATEWAY, GenTL::DEVICE_INFO_GEV_CONFIG_DHCP, "
        "\nGenTL::DEVICE_INFO_GEV_CONFIG_PERSISTENT_IP, GenTL::DEVICE_INFO_GEV_CONFIG_LLA, "
        "\nGenTL::DEVICE_INFO_IS_CONNECTED";
    // Numbers that name no command this interface accepts. The ID is a discovered one, so the
    // refusal can only come from the command, and it stores a single entry.
    for (DEVICE_INFO_CMD cmd : {1001, 1010, 10, 1017}) {
        EXPECT_EQ(Query("EMU0001", cmd, type, value), GC_ERR_INVALID_INDEX) << cmd;
        entries = StoredEntries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_TRUE(IsErrorLine(entries[0].message, kInfo, unknownText));
    }

    // "GEV" needs 4 bytes and only 3 are offered. The second call is short as well, with 8 bytes
    // needed, but its null type pointer is tested before the size and decides the code.
    size_t small = 3;
    char buffer[3];
    EXPECT_EQ(module_->GetDeviceInfo("EMU0001", DEVICE_INFO_TLTYPE, &type, buffer, &small), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(module_->GetDeviceInfo("EMU0001", DEVICE_INFO_ID, nullptr, buffer, &small), GC_ERR_INVALID_PARAMETER);
}

// Only a missing serial number is replaced by a placeholder. An ID that was never discovered still
// fails, and the code of the failed lookup reaches the caller.
TEST_F(DeviceInfo, DisplayNameWithoutASerialNumber) {
    hal_.serialFails = true;
    INFO_DATATYPE type = 0;
    std::vector<uint8_t> value;
    ASSERT_EQ(Query("EMU0001", DEVICE_INFO_DISPLAYNAME, type, value), 0);
    EXPECT_EQ(value, Text("Emulated GigE Camera ( Unknown Serial Number ) "));
    EXPECT_EQ(Query("NEVER-SEEN", DEVICE_INFO_DISPLAYNAME, type, value), GC_ERR_INVALID_ID);
    EXPECT_TRUE(IsErrorLine(StoredEntries()[0].message, kInfo, "GenTL::DEVICE_INFO_DISPLAYNAME is not implemented"));
}

// The status is found by trying: the device is opened with control access and closed again.
// Success means read-write, and afterwards neither an open device nor a registry entry may remain.
TEST_F(DeviceInfo, AccessStatusOpensAndClosesTheDeviceOnce) {
    INFO_DATATYPE type = 0;
    std::vector<uint8_t> value;
    ASSERT_EQ(Query("EMU0001", DEVICE_INFO_ACCESS_STATUS, type, value), 0);
    EXPECT_EQ(type, INFO_DATATYPE_INT32);
    EXPECT_EQ(value, Le<int32_t>(DEVICE_ACCESS_STATUS_READWRITE));
    EXPECT_EQ(script_.opened, 1);
    EXPECT_EQ(script_.closed, 1);
    EXPECT_EQ(hal_.closes, 1);
    EXPECT_TRUE(ProtectedDeviceRegistry::Instance().GetOpenDeviceIDs().empty());
    // The probe opens the device under a parent handle of its own, and that handle has to be gone
    // when the query returns.
    ASSERT_EQ(script_.parents.size(), 1u);
    EXPECT_NE(script_.parents[0], iface_) << "probed with a temporary parent handle";
    EXPECT_EQ(ValidateHandle(script_.parents[0]), GC_ERR_INVALID_HANDLE) << "which is freed";
}

// The probe tries control access first and read-only access second. Two modules are built and two
// HAL opens are made, but just one module gets as far as being open, so just one is closed.
TEST_F(DeviceInfo, AccessStatusIsReadOnlyWhenControlIsRefused) {
    script_.openRc[DEVICE_ACCESS_CONTROL] = GC_ERR_ACCESS_DENIED;
    INFO_DATATYPE type = 0;
    std::vector<uint8_t> value;
    ASSERT_EQ(Query("EMU0001", DEVICE_INFO_ACCESS_STATUS, type, value), 0);
    EXPECT_EQ(value, Le<int32_t>(DEVICE_ACCESS_STATUS_READONLY));
    EXPECT_EQ(script_.made, 2);
    EXPECT_EQ(script_.closed, 1);
    EXPECT_EQ(hal_.opens, 2);
    EXPECT_TRUE(ProtectedDeviceRegistry::Instance().GetOpenDeviceIDs().empty());
    // The query returned 0, and yet an error is stored: the second, successful attempt does not
    // clear what the first one recorded.
    EXPECT_TRUE(IsErrorLine(StoredEntries()[0].message, kOpen, "GenTL::GC_ERR_ACCESS_DENIED(-1005)"))
        << "the refused first open stays stored";

    // With both modes refused there is no status left to report. The query fails with the code of
    // the open and puts its own line above that of OpenDevice.
    script_.openRc[DEVICE_ACCESS_READONLY] = GC_ERR_ACCESS_DENIED;
    EXPECT_EQ(Query("EMU0001", DEVICE_INFO_ACCESS_STATUS, type, value), GC_ERR_ACCESS_DENIED);
    const auto entries = StoredEntries();
    EXPECT_TRUE(IsErrorLine(entries[0].message, kInfo, "GenTL::DEVICE_INFO_ACCESS_STATUS is not implemented"));
    EXPECT_TRUE(IsErrorLine(entries[1].message, kOpen, "GenTL::GC_ERR_ACCESS_DENIED(-1005)"));
    // Covers the parents from both queries, so the temporary handle must be freed on the failing
    // path too.
    for (DEV_HANDLE parent : script_.parents) EXPECT_EQ(ValidateHandle(parent), GC_ERR_INVALID_HANDLE);
}

TEST_F(DeviceInfo, AccessStatusOfADeviceOpenAlreadyIsRefusedAndItStaysOpen) {
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(module_->OpenDevice("EMU0001", DEVICE_ACCESS_CONTROL, &device, iface_), 0);
    INFO_DATATYPE type = 0;
    std::vector<uint8_t> value;
    EXPECT_EQ(Query("EMU0001", DEVICE_INFO_ACCESS_STATUS, type, value), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(ProtectedDeviceRegistry::Instance().FindDeviceEntry("EMU0001").handle, device);
    EXPECT_EQ(script_.closed, 0);
    EXPECT_EQ(hal_.opens, 1);
}

// Adds nothing to the fixture; it only gives the ForceIP and unicast list tests a group name of
// their own.
class Addressing : public DeviceProbeFixture {};

TEST_F(Addressing, ForceIpRefusesZeroesInOrderAndSendsNothing) {
    const struct {
        uint64_t mac;
        uint32_t ip, mask;
        const char* text;
    } rows[] = {{0, 0, 0, "mac==0"}, {0x1, 0, 0, "ip==0"}, {0x1, 0xA9FE0A03, 0, "subnet==0"}};
    for (const auto& row : rows) {
        EXPECT_EQ(module_->ForceIp(row.mac, row.ip, row.mask, 0), GC_ERR_INVALID_PARAMETER);
        const auto entries = StoredEntries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_TRUE(IsErrorLine(entries[0].message, "GenTL::InterfaceGev::ForceIp", row.text));
    }
    EXPECT_EQ(hal_.forceIps, 0);
}

TEST_F(Addressing, ForceIpSendsTheLow48BitsAndAZeroGateway) {
    // A MAC has 48 bits, so the upper 16 bits of the argument, 0xABCD, are dropped. Of the rest,
    // 0x0011 goes into the high part and 0x22334455 into the low part. The address, mask and
    // gateway pass through with their values unchanged.
    ASSERT_EQ(module_->ForceIp(0xABCD001122334455ull, 0xA9FE0A03, 0xFFFF0000, 0), 0);
    EXPECT_EQ(hal_.forceIps, 1);
    EXPECT_EQ(hal_.lastForceIp.macHigh, 0x0011);
    EXPECT_EQ(hal_.lastForceIp.macLow, 0x22334455u);
    EXPECT_EQ(hal_.lastForceIp.ip, 0xA9FE0A03u);
    EXPECT_EQ(hal_.lastForceIp.mask, 0xFFFF0000u);
    EXPECT_EQ(hal_.lastForceIp.gateway, 0u);

    // A failure in the HAL comes back with its code intact and leaves two entries, the interface's
    // line above the one from below.
    hal_.forceIpRc = GC_ERR_INVALID_VALUE;
    EXPECT_EQ(module_->ForceIp(0x001122334455ull, 0xA9FE0A03, 0xFFFF0000, 0xA9FE0001), GC_ERR_INVALID_VALUE);
    const auto entries = StoredEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(IsErrorLine(entries[0].message, "GenTL::InterfaceGev::ForceIp", ErrorCodeToName(GC_ERR_INVALID_VALUE)));
}

TEST_F(Addressing, UnicastListTakesNetworkOrderAndListsHostOrder) {
    auto add = [&](const char* dotted) { EXPECT_EQ(module_->AddUnicastDiscoveryDevice(inet_addr(dotted)), 0); };
    // count goes in as the room and comes back as the number written. The extra element holds a
    // sentinel, which keeps out[count] valid even when the list fills the room, and gives a
    // non-null pointer when room is 0.
    auto list = [&](uint32_t room) {
        std::vector<uint32_t> out(room + 1, 0xDEADBEEF);
        uint32_t count = room;
        EXPECT_EQ(module_->GetUnicastDiscoveryDevices(out.data(), &count), 0);
        EXPECT_EQ(out[count], 0xDEADBEEFu) << "nothing written beyond the count";
        out.resize(count);
        return out;
    };
    add("192.168.1.20");
    add("192.168.1.20");
    EXPECT_EQ(list(8), std::vector<uint32_t>{0xC0A80114}) << "listed once, 192 most significant";
    add("10.0.0.1");
    add("172.16.0.1");
    // Three addresses are stored. Too little room is not an error: the call returns 0 and the
    // count says how many were written, not how many exist.
    EXPECT_EQ(list(2).size(), 2u) << "cut to the room given";
    EXPECT_EQ(list(0).size(), 0u);
    EXPECT_EQ(module_->RemoveUnicastDiscoveryDevice(inet_addr("10.9.9.9")), 0) << "absent is no failure";
    EXPECT_EQ(list(8).size(), 3u);
    EXPECT_EQ(module_->RemoveUnicastDiscoveryDevice(inet_addr("10.0.0.1")), 0);
    EXPECT_EQ(list(8).size(), 2u);
    // All bits set stands for the whole list and not for one address: the two entries left are
    // both removed. The value is the same in either byte order.
    EXPECT_EQ(module_->RemoveUnicastDiscoveryDevice(0xFFFFFFFF), 0);
    EXPECT_EQ(list(8).size(), 0u);

    uint32_t count = 4;
    // A null list is refused even with a valid count, so it does not work as a size query the way
    // a null buffer does for GetDeviceInfo.
    EXPECT_EQ(module_->GetUnicastDiscoveryDevices(nullptr, &count), GC_ERR_INVALID_PARAMETER);
    const auto entries = StoredEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(IsErrorLine(entries[0].message, "GenTL::InterfaceGev::GetUnicastDiscoveryDevices",
                            "GenTL::GC_ERR_INVALID_PARAMETER(-1009)"));
    EXPECT_TRUE(
        IsErrorLine(entries[1].message, "GenTL::HALGev::GetUnicastDiscoveryDevices", "null discovery list specified"));
}

}  // namespace
