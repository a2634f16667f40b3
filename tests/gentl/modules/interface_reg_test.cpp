// The interface module's register map through InterfaceGev::ReadPort and WritePort
// over a scripted control channel with two cameras: the interface's own answers,
// discovery, the device selector and the selected camera's registers, the
// not-implemented registers, the dispatch's refusals and the document.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_hal.h"
#include "scripted_interface.h"
#include "gentl/modules/info_utility.h"
#include "gentl/modules/interface_gev.h"
#include "gentl/modules/module_documents.h"
#include "stored_error.h"

namespace {

using namespace GenTL;
using tavric::testing::CameraInfo;
using tavric::testing::FakeHal;
using tavric::testing::ScriptedInterface;
using tavric::testing::IsErrorLine;
using tavric::testing::StoredEntries;
using tavric::testing::StoreMarker;

// Fills each read buffer beforehand. Many registers answer 0, so a zero fill could not show which
// bytes the map left alone.
constexpr uint8_t kFill = 0xFF;
constexpr uint32_t kRegCamA = 0x0A01A8C0;  // 192.168.1.10 as carried in an acknowledge
constexpr uint32_t kRegCamB = 0x0B01A8C0;

// The outcome of one read: size is the count the map reported back, while bytes is the whole
// buffer, including the fill that was not overwritten.
struct Access {
    GC_ERROR rc;
    std::vector<uint8_t> bytes;
    size_t size;
};

// Gives each test an open module with an empty device list and two described cameras. A test puts
// cameras into the list with Discover, then works through Read and Write32, which keep the
// in-and-out size argument away from the test body.
class InterfaceMap : public ::testing::Test {
protected:
    void SetUp() override {
        hal_.facts["aabbccddeeff"] = {0x0000AABBCCDDEEFF, 0xC0A80101, 0xFFFFFF00};
        ASSERT_EQ(hal_.OpenInterface("aabbccddeeff", &adapter_), 0);
        module_ = std::make_unique<ScriptedInterface>(&hal_, nullptr, adapter_);
        ASSERT_EQ(module_->Open(), 0);
        // Camera data is keyed by device ID and is asked for once discovery has listed that ID.
        // The two cameras differ in nearly every field, also in mask and in the last value, 0
        // against 2, so an answer about the wrong one is noticed.
        module_->cameras["CAM-A"] = {"Tavric", "Halo A", "SN-A", "left", 0xC0A8010A, 0xFFFFFF00, 0x0011223344AA, 0};
        module_->cameras["CAM-B"] = {"Tavric", "Halo B", "SN-B", "right", 0xC0A8010B, 0xFFFF0000, 0x0011223344BB, 2};
    }
    void TearDown() override {
        if (hal_.openAdapters) module_->Close();
    }
    void Discover(DiscoveredDevices found) {
        hal_.discoveries.push_back({0, std::move(found)});
        // The value written to the command register does not matter: this arbitrary one starts
        // discovery, and so do 0 and 1 in the tests below.
        uint64_t any = 0x1234;
        size_t size = 8;
        ASSERT_EQ(module_->WritePort(0x1000, &any, &size), 0);
    }
    Access Read(uint64_t address, size_t size, size_t capacity = 0) {
        // A size of 0 still gets a one-byte buffer, so that data() points at something.
        std::vector<uint8_t> buffer(capacity ? capacity : (size ? size : 1), kFill);
        size_t s = size;
        const GC_ERROR rc = module_->ReadPort(address, buffer.data(), &s);
        return {rc, buffer, s};
    }
    // The value fills the first four bytes and the other four stay 0, so -1 is sent as FF FF FF FF
    // 00 00 00 00 and is not sign-extended to eight bytes.
    GC_ERROR Write32(uint64_t address, int32_t value, size_t size = 8) {
        uint8_t bytes[8] = {};
        std::memcpy(bytes, &value, 4);
        return module_->WritePort(address, bytes, &size);
    }
    uint64_t Value(const Access& a) {
        uint64_t v = 0;
        // Copies no more than the reported size. A four-byte answer of 1 gives 1, and the 0xFF
        // fill behind it does not enter the result.
        std::memcpy(&v, a.bytes.data(), a.size < 8 ? a.size : 8);
        return v;
    }
    std::string Text(uint64_t address) {
        Access a = Read(address, 512);
        EXPECT_EQ(a.rc, 0) << std::hex << address;
        return reinterpret_cast<const char*>(a.bytes.data());
    }

    FakeHal hal_;
    AdapterHandle* adapter_ = nullptr;
    std::unique_ptr<ScriptedInterface> module_;
};

TEST_F(InterfaceMap, InterfaceRegistersAnswerTheModulesInformation) {
    EXPECT_EQ(Text(0x0100), "aabbccddeeff");
    EXPECT_EQ(Text(0x0200), "GigE Interface ( MAC:aabbccddeeff )");
    struct Case {
        uint64_t address;
        uint64_t value;
        size_t width;
    } cases[] = {{0x0300, 0, 8},          {0x0600, 0xAABBCCDDEEFF, 8},
                 {0x0800, 0xC0A80101, 8}, {0x0900, 0xFFFFFF00, 8},
                 {0x0401, 0, 4},          {0x0501, 0, 4},
                 {0x0701, 0, 4},          {0x1501, 0, 4},
                 {0x1102, 0, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        // Each read offers eight bytes, whatever the register's width. A four-byte register must
        // report 4 and leave bytes 4 to 7 at the fill.
        Access a = Read(c.address, 8);
        ASSERT_EQ(a.rc, 0);
        EXPECT_EQ(a.size, c.width);
        EXPECT_EQ(Value(a), c.value);
        for (size_t i = c.width; i < 8; ++i) EXPECT_EQ(a.bytes[i], kFill);
    }
    hal_.queryRc = GC_ERR_IO;
    EXPECT_EQ(Read(0x0600, 8).rc, GC_ERR_IO) << "the module's failure, with its error";
    EXPECT_FALSE(StoredEntries().empty());
}

TEST_F(InterfaceMap, GatewayAndSubnetSelectorsAreNotImplemented) {
    struct Case {
        uint64_t address;
        bool write;
        const char* function;
    } cases[] = {
        {0x0400, false, "GenTL::InterfaceRegImpl::GetGevInterfaceGatewaySelector_Reg"},
        {0x0400, true, "GenTL::InterfaceRegImpl::SetGevInterfaceGatewaySelector_Reg"},
        {0x0500, false, "GenTL::InterfaceRegImpl::GetGevInterfaceGateway_Reg"},
        {0x0700, false, "GenTL::InterfaceRegImpl::GetGevInterfaceSubnetSelector_Reg"},
        {0x0700, true, "GenTL::InterfaceRegImpl::SetGevInterfaceSubnetSelector_Reg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        // Replaces whatever is stored with a known entry, so the single entry found afterwards
        // must come from this access.
        StoreMarker();
        const GC_ERROR rc = c.write ? Write32(c.address, 0) : Read(c.address, 8).rc;
        EXPECT_EQ(rc, GC_ERR_NOT_IMPLEMENTED);
        const auto stored = StoredEntries();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].code, GC_ERR_NOT_IMPLEMENTED);
        EXPECT_TRUE(IsErrorLine(stored[0].message, c.function, "GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)"))
            << stored[0].message;
    }
}

// A known address used in the wrong direction is denied, while an address with no register is
// invalid. 0x2100 is such a gap here, although the system module's map has a register there.
TEST_F(InterfaceMap, DispatchRefusesWrongDirectionsAndUnknownAddresses) {
    struct Case {
        uint64_t address;
        bool write;
        GC_ERROR code;
    } cases[] = {
        {0x1000, false, GC_ERR_ACCESS_DENIED},    {0x0100, true, GC_ERR_ACCESS_DENIED},
        {0x0600, true, GC_ERR_ACCESS_DENIED},     {0x1201, true, GC_ERR_ACCESS_DENIED},
        {0xF0F00000, true, GC_ERR_ACCESS_DENIED}, {0x0601, false, GC_ERR_INVALID_ADDRESS},
        {0x1101, true, GC_ERR_INVALID_ADDRESS},   {0x2100, false, GC_ERR_INVALID_ADDRESS},
        {0x1202, false, GC_ERR_INVALID_ADDRESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << (c.write ? " write" : " read"));
        StoreMarker();
        EXPECT_EQ(c.write ? Write32(c.address, 1) : Read(c.address, 8).rc, c.code);
        const auto stored = StoredEntries();
        ASSERT_EQ(stored.size(), 1u);
        // These two messages are fixed texts without a function name, unlike the lines the
        // registers' own functions store.
        EXPECT_EQ(stored[0].message, c.code == GC_ERR_ACCESS_DENIED ? "Access denied" : "Address is invalid");
    }
    size_t size = 8;
    EXPECT_EQ(module_->ReadPort(0x1200, nullptr, &size), GC_ERR_INVALID_PARAMETER);
}

TEST_F(InterfaceMap, DeviceSelectorPicksTheCameraTheDeviceRegistersDescribe) {
    Discover({{kRegCamA, "CAM-A"}, {kRegCamB, "CAM-B"}});
    // Discovery started through the register has no time-out argument, and the map passes 100 on.
    EXPECT_EQ(hal_.lastTimeout, 100u);
    EXPECT_EQ(Text(0x1200), "CAM-A") << "selector 0 at the start";

    StoreMarker();
    // Four bytes are enough to set the selector, but reading it back reports eight.
    ASSERT_EQ(Write32(0x1100, 1, 4), 0);
    Access selector = Read(0x1100, 8);
    EXPECT_EQ(Value(selector), 1u);
    EXPECT_EQ(selector.size, 8u);
    // The maximum is the number of cameras less one: two cameras give 1.
    EXPECT_EQ(Value(Read(0x1103, 8)), 1u);
    EXPECT_EQ(Text(0x1200), "CAM-B");
    EXPECT_EQ(module_->asked.back(), "CAM-B") << "the ID at the selector";
    EXPECT_EQ(Text(0x1300), "Tavric");
    EXPECT_EQ(Text(0x1400), "Halo B");
    EXPECT_EQ(Text(0x1600), "SN-B");
    EXPECT_EQ(Text(0x1700), "right");
    struct Case {
        uint64_t address;
        uint64_t value;
        size_t width;
    } cases[] = {{0x1500, 2, 4}, {0x1800, 0xC0A8010B, 4}, {0x1900, 0xFFFF0000, 4}, {0x2000, 0x0011223344BB, 8},
                 {0x1201, 1, 4}, {0x1301, 1, 4},          {0x1401, 1, 4},          {0x1601, 1, 4},
                 {0x1701, 1, 4}, {0x1801, 1, 4},          {0x1901, 1, 4},          {0x2001, 1, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        Access a = Read(c.address, 8);
        ASSERT_EQ(a.rc, 0);
        EXPECT_EQ(a.size, c.width);
        EXPECT_EQ(Value(a), c.value);
    }

    // With two cameras the valid selectors are 0 and 1, so 2 and -1 lie just outside on either
    // side.
    EXPECT_EQ(Write32(0x1100, 2), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(Write32(0x1100, -1), GC_ERR_INVALID_INDEX);
    // The marker stored before the first selection is still on top, so nothing since then has
    // recorded an error.
    EXPECT_EQ(StoredEntries()[0].message, "marker") << "refused selections store nothing";
    EXPECT_EQ(Value(Read(0x1100, 8)), 1u);
    uint8_t twoBytes[2] = {0, 0};
    size_t size = sizeof twoBytes;
    EXPECT_EQ(module_->WritePort(0x1100, twoBytes, &size), GC_ERR_BUFFER_TOO_SMALL) << "no value in 2 bytes";
    EXPECT_EQ(Value(Read(0x1100, 8)), 1u);

    // A discovery that finds one camera leaves the selector beyond the list.
    hal_.discoveries.push_back({0, {{kRegCamA, "CAM-A"}}});
    uint64_t zero = 0;
    size = 8;
    ASSERT_EQ(module_->WritePort(0x1000, &zero, &size), 0) << "the command value 0 runs discovery too";
    EXPECT_EQ(Value(Read(0x1100, 8)), 1u);
    // Selector 1 no longer has a camera in a list of one, so the availability register turns to 0
    // while the selector keeps its value.
    EXPECT_EQ(Value(Read(0x1201, 8)), 0u);
    EXPECT_EQ(Value(Read(0x1103, 8)), 0u);
    EXPECT_EQ(Read(0x1200, 512).rc, GC_ERR_INVALID_INDEX) << "the module's own index error";

    hal_.discoveries.push_back({GC_ERR_IO, {}});
    // A failed discovery comes back as the result of the register write.
    EXPECT_EQ(Write32(0x1000, 1), GC_ERR_IO);
}

TEST_F(InterfaceMap, WithoutCamerasNothingCanBeSelected) {
    Discover({});
    // An empty list gives a maximum of 0, not -1. That still does not make 0 a valid choice, as
    // the loop below shows.
    EXPECT_EQ(Value(Read(0x1103, 8)), 0u);
    EXPECT_EQ(Value(Read(0x1201, 8)), 0u);
    for (int32_t v : {0, 1, -1}) EXPECT_EQ(Write32(0x1100, v), GC_ERR_INVALID_INDEX) << v;
}

TEST_F(InterfaceMap, DocumentIsReadWholeAndItsLengthIsTheUrls) {
    size_t urlSize = 0;
    ASSERT_EQ(module_->GetPortURL(nullptr, &urlSize), 0);
    EXPECT_EQ(urlSize, 100u);
    std::string url(urlSize, '\0');
    ASSERT_EQ(module_->GetPortURL(url.data(), &urlSize), 0);
    // c_str ends the copy at the first zero, which drops both zero bytes and leaves 98 of the 100
    // characters.
    const std::string text = url.c_str();
    // The length in the URL is hexadecimal: 7AD5 is 7*4096 + 10*256 + 13*16 + 5 = 31445, the size
    // of the document checked below. The address before it is where the map serves that document.
    const std::string tail = ";F0F00000;7AD5?SchemaVersion=1.0.0";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    ASSERT_EQ(kInterfaceDocument.size(), 31445u);
    Access whole = Read(0xF0F00000, kInterfaceDocument.size());
    ASSERT_EQ(whole.rc, 0);
    EXPECT_EQ(std::string(whole.bytes.begin(), whole.bytes.end()), kInterfaceDocument);
    Access shorter = Read(0xF0F00000, kInterfaceDocument.size() - 1);
    EXPECT_EQ(shorter.rc, GC_ERR_BUFFER_TOO_SMALL);
    // One byte too few copies nothing at all, so there is no partial document in the buffer.
    EXPECT_EQ(shorter.bytes, std::vector<uint8_t>(kInterfaceDocument.size() - 1, kFill));
}

}  // namespace
