// The buffer module's port stubs and the device module base: its info answers, its
// refusals, and calls through either of its two IBaseModule parts.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gentl/modules/buffer.h"
#include "gentl/modules/device.h"
#include "stored_error.h"

using namespace GenTL;
using tavric::testing::IsErrorLine;
using tavric::testing::StoredEntries;

namespace {

// Exercises the buffer module and the plain device module in memory, with no camera or network. A
// test calls a module, checks the returned code, and for a refusal passes the code, the function
// name and the text to ExpectOneLine, which wants exactly one stored error entry that matches all
// three. Where a module has two IBaseModule parts, the calls are made through both, so an override
// that covers just one of them shows up. Output variables start with recognisable values, so a
// refusal that writes to them or a success that leaves them alone is noticed.
void ExpectOneLine(GC_ERROR code, const std::string& function, const std::string& text) {
    auto stored = StoredEntries();
    // The fatal form is needed here because the next lines index stored[0], which does not exist
    // when nothing was recorded. It leaves this helper only; the calling test goes on.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].code, code);
    EXPECT_TRUE(IsErrorLine(stored[0].message, function, text)) << stored[0].message;
}

TEST(Buffer, NewBufferIsDiscardedWithEmptyFields) {
    Buffer b;
    EXPECT_EQ(b.state.load(), BufferState::Discarded);
    // Pins the numeric value as well as the enumerator, so reordering the enum breaks this test
    // even though the line above still passes.
    EXPECT_EQ(static_cast<int32_t>(b.state.load()), 5);
    EXPECT_EQ(b.base, nullptr);
    EXPECT_EQ(b.size, 0u);
    EXPECT_EQ(b.hostReceiveTime, 0u);
    EXPECT_EQ(b.pixelFormatNamespace, 0u);
    EXPECT_FALSE(b.consumerMemory);
    EXPECT_TRUE(b.resendRequests.empty());
}

TEST(Buffer, EveryPortStubRecordsNotImplementedUnderItsOwnName) {
    Buffer b;
    uint8_t bytes[8] = {};
    // Passed by address to the stubs as an in/out length, and compared again after the loops.
    size_t size = sizeof bytes;
    INFO_DATATYPE type = -1;
    EVENT_HANDLE event = nullptr;
    size_t count = 1;
    // Pairs the name expected in the error entry with the call that must produce it. GetPortInfo
    // appears twice, once with a buffer and once with a null one, because a pure size query has to
    // be refused like a real read.
    const std::vector<std::pair<const char*, std::function<GC_ERROR(IBaseModule*)>>> stubs = {
        {"ReadPort", [&](IBaseModule* p) { return p->ReadPort(0, bytes, &size); }},
        {"WritePort", [&](IBaseModule* p) { return p->WritePort(0, bytes, &size); }},
        {"GetPortURL", [&](IBaseModule* p) { return p->GetPortURL(nullptr, &size); }},
        {"GetPortInfo", [&](IBaseModule* p) { return p->GetPortInfo(PORT_INFO_ID, &type, bytes, &size); }},
        {"GetPortInfo", [&](IBaseModule* p) { return p->GetPortInfo(PORT_INFO_VENDOR, &type, nullptr, &size); }},
        {"RegisterEvent", [&](IBaseModule* p) { return p->RegisterEvent(EVENT_NEW_BUFFER, &event); }},
        {"UnregisterEvent", [&](IBaseModule* p) { return p->UnregisterEvent(EVENT_NEW_BUFFER); }},
        {"GetPortURLInfo", [&](IBaseModule* p) { return p->GetPortURLInfo(0, URL_INFO_URL, &type, bytes, &size); }},
        {"ReadPortStacked", [&](IBaseModule* p) { return p->ReadPortStacked(nullptr, &count); }},
        {"WritePortStacked", [&](IBaseModule* p) { return p->WritePortStacked(nullptr, &count); }},
    };
    // A Buffer contains two separate IBaseModule subobjects, one under IBuffer and one under
    // BaseModule. A direct cast to IBaseModule would be ambiguous, so the inner cast picks the
    // branch first. With 10 table entries and 2 parts, the body runs 20 times.
    for (IBaseModule* part : {static_cast<IBaseModule*>(static_cast<IBuffer*>(&b)),
                              static_cast<IBaseModule*>(static_cast<BaseModule*>(&b))}) {
        for (const auto& [op, call] : stubs) {
            SCOPED_TRACE(op);
            EXPECT_EQ(call(part), GC_ERR_NOT_IMPLEMENTED);
            // The entry must name Buffer itself, for example GenTL::Buffer::ReadPort, whichever
            // part the call came through.
            ExpectOneLine(GC_ERR_NOT_IMPLEMENTED, std::string("GenTL::Buffer::") + op,
                          "GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)");
        }
    }
    // After all the refused calls the shared outputs must still hold their starting values: 8, -1
    // and 1.
    EXPECT_EQ(size, sizeof bytes);
    EXPECT_EQ(type, -1);
    EXPECT_EQ(count, 1u);
}

TEST(Buffer, GetNumPortURLsAnswersZero) {
    Buffer b;
    // Starts at 7 so that the zero checked below must have been written by the call.
    uint32_t n = 7;
    EXPECT_EQ(static_cast<BaseModule&>(b).GetNumPortURLs(&n), 0);
    EXPECT_EQ(n, 0u);
    // Unlike the stubs, this method is implemented, so a null output pointer is reported as a bad
    // parameter and not as a missing feature.
    EXPECT_EQ(b.GetNumPortURLs(nullptr), GC_ERR_INVALID_PARAMETER);
    ExpectOneLine(GC_ERR_INVALID_PARAMETER, "GenTL::Buffer::GetNumPortURLs", "piNumURLs==nullptr");
}

// A device as its derived constructor would describe it.
class DescribedDevice : public Device {
public:
    // Fills the inherited fields directly, without a camera. The m_portInfo values feed both the
    // device info and the port info answers, which is why the tests below can expect the same
    // strings from GetInfo and GetPortInfo.
    DescribedDevice() {
        m_portInfo.id = "EMU0001";
        m_portInfo.vendor = "Vendor";
        m_portInfo.model = "Model";
        m_portInfo.module = "TLDevice";
        m_portInfo.version = "2.3";
        m_displayName = "Model ( EMU0001 ) ";
        m_accessStatus = DEVICE_ACCESS_STATUS_READWRITE;
        m_userDefinedName = "left";
        m_serialNumber = "EMU0001";
        m_timestampFrequency = 1000000000;
    }
};

TEST(Device, GetInfoAnswersTheTenStandardCommands) {
    // One expected answer. String commands are compared with text and the numeric ones with
    // number; the field that does not apply stays empty or 0.
    struct Row {
        DEVICE_INFO_CMD cmd;
        INFO_DATATYPE type;
        std::string text;
        uint64_t number;
    };
    // The GEV row has no counterpart in DescribedDevice, so that answer comes from Device itself.
    // The display name keeps its trailing blank: 18 characters, hence a reported size of 19.
    const std::vector<Row> rows = {
        {DEVICE_INFO_ID, INFO_DATATYPE_STRING, "EMU0001", 0},
        {DEVICE_INFO_VENDOR, INFO_DATATYPE_STRING, "Vendor", 0},
        {DEVICE_INFO_MODEL, INFO_DATATYPE_STRING, "Model", 0},
        {DEVICE_INFO_TLTYPE, INFO_DATATYPE_STRING, "GEV", 0},
        {DEVICE_INFO_DISPLAYNAME, INFO_DATATYPE_STRING, "Model ( EMU0001 ) ", 0},
        {DEVICE_INFO_ACCESS_STATUS, INFO_DATATYPE_INT32, "", 1},
        {DEVICE_INFO_USER_DEFINED_NAME, INFO_DATATYPE_STRING, "left", 0},
        {DEVICE_INFO_SERIAL_NUMBER, INFO_DATATYPE_STRING, "EMU0001", 0},
        {DEVICE_INFO_VERSION, INFO_DATATYPE_STRING, "2.3", 0},
        {DEVICE_INFO_TIMESTAMP_FREQUENCY, INFO_DATATYPE_UINT64, "", 1000000000},
    };
    DescribedDevice d;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cmd);
        INFO_DATATYPE type = -1;
        size_t size = 0;
        // With a null buffer the call is a query: it must succeed although size is 0, and still
        // deliver the type.
        ASSERT_EQ(d.GetInfo(r.cmd, &type, nullptr, &size), 0);
        EXPECT_EQ(type, r.type);
        char buffer[64] = {};
        // The length is in/out, so it has to be set back to the buffer's capacity before the real
        // read.
        size = sizeof buffer;
        ASSERT_EQ(d.GetInfo(r.cmd, &type, buffer, &size), 0);
        if (r.type == INFO_DATATYPE_STRING) {
            EXPECT_EQ(std::string(buffer), r.text);
            // The reported size includes the terminating zero, so "left" gives 5.
            EXPECT_EQ(size, r.text.size() + 1);
        } else {
            uint64_t value = 0;
            // Copying just the reported bytes into a zeroed 64-bit value lets one comparison serve
            // both widths. On a little-endian host the 4-byte access status 1 lands in the low
            // half and reads as 1.
            std::memcpy(&value, buffer, size);
            EXPECT_EQ(value, r.number);
            EXPECT_EQ(size, r.type == INFO_DATATYPE_INT32 ? 4u : 8u);
        }
    }
    // The port-info answers come from the same record.
    char buffer[16];
    size_t size = sizeof buffer;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(static_cast<IDevice&>(d).GetPortInfo(PORT_INFO_ID, &type, buffer, &size), 0);
    EXPECT_STREQ(buffer, "EMU0001");
}

TEST(Device, NewDeviceAnswersTimestampFrequencyZeroAsUint64) {
    Device d;
    // A non-zero start proves that the 0 is an answer written by the device, not an untouched
    // variable.
    uint64_t value = 77;
    size_t size = sizeof value;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(d.GetInfo(DEVICE_INFO_TIMESTAMP_FREQUENCY, &type, &value, &size), 0);
    EXPECT_EQ(type, INFO_DATATYPE_UINT64);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(size, 8u);
}

TEST(Device, GetInfoRefusesOtherCommandsWithTheCommandList) {
    Device d;
    // Known contents, so the checks after the refusal can tell that neither the buffer nor its
    // size was changed.
    char buffer[8] = "same";
    size_t size = sizeof buffer;
    INFO_DATATYPE type = 0;
    EXPECT_EQ(d.GetInfo(10, &type, buffer, &size), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(size, sizeof buffer);
    EXPECT_STREQ(buffer, "same");
    // The text lists the same ten commands as the table in the standard commands test, in another
    // order and with its line breaks included.
    ExpectOneLine(GC_ERR_INVALID_INDEX, "GenTL::Device::GetInfo",
                  "iInfoCmd must be one of :\n"
                  "GenTL::DEVICE_INFO_ID, GenTL::DEVICE_INFO_TLTYPE, \n"
                  "GenTL::DEVICE_INFO_DISPLAYNAME, GenTL::DEVICE_INFO_MODEL, \n"
                  "GenTL::DEVICE_INFO_VENDOR, GenTL::DEVICE_INFO_SERIAL_NUMBER, \n"
                  "GenTL::DEVICE_INFO_ACCESS_STATUS, GenTL::DEVICE_INFO_USER_DEFINED_NAME, \n"
                  "GenTL::DEVICE_INFO_VERSION, GenTL::DEVICE_INFO_TIMESTAMP_FREQUENCY");
}

TEST(Device, EveryOtherOperationRefusesOnlyGevDevicesAreSupported) {
    Device d;
    uint8_t bytes[8] = {};
    size_t size = sizeof bytes;
    INFO_DATATYPE type = 0;
    void* handle = nullptr;
    uint32_t n = 0;
    size_t count = 0;
    // Most calls go through the IDevice part; the last two entries of the table switch to the
    // BaseModule part.
    IDevice& dev = d;
    // OpenDataStream is listed with two and with three arguments. Both overloads must report the
    // same function name.
    const std::vector<std::pair<const char*, std::function<GC_ERROR()>>> ops = {
        {"ReadPort", [&] { return dev.ReadPort(0, bytes, &size); }},
        {"WritePort", [&] { return dev.WritePort(0, bytes, &size); }},
        {"GetPortURL", [&] { return dev.GetPortURL(nullptr, &size); }},
        {"RegisterEvent", [&] { return dev.RegisterEvent(EVENT_REMOTE_DEVICE, &handle); }},
        {"UnregisterEvent", [&] { return dev.UnregisterEvent(EVENT_REMOTE_DEVICE); }},
        {"GetNumPortURLs", [&] { return dev.GetNumPortURLs(&n); }},
        {"GetPortURLInfo", [&] { return dev.GetPortURLInfo(0, URL_INFO_URL, &type, bytes, &size); }},
        {"ReadPortStacked", [&] { return dev.ReadPortStacked(nullptr, &count); }},
        {"WritePortStacked", [&] { return dev.WritePortStacked(nullptr, &count); }},
        {"Open", [&] { return dev.Open(DEVICE_ACCESS_CONTROL, nullptr); }},
        {"Close", [&] { return dev.Close(); }},
        {"GetPort", [&] { return dev.GetPort(&handle); }},
        {"GetNumDataStreams", [&] { return dev.GetNumDataStreams(&n); }},
        {"GetDataStreamID", [&] { return dev.GetDataStreamID(0, nullptr, &size); }},
        {"OpenDataStream", [&] { return dev.OpenDataStream("0", &handle); }},
        {"OpenDataStream", [&] { return d.OpenDataStream("0", &handle, nullptr); }},
        {"GetParentIF", [&] { return dev.GetParentIF(&handle); }},
        {"SetInfo", [&] { return dev.SetInfo(DEVICE_INFO_ACCESS_STATUS, INFO_DATATYPE_INT64, bytes, 8); }},
        {"SendActionCommand", [&] { return dev.SendActionCommand(1, 2, 3, 0); }},
        // Through the BaseModule part the same bodies answer.
        {"ReadPort", [&] { return static_cast<BaseModule&>(d).ReadPort(0, bytes, &size); }},
        {"GetPortURLInfo", [&] { return static_cast<BaseModule&>(d).GetPortURLInfo(0, 0, &type, bytes, &size); }},
    };
    for (const auto& [op, call] : ops) {
        SCOPED_TRACE(op);
        // Runs before each call, and ExpectOneLine still wants a single entry afterwards, the one
        // of the refused operation.
        tavric::testing::StoreMarker();
        EXPECT_EQ(call(), GC_ERR_NOT_IMPLEMENTED);
        ExpectOneLine(GC_ERR_NOT_IMPLEMENTED, std::string("GenTL::Device::") + op, "only GEV devices are supported");
    }
    // The handle was offered to RegisterEvent, GetPort, OpenDataStream and GetParentIF; a refused
    // call must not hand one out.
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(size, sizeof bytes);
}

TEST(Device, GetPortInfoIsTheBaseModulesThroughBothParts) {
    DescribedDevice d;
    for (IBaseModule* part : {static_cast<IBaseModule*>(static_cast<IDevice*>(&d)),
                              static_cast<IBaseModule*>(static_cast<BaseModule*>(&d))}) {
        char module[16];
        size_t size = sizeof module;
        INFO_DATATYPE type = 0;
        ASSERT_EQ(part->GetPortInfo(PORT_INFO_MODULE, &type, module, &size), 0);
        EXPECT_STREQ(module, "TLDevice");
        bool8_t write = false;
        // The length is set again because this answer is a single byte, while the previous call
        // was given the 16 bytes of module.
        size = 1;
        ASSERT_EQ(part->GetPortInfo(PORT_INFO_ACCESS_WRITE, &type, &write, &size), 0);
        EXPECT_TRUE(write);
    }
}

TEST(Device, RegisterMapIsBoundToItsDevice) {
    Device d;
    // Compares addresses: the map has to lead back to this very object, not to an equal one.
    EXPECT_EQ(d.GetRegisterMap().GetDevice(), &d);
    uint8_t b[4];
    size_t size = sizeof b;
    // A plain device refuses this address with a code of its own, different from the
    // not-implemented answer of its ports.
    EXPECT_EQ(d.GetRegisterMap().ReadRegister(0x0600, b, &size), GC_ERR_INVALID_ADDRESS);
}

}  // namespace
