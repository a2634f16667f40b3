// The control device's dispatcher: each code's answer for its buffers, the refused
// codes, the event registrations with and without a record to hold them, and a
// handle's cleanup tearing down what it owns.

#include <gtest/gtest.h>

#include <new>

#include "driver/filter/control_codes.h"
#include "driver/filter/dispatch.h"
#include "driver/filter/filter_instance.h"
#include "driver/wire/loop_wire.h"
#include "driver_harness.h"

namespace lwf::testing {
namespace {

// Loads the driver before each test. AddRecord() puts streams and channels straight into an
// instance's lists, so registration and cleanup can be tested without the requests that would
// create them.
class DispatchTest : public DriverHarness {
protected:
    void SetUp() override {
        DriverHarness::SetUp();
        ASSERT_EQ(Load(), STATUS_SUCCESS);
    }
    // An attached adapter, for records the way the stream and channel requests
    // will register them.
    FilterInstance* AddInstance() {
        // The six address bytes, read in order as one number, are the key 0x025441560001 that the
        // lookup below uses.
        rt::NdisFilterHandle module = nullptr;
        EXPECT_EQ(wire_.Attach("va", {2, 0x54, 0x41, 0x56, 0, 1}, rt::NdisMedium802_3, &module), STATUS_SUCCESS);
        instance_ = FindFilterInstanceByMac(0x025441560001);
        DereferenceFilterInstance(instance_);  // the list keeps it while the test runs
        return instance_;
    }
    // The list and its lock come as member pointers, so one body serves channels and streams. The
    // record is built in a driver pool block under the records' tag, because the driver's cleanup
    // is what frees it and the ledger counts it there. The owner is the file object a request must
    // carry to reach the record.
    template <typename Record>
    Record* AddRecord(rt::ListEntry FilterInstance::*list, rt::SpinLock FilterInstance::*lock,
                      const rt::FileObject* owner) {
        void* memory = rt::AllocatePool(rt::PoolType::kNonPagedNx, sizeof(Record), kTagRecords, rt::PoolPriority::kLow);
        auto* record = new (memory) Record;
        record->owner = owner;
        // The list's own lock is held from here to the return, so the insert follows the locking
        // of the list it changes.
        rt::SpinLockGuard guard(instance_->*lock);
        rt::InsertTailList(&(instance_->*list), &record->link);
        return record;
    }

    // Outlives TearDown(), since gtest destroys the fixture after it; the driver unloads while the
    // wire of its modules still exists.
    wire::LoopWire wire_;
    // Holds no reference: it stays valid only while the adapter is attached.
    FilterInstance* instance_ = nullptr;
};

// One request and its expected answer: the buffer lengths sent, then the status and the byte count
// reported back.
struct CodeCase {
    const char* what;
    uint32_t code;
    size_t inLength;
    size_t outLength;
    NTSTATUS status;
    size_t information;
};

TEST_F(DispatchTest, EachCodeAnswersForItsBuffers) {
    // The modes rows show that the output must be exactly 4 bytes: 0 and 8 are both refused. A
    // restart that names no module still succeeds, and a refused request reports 0 bytes.
    const CodeCase cases[] = {
        {"modes, 4 bytes out", IOCTL_GET_SUPPORTED_MODES, 0, 4, STATUS_SUCCESS, 4},
        {"modes, 8 bytes out", IOCTL_GET_SUPPORTED_MODES, 0, 8, STATUS_INVALID_BUFFER_SIZE, 0},
        {"modes, no output", IOCTL_GET_SUPPORTED_MODES, 0, 0, STATUS_INVALID_BUFFER_SIZE, 0},
        {"query, 4 bytes in", IOCTL_QUERY_ACTIVE_INTERFACE, 4, 0, STATUS_INVALID_BUFFER_SIZE, 0},
        {"query, unknown key", IOCTL_QUERY_ACTIVE_INTERFACE, 8, 0, STATUS_NO_SUCH_DEVICE, 0},
        {"enum, no instances", IOCTL_ENUM_FILTERS, 0, 0, STATUS_SUCCESS, 0},
        {"restart all", IOCTL_RESTART_ALL_FILTERS, 0, 0, STATUS_SUCCESS, 0},
        {"restart, no such name", IOCTL_RESTART_FILTER, 4, 0, STATUS_SUCCESS, 0},
        {"set log level", IOCTL_SET_LOG_LEVEL, 4, 0, STATUS_NOT_IMPLEMENTED, 0},
        {"get log level", IOCTL_GET_LOG_LEVEL, 0, 4, STATUS_NOT_IMPLEMENTED, 0},
        {"driver version", IOCTL_GET_DRIVER_VERSION, 0, 256, STATUS_NOT_IMPLEMENTED, 0},
        {"tcp enable", IOCTL_TCP_STREAM_ENABLE, 360, 0, STATUS_NOT_IMPLEMENTED, 0},
        {"tcp disable", IOCTL_TCP_STREAM_DISABLE, 0, 0, STATUS_NOT_IMPLEMENTED, 0},
        {"tcp queue", IOCTL_TCP_QUEUE_IMAGE_BUFFER, 0, 368, STATUS_NOT_IMPLEMENTED, 0},
        {"tcp event", IOCTL_TCP_SET_EVENT, 8, 0, STATUS_NOT_IMPLEMENTED, 0},
        {"unknown code", 0x00170FFC, 0, 0, STATUS_NOT_IMPLEMENTED, 0},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Every input byte is 0x11, so the 8-byte query asks for key 0x1111111111111111, which no
        // adapter has: this test attaches none.
        const IoResult r = Ioctl(c.code, std::vector<uint8_t>(c.inLength, 0x11), c.outLength);
        // Shows the request was already completed when the dispatcher returned, not left pending.
        EXPECT_EQ(r.completions, 1);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.returned, c.status) << "a completed request returns its status";
        EXPECT_EQ(r.information, c.information);
    }
    const IoResult modes = Ioctl(IOCTL_GET_SUPPORTED_MODES, {}, 4);
    // The four bytes are the number 8, lowest byte first.
    EXPECT_EQ(modes.output, (std::vector<uint8_t>{8, 0, 0, 0}));
}

TEST_F(DispatchTest, ARequestWithoutAHandleFails) {
    // The last argument replaces the fixture's file object with none; code and lengths are those
    // that succeed in the table above.
    const IoResult r = Ioctl(IOCTL_GET_SUPPORTED_MODES, {}, 4, nullptr);
    EXPECT_EQ(r.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(r.information, 0u);
}

TEST_F(DispatchTest, QueryAndModesLogTheirEntryAndExit) {
    // Four bytes are too short for a key, so this query leaves through the error exit and its
    // closing line ends in " - Error".
    Ioctl(IOCTL_QUERY_ACTIVE_INTERFACE, {1, 2, 3, 4});
    Ioctl(IOCTL_GET_SUPPORTED_MODES, {}, 4);
    const auto [status, lines] = Dump();
    std::vector<std::string> texts;
    for (const auto& l : lines) texts.push_back(TextOf(l));
    const std::vector<std::string> expected = {"Internal logger initialized. TavricLwf v0.0.26.0",
                                               "===>IOCTL_QUERY_ACTIVE_INTERFACE",
                                               "<===IOCTL_QUERY_ACTIVE_INTERFACE - Error",
                                               "===>IOCTL_GET_SUPPORTED_MODES",
                                               "<===IOCTL_GET_SUPPORTED_MODES",
                                               "===>IOCTL_DUMP_LOG_TO_FILE"};
    // The dump logs its own entry before it writes the file, so that line is the last one and no
    // exit line follows it.
    EXPECT_EQ(texts, expected);
}

// Both registrations refuse what is not a live, marked event of a handle that owns
// a record, and keep no reference when they refuse.
TEST_F(DispatchTest, EventRegistrationsRefuseWithoutEventOrRecord) {
    auto event = std::make_shared<CountingEvent>();
    for (const uint32_t code : {IOCTL_SET_GVCP_RX_EVENT, IOCTL_SET_STREAM_LEADER_EVENT}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(Ioctl(code).status, STATUS_INVALID_HANDLE) << "no input";
        EXPECT_EQ(Ioctl(code, {1, 2, 3, 4}).status, STATUS_INVALID_BUFFER_SIZE);
        // The same number is sent again below. Only the event named on the request differs, so the
        // number alone must not be taken for an event.
        EXPECT_EQ(Ioctl(code, Bytes64(0x1000)).status, STATUS_INVALID_HANDLE) << "an input not marked as an event";
        EXPECT_EQ(IoctlNamingEvent(code, 0x1000, event, &file_).status, STATUS_UNSUCCESSFUL)
            << "a live event, but the handle owns no stream or channel";
        EXPECT_EQ(rt::LiveEventReferences(), 0u);
    }
}

TEST_F(DispatchTest, ARegisteredEventIsHeldByItsRecordUntilTheHandleIsCleanedUp) {
    // A second handle to the same device. It owns neither record, so it must neither reach nor
    // tear down what belongs to file_.
    rt::FileObject other({0, 0, 1});
    AddInstance();
    auto* channel = AddRecord<GvcpChannel>(&FilterInstance::channels, &FilterInstance::channelListLock, &file_);
    auto* stream = AddRecord<AssemblyStream>(&FilterInstance::streams, &FilterInstance::streamListLock, &file_);
    auto first = std::make_shared<CountingEvent>();
    auto second = std::make_shared<CountingEvent>();

    EXPECT_EQ(IoctlNamingEvent(IOCTL_SET_GVCP_RX_EVENT, 0x1000, first, &other).status, STATUS_UNSUCCESSFUL)
        << "another handle cannot reach the channel";
    EXPECT_EQ(IoctlNamingEvent(IOCTL_SET_GVCP_RX_EVENT, 0x1000, first, &file_).status, STATUS_SUCCESS);
    EXPECT_EQ(IoctlNamingEvent(IOCTL_SET_GVCP_RX_EVENT, 0x1004, second, &file_).status, STATUS_SUCCESS);
    EXPECT_EQ(rt::LiveEventReferences(), 1u) << "the second event replaces the first";
    // Setting the event through the record shows which one it holds: the second counts 1, the
    // first stays at 0.
    rt::SetEvent(channel->rxEvent);
    EXPECT_EQ(second->sets, 1);
    EXPECT_EQ(first->sets, 0);

    EXPECT_EQ(stream->streamMode, 0u);
    EXPECT_EQ(IoctlNamingEvent(IOCTL_SET_STREAM_LEADER_EVENT, 0x1000, first, &file_).status, STATUS_SUCCESS);
    // Registering the leader event does more than store it: the stream goes from mode 0 to
    // assembling, and its queue mode with it.
    EXPECT_EQ(stream->streamMode, kStreamModeAssemble);
    EXPECT_EQ(stream->queueMode, kStreamModeAssemble);
    // One reference for the channel's second event and one for the stream's event.
    EXPECT_EQ(rt::LiveEventReferences(), 2u);
    // The lookup takes a request, so one with code 0 is built just to carry the file object; it
    // lives until the end of this statement.
    EXPECT_EQ(FindStreamByFile(rt::Request::DeviceControl(&file_, 0, {}, 0, nullptr).get()), stream);

    EXPECT_EQ(HandleRequest(rt::IRP_MJ_CLEANUP, &other), STATUS_SUCCESS);
    EXPECT_EQ(rt::LiveEventReferences(), 2u) << "another handle's cleanup leaves them";
    EXPECT_EQ(HandleRequest(rt::IRP_MJ_CLEANUP, &file_), STATUS_SUCCESS);
    EXPECT_EQ(rt::LiveEventReferences(), 0u);
    EXPECT_TRUE(rt::IsListEmpty(&instance_->streams));
    EXPECT_TRUE(rt::IsListEmpty(&instance_->channels));
    // The instance, the channel and the stream were three blocks under this tag; cleanup must free
    // the last two and leave the adapter's.
    EXPECT_EQ(rt::PoolLedger::Outstanding(kTagRecords).blocks, 1u) << "only the instance is left";

    const auto [status, lines] = Dump();
    std::vector<std::string> texts;
    for (const auto& l : lines) texts.push_back(TextOf(l));
    // Searched for rather than compared by position, so the order of the two cleanups is left
    // open.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "IRP_MJ_CLEANUP(): Cleanup stream."), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "IRP_MJ_CLEANUP(): Cleanup gvcp channel."), texts.end());
}

TEST_F(DispatchTest, OpenAndCloseLogAndSucceed) {
    EXPECT_EQ(HandleRequest(rt::IRP_MJ_CREATE, &file_), STATUS_SUCCESS);
    EXPECT_EQ(HandleRequest(rt::IRP_MJ_CLEANUP, &file_), STATUS_SUCCESS);
    EXPECT_EQ(HandleRequest(rt::IRP_MJ_CLOSE, &file_), STATUS_SUCCESS);
    const auto [status, lines] = Dump();
    // The logger's first line, one line for each of the three requests and the dump's own entry. A
    // cleanup with nothing to tear down adds no more.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(TextOf(lines[1]), "===>IRP_MJ_CREATE");
    EXPECT_EQ(TextOf(lines[2]), "===>IRP_MJ_CLEANUP");
    EXPECT_EQ(TextOf(lines[3]), "===>IRP_MJ_CLOSE");
}

}  // namespace
}  // namespace lwf::testing
