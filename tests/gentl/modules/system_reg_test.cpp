// The system module's register map through System::ReadPort and WritePort over a
// scripted control channel: the typed answers and their widths, the dispatch's
// refusals, the interface selector, the process-wide thread priorities, the action
// parameters, the driver log path and the document.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_hal.h"
#include "gentl/api/gentl.h"
#include "gentl/modules/module_documents.h"
#include "gentl/modules/system.h"
#include "gentl/modules/thread_priority.h"
#include "stored_error.h"
#include "support/scoped_work_dir.h"

namespace {

using namespace GenTL;
using tavric::testing::ClearStoredError;
using tavric::testing::FakeHal;
using tavric::testing::StoredEntries;
using tavric::testing::StoreMarker;

// Fills read buffers before each call, so a byte the port left alone can be told apart from a zero
// it wrote.
constexpr uint8_t kReadFill = 0xFF;

struct Access {
    GC_ERROR rc;
    std::vector<uint8_t> bytes;  // the whole buffer after the call
    size_t size;                 // the size after the call
};

// Every System a test opens gets its control channel from the factory installed here, so a FakeHal
// answers in place of a network. The fixture also undoes what outlives a single test: the factory
// and the process-wide thread priorities.
class SystemMap : public ::testing::Test {
protected:
    void SetUp() override {
        // SetChannelFactory hands back the factory it replaces, which TearDown needs to restore.
        // The lambda reads interfaces_ when it runs, not when it is installed, so a test sets the
        // list before a system is opened.
        previous_ = System::SetChannelFactory([this]() -> std::unique_ptr<IHALGev> {
            auto hal = std::make_unique<FakeHal>();
            hal->interfaces = interfaces_;
            // Ownership goes to the caller with the return, so hal_ is a borrowed pointer. It
            // refers to the channel made last and must not be used once its owner has dropped it.
            hal_ = hal.get();
            return hal;
        });
    }
    void TearDown() override {
        // The system is null in the test that works through the C interface only.
        if (system_) system_->Close();
        System::SetChannelFactory(previous_);
        // The settings live in the process rather than in the system, so a priority set by one
        // test would otherwise be the starting value of the next, which expects Normal.
        for (uint64_t kind = 0; kind < ThreadPriority::kThreadKinds; ++kind)
            ThreadPriority::SettingOf(static_cast<ThreadPriority::ThreadSelection>(kind)) = ThreadPriority::Normal;
    }
    void Open(std::vector<std::string> interfaces = {"aabbccddee01", "aabbccddee02", "aabbccddee03"}) {
        interfaces_ = std::move(interfaces);
        system_ = std::make_unique<System>("GenTL_TAVRIC_v140.cti", "/opt/tavric/GenTL_TAVRIC_v140.cti");
        ASSERT_EQ(system_->Open(), 0);
    }
    // A read into a buffer of capacity bytes filled with kReadFill, with the size given.
    Access Read(uint64_t address, size_t size, size_t capacity = 0) {
        // A capacity of 0 means "as large as size", and a size of 0 still gets one byte so that
        // data() points at something. A capacity above size lets a test look at the bytes beyond
        // the size the port was told.
        std::vector<uint8_t> buffer(capacity ? capacity : (size ? size : 1), kReadFill);
        size_t s = size;
        const GC_ERROR rc = system_->ReadPort(address, buffer.data(), &s);
        return {rc, buffer, s};
    }
    // The size is what the port is told and need not equal bytes.size(). The log path test passes
    // 14 bytes with a size of 256, so the vector has to hold everything the port will read, up to
    // and including the NUL.
    Access Write(uint64_t address, std::vector<uint8_t> bytes, size_t size) {
        size_t s = size;
        const GC_ERROR rc = system_->WritePort(address, bytes.data(), &s);
        return {rc, bytes, s};
    }
    // The buffer holds 8 bytes whatever the size, so a smaller size only announces less of it. On
    // a little-endian host Write64(0x1700, 2, 4) offers 02 00 00 00, the low half of the value.
    Access Write64(uint64_t address, uint64_t value, size_t size = 8) {
        std::vector<uint8_t> bytes(8);
        std::memcpy(bytes.data(), &value, 8);
        return Write(address, bytes, size);
    }
    // Meant for registers that fill all 8 bytes. A 4-byte answer of 1 would leave the buffer as 01
    // 00 00 00 FF FF FF FF, which reads back as 0xFFFFFFFF00000001 instead of 1.
    int64_t Read64(uint64_t address) {
        Access a = Read(address, 8);
        EXPECT_EQ(a.rc, 0) << std::hex << address;
        int64_t v = 0;
        std::memcpy(&v, a.bytes.data(), 8);
        return v;
    }
    // The text ends at the first NUL, which has to come from the port because the fill byte is not
    // zero.
    std::string ReadText(uint64_t address, size_t size = 512) {
        Access a = Read(address, size);
        EXPECT_EQ(a.rc, 0) << std::hex << address;
        return reinterpret_cast<const char*>(a.bytes.data());
    }

    std::vector<std::string> interfaces_;
    FakeHal* hal_ = nullptr;
    std::unique_ptr<System> system_;
    System::ChannelFactory previous_;
};

TEST_F(SystemMap, TypedAnswersWriteTheirWidthOnly) {
    Open();
    // The width is the size the port must report, 4 or 8, even though the caller always offers 8
    // bytes.
    struct Case {
        uint64_t address;
        int64_t value;
        size_t width;
    } cases[] = {
        {0x0900, 1, 4}, {0x1000, 5, 4}, {0x1100, 1, 8}, {0x1200, 1, 8}, {0x1300, 1, 8},
        {0x1400, 2, 8}, {0x1500, 0, 8}, {0x0800, 0, 8}, {0x1702, 0, 4}, {0x7001, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        Access a = Read(c.address, 8);
        ASSERT_EQ(a.rc, 0);
        EXPECT_EQ(a.size, c.width);
        int64_t v = 0;
        // Copying only the answer's width into a zeroed variable keeps the fill bytes out of the
        // comparison. The upper bytes stay zero, which is right because none of the expected
        // values is negative.
        std::memcpy(&v, a.bytes.data(), c.width);
        EXPECT_EQ(v, c.value);
        for (size_t i = c.width; i < 8; ++i) EXPECT_EQ(a.bytes[i], kReadFill) << "byte " << i << " beyond the answer";
        // One byte less than the width, 3 or 7, is the largest size that must still be refused.
        EXPECT_EQ(Read(c.address, c.width - 1).rc, GC_ERR_BUFFER_TOO_SMALL);
    }
}

TEST_F(SystemMap, InformationTextsComeFromTheSystemsOwnAnswers) {
    Open();
    EXPECT_EQ(ReadText(0x0200), "Tavric Optics");
    EXPECT_EQ(ReadText(0x0300), "GenTL Producer");
    EXPECT_EQ(ReadText(0x0500), "GenTL_TAVRIC_v140.cti");
    EXPECT_EQ(ReadText(0x0700), "/opt/tavric/GenTL_TAVRIC_v140.cti");
    Access a = Read(0x0200, 512);
    // 14 is the 13 characters of the text plus the terminating NUL.
    EXPECT_EQ(a.size, 14u) << "the string's size, set by the system's own answer";
    EXPECT_EQ(Read(0x0200, 5).rc, GC_ERR_BUFFER_TOO_SMALL);
}

// Each refusal stores one bare entry and replaces what the thread had stored.
TEST_F(SystemMap, DispatchRefusesWrongDirectionsAndUnknownAddressesWithBareErrors) {
    Open();
    // A register that exists but does not offer the direction is denied access, while an address
    // that starts no register is invalid in both directions. Matching is exact: 0x0101 lies one
    // byte after the known 0x0100, and 0xF0F00004 lies inside the document, yet neither is
    // accepted.
    struct Case {
        uint64_t address;
        bool write;
        GC_ERROR code;
        const char* text;
    } cases[] = {
        {0x1600, false, GC_ERR_ACCESS_DENIED, "Access denied"},
        {0x4000, false, GC_ERR_ACCESS_DENIED, "Access denied"},
        {0x7000, false, GC_ERR_ACCESS_DENIED, "Access denied"},
        {0x7013, false, GC_ERR_ACCESS_DENIED, "Access denied"},
        {0x0100, true, GC_ERR_ACCESS_DENIED, "Access denied"},
        {0x1801, true, GC_ERR_ACCESS_DENIED, "Access denied"},
        {0x7011, true, GC_ERR_ACCESS_DENIED, "Access denied"},
        {0xF0F00000, true, GC_ERR_ACCESS_DENIED, "Access denied"},
        {0x1701, false, GC_ERR_INVALID_ADDRESS, "Address is invalid"},
        {0x1701, true, GC_ERR_INVALID_ADDRESS, "Address is invalid"},
        {0x2200, false, GC_ERR_INVALID_ADDRESS, "Address is invalid"},
        {0x2200, true, GC_ERR_INVALID_ADDRESS, "Address is invalid"},
        {0x0101, false, GC_ERR_INVALID_ADDRESS, "Address is invalid"},
        {0x0101, true, GC_ERR_INVALID_ADDRESS, "Address is invalid"},
        {0x7014, false, GC_ERR_INVALID_ADDRESS, "Address is invalid"},
        {0x7014, true, GC_ERR_INVALID_ADDRESS, "Address is invalid"},
        {0xF0F00004, false, GC_ERR_INVALID_ADDRESS, "Address is invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << (c.write ? " write" : " read"));
        // With the marker stored first, a single entry afterwards proves replacement; an error
        // pushed on top would leave two.
        StoreMarker();
        const GC_ERROR rc = c.write ? Write64(c.address, 1).rc : Read(c.address, 8).rc;
        EXPECT_EQ(rc, c.code);
        const auto stored = StoredEntries();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].code, c.code);
        EXPECT_EQ(stored[0].message, c.text);
    }
    uint8_t buffer[8] = {};
    StoreMarker();
    EXPECT_EQ(system_->ReadPort(0x1234, buffer, nullptr), GC_ERR_INVALID_PARAMETER) << "before the address";
    ASSERT_EQ(StoredEntries().size(), 1u);
    EXPECT_EQ(StoredEntries()[0].message, "Invalid Parameter");
    size_t size = 8;
    EXPECT_EQ(system_->WritePort(0x1700, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(system_->ReadPort(0x0900, nullptr, &size), GC_ERR_INVALID_PARAMETER);
}

TEST_F(SystemMap, InterfaceSelectorStaysInTheListAndSelectsTheInterfaceRegisters) {
    Open();
    EXPECT_EQ(Read64(0x1700), 0);
    StoreMarker();
    // Three interfaces give the valid indexes 0 to 2.
    Access refused = Write64(0x1700, 5);
    EXPECT_EQ(refused.rc, GC_ERR_INVALID_INDEX);
    EXPECT_EQ(StoredEntries()[0].message, "marker") << "an out-of-range selection stores nothing";
    EXPECT_EQ(Read64(0x1700), 0) << "the selector is kept";

    // The caller passes a size of 4 and gets 8 back, so the size after a successful selection does
    // not tell how many bytes were offered.
    Access two = Write64(0x1700, 2, 4);
    EXPECT_EQ(two.rc, 0);
    EXPECT_EQ(two.size, 8u);
    EXPECT_EQ(ReadText(0x1800), "aabbccddee03");

    // Only the first 4 bytes are the value: FF FF FF FF after them changes nothing.
    Access one = Write(0x1700, {0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 8);
    EXPECT_EQ(one.rc, 0);
    EXPECT_EQ(one.size, 8u);
    EXPECT_EQ(Read64(0x1700), 1);
    EXPECT_EQ(ReadText(0x1800), "aabbccddee02");
    // The four bytes are taken as a signed number, so the range check has to refuse values below
    // zero as well as those past the end.
    EXPECT_EQ(Write(0x1700, {0xFF, 0xFF, 0xFF, 0xFF}, 4).rc, GC_ERR_INVALID_INDEX) << "-1";

    // A write shorter than the value is refused without reading beyond it.
    std::vector<uint8_t> twoBytes = {0x02, 0x00};
    size_t size = twoBytes.size();
    StoreMarker();
    EXPECT_EQ(system_->WritePort(0x1700, twoBytes.data(), &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(StoredEntries()[0].message, "marker");
    EXPECT_EQ(Read64(0x1700), 1);

    // The register holds the highest index, 3 - 1 = 2, as a 4-byte answer, so byte 4 keeps its
    // fill.
    Access max = Read(0x1703, 8);
    EXPECT_EQ(max.rc, 0);
    EXPECT_EQ(max.size, 4u);
    EXPECT_EQ(max.bytes[0], 2);
    EXPECT_EQ(max.bytes[4], kReadFill);
    EXPECT_EQ(Read(0x1703, 3).rc, GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(Read(0x1801, 8).bytes[0], 1);

    // The system module answers the addresses only once the interface is open.
    for (uint64_t address : {0x1900, 0x2000, 0x2100}) EXPECT_EQ(Read(address, 8).rc, GC_ERR_NOT_AVAILABLE);
    for (uint64_t address : {0x1901, 0x2001, 0x2101}) EXPECT_EQ(Read(address, 8).bytes[0], 0);
}

TEST_F(SystemMap, ShortenedListLeavesTheSelectorBeyondItsEnd) {
    Open();
    ASSERT_EQ(Write64(0x1700, 2).rc, 0);
    // Changing the channel's list directly does not reach the system by itself; the write to
    // 0x1600 makes it list the interfaces again.
    hal_->interfaces = {"aabbccddee01"};
    EXPECT_EQ(Write64(0x1600, 0).rc, 0) << "any value updates the list";
    EXPECT_EQ(Read64(0x1700), 2) << "not checked again";
    EXPECT_EQ(Read(0x1801, 8).bytes[0], 0);
    // One interface is left, so the highest index is 1 - 1 = 0 while the selector still reads 2.
    EXPECT_EQ(Read(0x1703, 8).bytes[0], 0);
    EXPECT_EQ(Read(0x1800, 512).rc, GC_ERR_INVALID_INDEX) << "the system's own index error";
    // Makes the channel's listing fail, and the write has to return that same code.
    hal_->listRc = GC_ERR_IO;
    EXPECT_EQ(Write64(0x1600, 1).rc, GC_ERR_IO) << "the update's failure";
}

TEST_F(SystemMap, WithoutInterfacesNothingCanBeSelected) {
    Open({});
    // The cast through uint32_t turns -1 into 0x00000000FFFFFFFF, so the four bytes the selector
    // reads are still FF FF FF FF.
    for (int32_t v : {0, 1, -1}) EXPECT_EQ(Write64(0x1700, static_cast<uint32_t>(v)).rc, GC_ERR_INVALID_INDEX) << v;
    // The highest index is 0 for an empty list too, not -1, so this register alone cannot tell one
    // interface from none.
    EXPECT_EQ(Read(0x1703, 8).bytes[0], 0);
    EXPECT_EQ(Read(0x1801, 8).bytes[0], 0);
}

TEST_F(SystemMap, ThreadPrioritiesArePerKindAndOutliveTheSystem) {
    Open();
    EXPECT_EQ(Read64(0x6000), ThreadPriority::GrabThread);
    // 0x6000 chooses the kind of thread and 0x6100 then reads or writes that kind's setting, so
    // the selection has to be written first.
    ASSERT_EQ(Write64(0x6000, ThreadPriority::EventThread).rc, 0);
    EXPECT_EQ(Read64(0x6100), ThreadPriority::Normal);
    ASSERT_EQ(Write64(0x6100, ThreadPriority::Critical).rc, 0);
    EXPECT_EQ(Read64(0x6100), 3);
    EXPECT_EQ(ThreadPriority::SettingOf(ThreadPriority::EventThread).load(), 3u);

    // Critical is 3, the highest setting, so 4 is the first value to be refused.
    Access high = Write64(0x6100, 4);
    EXPECT_EQ(high.rc, GC_ERR_INVALID_VALUE);
    ASSERT_EQ(StoredEntries().size(), 1u);
    EXPECT_EQ(StoredEntries()[0].message, "Invalid value");
    EXPECT_EQ(Read64(0x6100), 3);
    EXPECT_EQ(Write64(0x6000, 3).rc, GC_ERR_INVALID_VALUE);
    EXPECT_EQ(Read64(0x6000), ThreadPriority::EventThread) << "the selection is kept";

    for (uint64_t address : {0x6000, 0x6100}) {
        // Clearing first makes the one entry found below the work of this read and not of the
        // previous round.
        ClearStoredError();
        EXPECT_EQ(Read(address, 7).rc, GC_ERR_BUFFER_TOO_SMALL);
        ASSERT_EQ(StoredEntries().size(), 1u);
        EXPECT_EQ(StoredEntries()[0].message, "Buffer is too small");
        EXPECT_EQ(Write64(address, 0, 4).rc, GC_ERR_BUFFER_TOO_SMALL);
    }

    ASSERT_EQ(Write64(0x6000, ThreadPriority::GrabThread).rc, 0);
    EXPECT_EQ(Read64(0x6100), 1) << "the grab threads keep their own setting";

    // A later system module starts from selection 0 but sees the same settings.
    system_->Close();
    // The selection is a member of the system and starts over, while the settings are shared by
    // the process. The kind must therefore be selected again before its setting of 3 can be seen.
    system_ = std::make_unique<System>();
    ASSERT_EQ(system_->Open(), 0);
    EXPECT_EQ(Read64(0x6000), 0);
    ASSERT_EQ(Write64(0x6000, ThreadPriority::EventThread).rc, 0);
    EXPECT_EQ(Read64(0x6100), 3);
}

TEST_F(SystemMap, ActionParametersKeepTheirWidthAndTheCallersSize) {
    Open();
    struct Case {
        uint64_t address;
        uint64_t value;
        size_t width;
    } cases[] = {{0x4200, 0x11223344, 4},
                 {0x4300, 0x55667788, 4},
                 {0x4400, 0xFFFF0000, 4},
                 {0x4500, 0xA9FE0A02, 4},
                 {0x4600, 0x0102030405060708, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        EXPECT_EQ(Write64(c.address, c.value, c.width).rc, 0);
        Access a = Read(c.address, 8);
        ASSERT_EQ(a.rc, 0);
        // Unlike the typed answers above, these registers do not report their width, so a caller
        // offering 8 bytes for a 4-byte value still sees 8.
        EXPECT_EQ(a.size, 8u) << "the size is left as it was";
        uint64_t v = 0;
        std::memcpy(&v, a.bytes.data(), c.width);
        EXPECT_EQ(v, c.value);
        for (size_t i = c.width; i < 8; ++i) EXPECT_EQ(a.bytes[i], kReadFill);

        StoreMarker();
        // The port is told 2 or 4 bytes while the buffer has 8, so any partial copy would show up
        // against the fill.
        Access small = Read(c.address, c.width / 2, 8);
        EXPECT_EQ(small.rc, GC_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(small.bytes, std::vector<uint8_t>(8, kReadFill));
        // Writing 0 makes a wrongly accepted short write visible, since none of the stored values
        // is 0.
        EXPECT_EQ(Write64(c.address, 0, c.width - 1).rc, GC_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(StoredEntries()[0].message, "marker") << "not stored";
    }
    // Reading the address through the system's own method shows that the register and the method
    // share one value.
    uint32_t target = 0;
    ASSERT_EQ(system_->GetActionTargetIP(&target), 0);
    EXPECT_EQ(target, 0xA9FE0A02u) << "the short write changed nothing";
}

TEST_F(SystemMap, DriverLogPathIsATextThatEndsWithinTheWrite) {
    Open();
    EXPECT_EQ(ReadText(0x7010, 256), "tavriclwf.log");
    const std::string path = "logs/lwf1.txt";  // 13 characters
    std::vector<uint8_t> bytes(path.begin(), path.end());
    bytes.push_back(0);
    // The size is an upper bound: the text ends at its NUL, byte 14, well within the 256
    // announced.
    ASSERT_EQ(Write(0x7010, bytes, 256).rc, 0);
    Access back = Read(0x7010, 256);
    EXPECT_EQ(back.rc, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.bytes.data())), path);
    EXPECT_EQ(back.size, 256u);
    StoreMarker();
    // The path needs 13 characters plus the NUL, so 13 bytes are one too few and 14, tried below,
    // are exactly enough.
    Access tight = Read(0x7010, 13);
    EXPECT_EQ(tight.rc, GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(tight.bytes, std::vector<uint8_t>(13, kReadFill));
    EXPECT_EQ(StoredEntries()[0].message, "marker");
    EXPECT_EQ(ReadText(0x7010, 14), path);

    EXPECT_EQ(Write(0x7010, {0}, 1).rc, GC_ERR_INVALID_PARAMETER) << "empty";
    // No NUL within the bytes given: refused without reading past them.
    std::vector<uint8_t> unterminated = {'a', 'b', 'c'};
    size_t size = unterminated.size();
    ClearStoredError();
    EXPECT_EQ(system_->WritePort(0x7010, unterminated.data(), &size), GC_ERR_INVALID_PARAMETER);
    ASSERT_EQ(StoredEntries().size(), 1u);
    EXPECT_EQ(StoredEntries()[0].message, "Invalid Parameter");
    std::vector<uint8_t> tooLong(260, 'x');
    tooLong.push_back(0);
    EXPECT_EQ(Write(0x7010, tooLong, tooLong.size()).rc, GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(ReadText(0x7010, 256), path) << "every refusal keeps the old path";
}

TEST_F(SystemMap, DocumentIsReadWholeOrNotAtAllAndItsLengthIsTheUrls) {
    Open();
    size_t urlSize = 0;
    // A null buffer asks for the size only; the second call fills a buffer of that size.
    ASSERT_EQ(system_->GetPortURL(nullptr, &urlSize), 0);
    EXPECT_EQ(urlSize, 97u);
    std::string url(urlSize, '\0');
    ASSERT_EQ(system_->GetPortURL(url.data(), &urlSize), 0);
    // The URL carries the address and length in hexadecimal: F0F00000 is the address read below,
    // and AF9F is 10*4096 + 15*256 + 9*16 + 15 = 44959, the document's size. A document of another
    // length changes this tail.
    const std::string tail = ";F0F00000;AF9F?SchemaVersion=1.0.0";
    // Going through c_str() drops the terminating NUL that the reported size includes; with it the
    // comparison of the tail would fail.
    const std::string text = url.c_str();
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.rfind("local:SFNC_GenTLSystem_Reference_Version_1_0_0_Schema_1_1.xml", 0), 0u);

    ASSERT_EQ(kSystemDocument.size(), 44959u);
    // Four spare bytes beyond the size let the test see whether a terminator was added after the
    // document.
    Access whole = Read(0xF0F00000, kSystemDocument.size(), kSystemDocument.size() + 4);
    ASSERT_EQ(whole.rc, 0);
    EXPECT_EQ(whole.size, kSystemDocument.size());
    EXPECT_EQ(std::string(whole.bytes.begin(), whole.bytes.begin() + static_cast<long>(kSystemDocument.size())),
              kSystemDocument);
    EXPECT_EQ(whole.bytes[kSystemDocument.size()], kReadFill) << "nothing appended";
    StoreMarker();
    Access shorter = Read(0xF0F00000, kSystemDocument.size() - 1);
    EXPECT_EQ(shorter.rc, GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(shorter.bytes, std::vector<uint8_t>(kSystemDocument.size() - 1, kReadFill)) << "nothing copied";
    EXPECT_EQ(StoredEntries()[0].message, "marker");
}

}  // namespace

namespace {

// Through the C interface: the settings belong to the library, not to a TL handle.
TEST_F(SystemMap, ThreadPrioritiesSurviveTlCloseAndLibraryClose) {
    tavric::testing::ScopedWorkDir dir;
    // Open() is not used here, so the list is set directly for the factory to pick up when the
    // library opens its system.
    interfaces_ = {"aabbccddee01"};
    auto write = [](TL_HANDLE tl, uint64_t address, uint64_t value) {
        size_t size = 8;
        return GCWritePort(tl, address, &value, &size);
    };
    auto read = [](TL_HANDLE tl, uint64_t address) {
        // 99 is not an expected value, so a read that wrote nothing cannot pass for the 0 that
        // BelowNormal and GrabThread stand for.
        uint64_t value = 99;
        size_t size = 8;
        EXPECT_EQ(GCReadPort(tl, address, &value, &size), 0);
        return value;
    };
    ASSERT_EQ(GCInitLib(), 0);
    TL_HANDLE tl = nullptr;
    ASSERT_EQ(TLOpen(&tl), 0);
    ASSERT_EQ(write(tl, 0x6000, ThreadPriority::HeartbeatThread), 0);
    ASSERT_EQ(write(tl, 0x6100, ThreadPriority::BelowNormal), 0);
    ASSERT_EQ(TLClose(tl), 0);
    ASSERT_EQ(TLOpen(&tl), 0);
    EXPECT_EQ(read(tl, 0x6000), 0u) << "a new system selects GrabThread again";
    ASSERT_EQ(write(tl, 0x6000, ThreadPriority::HeartbeatThread), 0);
    EXPECT_EQ(read(tl, 0x6100), 0u);
    ASSERT_EQ(TLClose(tl), 0);
    ASSERT_EQ(GCCloseLib(), 0);
    // The setting is read without any library call, after GCCloseLib. BelowNormal is 0 and the
    // usual Normal is 1, so a reset on closing would be noticed.
    EXPECT_EQ(ThreadPriority::SettingOf(ThreadPriority::HeartbeatThread).load(), 0u);
}

}  // namespace
