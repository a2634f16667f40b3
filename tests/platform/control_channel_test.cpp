// The control channel's caller side against a scripted driver: opening and the
// peer's refusal, synchronous and overlapped requests with their output, the
// completion queue, cancellation, events named and set, shared memory, and the
// driver's loss; and the wire's own decoding.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <future>
#include <optional>
#include <string>

#include "platform/control_channel.h"
#include "platform/control_device_address.h"
#include "platform/control_device.h"
#include "platform/event.h"
#include "platform/shared_memory.h"

namespace tavric::platform {
namespace {

using namespace std::chrono_literals;
using channel::Message;
using channel::MessageType;

// A driver that speaks the wire as the test scripts it: one connection at a time,
// on an abstract name of its own.
class ScriptedDriver {
public:
    ScriptedDriver() {
        static std::atomic<int> counter{0};
        // The process id and the shared counter keep names apart across processes and across
        // drivers within one: the third driver in process 1234 is TavricTest-1234-2.
        name_ = "TavricTest-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        // SOCK_SEQPACKET keeps message boundaries, so one receive yields one message and the wire
        // needs no framing of its own.
        listen_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un a;
        socklen_t length = 0;
        std::string why;
        path_ = channel::ServerSocketPath(name_, &why);
        // A socket file left under the same name by a killed run would make bind fail, so it goes
        // first. When there is none, unlink fails and its result is ignored.
        unlink(path_.c_str());
        // The order matters: PathAddress fills in the address and length that bind uses. A failure
        // at any step leaves bound_ false, which SetUp turns into a failed test.
        bound_ = channel::PathAddress(path_, &a, &length) &&
                 bind(listen_, reinterpret_cast<sockaddr*>(&a), length) == 0 && listen(listen_, 4) == 0;
    }
    // Closing a bound Unix socket does not remove its file, so the path is unlinked by hand.
    ~ScriptedDriver() {
        Disconnect();
        close(listen_);
        unlink(path_.c_str());
    }
    bool Bound() const { return bound_; }
    std::string DeviceName() const { return "\\\\.\\Global\\" + name_; }

    // Accepts the next connection and answers its open with status.
    bool Accept(uint32_t status = 0) {
        // The bounded wait makes a caller that never connects fail the test instead of hanging it.
        pollfd p{listen_, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) return false;
        // conn_ is about to be overwritten; without this the previous connection's descriptor
        // would leak and its peer would never see it end.
        Disconnect();
        conn_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        Message opened;
        opened.type = MessageType::kOpened;
        opened.status = status;
        Send(opened);
        return conn_ >= 0;
    }
    // The connection's next message within 5 s; a descriptor passed with it in *fd.
    std::optional<Message> Next(int* fd = nullptr) {
        pollfd p{conn_, POLLIN, 0};
        // poll also returns 1 when the peer hangs up, so a closed connection is noticed at once
        // and not after 5 s. An empty result can thus mean a timeout as well as an ended
        // connection.
        if (poll(&p, 1, 5000) != 1) return std::nullopt;
        std::vector<uint8_t> buffer;
        int passed = -1;
        auto m = channel::ReceiveMessage(conn_, buffer, &passed);
        // A caller that gives fd takes ownership of the descriptor and must close it; otherwise it
        // is closed here so that none leaks.
        if (fd)
            *fd = passed;
        else if (passed >= 0)
            close(passed);
        return m;
    }
    void Send(const Message& m) { channel::SendMessage(conn_, m); }
    // The key must be the one read from the request, since it pairs the two. information is given
    // apart from output because they can differ: a too small buffer is answered with the size 14
    // and no bytes.
    void Answer(uint64_t key, uint32_t status, uint64_t information, std::vector<uint8_t> output = {}) {
        Message a;
        a.type = MessageType::kAnswer;
        a.key = key;
        a.status = status;
        a.information = information;
        a.data = std::move(output);
        Send(a);
    }
    // Leaves the request open: the caller's start returns, and a later Answer with the same key
    // completes it.
    void Pending(uint64_t key) {
        Message p;
        p.type = MessageType::kPending;
        p.key = key;
        Send(p);
    }
    // Here the key field carries an event's handle value and not a request's key.
    void SetEvent(uint64_t handle) {
        Message e;
        e.type = MessageType::kSetEvent;
        e.key = handle;
        Send(e);
    }
    // Resetting conn_ makes a repeated call do nothing. Accept and the destructor both call this,
    // possibly after a test already has, and closing the old number again could hit a descriptor
    // reused since.
    void Disconnect() {
        if (conn_ >= 0) close(conn_);
        conn_ = -1;
    }

private:
    std::string name_;
    std::string path_;
    int listen_ = -1;
    int conn_ = -1;
    bool bound_ = false;
};

// Each test plays two sides: the blocking caller runs through std::async while the test's own
// thread answers as the driver. Calling the device directly on the test thread would block before
// the driver's reply could be sent.
class ControlChannel : public ::testing::Test {
protected:
    void SetUp() override {
        // Backends are process-wide, so the one in place is taken out for the test and kept for
        // TearDown, which runs even if the assertion below fails.
        previous_ = SetControlDeviceBackend(nullptr);
        ASSERT_TRUE(driver_.Bound());
    }
    void TearDown() override { SetControlDeviceBackend(previous_); }

    // Closes a device as a driver would see it: the caller ends its side, the driver
    // cleans up and ends the connection, and only then does the close return.
    void CloseDevice(std::unique_ptr<ControlDevice> device) {
        // The reset blocks until the driver ends the connection, so it needs its own thread; run
        // here, it would never reach Disconnect. Capturing device by reference holds because
        // closing.get() waits before the parameter goes away.
        auto closing = std::async(std::launch::async, [&] { device.reset(); });
        EXPECT_FALSE(driver_.Next()) << "the caller's end comes as the end of the connection";
        driver_.Disconnect();
        closing.get();
    }

    // Opens the device while the driver accepts it.
    std::unique_ptr<ControlDevice> Open(uint32_t status = 0, uint32_t* error = nullptr) {
        auto opening = std::async(std::launch::async, [&] {
            uint32_t e = 0;
            auto d = OpenControlDevice(driver_.DeviceName(), &e);
            if (error) *error = e;
            return d;
        });
        EXPECT_TRUE(driver_.Accept(status));
        // get() returns only after the opening thread is done, so *error is already written when
        // the caller reads it.
        return opening.get();
    }

    ScriptedDriver driver_;
    std::shared_ptr<ControlDeviceBackend> previous_;
};

TEST_F(ControlChannel, OpeningFindsTheDriverOrSaysWhyNot) {
    uint32_t error = 0;
    // Neither of the first two opens reaches the scripted driver: one name has the device prefix
    // but no listener, the other lacks the prefix. Both give the same error.
    EXPECT_EQ(OpenControlDevice("\\\\.\\Global\\NoDriverHere", &error), nullptr);
    EXPECT_EQ(error, kSysFileNotFound);
    EXPECT_EQ(OpenControlDevice("TavricLWF", &error), nullptr) << "not a device name";
    EXPECT_EQ(error, kSysFileNotFound);
    EXPECT_EQ(Open(0xC0000022, &error), nullptr);
    EXPECT_EQ(error, kSysAccessDenied) << "the driver refused the caller";
    // Accept drops the refused connection before taking this one, so a single driver serves both
    // attempts.
    auto device = Open(0, &error);
    EXPECT_NE(device, nullptr);
    EXPECT_EQ(error, kSysOk);
    CloseDevice(std::move(device));
}

TEST_F(ControlChannel, ARequestCarriesItsBuffersAndItsAnswerTheStatusAndOutput) {
    auto device = Open();
    ASSERT_NE(device, nullptr);
    char out[16] = {};
    size_t returned = 0;
    auto call =
        std::async(std::launch::async, [&] { return device->IoControl(0x170004, "abc", 3, out, 16, &returned); });
    const auto request = driver_.Next();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->type, MessageType::kRequest);
    EXPECT_EQ(request->code, 0x170004u);
    EXPECT_EQ(request->capacity, 16u);
    EXPECT_EQ(request->flags, 0u);
    EXPECT_EQ(request->data, (std::vector<uint8_t>{'a', 'b', 'c'}));
    driver_.Answer(request->key, 0, 5, {'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(call.get(), kSysOk);
    EXPECT_EQ(returned, 5u);
    // The comparison needs a terminator, which the driver did not send: out was zeroed and only 5
    // of its 16 bytes were written, so out[5] is still 0.
    EXPECT_STREQ(out, "hello");

    // Call returns the whole IoStatus where IoControl returns only the error. The buffer holds 8
    // bytes and the driver reports 14, so the caller learns the size to retry with.
    auto refused = std::async(std::launch::async, [&] { return device->Call(0x170008, nullptr, 0, out, 8); });
    const auto second = driver_.Next();
    ASSERT_TRUE(second);
    driver_.Answer(second->key, 0xC0000023, 14);
    const IoStatus s = refused.get();
    EXPECT_EQ(s.error, kSysInsufficientBuffer);
    EXPECT_EQ(s.ntStatus, 0xC0000023u) << "the driver's status travels beside the error";
    EXPECT_EQ(s.information, 14u);

    // A direct output is read by the driver too: its bytes follow the input.
    char record[4] = {'d', 'e', 's', 'c'};
    auto direct = std::async(std::launch::async, [&] { return device->Call(0x1703F2, "in", 2, record, 4); });
    const auto third = driver_.Next();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->flags, channel::kOutputFollows);
    // size counts the input alone and so marks where the output's bytes begin: 2 bytes of "in",
    // then 4 of record, make 6 bytes of data.
    EXPECT_EQ(third->size, 2u);
    EXPECT_EQ(third->data, (std::vector<uint8_t>{'i', 'n', 'd', 'e', 's', 'c'}));
    driver_.Answer(third->key, 0, 0);
    EXPECT_EQ(direct.get().error, kSysOk);
    CloseDevice(std::move(device));
}

TEST(NtStatus, EachDriverStatusHasItsSystemError) {
    // Pending maps to its own code and not to a failure. The last three statuses differ but share
    // kSysGenericFailure.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x00000000, kSysOk},
        {0x00000103, kSysIoPending},
        {0xC0000002, kSysInvalidFunction},
        {0xC000000E, kSysFileNotFound},
        {0xC0000008, kSysInvalidHandle},
        {0xC0000023, kSysInsufficientBuffer},
        {0xC0000120, kSysOperationAborted},
        {0xC0000005, kSysNoAccess},
        {0xC0000001, kSysGenericFailure},
        {0xC0000206, kSysGenericFailure},
        {0x80000010, kSysGenericFailure},
    };
    for (const auto& [status, error] : cases) EXPECT_EQ(SystemErrorFromNtStatus(status), error) << std::hex << status;
}

// Two keys are in play: 7 is the caller's and comes back in the completion, while request->key
// belongs to the wire and pairs the driver's messages.
TEST_F(ControlChannel, AnOverlappedRequestPendsAndCompletesIntoTheQueue) {
    auto device = Open();
    ASSERT_NE(device, nullptr);
    auto queue = device->Completions();
    ASSERT_NE(queue, nullptr);
    std::vector<uint8_t> descriptor(368, 0);
    auto start = std::async(std::launch::async, [&] {
        return device->IoControlOverlapped(0x1703F2, nullptr, 0, descriptor.data(), descriptor.size(), 7, nullptr);
    });
    const auto request = driver_.Next();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->flags & channel::kOverlapped, channel::kOverlapped);
    driver_.Pending(request->key);
    EXPECT_EQ(start.get(), kSysIoPending);
    IoCompletion c;
    // Pending by itself must queue nothing; only the answer does.
    EXPECT_EQ(queue->Wait(1ms, &c), kSysWaitTimeout);

    // This is written into descriptor after the starting call has returned, so an overlapped
    // output buffer must live until its completion is taken.
    driver_.Answer(request->key, 0, 368, std::vector<uint8_t>(368, 0x5A));
    ASSERT_EQ(queue->Wait(5s, &c), kSysOk);
    EXPECT_EQ(c.key, 7u);
    EXPECT_EQ(c.status.error, kSysOk);
    EXPECT_EQ(c.status.information, 368u);
    EXPECT_EQ(descriptor, std::vector<uint8_t>(368, 0x5A)) << "the output lands in the caller's buffer";

    // A request that does not pend answers at once and queues nothing.
    auto direct = std::async(std::launch::async, [&] {
        return device->IoControlOverlapped(0x1701A0, "12345678", 8, nullptr, 0, 8, nullptr);
    });
    const auto query = driver_.Next();
    ASSERT_TRUE(query);
    // With no Pending first, the status is the call's own return value. Queuing it too would
    // report the same failure twice.
    driver_.Answer(query->key, 0xC000000E, 0);
    EXPECT_EQ(direct.get(), kSysFileNotFound);
    EXPECT_EQ(queue->Wait(1ms, &c), kSysWaitTimeout);
    CloseDevice(std::move(device));
}

TEST_F(ControlChannel, CancelAsksTheDriverAndTheCompletionFollows) {
    auto device = Open();
    ASSERT_NE(device, nullptr);
    // No request with key 9 is outstanding yet, so there is nothing to cancel.
    EXPECT_EQ(device->CancelIo(9), kSysNotFound);
    uint8_t out[368];
    auto start = std::async(std::launch::async, [&] {
        return device->IoControlOverlapped(0x1703F2, nullptr, 0, out, sizeof out, 9, nullptr);
    });
    const auto request = driver_.Next();
    ASSERT_TRUE(request);
    driver_.Pending(request->key);
    ASSERT_EQ(start.get(), kSysIoPending);
    // Success means only that the driver was asked. The request stays outstanding, and its buffer
    // in use, until the driver answers it.
    EXPECT_EQ(device->CancelIo(9), kSysOk);
    const auto cancel = driver_.Next();
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->type, MessageType::kCancel);
    // The caller cancels by its own key 9, which is translated to the wire's key for that request.
    EXPECT_EQ(cancel->key, request->key);
    driver_.Answer(request->key, 0xC0000120, 0);
    IoCompletion c;
    ASSERT_EQ(device->Completions()->Wait(5s, &c), kSysOk);
    EXPECT_EQ(c.key, 9u);
    EXPECT_EQ(c.status.error, kSysOperationAborted);
    // The completed request is no longer outstanding, so its key is unknown again.
    EXPECT_EQ(device->CancelIo(9), kSysNotFound);
    CloseDevice(std::move(device));
}

// Only an input that is the value of a live event is marked, and the driver sets
// only events that the handle's requests named.
TEST_F(ControlChannel, EventsAreNamedByTheirHandleValueAndSetByTheDriver) {
    auto device = Open();
    ASSERT_NE(device, nullptr);
    auto named = Event::Create();
    auto other = Event::Create();
    const uint64_t h = named->HandleValue();
    auto call = std::async(std::launch::async, [&] { return device->IoControl(0x17240C, &h, 8, nullptr, 0, nullptr); });
    auto request = driver_.Next();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->flags & channel::kNamesEvent, channel::kNamesEvent);
    driver_.Answer(request->key, 0, 0);
    EXPECT_EQ(call.get(), kSysOk);

    // Same code and same size as before, so only the value decides that the flag stays clear.
    const uint64_t notAnEvent = h + 1;
    call = std::async(std::launch::async,
                      [&] { return device->IoControl(0x17240C, &notAnEvent, 8, nullptr, 0, nullptr); });
    request = driver_.Next();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->flags & channel::kNamesEvent, 0u);
    driver_.Answer(request->key, 0xC0000008, 0);
    EXPECT_EQ(call.get(), kSysInvalidHandle);

    driver_.SetEvent(other->HandleValue());  // never named: ignored
    driver_.SetEvent(h);                     // messages are taken in order
    EXPECT_EQ(named->Wait(5s), WaitResult::kSignalled);
    // No wait is needed: the message for other was sent first on the same connection, so once
    // named is signalled it has already been handled.
    EXPECT_EQ(other->Wait(0ms), WaitResult::kTimedOut);
    CloseDevice(std::move(device));
}

TEST_F(ControlChannel, SharedMemoryGoesToTheDriverAsADescriptor) {
    auto device = Open();
    ASSERT_NE(device, nullptr);
    uint32_t error = 0;
    auto region = SharedMemory::Create(4096, &error);
    ASSERT_NE(region, nullptr) << error;
    // The whole range must lie inside the region: 10 + 100 fits in 4096, while 4000 + 97 = 4097 is
    // one byte too many.
    EXPECT_EQ(SharedMemory::Find(region->Data() + 10, 100), region);
    EXPECT_EQ(SharedMemory::Find(region->Data() + 4000, 97), nullptr) << "past its end";

    auto share = std::async(std::launch::async, [&] { return device->ShareMemory(*region); });
    int fd = -1;
    const auto m = driver_.Next(&fd);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, MessageType::kShareMemory);
    EXPECT_EQ(m->base, reinterpret_cast<uintptr_t>(region->Data()));
    EXPECT_EQ(m->size, 4096u);
    ASSERT_GE(fd, 0);
    // MAP_SHARED is what makes the write reach the caller's pages; a private mapping would change
    // only a copy and the comparison below would fail.
    void* view = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(view, MAP_FAILED);
    std::memcpy(static_cast<uint8_t*>(view) + 64, "pixels", 6);
    munmap(view, 4096);
    close(fd);
    driver_.Answer(m->key, 0, 0);
    EXPECT_EQ(share.get(), kSysOk);
    EXPECT_EQ(std::memcmp(region->Data() + 64, "pixels", 6), 0) << "the driver wrote the caller's pages";

    // The address is saved because region is gone after the reset. It serves only as a lookup
    // value and is not read through.
    const uint8_t* data = region->Data();
    region.reset();
    EXPECT_EQ(SharedMemory::Find(data, 1), nullptr);
    CloseDevice(std::move(device));
}

TEST_F(ControlChannel, TheDriversLossEndsEverythingInNotConnected) {
    auto device = Open();
    ASSERT_NE(device, nullptr);
    auto event = Event::Create();
    const uint64_t h = event->HandleValue();
    // This request names the event, which gives the driver's loss an event to set later on.
    auto call = std::async(std::launch::async, [&] { return device->IoControl(0x17240C, &h, 8, nullptr, 0, nullptr); });
    auto request = driver_.Next();
    ASSERT_TRUE(request);
    driver_.Answer(request->key, 0, 0);
    ASSERT_EQ(call.get(), kSysOk);

    uint8_t out[368];
    auto start = std::async(std::launch::async, [&] {
        return device->IoControlOverlapped(0x1703F2, nullptr, 0, out, sizeof out, 3, nullptr);
    });
    request = driver_.Next();
    ASSERT_TRUE(request);
    driver_.Pending(request->key);
    ASSERT_EQ(start.get(), kSysIoPending);
    auto sync =
        std::async(std::launch::async, [&] { return device->IoControl(0x1701A4, nullptr, 0, out, 4, nullptr); });
    // Taking the message also proves the request was sent before the connection ends, so its error
    // comes from the loss and not from a late start.
    ASSERT_TRUE(driver_.Next()) << "a synchronous request waits for its answer";

    auto queue = device->Completions();
    auto waiter = std::async(std::launch::async, [&] {
        IoCompletion c;
        const uint32_t r = queue->Wait(5s, &c);
        return std::make_pair(r, c);
    });
    driver_.Disconnect();
    const auto [waited, completion] = waiter.get();
    // The wait itself succeeds because it took a completion; the loss shows in that completion's
    // status.
    EXPECT_EQ(waited, kSysOk);
    EXPECT_EQ(completion.key, 3u);
    EXPECT_EQ(completion.status.error, kSysDeviceNotConnected);
    EXPECT_EQ(sync.get(), kSysDeviceNotConnected);
    IoCompletion c;
    EXPECT_EQ(queue->Wait(100ms, &c), kSysDeviceNotConnected) << "nothing left: the wait ends at once";
    EXPECT_EQ(event->Wait(100ms), WaitResult::kSignalled) << "the events it was given are set";
    EXPECT_EQ(device->IoControl(0x1701A4, nullptr, 0, out, 4, nullptr), kSysDeviceNotConnected);
    // On a live connection an unknown key gives kSysNotFound; after the loss the lost connection
    // is reported instead.
    EXPECT_EQ(device->CancelIo(3), kSysDeviceNotConnected);
}

TEST_F(ControlChannel, ClosingTheQueueReleasesItsWaiter) {
    auto device = Open();
    ASSERT_NE(device, nullptr);
    auto queue = device->Completions();
    auto waiter = std::async(std::launch::async, [&] {
        IoCompletion c;
        return queue->Wait(5s, &c);
    });
    // The waiter may or may not have begun to wait by now; the result must be the same either way.
    queue->Close();
    EXPECT_EQ(waiter.get(), kSysAbandonedWait);
    auto second = device->Completions();
    CloseDevice(std::move(device));  // a device's end closes its queue as well
    // The test still holds the queue through second, so it can be waited on after the device is
    // gone.
    IoCompletion c;
    EXPECT_EQ(second->Wait(1ms, &c), kSysAbandonedWait);
}

TEST(ControlChannelWire, MessagesRoundTripAndShortOnesAreRefused) {
    Message m;
    m.type = MessageType::kAnswer;
    m.key = 0x1122334455667788ULL;
    m.status = 0xC0000023;
    m.information = 14;
    m.data = {1, 2, 3};
    const auto bytes = channel::Encode(m);
    // After the header an answer has 16 bytes of fixed fields, then its 3 bytes of data.
    ASSERT_EQ(bytes.size(), channel::kHeaderSize + 16 + 3);
    const auto back = channel::Decode(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->key, m.key);
    EXPECT_EQ(back->status, m.status);
    EXPECT_EQ(back->information, 14u);
    EXPECT_EQ(back->data, m.data);
    // Every length short of the full fixed part must be refused, down to 0; a cut beyond that
    // point would lose only data bytes.
    for (size_t n = 0; n < channel::kHeaderSize + 16; ++n) EXPECT_FALSE(channel::Decode(bytes.data(), n)) << n;
    std::vector<uint8_t> unknown = bytes;
    // Only the first byte changes, so the refusal comes from the unknown type and not from the
    // length.
    unknown[0] = 99;
    EXPECT_FALSE(channel::Decode(unknown.data(), unknown.size()));

    // The three accepted prefixes lead to one name. An empty result marks a name that cannot be
    // used: nothing after the prefix, a further backslash inside, or no device prefix.
    EXPECT_EQ(channel::AbstractName("\\\\.\\Global\\TavricLWF"), "TavricLWF");
    EXPECT_EQ(channel::AbstractName("\\DosDevices\\TavricLWF"), "TavricLWF");
    EXPECT_EQ(channel::AbstractName("\\\\.\\TavricLWF"), "TavricLWF");
    EXPECT_EQ(channel::AbstractName("\\\\.\\Global\\"), "");
    EXPECT_EQ(channel::AbstractName("\\\\.\\Global\\a\\b"), "");
    EXPECT_EQ(channel::AbstractName("/tmp/socket"), "");
}

}  // namespace
}  // namespace tavric::platform
