// The internal log: the line format, the length limit, the ring's wrap, the dump's
// order, paths and failures, the clear, and requests that meet a dump in progress.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "driver/filter/control_codes.h"
#include "driver/filter/filter_instance.h"
#include "driver/filter/internal_log.h"
#include "driver/runtime/irql.h"
#include "driver_harness.h"

namespace lwf::testing {
namespace {

// Checks the driver's log ring both directly and through its dump and clear requests. LogMessage
// writes a formatted line into the entry at logPosition and advances it; a dump first logs a line
// of its own, then writes the entries out to the file named in the request. Loading the driver
// already logs a line, so tests either work relative to the current position or count that line as
// entry 0. A dump takes logging offline while it runs, and the tests check that it comes back
// afterwards.
class InternalLogTest : public DriverHarness {
protected:
    void SetUp() override {
        DriverHarness::SetUp();
        ASSERT_EQ(Load(), STATUS_SUCCESS);
    }
    // The index goes straight into the ring without wrapping, so it must stay below
    // kLogEntryCount.
    const LogEntry& Entry(uint32_t i) { return Globals().logRing[i]; }
    // The text is taken by its stored length and not up to a terminator.
    std::string EntryText(uint32_t i) { return std::string(Entry(i).text, Entry(i).length); }
};

TEST_F(InternalLogTest, ALineCarriesLocalTimeAdapterKeyAndAddress) {
    SetWallClock(2024, 3, 5, 14, 7, 9, 42);
    FilterInstance instance;
    instance.adapterMacKey = 0xaabbccdd;
    const uint32_t position = Globals().logPosition;
    LogMessage(0xC0A8010A, &instance, "%s()", "QueueImageBuffer");
    EXPECT_EQ(EntryText(position),
              "[2024-03-05::14:07:09.042]-[0000aabbccdd]-[192.168.001.010] - QueueImageBuffer()\n");
    LogMessage(0, nullptr, "plain");
    EXPECT_EQ(EntryText(position + 1), "[2024-03-05::14:07:09.042]-[000000000000]-[000.000.000.000] - plain\n");
    EXPECT_EQ(Globals().logPosition, position + 2);
    // The key is padded to at least 12 hex digits but not cut, so this value prints all 13 of its
    // digits.
    instance.adapterMacKey = 0x1aabbccddeeffULL;  // wider than a MAC: the field grows
    LogMessage(0xFFFFFFFF, &instance, "wide");
    EXPECT_EQ(EntryText(position + 2), "[2024-03-05::14:07:09.042]-[1aabbccddeeff]-[255.255.255.255] - wide\n");

    // In a POSIX TZ string the sign counts westward, so CET-1 lies one hour ahead of UTC and 14:07
    // becomes 15:07.
    setenv("TZ", "CET-1", 1);  // local time is what TZ says
    tzset();
    LogMessage(0, nullptr, "local");
    EXPECT_EQ(EntryText(position + 3).substr(0, 26), "[2024-03-05::15:07:09.042]");
}

TEST_F(InternalLogTest, TextsOfUpTo192CharactersAreKeptLongerOnesDropped) {
    const uint32_t position = Globals().logPosition;
    LogMessage(0, nullptr, "%s", std::string(193, 'y').c_str());
    EXPECT_EQ(Globals().logPosition, position);
    EXPECT_EQ(Entry(position).length, 0u) << "a dropped line touches no entry";
    LogMessage(0, nullptr, "%s", std::string(300, 'z').c_str());
    EXPECT_EQ(Globals().logPosition, position);
    // The longest text fills the line to 255 characters: 62 of prefix, 192 of text and the
    // newline. One more would make 256.
    LogMessage(0, nullptr, "%s", std::string(192, 'x').c_str());
    EXPECT_EQ(Entry(position).length, 255u);
    EXPECT_EQ(Globals().logPosition, position + 1);
    // A null format is ignored and uses up no entry.
    LogMessage(0, nullptr, nullptr);
    EXPECT_EQ(Globals().logPosition, position + 1);
}

TEST_F(InternalLogTest, ClearThenDumpGivesTwoLines) {
    EXPECT_EQ(Ioctl(IOCTL_CLEAR_LOG).status, STATUS_SUCCESS);
    const auto [status, lines] = Dump();
    EXPECT_EQ(status, STATUS_SUCCESS);
    ASSERT_EQ(lines.size(), 2u);
    // The first 26 characters are the bracketed time, which this test does not fix.
    EXPECT_EQ(lines[0].substr(26), "-[000000000000]-[000.000.000.000] - Internal logger cleared.");
    EXPECT_EQ(TextOf(lines[1]), "===>IOCTL_DUMP_LOG_TO_FILE");
}

TEST_F(InternalLogTest, AfterAWrapTheDumpStartsAtThePositionAndEndsWithTheNewest) {
    ASSERT_EQ(Ioctl(IOCTL_CLEAR_LOG).status, STATUS_SUCCESS);  // entry 0; the lines go to 1 … 0x7FFFF, 0, 1
    // Line n=i goes to entry i + 1, so the last two wrap round to entries 0 and 1. The dump's own
    // line then replaces n=1 in entry 2, which leaves n=2 in entry 3 as the oldest line.
    for (uint32_t i = 0; i < kLogEntryCount + 1; ++i) LogMessage(0, nullptr, "n=%u", i);
    const auto [status, lines] = Dump();  // its own first line goes to entry 2
    EXPECT_EQ(status, STATUS_SUCCESS);
    ASSERT_EQ(lines.size(), kLogEntryCount);
    EXPECT_EQ(TextOf(lines.front()), "n=2");
    EXPECT_EQ(TextOf(lines[lines.size() - 3]), "n=" + std::to_string(kLogEntryCount - 1));
    EXPECT_EQ(TextOf(lines[lines.size() - 2]), "n=" + std::to_string(kLogEntryCount));
    EXPECT_EQ(TextOf(lines.back()), "===>IOCTL_DUMP_LOG_TO_FILE");
}

TEST_F(InternalLogTest, AnUnwrappedDumpStopsAtTheFirstEmptyEntry) {
    LogMessage(0, nullptr, "a");
    LogMessage(0, nullptr, "b");
    LogMessage(0, nullptr, "c");
    // Entry 0 holds the line from loading, so "b" is in entry 2. Clearing its length also keeps
    // "c" and the dump's own line out of the file, although both are in the ring.
    Globals().logRing[2].length = 0;  // as if "b" had never been committed
    const auto [status, lines] = Dump();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(TextOf(lines[1]), "a");
}

// An empty first entry means an empty ring: the file is truncated and stays empty.
TEST_F(InternalLogTest, AnEmptyRingMakesAnEmptyFile) {
    std::ofstream(Path("empty.log")) << "old contents\n";
    std::memset(Globals().logRing, 0, sizeof(LogEntry) * kLogEntryCount);
    Globals().logPosition = 5;  // the dump's own first line goes there, not to entry 0
    EXPECT_EQ(Dump("empty.log").first, STATUS_SUCCESS);
    EXPECT_EQ(std::filesystem::file_size(Path("empty.log")), 0u);
}

TEST_F(InternalLogTest, DumpPathsAreCheckedBeforeAnyFileIsTouched) {
    const std::string base = Path("");
    // Both names are padded to an exact total length including the folder, so the folder's path
    // must be shorter than 123 characters. With its terminator the longer path needs 125 UTF-16
    // units, the shorter one 124.
    const std::string p123 = base + std::string(123 - base.size(), 'p');
    const std::string p124 = base + std::string(124 - base.size(), 'q');
    ASSERT_EQ(p123.size(), 123u);
    struct Case {
        const char* what;
        std::vector<uint8_t> input;
        NTSTATUS status;
    };
    const Case cases[] = {
        {"123 characters", Utf16Bytes(p123), STATUS_SUCCESS},
        {"124 characters", Utf16Bytes(p124), STATUS_BUFFER_OVERFLOW},
        {"no input", {}, STATUS_INVALID_BUFFER_SIZE},
        {"no terminator within the input", Utf16Bytes(Path("x.log"), false), STATUS_INVALID_PARAMETER},
        {"a relative path", Utf16Bytes("relative.log"), STATUS_INVALID_PARAMETER},
        {"an empty path", Utf16Bytes(""), STATUS_INVALID_PARAMETER},
        {"a missing folder", Utf16Bytes(Path("no/such.log")), STATUS_OBJECT_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Ioctl(IOCTL_DUMP_LOG_TO_FILE, c.input).status, c.status);
        const uint32_t position = Globals().logPosition;
        // The position moves only if the line is accepted, so a step of one shows that neither a
        // refused nor a finished dump leaves logging off.
        LogMessage(0, nullptr, "after");
        EXPECT_EQ(Globals().logPosition, position + 1) << "logging is on again after every dump";
    }
    EXPECT_TRUE(std::filesystem::exists(p123));
    EXPECT_FALSE(std::filesystem::exists(p124));
    EXPECT_FALSE(std::filesystem::exists(Path("x.log")));
}

TEST_F(InternalLogTest, ADumpAboveThePassiveLevelIsRefused) {
    // The request is built before the level is raised and handed straight to the dump function, so
    // only that call runs at dispatch level. The file checks come after the scope has lowered it
    // again.
    auto request = rt::Request::DeviceControl(&file_, IOCTL_DUMP_LOG_TO_FILE, Utf16Bytes(Path("d.log")), 0, nullptr);
    {
        rt::DispatchLevelScope dispatch;
        EXPECT_EQ(DumpLogToFile(request.get()), STATUS_INVALID_DEVICE_STATE);
    }
    EXPECT_FALSE(std::filesystem::exists(Path("d.log")));
    // A clear is refused while the log is offline, so its success shows that the refused dump did
    // not leave it so.
    EXPECT_EQ(Ioctl(IOCTL_CLEAR_LOG).status, STATUS_SUCCESS);
}

TEST_F(InternalLogTest, WithoutAStagingBufferTheFileStaysEmpty) {
    std::ofstream(Path("old.log")) << "old contents\n";
    // The old file still ends up empty, which shows that the dump opens its file before it
    // allocates the buffer.
    rt::PoolLedger::FailAllocation(kTagLog, 1);
    EXPECT_EQ(Dump("old.log").first, STATUS_NO_MEMORY);
    EXPECT_EQ(std::filesystem::file_size(Path("old.log")), 0u) << "created or truncated, then nothing written";
}

// A dump into a FIFO blocks in its write while the log is bigger than the pipe
// holds and the test has not read it: the clear and a second dump meet it there,
// with logging off.
TEST_F(InternalLogTest, ClearOrDumpDuringADumpFindTheLogOffline) {
    const std::string fifo = Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Each line takes 62 + 150 + 1 = 213 bytes, so 2000 lines come to about 426,000, far more than
    // the 64 KB a Linux pipe holds by default.
    for (int i = 0; i < 2000; ++i) LogMessage(0, nullptr, "%0150d", i);  // some 420 KB
    NTSTATUS first = 0;
    std::thread dumper([&] { first = Ioctl(IOCTL_DUMP_LOG_TO_FILE, Utf16Bytes(fifo)).status; });
    const int reader = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);  // returns once the dump opened it
    ASSERT_GE(reader, 0);
    // Both requests must come before the first read, because draining the pipe would let the dump
    // finish and bring the log back online.
    EXPECT_EQ(Ioctl(IOCTL_CLEAR_LOG).status, STATUS_DEVICE_OFF_LINE);
    EXPECT_EQ(Dump("second.log").first, STATUS_DEVICE_OFF_LINE);
    std::string bytes;
    char buffer[4096];
    // The read returns 0 once the dump closes its end, so the loop collects the complete file
    // before the thread is joined.
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
    close(reader);
    dumper.join();
    EXPECT_EQ(first, STATUS_SUCCESS);
    EXPECT_NE(bytes.find("Internal logger initialized."), std::string::npos);
    // The search resumes one character past the first match, so it finds only a second copy of the
    // line.
    EXPECT_EQ(bytes.find("===>IOCTL_DUMP_LOG_TO_FILE\n", bytes.find("===>IOCTL_DUMP_LOG_TO_FILE\n") + 1),
              std::string::npos)
        << "the second dump's line, written while the first ran, is lost";
}

// The file is made with the requester's identity, never the driver's: root's
// requests as root, another user's as that user (and refused where that user may
// not write).
TEST_F(InternalLogTest, TheDumpFileBelongsToTheRequester) {
    std::ifstream map("/proc/self/uid_map");
    std::string inside, outside, count;
    map >> inside >> outside >> count;
    // A user namespace that maps only some ids could not give a file to user 65534, so the test
    // needs the full range as well as root.
    if (getuid() != 0 || count != "4294967295") GTEST_SKIP() << "needs root with every user id mapped";
    // Other users need search permission on the test folder, or they could not reach even the
    // folder that is open to them.
    chmod(dir_.c_str(), 0755);
    const std::string open = Path("open");
    const std::string closed = Path("closed");
    std::filesystem::create_directory(open);
    std::filesystem::create_directory(closed);
    chmod(open.c_str(), 01777);
    chmod(closed.c_str(), 0700);
    rt::FileObject nobody({65534, 65534, 1});
    EXPECT_EQ(Ioctl(IOCTL_DUMP_LOG_TO_FILE, Utf16Bytes(open + "/n.log"), 0, &nobody).status, STATUS_SUCCESS);
    struct stat st {};
    ASSERT_EQ(stat((open + "/n.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    // The same folder refuses user 65534 and accepts root in the next request, so the outcome
    // depends on the requester and not on the path.
    EXPECT_EQ(Ioctl(IOCTL_DUMP_LOG_TO_FILE, Utf16Bytes(closed + "/n.log"), 0, &nobody).status, STATUS_ACCESS_DENIED);
    EXPECT_EQ(Ioctl(IOCTL_DUMP_LOG_TO_FILE, Utf16Bytes(closed + "/r.log")).status, STATUS_SUCCESS);
    ASSERT_EQ(stat((closed + "/r.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    // An id of -1 is invalid, so the call changes nothing and just returns the current file system
    // user id. The raw system call asks about this thread alone, where 0 means root again.
    EXPECT_EQ(syscall(SYS_setfsuid, -1), 0) << "the thread's identity is given back";
}

}  // namespace
}  // namespace lwf::testing
