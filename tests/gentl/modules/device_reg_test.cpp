// The device module's own port over a register-memory control channel: the register
// map's dispatch, the selector and action registers, the URL and the document
// (its length, well-formedness and every node the map declares).
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gentl/log/persistent_settings.h"
#include "gentl/log/producer_logging.h"
#include "gentl/modules/device_gev.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/interface_gev.h"
#include "gentl/xml/device_document.h"
#include "register_hal.h"
#include "stored_error.h"
#include "support/scoped_work_dir.h"

namespace {

using namespace GenTL;
using namespace GenTL::DeviceRegAddress;
using tavric::testing::ClearStoredError;
using tavric::testing::HalOp;
using tavric::testing::IsErrorLine;
using tavric::testing::RegisterHal;
using tavric::testing::StoredEntries;

// Drives a DeviceGev through its own port, ReadPort and WritePort, as a GenTL consumer would. The
// fixture opens the device read-only over a RegisterHal and clears the log and stored errors; its
// Read and Write helpers wrap the size argument that the port uses for input and output. The port
// tests check widths, refusals, persistence and what arrives in the device's registers or as an
// action command. The last two tests need no device: they check the XML document as text and then
// node by node, so the addresses it announces and the registers the port serves can be compared.
DEV_HANDLE const kOwnHandle = reinterpret_cast<DEV_HANDLE>(0x5A5A);
// The parts are file name, document address and document length, both numbers in hexadecimal. 8CCF
// is 36047, the length the document test expects, so a change to the document changes this text as
// well.
constexpr const char* kUrl =
    "local:SFNC_GenTLDevice_Reference_Version_1_0_0_Schema_1_1.xml;F0F00000;8CCF?SchemaVersion=1.0.0";

// Uses the plain DeviceGev, since everything here is observable through the port. Members are
// destroyed bottom up, so the device goes before the interface and the control channel.
class DevicePort : public ::testing::Test {
protected:
    void SetUp() override {
        ClearStoredError();
        iface_ = std::make_unique<InterfaceGev>(&hal_, nullptr, &adapter_);
        ASSERT_EQ(CreateHandle(&parent_, static_cast<IInterface*>(iface_.get())), 0);
        dev_ = hal_.NewDevice("SN0001");
        hal_.SetReg(dev_, DeviceRegisters::kHeartbeatTimeout, 3000);
        device_ = std::make_unique<DeviceGev>(&hal_, "if0", parent_, dev_);
        ASSERT_EQ(device_->Open(DEVICE_ACCESS_READONLY, kOwnHandle), 0);
        hal_.ClearLog();
        // Open may leave entries of its own; clearing them lets Top and StoredEntries speak only
        // for the test's calls.
        ClearStoredError();
    }
    void TearDown() override {
        device_->Close();
        DeleteHandle(parent_);
        ClearStoredError();
    }
    // The size is taken by value, so callers can pass a constant while the port updates the local
    // copy. That updated size is handed out through after, on failure as well as on success.
    GC_ERROR Read(uint64_t address, void* buffer, size_t size, size_t* after = nullptr) {
        const GC_ERROR rc = device_->ReadPort(address, buffer, &size);
        if (after) *after = size;
        return rc;
    }
    GC_ERROR Write(uint64_t address, const void* buffer, size_t size, size_t* after = nullptr) {
        const GC_ERROR rc = device_->WritePort(address, buffer, &size);
        if (after) *after = size;
        return rc;
    }
    // The type argument decides how many bytes are sent, so tests name int64_t or uint64_t
    // explicitly: a bare literal 3 would go out as a 4-byte int.
    template <typename T>
    GC_ERROR WriteValue(uint64_t address, T value) {
        return Write(address, &value, sizeof value);
    }
    int64_t ReadInt64(uint64_t address) {
        // The odd start value makes a read that wrote nothing stand out. The check is an EXPECT
        // because a fatal assertion cannot be used in a function that returns a value.
        int64_t v = -99;
        EXPECT_EQ(Read(address, &v, 8), 0) << std::hex << address;
        return v;
    }
    // Text of the first stored entry, or an empty string when nothing is stored, so it can be
    // compared without a check for emptiness.
    std::string Top() {
        const auto s = StoredEntries();
        return s.empty() ? "" : s[0].message;
    }

    RegisterHal hal_;
    AdapterHandle adapter_;
    std::unique_ptr<InterfaceGev> iface_;
    GenTLHandle* parent_ = nullptr;
    DeviceHandle* dev_ = nullptr;
    std::unique_ptr<DeviceGev> device_;
};

// Each register answers what and how many bytes its kind says; 8-byte registers
// answered with fewer bytes leave the rest of the buffer alone.
TEST_F(DevicePort, TheRegistersAnswerWithTheirWidths) {
    const struct {
        uint64_t address;
        size_t written;
        uint64_t value;
    } cases[] = {
        {kDeviceType, 8, 0},
        {kDeviceAccessStatus, 4, DEVICE_ACCESS_STATUS_READONLY},
        {kDeviceEndianessMechanism, 8, 0},
        {kGevDeviceIPAddress, 8, tavric::testing::FakeDeviceFacts{}.ip},
        {kGevDeviceSubnetMask, 4, tavric::testing::FakeDeviceFacts{}.mask},
        {kGevDeviceMACAddress, 8, tavric::testing::FakeDeviceFacts{}.mac},
        {kGevDeviceGatewayAvailable, 4, 0},
        {kStreamIDAvailable, 4, 0},
        {kStreamSelector, 8, 0},
        {kMultipartFeaturesImplementedEnable, 1, 0},
        {kStreamMultipartEnable, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        uint8_t buffer[8];
        // Several registers answer zero. With a buffer of 0xFF, a zero that was written differs
        // from a byte left alone.
        std::memset(buffer, 0xFF, sizeof buffer);
        size_t size = 0;
        ASSERT_EQ(Read(c.address, buffer, 8, &size), 0);
        EXPECT_EQ(size, c.written);
        uint64_t value = 0;
        // Only the written bytes go into the zeroed integer; a 4-byte mask fills its low half and
        // the upper half stays zero.
        std::memcpy(&value, buffer, c.written);
        EXPECT_EQ(value, c.value);
        for (size_t i = c.written; i < 8; ++i) EXPECT_EQ(buffer[i], 0xFF) << "byte " << i;
    }

    char text[512];
    // The filler proves the padding below: a string register zeroes the whole buffer behind its
    // text, though the size it reports is only 7, six characters and the terminating zero.
    std::memset(text, 'x', sizeof text);
    size_t size = 0;
    ASSERT_EQ(Read(kDeviceID, text, sizeof text, &size), 0);
    EXPECT_STREQ(text, "SN0001");
    EXPECT_EQ(size, 7u);
    for (size_t i = 7; i < sizeof text; ++i) ASSERT_EQ(text[i], '\0') << i;
    // The display name is put together from model and serial number, and the trailing space after
    // the bracket is part of the expected text.
    const struct {
        uint64_t address;
        const char* text;
    } strings[] = {{kDeviceSerialNumber, "SN0001"},    {kDeviceUserID, "bench"},
                   {kDeviceVendorName, "Fake Vendor"}, {kDeviceModelName, "Fake Model"},
                   {kDeviceVersion, "2.1.0"},          {kDeviceDisplayName, "Fake Model ( SN0001 ) "}};
    for (const auto& s : strings) {
        ASSERT_EQ(Read(s.address, text, sizeof text), 0) << std::hex << s.address;
        EXPECT_STREQ(text, s.text);
    }
    // Six bytes would hold the characters of SN0001 but not the terminating zero.
    EXPECT_EQ(Read(kDeviceID, text, 6), GC_ERR_BUFFER_TOO_SMALL) << "a string one byte short";
}

// Separates the kinds of refusal: a register that exists but is not implemented, a register used
// in the wrong direction, and an address that is no register. Each has its own code and stored
// text.
TEST_F(DevicePort, RefusalsOfTheDispatch) {
    uint8_t buffer[8] = {};
    EXPECT_EQ(Read(kGevDeviceGateway, buffer, 8), GC_ERR_NOT_IMPLEMENTED);
    // This record is a full error line naming the function and code, unlike the refusals below,
    // which store only the short text of their code.
    EXPECT_TRUE(
        IsErrorLine(Top(), "GenTL::DeviceRegImpl::GetGevDeviceGateway_Reg", "GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)"));
    EXPECT_EQ(Read(kActionCommandFireCommand, buffer, 8), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(Top(), "Access denied");
    EXPECT_EQ(Write(kDeviceID, buffer, 8), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(Top(), "Access denied");
    EXPECT_EQ(Write(kModuleDocumentAddress, buffer, 8), GC_ERR_ACCESS_DENIED);
    // The first four addresses are gaps between or behind registers. 0x0101 lies inside the 512
    // bytes that the document gives DeviceID at 0x0100, so its refusal shows that the dispatch
    // matches start addresses exactly and offers no access at an offset.
    for (uint64_t unknown : {0x0600u, 0x0800u, 0x1300u, 0x2000u, 0x0101u}) {
        EXPECT_EQ(Read(unknown, buffer, 8), GC_ERR_INVALID_ADDRESS) << std::hex << unknown;
        EXPECT_EQ(Top(), "Address is invalid");
    }
    size_t size = 8;
    EXPECT_EQ(device_->ReadPort(kDeviceType, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Top(), "Invalid Parameter");
    EXPECT_EQ(device_->ReadPortStacked(nullptr, nullptr), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_TRUE(IsErrorLine(Top(), "GenTL::DeviceGev::ReadPortStacked", "GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)"));
}

// The default fake device accepts 3 and refuses 4, so its streams are 0 to 3. The value -1 is
// taken too and means that no stream is selected, after which reading the stream ID fails with an
// invalid index.
TEST_F(DevicePort, TheSelectorTakesOnlyStreamsTheDeviceHas) {
    ASSERT_EQ(WriteValue<int64_t>(kStreamSelector, 3), 0);
    EXPECT_EQ(ReadInt64(kStreamSelector), 3);
    char id[8] = {};
    ASSERT_EQ(Read(kStreamID, id, sizeof id), 0);
    // The stream ID is the selected index written as text.
    EXPECT_STREQ(id, "3");

    ClearStoredError();
    EXPECT_EQ(WriteValue<int64_t>(kStreamSelector, 4), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(Top(), "Invalid index");
    EXPECT_EQ(ReadInt64(kStreamSelector), 3) << "a refused write changed the selection";

    ASSERT_EQ(WriteValue<int64_t>(kStreamSelector, -1), 0);
    EXPECT_EQ(ReadInt64(kStreamSelector), -1);
    EXPECT_EQ(Read(kStreamID, id, sizeof id), GC_ERR_INVALID_INDEX);

    // Only the low 4 bytes count; fewer than 4 are refused without a record.
    ASSERT_EQ(WriteValue<int64_t>(kStreamSelector, int64_t{0x700000002}), 0);
    // Of 0x700000002 the low four bytes are 2. The 7 above them is dropped on the write and does
    // not return on the 8-byte read.
    EXPECT_EQ(ReadInt64(kStreamSelector), 2);
    // The failed StreamID read above left an entry; without this the check for an empty store
    // would fail.
    ClearStoredError();
    const int16_t shortValue = 1;
    EXPECT_EQ(Write(kStreamSelector, &shortValue, 2), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_TRUE(StoredEntries().empty());
}

// A selection the map takes is persisted under the camera's serial number, the
// bytes given and no more; a refused one is not, so it cannot come back at the
// next open.
TEST_F(DevicePort, OnlyAnAcceptedSelectorIsPersisted) {
    tavric::testing::ScopedWorkDir dir;
    StartProducerLogging();
    // The lambda below dereferences these settings, so the test stops here if starting the logging
    // did not provide them.
    ASSERT_NE(CurrentPersistentSettings(), nullptr);
    // Walks from the serial number to the selector in the serialized JSON. A missing key throws,
    // so it can be called only after a first accepted selection.
    auto persisted = [] {
        const auto doc = nlohmann::json::parse(CurrentPersistentSettings()->Serialize());
        return doc.at("SN0001").at("StreamSelector").get<int64_t>();
    };
    ASSERT_EQ(WriteValue<int64_t>(kStreamSelector, 2), 0);
    EXPECT_EQ(persisted(), 2);
    EXPECT_EQ(WriteValue<int64_t>(kStreamSelector, 9), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(persisted(), 2) << "a refused selector was persisted";
    const uint8_t one[1] = {3};
    EXPECT_EQ(Write(kStreamSelector, one, 1), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(persisted(), 2) << "a refused short write was persisted";
    // Four bytes are a whole selector: taken, and persisted zero-extended without
    // reading past them.
    auto four = std::make_unique<uint8_t[]>(4);
    // The heap block is exactly four bytes and starts zeroed, so setting the first byte makes a
    // little-endian 1. An access past the fourth byte would leave the allocation, where a memory
    // checker can see it.
    four[0] = 1;
    ASSERT_EQ(Write(kStreamSelector, four.get(), 4), 0);
    EXPECT_EQ(persisted(), 1);
    // Of the negative values only -1 has a meaning; -2 is refused like an index that is too high.
    EXPECT_EQ(WriteValue<int64_t>(kStreamSelector, -2), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(persisted(), 1);

    // Opening the camera again replays the persisted selection, not the refused one.
    device_->Close();
    // A new handle with the same serial number. Settings are filed under the serial, which is how
    // a different module object finds the selection made before. The member dev_ still names the
    // first handle, so the heartbeat register is set through the new one.
    DeviceHandle* again = hal_.NewDevice("SN0001");
    hal_.SetReg(again, DeviceRegisters::kHeartbeatTimeout, 3000);
    device_ = std::make_unique<DeviceGev>(&hal_, "if0", parent_, again);
    ASSERT_EQ(device_->Open(DEVICE_ACCESS_READONLY, kOwnHandle), 0);
    EXPECT_EQ(ReadInt64(kStreamSelector), 1);
    StopProducerLogging();
}

// The dispatch's edge cases on a device with all five streams (the driver's).
TEST_F(DevicePort, EdgesOfTheDispatchWithFiveStreams) {
    device_->Close();
    // Switched on before the new device is made and opened, because the fixture's device has fewer
    // streams.
    hal_.SetLwfActive(true);
    DeviceHandle* five = hal_.NewDevice("SN0001");
    hal_.SetReg(five, DeviceRegisters::kHeartbeatTimeout, 3000);
    device_ = std::make_unique<DeviceGev>(&hal_, "if0", parent_, five);
    ASSERT_EQ(device_->Open(DEVICE_ACCESS_READONLY, kOwnHandle), 0);
    uint32_t streams = 0;
    ASSERT_EQ(device_->GetNumDataStreams(&streams), 0);
    ASSERT_EQ(streams, 5u);

    for (uint64_t available : {kGevDeviceGatewayAvailable, kStreamIDAvailable}) {
        uint8_t buffer[8];
        std::memset(buffer, 0xFF, sizeof buffer);
        size_t size = 0;
        ASSERT_EQ(Read(available, buffer, 8, &size), 0) << std::hex << available;
        EXPECT_EQ(size, 4u);
        // Comparing all eight bytes checks both halves at once: four written zeros and four
        // untouched fill bytes. The stream ID register announces zero here although the device has
        // five streams.
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), (std::vector<uint8_t>{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    }

    size_t size = 0;
    ASSERT_EQ(WriteValue<int64_t>(kStreamSelector, 2), 0);
    int64_t two = 2;
    ASSERT_EQ(Write(kStreamSelector, &two, 8, &size), 0);
    EXPECT_EQ(size, 8u);
    // Five streams have the indexes 0 to 4, so 5 is the first one out of range.
    EXPECT_EQ(WriteValue<int64_t>(kStreamSelector, 5), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(ReadInt64(kStreamSelector), 2);
    char id[8] = {};
    ASSERT_EQ(Read(kStreamID, id, sizeof id), 0);
    EXPECT_STREQ(id, "2");
    ASSERT_EQ(WriteValue<int64_t>(kStreamSelector, -1), 0);
    EXPECT_EQ(Read(kStreamID, id, sizeof id), GC_ERR_INVALID_INDEX);

    uint8_t buffer[8] = {};
    EXPECT_EQ(Read(kActionCommandFireCommand, buffer, 8), GC_ERR_ACCESS_DENIED);
    const uint64_t key = 0x1122334455667788;
    ASSERT_EQ(WriteValue(kActionCommandDeviceKey, key), 0);
    std::memset(buffer, 0xEE, sizeof buffer);
    ASSERT_EQ(Read(kActionCommandDeviceKey, buffer, 8, &size), 0);
    EXPECT_EQ(size, 8u);
    // The key register keeps four bytes. Of 0x1122334455667788 the low half 0x55667788 remains,
    // read back lowest byte first, and the rest of the buffer keeps its 0xEE. The size still says
    // 8, so for this register it does not tell how much was written.
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8),
              (std::vector<uint8_t>{0x88, 0x77, 0x66, 0x55, 0xEE, 0xEE, 0xEE, 0xEE}));
    // Three bytes are fewer than the four the key needs.
    EXPECT_EQ(Read(kActionCommandDeviceKey, buffer, 3), GC_ERR_BUFFER_TOO_SMALL);

    const struct {
        uint64_t address;
        size_t written;
    } widths[] = {{kGevDeviceSubnetMask, 4}, {kGevDeviceIPAddress, 8}, {kGevDeviceMACAddress, 8}};
    for (const auto& w : widths) {
        std::memset(buffer, 0xEE, sizeof buffer);
        ASSERT_EQ(Read(w.address, buffer, 8, &size), 0) << std::hex << w.address;
        EXPECT_EQ(size, w.written);
        for (size_t i = w.written; i < 8; ++i) EXPECT_EQ(buffer[i], 0xEE) << std::hex << w.address << " byte " << i;
    }
    for (uint64_t unknown : {0x0600u, 0x0800u, 0x1300u, 0x2000u}) {
        EXPECT_EQ(Read(unknown, buffer, 8), GC_ERR_INVALID_ADDRESS) << std::hex << unknown;
        // A write to an unknown address is an address error, not the denied access that a
        // read-only register gives.
        EXPECT_EQ(Write(unknown, buffer, 8), GC_ERR_INVALID_ADDRESS) << std::hex << unknown;
    }
}

// Values written to the action registers are only stored. Nothing is sent until the fire register
// is written, which then issues one command carrying all four of them.
TEST_F(DevicePort, ActionRegistersKeepTheirValuesAndFireOneCommand) {
    const uint64_t deviceKey = 0xFFFFFFFF00000011;  // the upper bytes are not the key's
    ASSERT_EQ(WriteValue(kActionCommandDeviceKey, deviceKey), 0);
    ASSERT_EQ(WriteValue<uint64_t>(kActionCommandGroupKey, 0x22), 0);
    ASSERT_EQ(WriteValue<uint64_t>(kActionCommandGroupMask, 0x33), 0);
    // This value needs more than 32 bits and must arrive whole, while the device key above is cut
    // to its low four bytes.
    ASSERT_EQ(WriteValue<uint64_t>(kActionCommandExecuteTime, 0x123456789A), 0);
    uint32_t key = 0;
    size_t size = 0;
    ASSERT_EQ(Read(kActionCommandDeviceKey, &key, 8, &size), 0);
    EXPECT_EQ(key, 0x11u);
    EXPECT_EQ(size, 8u) << "a field read leaves the size as passed";
    ClearStoredError();
    // The name counts the bytes. The value 5 differs from the stored 0x11, so a short write that
    // got through would show in the read below.
    const uint16_t two = 5;
    EXPECT_EQ(Write(kActionCommandDeviceKey, &two, 2), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_TRUE(StoredEntries().empty());
    ASSERT_EQ(Read(kActionCommandDeviceKey, &key, 4), 0);
    EXPECT_EQ(key, 0x11u);

    const uint8_t any = 0;
    // One byte of zero is enough to fire: the write itself is the trigger, not the value 1 that
    // the document gives as its CommandValue.
    ASSERT_EQ(Write(kActionCommandFireCommand, &any, 1), 0);
    const auto actions = hal_.Actions();
    ASSERT_EQ(actions.size(), 1u);
    // The order is device key, group key, group mask, execute time.
    EXPECT_EQ(actions[0], std::make_tuple(0x11u, 0x22u, 0x33u, uint64_t{0x123456789A}));
}

TEST_F(DevicePort, AccessStatusKeyAndProtocolReachTheDevice) {
    ASSERT_EQ(WriteValue<int64_t>(kDeviceAccessStatus, DEVICE_ACCESS_STATUS_READWRITE), 0);
    // Writing the status through the port takes control on the device too, as the same write does
    // through SetInfo.
    EXPECT_EQ(hal_.Reg(dev_, DeviceRegisters::kCcp), 0x2u);
    int32_t status = 0;
    ASSERT_EQ(Read(kDeviceAccessStatus, &status, 8), 0);
    EXPECT_EQ(status, DEVICE_ACCESS_STATUS_READWRITE);

    hal_.ClearLog();
    ASSERT_EQ(WriteValue<uint64_t>(kCcpSwitchoverKey, 0xABCD00AB), 0);
    // 0xABCD00AB is cut to 0x00AB before it reaches the device register.
    EXPECT_EQ(hal_.Reg(dev_, DeviceRegisters::kSwitchoverKey), 0xABu) << "only the low 16 bits are the key";
    uint8_t key[8];
    std::memset(key, 0xEE, sizeof key);
    ASSERT_EQ(Read(kCcpSwitchoverKey, key, 8), 0);
    EXPECT_EQ(key[0], 0xAB);
    EXPECT_EQ(key[1], 0x00);
    EXPECT_EQ(key[2], 0xEE) << "a switchover-key read writes 2 bytes";
    // A key needs two bytes, so one is refused.
    EXPECT_EQ(Write(kCcpSwitchoverKey, key, 1), GC_ERR_BUFFER_TOO_SMALL);

    ASSERT_EQ(WriteValue<int64_t>(kDeviceStreamProtocol, kProtocolGvrsp), 0);
    EXPECT_EQ(ReadInt64(kDeviceStreamProtocol), kProtocolGvsp) << "GVRSP without a provider reads back as GVSP";
    // Masked, because only this bit of the configuration register matters here. The fallback has
    // to reach the device as well as the value read back.
    EXPECT_EQ(hal_.Reg(dev_, DeviceRegisters::kGvspConfiguration) & kGvspConfigGvsp, kGvspConfigGvsp);
    // The name counts the bytes; 3 itself is a protocol the document lists. Unlike the stream
    // selector, which accepts four bytes, this register insists on all eight.
    const int32_t four = 3;
    EXPECT_EQ(Write(kDeviceStreamProtocol, &four, 4), GC_ERR_BUFFER_TOO_SMALL);

    ASSERT_EQ(WriteValue<int64_t>(kDeviceEndianessMechanism, 1), 0);
    EXPECT_EQ(ReadInt64(kDeviceEndianessMechanism), 1);
    const uint8_t on = 1;
    ASSERT_EQ(Write(kStreamMultipartEnable, &on, 1), 0);
    uint8_t flag = 0;
    ASSERT_EQ(Read(kStreamMultipartEnable, &flag, 8), 0);
    EXPECT_EQ(flag, 1);
}

// The URL has 95 characters, so the announced size is 96 with the terminating zero, and a buffer
// of 95 is refused. GetPortURL and GetPortURLInfo must give the same text.
TEST_F(DevicePort, TheUrlNamesTheDocumentWithItsLength) {
    size_t size = 0;
    ASSERT_EQ(device_->GetPortURL(nullptr, &size), 0);
    EXPECT_EQ(size, 96u);
    char url[128];
    size = 95;
    EXPECT_EQ(device_->GetPortURL(url, &size), GC_ERR_BUFFER_TOO_SMALL);
    size = 96;
    ASSERT_EQ(device_->GetPortURL(url, &size), 0);
    EXPECT_STREQ(url, kUrl);
    uint32_t count = 0;
    ASSERT_EQ(device_->GetNumPortURLs(&count), 0);
    EXPECT_EQ(count, 1u);
    INFO_DATATYPE type;
    size = sizeof url;
    ASSERT_EQ(device_->GetPortURLInfo(0, URL_INFO_URL, &type, url, &size), 0);
    EXPECT_STREQ(url, kUrl);

    std::string doc(kDeviceDocumentLength, '\0');
    // A buffer of exactly the document's length is enough, so no terminating zero is added.
    ASSERT_EQ(Read(kModuleDocumentAddress, doc.data(), doc.size()), 0);
    EXPECT_EQ(doc, std::string(DeviceDocument()));
    std::string shortBuffer(kDeviceDocumentLength - 1, 'z');
    EXPECT_EQ(Read(kModuleDocumentAddress, shortBuffer.data(), shortBuffer.size()), GC_ERR_BUFFER_TOO_SMALL);
    // The document is delivered whole or not at all: a buffer one byte short keeps its filler.
    EXPECT_EQ(shortBuffer, std::string(kDeviceDocumentLength - 1, 'z'));
}

// ---- the document ----

TEST(DeviceDocument, IsOneLineOfWellFormedXmlOfItsAnnouncedLength) {
    const std::string_view doc = DeviceDocument();
    // This is the 8CCF of the port URL in decimal. An edit that changes the length has to change
    // both.
    EXPECT_EQ(doc.size(), 36047u);
    EXPECT_EQ(doc.find('\n'), std::string_view::npos);
    EXPECT_EQ(doc.find('\0'), std::string_view::npos);
    // The XML declaration is 38 characters long and must start at the first byte, with no byte
    // order mark before it.
    EXPECT_EQ(doc.substr(0, 38), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    tavric::testing::ScopedWorkDir dir;
    std::ofstream("device.xml", std::ios::binary) << doc;
    // Well-formedness is judged by the external xmllint, which must be on the search path. If it
    // is missing, the shell's exit status is not zero and the test fails instead of being skipped.
    // A result of -1 would mean that no shell could be started.
    const int status = std::system("xmllint --noout device.xml 2>xmllint.err");
    ASSERT_NE(status, -1);
    EXPECT_EQ(WEXITSTATUS(status), 0) << tavric::testing::ReadFile("xmllint.err");
}

// One expected node, with every field held as text. Addresses are compared as spelled, so 0x0100
// and 0x100 differ. An empty visibility, access mode or address switches its check off; it does
// not assert that the element is absent.
struct NodeCase {
    const char* name;
    const char* type;
    const char* ns;
    const char* visibility;  // "" when the node has none
    const char* imposed;     // "" when none
    const char* address;     // registers only
    const char* length;
    const char* access;
};

TEST(DeviceDocument, DeclaresEveryNodeOfTheMap) {
    pugi::xml_document xml;
    const std::string_view doc = DeviceDocument();
    ASSERT_TRUE(xml.load_buffer(doc.data(), doc.size()));
    const pugi::xml_node root = xml.child("RegisterDescription");
    ASSERT_TRUE(root);
    EXPECT_STREQ(root.attribute("ModelName").value(), "SFNC_Camera");
    EXPECT_STREQ(root.attribute("VendorName").value(), "Generic");
    EXPECT_STREQ(root.attribute("StandardNameSpace").value(), "None");
    EXPECT_STREQ(root.attribute("SchemaMajorVersion").value(), "1");
    EXPECT_STREQ(root.attribute("SchemaMinorVersion").value(), "1");
    EXPECT_STREQ(root.attribute("ProductGuid").value(), "11111111-2222-3333-4444-555555555555");
    EXPECT_STREQ(root.attribute("VersionGuid").value(), "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
    EXPECT_STREQ(root.attribute("xmlns").value(), "http://www.genicam.org/GenApi/Version_1_1");

    // Searches the direct children of the root. For an unknown name pugixml returns an empty node
    // whose texts are empty strings, so a missing node fails a comparison and does not crash.
    auto node = [&](const char* name) { return root.find_child_by_attribute("Name", name); };
    // Most features come as a pair: the node a user sees, with its visibility, and a register node
    // ending in _Reg that holds address, length and access mode. String features are registers
    // themselves and have no partner.
    const NodeCase nodes[] = {
        {"DeviceID", "StringReg", "Standard", "", "", "0x0100", "512", "RO"},
        {"DeviceSerialNumber", "StringReg", "Standard", "", "", "0x0200", "512", "RO"},
        {"DeviceUserID", "StringReg", "Standard", "", "", "0x0300", "512", "RO"},
        {"DeviceVendorName", "StringReg", "Standard", "", "", "0x0400", "512", "RO"},
        {"DeviceModelName", "StringReg", "Standard", "", "", "0x0500", "512", "RO"},
        {"DeviceVersion", "StringReg", "Standard", "", "", "0x0700", "512", "RO"},
        {"DeviceType", "Enumeration", "Standard", "Expert", "RO", "", "", ""},
        {"DeviceType_Reg", "IntReg", "Standard", "", "", "0x0900", "8", "RO"},
        {"DeviceDisplayName", "StringReg", "Standard", "", "", "0x1000", "512", "RO"},
        {"DeviceAccessStatus", "Enumeration", "Standard", "Beginner", "RW", "", "", ""},
        {"DeviceAccessStatus_Reg", "IntReg", "Standard", "", "", "0x1100", "8", "RW"},
        {"GevDeviceIPAddress", "Integer", "Standard", "Expert", "RO", "", "", ""},
        {"GevDeviceIPAddress_Reg", "IntReg", "Standard", "", "", "0x1400", "8", "RO"},
        {"GevDeviceSubnetMask", "Integer", "Standard", "Expert", "RO", "", "", ""},
        {"GevDeviceSubnetMask_Reg", "IntReg", "Standard", "", "", "0x1500", "8", "RO"},
        {"GevDeviceMACAddress", "Integer", "Standard", "Expert", "RO", "", "", ""},
        {"GevDeviceMACAddress_Reg", "IntReg", "Standard", "", "", "0x1600", "8", "RO"},
        {"GevDeviceGateway", "Integer", "Standard", "Expert", "RO", "", "", ""},
        {"GevDeviceGateway_Reg", "IntReg", "Standard", "", "", "0x1700", "8", "RO"},
        {"GevDeviceGateway_Available_Reg", "IntReg", "Standard", "", "", "0x1701", "8", "RO"},
        {"CcpSwitchoverKey", "Integer", "Custom", "Expert", "RW", "", "", ""},
        {"CcpSwitchoverKey_Reg", "IntReg", "Custom", "", "", "0x5000", "8", "RW"},
        {"DeviceEndianessMechanism", "Enumeration", "Standard", "Expert", "RW", "", "", ""},
        {"DeviceEndianessMechanism_Reg", "IntReg", "Standard", "", "", "0x1200", "8", "RW"},
        {"DeviceStreamProtocol", "Enumeration", "Standard", "Expert", "RW", "", "", ""},
        {"DeviceStreamProtocol_Reg", "IntReg", "Standard", "", "", "0x6000", "8", "RW"},
        {"StreamSelector", "Integer", "Standard", "Beginner", "RW", "", "", ""},
        {"StreamSelector_Reg", "IntReg", "Standard", "", "", "0x1800", "8", "RW"},
        {"StreamID", "StringReg", "Standard", "", "", "0x1900", "512", "RO"},
        {"StreamID_Available_Reg", "IntReg", "Standard", "", "", "0x1901", "8", "RO"},
        {"ActionCommandFireCommand", "Command", "Custom", "Expert", "WO", "", "", ""},
        {"ActionCommandFireCommand_Reg", "IntReg", "Custom", "", "", "0x4000", "8", "WO"},
        {"ActionCommandDeviceKey", "Integer", "Custom", "Expert", "RW", "", "", ""},
        {"ActionCommandDeviceKey_Reg", "IntReg", "Custom", "", "", "0x4200", "8", "RW"},
        {"ActionCommandGroupKey", "Integer", "Custom", "Expert", "RW", "", "", ""},
        {"ActionCommandGroupKey_Reg", "IntReg", "Custom", "", "", "0x4300", "8", "RW"},
        {"ActionCommandGroupMask", "Integer", "Custom", "Expert", "RW", "", "", ""},
        {"ActionCommandGroupMask_Reg", "IntReg", "Custom", "", "", "0x4400", "8", "RW"},
        {"ActionCommandExecuteTime", "Integer", "Custom", "Expert", "RW", "", "", ""},
        {"ActionCommandExecuteTime_Reg", "IntReg", "Custom", "", "", "0x4600", "8", "RW"},
        {"MultipartFeaturesImplementedEnable", "Boolean", "Custom", "Invisible", "RW", "", "", ""},
        {"MultipartFeatures_Implemented_Enable_Reg", "IntReg", "Custom", "", "", "0x4700", "8", "RW"},
        {"StreamMultipartEnable", "Boolean", "Custom", "Expert", "RW", "", "", ""},
        {"StreamMultipartEnable_Reg", "IntReg", "Custom", "", "", "0x4800", "8", "RW"},
        {"DevicePort", "Port", "Standard", "Invisible", "RW", "", "", ""},
    };
    for (const NodeCase& c : nodes) {
        SCOPED_TRACE(c.name);
        const pugi::xml_node n = node(c.name);
        // Without this stop, a missing node would produce a failure for each field instead of one
        // clear message.
        ASSERT_TRUE(n);
        EXPECT_STREQ(n.name(), c.type);
        EXPECT_STREQ(n.attribute("NameSpace").value(), c.ns);
        if (*c.visibility) {
            EXPECT_STREQ(n.child_value("Visibility"), c.visibility);
        }
        if (*c.imposed) {
            EXPECT_STREQ(n.child_value("ImposedAccessMode"), c.imposed);
        }
        // The address marks a row as a register, and length, access mode and port are checked only
        // then.
        if (*c.address) {
            EXPECT_STREQ(n.child_value("Address"), c.address);
            EXPECT_STREQ(n.child_value("Length"), c.length);
            EXPECT_STREQ(n.child_value("AccessMode"), c.access);
            EXPECT_STREQ(n.child_value("pPort"), "DevicePort");
        }
        // Byte order matters for numbers only, so string registers are left out. It agrees with
        // the port, which delivers values lowest byte first.
        if (std::string(c.type) == "IntReg") {
            EXPECT_STREQ(n.child_value("Endianess"), "LittleEndian");
        }
    }
    // Value features point at their registers; availability and selection.
    EXPECT_STREQ(node("GevDeviceGateway").child_value("pIsAvailable"), "GevDeviceGateway_Available_Reg");
    EXPECT_STREQ(node("StreamID").child_value("pIsAvailable"), "StreamID_Available_Reg");
    // This feature is offered only while the register behind the "implemented" flag reads nonzero,
    // so the two multipart registers depend on each other.
    EXPECT_STREQ(node("StreamMultipartEnable").child_value("pIsAvailable"), "MultipartFeatures_Implemented_Enable_Reg");
    EXPECT_STREQ(node("StreamSelector").child_value("pSelected"), "StreamID");
    EXPECT_STREQ(node("GevDeviceIPAddress").child_value("Representation"), "IPV4Address");
    EXPECT_STREQ(node("GevDeviceMACAddress").child_value("Representation"), "MACAddress");
    EXPECT_STREQ(node("ActionCommandFireCommand").child_value("CommandValue"), "1");
    EXPECT_STREQ(node("MultipartFeatures_Implemented_Enable_Reg").child_value("Sign"), "Unsigned");
    EXPECT_STREQ(node("MultipartFeatures_Implemented_Enable_Reg").child_value("Cachable"), "NoCache");
    EXPECT_STREQ(node("DeviceType_Reg").child_value("Sign"), "Signed");

    // The numbers are those the port exchanges. Read-only is 2 here, for example, so a consumer
    // shows that entry when the access status register answers 2.
    const struct {
        const char* enumeration;
        std::vector<std::pair<std::string, int>> entries;
    } enums[] = {
        {"DeviceType",
         {{"GigEVision", 0},
          {"CameraLink", 1},
          {"CameraLinkHS", 2},
          {"CoaXPress", 3},
          {"USB3Vision", 4},
          {"Custom", 5}}},
        {"DeviceAccessStatus", {{"Unknown", 0}, {"ReadWrite", 1}, {"ReadOnly", 2}, {"NoAccess", 3}}},
        {"DeviceEndianessMechanism", {{"Legacy", 0}, {"Standard", 1}}},
        {"DeviceStreamProtocol", {{"Automatic", 0}, {"GVSP", 1}, {"GVRSP", 2}, {"Legacy", 3}}},
    };
    for (const auto& e : enums) {
        SCOPED_TRACE(e.enumeration);
        std::vector<std::pair<std::string, int>> found;
        for (pugi::xml_node entry : node(e.enumeration).children("EnumEntry"))
            found.emplace_back(entry.child_value("Symbolic"), std::stoi(entry.child_value("Value")));
        // Compares whole lists, so a missing, extra or reordered entry fails as well as a wrong
        // number.
        EXPECT_EQ(found, e.entries);
        // An enumeration must take its value from the register of its own name: DeviceType from
        // DeviceType_Reg.
        EXPECT_STREQ(node(e.enumeration).child_value("pValue"), (std::string(e.enumeration) + "_Reg").c_str());
    }

    // Categories form the tree a consumer browses: Root lists the other five, and those list the
    // features. Register nodes do not appear in it.
    const struct {
        const char* category;
        const char* ns;
        const char* visibility;
        std::vector<std::string> features;
    } categories[] = {
        {"Root",
         "Standard",
         "Beginner",
         {"DeviceInformation", "DeviceControl", "StreamEnumeration", "ActionCommandControl", "MultipartFeatures"}},
        {"DeviceInformation",
         "Standard",
         "Beginner",
         {"DeviceID", "DeviceSerialNumber", "DeviceUserID", "DeviceVendorName", "DeviceModelName", "DeviceVersion",
          "DeviceType", "DeviceDisplayName", "DeviceAccessStatus", "GevDeviceIPAddress", "GevDeviceSubnetMask",
          "GevDeviceMACAddress", "GevDeviceGateway"}},
        {"DeviceControl",
         "Standard",
         "Beginner",
         {"CcpSwitchoverKey", "DeviceEndianessMechanism", "DeviceStreamProtocol"}},
        {"StreamEnumeration", "Standard", "Beginner", {"StreamSelector", "StreamID"}},
        {"ActionCommandControl",
         "Custom",
         "Expert",
         {"ActionCommandFireCommand", "ActionCommandDeviceKey", "ActionCommandGroupKey", "ActionCommandGroupMask",
          "ActionCommandExecuteTime"}},
        {"MultipartFeatures", "Custom", "Beginner", {"MultipartFeaturesImplementedEnable", "StreamMultipartEnable"}},
    };
    for (const auto& c : categories) {
        SCOPED_TRACE(c.category);
        const pugi::xml_node n = node(c.category);
        ASSERT_TRUE(n);
        EXPECT_STREQ(n.name(), "Category");
        EXPECT_STREQ(n.attribute("NameSpace").value(), c.ns);
        EXPECT_STREQ(n.child_value("Visibility"), c.visibility);
        EXPECT_STREQ(n.child_value("ImposedAccessMode"), "RO");
        std::vector<std::string> features;
        for (pugi::xml_node f : n.children("pFeature")) features.emplace_back(f.child_value());
        // The order counts too, since it is the order in which the document lists the features.
        EXPECT_EQ(features, c.features);
    }
    // Nothing more: every register node is one of the map's.
    size_t registers = 0;
    for (pugi::xml_node n : root.children())
        if (std::string(n.name()) == "IntReg" || std::string(n.name()) == "StringReg") ++registers;
    // The node table holds 8 string and 19 integer registers, each already found by name. A total
    // of 27 therefore leaves no room for one the table does not know; a new register needs a row
    // there and a higher count here.
    EXPECT_EQ(registers, 27u);
}

}  // namespace
