// A GigE Vision device's streams, its remote-device event, the switchover key, the
// stream protocol and action commands, with fake streams and a fake message
// channel made through the module factory.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_modules.h"
#include "gentl/modules/device_gev.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/interface_gev.h"
#include "register_hal.h"
#include "stored_error.h"

namespace {

using namespace GenTL;
using namespace GenTL::DeviceRegisters;
using tavric::testing::ClearStoredError;
using tavric::testing::FakeMessageChannel;
using tavric::testing::FakeStream;
using tavric::testing::HalOp;
using tavric::testing::IsErrorLine;
using tavric::testing::RegisterHal;
using tavric::testing::StoredEntries;

// An arbitrary non-null value: the tests only pass it to Open as the device's own handle.
DEV_HANDLE const kOwnHandle = reinterpret_cast<DEV_HANDLE>(0x5A5A);

class TestDevice : public DeviceGev {
public:
    using DeviceGev::DeviceGev;
    // Sets the inherited flag directly, so a protocol test can pick the answer without preparing
    // the RDMA and camera facts it is otherwise worked out from.
    void SetGvrspStreamable(bool on) { m_gvrspStreamable = on; }
};

// SetUp builds the parent side only; each test calls Open itself, so it can first change registers
// or facts that Open reads and choose the access flag.
class DeviceStreams : public ::testing::Test {
protected:
    void SetUp() override {
        ClearStoredError();
        iface_ = std::make_unique<InterfaceGev>(&hal_, nullptr, &adapter_);
        // The cast hands over the IInterface base instead of the concrete class. The device is
        // later given parent_ as its interface handle.
        ASSERT_EQ(CreateHandle(&parent_, static_cast<IInterface*>(iface_.get())), 0);
        dev_ = hal_.NewDevice("SN0001");
        hal_.SetReg(dev_, kHeartbeatTimeout, 3000);
    }
    // The device is closed and destroyed first, while its parent handle still exists. The null
    // check covers a test that stopped before Open.
    void TearDown() override {
        if (device_) device_->Close();
        device_.reset();
        for (auto* h : handles_) DeleteHandle(h);
        DeleteHandle(parent_);
        ClearStoredError();
    }
    // Can be called again after device_->Close() to start over on the same remote device. The
    // assertion returns from this helper only, so a failed open does not stop the calling test.
    void Open(DEVICE_ACCESS_FLAGS flag = DEVICE_ACCESS_READONLY) {
        device_ = std::make_unique<TestDevice>(&hal_, "if0", parent_, dev_);
        ASSERT_EQ(device_->Open(flag, kOwnHandle), 0);
        // Drops the register traffic of opening, so later log checks see only what the test itself
        // caused.
        hal_.ClearLog();
    }
    // The unchecked downcast holds because streams_ makes every stream class produce a FakeStream;
    // channel_ does the same for the message channel below.
    FakeStream* Stream(size_t i) { return static_cast<FakeStream*>(device_->Stream(i)); }
    FakeMessageChannel* Channel() { return static_cast<FakeMessageChannel*>(device_->MessageChannel()); }
    // Gives the text of entry 0, where the latest failing call leaves its own line. With nothing
    // stored it gives an empty string, so a comparison fails instead of reading past the end.
    std::string TopMessage() {
        const auto stored = StoredEntries();
        return stored.empty() ? "" : stored[0].message;
    }

    // Members are destroyed in reverse order, so the makers, hal_ and adapter_ must stay declared
    // above iface_ and device_, which use them.
    tavric::testing::ScopedStreamMakers streams_{tavric::testing::AllStreamClasses(),
                                                 [](const ModuleArgs& a) { return new FakeStream("fake", a); }};
    tavric::testing::ScopedChannelMaker channel_{[](const ModuleArgs& a) { return new FakeMessageChannel(a); }};
    RegisterHal hal_;
    AdapterHandle adapter_;
    std::unique_ptr<InterfaceGev> iface_;
    GenTLHandle* parent_ = nullptr;
    DeviceHandle* dev_ = nullptr;
    std::unique_ptr<TestDevice> device_;
    // Handles returned by OpenDataStream; a test pushes each one here so that TearDown deletes it.
    std::vector<DS_HANDLE> handles_;
};

TEST_F(DeviceStreams, StreamIdsAreTheirDecimalIndex) {
    Open();
    uint32_t count = 0;
    ASSERT_EQ(device_->GetNumDataStreams(&count), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(device_->GetNumDataStreams(nullptr), GC_ERR_INVALID_PARAMETER);

    size_t size = 0;
    ASSERT_EQ(device_->GetDataStreamID(3, nullptr, &size), 0);
    // The size counts the terminator: the single digit of "3" plus the zero byte makes 2.
    EXPECT_EQ(size, 2u);
    char id[4] = {'x', 'x', 'x', 'x'};
    // One byte would hold the digit but not the terminator, so 1 < 2 is refused.
    size = 1;
    EXPECT_EQ(device_->GetDataStreamID(3, id, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_TRUE(IsErrorLine(TopMessage(), "GenTL::DeviceGev::GetDataStreamID", "*piSize < minBufferSize"));
    size = 2;
    ASSERT_EQ(device_->GetDataStreamID(3, id, &size), 0);
    EXPECT_STREQ(id, "3");
    EXPECT_EQ(size, 2u);
    // With four streams the valid indices are 0 to 3, so 4 is the first one out of range.
    EXPECT_EQ(device_->GetDataStreamID(4, id, &size), GC_ERR_INVALID_INDEX);
    EXPECT_TRUE(IsErrorLine(TopMessage(), "GenTL::DeviceGev::GetDataStreamID", "iIndex >= m_streams.size()"));
    EXPECT_EQ(device_->GetDataStreamID(0, id, nullptr), GC_ERR_INVALID_PARAMETER);

    device_->Close();
    // Set while the device is closed, because the streams are made for the next Open. Index 4,
    // refused above, is then valid.
    hal_.SetLwfActive(true);
    Open();
    ASSERT_EQ(device_->GetDataStreamID(4, id, &size), 0);
    EXPECT_STREQ(id, "4");
}

TEST_F(DeviceStreams, AnIdIsItsLeadingDigits) {
    Open();
    DS_HANDLE h = nullptr;
    // Parsing stops at the first non-digit, so "1x" opens stream 1.
    ASSERT_EQ(device_->OpenDataStream("1x", &h), 0);
    handles_.push_back(h);
    EXPECT_TRUE(Stream(1)->IsOpen());
    // The cast goes through IDataStream so that the compared address is that of its IBaseModule
    // base, which can differ from the address of the object.
    EXPECT_EQ(HandleModule(h), static_cast<IBaseModule*>(static_cast<IDataStream*>(Stream(1))));
    // "x1", " 1", "-1" and the empty string do not begin with a digit: neither blanks nor signs
    // are skipped. "10" is read as ten, not as 1 with a rest, and like "4" it lies beyond the four
    // streams.
    for (const char* bad : {"x1", " 1", "-1", "10", "4", ""}) {
        EXPECT_EQ(device_->OpenDataStream(bad, &h), GC_ERR_INVALID_ID) << bad;
        EXPECT_TRUE(
            IsErrorLine(TopMessage(), "GenTL::DeviceGev::OpenDataStream", std::string(bad) + " is not a valid ID"))
            << TopMessage();
    }
    // A second open of one stream is the stream's to refuse, with the code's text.
    EXPECT_EQ(device_->OpenDataStream("1", &h), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(TopMessage(), ErrorCodeToText(GC_ERR_RESOURCE_IN_USE));
    EXPECT_EQ(device_->OpenDataStream(nullptr, &h), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(device_->OpenDataStream("0", nullptr), GC_ERR_INVALID_PARAMETER);
}

TEST_F(DeviceStreams, TheRemoteDeviceEventArmsAndDisarmsMessageChannelZero) {
    Open();
    // Set on stream 0 before registering, because arming passes this stream's multicast state on
    // to the channel, as openedMulticast shows below.
    Stream(0)->multicast = 1;
    EVENT_HANDLE event = nullptr;
    EXPECT_EQ(device_->RegisterEvent(EVENT_NEW_BUFFER, &event), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_TRUE(
        IsErrorLine(TopMessage(), "GenTL::DeviceGev::RegisterEvent", "only EVENT_REMOTE_DEVICE is implemented"));
    EXPECT_EQ(device_->UnregisterEvent(EVENT_REMOTE_DEVICE), GC_ERR_NOT_INITIALIZED);
    EXPECT_TRUE(IsErrorLine(TopMessage(), "GenTL::DeviceGev::UnregisterEvent", "the message channel 0 is not open"));

    ASSERT_EQ(device_->RegisterEvent(EVENT_REMOTE_DEVICE, &event), 0);
    EXPECT_NE(event, nullptr);
    FakeMessageChannel* channel = Channel();
    EXPECT_TRUE(channel->openedMulticast);
    EXPECT_EQ(channel->announced, 100u);
    // The order matters: 100 buffers are announced and queued, and the event is registered, before
    // listening starts, so a message arriving at once finds a buffer. That makes 1 + 200 + 2 = 203
    // calls.
    std::vector<std::string> expected = {"Open own engine"};
    for (int i = 0; i < 100; ++i) {
        expected.push_back("Announce 576");
        expected.push_back("Queue");
    }
    expected.push_back("RegisterEvent 4");
    expected.push_back("StartListening");
    EXPECT_EQ(channel->calls, expected);
    EXPECT_EQ(device_->RegisterEvent(EVENT_REMOTE_DEVICE, &event), GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(IsErrorLine(TopMessage(), "GenTL::DeviceGev::RegisterEvent", "message channel 0 is already open"));

    // Leaves only the disarming calls in the list, so the indices below count from 0.
    channel->calls.clear();
    ASSERT_EQ(device_->UnregisterEvent(EVENT_REMOTE_DEVICE), 0);
    EXPECT_EQ(channel->announced, 0u);
    // Stop and flush take indices 0 and 1, two calls for each of the 100 buffers take 2 to 201,
    // ending in a Revoke, and the last two take 202 and 203.
    ASSERT_EQ(channel->calls.size(), 2u + 200u + 2u);
    EXPECT_EQ(channel->calls[0], "StopListening");
    EXPECT_EQ(channel->calls[1], "Flush");
    EXPECT_EQ(channel->calls[201], "Revoke");
    EXPECT_EQ(channel->calls[202], "UnregisterEvent 4");
    EXPECT_EQ(channel->calls[203], "Close");
    EXPECT_FALSE(channel->IsOpen());
    EXPECT_EQ(device_->UnregisterEvent(EVENT_NEW_BUFFER), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_TRUE(IsErrorLine(TopMessage(), "GenTL::DeviceGev::UnregisterEvent",
                            "only GenTL::EVENT_REMOTE_DEVICE is implemented"));
}

TEST_F(DeviceStreams, AFailureWhileArmingLeavesTheChannelOpenWithWhatItHas) {
    Open();
    FakeMessageChannel* channel = Channel();
    // Listening is the last arming step, so by the time it fails the channel is open and its
    // buffers are announced.
    channel->failing = "StartListening";
    EVENT_HANDLE event = nullptr;
    // Needed for the exact count below: only entries from the failed registration may be there.
    ClearStoredError();
    EXPECT_EQ(device_->RegisterEvent(EVENT_REMOTE_DEVICE, &event), GC_ERR_IO);
    const auto stored = StoredEntries();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(IsErrorLine(stored[0].message, "GenTL::DeviceGev::RegisterEvent", "GenTL::GC_ERR_IO(-1010)"));
    EXPECT_TRUE(channel->IsOpen());
    // Nothing is rolled back after the failure, so a retry is refused as already open.
    // UnregisterEvent must run first, and it revokes the buffers left behind.
    EXPECT_EQ(device_->RegisterEvent(EVENT_REMOTE_DEVICE, &event), GC_ERR_RESOURCE_IN_USE);
    ASSERT_EQ(device_->UnregisterEvent(EVENT_REMOTE_DEVICE), 0);
    EXPECT_EQ(channel->announced, 0u);
}

TEST_F(DeviceStreams, TheSwitchoverKeyIsWrittenOnlyWithControl) {
    Open(DEVICE_ACCESS_READONLY);
    const uint8_t key[8] = {0xAB, 0x00, 0xFF, 0xFF};  // the low two bytes are the key
    ASSERT_EQ(device_->SetCcpSwitchoverKey(key), 0);
    // The bytes are taken low first: 0xAB + (0x00 << 8) = 0x00AB, and the 0xFF bytes after them
    // leave no trace.
    EXPECT_EQ(device_->CcpSwitchoverKey(), 0x00AB);
    EXPECT_TRUE(hal_.Log().empty()) << "a read-only device wrote the key";
    // Taking control carries the key.
    const int64_t readWrite = DEVICE_ACCESS_STATUS_READWRITE;
    ASSERT_EQ(device_->SetInfo(DEVICE_INFO_ACCESS_STATUS, INFO_DATATYPE_INT64, &readWrite, 8), 0);
    // The key sits in the upper 16 bits, 0x00AB << 16, and the access bits 0x0006 in the lower
    // half, so one write carries both.
    EXPECT_EQ(hal_.Reg(dev_, kCcp), 0x00AB0006u);
    hal_.ClearLog();
    // Low byte first again: 0x34 + (0x12 << 8) = 0x1234.
    const uint8_t other[2] = {0x34, 0x12};
    ASSERT_EQ(device_->SetCcpSwitchoverKey(other), 0);
    const auto writes = hal_.Log(HalOp::WriteReg, kSwitchoverKey);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].value, 0x1234u);
    EXPECT_EQ(device_->SetCcpSwitchoverKey(nullptr), GC_ERR_INVALID_HANDLE);

    hal_.Fail(HalOp::WriteReg, kSwitchoverKey, GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(device_->SetCcpSwitchoverKey(key), GC_ERR_ACCESS_DENIED);
    EXPECT_TRUE(IsErrorLine(TopMessage(), "GenTL::DeviceGev::SetCcpSwitchoverKey",
                            "failed to write to CCP Switchover Key (0x095C) register"));
    // The last key accepted before this was 0x1234, so reading 0x00AB shows that the device takes
    // over the new key even when the register write fails.
    EXPECT_EQ(device_->CcpSwitchoverKey(), 0x00AB) << "a refused write keeps the key";
}

TEST_F(DeviceStreams, TheStreamProtocolSelectsGvspOrGvrspInTheCamera) {
    // The value is both input and output. A request for 2 that cannot be met comes back as 1,
    // while automatic stays 0 whichever protocol it picks. In the written words only the high bits
    // change, 0x04000000 or 0x08000000; the low bit comes from the register.
    const struct {
        const char* name;
        int32_t value;
        bool gvrsp;
        uint32_t written;  // 0: nothing written
        int32_t readBack;
    } cases[] = {
        {"GVRSP without a provider", 2, false, 0x08000001, 1},
        {"GVRSP", 2, true, 0x04000001, 2},
        {"automatic, GVRSP possible", 0, true, 0x04000001, 0},
        {"automatic, GVRSP not possible", 0, false, 0x08000001, 0},
        {"GVSP", 1, true, 0x08000001, 1},
        {"legacy", 3, true, 0, 3},
        {"unknown value", 5, true, 0x00000001, 5},  // the camera's value: a read-only Open wrote nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeded anew for each row, since the row before may have written it. The low bit shows
        // that the other bits survive: 0x08000000 | 0x00000001 = 0x08000001.
        hal_.SetReg(dev_, kGvspConfiguration, 0x00000001);
        Open();
        // Comes after Open, so it replaces whatever Open made of the flag.
        device_->SetGvrspStreamable(c.gvrsp);
        int32_t value = c.value;
        ASSERT_EQ(device_->SetStreamProtocol(&value), 0);
        EXPECT_EQ(value, c.readBack);
        EXPECT_EQ(device_->StreamProtocol(), static_cast<uint32_t>(c.readBack));
        const auto writes = hal_.Log(HalOp::WriteReg, kGvspConfiguration);
        if (c.written == 0) {
            // Stricter than no write: this row may not touch the device at all, not even to read.
            EXPECT_TRUE(hal_.Log().empty());
        } else {
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_EQ(writes[0].value, c.written);
        }
        device_->Close();
    }
}

TEST_F(DeviceStreams, NoProtocolChangeWhileAStreamGrabs) {
    Open();
    // A stream other than the first, so a check of stream 0 alone would not pass.
    Stream(2)->grabbing = 1;
    int32_t value = 1;
    EXPECT_EQ(device_->SetStreamProtocol(&value), GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(IsErrorLine(TopMessage(), "GenTL::DeviceGev::SetStreamProtocol", "stream channel is in use"));
    // The refusal comes before any register access, and the stored protocol stays at 0.
    EXPECT_TRUE(hal_.Log().empty());
    EXPECT_EQ(device_->StreamProtocol(), 0u);
    EXPECT_EQ(device_->SetStreamProtocol(nullptr), GC_ERR_INVALID_HANDLE);

    // Unreadable capability: nothing written.
    Stream(2)->grabbing = 0;
    // The capability is read before the configuration is written, so its error is returned and the
    // register stays as it was.
    hal_.Fail(HalOp::ReadReg, kGvspCapability, GC_ERR_TIMEOUT);
    EXPECT_EQ(device_->SetStreamProtocol(&value), GC_ERR_TIMEOUT);
    EXPECT_TRUE(hal_.Log(HalOp::WriteReg, kGvspConfiguration).empty());
}

TEST_F(DeviceStreams, GvrspNeedsBothTheProviderAndTheCamera) {
    Open();
    const struct {
        bool rdma, camera, expected;
    } cases[] = {{false, false, false}, {false, true, false}, {true, false, false}, {true, true, true}};
    for (const auto& c : cases) {
        hal_.SetRdma(c.rdma);
        tavric::testing::FakeDeviceFacts facts = hal_.Facts(dev_);
        facts.gvrsp = c.camera;
        hal_.SetFacts(dev_, facts);
        const auto before = hal_.LinkQueries();
        // Starts as the opposite of the expected answer, so a call that leaves the output unset
        // fails.
        bool streamable = !c.expected;
        ASSERT_EQ(device_->IsGvrspStreamable(streamable), 0);
        EXPECT_EQ(streamable, c.expected);
        const auto after = hal_.LinkQueries();
        // Both questions are asked once in every row, even where the first answer already rules
        // GVRSP out.
        EXPECT_EQ(after.first - before.first, 1) << "the RDMA question was not asked";
        EXPECT_EQ(after.second - before.second, 1) << "the camera question was not asked";
    }
    // Opening with control asks it: with both, the device answers streamable and
    // selects GVRSP.
    device_->Close();
    // The last row left both facts true, which this part relies on. Starting from 0, the register
    // ends up holding the GVRSP selection alone.
    hal_.SetReg(dev_, kGvspConfiguration, 0);
    Open(DEVICE_ACCESS_CONTROL);
    INFO_DATATYPE type;
    bool8_t streamable = 0;
    size_t size = 1;
    ASSERT_EQ(device_->GetInfo(DEVICE_INFO_GVRSP_STREAMABLE, &type, &streamable, &size), 0);
    EXPECT_TRUE(streamable);
    EXPECT_EQ(hal_.Reg(dev_, kGvspConfiguration), kGvspConfigGvrsp);

    // A parent that is no interface.
    TestDevice orphan(&hal_, "if0", reinterpret_cast<IF_HANDLE>(0x99), dev_);
    bool any = true;
    EXPECT_EQ(orphan.IsGvrspStreamable(any), GC_ERR_INVALID_HANDLE);
}

TEST_F(DeviceStreams, ActionCommandsGoToTheControlChannelUnchanged) {
    Open();
    // The last argument needs more than 32 bits, so a narrowing on the way would lose its top byte
    // 0x44.
    ASSERT_EQ(device_->SendActionCommand(0x11, 0x22, 0x33, 0x4455667788), 0);
    const auto actions = hal_.Actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], std::make_tuple(0x11u, 0x22u, 0x33u, uint64_t{0x4455667788}));
    // The channel's error code must come back to the caller as it is.
    hal_.Fail(HalOp::SendActionCommand, GC_ERR_IO);
    EXPECT_EQ(device_->SendActionCommand(1, 2, 3, 0), GC_ERR_IO);
}

}  // namespace
