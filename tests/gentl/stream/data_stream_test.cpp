// The data-stream module base: construction, its -1003 defaults, event registration,
// stream and buffer information with the payload-type columns, buffer ids, revoking,
// the parent device, and the map of GigE Vision payload types.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "gentl/modules/ievent.h"
#include "gentl/stream/payload_type.h"
#include "stream_fixture.h"

using namespace GenTL;
using namespace tavric::testing;

namespace {

// Checks that the thread's stored error holds one entry and nothing else. With an empty `function`
// the message must equal `text` exactly; otherwise `IsErrorLine` matches it against both function
// name and text. The `ASSERT_EQ` guards `stored[0]`, but it leaves only this helper, so the
// calling test carries on after a failure here.
void ExpectOnlyStreamEntry(GC_ERROR code, const std::string& function, const std::string& text) {
    auto stored = StoredEntries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].code, code);
    if (function.empty())
        EXPECT_EQ(stored[0].message, text);
    else
        EXPECT_TRUE(IsErrorLine(stored[0].message, function, text)) << stored[0].message;
}

class DataStreamTest : public ::testing::Test {
protected:
    // `device_` must stay declared before `stream_`: members are built in this order and destroyed
    // in reverse, so the device exists for the whole life of the stream that points to it.
    Device device_;
    TestStream stream_{&device_};
};

TEST(DataStreamConstruction, NullParentIsStoredAndThrown) {
    Device device;
    // Either null alone is enough to be refused, with the same message. The handle value 1 only
    // has to be non-null.
    for (auto [parent, handle] : {std::pair<IDevice*, DEV_HANDLE>{nullptr, reinterpret_cast<DEV_HANDLE>(1)},
                                  std::pair<IDevice*, DEV_HANDLE>{&device, nullptr}}) {
        // The marker makes a push distinguishable from an overwrite: afterwards the new entry must
        // be at index 0 and the marker still behind it at index 1.
        StoreMarker();
        try {
            TestStream s(parent, handle);
            // Reached only if the constructor returns normally. An exception of a type other than
            // `std::logic_error` passes the handler and is reported by GoogleTest as a failure.
            ADD_FAILURE() << "constructed";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "DataStream parent device is null");
        }
        auto stored = StoredEntries();
        ASSERT_EQ(stored.size(), 2u);  // pushed onto the error the thread had
        EXPECT_EQ(stored[0].code, -1006);
        EXPECT_TRUE(
            IsErrorLine(stored[0].message, "GenTL::DataStream::DataStream", "DataStream parent device is null"));
        EXPECT_EQ(stored[1].message, "marker");
    }
}

TEST_F(DataStreamTest, DefaultsAnswerNotImplementedUnderTheirNames) {
    uint8_t bytes[8] = {};
    size_t size = sizeof bytes;
    INFO_DATATYPE type = 0;
    uint32_t n = 0;
    BUFFER_HANDLE h = nullptr;
    // Calls go through the base type. Where a derived class could override the method, naming the
    // class, as the `FlushQueue` row below does, switches virtual dispatch off so that the base
    // body itself answers.
    DataStream& s = stream_;
    // Each name is paired with a call and also serves to build the expected function name, so a
    // row's string must match the method's spelling exactly, trailing underscores included. The
    // lambdas capture by reference and so share `size`, `n` and `h`.
    const std::vector<std::pair<const char*, std::function<GC_ERROR()>>> defaults = {
        {"ReadPort", [&] { return s.ReadPort(0, bytes, &size); }},
        {"WritePort", [&] { return s.WritePort(0, bytes, &size); }},
        {"GetPortURL", [&] { return s.GetPortURL(nullptr, &size); }},
        {"GetNumPortURLs", [&] { return s.GetNumPortURLs(&n); }},
        {"GetPortURLInfo", [&] { return s.GetPortURLInfo(0, URL_INFO_URL, &type, bytes, &size); }},
        {"ReadPortStacked", [&] { return s.ReadPortStacked(nullptr, &size); }},
        {"WritePortStacked", [&] { return s.WritePortStacked(nullptr, &size); }},
        {"AnnounceBuffer", [&] { return s.AnnounceBuffer(bytes, 8, nullptr, &h); }},
        {"AllocAndAnnounceBuffer", [&] { return s.AllocAndAnnounceBuffer(8, nullptr, &h); }},
        {"QueueBuffer", [&] { return s.QueueBuffer(nullptr); }},
        {"FlushQueue", [&] { return s.DataStream::FlushQueue(ACQ_QUEUE_ALL_DISCARD); }},
        {"StartAcquisition", [&] { return s.StartAcquisition(ACQ_START_FLAGS_DEFAULT, 1); }},
        {"StopAcquisition", [&] { return s.StopAcquisition(ACQ_STOP_FLAGS_DEFAULT); }},
        {"GetBufferChunkData", [&] { return s.GetBufferChunkData(nullptr, nullptr, &size); }},
        {"WaitForNextLeader", [&] { return s.WaitForNextLeader(0); }},
        {"ResetWaitForNextLeader", [&] { return s.ResetWaitForNextLeader(); }},
        {"SetInfo", [&] { return s.SetInfo(STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_UINT64, bytes, 8); }},
        {"FlushQueue_ACQ_QUEUE_INPUT_TO_OUTPUT_", [&] { return s.FlushQueue_ACQ_QUEUE_INPUT_TO_OUTPUT_(); }},
        {"FlushQueue_ACQ_QUEUE_OUTPUT_DISCARD_", [&] { return s.FlushQueue_ACQ_QUEUE_OUTPUT_DISCARD_(); }},
        {"FlushQueue_ACQ_QUEUE_ALL_TO_INPUT_", [&] { return s.FlushQueue_ACQ_QUEUE_ALL_TO_INPUT_(); }},
        {"FlushQueue_ACQ_QUEUE_UNQUEUED_TO_INPUT_", [&] { return s.FlushQueue_ACQ_QUEUE_UNQUEUED_TO_INPUT_(); }},
        {"FlushQueue_ACQ_QUEUE_ALL_DISCARD_", [&] { return s.FlushQueue_ACQ_QUEUE_ALL_DISCARD_(); }},
    };
    for (const auto& [name, call] : defaults) {
        // Clearing before each call ties the single expected entry to this row rather than to an
        // earlier one.
        ClearStoredError();
        EXPECT_EQ(call(), -1003) << name;
        ExpectOnlyStreamEntry(-1003, std::string("GenTL::DataStream::") + name, "GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)");
    }
    // Since the calls above shared these variables, unchanged values show that the defaults leave
    // their size and buffer-handle outputs alone.
    EXPECT_EQ(size, sizeof bytes);
    EXPECT_EQ(h, nullptr);
    // This one stores the bare text without a function name, hence the empty `function` argument
    // that selects the exact comparison.
    EXPECT_EQ(s.SetupResendRetryParams(0, 0, "", "", 0, 0), -1003);
    ExpectOnlyStreamEntry(-1003, "", "Not Implemented");
    // `Open` and `Close` differ from the rest: they report success while doing nothing visible, as
    // `IsOpen` still answers false after them.
    EXPECT_EQ(s.Open(nullptr), 0);
    EXPECT_EQ(s.Close(), 0);
    EXPECT_FALSE(s.IsOpen());
    // Through the module-base view the same bodies answer.
    ClearStoredError();
    EXPECT_EQ(static_cast<BaseModule&>(stream_).ReadPort(0, bytes, &size), -1003);
    ExpectOnlyStreamEntry(-1003, "GenTL::DataStream::ReadPort", "GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)");
    char text[64];
    // The size goes in as the capacity and comes back as the length used, so it is set again
    // before each query.
    size = sizeof text;
    ASSERT_EQ(static_cast<BaseModule&>(stream_).GetPortInfo(PORT_INFO_MODULE, &type, text, &size), 0);
    EXPECT_STREQ(text, "TLDataStream");
    size = sizeof text;
    ASSERT_EQ(stream_.GetPortInfo(PORT_INFO_PORTNAME, &type, text, &size), 0);
    EXPECT_STREQ(text, "StreamPort");
}

// ---- Events ----

struct EventCase {
    EVENT_TYPE type;
    GC_ERROR code;
    // Not owned. Some rows point into a local `std::string` through `c_str()`, so that string has
    // to outlive the table and must not be modified meanwhile.
    const char* text;
};

// Covers types other than 1 and 1001, the two a stream accepts. Known but unsupported types get
// -1003 or -1014 with their own name in the text, while 7 and 1000 are no event type at all and
// get -1017 with the list.
TEST_F(DataStreamTest, RegisterEventRefusesEveryOtherType) {
    const std::string registerList =
        "EVENT_TYPE must be one of :\nGenTL::EVENT_ERROR, GenTL::EVENT_MODULE, GenTL::EVENT_FEATURE_INVALIDATE, "
        "\nGenTL::EVENT_FEATURE_CHANGE, GenTL::EVENT_REMOTE_DEVICE, GenTL::EVENT_NEW_BUFFER, "
        "GenTL::EVENT_NEW_EVS_TRIGGER";
    const std::vector<EventCase> cases = {
        {0, -1003, "the EVENT_TYPE EVENT_ERROR is not implemented"},
        {2, -1014, "the EVENT_TYPE EVENT_FEATURE_INVALIDATE is not available"},
        {3, -1014, "the EVENT_TYPE EVENT_FEATURE_CHANGE is not available"},
        {4, -1014, "the EVENT_TYPE EVENT_REMOTE_DEVICE is not available"},
        {5, -1003, "the EVENT_TYPE EVENT_MODULE is not implemented"},
        {7, -1017, registerList.c_str()},
        {1000, -1017, registerList.c_str()},
    };
    // Shared by all rows and checked once at the end: no refusal may write a handle.
    EVENT_HANDLE h = nullptr;
    for (const auto& c : cases) {
        ClearStoredError();
        EXPECT_EQ(stream_.RegisterEvent(c.type, &h), c.code) << c.type;
        ExpectOnlyStreamEntry(c.code, "GenTL::DataStream::RegisterEvent", c.text);
        // The out pointer is tested before the type.
        EXPECT_EQ(stream_.RegisterEvent(c.type, nullptr), -1009);
        ExpectOnlyStreamEntry(-1009, "GenTL::DataStream::RegisterEvent", "phEvent == nullptr");
    }
    EXPECT_EQ(h, nullptr);
}

// No event is registered here, so even the two supported types, 1 and 1001, are refused with
// -1002, each naming its own empty member. The wording for 2, 3 and 4 differs from `RegisterEvent`
// although the code is the same, so the two tables cannot be merged.
TEST_F(DataStreamTest, UnregisterEventRefusesEveryOtherType) {
    const std::string unregisterList =
        "EVENT_TYPE must be one of :\nGenTL::EVENT_ERROR, GenTL::EVENT_MODULE, GenTL::EVENT_FEATURE_INVALIDATE, "
        "\nGenTL::EVENT_FEATURE_CHANGE, GenTL::EVENT_REMOTE_DEVICE, GenTL::EVENT_NEW_BUFFER";
    const std::vector<EventCase> cases = {
        {0, -1003, "the EVENT_TYPE EVENT_ERROR is not implemented"},
        {1, -1002, "m_pNewBufferEvent == nullptr when EVENT_TYPE is EVENT_NEW_BUFFER"},
        {2, -1014, "the EVENT_TYPE EVENT_FEATURE_INVALIDATE is not implemented"},
        {3, -1014, "the EVENT_TYPE EVENT_FEATURE_CHANGE is not implemented"},
        {4, -1014, "the EVENT_TYPE EVENT_REMOTE_DEVICE is not implemented"},
        {5, -1003, "the EVENT_TYPE EVENT_MODULE is not implemented"},
        {1001, -1002, "m_pNewEvsTriggerEvent == nullptr when EVENT_TYPE is EVENT_NEW_EVS_TRIGGER"},
        {7, -1017, unregisterList.c_str()},
    };
    for (const auto& c : cases) {
        ClearStoredError();
        EXPECT_EQ(stream_.UnregisterEvent(c.type), c.code) << c.type;
        ExpectOnlyStreamEntry(c.code, "GenTL::DataStream::UnregisterEvent", c.text);
    }
}

// Walks one slot through its life for each kind: register, refuse a second registration with
// -1004, unregister, register again. The last registration is left in place on purpose, so the
// second pass also shows that an event of the other kind does not block this one.
TEST_F(DataStreamTest, OneEventOfEachKindAtATime) {
    for (EVENT_TYPE type : {EVENT_NEW_BUFFER, EVENT_NEW_EVS_TRIGGER}) {
        EVENT_HANDLE first = nullptr, second = nullptr;
        ASSERT_EQ(stream_.RegisterEvent(type, &first), 0);
        ASSERT_EQ(ValidateHandle(first), 0);
        // The cast yields null if the handle leads to something other than an event, which the
        // next line catches before the pointer is used.
        auto* event = dynamic_cast<IEvent*>(HandleModule(first));
        ASSERT_NE(event, nullptr);
        INFO_DATATYPE t = 0;
        // The event type is read back as a 32-bit value, so the capacity passed is 4.
        int32_t value = 0;
        size_t size = sizeof value;
        ASSERT_EQ(event->GetInfo(EVENT_EVENT_TYPE, &t, &value, &size), 0);
        EXPECT_EQ(value, type);
        ClearStoredError();
        EXPECT_EQ(stream_.RegisterEvent(type, &second), -1004);
        ExpectOnlyStreamEntry(-1004, "GenTL::DataStream::RegisterEvent",
                              "an event is already registered for the data stream");
        EXPECT_EQ(second, nullptr);
        // Neither `event` nor `first` may be used as a live object after this call; `first` is
        // only validated below, to show it has become invalid.
        ASSERT_EQ(stream_.UnregisterEvent(type), 0);
        EXPECT_NE(ValidateHandle(first), 0);  // the handle went with the event
        ASSERT_EQ(stream_.RegisterEvent(type, &second), 0);
        EXPECT_EQ(ValidateHandle(second), 0);
    }
    // The destructor deletes what is still registered (checked by the sanitizers).
}

// ---- Stream information ----

TEST_F(DataStreamTest, GetInfoAnswersEachCommandWithItsType) {
    // The three buffers end up in different states: 0 in Output, 1 queued to the input, 2 merely
    // announced. That gives the counts expected below: 3 announced, 1 queued and 1 awaiting
    // delivery, with 0 delivered because nothing has waited yet.
    AnnouncedBuffers buffers(stream_.Machine(), 3);
    DriveTo(stream_.Machine(), buffers[0], BufferState::Output);
    ASSERT_EQ(stream_.Machine().QueueBufferToInput(buffers[1]), 0);
    struct Row {
        STREAM_INFO_CMD cmd;
        INFO_DATATYPE type;
        // Strings count their terminating NUL, so "0" takes 2 bytes and "GEV" takes 4.
        size_t size;
        uint64_t value;  // numbers and flags
        // Non-null marks a string row; `value` is then ignored.
        const char* text;
    };
    const std::vector<Row> rows = {
        {STREAM_INFO_ID, INFO_DATATYPE_STRING, 2, 0, "0"},
        {STREAM_INFO_NUM_DELIVERED, INFO_DATATYPE_UINT64, 8, 0, nullptr},
        {STREAM_INFO_NUM_UNDERRUN, INFO_DATATYPE_UINT64, 8, 0, nullptr},
        {STREAM_INFO_NUM_ANNOUNCED, INFO_DATATYPE_UINT64, 8, 3, nullptr},
        {STREAM_INFO_NUM_QUEUED, INFO_DATATYPE_UINT64, 8, 1, nullptr},
        {STREAM_INFO_NUM_AWAIT_DELIVERY, INFO_DATATYPE_UINT64, 8, 1, nullptr},
        {STREAM_INFO_NUM_STARTED, INFO_DATATYPE_UINT64, 8, 0, nullptr},
        {STREAM_INFO_PAYLOAD_SIZE, INFO_DATATYPE_UINT64, 8, 0, nullptr},
        {STREAM_INFO_IS_GRABBING, INFO_DATATYPE_BOOL8, 1, 1, nullptr},
        {STREAM_INFO_DEFINES_PAYLOADSIZE, INFO_DATATYPE_BOOL8, 1, 0, nullptr},
        {STREAM_INFO_TLTYPE, INFO_DATATYPE_STRING, 4, 0, "GEV"},
        {STREAM_INFO_NUM_CHUNKS_MAX, INFO_DATATYPE_UINT64, 8, 0, nullptr},
        {STREAM_INFO_BUF_ANNOUNCE_MIN, INFO_DATATYPE_UINT64, 8, 0, nullptr},
        {STREAM_INFO_BUF_ALIGNMENT, INFO_DATATYPE_UINT64, 8, 0, nullptr},
    };
    // Set so that `STREAM_INFO_IS_GRABBING` has to report 1; a command that always answered 0
    // would otherwise go unnoticed.
    stream_.SetGrabbing(true);
    for (const Row& r : rows) {
        // Starts at a value no row expects, so a call that fails to write the type is caught.
        INFO_DATATYPE type = -1;
        size_t size = 0;
        // Each command is asked twice, as a caller would: first with a null buffer to learn type
        // and size, then with room to spare. The second call must lower `size` from 16 to the
        // bytes really written.
        ASSERT_EQ(stream_.GetInfo(r.cmd, &type, nullptr, &size), 0) << r.cmd;  // size only
        EXPECT_EQ(type, r.type) << r.cmd;
        EXPECT_EQ(size, r.size) << r.cmd;
        uint8_t bytes[16] = {};
        size = sizeof bytes;
        ASSERT_EQ(stream_.GetInfo(r.cmd, &type, bytes, &size), 0) << r.cmd;
        EXPECT_EQ(size, r.size);
        if (r.text) {
            EXPECT_STREQ(reinterpret_cast<char*>(bytes), r.text);
        } else {
            uint64_t v = 0;
            // Copies just the bytes the command returned into a zeroed 64-bit value, so on a
            // little-endian host a one-byte flag of 1 compares as 1. Number and flag rows must
            // therefore have a size of at most 8.
            std::memcpy(&v, bytes, r.size);
            EXPECT_EQ(v, r.value) << r.cmd;
        }
    }
    stream_.SetGrabbing(false);
    // A 64-bit count does not fit into 4 bytes: the call fails with -1016 and leaves `size` at 4
    // instead of raising it to the 8 that would be needed.
    uint8_t four[4];
    size_t size = sizeof four;
    INFO_DATATYPE type = 0;
    ClearStoredError();
    EXPECT_EQ(stream_.GetInfo(STREAM_INFO_NUM_ANNOUNCED, &type, four, &size), -1016);
    EXPECT_EQ(size, 4u);
    // The delivered count follows the waits.
    BUFFER_HANDLE h = nullptr;
    // Buffer 0 is the only one in Output, so the first wait takes it and the second finds nothing
    // and returns -1011. Only the successful wait counts, hence a delivered count of 1.
    ASSERT_EQ(stream_.WaitOnNewBuffer(&h, 0), 0);
    EXPECT_EQ(stream_.WaitOnNewBuffer(&h, 0), -1011);
    uint64_t delivered = 0;
    size = sizeof delivered;
    ASSERT_EQ(stream_.GetInfo(STREAM_INFO_NUM_DELIVERED, &type, &delivered, &size), 0);
    EXPECT_EQ(delivered, 1u);
}

// Type pointer, buffer and size are all usable here, so the command number alone causes the
// refusal. The message is compared in full, including its line breaks, so any change to the list
// in the stream has to be repeated here.
TEST_F(DataStreamTest, GetInfoRefusesOtherCommandsWithTheWholeList) {
    INFO_DATATYPE type = 0;
    uint64_t v = 0;
    size_t size = sizeof v;
    for (STREAM_INFO_CMD cmd : {14, -1, 1000, 1001, 1011}) {
        ClearStoredError();
        EXPECT_EQ(stream_.GetInfo(cmd, &type, &v, &size), -1017) << cmd;
        ExpectOnlyStreamEntry(
            -1017, "GenTL::DataStream::GetInfo",
            "STREAM_INFO_CMD must be one of :\nGenTL::STREAM_INFO_ID, GenTL::STREAM_INFO_NUM_DELIVERED, "
            "GenTL::STREAM_INFO_NUM_UNDERRUN, \nGenTL::STREAM_INFO_NUM_ANNOUNCED, GenTL::STREAM_INFO_NUM_QUEUED, "
            "GenTL::STREAM_INFO_NUM_AWAIT_DELIVERY, \nGenTL::STREAM_INFO_NUM_STARTED, GenTL::STREAM_INFO_PAYLOAD_SIZE, "
            "GenTL::STREAM_INFO_IS_GRABBING, \nGenTL::STREAM_INFO_DEFINES_PAYLOADSIZE, GenTL::STREAM_INFO_TLTYPE, "
            "GenTL::STREAM_INFO_NUM_CHUNKS_MAX, \nGenTL::STREAM_INFO_BUF_ANNOUNCE_MIN, "
            "GenTL::STREAM_INFO_BUF_ALIGNMENT, \nGenTL::STREAM_INFO_BUFFER_HANDLING_MODE, "
            "GenTL::STREAM_INFO_MISSED_IMAGE_COUNT, \nGenTL::STREAM_INFO_MISSED_PACKET_COUNT, "
            "GenTL::STREAM_INFO_TOTAL_MISSED_IMAGE_COUNT, \nGenTL::STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT, "
            "GenTL::STREAM_INFO_PACKET_RESEND_ENABLE, \nGenTL::STREAM_INFO_AUTO_PACKET_SIZE_ENABLE, "
            "GenTL::STREAM_INFO_MAX_RESEND_REQUESTS, \nGenTL::STREAM_INFO_MULTICAST_ENABLE");
    }
}

TEST_F(DataStreamTest, BufferIdsAndParent) {
    AnnouncedBuffers buffers(stream_.Machine(), 2);
    BUFFER_HANDLE h = nullptr;
    ClearStoredError();
    // Index 0 is valid, so the null pointer alone explains the -1009.
    EXPECT_EQ(stream_.GetBufferID(0, nullptr), -1009);
    ExpectOnlyStreamEntry(-1009, "", "Invalid Parameter");
    ASSERT_EQ(stream_.GetBufferID(1, &h), 0);
    EXPECT_EQ(h, buffers[1]);
    h = nullptr;
    // With two buffers the valid indexes are 0 and 1, which makes 2 the first one out of range.
    // The handle was reset to null beforehand to show that a refusal does not write it.
    EXPECT_EQ(stream_.GetBufferID(2, &h), -1017);
    ExpectOnlyStreamEntry(-1017, "", "Invalid index");
    EXPECT_EQ(h, nullptr);
    DEV_HANDLE parent = nullptr;
    EXPECT_EQ(stream_.GetParentDev(nullptr), -1009);
    ASSERT_EQ(stream_.GetParentDev(&parent), 0);
    // The stream was built without an explicit handle, so 0x1 comes from the fixture. It is no
    // real object and may be compared but not dereferenced.
    EXPECT_EQ(parent, reinterpret_cast<DEV_HANDLE>(0x1));
}

TEST_F(DataStreamTest, RevokeChecksTheHandleAndPushesTheMachinesRefusal) {
    AnnouncedBuffers buffers(stream_.Machine(), 1);
    // Must exist before the call under test, since the expected log line is written during it.
    StreamLogCapture log;
    int foreign = 0;
    ClearStoredError();
    // The address of a local variable was never issued as a handle. The refusal leaves one bare
    // entry, without a function name, and a log line.
    EXPECT_EQ(stream_.RevokeBuffer(&foreign, nullptr, nullptr), -1006);
    ExpectOnlyStreamEntry(-1006, "", "received a non-GenTL handle");
    EXPECT_TRUE(log.Contains("GenTL::DataStreamGev::RevokeBuffer(): Buffer handle is not valid GenTL handle"));
    // A queued buffer cannot be revoked. The state machine stores its own reason and the stream
    // then pushes -1022 on top, so the newest entry, from the stream, is at index 0 and the cause
    // is at index 1.
    ASSERT_EQ(stream_.Machine().QueueBufferToInput(buffers[0]), 0);
    ClearStoredError();
    EXPECT_EQ(stream_.RevokeBuffer(buffers[0], nullptr, nullptr), -1022);
    auto stored = StoredEntries();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(IsErrorLine(stored[0].message, "GenTL::DataStream::RevokeBuffer", "GenTL::GC_ERR_BUSY(-1022)"))
        << stored[0].message;
    EXPECT_TRUE(
        IsErrorLine(stored[1].message, "GenTL::BufferStateMachine::RevokeBuffer", "Buffer not in announced state"));
    // Discarding takes the buffer out of the input queue and back to the announced state that
    // revoking requires; without it the revoke below would be refused again.
    ASSERT_EQ(stream_.Machine().FlushQueue(ACQ_QUEUE_ALL_DISCARD, 1, false), 0);
    void* memory = nullptr;
    void* priv = nullptr;
    // A successful revoke hands back the memory and private pointer the buffer was announced with.
    ASSERT_EQ(stream_.RevokeBuffer(buffers[0], &memory, &priv), 0);
    EXPECT_EQ(memory, buffers.Memory(0));
    EXPECT_EQ(priv, AnnouncedBuffers::Private(0));
}

// ---- Buffer information ----

// One row per command: which payload types it answers for.
struct BufferInfoCase {
    BUFFER_INFO_CMD cmd;
    uint64_t payloadType;
    // False means the query must be refused with -1014.
    bool answers;
};

// GoogleTest wants names that are unique and made of letters, digits and underscores. Numbers are
// printed in decimal, so command 10 with type 0x4001 becomes "cmd10_type16385".
std::string Name(const ::testing::TestParamInfo<BufferInfoCase>& i) {
    return "cmd" + std::to_string(i.param.cmd) + "_type" + std::to_string(i.param.payloadType);
}

// Crosses 32 commands with 11 payload types into 352 cases. For example, command 18 is in the
// Image column, so it answers for type 1 but not for 4, while command 23, in the Chunk column,
// answers for 4 but not for 1. A new command needs a row here and, unless it returns a 64-bit
// number, a case in the switch of the test below.
std::vector<BufferInfoCase> Matrix() {
    enum Col { All, Image, Chunk, File };
    const std::vector<std::pair<BUFFER_INFO_CMD, Col>> commands = {
        {0, All},    {1, All},   {2, All},    {3, All},    {4, All},    {5, All},    {6, All},    {7, All},
        {8, All},    {9, All},   {10, Image}, {11, Image}, {12, Image}, {13, Image}, {14, Image}, {15, Image},
        {16, All},   {17, All},  {18, Image}, {19, All},   {20, Image}, {21, Image}, {22, Image}, {23, Chunk},
        {24, Chunk}, {25, File}, {26, Image}, {27, All},   {28, All},   {29, All},   {30, All},   {1001, All}};
    const std::vector<uint64_t> types = {0, 1, 2, 3, 4, 5, 9, 10, 1001, 1002, 0x4001};
    // Types 1002 and 0x4001 belong to both the image and the chunk set, so commands of either
    // column answer for them.
    auto image = [](uint64_t t) { return t == 1 || t == 1001 || t == 1002 || t == 0x4001; };
    auto chunk = [](uint64_t t) { return t == 4 || t == 1002 || t == 0x4001; };
    std::vector<BufferInfoCase> out;
    for (auto [cmd, col] : commands)
        for (uint64_t t : types) {
            const bool answers =
                col == All || (col == Image && image(t)) || (col == Chunk && chunk(t)) || (col == File && t == 3);
            out.push_back({cmd, t, answers});
        }
    return out;
}

// Repeats the members of `DataStreamTest` because `TEST_P` needs a fixture derived from
// `TestWithParam`. Each case gets a fresh stream, so no buffer state carries over.
class BufferInfoMatrix : public ::testing::TestWithParam<BufferInfoCase> {
protected:
    Device device_;
    TestStream stream_{&device_};
};

TEST_P(BufferInfoMatrix, AnswersOnlyForThePayloadTypesOfItsColumn) {
    const BufferInfoCase& c = GetParam();
    AnnouncedBuffers buffers(stream_.Machine(), 1);
    // A reference to the announced buffer itself, so what is written here is what `GetBufferInfo`
    // reads. The distinctive values let the switch below tell the right field from a neighbouring
    // one.
    Buffer& b = BufferAt(buffers[0]);
    b.payloadType = c.payloadType;
    b.width = 640;
    b.chunkLayoutId = 9;
    b.hostReceiveTime = 133000000000000000ull;
    INFO_DATATYPE type = -1;
    uint8_t bytes[64] = {};
    size_t size = sizeof bytes;
    ClearStoredError();
    const GC_ERROR rc = stream_.GetBufferInfo(buffers[0], c.cmd, &type, bytes, &size);
    if (!c.answers) {
        EXPECT_EQ(rc, -1014);
        auto stored = StoredEntries();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].code, -1014);
        // A refused query leaves the size at the capacity passed in, 64.
        EXPECT_EQ(size, sizeof bytes);
        return;
    }
    ASSERT_EQ(rc, 0);
    uint64_t v = 0;
    // Capped at 8 because `v` holds no more; shorter results, such as a 4-byte integer or a 1-byte
    // flag, leave the upper bytes zero on a little-endian host.
    std::memcpy(&v, bytes, std::min<size_t>(size, 8));
    switch (c.cmd) {
        case BUFFER_INFO_BASE:
            EXPECT_EQ(type, INFO_DATATYPE_PTR);
            EXPECT_EQ(reinterpret_cast<void*>(v), buffers.Memory(0));
            break;
        case BUFFER_INFO_USER_PTR:
            EXPECT_EQ(type, INFO_DATATYPE_PTR);
            EXPECT_EQ(reinterpret_cast<void*>(v), AnnouncedBuffers::Private(0));
            break;
        case BUFFER_INFO_SIZE:
            // The size `AnnouncedBuffers` gives its buffers, not the capacity of `bytes`, which
            // happens to be 64 as well.
            EXPECT_EQ(v, 64u);
            break;
        case BUFFER_INFO_WIDTH:
            EXPECT_EQ(type, INFO_DATATYPE_UINT64);
            EXPECT_EQ(v, 640u);
            break;
        case BUFFER_INFO_CHUNKLAYOUTID:
            EXPECT_EQ(v, 9u);
            break;
        case BUFFER_INFO_PAYLOADTYPE:
            EXPECT_EQ(v, c.payloadType);
            break;
        case BUFFER_INFO_TLTYPE:
            EXPECT_EQ(type, INFO_DATATYPE_STRING);
            EXPECT_STREQ(reinterpret_cast<char*>(bytes), "GEV");
            break;
        case BUFFER_INFO_PIXEL_ENDIANNESS:
            EXPECT_EQ(type, INFO_DATATYPE_INT32);
            EXPECT_EQ(size, 4u);
            EXPECT_EQ(v, uint64_t{PIXELENDIANNESS_LITTLE});
            break;
        case BUFFER_INFO_PIXELFORMAT_NAMESPACE:
            EXPECT_EQ(v, uint64_t{PIXELFORMAT_NAMESPACE_PFNC_32BIT});
            break;
        case BUFFER_INFO_HOST_RECEIVE_TIME:
            EXPECT_EQ(type, INFO_DATATYPE_UINT64);
            EXPECT_EQ(v, 133000000000000000ull);
            break;
        case BUFFER_INFO_NEW_DATA:
        case BUFFER_INFO_IS_QUEUED:
        case BUFFER_INFO_IS_ACQUIRING:
        case BUFFER_INFO_IS_INCOMPLETE:
        case BUFFER_INFO_IMAGEPRESENT:
        case BUFFER_INFO_DATA_LARGER_THAN_BUFFER:
        case BUFFER_INFO_CONTAINS_CHUNKDATA:
            // For the flags only type and width are checked here; the values are left to other
            // tests, such as the one for `BUFFER_INFO_NEW_DATA`.
            EXPECT_EQ(type, INFO_DATATYPE_BOOL8);
            EXPECT_EQ(size, 1u);
            break;
        case BUFFER_INFO_FILENAME:
            EXPECT_EQ(type, INFO_DATATYPE_STRING);
            // One byte is just the terminating NUL, that is, an empty name.
            EXPECT_EQ(size, 1u);
            break;
        // The remaining commands must be 64-bit numbers; their values are not compared.
        default:
            EXPECT_EQ(type, INFO_DATATYPE_UINT64);
            EXPECT_EQ(size, 8u);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCommandAndPayloadType, BufferInfoMatrix, ::testing::ValuesIn(Matrix()), Name);

TEST_F(DataStreamTest, NewDataIsConsumedByEveryQueryOfIt) {
    AnnouncedBuffers buffers(stream_.Machine(), 1);
    Buffer& b = BufferAt(buffers[0]);
    INFO_DATATYPE type = 0;
    bool8_t flag = false;
    size_t size = 1;
    // The flag is set again before each step because the query before it has cleared it.
    b.newData = true;
    ASSERT_EQ(stream_.GetBufferInfo(buffers[0], BUFFER_INFO_NEW_DATA, &type, &flag, &size), 0);
    EXPECT_TRUE(flag);
    ASSERT_EQ(stream_.GetBufferInfo(buffers[0], BUFFER_INFO_NEW_DATA, &type, &flag, &size), 0);
    EXPECT_FALSE(flag);
    b.newData = true;
    size = 0;
    ASSERT_EQ(stream_.GetBufferInfo(buffers[0], BUFFER_INFO_NEW_DATA, &type, nullptr, &size), 0);  // size only
    EXPECT_EQ(size, 1u);
    // Read directly from the buffer, since asking through `GetBufferInfo` would itself clear the
    // flag and hide the result.
    EXPECT_FALSE(b.newData);
    b.newData = true;
    // Even a call refused for its null type pointer uses up the flag, so a caller that retries
    // after -1009 will read false.
    ASSERT_EQ(stream_.GetBufferInfo(buffers[0], BUFFER_INFO_NEW_DATA, nullptr, &flag, &size), -1009);  // failed
    EXPECT_FALSE(b.newData);
}

TEST_F(DataStreamTest, BufferInfoRefusals) {
    AnnouncedBuffers buffers(stream_.Machine(), 1);
    StreamLogCapture log;
    INFO_DATATYPE type = 0;
    uint64_t v = 0;
    size_t size = sizeof v;
    // Values just outside the accepted numbers, which are 0 to 30 and 1001.
    for (BUFFER_INFO_CMD cmd : {-1, 31, 1000, 1002}) {
        ClearStoredError();
        EXPECT_EQ(stream_.GetBufferInfo(buffers[0], cmd, &type, &v, &size), -1017) << cmd;
        ExpectOnlyStreamEntry(-1017, "", "Invalid index");
    }
    int foreign = 0;
    // Two entries are expected below and the marker is not one of them: the failed handle check
    // replaces what the thread had stored, and the stream then pushes its own entry on top.
    StoreMarker();
    EXPECT_EQ(stream_.GetBufferInfo(&foreign, BUFFER_INFO_BASE, &type, &v, &size), -1006);
    auto stored = StoredEntries();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(
        IsErrorLine(stored[0].message, "GenTL::DataStream::GetBufferInfo", "GenTL::GC_ERR_INVALID_HANDLE(-1006)"));
    EXPECT_EQ(stored[1].message, "received a non-GenTL handle");
    EXPECT_TRUE(log.Contains("GenTL::DataStream::GetBufferInfo Buffer handle is not valid GenTL handle"));
    // A genuine handle of the wrong kind passes the handle check and fails only when a buffer is
    // looked for behind it. That is why a single entry is stored here, against two for the foreign
    // pointer.
    GenTLHandle* deviceHandle = nullptr;
    ASSERT_EQ(CreateHandle(&deviceHandle, static_cast<IDevice*>(&device_)), 0);
    ClearStoredError();
    EXPECT_EQ(stream_.GetBufferInfo(deviceHandle, BUFFER_INFO_BASE, &type, &v, &size), -1006);
    ExpectOnlyStreamEntry(-1006, "GenTL::DataStream::GetBufferInfo", "pIBuffer==nullptr || pBuf==nullptr");
    EXPECT_TRUE(log.Contains("GenTL::DataStream::GetBufferInfo Buffer handle is of wrong type"));
    // The test created this handle and has to delete it; the device behind it belongs to the
    // fixture.
    DeleteHandle(deviceHandle);
}

// ---- Payload types ----

struct PayloadCase {
    // The input, a payload type number as GigE Vision defines it; `genTL` is the number expected
    // in the buffer after mapping.
    uint64_t gvsp;
    // Matters for types 1 and 0x4001, where a compressed format leads to a different GenTL type.
    uint64_t pixelFormat;
    uint64_t genTL;
    int imagePresent;  // -1: unchanged
    int chunk;         // -1: unchanged
};

class PayloadTypeMap : public ::testing::TestWithParam<PayloadCase> {};

// "Gvsp<payload type>_Pf<pixel format>", both in hexadecimal.
std::string PayloadCaseName(const ::testing::TestParamInfo<PayloadCase>& i) {
    // Large enough for two full 64-bit values: 4 + 16 + 3 + 16 characters and the NUL make 40. The
    // pixel format is part of the name because several rows share a payload type, as in
    // "Gvsp0001_Pf01080001" and "Gvsp0001_Pf81080B02".
    char name[48];
    std::snprintf(name, sizeof name, "Gvsp%04llX_Pf%08llX", static_cast<unsigned long long>(i.param.gvsp),
                  static_cast<unsigned long long>(i.param.pixelFormat));
    return name;
}

TEST_P(PayloadTypeMap, MapsByTheStandardsNumbers) {
    const PayloadCase& c = GetParam();
    // Running with both flags preset to false and then to true separates "left alone" from "set to
    // a fixed value". Type 3 must keep `imagePresent` as it was in both runs, while type 5 must
    // end with false in both.
    for (bool before : {false, true}) {
        Buffer b;
        b.pixelFormat = c.pixelFormat;
        b.imagePresent = before;
        b.containsChunkData = before;
        // The result is 0 for unmapped types too; they show only as payload type 0, as with
        // 0x7FFF.
        EXPECT_EQ(MapGvspPayloadType(c.gvsp, b), 0);
        EXPECT_EQ(b.payloadType, c.genTL) << std::hex << c.gvsp;
        EXPECT_EQ(b.imagePresent, c.imagePresent < 0 ? before : bool(c.imagePresent)) << std::hex << c.gvsp;
        EXPECT_EQ(b.containsChunkData, c.chunk < 0 ? before : bool(c.chunk)) << std::hex << c.gvsp;
    }
}

// An uncompressed format, used wherever the pixel format should not influence the mapping.
constexpr uint64_t kMono8 = 0x01080001;
// The numbers do not carry over one to one: 6, 7 and 8 become 5, 6 and 7. Type 1 gives 1, or 1001
// with a compressed format; 0x4001 keeps its number, or becomes 1002 when compressed. 0x7FFF and
// 0x8000 sit on either side of the boundary from which types map to 9.
INSTANTIATE_TEST_SUITE_P(GigEVisionTypes, PayloadTypeMap,
                         ::testing::Values(PayloadCase{1, kMono8, 1, 1, -1}, PayloadCase{1, 0x81080B02, 1001, 1, -1},
                                           PayloadCase{1, 0x82180A04, 1001, 1, -1}, PayloadCase{2, kMono8, 2, 1, -1},
                                           PayloadCase{3, kMono8, 3, -1, -1}, PayloadCase{4, kMono8, 4, 1, 1},
                                           PayloadCase{5, kMono8, 0, 0, -1}, PayloadCase{6, kMono8, 5, 1, -1},
                                           PayloadCase{7, kMono8, 6, 1, -1}, PayloadCase{8, kMono8, 7, -1, -1},
                                           // multi-zone has no GenTL type; multi-part and the GenDC container
                                           PayloadCase{9, kMono8, 0, 0, -1}, PayloadCase{0x0A, kMono8, 10, 1, -1},
                                           PayloadCase{0x0B, kMono8, 1, 1, -1}, PayloadCase{0x0C, kMono8, 0, 0, -1},
                                           PayloadCase{0x4001, kMono8, 0x4001, 1, 1},
                                           PayloadCase{0x4001, 0x82180A04, 1002, 1, 1},
                                           PayloadCase{0x4001, 0x81080A00, 1002, 1, 1},
                                           PayloadCase{0x7FFF, kMono8, 0, 0, -1}, PayloadCase{0x8000, kMono8, 9, 0, -1},
                                           PayloadCase{0x8001, kMono8, 9, 0, -1}),
                         PayloadCaseName);

TEST(PayloadTypes, TheNineCompressedFormats) {
    for (uint64_t f :
         {0x81080A00, 0x81080B00, 0x81080B01, 0x81080B02, 0x81080B03, 0x82180A01, 0x82180A02, 0x82180A03, 0x82180A04})
        EXPECT_TRUE(IsCompressedPixelFormat(f)) << std::hex << f;
    // Near misses: two neighbours of listed formats, and 0x102101604, which needs more than 32
    // bits. The explicit `uint64_t` is required because a braced list in a range-for must have one
    // element type, and these literals would otherwise differ.
    for (uint64_t f :
         {uint64_t{0x01080001}, uint64_t{0x81080A01}, uint64_t{0x82180A00}, uint64_t{0x0000000081080B02} << 1})
        EXPECT_FALSE(IsCompressedPixelFormat(f)) << std::hex << f;
}

}  // namespace
