// The GigE Vision stream base over a small transport of the test's own and a
// control channel that answers the payload-size register: the open guard, announcing
// while grabbing, the push rule, the custom stream information with its defaults and
// setters, the stream port's URL, the counters across stop, start, close and open,
// and the receive thread the destructor ends.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gentl/api/raise.h"
#include "gentl/stream/data_stream_gev.h"
#include "gentl/stream/stream_classes.h"
#include "stream_fixture.h"
#include "tests/gentl/modules/register_hal.h"

using namespace GenTL;
using namespace tavric::testing;

namespace {

// Checks that the last failing call left exactly one stored error. With an empty function name the
// whole message must equal the text; otherwise IsErrorLine matches the function and text within a
// longer line. The fatal size check returns from this helper before stored[0] is touched, so an
// empty store fails the test instead of reading past the end. It does not end the calling test.
void ExpectOnlyGevEntry(GC_ERROR code, const std::string& function, const std::string& text) {
    auto stored = StoredEntries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].code, code);
    if (function.empty())
        EXPECT_EQ(stored[0].message, text);
    else
        EXPECT_TRUE(IsErrorLine(stored[0].message, function, text)) << stored[0].message;
}

// A transport as the real ones behave towards the base: opens and closes the flag,
// starts a receive thread that runs until interrupted, zeroes the per-acquisition
// counters at each start.
class TestTransport : public DataStreamGev {
public:
    TestTransport(IHALGev* hal, IDevice* device, uint32_t index = 2)
        : DataStreamGev(hal, nullptr, device, reinterpret_cast<DEV_HANDLE>(0x1), index, 3) {
        // The machine is installed at construction rather than in Open, so setting the open flag
        // is enough to make the buffer operations work. OpenedWithoutMachine below leaves this
        // step out to test the opposite case.
        SetBufferStateMachine(std::make_unique<BufferStateMachineGev>());
    }
    GC_ERROR Open(IHALGvsp*) override {
        m_isOpen = true;
        return GC_ERR_SUCCESS;
    }
    GC_ERROR Close() override {
        m_isOpen = false;
        return GC_ERR_SUCCESS;
    }
    GC_ERROR StartAcquisition(ACQ_START_FLAGS, uint64_t) override {
        // Only the two per-acquisition counters are zeroed here. The cumulative ones are left
        // alone, and the counter test relies on that difference after its second start.
        m_streamInfo.m_missedImageCount = 0;
        m_streamInfo.m_missedPacketCount = 0;
        // Announcing is refused on a stream in this state, so the flag goes up before the thread
        // exists and comes down only after the thread has been joined.
        m_isGrabbing = true;
        ++m_numStarted;
        m_grabThread = boost::thread([this] {
            running = true;
            // The interruption arrives as an exception thrown from the sleep. Catching it inside
            // the thread lets the lambda go on to clear the running flag and return normally.
            try {
                for (;;) boost::this_thread::sleep_for(boost::chrono::milliseconds(5));  // an interruption point
            } catch (const boost::thread_interrupted&) {
            }
            running = false;
        });
        return GC_ERR_SUCCESS;
    }
    GC_ERROR StopAcquisition(ACQ_STOP_FLAGS) override {
        // The interrupt has to come before the join, because the loop has no other exit and the
        // join would wait forever. Once joined, the thread member is free to take the thread of
        // the next start.
        m_grabThread.interrupt();
        m_grabThread.join();
        m_isGrabbing = false;
        return GC_ERR_SUCCESS;
    }
    // Atomic because the receive thread writes it while another thread may read it.
    std::atomic<bool> running{false};
};

// The stream is given pointers to the register double and the device, so it is declared last:
// members are destroyed in reverse order, and both are still alive while the stream's destructor
// runs.
class DataStreamGevTest : public ::testing::Test {
protected:
    RegisterHal hal_;
    Device device_;
    TestTransport stream_{&hal_, &device_};
};

// ---- The open guard ----

TEST_F(DataStreamGevTest, EveryGuardedOperationRefusesAClosedStreamAndWritesNothing) {
    // Round 0 uses a stream that has not been opened, round 1 one that was opened and closed. Both
    // must refuse alike, which shows that Close really returns the stream to the closed state.
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {  // opened and closed again
            ASSERT_EQ(stream_.Open(nullptr), 0);
            ASSERT_EQ(stream_.Close(), 0);
        }
        // Every output starts with a recognisable value such as 7, 77 or 0x77, so that a refused
        // call which still writes a result is caught by the comparisons after the loop.
        uint8_t bytes[8] = {7, 7, 7, 7, 7, 7, 7, 7};
        size_t size = sizeof bytes;
        INFO_DATATYPE type = 77;
        uint32_t n = 77;
        BUFFER_HANDLE h = reinterpret_cast<BUFFER_HANDLE>(0x77);
        EVENT_HANDLE e = reinterpret_cast<EVENT_HANDLE>(0x77);
        DEV_HANDLE d = reinterpret_cast<DEV_HANDLE>(0x77);
        void* p = reinterpret_cast<void*>(0x77);
        char url[128] = "unchanged";
        DataStreamGev& s = stream_;
        // Each name is appended to the class prefix to form the function expected in the error
        // line, so it has to match the method's own name exactly. Several entries pass null
        // pointers on purpose: they must still answer -1006, which proves that the open check runs
        // before the argument checks.
        const std::vector<std::pair<const char*, std::function<GC_ERROR()>>> guarded = {
            {"ReadPort", [&] { return s.ReadPort(0, bytes, &size); }},
            {"WritePort", [&] { return s.WritePort(0, bytes, &size); }},
            {"GetPortURL", [&] { return s.GetPortURL(url, &size); }},
            {"GetPortInfo", [&] { return s.GetPortInfo(PORT_INFO_ID, &type, bytes, &size); }},
            {"RegisterEvent", [&] { return s.RegisterEvent(EVENT_NEW_BUFFER, &e); }},
            {"UnregisterEvent", [&] { return s.UnregisterEvent(EVENT_NEW_BUFFER); }},
            {"GetNumPortURLs", [&] { return s.GetNumPortURLs(&n); }},
            {"GetPortURLInfo", [&] { return s.GetPortURLInfo(0, URL_INFO_URL, &type, url, &size); }},
            {"ReadPortStacked", [&] { return s.ReadPortStacked(nullptr, &size); }},
            {"WritePortStacked", [&] { return s.WritePortStacked(nullptr, &size); }},
            {"AnnounceBuffer", [&] { return s.AnnounceBuffer(bytes, 8, nullptr, &h); }},
            {"AllocAndAnnounceBuffer", [&] { return s.AllocAndAnnounceBuffer(8, nullptr, &h); }},
            {"QueueBuffer", [&] { return s.QueueBuffer(h); }},
            {"RevokeBuffer", [&] { return s.RevokeBuffer(h, &p, &p); }},
            {"GetInfo", [&] { return s.GetInfo(STREAM_INFO_PAYLOAD_SIZE, &type, bytes, &size); }},
            {"GetBufferID", [&] { return s.GetBufferID(0, &h); }},
            {"GetBufferInfo", [&] { return s.GetBufferInfo(h, BUFFER_INFO_BASE, &type, bytes, &size); }},
            {"GetBufferChunkData", [&] { return s.GetBufferChunkData(h, nullptr, &size); }},
            {"GetParentDev", [&] { return s.GetParentDev(&d); }},
            {"SetInfo", [&] { return s.SetInfo(STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, bytes, 8); }},
        };
        for (const auto& [op, call] : guarded) {
            // The store is emptied before each call so that the single entry found afterwards
            // belongs to this operation and not to the one before it.
            ClearStoredError();
            EXPECT_EQ(call(), -1006) << op;
            ExpectOnlyGevEntry(-1006, std::string("GenTL::DataStreamGev::") + op, "DataStream is not open");
        }
        ClearStoredError();
        // Kept out of the table because its message differs from the text shared by the other
        // operations.
        EXPECT_EQ(s.FlushQueue(ACQ_QUEUE_ALL_DISCARD), -1006);
        ExpectOnlyGevEntry(-1006, "GenTL::DataStreamGev::FlushQueue", "the data stream is not open");
        // The same variables were handed to all the calls above, so one comparison here covers the
        // whole table.
        EXPECT_EQ(size, sizeof bytes);
        EXPECT_EQ(type, 77);
        EXPECT_EQ(n, 77u);
        EXPECT_EQ(h, reinterpret_cast<BUFFER_HANDLE>(0x77));
        EXPECT_EQ(e, reinterpret_cast<EVENT_HANDLE>(0x77));
        EXPECT_EQ(d, reinterpret_cast<DEV_HANDLE>(0x77));
        EXPECT_STREQ(url, "unchanged");
        EXPECT_EQ(bytes[0], 7);
        EXPECT_TRUE(hal_.Reads().empty());  // no camera access either
        EXPECT_FALSE(s.IsOpen());
    }
}

// Each stream class of this folder, made without a buffer state machine (only a
// receive engine or a stand-in for one installs it) and open as far as the flag goes:
// it refuses every buffer operation as a closed stream does, instead of reaching for
// the missing machine.
template <typename StreamClass>
class OpenedWithoutMachine : public StreamClass {
public:
    OpenedWithoutMachine(IHALGev* hal, IDevice* device)
        : StreamClass(hal, nullptr, device, reinterpret_cast<DEV_HANDLE>(0x1), 0, 3) {}
    GC_ERROR Open(IHALGvsp*) override {
        // The base depends on the template parameter, so the member is found only through this->.
        // Setting the flag without installing a machine creates the state under test: open, yet
        // with nothing to manage buffers.
        this->m_isOpen = true;
        return GC_ERR_SUCCESS;
    }
};

template <typename StreamClass>
class StreamWithoutMachine : public ::testing::Test {};

using StreamClassesWithoutEngine = ::testing::Types<DataStreamGev>;

// The suite is instantiated once for each class in the type list, so a further stream class is
// covered by adding it there. It needs the same constructor parameters as DataStreamGev, because
// OpenedWithoutMachine forwards them.
TYPED_TEST_SUITE(StreamWithoutMachine, StreamClassesWithoutEngine);

TYPED_TEST(StreamWithoutMachine, RefusesEveryBufferOperationAsNotOpen) {
    RegisterHal hal;
    Device device;
    OpenedWithoutMachine<TypeParam> stream(&hal, &device);
    ASSERT_EQ(stream.Open(nullptr), 0);
    // These two checks pin down the precondition. Were the stream closed, the refusals below would
    // come from the ordinary open guard and say nothing about the missing machine.
    ASSERT_TRUE(stream.IsOpen());
    ASSERT_EQ(stream.GetBufferStateMachine(), nullptr);
    uint8_t memory[64] = {};
    BUFFER_HANDLE h = reinterpret_cast<BUFFER_HANDLE>(0x77);
    void* p = reinterpret_cast<void*>(0x77);
    DataStreamGev& s = stream;
    // The handle 0x77 names no buffer, so an operation that went on to use it instead of refusing
    // would fail badly rather than pass by luck.
    const std::vector<std::pair<const char*, std::function<GC_ERROR()>>> operations = {
        {"AnnounceBuffer", [&] { return s.AnnounceBuffer(memory, sizeof memory, nullptr, &h); }},
        {"AllocAndAnnounceBuffer", [&] { return s.AllocAndAnnounceBuffer(64, nullptr, &h); }},
        {"QueueBuffer", [&] { return s.QueueBuffer(h); }},
        {"RevokeBuffer", [&] { return s.RevokeBuffer(h, &p, &p); }},
        {"GetBufferID", [&] { return s.GetBufferID(0, &h); }},
    };
    for (const auto& [op, call] : operations) {
        ClearStoredError();
        EXPECT_EQ(call(), -1006) << op;
        ExpectOnlyGevEntry(-1006, std::string("GenTL::DataStreamGev::") + op, "DataStream is not open");
    }
    // Flushing is tried with each of these queue types, since a check placed inside the handling
    // of a single type would let the others reach for the absent machine.
    for (const ACQ_QUEUE_TYPE flush : {ACQ_QUEUE_INPUT_TO_OUTPUT, ACQ_QUEUE_OUTPUT_DISCARD, ACQ_QUEUE_ALL_TO_INPUT,
                                       ACQ_QUEUE_UNQUEUED_TO_INPUT, ACQ_QUEUE_ALL_DISCARD}) {
        ClearStoredError();
        EXPECT_EQ(s.FlushQueue(flush), -1006) << flush;
        ExpectOnlyGevEntry(-1006, "GenTL::DataStreamGev::FlushQueue", "the data stream is not open");
    }
    EXPECT_EQ(h, reinterpret_cast<BUFFER_HANDLE>(0x77));
    EXPECT_EQ(p, reinterpret_cast<void*>(0x77));
    // What needs no machine still answers: the counts are 0.
    INFO_DATATYPE type = 0;
    // Starts at 9 so that the expected 0 must have been written by the call.
    uint64_t count = 9;
    size_t size = sizeof count;
    ASSERT_EQ(s.GetInfo(STREAM_INFO_NUM_ANNOUNCED, &type, &count, &size), 0);
    EXPECT_EQ(count, 0u);
}

TEST_F(DataStreamGevTest, TheBaseCannotStream) {
    RegisterHal hal;
    Device device;
    // The base class is built directly here, without the overrides of TestTransport, so these
    // calls reach its own bodies. Each answers -1003, and a failed Open must leave the stream
    // closed.
    DataStreamGev base(&hal, nullptr, &device, reinterpret_cast<DEV_HANDLE>(0x1), 0, 3);
    ClearStoredError();
    EXPECT_EQ(base.Open(nullptr), -1003);
    ExpectOnlyGevEntry(-1003, "GenTL::DataStreamGev::Open", "GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)");
    EXPECT_EQ(base.Close(), -1003);
    ExpectOnlyGevEntry(-1003, "GenTL::DataStreamGev::Close", "GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)");
    EXPECT_EQ(base.StartAcquisition(ACQ_START_FLAGS_DEFAULT, 1), -1003);
    // The empty function name selects the exact comparison: this message is the bare text, whereas
    // Open and Close store a line that names their function.
    ExpectOnlyGevEntry(-1003, "", "Not Implemented");
    EXPECT_EQ(base.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), -1003);
    EXPECT_EQ(base.SetupResendRetryParams(0, 0, "", "", 0, 0), -1003);
    ExpectOnlyGevEntry(-1003, "", "Not Implemented");
    EXPECT_FALSE(base.IsOpen());
}

// ---- Port ----

TEST_F(DataStreamGevTest, PortUrlFollowsTheSizeProtocol) {
    ASSERT_EQ(stream_.Open(nullptr), 0);
    const std::string expected =
        "local:SFNC_GenTLDataStream_Reference_Version_1_0_0_Schema_1_1.xml;F0F00000;C011?SchemaVersion=1.0.0";
    // Fixes the length that the sizes below build on: 99 characters plus the terminating zero make
    // 100 bytes.
    ASSERT_EQ(expected.size(), 99u);
    // A null buffer asks for the size only. The call succeeds and reports 100, so the terminator
    // is included.
    size_t size = 0;
    ASSERT_EQ(stream_.GetPortURL(nullptr, &size), 0);
    EXPECT_EQ(size, 100u);
    char url[128];
    std::memset(url, 'x', sizeof url);
    // One byte too few, exactly the room for the text without its terminator. The call fails with
    // -1016 and must leave both the size and the buffer as they were, with no truncated copy.
    size = 99;
    ClearStoredError();
    EXPECT_EQ(stream_.GetPortURL(url, &size), -1016);
    ExpectOnlyGevEntry(-1016, "GenTL::DataStreamGev::GetPortURL", "*piSize=99 < len=100. iSize must be >= len");
    EXPECT_EQ(size, 99u);
    EXPECT_EQ(url[0], 'x');
    EXPECT_EQ(stream_.GetPortURL(url, nullptr), -1009);
    ExpectOnlyGevEntry(-1009, "GenTL::DataStreamGev::GetPortURL", "piSize==nullptr");
    // The exact size is accepted, which together with the refusal of 99 fixes the boundary.
    size = 100;
    ASSERT_EQ(stream_.GetPortURL(url, &size), 0);
    EXPECT_EQ(std::string(url), expected);
    EXPECT_EQ(size, 100u);
    // With 128 bytes offered the size comes back as 100: it is an output for the bytes used, not
    // an echo of the capacity. That is why it is set again before later calls.
    size = sizeof url;
    ASSERT_EQ(stream_.GetPortURL(url, &size), 0);
    EXPECT_EQ(size, 100u);

    uint32_t n = 0;
    ASSERT_EQ(stream_.GetNumPortURLs(&n), 0);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(stream_.GetNumPortURLs(nullptr), -1009);
    ExpectOnlyGevEntry(-1009, "GenTL::DataStreamGev::GetNumPortURLs", "piNumURLs==nullptr");
    INFO_DATATYPE type = 0;
    size = sizeof url;
    ASSERT_EQ(stream_.GetPortURLInfo(0, URL_INFO_URL, &type, url, &size), 0);
    EXPECT_EQ(std::string(url), expected);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    // Through the module-base view, the same guarded body.
    size = sizeof url;
    ASSERT_EQ(static_cast<BaseModule&>(stream_).GetPortURL(url, &size), 0);
    ASSERT_EQ(stream_.Close(), 0);
    // The closed stream refuses through the base reference too, so callers that hold only a
    // BaseModule cannot get around the guard.
    EXPECT_EQ(static_cast<BaseModule&>(stream_).GetPortURL(url, &size), -1006);
}

TEST_F(DataStreamGevTest, ConstructionValues) {
    ASSERT_EQ(stream_.Open(nullptr), 0);
    char text[64];
    size_t size = sizeof text;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(stream_.GetInfo(STREAM_INFO_ID, &type, text, &size), 0);
    // The value comes from the default index argument of TestTransport. Identifiers are returned
    // as text, so index 2 reads as the string "2".
    EXPECT_STREQ(text, "2");  // the stream index
    const std::vector<std::pair<PORT_INFO_CMD, const char*>> port = {{PORT_INFO_ID, "2"},
                                                                     {PORT_INFO_TLTYPE, "GEV"},
                                                                     {PORT_INFO_MODULE, "TLDataStream"},
                                                                     {PORT_INFO_PORTNAME, "StreamPort"}};
    for (auto [cmd, value] : port) {
        size = sizeof text;
        ASSERT_EQ(stream_.GetPortInfo(cmd, &type, text, &size), 0) << cmd;
        EXPECT_STREQ(text, value) << cmd;
    }
    // The first pair is spelled out because the list's element type is deduced from it; the plain
    // braces after it are then converted to that type.
    for (auto [cmd, value] : {std::pair<STREAM_INFO_CMD, uint64_t>{STREAM_INFO_BUF_ANNOUNCE_MIN, 1},
                              {STREAM_INFO_BUF_ALIGNMENT, 1},
                              {STREAM_INFO_NUM_CHUNKS_MAX, 0},
                              {STREAM_INFO_NUM_DELIVERED, 0}}) {
        // Preset to 99, which is none of the expected values, so a call that succeeds without
        // writing is noticed.
        uint64_t v = 99;
        size = sizeof v;
        ASSERT_EQ(stream_.GetInfo(cmd, &type, &v, &size), 0);
        EXPECT_EQ(v, value) << cmd;
    }
}

// ---- Custom stream information ----

struct Default {
    STREAM_INFO_CMD cmd;
    INFO_DATATYPE type;
    size_t size;
    // A double holds both the integer and the floating-point defaults exactly, so one table can
    // describe them all.
    double value;  // as read from the answer's type
};

TEST_F(DataStreamGevTest, FirstOpenDefaultsWithTypeAndSize) {
    ASSERT_EQ(stream_.Open(nullptr), 0);
    const std::vector<Default> defaults = {
        {1001, INFO_DATATYPE_INT64, 8, 1},      {1002, INFO_DATATYPE_UINT64, 8, 0},
        {1003, INFO_DATATYPE_UINT64, 8, 0},     {1004, INFO_DATATYPE_UINT64, 8, 0},
        {1005, INFO_DATATYPE_UINT64, 8, 0},     {1006, INFO_DATATYPE_BOOL8, 1, 0},
        {1008, INFO_DATATYPE_BOOL8, 1, 0},      {1010, INFO_DATATYPE_UINT32, 4, 5},
        {1011, INFO_DATATYPE_BOOL8, 1, 0},      {1014, INFO_DATATYPE_INT64, 8, 0},
        {1015, INFO_DATATYPE_INT64, 8, 0},      {1016, INFO_DATATYPE_UINT32, 4, 20000},
        {1017, INFO_DATATYPE_FLOAT64, 8, 30.0}, {1018, INFO_DATATYPE_INT64, 8, 0},
        {1019, INFO_DATATYPE_FLOAT64, 8, 0.0},  {1020, INFO_DATATYPE_FLOAT64, 8, 0.0},
        {1021, INFO_DATATYPE_FLOAT64, 8, 0.0},  {1022, INFO_DATATYPE_UINT64, 8, 500},
        {1023, INFO_DATATYPE_UINT32, 4, 20000}, {1024, INFO_DATATYPE_UINT32, 4, 1},
        {1026, INFO_DATATYPE_UINT64, 8, 0},
    };
    for (const Default& d : defaults) {
        // The type starts at -1 and the size at 0, so both must be filled in by the size query
        // itself, before any value is copied.
        INFO_DATATYPE type = -1;
        size_t size = 0;
        ASSERT_EQ(stream_.GetInfo(d.cmd, &type, nullptr, &size), 0) << d.cmd;  // size query
        EXPECT_EQ(type, d.type) << d.cmd;
        EXPECT_EQ(size, d.size) << d.cmd;
        // Filled with 0xEE to show later how many bytes the call really wrote.
        uint8_t bytes[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        size = sizeof bytes;
        ASSERT_EQ(stream_.GetInfo(d.cmd, &type, bytes, &size), 0) << d.cmd;
        EXPECT_EQ(size, d.size);
        double got = 0;
        if (d.type == INFO_DATATYPE_FLOAT64) {
            std::memcpy(&got, bytes, 8);
        } else {
            // Zeroed first because a narrow value fills only part of it. For command 1016 four
            // bytes are copied and the upper four stay 0, so on a little-endian host the whole
            // reads as 20000.
            uint64_t raw = 0;
            std::memcpy(&raw, bytes, d.size);
            got = double(raw);
        }
        EXPECT_EQ(got, d.value) << d.cmd;
        if (d.size < 8) {
            // The byte just behind the value must be untouched: a four-byte answer may write bytes
            // 0 to 3 and must leave byte 4 at 0xEE. Eight-byte values fill the array and leave no
            // such byte to check.
            EXPECT_EQ(bytes[d.size], 0xEE) << d.cmd;
        }
    }
    // A buffer smaller than the value.
    uint8_t small[4];
    size_t size = sizeof small;
    INFO_DATATYPE type = 0;
    ClearStoredError();
    // Command 1001 answers with eight bytes and only four are offered. The error line names
    // InfoUtility::SetInfo, the helper that compares the sizes, rather than the stream's own
    // GetInfo.
    EXPECT_EQ(stream_.GetInfo(1001, &type, small, &size), -1016);
    auto stored = StoredEntries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(
        IsErrorLine(stored[0].message, "GenTL::InfoUtility::SetInfo", "*piSize=4 < size=8. iSize must be >= len"))
        << stored[0].message;
}

TEST_F(DataStreamGevTest, CommandsWithoutAFieldGoToTheDataStream) {
    ASSERT_EQ(stream_.Open(nullptr), 0);
    uint64_t v = 0;
    size_t size = sizeof v;
    INFO_DATATYPE type = 0;
    // These are the gaps in the table of defaults above, plus 1027 just past its end. The stream
    // has no value for them, so the error must come from DataStream::GetInfo.
    for (STREAM_INFO_CMD cmd : {1007, 1009, 1012, 1013, 1025, 1027}) {
        ClearStoredError();
        EXPECT_EQ(stream_.GetInfo(cmd, &type, &v, &size), -1017) << cmd;
        auto stored = StoredEntries();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_NE(stored[0].message.find("GenTL::DataStream::GetInfo():"), std::string::npos);
    }
    // Commands 1002 to 1005 and 1019 to 1021 can be read but not set, so they end in the same
    // refusal as numbers that have no value at all.
    for (STREAM_INFO_CMD cmd : {1002, 1003, 1004, 1005, 1019, 1020, 1021, 1007, 1012, 1025, 1027, 7, 0}) {
        ClearStoredError();
        EXPECT_EQ(stream_.SetInfo(cmd, INFO_DATATYPE_UINT64, &v, 8), -1003) << cmd;
        ExpectOnlyGevEntry(-1003, "GenTL::DataStream::SetInfo", "GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)");
    }
}

TEST_F(DataStreamGevTest, BufferHandlingModeIsCheckedBeforeItsType) {
    ASSERT_EQ(stream_.Open(nullptr), 0);
    // Reads the mode back through the public query, with -1 as the starting value so that a failed
    // read cannot pass for a valid mode.
    auto mode = [&] {
        int64_t m = -1;
        size_t size = sizeof m;
        INFO_DATATYPE type = 0;
        EXPECT_EQ(stream_.GetInfo(1001, &type, &m, &size), 0);
        return m;
    };
    // The order matters: 1 is also the default, so setting it after 2 proves a real change. It
    // also leaves the stream in the mode that the refusals below expect to find kept.
    for (int64_t value : {0, 2, 1}) {
        ASSERT_EQ(stream_.SetInfo(1001, INFO_DATATYPE_INT64, &value, 8), 0) << value;
        EXPECT_EQ(mode(), value);
        EXPECT_EQ(stream_.GetBufferHandlingMode(), uint64_t(value));
    }
    struct Refusal {
        int64_t value;
        INFO_DATATYPE type;
        const void* buffer;
        size_t size;
        GC_ERROR code;
        const char* text;
    };
    const int64_t three = 3, minusOne = -1, two = 2;
    // The rows show which check wins. The value 3 with a wrong type gives -1017, so the value is
    // judged before the type; the valid value 2 with the same wrong type gives -1009. With value
    // and type both right, a size of 4 or a null buffer gives -1013.
    for (const Refusal& r : {Refusal{three, INFO_DATATYPE_INT64, &three, 8, -1017, "Invalid index"},
                             Refusal{minusOne, INFO_DATATYPE_INT64, &minusOne, 8, -1017, "Invalid index"},
                             Refusal{three, INFO_DATATYPE_UINT32, &three, 8, -1017, "Invalid index"},
                             Refusal{two, INFO_DATATYPE_UINT32, &two, 8, -1009, "Invalid Parameter"},
                             Refusal{two, INFO_DATATYPE_INT64, &two, 4, -1013, "Invalid Buffer"},
                             Refusal{two, INFO_DATATYPE_INT64, nullptr, 8, -1013, "Invalid Buffer"}}) {
        ClearStoredError();
        EXPECT_EQ(stream_.SetInfo(1001, r.type, r.buffer, r.size), r.code) << r.value;
        ExpectOnlyGevEntry(r.code, "", r.text);
        EXPECT_EQ(mode(), 1) << "kept";
    }
}

TEST_F(DataStreamGevTest, SettersStoreWithTheirTypes) {
    ASSERT_EQ(stream_.Open(nullptr), 0);
    // Command 1017 is handled apart because its own type is FLOAT64, which the loop below uses as
    // the wrong type for all of its commands.
    const double fps = 60.0;
    ASSERT_EQ(stream_.SetInfo(1017, INFO_DATATYPE_FLOAT64, &fps, 8), 0);
    double got = 0;
    size_t size = sizeof got;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(stream_.GetInfo(1017, &type, &got, &size), 0);
    EXPECT_EQ(got, 60.0);
    EXPECT_EQ(type, INFO_DATATYPE_FLOAT64);
    EXPECT_EQ(size, 8u);
    // Each settable command takes its own type only, and a short buffer is refused.
    struct Setting {
        STREAM_INFO_CMD cmd;
        INFO_DATATYPE type;
        size_t width;
    };
    for (const Setting& s : {Setting{1006, INFO_DATATYPE_BOOL8, 1},
                             {1008, INFO_DATATYPE_BOOL8, 1},
                             {1010, INFO_DATATYPE_UINT32, 4},
                             {1011, INFO_DATATYPE_BOOL8, 1},
                             {1014, INFO_DATATYPE_INT64, 8},
                             {1015, INFO_DATATYPE_INT64, 8},
                             {1016, INFO_DATATYPE_UINT32, 4},
                             {1018, INFO_DATATYPE_INT64, 8},
                             {1022, INFO_DATATYPE_UINT64, 8},
                             {1023, INFO_DATATYPE_UINT32, 4},
                             {1024, INFO_DATATYPE_UINT32, 4},
                             {1026, INFO_DATATYPE_UINT64, 8}}) {
        const uint64_t one = 1;
        uint8_t before[8] = {}, after[8] = {};
        size = sizeof before;
        ASSERT_EQ(stream_.GetInfo(s.cmd, &type, before, &size), 0);
        EXPECT_EQ(stream_.SetInfo(s.cmd, INFO_DATATYPE_FLOAT64, &one, 8), -1009) << s.cmd;
        // One byte less than the width is too short for every wider type. A BOOL8 is skipped,
        // since one byte less would be a size of zero.
        if (s.width > 1) {
            EXPECT_EQ(stream_.SetInfo(s.cmd, s.type, &one, s.width - 1), -1013) << s.cmd;
        }
        size = sizeof after;
        ASSERT_EQ(stream_.GetInfo(s.cmd, &type, after, &size), 0);
        // Both arrays start zeroed, so for narrow values the bytes that are not written compare
        // equal and the full eight bytes can be compared.
        EXPECT_EQ(std::memcmp(before, after, 8), 0) << s.cmd << " changed by a refusal";
        // The value 7 differs from the default of every non-boolean command in the list, and 1
        // differs from the boolean default of 0, so reading it back proves that it was stored.
        const uint64_t value = s.type == INFO_DATATYPE_BOOL8 ? 1 : 7;
        ASSERT_EQ(stream_.SetInfo(s.cmd, s.type, &value, s.width), 0) << s.cmd;
        uint64_t read = 0;
        size = sizeof read;
        ASSERT_EQ(stream_.GetInfo(s.cmd, &type, &read, &size), 0);
        EXPECT_EQ(read, value) << s.cmd;
        EXPECT_EQ(type, s.type) << s.cmd;
    }
}

// ---- The payload size from the camera ----

TEST_F(DataStreamGevTest, PayloadSizeIsReadFromTheCameraEachTime) {
    ASSERT_EQ(stream_.Open(nullptr), 0);
    uint64_t v = 99;
    size_t size = sizeof v;
    INFO_DATATYPE type = 0;
    hal_.SetReg(0x10200000, 1310720);
    ASSERT_EQ(stream_.GetInfo(STREAM_INFO_PAYLOAD_SIZE, &type, &v, &size), 0);
    EXPECT_EQ(v, 1310720u);
    EXPECT_EQ(type, INFO_DATATYPE_UINT64);
    // Exactly one read is recorded, which shows that opening the stream did not touch the register
    // and that the query reads it once.
    EXPECT_EQ(hal_.Reads(), std::vector<uint32_t>{0x10200000});
    // The register changes between two queries on the same open stream. A cached size would still
    // answer 1310720 here instead of 4096.
    hal_.SetReg(0x10200000, 4096);
    ASSERT_EQ(stream_.GetInfo(STREAM_INFO_PAYLOAD_SIZE, &type, &v, &size), 0);
    EXPECT_EQ(v, 4096u);
    // A camera without the register (its read fails): 0 with success.
    hal_.FailAlways(HalOp::ReadReg, 0x10200000, GC_ERR_TIMEOUT);
    // Set back to 99 so that the 0 expected after the failed read must have been written by the
    // call, not left over.
    v = 99;
    ASSERT_EQ(stream_.GetInfo(STREAM_INFO_PAYLOAD_SIZE, &type, &v, &size), 0);
    EXPECT_EQ(v, 0u);
}

// ---- Buffers ----

TEST_F(DataStreamGevTest, AnnounceChecksAndTheGrabbingRefusal) {
    ASSERT_EQ(stream_.Open(nullptr), 0);
    uint8_t memory[64];
    BUFFER_HANDLE h = nullptr;
    ClearStoredError();
    // Both pointers are null here and the handle pointer is the one reported, so it is checked
    // first. The next call supplies it and thereby reaches the check of the memory pointer.
    EXPECT_EQ(stream_.AnnounceBuffer(nullptr, 64, nullptr, nullptr), -1009);
    ExpectOnlyGevEntry(-1009, "GenTL::DataStreamGev::AnnounceBuffer", "phBuffer==nullptr");
    EXPECT_EQ(stream_.AnnounceBuffer(nullptr, 64, nullptr, &h), -1009);
    ExpectOnlyGevEntry(-1009, "GenTL::DataStreamGev::AnnounceBuffer", "pBuffer==nullptr");
    EXPECT_EQ(stream_.AllocAndAnnounceBuffer(64, nullptr, nullptr), -1009);
    ExpectOnlyGevEntry(-1009, "GenTL::DataStreamGev::AllocAndAnnounceBuffer", "phBuffer==nullptr");
    ASSERT_EQ(stream_.StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
    // The arguments are valid this time, so the refusal can only be due to the running
    // acquisition. The null handle and the count of 0 afterwards show that nothing was registered
    // before the refusal.
    EXPECT_EQ(stream_.AnnounceBuffer(memory, 64, nullptr, &h), -1022);
    ExpectOnlyGevEntry(-1022, "GenTL::DataStreamGev::AnnounceBuffer", "acquisition engine is already grabbing");
    EXPECT_EQ(stream_.AllocAndAnnounceBuffer(64, nullptr, &h), -1022);
    ExpectOnlyGevEntry(-1022, "GenTL::DataStreamGev::AllocAndAnnounceBuffer", "acquisition engine is already grabbing");
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(stream_.GetBufferStateMachine()->GetAnnouncedCount(), 0u);
    ASSERT_EQ(stream_.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), 0);
    // A state-machine refusal is pushed under this class.
    ASSERT_EQ(stream_.AnnounceBuffer(memory, 64, nullptr, &h), 0);
    BUFFER_HANDLE second = nullptr;
    ClearStoredError();
    // The same memory cannot be announced twice. Two entries are stored, the first from the stream
    // and the second from the layer below, which is why the single-entry helper does not fit here.
    EXPECT_EQ(stream_.AnnounceBuffer(memory, 64, nullptr, &second), -1004);
    auto stored = StoredEntries();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(
        IsErrorLine(stored[0].message, "GenTL::DataStreamGev::AnnounceBuffer", "GenTL::GC_ERR_RESOURCE_IN_USE(-1004)"));
    ASSERT_EQ(stream_.RevokeBuffer(h, nullptr, nullptr), 0);
}

TEST_F(DataStreamGevTest, QueueWhileGrabbingAndTheTwoEntryStackOfARefusal) {
    ASSERT_EQ(stream_.Open(nullptr), 0);
    BUFFER_HANDLE h = nullptr;
    ASSERT_EQ(stream_.AllocAndAnnounceBuffer(64, nullptr, &h), 0);
    ASSERT_EQ(stream_.StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
    ClearStoredError();
    EXPECT_EQ(stream_.QueueBuffer(nullptr), -1009);
    ExpectOnlyGevEntry(-1009, "GenTL::DataStreamGev::QueueBuffer", "hBuffer==nullptr");
    ASSERT_EQ(stream_.QueueBuffer(h), 0);  // allowed while grabbing
    ClearStoredError();
    // The buffer already waits in the input queue, which is not one of the states from which it
    // may be queued. The outer entry comes first and repeats the code, and the machine's entry
    // after it gives the reason.
    EXPECT_EQ(stream_.QueueBuffer(h), -1013);
    auto stored = StoredEntries();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(
        IsErrorLine(stored[0].message, "GenTL::DataStreamGev::QueueBuffer", "GenTL::GC_ERR_INVALID_BUFFER(-1013)"))
        << stored[0].message;
    EXPECT_TRUE(IsErrorLine(stored[1].message, "GenTL::BufferStateMachine::QueueBufferToInput",
                            "buffer is not in the announced, fill or user state"));
    // Flushing within the machine's rules, with the stream's mode and grabbing flag.
    ClearStoredError();
    // Discarding everything is refused as busy while the acquisition runs. The same call succeeds
    // after the stop below.
    EXPECT_EQ(stream_.FlushQueue(ACQ_QUEUE_ALL_DISCARD), -1022);
    stored = StoredEntries();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(IsErrorLine(stored[0].message, "GenTL::DataStreamGev::FlushQueue", "GenTL::GC_ERR_BUSY(-1022)"));
    EXPECT_EQ(stream_.FlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT), -1009);  // mode 1
    ASSERT_EQ(stream_.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), 0);
    // The discard has to come before the revoke, because it takes the still queued buffer back to
    // the announced state.
    ASSERT_EQ(stream_.FlushQueue(ACQ_QUEUE_ALL_DISCARD), 0);
    ASSERT_EQ(stream_.RevokeBuffer(h, nullptr, nullptr), 0);
}

// The usual restart: stop, discard everything, queue the same buffers again and start;
// discarding leaves the buffers announced, so they can also be revoked.
TEST_F(DataStreamGevTest, DiscardedBuffersAreQueuedAgainOrRevoked) {
    ASSERT_EQ(stream_.Open(nullptr), 0);
    BUFFER_HANDLE buffers[2] = {};
    for (auto& h : buffers) {
        ASSERT_EQ(stream_.AllocAndAnnounceBuffer(64, nullptr, &h), 0);
        ASSERT_EQ(stream_.QueueBuffer(h), 0);
    }
    BufferStateMachine& machine = *stream_.GetBufferStateMachine();
    // The first pass discards buffers from the input queue, the second from the output queue, so
    // both routes back to the announced state are covered.
    for (const ACQ_QUEUE_TYPE discard : {ACQ_QUEUE_ALL_DISCARD, ACQ_QUEUE_OUTPUT_DISCARD}) {
        SCOPED_TRACE(discard);
        ASSERT_EQ(stream_.StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
        ASSERT_EQ(stream_.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), 0);
        if (discard == ACQ_QUEUE_OUTPUT_DISCARD) {  // both filled, waiting for the consumer
            // Called on the machine itself with the mode kOldestFirst, because the stream would
            // pass its own mode 1 and be refused with -1009. The last argument says that no
            // acquisition is running.
            ASSERT_EQ(machine.FlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT, kOldestFirst, false), 0);
        }
        ASSERT_EQ(stream_.FlushQueue(discard), 0);
        // Adding the two counts checks both queues at once: whichever one held the buffers, it
        // must now be empty.
        EXPECT_EQ(machine.GetQueuedCount() + machine.GetOutputQueueCount(), 0u);
        for (auto h : buffers) {
            ClearStoredError();
            ASSERT_EQ(stream_.QueueBuffer(h), 0) << (StoredEntries().empty() ? "" : StoredEntries()[0].message);
        }
        EXPECT_EQ(machine.GetInputQueueCount(), 2u);
    }
    // Each pass ends with both buffers queued, so they are discarded once more before they are
    // revoked.
    ASSERT_EQ(stream_.FlushQueue(ACQ_QUEUE_ALL_DISCARD), 0);
    for (auto h : buffers) EXPECT_EQ(stream_.RevokeBuffer(h, nullptr, nullptr), 0);
    EXPECT_EQ(machine.GetAnnouncedCount(), 0u);
}

// ---- Counters and the receive thread ----

TEST_F(DataStreamGevTest, CumulativeCountersSurviveStopStartCloseAndOpen) {
    StreamInfo& s = stream_.GetStreamInfo();
    auto read = [&](STREAM_INFO_CMD cmd) {
        uint64_t v = 99;
        size_t size = sizeof v;
        INFO_DATATYPE type = 0;
        EXPECT_EQ(stream_.GetInfo(cmd, &type, &v, &size), 0);
        return v;
    };
    ASSERT_EQ(stream_.Open(nullptr), 0);
    ASSERT_EQ(stream_.StartAcquisition(0, GENTL_INFINITE), 0);
    // What an engine counts during an acquisition.
    s.m_missedImageCount = 3;
    s.m_missedPacketCount = 30;
    s.m_cumulativeMissedImageCount = 3;
    s.m_cumulativeIncompleteImageCount = 2;
    ASSERT_EQ(stream_.StopAcquisition(0), 0);
    ASSERT_EQ(stream_.Close(), 0);
    ASSERT_EQ(stream_.Open(nullptr), 0);
    // Stopping, closing and opening keep even the per-acquisition counters, so a consumer can
    // still read the last run's figures. They drop to 0 only at the next start, while 1004 and
    // 1005 keep their 3 and 2.
    EXPECT_EQ(read(1002), 3u);
    EXPECT_EQ(read(1003), 30u);
    ASSERT_EQ(stream_.StartAcquisition(0, GENTL_INFINITE), 0);
    EXPECT_EQ(read(1002), 0u);
    EXPECT_EQ(read(1003), 0u);
    EXPECT_EQ(read(1004), 3u);
    EXPECT_EQ(read(1005), 2u);
    // Two starts were made with a close and an open in between, so the start count also survives
    // closing.
    EXPECT_EQ(read(STREAM_INFO_NUM_STARTED), 2u);
    ASSERT_EQ(stream_.StopAcquisition(0), 0);
}

TEST(DataStreamGevConstruction, FromTheModuleFactorysArguments) {
    RegisterHal hal;
    Device device;
    GenTLHandle* hDevice = nullptr;
    // The cast makes the handle hold an IDevice pointer rather than a pointer to the concrete
    // Device class, the type under which the constructor is to find its parent.
    ASSERT_EQ(CreateHandle(&hDevice, static_cast<IDevice*>(&device)), 0);
    ModuleArgs args;
    args.hal = &hal;
    args.parentDevice = hDevice;
    args.index = 1;
    args.accessFlag = 4;
    {
        DataStreamGev stream(args);
        char id[8];
        size_t size = sizeof id;
        INFO_DATATYPE type = 0;
        // The qualified name calls the base version directly and skips the stream's override,
        // which would answer -1006 because this stream is not open.
        ASSERT_EQ(stream.BaseModule::GetPortInfo(PORT_INFO_ID, &type, id, &size), 0);
        EXPECT_STREQ(id, "1");
    }
    // A handle that names no device: the parent is missing.
    int foreign = 0;
    // A pointer to an unrelated integer stands for a handle that is not null yet names no device.
    // Both this and a null parent must make the constructor throw, so no stream exists without its
    // device.
    args.parentDevice = &foreign;
    EXPECT_THROW(DataStreamGev stream(args), std::logic_error);
    args.parentDevice = nullptr;
    EXPECT_THROW(DataStreamGev stream(args), std::logic_error);
    // The handle is released last, after the inner scope has already destroyed the stream that was
    // built from it.
    DeleteHandle(hDevice);
}

TEST(DataStreamGevDestruction, EndsAReceiveThreadStillRunning) {
    RegisterHal hal;
    Device device;
    // Held by a smart pointer so that the test can choose the moment of destruction, while the
    // register double and the device still exist.
    auto stream = std::make_unique<TestTransport>(&hal, &device);
    ASSERT_EQ(stream->Open(nullptr), 0);
    // No StopAcquisition follows, so the thread is still looping at the reset and nothing but the
    // destructor can end it.
    ASSERT_EQ(stream->StartAcquisition(0, GENTL_INFINITE), 0);
    // Destroyed while grabbing: the thread is interrupted and joined, never left to
    // run on a freed stream (the sanitizers check the rest).
    stream.reset();
}

}  // namespace
