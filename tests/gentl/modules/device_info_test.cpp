// What an open GigE Vision device answers about itself (its own DEVICE_INFO
// commands) and how its access status, endianness mechanism and multipart flags are
// written, over a register-memory control channel.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gentl/modules/device_gev.h"
#include "gentl/modules/device_registry.h"
#include "gentl/modules/remote_device_gev.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/interface_gev.h"
#include "register_hal.h"
#include "stored_error.h"

namespace {

using namespace GenTL;
using namespace GenTL::DeviceRegisters;
using tavric::testing::ClearStoredError;
using tavric::testing::FakeDeviceFacts;
using tavric::testing::HalOp;
using tavric::testing::RegisterHal;
using tavric::testing::StoredEntries;

// Checks the information and control commands of an open DeviceGev. The fixture opens the device
// read-only over a RegisterHal, whose log and registers show what reached the device, and then
// empties that log. Tests call GetInfo and SetInfo and compare the answer with the fake's facts,
// the logged register writes, the stored error entries or the remote port's behaviour. TestDevice
// reaches two members of its base directly, so a test can plant a switchover key or read the
// access status without sending a command.
class TestDevice : public DeviceGev {
public:
    using DeviceGev::DeviceGev;
    void SetSwitchoverKey(uint16_t key) { m_ccpSwitchoverKey = key; }
    int32_t AccessStatus() const { return m_accessStatus; }
};

DEV_HANDLE const kOwnHandle = reinterpret_cast<DEV_HANDLE>(0x5A5A);

class DeviceInfo : public ::testing::Test {
protected:
    void SetUp() override {
        ClearStoredError();
        iface_ = std::make_unique<InterfaceGev>(&hal_, nullptr, &adapter_);
        ASSERT_EQ(CreateHandle(&parent_, static_cast<IInterface*>(iface_.get())), 0);
        dev_ = hal_.NewDevice("SN0001");
        // Set before Open, so the register already holds a timeout when the device is opened.
        hal_.SetReg(dev_, kHeartbeatTimeout, 3000);
        device_ = std::make_unique<TestDevice>(&hal_, "if0", parent_, dev_);
        ASSERT_EQ(device_->Open(DEVICE_ACCESS_READONLY, kOwnHandle), 0);
        // Drops the traffic of Open. Tests look at the first log entry or expect an empty log, so
        // only their own accesses may be in it.
        hal_.ClearLog();
    }
    void TearDown() override {
        // The pointer is still null when an assertion in SetUp failed early, because TearDown runs
        // even then. A test may also have closed the device itself, so Close has to bear a second
        // call. The device goes before the parent handle it was built with.
        if (device_) device_->Close();
        DeleteHandle(parent_);
        ClearStoredError();
    }
    // Sends the well-formed shape, a 64-bit integer with its full 8 bytes. Tests of wrong types or
    // sizes call SetInfo directly instead.
    GC_ERROR Set(int32_t command, int64_t value) {
        return device_->SetInfo(command, INFO_DATATYPE_INT64, &value, sizeof value);
    }

    // Members are destroyed in reverse order, so the device module goes first and the control
    // channel it points to goes last. Keep hal_ on top and device_ at the bottom.
    RegisterHal hal_;
    AdapterHandle adapter_;
    std::unique_ptr<InterfaceGev> iface_;  // the parent interface
    GenTLHandle* parent_ = nullptr;
    DeviceHandle* dev_ = nullptr;
    std::unique_ptr<TestDevice> device_;
};

// Reads each numeric command into an oversized, pre-filled buffer and checks type, size and value,
// then covers size queries, texts and commands outside the own set. The widths are part of the
// contract: the IP address is a signed 64-bit value, while the subnet mask and gateway take 4
// bytes.
TEST_F(DeviceInfo, TheOwnCommandsAnswerWithTheirTypes) {
    const FakeDeviceFacts f;
    hal_.SetConnected(dev_, true);
    const struct {
        int32_t command;
        INFO_DATATYPE type;
        size_t size;
        uint64_t value;  // numbers and flags, little-endian in size bytes
    } numbers[] = {
        {DEVICE_INFO_ENDIANNESS_MECHANISM, INFO_DATATYPE_INT64, 8, 0},
        {DEVICE_INFO_IP_ADDRESS, INFO_DATATYPE_INT64, 8, f.ip},
        {DEVICE_INFO_SUBNET_MASK, INFO_DATATYPE_UINT32, 4, f.mask},
        {DEVICE_INFO_MAC_ADDRESS, INFO_DATATYPE_UINT64, 8, f.mac},
        {DEVICE_INFO_DEFAULT_GATEWAY, INFO_DATATYPE_UINT32, 4, f.gateway},
        {DEVICE_INFO_IP_CONFIG_DHCP, INFO_DATATYPE_BOOL8, 1, f.dhcp},
        {DEVICE_INFO_IP_CONFIG_PERSISTENT, INFO_DATATYPE_BOOL8, 1, f.persistentIp},
        {DEVICE_INFO_IP_CONFIG_LLA, INFO_DATATYPE_BOOL8, 1, f.lla},
        {DEVICE_INFO_CONNECTED, INFO_DATATYPE_BOOL8, 1, 1},
        {DEVICE_INFO_MULTIPART_ENABLE, INFO_DATATYPE_BOOL8, 1, 0},
        {DEVICE_INFO_GROUP_BOOTSTRAP_MAJOR, INFO_DATATYPE_UINT64, 8, f.groupMajor},
        {DEVICE_INFO_GROUP_BOOTSTRAP_MINOR, INFO_DATATYPE_UINT64, 8, f.groupMinor},
        {DEVICE_INFO_GROUP_ENABLE, INFO_DATATYPE_BOOL8, 1, f.groupEnable},
        {DEVICE_INFO_GROUP_MEMBER_COUNT, INFO_DATATYPE_UINT64, 8, f.groupMembers},
        {DEVICE_INFO_GVRSP_STREAMABLE, INFO_DATATYPE_BOOL8, 1, 0},
        {DEVICE_INFO_MULTIPART_IMPLEMENTED, INFO_DATATYPE_BOOL8, 1, 0},
    };
    for (const auto& n : numbers) {
        SCOPED_TRACE(n.command);
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        uint8_t buffer[16];
        // The fill marks bytes that GetInfo did not write. The buffer is larger than the widest
        // answer, so there is a marked byte behind each value.
        std::memset(buffer, 0xCC, sizeof buffer);
        size_t size = sizeof buffer;
        ASSERT_EQ(device_->GetInfo(n.command, &type, buffer, &size), 0);
        EXPECT_EQ(type, n.type);
        EXPECT_EQ(size, n.size);
        uint64_t value = 0;
        // Copies only the announced bytes into a zeroed integer. On a little-endian host a 4-byte
        // mask lands in the low half and compares directly with the widened table value.
        std::memcpy(&value, buffer, n.size);
        EXPECT_EQ(value, n.value);
        // The byte just past the answer must keep its fill: buffer[1] for a flag, buffer[8] for a
        // 64-bit value.
        EXPECT_EQ(buffer[n.size], 0xCC);
    }
    // A size query: type and size only.
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    // Starts at zero to show that without a buffer the size is purely an output.
    size_t size = 0;
    ASSERT_EQ(device_->GetInfo(DEVICE_INFO_GVRSP_STREAMABLE, &type, nullptr, &size), 0);
    EXPECT_EQ(type, INFO_DATATYPE_BOOL8);
    EXPECT_EQ(size, 1u);

    char text[32];
    for (auto [command, expected] :
         {std::pair{DEVICE_INFO_GROUP_SERIAL, f.groupSerial}, std::pair{DEVICE_INFO_GROUP_MODEL, f.groupModel}}) {
        size = sizeof text;
        ASSERT_EQ(device_->GetInfo(command, &type, text, &size), 0);
        EXPECT_EQ(type, INFO_DATATYPE_STRING);
        EXPECT_STREQ(text, expected.c_str());
    }
    size = f.groupSerial.size();  // one byte short of the terminating zero
    EXPECT_EQ(device_->GetInfo(DEVICE_INFO_GROUP_SERIAL, &type, text, &size), GC_ERR_BUFFER_TOO_SMALL);

    // The standard commands are still the base's.
    size = sizeof text;
    ASSERT_EQ(device_->GetInfo(DEVICE_INFO_ID, &type, text, &size), 0);
    EXPECT_STREQ(text, "SN0001");
    EXPECT_EQ(device_->GetInfo(1019, &type, text, &size), GC_ERR_INVALID_INDEX);
}

TEST_F(DeviceInfo, AFailingLayerQueryReturnsItsCodeWithTheCodesOwnText) {
    FakeDeviceFacts f;
    // The fake's fact query now fails with this code, which GetInfo must pass on unchanged. The 77
    // in the caller's buffer must survive, and exactly one error entry may be stored.
    f.queryRc = GC_ERR_NOT_AVAILABLE;
    hal_.SetFacts(dev_, f);
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    uint64_t value = 77;
    size_t size = sizeof value;
    EXPECT_EQ(device_->GetInfo(DEVICE_INFO_MAC_ADDRESS, &type, &value, &size), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(value, 77u);
    const auto stored = StoredEntries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].message, "Not Available");
}

// The cases share one device and run in order, so giving up control starts from the read-write
// status left by the case before. With a key, the register value carries it in the upper 16 bits:
// 0x00AB shifted up plus 0x0006 gives 0x00AB0006, against a plain 0x2 without one. Writing "no
// access" touches no register and leaves the status unknown.
TEST_F(DeviceInfo, TheAccessStatusWriteTakesAndGivesUpControl) {
    const struct {
        const char* name;
        int64_t status;
        uint16_t key;
        bool writes;
        uint32_t ccp;
        int32_t after;
    } cases[] = {
        {"take control", DEVICE_ACCESS_STATUS_READWRITE, 0, true, 0x00000002, DEVICE_ACCESS_STATUS_READWRITE},
        {"take control with key", DEVICE_ACCESS_STATUS_READWRITE, 0x00AB, true, 0x00AB0006,
         DEVICE_ACCESS_STATUS_READWRITE},
        {"give up control", DEVICE_ACCESS_STATUS_READONLY, 0, true, 0, DEVICE_ACCESS_STATUS_READONLY},
        {"no access", DEVICE_ACCESS_STATUS_NOACCESS, 0, false, 0, DEVICE_ACCESS_STATUS_UNKNOWN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hal_.ClearLog();
        device_->SetSwitchoverKey(c.key);
        ASSERT_EQ(Set(DEVICE_INFO_ACCESS_STATUS, c.status), 0);
        const auto writes = hal_.Log(HalOp::WriteReg, kCcp);
        ASSERT_EQ(writes.size(), c.writes ? 1u : 0u);
        // Guarded because the "no access" case leaves the list empty.
        if (c.writes) EXPECT_EQ(writes[0].value, c.ccp);
        EXPECT_EQ(device_->AccessStatus(), c.after);
    }
}

TEST_F(DeviceInfo, ARefusedControlWriteKeepsTheDeviceRegistered) {
    auto& registry = ProtectedDeviceRegistry::Instance();
    // The registry is a process-wide singleton, so the test removes this entry again at the end.
    // The interface entry comes first because the device is added under its ID.
    ASSERT_EQ(registry.AddInterfaceEntry("if-info", reinterpret_cast<void*>(0x1)), 0);
    ASSERT_EQ(registry.AddDeviceEntry("if-info", "SN0001", kOwnHandle), 0);
    hal_.Fail(HalOp::WriteReg, kCcp, GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(Set(DEVICE_INFO_ACCESS_STATUS, DEVICE_ACCESS_STATUS_READWRITE), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(StoredEntries()[0].message, "Access denied");
    EXPECT_EQ(device_->AccessStatus(), DEVICE_ACCESS_STATUS_READWRITE) << "the new status is kept";
    EXPECT_EQ(registry.FindDeviceEntry("SN0001").handle, kOwnHandle)
        << "an open device left the registry: library close would not close it";
    device_->Close();
    // Close takes the device out of the registry by its ID; a lookup that finds nothing gives a
    // null handle.
    EXPECT_EQ(registry.FindDeviceEntry("SN0001").handle, nullptr);
    registry.RemoveInterfaceEntry("if-info");
}

TEST_F(DeviceInfo, TheRemotePortFollowsMechanismAndStatus) {
    hal_.SetReg(dev_, 0x1000, 0x11223344);
    PORT_HANDLE h = nullptr;
    // The port is fetched before anything is written, which shows that later writes reach a port
    // already handed out.
    ASSERT_EQ(device_->GetPort(&h), 0);
    auto* port = static_cast<RemoteDeviceGev*>(HandleModule(h));
    ASSERT_EQ(Set(DEVICE_INFO_ENDIANNESS_MECHANISM, 1), 0);
    EXPECT_EQ(port->EndiannessMechanism(), 1);
    INFO_DATATYPE type;
    int64_t mechanism = 0;
    size_t size = sizeof mechanism;
    ASSERT_EQ(device_->GetInfo(DEVICE_INFO_ENDIANNESS_MECHANISM, &type, &mechanism, &size), 0);
    EXPECT_EQ(mechanism, 1);
    hal_.ClearLog();
    uint8_t word[4];
    size = 4;
    ASSERT_EQ(port->ReadPort(0x1000, word, &size), 0);
    EXPECT_EQ(hal_.Log()[0].op, HalOp::ReadMem) << "the standard mechanism reads memory";

    // The port takes the value written, whatever the device makes of it.
    ASSERT_EQ(Set(DEVICE_INFO_ACCESS_STATUS, DEVICE_ACCESS_STATUS_UNKNOWN), 0);
    EXPECT_EQ(port->ReadPort(0x1000, word, &size), GC_ERR_ABORT);
    ASSERT_EQ(Set(DEVICE_INFO_ACCESS_STATUS, DEVICE_ACCESS_STATUS_NOACCESS), 0);
    // The port reads again under "no access", although that same write sets the device's own
    // status to unknown, the very value that made the port abort above. The port therefore holds
    // the raw value written, not the device's resulting status.
    EXPECT_EQ(port->ReadPort(0x1000, word, &size), 0);
}

TEST_F(DeviceInfo, WrongValuesChangeNothing) {
    const int32_t mechanism32 = 1;
    EXPECT_EQ(device_->SetInfo(DEVICE_INFO_ENDIANNESS_MECHANISM, INFO_DATATYPE_INT32, &mechanism32, 4),
              GC_ERR_INVALID_PARAMETER);
    const int64_t mechanism = 1;
    // The type is right here but 4 bytes cannot hold an INT64, so the complaint is about the
    // buffer, not the parameter.
    EXPECT_EQ(device_->SetInfo(DEVICE_INFO_ENDIANNESS_MECHANISM, INFO_DATATYPE_INT64, &mechanism, 4),
              GC_ERR_INVALID_BUFFER);
    EXPECT_EQ(device_->SetInfo(DEVICE_INFO_ACCESS_STATUS, INFO_DATATYPE_INT64, nullptr, 8), GC_ERR_INVALID_BUFFER);
    EXPECT_EQ(device_->AccessStatus(), DEVICE_ACCESS_STATUS_READONLY);
    const uint8_t on = 1;
    EXPECT_EQ(device_->SetInfo(DEVICE_INFO_MULTIPART_ENABLE, INFO_DATATYPE_INT64, &on, 1), GC_ERR_INVALID_PARAMETER);
    ASSERT_EQ(device_->SetInfo(DEVICE_INFO_MULTIPART_ENABLE, INFO_DATATYPE_BOOL8, &on, 1), 0);
    INFO_DATATYPE type;
    uint8_t flag = 0;
    size_t size = 1;
    ASSERT_EQ(device_->GetInfo(DEVICE_INFO_MULTIPART_ENABLE, &type, &flag, &size), 0);
    EXPECT_EQ(flag, 1);
    // Covers the accepted multipart write too: that flag is kept in the module and causes no
    // register traffic.
    EXPECT_TRUE(hal_.Log().empty());
    EXPECT_EQ(device_->SetInfo(DEVICE_INFO_MODEL, INFO_DATATYPE_STRING, "x", 2), GC_ERR_NOT_IMPLEMENTED);
}

}  // namespace
