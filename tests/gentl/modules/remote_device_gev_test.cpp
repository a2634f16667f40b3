// The camera's port over a register-memory control channel: byte order of register
// accesses, how long accesses are cut into memory transactions, refusals, and
// where the camera's description lies (URL registers, manifest table).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "gentl/modules/device_gev.h"
#include "gentl/modules/remote_device_gev.h"
#include "register_hal.h"
#include "stored_error.h"

namespace {

using namespace GenTL;
using namespace GenTL::DeviceRegisters;
using tavric::testing::ClearStoredError;
using tavric::testing::HalOp;
using tavric::testing::IsErrorLine;
using tavric::testing::RegisterHal;
using tavric::testing::StoredEntries;

// Capability bits handed to Make. kWriteMem lets a legacy port write by memory transaction instead
// of register blocks; kManifest makes the port read the manifest table. kBigEndianMode is the bit
// of kDeviceMode that selects the byte order of legacy register accesses.
constexpr uint32_t kWriteMem = 0x00000002;
constexpr uint32_t kManifest = 0x04000000;
constexpr uint32_t kBigEndianMode = 0x80000000;
constexpr uint32_t kData = 0x00100000;

// The two values the port accepts as its endianness mechanism. Any other, such as the 2 used in
// RefusalsSendNothing, makes reads and writes fail with GC_ERR_INVALID_ID.
enum Mechanism : int64_t { kLegacy = 0, kStandard = 1 };

// Gives each test its own register memory with one device. The stored error is cleared before and
// after, because it belongs to the thread and would otherwise carry over between tests.
class RemotePort : public ::testing::Test {
protected:
    void SetUp() override {
        ClearStoredError();
        dev_ = hal_.NewDevice("SN0001");
    }
    void TearDown() override { ClearStoredError(); }

    // Builds a port on the shared device. The constructor itself reads the device, so registers it
    // depends on must be set before this call, and the log is cleared afterwards so that tests
    // count only the traffic of their own accesses.
    std::unique_ptr<RemoteDeviceGev> Make(int64_t mechanism, uint32_t capability = 0,
                                          int64_t status = DEVICE_ACCESS_STATUS_READWRITE) {
        PortInfo info;
        info.id = "SN0001";
        info.tlType = "GEV";
        auto port = std::make_unique<RemoteDeviceGev>(&hal_, dev_, capability, mechanism, info, status);
        hal_.ClearLog();
        return port;
    }
    // Neighbouring bytes differ by 7, and the sequence repeats only after 256 bytes. As 536 isn't
    // a multiple of 256, a chunk copied from the wrong offset shows: byte 0 is 3, byte 536 is 171.
    std::vector<uint8_t> Pattern(size_t n) {
        std::vector<uint8_t> bytes(n);
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
        return bytes;
    }

    // Ports keep a pointer to this object, so it must outlive them. Tests hold their ports in
    // local variables, which are gone before the fixture is destroyed.
    RegisterHal hal_;
    DeviceHandle* dev_ = nullptr;
};

TEST_F(RemotePort, LegacyRegisterAccessesFollowTheDevicesByteOrder) {
    for (bool big : {true, false}) {
        SCOPED_TRACE(big ? "big-endian device" : "little-endian device");
        // The mode is set before Make. The single log entry expected below shows that an access
        // doesn't read the mode again.
        hal_.SetReg(dev_, kDeviceMode, big ? kBigEndianMode : 0);
        hal_.SetReg(dev_, 0x1000, 0x11223344);  // travels as 11 22 33 44
        auto port = Make(kLegacy);
        uint8_t got[4] = {};
        size_t size = 4;
        ASSERT_EQ(port->ReadPort(0x1000, got, &size), 0);
        const std::vector<uint8_t> expected =
            big ? std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44} : std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11};
        EXPECT_EQ(std::vector<uint8_t>(got, got + 4), expected);
        EXPECT_EQ(size, 4u);
        ASSERT_EQ(hal_.Log().size(), 1u);
        EXPECT_EQ(hal_.Log()[0].op, HalOp::ReadReg);

        // Writing mirrors reading: the same four bytes end up as 0x11223344 on a big-endian device
        // and as 0x44332211 on a little-endian one.
        const uint8_t out[4] = {0x11, 0x22, 0x33, 0x44};
        ASSERT_EQ(port->WritePort(0x1004, out, &size), 0);
        EXPECT_EQ(hal_.Reg(dev_, 0x1004), big ? 0x11223344u : 0x44332211u);
    }
}

TEST_F(RemotePort, OtherSizesAndTheStandardMechanismUseMemoryTransactions) {
    hal_.SetMem(dev_, kData, "ABCDEFGH");
    auto legacy = Make(kLegacy);
    // The ninth byte stays zero, so the 8 bytes read can be compared as a C string.
    char got[9] = {};
    size_t size = 8;
    ASSERT_EQ(legacy->ReadPort(kData, got, &size), 0);
    EXPECT_STREQ(got, "ABCDEFGH");
    auto log = hal_.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].op, HalOp::ReadMem);
    EXPECT_EQ(log[0].size, 8u);

    auto standard = Make(kStandard);
    // Four bytes is the size that a legacy port turns into a register read. The standard mechanism
    // has to use a memory transaction even then, with no swapping of bytes by the port.
    size = 4;
    ASSERT_EQ(standard->ReadPort(kData, got, &size), 0);
    log = hal_.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].op, HalOp::ReadMem) << "never a register read";
    EXPECT_EQ(log[0].size, 4u);
}

// A long read is cut into 536-byte transactions at ascending addresses; every
// count a whole number of words, the tail read into scratch and only the bytes
// asked for handed over.
TEST_F(RemotePort, LongReadsAreCutInto536ByteTransactionsOfWholeWords) {
    // 1200 bytes cover the longest case, 1073, together with its rounded tail. For 1073 the port
    // reads 536, 536 and then 4 bytes, since the one byte left over is rounded up to a whole word.
    const auto bytes = Pattern(1200);
    hal_.SetMem(dev_, kData, bytes.data(), bytes.size());
    const struct {
        size_t size;
        std::vector<uint64_t> counts;
    } cases[] = {
        {535, {536}}, {536, {536}}, {537, {536, 4}}, {1072, {536, 536}}, {1073, {536, 536, 4}}, {8, {8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        auto port = Make(kStandard);
        // The 8 extra bytes guard the end of the buffer. For 535 the device delivers 536 bytes,
        // and the last one must not reach got[535].
        std::vector<uint8_t> got(c.size + 8, 0xEE);
        size_t size = c.size;
        ASSERT_EQ(port->ReadPort(kData, got.data(), &size), 0);
        EXPECT_EQ(size, c.size);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + c.size, got.begin()));
        EXPECT_EQ(got[c.size], 0xEE) << "a byte past the size was written";
        const auto log = hal_.Log();
        ASSERT_EQ(log.size(), c.counts.size());
        for (size_t k = 0; k < log.size(); ++k) {
            // Chunks follow each other without gap or overlap, so chunk k starts 536 * k bytes
            // after the first.
            EXPECT_EQ(log[k].address, kData + 536 * k) << k;
            EXPECT_EQ(log[k].size, c.counts[k]) << k;
        }
    }
}

TEST_F(RemotePort, AFailingChunkEndsTheAccess) {
    // 1500 bytes make three chunks of 536, 536 and 428. The fault sits on the second, and the log
    // counts the failed attempt too, so two entries mean that the third was not sent.
    hal_.Fail(HalOp::ReadMem, kData + 536, GC_ERR_TIMEOUT);
    auto port = Make(kStandard);
    std::vector<uint8_t> got(1500);
    size_t size = got.size();
    EXPECT_EQ(port->ReadPort(kData, got.data(), &size), GC_ERR_TIMEOUT);
    EXPECT_EQ(hal_.Log().size(), 2u) << "the third chunk was sent";

    // The write is cut at the same 536 bytes. This port was made without kWriteMem and still uses
    // memory writes, so that capability matters only to the legacy mechanism.
    hal_.Fail(HalOp::WriteMem, kData + 536, GC_ERR_ACCESS_DENIED);
    hal_.ClearLog();
    EXPECT_EQ(port->WritePort(kData, got.data(), &size), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(hal_.Log().size(), 2u);
}

TEST_F(RemotePort, LegacyWritesWithoutWriteMemGoOutAsWholeRegisters) {
    const auto bytes = Pattern(400);
    {
        // For a register block the logged size counts registers, not bytes: 8 bytes are 2
        // registers.
        auto port = Make(kLegacy);
        size_t size = 8;
        ASSERT_EQ(port->WritePort(kData, bytes.data(), &size), 0);
        const auto log = hal_.Log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].op, HalOp::WriteRegBlock);
        EXPECT_EQ(log[0].size, 2u);
        EXPECT_EQ(hal_.Mem(dev_, kData, 8), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8))
            << "the bytes go out as they lie";
    }
    {
        // A tail that fills no register would be lost: refused, nothing sent.
        auto port = Make(kLegacy);
        // Ten bytes are two registers and a half. The length is checked before anything is sent,
        // so the device isn't left with a partial write.
        size_t size = 10;
        EXPECT_EQ(port->WritePort(kData, bytes.data(), &size), GC_ERR_INVALID_PARAMETER);
        EXPECT_TRUE(hal_.Log().empty());
    }
    {
        // More than one command carries: blocks of 67 registers.
        auto port = Make(kLegacy);
        // 400 bytes are 100 registers, sent as 67 and 33. The second block starts 67 * 4 = 268
        // bytes further on.
        size_t size = 400;
        ASSERT_EQ(port->WritePort(kData, bytes.data(), &size), 0);
        const auto log = hal_.Log();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].size, 67u);
        EXPECT_EQ(log[1].address, kData + 268);
        EXPECT_EQ(log[1].size, 33u);
        EXPECT_EQ(hal_.Mem(dev_, kData, 400), bytes);
    }
    {
        // With memory writes allowed, the 10 bytes refused above go out as they are. A write isn't
        // rounded up to whole words as a read is, because that would change bytes the caller did
        // not pass.
        auto port = Make(kLegacy, kWriteMem);
        size_t size = 10;
        ASSERT_EQ(port->WritePort(kData, bytes.data(), &size), 0);
        const auto log = hal_.Log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].op, HalOp::WriteMem);
        EXPECT_EQ(log[0].size, 10u);
    }
}

TEST_F(RemotePort, RefusalsSendNothing) {
    uint8_t buffer[8] = {};
    size_t size = 8;
    {
        // An unknown access status stands for a port that isn't open. ReadPort stores the bare
        // text of the code, while WritePort stores a line with its own name and the failed
        // condition, so the two are checked differently throughout this test.
        auto closed = Make(kStandard, 0, DEVICE_ACCESS_STATUS_UNKNOWN);
        EXPECT_EQ(closed->ReadPort(kData, buffer, &size), GC_ERR_ABORT);
        EXPECT_EQ(StoredEntries()[0].message, "Operation Aborted");
        EXPECT_EQ(closed->WritePort(kData, buffer, &size), GC_ERR_ABORT);
        EXPECT_TRUE(IsErrorLine(StoredEntries()[0].message, "GenTL::RemoteDeviceGev::WritePort",
                                "m_accessStatus==DEVICE_ACCESS_STATUS_UNKNOWN"));
    }
    // Make clears the log, so the check for an empty log further down counts from here.
    auto port = Make(kStandard);
    EXPECT_EQ(port->ReadPort(kData, buffer, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(StoredEntries()[0].message, "Invalid Parameter");
    EXPECT_EQ(port->WritePort(kData, buffer, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(IsErrorLine(StoredEntries()[0].message, "GenTL::RemoteDeviceGev::WritePort", "piSize==nullptr"));
    EXPECT_EQ(port->WritePort(kData, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(IsErrorLine(StoredEntries()[0].message, "GenTL::RemoteDeviceGev::WritePort", "pBuffer==nullptr"));

    // The mechanism is looked at on each access, so changing it on a live port takes effect with
    // the next call, for reads and writes alike.
    port->SetEndiannessMechanism(2);
    EXPECT_EQ(port->ReadPort(kData, buffer, &size), GC_ERR_INVALID_ID);
    EXPECT_EQ(port->WritePort(kData, buffer, &size), GC_ERR_INVALID_ID);
    EXPECT_TRUE(IsErrorLine(StoredEntries()[0].message, "GenTL::RemoteDeviceGev::WritePort",
                            "m_endiannessMechanism is not set to a valid value"));
    EXPECT_TRUE(hal_.Log().empty());

    // The device module switches the mechanism and the status of a port it made.
    port->SetEndiannessMechanism(kLegacy);
    port->SetAccessStatus(DEVICE_ACCESS_STATUS_UNKNOWN);
    EXPECT_EQ(port->ReadPort(kData, buffer, &size), GC_ERR_ABORT);
    // A status other than unknown opens the port again without rebuilding it, and a read-only
    // status is enough for a read.
    port->SetAccessStatus(DEVICE_ACCESS_STATUS_READONLY);
    EXPECT_EQ(port->ReadPort(kData, buffer, &size), 0);

    EXPECT_EQ(port->RegisterEvent(EVENT_REMOTE_DEVICE, nullptr), GC_ERR_NOT_AVAILABLE);
    EXPECT_TRUE(IsErrorLine(StoredEntries()[0].message, "GenTL::RemoteDeviceGev::RegisterEvent",
                            "GenTL::GC_ERR_NOT_AVAILABLE(-1014)"));
    EXPECT_EQ(port->ReadPortStacked(nullptr, nullptr), GC_ERR_NOT_IMPLEMENTED);
}

TEST_F(RemotePort, PortInformationDescribesTheDeviceWithItsStreamByteOrder) {
    for (bool big : {false, true}) {
        // Bit 29 of this register chooses the byte order that is reported; the 1500 in the low
        // bits must not influence it. It is set before Make because the record is filled during
        // construction.
        hal_.SetReg(dev_, kScps0, big ? 0x20000000 | 1500 : 1500);
        auto port = Make(kStandard);
        // Make fills in only id and tlType, so the module and port names checked here don't come
        // from the caller.
        const PortInfo& p = port->GetPortInfoRecord();
        EXPECT_EQ(p.module, "Device");
        EXPECT_EQ(p.portName, "Device");
        EXPECT_EQ(p.id, "SN0001");
        EXPECT_EQ(p.littleEndian, big ? 0 : 1);
        EXPECT_EQ(p.bigEndian, big ? 1 : 0);
    }
    // An unreadable 0x0D04 is noted only on top of an error the thread has.
    hal_.Fail(HalOp::ReadReg, kScps0, GC_ERR_TIMEOUT);
    ClearStoredError();
    auto port = Make(kStandard);
    const auto stored = StoredEntries();
    // The failed read leaves one entry and the constructor puts its note on top at index 0.
    // Construction still succeeds, and the port reports little-endian.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(IsErrorLine(stored[0].message, "GenTL::RemoteDeviceGev::RemoteDeviceGev",
                            ":IGNORABLE: RemoteDeviceGev endianness bit unable to be read"));
    EXPECT_EQ(port->GetPortInfoRecord().littleEndian, 1);
}

TEST_F(RemotePort, TheUrlIsAnsweredWithTwoTerminatingZeros) {
    const std::string url = "Local:camera.xml;100000;1A2B";
    hal_.SetMem(dev_, kFirstUrl, url);
    hal_.SetMem(dev_, kSecondUrl, "Local:camera.zip;200000;99");
    auto port = Make(kStandard);
    // The text has 28 characters, so 30 bytes are needed with both zeros.
    const size_t needed = url.size() + 2;
    size_t size = 0;
    ASSERT_EQ(port->GetPortURL(nullptr, &size), 0);
    EXPECT_EQ(size, needed);

    // The filler 'x' proves that the second zero is really written and not just counted in the
    // size.
    std::vector<char> text(needed + 4, 'x');
    size = needed - 1;
    hal_.ClearLog();
    EXPECT_EQ(port->GetPortURL(text.data(), &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, needed - 1);
    // A buffer that is too small is the caller's problem and no reason to fall back on the second
    // URL register, which would hand out another description.
    for (const auto& t : hal_.Log()) EXPECT_NE(t.address, kSecondUrl) << "the second URL was read";

    // The buffer offers 34 bytes, and size comes back as the 30 used.
    size = text.size();
    ASSERT_EQ(port->GetPortURL(text.data(), &size), 0);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(std::string(text.data()), url);
    EXPECT_EQ(text[url.size() + 1], '\0');

    // Each URL register is read as its own 512 bytes, never into the next register.
    for (const auto& t : hal_.Log(HalOp::ReadMem, 0, true)) EXPECT_EQ(t.size, kUrlBytes) << t.address;

    // An unreadable first URL register: the second one answers.
    hal_.Fail(HalOp::ReadMem, kFirstUrl, GC_ERR_IO);
    size = text.size();
    ASSERT_EQ(port->GetPortURL(text.data(), &size), 0);
    EXPECT_EQ(std::string(text.data()), "Local:camera.zip;200000;99");
    // Both unreadable: the second's code, its name on top.
    hal_.Fail(HalOp::ReadMem, kFirstUrl, GC_ERR_IO);
    hal_.Fail(HalOp::ReadMem, kSecondUrl, GC_ERR_TIMEOUT);
    EXPECT_EQ(port->GetPortURL(text.data(), &size), GC_ERR_TIMEOUT);
    EXPECT_TRUE(
        IsErrorLine(StoredEntries()[0].message, "GenTL::RemoteDeviceGev::GetPortURL", "GenTL::GC_ERR_TIMEOUT(-1011)"));
}

// A URL register filled to its end without a zero: the text is its 512 bytes, and
// the register after it is not part of it.
TEST_F(RemotePort, AUrlThatFillsItsRegisterEndsWithTheRegister) {
    // The second register holds a different text, so reading on past the end of the first would
    // show up in the result.
    hal_.SetMem(dev_, kFirstUrl, std::string(kUrlBytes, 'u'));
    hal_.SetMem(dev_, kSecondUrl, "Local:next.xml;200000;10");
    auto port = Make(kStandard);
    std::vector<char> text(kUrlBytes + 40, 'x');
    size_t size = text.size();
    ASSERT_EQ(port->GetPortURL(text.data(), &size), 0);
    // All 512 characters count as text, and the two zeros are added in the answer, giving 514.
    EXPECT_EQ(size, kUrlBytes + 2);
    EXPECT_EQ(std::string(text.data()), std::string(kUrlBytes, 'u'));
}

TEST_F(RemotePort, TheManifestTableListsTheDescriptions) {
    {
        auto port = Make(kStandard);  // no manifest announced
        // Starting from 9 shows that the call really writes the 0. Without the capability bit the
        // port must not touch the table, and even index 0 is refused.
        uint32_t count = 9;
        ASSERT_EQ(port->GetNumPortURLs(&count), 0);
        EXPECT_EQ(count, 0u);
        EXPECT_TRUE(hal_.Log().empty()) << "the table was read";
        INFO_DATATYPE type;
        int32_t v;
        size_t size = sizeof v;
        EXPECT_EQ(port->GetPortURLInfo(0, URL_INFO_SCHEMA_VER_MAJOR, &type, &v, &size), GC_ERR_INVALID_INDEX);
    }
    // Two entries: file 1.2.3, schema 1.1 (major in bits 13-8, minor 7-2).
    constexpr uint32_t kVersions = 1u << 26 | 2u << 20 | 3u << 14 | 1u << 8 | 1u << 2;
    // The top six bits of the header hold the number of entries. Entries start 8 bytes after it
    // and take 8 bytes each: a version word, then the address of the URL register, so entry k lies
    // at 8 + 8 * k.
    hal_.SetReg(dev_, kManifestTable, 2u << 26);
    hal_.SetReg(dev_, kManifestTable + 8, kVersions);
    // The first entry points to the second URL register, so index 0 must follow the order of the
    // table and not that of the registers.
    hal_.SetReg(dev_, kManifestTable + 12, kSecondUrl);
    hal_.SetReg(dev_, kManifestTable + 16, kVersions);
    hal_.SetReg(dev_, kManifestTable + 20, kFirstUrl);
    hal_.SetMem(dev_, kSecondUrl, "Local:b.xml;200000;10");
    auto port = Make(kStandard, kManifest);
    // GetNumPortURLs is what reads the table. Until it has been called the port knows no entries,
    // so it has to come before any GetPortURLInfo.
    EXPECT_EQ(port->GetPortURLInfo(0, URL_INFO_FILE_VER_MAJOR, nullptr, nullptr, nullptr), GC_ERR_INVALID_INDEX)
        << "before the table was read";
    uint32_t count = 0;
    ASSERT_EQ(port->GetNumPortURLs(&count), 0);
    EXPECT_EQ(count, 2u);
    // One block read for the header and one for each of the two entries.
    EXPECT_EQ(hal_.Log(HalOp::ReadRegBlock, 0, true).size(), 3u);

    const struct {
        URL_INFO_CMD command;
        int32_t value;
    } numbers[] = {{URL_INFO_SCHEMA_VER_MAJOR, 1}, {URL_INFO_SCHEMA_VER_MINOR, 1},  {URL_INFO_FILE_VER_MAJOR, 1},
                   {URL_INFO_FILE_VER_MINOR, 2},   {URL_INFO_FILE_VER_SUBMINOR, 3}, {URL_INFO_SCHEME, 0}};
    for (const auto& n : numbers) {
        // The start values differ from every expected result, so a command that succeeds without
        // writing would fail. size is set anew in each round because the call takes it by pointer.
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        int32_t v = -1;
        size_t size = sizeof v;
        ASSERT_EQ(port->GetPortURLInfo(0, n.command, &type, &v, &size), 0) << n.command;
        EXPECT_EQ(type, INFO_DATATYPE_INT32);
        EXPECT_EQ(v, n.value) << n.command;
    }
    INFO_DATATYPE type;
    uint64_t address = 0;
    size_t size = sizeof address;
    ASSERT_EQ(port->GetPortURLInfo(0, URL_INFO_FILE_REGISTER_ADDRESS, &type, &address, &size), 0);
    EXPECT_EQ(address, kSecondUrl);
    char url[64] = {};
    // size still holds the 8 of the address query and has to be set to the new buffer. The URL has
    // 21 characters, so 23 comes back, counting two zeros as GetPortURL does.
    size = sizeof url;
    ASSERT_EQ(port->GetPortURLInfo(0, URL_INFO_URL, &type, url, &size), 0);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    EXPECT_STREQ(url, "Local:b.xml;200000;10");
    EXPECT_EQ(size, strlen(url) + 2);
    EXPECT_EQ(port->GetPortURLInfo(0, URL_INFO_FILE_SIZE, &type, url, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(port->GetPortURLInfo(0, URL_INFO_CUSTOM_ID, &type, url, &size), GC_ERR_INVALID_INDEX);
    // The table has two entries, so 2 is the first index past the end.
    EXPECT_EQ(port->GetPortURLInfo(2, URL_INFO_URL, &type, url, &size), GC_ERR_INVALID_INDEX);

    // A header whose top six bits are 0: no entry, one read.
    hal_.SetReg(dev_, kManifestTable, 0x03FFFFFF);
    hal_.ClearLog();
    // Each call reads the table again and replaces the earlier count, so 2 becomes 0. In
    // 0x03FFFFFF only the low 26 bits are set, and they must not count as entries.
    ASSERT_EQ(port->GetNumPortURLs(&count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(hal_.Log().size(), 1u);
}

}  // namespace
