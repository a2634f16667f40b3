// Streams over a loop wire: the enable record and its refusals, the image queue's
// checks in order with nothing left after any failure, pending requests and their
// cancellation, teardown by disable and by handle cleanup, and what the receive
// path does with a stream's packets before it assembles.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "stream_harness.h"

namespace lwf::testing {
namespace {

using StreamAssemblyTest = StreamHarness;

// Each refused enable must leave the handle without a stream, so the rows can run one after
// another on the same handle. A disable at that point has nothing to act on and gets
// STATUS_INVALID_HANDLE.
TEST_F(StreamAssemblyTest, EnableRefusesWhatCannotBeAssembledAndOneStreamPerHandle) {
    struct Case {
        const char* what;
        Enable enable;
        NTSTATUS status;
    };
    // A row names just the field it spoils and leaves the others at their defaults, so its status
    // can come from that field alone. The two lengths sit one byte either side of the accepted
    // 392. A packet size of 48 is used up by the largest headers (1500 - 1452 = 48), which leaves
    // zero bytes for payload.
    const Case cases[] = {
        {"391 bytes", {.length = 391}, STATUS_INVALID_BUFFER_SIZE},
        {"393 bytes", {.length = 393}, STATUS_INVALID_BUFFER_SIZE},
        {"unknown adapter", {.adapterKey = 0x1234}, STATUS_NO_SUCH_DEVICE},
        {"no payload room", {.packetSize = 48}, STATUS_INVALID_PARAMETER},
        {"one packet per block", {.numPackets = 1}, STATUS_INVALID_PARAMETER},
        {"more than 2^24 packets", {.numPackets = (1u << 24) + 1}, STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EnableStream(c.enable), c.status);
        EXPECT_EQ(StreamOf(&file_), nullptr);
    }
    EXPECT_EQ(Ioctl(IOCTL_STREAM_DISABLE_ASSEMBLY).status, STATUS_INVALID_HANDLE);
    ASSERT_EQ(rt::PauseModule(module_), STATUS_SUCCESS);
    // Exactly 2^24 packets is still accepted, while the table above has 2^24 + 1 refused.
    EXPECT_EQ(EnableStream({.numPackets = 1u << 24}), STATUS_SUCCESS) << "a paused adapter takes a stream";
    // This enable uses the defaults and would succeed on a fresh handle; it is refused because the
    // handle already has a stream.
    EXPECT_EQ(EnableStream(), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(Ioctl(IOCTL_STREAM_DISABLE_ASSEMBLY).status, STATUS_SUCCESS);
    EXPECT_EQ(StreamOf(&file_), nullptr);
}

// A serial of 40 characters is cut to 31, and the log line carries the shortened form as well. The
// expected position is already 1 before any packet has arrived.
TEST_F(StreamAssemblyTest, EnableKeepsTheSettingsAndAShortenedSerial) {
    ClearLog();
    ASSERT_EQ(EnableStream({.serial = std::string(40, 'S')}), STATUS_SUCCESS);
    AssemblyStream* s = StreamOf(&file_);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s->serialNumber), std::string(31, 'S'));
    EXPECT_EQ(s->position.Expected(), 1u);
    EXPECT_EQ(s->streamMode, 0u);
    EXPECT_EQ(s->hostPort, kStreamPort);
    EXPECT_TRUE(Logged("IOCTL_STREAM_ENABLE_ASSEMBLY_V2: IP: 192.168.1.10, Port: 50010, LWFv: 0.0.26.0, S/N: " +
                       std::string(31, 'S') + ", F/W: 1.2.3"));
    EXPECT_TRUE(
        Logged("IOCTL_STREAM_ENABLE_ASSEMBLY_V2: BufferExpiryMS: 0, NumResendAttempts: 0, ResendExpiryMS: 0, "
               "NumPackets: 8, PacketSize: 1500"));
}

// A bit for each packet the block may have: the stream's packet count, or fewer
// when the buffer described holds fewer (leader, trailer and its bytes in chunks of
// the packet size less the largest headers, 1452 bytes here).
TEST_F(StreamAssemblyTest, TheBitmapHasABitPerPacketTheBufferCanTake) {
    struct Case {
        uint32_t packets;
        uint32_t imageBytes;
        uint32_t bitmapBytes;
    };
    // The smaller of the two packet counts decides, rounded up to whole bytes. For 16384 bytes the
    // buffer could take 12 chunks and two more, 14 packets, so a stream of 9 wins: 9 bits, 2
    // bytes. For 65536 bytes the buffer wins with 48 bits, exactly 6 bytes.
    const Case cases[] = {
        {8, 16384, 1},         // the stream's 8 packets
        {9, 16384, 2},         // its 9
        {9, 4096, 1},          // 3 chunks, leader and trailer
        {1u << 24, 4096, 1},   // the largest stream, a small buffer
        {1u << 24, 65536, 6},  // 46 chunks and two
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.packets << " packets, " << c.imageBytes << " bytes");
        ASSERT_EQ(EnableStream({.numPackets = c.packets}), STATUS_SUCCESS);
        Pending p = Queue(kRegionBase, nullptr, 368, c.imageBytes);
        ASSERT_EQ(p.result->returned, STATUS_PENDING);
        // While a request is pending, its DriverContext[0] points to its AssemblyBuffer. The
        // bitmap length is read before the disable below, which cancels the request.
        auto* b = static_cast<AssemblyBuffer*>(p.request->DriverContext[0]);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->bitmapLength, c.bitmapBytes);
        // A handle takes one stream at a time, so the next row can enable only after this disable,
        // which also cancels the request still queued.
        EXPECT_EQ(Ioctl(IOCTL_STREAM_DISABLE_ASSEMBLY).status, STATUS_SUCCESS);
        EXPECT_EQ(p.result->status, STATUS_CANCELLED);
    }
}

// Past the bound of requests a stream holds, the next is refused with a status and
// leaves nothing; one more fits once one has gone.
TEST_F(StreamAssemblyTest, AStreamHoldsABoundedNumberOfRequests) {
    ASSERT_EQ(EnableStream(), STATUS_SUCCESS);
    std::vector<Pending> held;
    for (size_t i = 0; i < kMaxStreamRequests; ++i) {
        // Every request names the same address: buffers that overlap are accepted, and it is the
        // count alone that brings the refusal.
        held.push_back(Queue(kRegionBase));
        ASSERT_EQ(held.back().result->returned, STATUS_PENDING) << i;
    }
    Pending refused = Queue(kRegionBase);
    EXPECT_EQ(refused.result->returned, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(refused.request->DriverContext[0], nullptr) << "nothing left of it";
    rt::CancelRequest(held.front().request.get());
    EXPECT_EQ(held.front().result->status, STATUS_CANCELLED);
    const Pending again = Queue(kRegionBase);
    EXPECT_EQ(again.result->returned, STATUS_PENDING) << "the room a cancelled request left";
    EXPECT_EQ(Ioctl(IOCTL_STREAM_DISABLE_ASSEMBLY).status, STATUS_SUCCESS);
    EXPECT_EQ(again.result->status, STATUS_CANCELLED);
}

TEST_F(StreamAssemblyTest, AFailedQueueSaysWhereAndLeavesNothing) {
    // A region the caller gave for reading only.
    const int readOnly = open(("/proc/self/fd/" + std::to_string(fd_)).c_str(), O_RDONLY);
    // Opening the file again through /proc/self/fd gives a descriptor with its own access mode. A
    // dup() would have shared the mode of fd_.
    ASSERT_GE(readOnly, 0);
    constexpr uint64_t kReadOnlyBase = kRegionBase + 0x100000;
    ASSERT_EQ(file_.AttachRegion(readOnly, kReadOnlyBase, kRegionBytes), STATUS_SUCCESS);
    close(readOnly);

    // Before a stream exists: the memory was locked and is unlocked again.
    {
        ClearLog();
        Pending p = Queue(kRegionBase);
        EXPECT_EQ(p.result->status, STATUS_UNSUCCESSFUL);
        EXPECT_TRUE(Logged("<===IOCTL_QUEUE_IMAGE_BUFFER - Error 2"));
        EXPECT_EQ(rt::LockedCallerRanges(), 0u);
    }
    ASSERT_EQ(EnableStream(), STATUS_SUCCESS);
    // The baseline is taken after the enable, so records that belong to the stream itself are
    // counted in it. Each failed queue below has to come back to this number of blocks.
    const rt::PoolUse records = rt::PoolLedger::Outstanding(kTagRecords);

    struct Case {
        const char* logged;
        NTSTATUS status;
        // Runs just before the request is queued. The number given to FailMapping or
        // FailAllocation picks which mapping, or which allocation under that tag, fails.
        std::function<void()> inject;
        uint64_t address = kRegionBase;
        size_t outLength = 368;
    };
    // The rows follow the order of the checks, so a later row has more to undo. The first record
    // allocation fails at Error 4, but the second only at Error 12, when the memory is locked and
    // the descriptor and both timers exist. An output length of 367 is one byte short. The address
    // 100 bytes before the region's end starts in valid memory and runs out of it, while 0x1000
    // lies in no region.
    const Case cases[] = {
        {"QueueImageBuffer(): Error 1", STATUS_INVALID_HANDLE, [] {}, kRegionBase, 0},
        {"QueueImageBuffer(): Error 3", STATUS_INVALID_BUFFER_SIZE, [] {}, kRegionBase, 367},
        {"QueueImageBuffer(): Error 3", STATUS_INVALID_BUFFER_SIZE, [] { rt::FailMapping(1); }},
        {"QueueImageBuffer(): Error 4", STATUS_INSUFFICIENT_RESOURCES,
         [] { rt::PoolLedger::FailAllocation(kTagRecords, 1); }},
        {"QueueImageBuffer(): Error 5", STATUS_INSUFFICIENT_RESOURCES,
         [] { rt::PoolLedger::FailAllocation(rt::kTagMemoryDescriptor, 1); }},
        {"QueueImageBuffer(): Error 6", STATUS_ACCESS_VIOLATION, [] {}, kReadOnlyBase},
        {"QueueImageBuffer(): Error 6", STATUS_ACCESS_VIOLATION, [] {}, kRegionBase + kRegionBytes - 100},
        {"QueueImageBuffer(): Error 6", STATUS_ACCESS_VIOLATION, [] {}, 0x1000},
        {"QueueImageBuffer(): Error 7", STATUS_INSUFFICIENT_RESOURCES, [] { rt::FailMapping(2); }},
        {"QueueImageBuffer(): Error 8", STATUS_INSUFFICIENT_RESOURCES, [] { rt::FailMapping(3); }},
        {"QueueImageBuffer(): Error 10", STATUS_INSUFFICIENT_RESOURCES,
         [] { rt::PoolLedger::FailAllocation(kTagTimers, 1); }},
        {"<===IOCTL_QUEUE_IMAGE_BUFFER - Error 10", STATUS_INSUFFICIENT_RESOURCES,
         [] { rt::PoolLedger::FailAllocation(kTagTimers, 2); }},
        {"QueueImageBuffer(): Error 12", STATUS_INSUFFICIENT_RESOURCES,
         [] { rt::PoolLedger::FailAllocation(kTagRecords, 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        ClearLog();
        c.inject();
        Pending p = Queue(c.address, nullptr, c.outLength);
        // Injections are cleared before the checks, so one that was not used up cannot fail the
        // next row.
        rt::PoolLedger::ResetInjections();
        rt::FailMapping(0);
        EXPECT_EQ(p.result->completions, 1);
        EXPECT_EQ(p.result->status, c.status);
        EXPECT_EQ(p.result->information, 0u);
        EXPECT_TRUE(Logged(c.logged));
        EXPECT_EQ(p.request->DriverContext[0], nullptr);
        EXPECT_EQ(rt::PoolLedger::Outstanding(kTagRecords).blocks, records.blocks);
        EXPECT_EQ(rt::PoolLedger::Outstanding(rt::kTagMemoryDescriptor).blocks, 0u);
        EXPECT_EQ(rt::PoolLedger::Outstanding(kTagTimers).blocks, 0u);
        EXPECT_EQ(rt::LockedCallerRanges(), 0u);
    }
}

TEST_F(StreamAssemblyTest, QueuedRequestsPendUntilCancelledOrTornDown) {
    ASSERT_EQ(EnableStream(), STATUS_SUCCESS);
    std::vector<Pending> queued;
    for (int i = 0; i < 3; ++i) queued.push_back(Queue(kRegionBase + i * kImageBytes));
    for (const Pending& p : queued) {
        EXPECT_EQ(p.result->returned, STATUS_PENDING);
        EXPECT_EQ(p.result->completions, 0);
    }
    // One range stays locked for each pending request; the count falls to 2 once the middle one is
    // cancelled.
    EXPECT_EQ(rt::LockedCallerRanges(), 3u);

    // A stream that does not assemble yet takes its packets off the stack and drops them.
    Frame packet(60, 0);
    packet[12] = 0x08;
    packet[14] = 0x45;
    packet[17] = 46;
    packet[23] = 17;
    std::memcpy(packet.data() + 26, "\xC0\xA8\x01\x0A", 4);
    packet[34] = kCameraStreamPort >> 8;
    packet[35] = kCameraStreamPort & 0xFF;
    packet[36] = kStreamPort >> 8;
    packet[37] = kStreamPort & 0xFF;
    packet[39] = 26;
    Frame tagged = packet;
    // The VLAN tag goes in after the two MAC addresses and moves the IP header 4 bytes on.
    tagged.insert(tagged.begin() + 12, {0x81, 0x00, 0x00, 0x05});
    Frame fragment = packet;
    // Byte 21 is the low byte of the fragment offset, counted in units of 8 bytes, so 0x10 means
    // 128. Such a fragment carries no UDP header, and its port bytes prove nothing.
    fragment[21] = 0x10;  // an offset
    wire_.Receive(module_, {packet, tagged, fragment}, false);
    auto indicated = wire_.Indicated();
    // Only the plain packet is taken. The tagged one and the fragment go up the stack unchanged,
    // in order and in one batch, and all three are returned to the wire, the dropped one included.
    ASSERT_EQ(indicated.size(), 1u);
    EXPECT_EQ(indicated[0].frames, (std::vector<Frame>{tagged, fragment}));
    EXPECT_EQ(wire_.Returned().size(), 3u);
    EXPECT_TRUE(wire_.Problems().empty()) << wire_.Problems();

    EXPECT_TRUE(rt::CancelRequest(queued[1].request.get()));
    EXPECT_EQ(queued[1].result->completions, 1);
    EXPECT_EQ(queued[1].result->status, STATUS_CANCELLED);
    EXPECT_EQ(queued[1].result->information, 0u);
    EXPECT_EQ(queued[0].result->completions + queued[2].result->completions, 0);
    EXPECT_EQ(rt::LockedCallerRanges(), 2u);

    ClearLog();
    ASSERT_EQ(Ioctl(IOCTL_STREAM_DISABLE_ASSEMBLY).status, STATUS_SUCCESS);
    // The count must still be 1 for the request cancelled earlier: teardown does not complete it a
    // second time.
    for (const Pending& p : queued) {
        EXPECT_EQ(p.result->completions, 1);
        EXPECT_EQ(p.result->status, STATUS_CANCELLED);
    }
    EXPECT_FALSE(rt::CancelRequest(queued[0].request.get())) << "a completed request has no cancel routine";
    const auto texts = LogTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "IOCTL_STREAM_DISABLE_ASSEMBLY(): Cleanup stream."), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "===>CleanupStream()"), texts.end());
}

TEST_F(StreamAssemblyTest, ACleanupCancelsItsHandlesRequestsAndAnotherHandleGoesOn) {
    rt::FileObject other{{0, 0, 7}};
    ASSERT_EQ(other.AttachRegion(fd_, kRegionBase, kRegionBytes), STATUS_SUCCESS);
    ASSERT_EQ(EnableStream(), STATUS_SUCCESS);
    std::vector<Pending> queued;
    for (int i = 0; i < 2; ++i) queued.push_back(Queue(kRegionBase));
    ClearLog();
    HandleRequest(rt::IRP_MJ_CLEANUP, &file_);
    for (const Pending& p : queued) EXPECT_EQ(p.result->status, STATUS_CANCELLED);
    EXPECT_TRUE(Logged("IRP_MJ_CLEANUP(): Cleanup stream."));
    EXPECT_EQ(rt::LockedCallerRanges(), 0u);

    // The second handle can enable once the first has been cleaned up, and the region it attached
    // itself backs its request.
    ASSERT_EQ(EnableStream({}, &other), STATUS_SUCCESS);
    Pending next = Queue(kRegionBase, &other);
    EXPECT_EQ(next.result->returned, STATUS_PENDING);
    HandleRequest(rt::IRP_MJ_CLEANUP, &other);
    EXPECT_EQ(next.result->status, STATUS_CANCELLED);
}

TEST_F(StreamAssemblyTest, APauseStopsTheTimersOfABlockInProgressAndARestartArmsThem) {
    ASSERT_EQ(EnableStream(), STATUS_SUCCESS);
    AssemblyStream* s = StreamOf(&file_);
    Pending p = Queue(kRegionBase);
    // Taken for a block, as the receive path takes the oldest request, with its
    // timers running.
    rt::Request* taken = rt::CsqRemoveNextIrp(&s->queue, nullptr);
    ASSERT_EQ(taken, p.request.get());
    auto* b = static_cast<AssemblyBuffer*>(taken->DriverContext[0]);
    {
        // The test does the receive path's step by hand: under the buffer lock it links the block
        // into the in-progress list, gives the request a cancel routine that does nothing, and
        // starts both timers. Negative due times are relative, in units of 100 ns, so these are 50
        // ms and 500 ms. The stopped flags are set to 0 to match running timers.
        rt::SpinLockGuard guard(s->bufferLock);
        rt::InsertTailList(&s->inProgress, &b->pendingLink);
        rt::SetCancelRoutine(taken, [](rt::DeviceObject*, rt::Request*) {});
        rt::SetTimerObject(b->interPacketTimer, -50 * 10000, b);
        rt::SetTimerObject(b->expiryTimer, -500 * 10000, b);
        b->interPacketTimerStopped = b->expiryTimerStopped = 0;
    }
    ASSERT_EQ(rt::TimerClock::Queued(), 2u);
    ASSERT_EQ(rt::PauseModule(module_), STATUS_SUCCESS);
    // A pause takes both timers off the clock and sets their flags to 1, but the block stays in
    // progress. The restart queues them again and sets the flags back to 0.
    EXPECT_EQ(rt::TimerClock::Queued(), 0u);
    EXPECT_EQ(b->interPacketTimerStopped, 1);
    EXPECT_EQ(b->expiryTimerStopped, 1);
    EXPECT_EQ(p.result->completions, 0) << "a pause completes nothing";
    ASSERT_EQ(rt::RestartModule(module_), STATUS_SUCCESS);
    EXPECT_EQ(rt::TimerClock::Queued(), 2u);
    EXPECT_EQ(b->interPacketTimerStopped, 0);
    EXPECT_EQ(b->expiryTimerStopped, 0);
    // Teardown takes the block in progress too.
    ASSERT_EQ(Ioctl(IOCTL_STREAM_DISABLE_ASSEMBLY).status, STATUS_SUCCESS);
    EXPECT_EQ(p.result->status, STATUS_CANCELLED);
    // The restart had armed both timers again with the block as their context, so teardown has to
    // take them off the clock too.
    EXPECT_EQ(rt::TimerClock::Queued(), 0u);
}

TEST_F(StreamAssemblyTest, ADetachedAdapterTakesItsStreamAndRequestsWithIt) {
    ASSERT_EQ(EnableStream(), STATUS_SUCCESS);
    Pending p = Queue(kRegionBase);
    // No disable or cleanup comes first: the detach alone cancels the pending request and leaves
    // the still open handle without a stream.
    rt::DetachModule(module_);
    EXPECT_EQ(p.result->status, STATUS_CANCELLED);
    EXPECT_EQ(StreamOf(&file_), nullptr);
}

}  // namespace
}  // namespace lwf::testing
