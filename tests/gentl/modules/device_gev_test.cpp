// Opening and closing a GigE Vision device over a control channel whose camera is a
// register memory (RegisterHal): what each access flag does to the camera, the
// failure of every step with what it undoes, the heartbeat, and the stream and
// message-channel slots made through the module factory.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "fake_modules.h"
#include "gentl/modules/device_gev.h"
#include "gentl/modules/device_registry.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/interface_gev.h"
#include "gentl/modules/module_factory.h"
#include "gentl/modules/thread_priority.h"
#include "platform/thread_priority.h"
#include "glog_capture.h"
#include "register_hal.h"
#include "stored_error.h"

namespace {

using namespace GenTL;
using namespace GenTL::DeviceRegisters;
using namespace std::chrono_literals;
using tavric::testing::ClearStoredError;
using tavric::testing::FakeDeviceFacts;
using tavric::testing::HalOp;
using tavric::testing::HalTransaction;
using tavric::testing::IsErrorLine;
using tavric::testing::RegisterHal;
using tavric::testing::StoredEntries;

// Function name expected in the error lines that Open records; ExpectTop and IsErrorLine compare a
// stored message against it.
constexpr const char* kOpen = "GenTL::DeviceGev::Open";
// 0x3B9ACA00 is 1,000,000,000. NewCamera puts it in the low word and 0 in the high word, so the
// 64-bit frequency reads as 1 GHz.
constexpr uint32_t kTickHz = 0x3B9ACA00;

// Gives tests the switchover key, which the device's register map sets otherwise.
class TestDevice : public DeviceGev {
public:
    using DeviceGev::DeviceGev;
    // Call this before Open, because the key goes into the privilege write there: key 0x1234 ends
    // up in the upper 16 bits of the register, as 0x12340006.
    void SetSwitchoverKey(uint16_t key) { m_ccpSwitchoverKey = key; }
    int32_t AccessStatus() const { return m_accessStatus; }
    // Reads 0 after an Open that could not read one of the two frequency words.
    uint64_t TickFrequency() const { return m_timestampFrequency; }
};

// An arbitrary pointer value that the tests pass and compare but never dereference. Open gets it
// as the device's own handle, the streams receive it as their parent, and the registry entries are
// made under it.
DEV_HANDLE const kOwnHandle = reinterpret_cast<DEV_HANDLE>(0x5A5A);

class DeviceOpen : public ::testing::Test {
protected:
    // Each test starts with an unopened camera in dev_ and an empty error store. The second
    // clearing drops whatever the setup itself recorded, so tests that count stored entries start
    // from zero.
    void SetUp() override {
        ClearStoredError();
        iface_ = std::make_unique<InterfaceGev>(&hal_, nullptr, &adapter_);
        // The handle is made for the IInterface base pointer, not for the InterfaceGev object
        // type. GetParentIF is later expected to return this same handle.
        ASSERT_EQ(CreateHandle(&parent_, static_cast<IInterface*>(iface_.get())), 0);
        dev_ = NewCamera("SN0001");
        ClearStoredError();
    }
    // The handle goes first, while the interface behind it still exists; iface_ is destroyed with
    // the fixture's members, after TearDown. Devices local to a test body are gone by then.
    void TearDown() override {
        DeleteHandle(parent_);
        ClearStoredError();
    }

    // A camera as GigE Vision leaves it: no controller, heartbeat 3000 ms, pending
    // acknowledges offered, 1 GHz ticks, a pending timeout of 500 ms.
    DeviceHandle* NewCamera(const std::string& serial) {
        // Tests that loop over a table pass the case's name as the serial, which gives each case a
        // camera of its own with fresh registers.
        DeviceHandle* d = hal_.NewDevice(serial);
        hal_.SetReg(d, kHeartbeatTimeout, 3000);
        hal_.SetReg(d, kGvcpCapability, kGvcpCapabilityPendingAck);
        hal_.SetReg(d, kTickFrequencyHigh, 0);
        hal_.SetReg(d, kTickFrequencyLow, kTickHz);
        hal_.SetReg(d, kPendingTimeout, 500);
        return d;
    }
    // Only constructs the device. The caller opens it, so registers, faults and the switchover key
    // can still be set in between.
    std::unique_ptr<TestDevice> Make(DeviceHandle* d) { return std::make_unique<TestDevice>(&hal_, "if0", parent_, d); }
    // Returns the reads followed by the writes, not the order in time, so use it to ask whether
    // the register was accessed at all and not to check a sequence.
    std::vector<HalTransaction> CcpAccesses() {
        auto reads = hal_.Log(HalOp::ReadReg, kCcp);
        auto writes = hal_.Log(HalOp::WriteReg, kCcp);
        reads.insert(reads.end(), writes.begin(), writes.end());
        return reads;
    }
    // The newest stored entry is a line of the function with the text.
    void ExpectTop(const char* function, GC_ERROR code, const std::string& text) {
        // Entry 0 is the newest. The ASSERT below leaves only this helper on an empty store; the
        // calling test carries on.
        const auto stored = StoredEntries();
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(stored[0].code, code);
        EXPECT_TRUE(IsErrorLine(stored[0].message, function, text)) << stored[0].message;
    }

    // Declared ahead of iface_, which holds a pointer to it, so that it is destroyed after the
    // interface.
    RegisterHal hal_;
    AdapterHandle adapter_;
    std::unique_ptr<InterfaceGev> iface_;  // the parent interface
    GenTLHandle* parent_ = nullptr;
    DeviceHandle* dev_ = nullptr;
};

TEST_F(DeviceOpen, ConstructionTakesTheCamerasTextsOrTheirFallbacks) {
    auto device = Make(dev_);
    std::string text(64, '\0');
    // The size goes in as the capacity of the buffer and may come back changed, which is why it is
    // set again before each further GetInfo.
    size_t size = text.size();
    INFO_DATATYPE type;
    ASSERT_EQ(device->GetInfo(DEVICE_INFO_DISPLAYNAME, &type, text.data(), &size), 0);
    // The trailing space belongs to the format: model, then the serial in spaced parentheses, then
    // one more space.
    EXPECT_STREQ(text.c_str(), "Fake Model ( SN0001 ) ");
    EXPECT_EQ(device->GetPortInfoRecord().id, "SN0001");
    EXPECT_EQ(device->GetPortInfoRecord().module, "TLDevice");
    EXPECT_EQ(device->GetPortInfoRecord().portName, "DevicePort");
    EXPECT_EQ(device->GetPortInfoRecord().version, "2.1.0");
    // The status stays unknown until Open decides it; construction does not ask the camera.
    EXPECT_EQ(device->AccessStatus(), DEVICE_ACCESS_STATUS_UNKNOWN);
    EXPECT_TRUE(hal_.Log().empty()) << "construction touched the camera";

    // Every text unreadable.
    DeviceHandle* silent = hal_.NewDevice("X");
    FakeDeviceFacts facts;
    // The facts have to be set before Make, because the device takes its texts while it is
    // constructed.
    facts.modelRc = facts.vendorRc = facts.serialRc = facts.userNameRc = facts.versionRc = GC_ERR_IO;
    hal_.SetFacts(silent, facts);
    auto fallback = Make(silent);
    const PortInfo& p = fallback->GetPortInfoRecord();
    EXPECT_EQ(p.id, "Unknown Device ID");
    EXPECT_EQ(p.model, "Unknown Model Name");
    EXPECT_EQ(p.vendor, "Unknown Vendor Name");
    EXPECT_EQ(p.version, "Unknown Device Version");
    size = text.size();
    ASSERT_EQ(fallback->GetInfo(DEVICE_INFO_SERIAL_NUMBER, &type, text.data(), &size), 0);
    EXPECT_STREQ(text.c_str(), "Unknown Serial Number");
    size = text.size();
    ASSERT_EQ(fallback->GetInfo(DEVICE_INFO_USER_DEFINED_NAME, &type, text.data(), &size), 0);
    EXPECT_STREQ(text.c_str(), "Unknown User Defined Name");
    size = text.size();
    // The display name is composed from the fallback texts as well, so an unreadable camera still
    // gets a complete name.
    ASSERT_EQ(fallback->GetInfo(DEVICE_INFO_DISPLAYNAME, &type, text.data(), &size), 0);
    EXPECT_STREQ(text.c_str(), "Unknown Model Name ( Unknown Serial Number ) ");
}

TEST_F(DeviceOpen, AFlagAboveExclusiveIsRefusedBeforeAnythingIsMade) {
    auto device = Make(dev_);
    // 5 is the first value past DEVICE_ACCESS_EXCLUSIVE, so this checks the upper edge of the
    // accepted range.
    EXPECT_EQ(device->Open(5, kOwnHandle), GC_ERR_INVALID_PARAMETER);
    ExpectTop(kOpen, GC_ERR_INVALID_PARAMETER,
              "device can be opened with one of the following flags only:\n"
              "GenTL::DEVICE_ACCESS_UNKNOWN, GenTL::DEVICE_ACCESS_NONE, \n"
              "GenTL::DEVICE_ACCESS_READONLY, GenTL::DEVICE_ACCESS_CONTROL, \n"
              "GenTL::DEVICE_ACCESS_EXCLUSIVE");
    // An empty log together with no streams and no channel shows that the flag is checked ahead of
    // every other step of Open.
    EXPECT_TRUE(hal_.Log().empty());
    EXPECT_EQ(device->NumStreams(), 0u);
    EXPECT_EQ(device->NumMessageChannels(), 0u);
    EXPECT_EQ(device->Open(-1, kOwnHandle), GC_ERR_INVALID_PARAMETER) << "a negative flag is no flag either";
}

TEST_F(DeviceOpen, ReadOnlyFlagsLeaveThePrivilegeAlone) {
    for (DEVICE_ACCESS_FLAGS flag : {DEVICE_ACCESS_UNKNOWN, DEVICE_ACCESS_NONE, DEVICE_ACCESS_READONLY}) {
        // The three rounds share one camera and one log, so without this a round would also see
        // the accesses of the round before.
        hal_.ClearLog();
        auto device = Make(dev_);
        ASSERT_EQ(device->Open(flag, kOwnHandle), 0) << flag;
        EXPECT_EQ(device->AccessStatus(), DEVICE_ACCESS_STATUS_READONLY) << flag;
        // The heartbeat keeps a privilege alive. A read-only open holds none, so no thread is
        // started and the heartbeat register is not even read.
        EXPECT_FALSE(device->HeartbeatRunning()) << flag;
        EXPECT_TRUE(CcpAccesses().empty()) << flag;
        EXPECT_TRUE(hal_.Log(HalOp::ReadReg, kHeartbeatTimeout).empty()) << flag;
        EXPECT_TRUE(hal_.Log(HalOp::SetConnected, 0).empty()) << flag;
        EXPECT_EQ(device->TickFrequency(), 1000000000u) << flag;
        // 500 is the pending timeout NewCamera stored. It is adopted on a read-only open too,
        // since that takes only a register read and a setting on the host side.
        EXPECT_EQ(hal_.DeviceTimeout(dev_), 500u) << flag;
        // The camera refuses writes from a host without the privilege.
        EXPECT_TRUE(hal_.Log(HalOp::WriteReg, 0, true).empty()) << "a read-only open writes nothing, flag " << flag;
        EXPECT_TRUE(hal_.Log(HalOp::WriteMem, 0, true).empty()) << flag;

        ASSERT_EQ(device->Close(), 0) << flag;
        // The log still covers Open and Close together, so this also proves that Close does not
        // try to release a privilege that was never taken.
        EXPECT_TRUE(CcpAccesses().empty()) << "Close after a read-only open, flag " << flag;
        EXPECT_TRUE(hal_.IsClosed(dev_));
    }
}

TEST_F(DeviceOpen, ThePrivilegeRequestedDependsOnFlagKeyAndWhatTheCameraHeld) {
    // The written value is built from bits: 0x2 for control, 0x3 for exclusive (0x1 with control),
    // 0x4 for switchover, and the key in the upper half. Control with key 0x1234 gives 0x12340000
    // + 0x4 + 0x2 = 0x12340006.
    const struct {
        const char* name;
        DEVICE_ACCESS_FLAGS flag;
        // The register's content before Open. Control without a key drops a held 0x4 and writes
        // 0x2, whereas exclusive keeps it and writes 0x4 + 0x3 = 0x7.
        uint32_t held;
        // 0 means no key, and then a control open does not set the switchover bit. A nonzero key
        // replaces one already held: 0xABCD0004 becomes 0x12340006.
        uint16_t key;
        uint32_t written;
    } cases[] = {
        // Without a key switchover stays off, so a take-over with key 0 fails.
        {"control over exclusive", DEVICE_ACCESS_CONTROL, 0x1, 0, 0x00000002},
        {"control over switchover enable", DEVICE_ACCESS_CONTROL, 0x4, 0, 0x00000002},
        {"control with key", DEVICE_ACCESS_CONTROL, 0x1, 0x1234, 0x12340006},
        {"control with key over an old key", DEVICE_ACCESS_CONTROL, 0xABCD0004, 0x1234, 0x12340006},
        {"exclusive over switchover enable", DEVICE_ACCESS_EXCLUSIVE, 0x4, 0, 0x00000007},
        {"exclusive from nothing", DEVICE_ACCESS_EXCLUSIVE, 0x0, 0, 0x00000003},
    };
    for (const auto& c : cases) {
        DeviceHandle* d = NewCamera(c.name);
        hal_.SetReg(d, kCcp, c.held);
        auto device = Make(d);
        // The key must be in place before Open, which composes the register value from it.
        device->SetSwitchoverKey(c.key);
        ASSERT_EQ(device->Open(c.flag, kOwnHandle), 0) << c.name;
        // The log is cleared at the end of each round, so the single write counted here comes from
        // this case's Open.
        const auto writes = hal_.Log(HalOp::WriteReg, kCcp);
        ASSERT_EQ(writes.size(), 1u) << c.name;
        EXPECT_EQ(writes[0].value, c.written) << c.name << std::hex << " wrote " << writes[0].value;
        EXPECT_EQ(device->AccessStatus(), DEVICE_ACCESS_STATUS_READWRITE) << c.name;
        EXPECT_TRUE(device->HeartbeatRunning()) << c.name;
        EXPECT_TRUE(hal_.Connected(d)) << c.name;

        // Close gives up control and exclusive access; switchover and key stay.
        hal_.ClearLog();
        ASSERT_EQ(device->Close(), 0) << c.name;
        const auto release = hal_.Log(HalOp::WriteReg, kCcp);
        ASSERT_EQ(release.size(), 1u) << c.name;
        // Masking with ~0x3 clears the control and exclusive bits only: 0x12340006 is released as
        // 0x12340004, 0x7 as 0x4, and 0x3 as 0.
        EXPECT_EQ(release[0].value, c.written & ~0x3u) << c.name;
        EXPECT_FALSE(device->HeartbeatRunning());
        hal_.ClearLog();
    }
}

TEST_F(DeviceOpen, PendingAcknowledgesAreEnabledOnlyWhenOffered) {
    // Bit 0 is set beforehand to show that Open reads, modifies and writes: 0x1 with the
    // pending-acknowledge bit 0x2 added gives 0x3.
    hal_.SetReg(dev_, kGvcpConfiguration, 0x1);
    auto offered = Make(dev_);
    ASSERT_EQ(offered->Open(DEVICE_ACCESS_CONTROL, kOwnHandle), 0);
    EXPECT_EQ(hal_.Reg(dev_, kGvcpConfiguration), 0x3u) << "the other bits are kept";
    offered->Close();

    DeviceHandle* plain = NewCamera("plain");
    hal_.SetReg(plain, kGvcpCapability, 0);
    // The first camera's open touched the same register address, and the check below does not name
    // a camera, so the log has to start empty here.
    hal_.ClearLog();
    auto device = Make(plain);
    ASSERT_EQ(device->Open(DEVICE_ACCESS_CONTROL, kOwnHandle), 0);
    // The range covers the register's four bytes. Without the capability the register must not
    // even be read.
    EXPECT_FALSE(hal_.Touched(kGvcpConfiguration, kGvcpConfiguration + 3));
    device->Close();
}

// A camera that announces no usable pending timeout must not leave the channel with a timeout of
// 0, so an unreadable or zero register falls back to 200 ms and Open still succeeds.
TEST_F(DeviceOpen, ThePendingTimeoutBecomesTheAcknowledgeTimeout) {
    const struct {
        const char* name;
        bool readable;
        uint32_t value;
        // The timeout in milliseconds that the control channel is expected to have after Open.
        uint32_t used;
    } cases[] = {
        {"announced", true, 750, 750},
        {"unreadable", false, 0, 200},
        {"zero", true, 0, 200},  // as Debian's fake camera answers
    };
    for (const auto& c : cases) {
        DeviceHandle* d = NewCamera(c.name);
        hal_.SetReg(d, kPendingTimeout, c.value);
        if (!c.readable) hal_.Fail(HalOp::ReadReg, kPendingTimeout, GC_ERR_TIMEOUT);
        auto device = Make(d);
        ASSERT_EQ(device->Open(DEVICE_ACCESS_READONLY, kOwnHandle), 0) << c.name;
        EXPECT_EQ(hal_.DeviceTimeout(d), c.used) << c.name;
    }
}

// Half a frequency would be a wrong number, so one unreadable word makes the whole value 0, which
// stands for unknown; Open succeeds regardless.
TEST_F(DeviceOpen, TheTickFrequencyNeedsBothWords) {
    const struct {
        const char* name;
        // Address of the word whose read fails; 0 means that neither fails.
        uint32_t failing;
        uint64_t expected;
    } cases[] = {
        {"both", 0, 1000000000u}, {"high unreadable", kTickFrequencyHigh, 0}, {"low unreadable", kTickFrequencyLow, 0}};
    for (const auto& c : cases) {
        DeviceHandle* d = NewCamera(c.name);
        if (c.failing) hal_.Fail(HalOp::ReadReg, c.failing, GC_ERR_TIMEOUT);
        auto device = Make(d);
        ASSERT_EQ(device->Open(DEVICE_ACCESS_CONTROL, kOwnHandle), 0) << c.name;
        EXPECT_EQ(device->TickFrequency(), c.expected) << c.name;
        INFO_DATATYPE type;
        // Starts as neither 0 nor the real frequency, so the failing cases show that GetInfo
        // really wrote the 0.
        uint64_t hz = 7;
        size_t size = sizeof hz;
        ASSERT_EQ(device->GetInfo(DEVICE_INFO_TIMESTAMP_FREQUENCY, &type, &hz, &size), 0);
        EXPECT_EQ(hz, c.expected) << c.name;
        device->Close();
    }
}

// Guards against one camera's register value being reused for another: the two start with
// different low bits, 0x1 and 0x10, and each must find its own again after both opens.
TEST_F(DeviceOpen, EachCameraKeepsItsOwnStreamConfiguration) {
    DeviceHandle* second = NewCamera("SN0002");
    hal_.SetReg(dev_, kGvspConfiguration, 0x00000001);
    hal_.SetReg(second, kGvspConfiguration, 0x04000010);  // GVRSP selected before
    auto first = Make(dev_);
    auto other = Make(second);
    ASSERT_EQ(first->Open(DEVICE_ACCESS_CONTROL, kOwnHandle), 0);
    ASSERT_EQ(other->Open(DEVICE_ACCESS_CONTROL, kOwnHandle), 0);
    // Neither GVRSP-streamable: GVSP selected, the rest of each camera's own value kept.
    EXPECT_EQ(hal_.Reg(dev_, kGvspConfiguration), 0x08000001u);
    // 0x04000010 loses the GVRSP bit 0x04000000, gains the GVSP bit 0x08000000 and keeps 0x10,
    // which makes 0x08000010.
    EXPECT_EQ(hal_.Reg(second, kGvspConfiguration), 0x08000010u);
    EXPECT_EQ(hal_.Log(HalOp::ReadReg, kGvspConfiguration).size(), 2u) << "each camera's register is read";

    // Deliberately different from the 0x08000001 now in the camera's register, so the result shows
    // which of the two served as the base.
    uint32_t config = 0x00000100;
    DeviceGev::ConfigureDefaultStream(&hal_, dev_, true, &config);
    EXPECT_EQ(config, 0x04000100u) << "a kept value is not read again";
    // 0x100 with 0x04000000 added. The 0x1 from the register is gone, so the value passed in was
    // used and written as a whole.
    EXPECT_EQ(hal_.Reg(dev_, kGvspConfiguration), 0x04000100u);
}

// Every step of Open that can fail returns its code, records its text on top of
// what the failing call left, and removes what Open had set up.
TEST_F(DeviceOpen, EveryFailingStepReturnsItsCodeAndUndoesWhatCameBefore) {
    // The capture has to run before the first Open so that it sees its lines; where it cannot be
    // started the test is skipped instead of failed.
    tavric::testing::GLogCapture log;
    std::string why;
    if (!log.Start(&why)) GTEST_SKIP() << why;
    using tavric::testing::FakeMessageChannel;
    using tavric::testing::FakeStream;
    // Fake streams and a fake channel are counted while they live, so the check on
    // g_liveFakeModules can tell whether a failed Open deleted what it had made.
    tavric::testing::ScopedStreamMakers streams(tavric::testing::AllStreamClasses(),
                                                [](const ModuleArgs& a) { return new FakeStream("fake", a); });
    tavric::testing::ScopedChannelMaker channel([](const ModuleArgs& a) { return new FakeMessageChannel(a); });

    const struct {
        const char* name;
        HalOp op;
        // 0 for operations that have no register address.
        uint32_t address;
        GC_ERROR code;
        const char* log;
        const char* recorded;  // nullptr: the code's name
        int32_t status;        // access status afterwards
        // Whether the heartbeat was already running when the step failed. It starts after the
        // privilege write, so the two CCP rows have false and the later steps true.
        bool heartbeatStarted;
    } rows[] = {
        {"CCP read", HalOp::ReadReg, kCcp, GC_ERR_TIMEOUT, "DeviceGev::Open ReadReg address  0x0A00 failed with: -1011",
         "failed to read CCP (0x0A00) register", DEVICE_ACCESS_STATUS_UNKNOWN, false},
        {"CCP write", HalOp::WriteReg, kCcp, GC_ERR_ACCESS_DENIED,
         "DeviceGev::Open WriteReg address  0x0A00 failed with: -1005", "failed to write to CCP (0x0A00) register",
         DEVICE_ACCESS_STATUS_READWRITE, false},
        {"connected state", HalOp::SetConnected, 0, GC_ERR_ERROR, "DeviceGev::Open SetConnected failed with: -1001",
         "failed to set the device state to connected", DEVICE_ACCESS_STATUS_READWRITE, true},
        {"GVCP capability", HalOp::ReadReg, kGvcpCapability, GC_ERR_TIMEOUT,
         "DeviceGev::Open reading sk_gvcpCapabilityAddress failed with: -1011",
         "failed to read GVCP Capability (0x0934) register", DEVICE_ACCESS_STATUS_READWRITE, true},
        {"device timeout", HalOp::SetDeviceTimeout, 0, GC_ERR_INVALID_PARAMETER,
         "DeviceGev::Open ConfigureDeviceTimeout failed with: -1009", nullptr, DEVICE_ACCESS_STATUS_READWRITE, true},
    };
    // The rows follow the order of the steps in Open. The status is already read-write when the
    // CCP write fails, because it is set between the read and the write, and a failed Open does
    // not set it back.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DeviceHandle* d = NewCamera(row.name);
        hal_.Fail(row.op, row.address, row.code);
        ClearStoredError();
        auto device = Make(d);
        ASSERT_EQ(device->Open(DEVICE_ACCESS_CONTROL, kOwnHandle), row.code);
        const auto stored = StoredEntries();
        // At least two entries: the channel's own failure at the bottom and Open's text on top.
        // Helpers may add notes in between, so only the two ends are checked.
        ASSERT_GE(stored.size(), 2u);
        EXPECT_EQ(stored[0].code, row.code);
        const std::string text = row.recorded ? row.recorded : ErrorCodeToName(row.code);
        EXPECT_TRUE(IsErrorLine(stored[0].message, kOpen, text)) << stored[0].message;
        // Pushed onto what the failing call left (the channel raises fresh errors).
        EXPECT_EQ(stored.back().code, row.code);
        EXPECT_NE(stored.back().message.find("fake failure"), std::string::npos) << stored.back().message;

        // The modules are made before the privilege is requested, so even the earliest row has
        // streams and a channel to take back.
        EXPECT_EQ(device->NumStreams(), 0u);
        EXPECT_EQ(device->NumMessageChannels(), 0u);
        EXPECT_EQ(tavric::testing::g_liveFakeModules.load(), 0);
        EXPECT_FALSE(device->HeartbeatRunning());
        EXPECT_EQ(device->AccessStatus(), row.status);
        // The heartbeat, when it ran, was joined: nothing touches the camera any more.
        const size_t transactions = hal_.Log(d).size();
        // The log is not cleared between rows, so reads by earlier cameras are still in it; the
        // newest one has to be this camera's. A started heartbeat is expected to have read its
        // timeout at least once, even when Open fails right after.
        EXPECT_EQ(!hal_.Log(HalOp::ReadReg, kHeartbeatTimeout).empty() &&
                      hal_.Log(HalOp::ReadReg, kHeartbeatTimeout).back().device == d,
                  row.heartbeatStarted);
        EXPECT_FALSE(hal_.IsClosed(d)) << "the control channel is the caller's to close";
        const auto messages = log.Drain(50ms);
        EXPECT_TRUE(log.Has(messages, row.log)) << ::testing::PrintToString(messages);
        EXPECT_EQ(hal_.Log(d).size(), transactions);
        device.reset();
    }
}

TEST_F(DeviceOpen, AnUnreadableTickFrequencyIsOnlyLogged) {
    tavric::testing::GLogCapture log;
    std::string why;
    if (!log.Start(&why)) GTEST_SKIP() << why;
    hal_.Fail(HalOp::ReadReg, kTickFrequencyLow, GC_ERR_TIMEOUT);
    auto device = Make(dev_);
    ASSERT_EQ(device->Open(DEVICE_ACCESS_READONLY, kOwnHandle), 0);
    const auto stored = StoredEntries();
    // Newest first: Open's note, the note of the function that reads the frequency, then the
    // channel's failure. Open returns 0 and still leaves these entries behind.
    ASSERT_EQ(stored.size(), 3u);  // the channel's failure and the two notes on it
    EXPECT_TRUE(IsErrorLine(stored[0].message, kOpen, ":IGNORABLE: field to get tick frequency")) << stored[0].message;
    EXPECT_TRUE(IsErrorLine(stored[1].message, "`anonymous-namespace'::GetTimestampTickFrequency",
                            ":IGNORABLE:failed to read Timestamp Tick Frequency (0x0940) register"))
        << stored[1].message;
    const auto messages = log.Drain(50ms);
    EXPECT_TRUE(log.Has(messages, "anonymous::GetTimestampTickFrequency ReadReg  failed with: -1011"));
    EXPECT_TRUE(log.Has(messages, "DeviceGev::Open GetTimestampTickFrequency failed with: -1011"));
}

// The interface registers a device under the ID it was opened with; a camera whose
// serial number cannot be read still leaves the registry at its close, so the same
// ID opens again (the reservation is what InterfaceGev::OpenDevice takes first).
TEST_F(DeviceOpen, ACameraWithoutAReadableSerialOpensAgainAfterItsClose) {
    // The registry is one instance for the whole process, so this test adds an interface entry
    // under an ID of its own and removes it at the end.
    auto& registry = ProtectedDeviceRegistry::Instance();
    ASSERT_EQ(registry.AddInterfaceEntry("if-serial", reinterpret_cast<void*>(0x78)), 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first open" : "open again");
        // The first camera has been closed by the second round, so a new one with the same serial
        // takes its place.
        DeviceHandle* d = round == 0 ? dev_ : NewCamera("SN0001");
        FakeDeviceFacts facts = hal_.Facts(d);
        // Only the serial fails, and it must be set before Make because the device takes its ID at
        // construction.
        facts.serialRc = GC_ERR_TIMEOUT;
        hal_.SetFacts(d, facts);
        auto device = Make(d);
        EXPECT_EQ(device->GetPortInfoRecord().id, "Unknown Device ID");
        // The reservation succeeds only while the ID is free, so in the second round it proves
        // that the first Close removed the entry.
        ASSERT_TRUE(registry.ReserveDeviceId("SN0001")) << "the ID is still registered";
        ASSERT_EQ(device->Open(DEVICE_ACCESS_READONLY, kOwnHandle), 0);
        ASSERT_EQ(registry.AddDeviceEntry("if-serial", "SN0001", kOwnHandle), 0);
        // The entry now guards the ID, so the reservation is given back. The order matters:
        // releasing first would leave a moment in which the ID is neither reserved nor registered.
        registry.ReleaseDeviceId("SN0001");
        // The device knows itself only as "Unknown Device ID" while its entry is filed under
        // "SN0001", so Close cannot find that entry by its own ID.
        device->Close();
        // A null handle is how the lookup reports that there is no entry.
        EXPECT_EQ(registry.FindDeviceEntry("SN0001").handle, nullptr);
        EXPECT_TRUE(registry.FindInterfaceEntry("if-serial").devices.empty());
    }
    registry.RemoveInterfaceEntry("if-serial");
}

TEST_F(DeviceOpen, CloseRunsEveryStepWhateverFails) {
    auto& registry = ProtectedDeviceRegistry::Instance();
    void* const ifHandle = reinterpret_cast<void*>(0x77);
    ASSERT_EQ(registry.AddInterfaceEntry("if-close", ifHandle), 0);
    ASSERT_EQ(registry.AddDeviceEntry("if-close", "SN0001", kOwnHandle), 0);

    // Nobody holds the camera, so the control open below starts from a plain state.
    hal_.SetReg(dev_, kCcp, 0);
    auto device = Make(dev_);
    ASSERT_EQ(device->Open(DEVICE_ACCESS_CONTROL, kOwnHandle), 0);
    PORT_HANDLE port = nullptr;
    // Creates the remote port's handle, which gives Close something to free.
    ASSERT_EQ(device->GetPort(&port), 0);
    ASSERT_NE(port, nullptr);

    // Changed behind the device's back: with a readable register, Close would write 0x12340004 and
    // keep the switchover bit and the key.
    hal_.SetReg(dev_, kCcp, 0x12340006);
    // Set only now, after Open has done its own read of this register, so the failure hits the
    // read in Close.
    hal_.Fail(HalOp::ReadReg, kCcp, GC_ERR_TIMEOUT);
    hal_.Fail(HalOp::CloseDevice, GC_ERR_IO);
    hal_.ClearLog();
    // The failed CCP read is not reported. The result is the error of the close, the first step
    // here whose failure counts.
    EXPECT_EQ(device->Close(), GC_ERR_IO);
    const auto writes = hal_.Log(HalOp::WriteReg, kCcp);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].value, 0u) << "an unreadable CCP is released as 0";
    EXPECT_TRUE(hal_.IsClosed(dev_));
    // The registry entry and the port handle go even though closing the channel failed; otherwise
    // the same ID could not be opened again.
    EXPECT_EQ(registry.FindDeviceEntry("SN0001").handle, nullptr);
    EXPECT_EQ(ValidateHandle(port), GC_ERR_INVALID_HANDLE) << "the remote port's handle was freed";
    registry.RemoveInterfaceEntry("if-close");

    // A failed release is the result, ahead of a failed close.
    DeviceHandle* d = NewCamera("SN0003");
    auto other = Make(d);
    ASSERT_EQ(other->Open(DEVICE_ACCESS_CONTROL, kOwnHandle), 0);
    hal_.Fail(HalOp::WriteReg, kCcp, GC_ERR_ACCESS_DENIED);
    hal_.Fail(HalOp::CloseDevice, GC_ERR_IO);
    // Both steps fail and the earlier one wins, yet the camera is closed all the same.
    EXPECT_EQ(other->Close(), GC_ERR_ACCESS_DENIED);
    EXPECT_TRUE(hal_.IsClosed(d));
}

// ---- heartbeat ----

std::vector<HalTransaction> HeartbeatWrites(const std::vector<HalTransaction>& log) {
    // Works on a log handed to it, so it serves both the predicate of WaitFor and a complete log
    // fetched after Close.
    std::vector<HalTransaction> out;
    for (const auto& t : log)
        if (t.op == HalOp::WriteReg && t.address == kHeartbeatTimeout) out.push_back(t);
    return out;
}

// n is the total since the log was last cleared, not a number of further writes: waiting for 3 and
// later for 6 means three more. Returns false when the timeout runs out first.
bool WaitForHeartbeatWrites(RegisterHal& hal, size_t n, std::chrono::milliseconds timeout = 5s) {
    return hal.WaitFor([n](const auto& log) { return HeartbeatWrites(log).size() >= n; }, timeout);
}

TEST_F(DeviceOpen, TheHeartbeatWritesTheTimeoutBackEveryHalfTimeout) {
    // 200 ms gives a period of 100 ms, short enough for the test to see several cycles.
    hal_.SetReg(dev_, kHeartbeatTimeout, 200);
    auto device = Make(dev_);
    ASSERT_EQ(device->Open(DEVICE_ACCESS_CONTROL, kOwnHandle), 0);
    ASSERT_TRUE(WaitForHeartbeatWrites(hal_, 3));
    // A longer timeout takes effect at the next cycle.
    hal_.SetReg(dev_, kHeartbeatTimeout, 400);
    ASSERT_TRUE(WaitForHeartbeatWrites(hal_, 6));
    ASSERT_EQ(device->Close(), 0);

    // Fetched after Close has stopped the thread, so the list can no longer grow.
    const auto writes = HeartbeatWrites(hal_.Log());
    ASSERT_GE(writes.size(), 6u);
    EXPECT_EQ(writes[0].value, 200u);
    // Only the gaps among the first three writes are checked, since those came before the change.
    // The limit of 95 ms leaves 5 ms of tolerance below the 100 ms period.
    for (size_t i = 1; i < 3; ++i) EXPECT_GE(writes[i].at - writes[i - 1].at, 95ms) << i;
    EXPECT_EQ(writes.back().value, 400u);
    // Two cycles after the change the period is 200 ms.
    EXPECT_GE(writes[5].at - writes[4].at, 195ms);
}

TEST_F(DeviceOpen, AFailedReadSkipsOneCycleAndKeepsThePeriod) {
    tavric::testing::GLogCapture log;
    std::string why;
    if (!log.Start(&why)) GTEST_SKIP() << why;
    hal_.SetReg(dev_, kHeartbeatTimeout, 200);
    auto device = Make(dev_);
    ASSERT_EQ(device->Open(DEVICE_ACCESS_CONTROL, kOwnHandle), 0);
    ASSERT_TRUE(WaitForHeartbeatWrites(hal_, 1));
    // Hits a single read: the cycle after it succeeds again and supplies the second write this
    // test waits for.
    hal_.Fail(HalOp::ReadReg, kHeartbeatTimeout, GC_ERR_TIMEOUT);
    ASSERT_TRUE(WaitForHeartbeatWrites(hal_, 2));
    device->Close();
    const auto writes = HeartbeatWrites(hal_.Log());
    // With a period of 100 ms, the failed cycle passes without a write and the next one comes 200
    // ms after the first write, less 5 ms of tolerance.
    EXPECT_GE(writes[1].at - writes[0].at, 195ms) << "one cycle without a write, the period unchanged";
    EXPECT_EQ(writes[1].value, 200u);
    // The text for a failed read inside the loop has a space before the colon; the one for the
    // first read, checked in the next test, has none.
    EXPECT_TRUE(log.Has(log.Drain(50ms), "anonymous::HeartbeatThread ReadReg  failed with : -1011"));
}

TEST_F(DeviceOpen, AnUnreadableTimeoutAtStartKeepsTheDefaultPeriod) {
    tavric::testing::GLogCapture log;
    std::string why;
    if (!log.Start(&why)) GTEST_SKIP() << why;
    // Differs from the default so that the two can be told apart: had 1000 been read at the start,
    // the first write would come after 500 ms instead of 1500 ms.
    hal_.SetReg(dev_, kHeartbeatTimeout, 1000);
    hal_.Fail(HalOp::ReadReg, kHeartbeatTimeout, GC_ERR_TIMEOUT);
    auto device = Make(dev_);
    ASSERT_EQ(device->Open(DEVICE_ACCESS_CONTROL, kOwnHandle), 0);
    // Taken after Open returned, when the thread may already have been sleeping for a while; the
    // limit below is therefore 1400 ms and not 1500 ms.
    const auto start = std::chrono::steady_clock::now();
    // The camera's default 3000 ms: the next read and write come 1500 ms later.
    ASSERT_TRUE(WaitForHeartbeatWrites(hal_, 1, 4s)) << "the heartbeat gave up";
    const auto writes = HeartbeatWrites(hal_.Log());
    EXPECT_GE(writes[0].at - start, 1400ms);
    // The second read succeeded, so the value written back is the camera's own and not the default
    // that only set the period.
    EXPECT_EQ(writes[0].value, 1000u);
    device->Close();
    EXPECT_TRUE(log.Has(log.Drain(50ms), "anonymous::HeartbeatThread ReadReg  failed with: -1011"));
}

TEST_F(DeviceOpen, TheHeartbeatTakesItsPriorityAndGoesOnWhenRefused) {
    tavric::testing::GLogCapture log;
    std::string why;
    if (!log.Start(&why)) GTEST_SKIP() << why;
    // A reference to a setting shared by the whole process, so its old value is kept and put back
    // at the end.
    auto& setting = ThreadPriority::SettingOf(ThreadPriority::HeartbeatThread);
    const uint64_t before = setting.exchange(ThreadPriority::AboveNormal);
    // Makes priority changes fail with EACCES and returns the refusal in force before, which is
    // restored below.
    const int refusal = tavric::platform::SetThreadPriorityRefusalForTesting(EACCES);
    hal_.SetReg(dev_, kHeartbeatTimeout, 200);
    auto device = Make(dev_);
    ASSERT_EQ(device->Open(DEVICE_ACCESS_CONTROL, kOwnHandle), 0);
    // An EXPECT, so that a failure here still reaches the lines that restore the two process-wide
    // settings.
    EXPECT_TRUE(WaitForHeartbeatWrites(hal_, 1)) << "a refused priority stopped the heartbeat";
    // Closing first means that the heartbeat has ended before the priority settings change under
    // it.
    device->Close();
    tavric::platform::SetThreadPriorityRefusalForTesting(refusal);
    setting.store(before);
    EXPECT_TRUE(log.Has(log.Drain(50ms), "Failed to set Thread priority : " + std::to_string(EACCES)));
}

TEST_F(DeviceOpen, CloseDuringTheSleepReturnsAtOnceAndNothingFollows) {
    auto device = Make(dev_);
    ASSERT_EQ(device->Open(DEVICE_ACCESS_CONTROL, kOwnHandle), 0);
    // The first read comes just before the thread goes to sleep, so once it is in the log, Close
    // meets the heartbeat in its 1500 ms wait.
    ASSERT_TRUE(hal_.WaitFor(
        [](const auto& log) {
            for (const auto& t : log)
                if (t.op == HalOp::ReadReg && t.address == kHeartbeatTimeout) return true;
            return false;
        },
        5s));
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(device->Close(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1000ms) << "Close waited for the 1500 ms sleep";
    const size_t after = hal_.Log().size();
    // A second read would mean that the thread ran another cycle when it was woken instead of
    // leaving at once.
    EXPECT_EQ(hal_.Log(HalOp::ReadReg, kHeartbeatTimeout).size(), 1u);
    EXPECT_EQ(hal_.Log().size(), after);
}

TEST_F(DeviceOpen, DeletingAnOpenDeviceStopsItsHeartbeat) {
    // A period of 10 ms, so a heartbeat that survived its device would show several times within
    // the 50 ms watched below.
    hal_.SetReg(dev_, kHeartbeatTimeout, 20);
    auto device = Make(dev_);
    ASSERT_EQ(device->Open(DEVICE_ACCESS_CONTROL, kOwnHandle), 0);
    ASSERT_TRUE(WaitForHeartbeatWrites(hal_, 2));
    device.reset();  // without Close
    const size_t after = hal_.Log().size();
    // WaitFor returns false when its time runs out, so false is the good result here: no
    // transaction was added.
    EXPECT_FALSE(hal_.WaitFor([after](const auto& log) { return log.size() > after; }, 50ms))
        << "the heartbeat went on after its device was deleted";
}

// ---- streams and message channel ----

TEST_F(DeviceOpen, WithoutTheDriverFourSocketStreamsAreMadeWithTheirIndex) {
    using tavric::testing::FakeStream;
    std::vector<FakeStream*> made;
    // Declared after made, so it is destroyed first; the makers registered in the loop below hold
    // a reference to that vector and must not outlast it.
    tavric::testing::ScopedStreamMakers makers(tavric::testing::AllStreamClasses(), nullptr);
    for (const char* c : tavric::testing::AllStreamClasses())
        RegisterStreamClass(c, [&made, c](const ModuleArgs& a) {
            made.push_back(new FakeStream(c, a));
            return made.back();
        });
    const struct {
        // Whether the driver is reported as active for the adapter. It changes the classes as well
        // as their number, five with the driver and four without.
        bool driver;
        std::vector<std::string> classes;
    } cases[] = {
        {false,
         {"GenTL::DataStreamGevUDP", "GenTL::DataStreamGevTCP", "GenTL::DataStreamGevRDMA",
          "GenTL::DataStreamGevUDPEvs"}},
        {true,
         {"GenTL::DataStreamGevLwf", "GenTL::DataStreamGevTCPLwf", "GenTL::DataStreamGevRDMA",
          "GenTL::DataStreamGevEvsLwf", "GenTL::DataStreamGevMultipartLwf"}},
    };
    for (const auto& c : cases) {
        made.clear();
        // Has to be set before Open, which asks for it while choosing the stream classes.
        hal_.SetLwfActive(c.driver);
        auto device = Make(dev_);
        ASSERT_EQ(device->Open(DEVICE_ACCESS_READONLY, kOwnHandle), 0);
        EXPECT_EQ(hal_.LastLwfQuery(), FakeDeviceFacts{}.hostMac) << "asked with the host adapter's MAC";
        ASSERT_EQ(device->NumStreams(), c.classes.size());
        for (size_t i = 0; i < c.classes.size(); ++i) {
            // The cast is valid because each registered maker returns a FakeStream.
            auto* s = static_cast<FakeStream*>(device->Stream(i));
            EXPECT_EQ(s->className, c.classes[i]) << i;
            // The position in the device's list and the index handed to the constructor must
            // agree, since a stream learns its slot only from that argument.
            EXPECT_EQ(s->args.index, i);
            EXPECT_EQ(s->args.parentDevice, kOwnHandle);
            EXPECT_EQ(s->args.device, dev_);
            EXPECT_EQ(s->args.accessFlag, uint32_t{DEVICE_ACCESS_READONLY});
        }
        EXPECT_EQ(device->NumMessageChannels(), 1u);
        ASSERT_EQ(device->Close(), 0);
        EXPECT_EQ(device->NumStreams(), 0u);
        // Close destroys the streams as well as emptying the list; the live count would show one
        // that was merely dropped.
        EXPECT_EQ(tavric::testing::g_liveFakeModules.load(), 0);
    }
}

TEST_F(DeviceOpen, UnbuiltClassesArePlaceholdersThatAreNotOpen) {
    auto device = Make(dev_);
    ASSERT_EQ(device->Open(DEVICE_ACCESS_READONLY, kOwnHandle), 0);
    ASSERT_EQ(device->NumStreams(), 4u);
    // Slot 2 is the RDMA class in the list of four used without the driver.
    IDataStream* stream = device->Stream(2);
    EXPECT_FALSE(stream->IsOpen());
    BUFFER_HANDLE buffer = nullptr;
    // A slot that has no real implementation still answers calls with an error instead of being a
    // null pointer, so callers need no special case for it.
    EXPECT_EQ(stream->AllocAndAnnounceBuffer(64, nullptr, &buffer), GC_ERR_INVALID_HANDLE);
    ExpectTop("GenTL::DataStreamGev::AllocAndAnnounceBuffer", GC_ERR_INVALID_HANDLE, "DataStream is not open");
    EXPECT_EQ(buffer, nullptr);
    EXPECT_FALSE(AnyStreamGrabbing({stream}));
    EXPECT_EQ(device->MessageChannel()->StartListening(), GC_ERR_INVALID_HANDLE);
    // The count comes back as 0 for a channel that is not open, with no error to handle.
    EXPECT_EQ(GetMessageChannelNumAnnounced(device->MessageChannel()), 0u);
}

TEST_F(DeviceOpen, AThrowingConstructorEmptiesTheListAndMapsTheException) {
    using tavric::testing::FakeStream;
    const struct {
        const char* name;
        // Throws one kind of exception from inside the stream maker; Open must turn it into the
        // code next to it and let nothing escape.
        std::function<void()> raise;
        GC_ERROR code;
    } cases[] = {
        {"allocation", [] { throw std::bad_alloc(); }, GC_ERR_OUT_OF_MEMORY},
        {"range", [] { throw std::out_of_range("slot"); }, GC_ERR_INVALID_INDEX},
        {"other", [] { throw std::runtime_error("driver"); }, GC_ERR_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tavric::testing::ScopedStreamMakers makers(tavric::testing::AllStreamClasses(), [&c](const ModuleArgs& a) {
            // Index 3 is the last of the four slots, so three streams already exist when the
            // exception comes and have to be deleted.
            if (a.index == 3) c.raise();
            return new FakeStream("fake", a);
        });
        ClearStoredError();
        auto device = Make(dev_);
        EXPECT_EQ(device->Open(DEVICE_ACCESS_CONTROL, kOwnHandle), c.code);
        EXPECT_EQ(device->NumStreams(), 0u);
        EXPECT_EQ(device->NumMessageChannels(), 0u);
        EXPECT_EQ(tavric::testing::g_liveFakeModules.load(), 0) << "the three streams made were deleted";
        const auto stored = StoredEntries();
        // Exactly two entries, because no channel call failed beneath them: the helper's text and
        // Open's text above it.
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_TRUE(IsErrorLine(stored[0].message, kOpen, "failed to initialize streams"));
        EXPECT_TRUE(IsErrorLine(stored[1].message, "`anonymous-namespace'::InitializeStreams",
                                "failed to create a DataStreamGev instance"))
            << stored[1].message;
        // The streams are made before the privilege is requested, so a failure here leaves nothing
        // to release on the camera.
        EXPECT_TRUE(CcpAccesses().empty());
    }

    // The message channel the same way, the streams then deleted too.
    tavric::testing::ScopedStreamMakers makers(tavric::testing::AllStreamClasses(),
                                               [](const ModuleArgs& a) { return new FakeStream("fake", a); });
    // The streams succeed this time and only the channel throws, so the zero live count below
    // proves that the finished streams were deleted too.
    tavric::testing::ScopedChannelMaker channel([](const ModuleArgs&) -> IMessageChannel* { throw std::bad_alloc(); });
    ClearStoredError();
    auto device = Make(dev_);
    EXPECT_EQ(device->Open(DEVICE_ACCESS_CONTROL, kOwnHandle), GC_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(tavric::testing::g_liveFakeModules.load(), 0);
    const auto stored = StoredEntries();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(IsErrorLine(stored[0].message, kOpen, "failed to initialize message channels"));
    EXPECT_TRUE(IsErrorLine(stored[1].message, "`anonymous-namespace'::InitializeMessageChannels",
                            "failed to create a MessageChannelGev instance"));
}

TEST_F(DeviceOpen, TheQueriesOverTheModulesPassFailuresOver) {
    using tavric::testing::FakeMessageChannel;
    using tavric::testing::FakeStream;
    FakeStream idle("a", {}), failing("b", {}), grabbing("c", {});
    failing.infoRc = GC_ERR_IO;
    // This stream claims to be grabbing, but its query fails, so the claim must not count.
    failing.grabbing = 1;
    EXPECT_FALSE(AnyStreamGrabbing({&idle, &failing, &idle}));
    grabbing.grabbing = 1;
    // The failing stream stands first, so a true result shows that the search goes on past an
    // error.
    EXPECT_TRUE(AnyStreamGrabbing({&failing, &idle, &grabbing}));
    EXPECT_FALSE(AnyStreamGrabbing({}));

    FakeMessageChannel channel({});
    channel.announced = 100;
    EXPECT_EQ(GetMessageChannelNumAnnounced(&channel), 100u);
    // The channel still holds 100, but an unreadable count is reported as 0 and not as the last
    // known number.
    channel.infoRc = GC_ERR_IO;
    EXPECT_EQ(GetMessageChannelNumAnnounced(&channel), 0u);
}

TEST_F(DeviceOpen, GetPortGivesOneHandleAndGetParentIFTheInterface) {
    auto device = Make(dev_);
    ASSERT_EQ(device->Open(DEVICE_ACCESS_CONTROL, kOwnHandle), 0);
    PORT_HANDLE a = nullptr, b = nullptr;
    ASSERT_EQ(device->GetPort(&a), 0);
    ASSERT_EQ(device->GetPort(&b), 0);
    // The second call returns the handle made by the first instead of creating another, so there
    // is one handle for Close to free.
    EXPECT_EQ(a, b);
    EXPECT_EQ(ValidateHandle(a), 0);
    EXPECT_EQ(device->GetPort(nullptr), GC_ERR_INVALID_PARAMETER);
    IF_HANDLE parent = nullptr;
    ASSERT_EQ(device->GetParentIF(&parent), 0);
    // The device hands back the handle it was constructed with, not a new one for the same
    // interface.
    EXPECT_EQ(parent, parent_);
    EXPECT_EQ(device->GetParentIF(nullptr), GC_ERR_INVALID_PARAMETER);
    ExpectTop("GenTL::DeviceGev::GetParentIF", GC_ERR_INVALID_PARAMETER, "pHParentIF==nullptr");
    device->Close();
}

}  // namespace
