// The event-sensor stream over the scripted producer: the start's buffer size and
// count, its producer calls, its checks and the failures that give back what the
// start set up; the stop's progress lines, steps and the state each failure
// leaves; and the trigger events with every failure's message and line.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "sdk/foundation/GenTLError.h"
#include "sdk/foundation/TLDataStream.h"
#include "sdk/foundation/TLEvent.h"
#include "tests/sdk/device/evs_stream_fixture.h"

namespace {

using namespace tavric::testing;

// The frame is 640 by 480, so CDFrame takes 640 * 480 = 307200 bytes at Bits8 and three times
// that, 921600, at Bits24. XYTPFrame takes 16 bytes a pixel, 4915200, at either depth.
// RawFrameDecoded takes twice the encoded size. The lower-case "cdframe" gets 307200 even at
// Bits24, so the format name is matched with its case.
TEST_F(EvsStream, BufferSizeFollowsTheOutputFormat) {
    Build();
    const struct {
        const char* format;
        const char* depth;
        size_t size;
    } rows[] = {
        {"CDFrame", "Bits8", 307200},     {"CDFrame", "Bits24", 921600},          {"XYTPFrame", "Bits8", 4915200},
        {"XYTPFrame", "Bits24", 4915200}, {"RawFrameEncoded", "Bits24", 1048576}, {"RawFrameDecoded", "Bits8", 2097152},
        {"cdframe", "Bits24", 307200},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.format) + " " + r.depth);
        // The settings belong to stream 3's own node map, and the next start reads them; the
        // device is not rebuilt between rows.
        GenApi::INodeMap* stream = device_->GetStreamNodeMap(3);
        Pellix::SetNodeValue<GenICam::gcstring>(stream, "StreamEvsOutputFormat", r.format);
        Pellix::SetNodeValue<GenICam::gcstring>(stream, "StreamEvsBitDepth", r.depth);
        ASSERT_EQ(StartOutcome(2), "ok");
        // Both announced buffers must have the size, not just the first.
        EXPECT_EQ(fake_.Stream("3").sizes, std::vector<size_t>(2, r.size));
        EXPECT_TRUE(
            LoggedWith(400, "Pellix::Device(): Using 2 image buffers of size " + std::to_string(r.size) + " bytes."));
        ::testing::internal::CaptureStdout();
        // The stop prints its progress to standard output, so it is captured here to keep it out
        // of the test's own output. The stop is also needed for the next row, because a start on a
        // running stream is refused.
        ASSERT_EQ(Outcome([&] { idevice_->StopStream(); }), "ok");
        ::testing::internal::GetCapturedStdout();
    }
}

// RawFrameEncoded buffers of 1000 bytes; the camera's throughput is worth so many
// buffers a second.
TEST_F(EvsStream, TheAutomaticCountIsOneSecondWithinTenToAThousand) {
    // An eight-byte register that sets the encoded buffer size, which makes the divisions in the
    // table easy to follow.
    Camera(0x100, 1000, 8);
    // The count is throughput divided by buffer size, rounded down and then held to the limits:
    // 135000 / 1000 = 135; 45900 / 1000 = 45.9, so 45; 8000 / 1000 = 8, raised to 10; 2000000 /
    // 1000 = 2000, cut to 1000.
    const struct {
        uint64_t throughput;
        uint64_t count;
    } rows[] = {{135000, 135}, {45900, 45}, {8000, 10}, {2000000, 1000}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.throughput);
        Camera(0x120, r.throughput, 8);
        Build(2);
        ASSERT_EQ(StartOutcome(kEvsAuto), "ok");
        // The count must reach the acquisition start as well as the announce loop, so both are
        // compared with the same number.
        EXPECT_EQ(fake_.Stream("3").lastStartImages, r.count);
        EXPECT_EQ(fake_.Stream("3").sizes.size(), r.count);
        EXPECT_EQ(Logged(400), std::vector<std::string>{"Pellix::Device(): Using " + std::to_string(r.count) +
                                                        " image buffers of size 1000 bytes."});
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(Outcome([&] { idevice_->StopStream(); }), "ok");
        ::testing::internal::GetCapturedStdout();
        Destroy();
    }
    // Logged before the first announce, also when it fails.
    Build(2);
    // The camera still holds the last row's throughput of 2000000, which is why the message below
    // speaks of 1000 buffers although not one of them could be announced.
    fake_.Fail("DSAllocAndAnnounceBuffer", GenTL::GC_ERR_OUT_OF_MEMORY, "no memory");
    EXPECT_TRUE(StartsWith(StartOutcome(kEvsAuto), "RuntimeException|RuntimeException (GC_ERR_OUT_OF_MEMORY)"));
    EXPECT_EQ(Logged(400), std::vector<std::string>{"Pellix::Device(): Using 1000 image buffers of size 1000 bytes."});
}

TEST_F(EvsStream, FiveBuffersBothEventsAndTheCameraByAccess) {
    for (const uint32_t access : {1u, 2u}) {  // ReadWrite, ReadOnly
        SCOPED_TRACE(kAccess[access]);
        Module(0x2104, access);
        // The first pass leaves 1 in AcquisitionStart. Without this reset the ReadOnly pass would
        // find that 1 and could not tell whether its own start had written it.
        Camera(0x114, 0);
        Build();
        ASSERT_EQ(StartOutcome(5), "ok");
        std::vector<std::string> expected;
        // Each buffer is queued right after its announce, before the next one is announced; a
        // start that announced all five first would fail the comparison.
        for (int i = 0; i < 5; ++i) expected.insert(expected.end(), {"DSAllocAndAnnounceBuffer", "DSQueueBuffer"});
        expected.insert(expected.end(),
                        {"DSSetupResendRetryParams", "GCRegisterEvent", "GCRegisterEvent", "DSStartAcquisition"});
        // Both events must be registered before DSStartAcquisition, so that a buffer or trigger
        // arriving at once already has an event to go to.
        EXPECT_EQ(ProducerCalls(kEvsCalls), expected);
        // A copy of the stream's state at this moment; later calls on the device do not change it.
        const auto s = fake_.Stream("3");
        EXPECT_TRUE(s.grabbing);
        EXPECT_TRUE(s.newBufferRegistered);
        EXPECT_TRUE(s.triggerRegistered);
        EXPECT_EQ(s.lastStartImages, 5u);
        EXPECT_EQ(s.states, std::vector<FakeStreamEngine::BufferState>(5, FakeStreamEngine::BufferState::Queued));
        // Missing resend features pass their defaults; width and height are read again.
        EXPECT_EQ(s.resend.window, 0u);
        EXPECT_EQ(s.resend.frameRate, 0.0);
        EXPECT_EQ(s.resend.serial, "");
        EXPECT_EQ(s.resend.firmware, "");
        EXPECT_EQ(s.resend.width, 640);
        EXPECT_EQ(s.resend.height, 480);
        EXPECT_NE(device_->NewBufferEvent(3), nullptr);
        EXPECT_NE(device_->TriggerEvent(3), nullptr);
        // The start makes its stream the current one, whichever access mode the device was opened
        // with.
        EXPECT_EQ(device_->CurrentStreamNumber(), 3u);
        // The transport settings are locked in both modes; only the write to AcquisitionStart
        // depends on the access.
        EXPECT_EQ(CameraValue(0x110), 1u) << "TLParamsLocked";
        EXPECT_EQ(CameraValue(0x114), access == 1 ? 1u : 0u) << "AcquisitionStart only with ReadWrite";
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(Outcome([&] { idevice_->StopStream(); }), "ok");
        ::testing::internal::GetCapturedStdout();
        Destroy();
    }
}

TEST_F(EvsStream, ChecksBeforeAnyBuffer) {
    Build();
    // Refused before any feature is read: the stream number stays what it was.
    EXPECT_EQ(Outcome([&] { device_->StartStreamEVS(3, 0); }),
              "InvalidArgumentException|InvalidArgumentException: Number of acquisition buffers must be 1 or greater" +
                  std::string(kEvsStart) + ")");
    EXPECT_EQ(device_->CurrentStreamNumber(), 0u);
    // Stream 3 is the highest this device has, so 4 falls just outside, and the caller gets the
    // general index message instead of one about the buffers.
    EXPECT_EQ(Outcome([&] { device_->StartStreamEVS(4, 2); }),
              "RuntimeException|RuntimeException: error indexing a stream!" + std::string(kEvsStart) + ")");
    EXPECT_TRUE(ProducerCalls(kEvsCalls).empty());

    fake_.StreamModule("3").memory[0x3010] = 1;  // OldestFirstOverwrite
    // The overwrite mode was written straight into the stream module's memory, so the device is
    // rebuilt to read it afresh and not from a node cache.
    Destroy();
    Build();
    // One buffer passes the general minimum of 1 but not this mode's minimum of 2.
    EXPECT_EQ(StartOutcome(1),
              "InvalidArgumentException|InvalidArgumentException: Number of acquisition buffers must "
              "be 2 or greater for OldestFirstOverwrite mode" +
                  std::string(kEvsStart) + ")");
    // This check needs the stream's features, so the stream has already become current when it
    // fails, unlike with the count of 0 above, which left the number at 0.
    EXPECT_EQ(device_->CurrentStreamNumber(), 3u);
    EXPECT_TRUE(ProducerCalls(kEvsCalls).empty());
    // One second's worth is 1048576 / 1048576 = 1 buffer, which the lower limit raises to 10, so
    // the mode's minimum of 2 is met.
    Camera(0x120, 1048576, 8);
    EXPECT_EQ(StartOutcome(kEvsAuto), "ok") << "the automatic count is never refused";
}

// The automatic count divides the throughput by the buffer size, so a size of 0 has to be turned
// away before that division. The empty call list shows that no buffer was announced either.
TEST_F(EvsStream, AZeroSizeIsRefusedBeforeTheAutomaticCount) {
    Camera(0x1000, 0);  // a camera reporting width 0
    Build();
    EXPECT_EQ(StartOutcome(kEvsAuto),
              "InvalidArgumentException|InvalidArgumentException: Buffer size must be 1 or "
              "greater" +
                  std::string(kEvsStart) + ")");
    EXPECT_TRUE(ProducerCalls(kEvsCalls).empty());
}

// Each failing producer call of the start gives back what the start set up; the
// message keeps the failure's own producer text; the next start succeeds.
TEST_F(EvsStream, AFailedStartGivesBackWhatItSetUp) {
    // In each row, nth is the call that fails, counted from 1, and revoked is how many buffers
    // must be taken back. A third announce that fails leaves two buffers. A second queue call that
    // fails also leaves two, because its buffer was already announced. From the event registration
    // on, all five exist.
    const struct {
        const char* function;
        int nth;
        GenTL::GC_ERROR code;
        std::string message;
        size_t revoked;
    } rows[] = {
        {"DSAllocAndAnnounceBuffer", 3, GenTL::GC_ERR_OUT_OF_MEMORY,
         "RuntimeException|RuntimeException (GC_ERR_OUT_OF_MEMORY): Unable to prepare internal buffer" +
             std::string(kEvsStart) + "; GenTL::DSAllocAndAnnounceBuffer); ",
         2},
        {"DSQueueBuffer", 2, GenTL::GC_ERR_INVALID_BUFFER,
         "InvalidArgumentException|InvalidArgumentException (GC_ERR_INVALID_BUFFER): Unable to queue internal buffer" +
             std::string(kEvsStart) + "; GenTL::DSQueueBuffer); ",
         2},
        {"GCRegisterEvent", 1, GenTL::GC_ERR_RESOURCE_IN_USE,
         "LogicalErrorException|LogicalErrorException (GC_ERR_RESOURCE_IN_USE): Unable to register new buffer events" +
             std::string(kEvsStart) + "; GenTL::GCRegisterEvent, EVENT_NEW_BUFFER); ",
         5},
        {"GCRegisterEvent", 2, GenTL::GC_ERR_RESOURCE_IN_USE,
         "LogicalErrorException|LogicalErrorException (GC_ERR_RESOURCE_IN_USE): Unable to register new buffer events" +
             std::string(kEvsStart) + "; GenTL::GCRegisterEvent, EVENT_NEW_EVS_TRIGGER); ",
         5},
        {"DSStartAcquisition", 1, GenTL::GC_ERR_IO,
         "RuntimeException|RuntimeException (GC_ERR_IO): Unable to start acquisition" + std::string(kEvsStart) +
             "; GenTL::DSStartAcquisition); ",
         5},
    };
    Build();
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.function) + " " + std::to_string(r.nth));
        // The hook lets the earlier calls through and refuses the nth, so the start has real work
        // to undo when it fails.
        FailAt(r.function, r.nth, r.code);
        const std::string outcome = StartOutcome(5);
        EXPECT_TRUE(StartsWith(outcome, r.message)) << outcome;
        // The clean-up makes producer calls of its own after the failure. Finding this text shows
        // that the message was not overwritten by whatever those calls left behind.
        EXPECT_NE(outcome.find("scripted refusal of " + std::string(r.function)), std::string::npos) << outcome;
        EXPECT_EQ(fake_.Stream("3").revokedLog.size(), r.revoked);
        ExpectGivenBack();
        // Even the row that fails in DSStartAcquisition, the start's last producer call, finds 0
        // here, so a refused start does not leave the camera locked.
        EXPECT_EQ(CameraValue(0x110), 0u) << "TLParamsLocked untouched";
        // Removed before the retry, so that the next start meets the ordinary producer.
        fake_.SetHook(r.function, nullptr);
        // The next start succeeds; a stop returns the stream to nothing.
        ASSERT_EQ(StartOutcome(5), "ok");
        ASSERT_EQ(StopOutcome().first, "ok");
        Destroy();
        Build();
    }
}

// A second start while the stream runs fails at its first announce (the producer
// refuses while grabbing) and leaves the running acquisition as it was.
TEST_F(EvsStream, ASecondStartLeavesTheRunningOne) {
    Build();
    ASSERT_EQ(StartOutcome(3), "ok");
    // Both addresses are kept so that the test can tell the same event objects from new ones made
    // by the second start.
    Pellix::TLEvent* newBuffer = device_->NewBufferEvent(3);
    Pellix::TLEvent* trigger = device_->TriggerEvent(3);
    const std::string outcome = StartOutcome(3);
    EXPECT_TRUE(StartsWith(outcome,
                           "RuntimeException|RuntimeException (GC_ERR_BUSY): Unable to prepare internal "
                           "buffer" +
                               std::string(kEvsStart) + "; GenTL::DSAllocAndAnnounceBuffer); "))
        << outcome;
    const auto s = fake_.Stream("3");
    EXPECT_TRUE(s.grabbing);
    // The failed start had announced nothing of its own, so its clean-up must revoke nothing;
    // taking back buffers by the stream's total would remove the first start's three.
    EXPECT_EQ(s.announced, 3);
    EXPECT_TRUE(s.newBufferRegistered);
    EXPECT_TRUE(s.triggerRegistered);
    EXPECT_EQ(device_->NewBufferEvent(3), newBuffer);
    EXPECT_EQ(device_->TriggerEvent(3), trigger);
    // Flags alone could look right on a broken stream, so a buffer is sent all the way through:
    // delivered, fetched within 1000 ms and handed back to the queue.
    EXPECT_TRUE(fake_.DeliverBuffer("3", {1, 2, 3}));
    Pellix::IBuffer* b = idevice_->GetBuffer(1000);
    ASSERT_NE(b, nullptr);
    idevice_->RequeueBuffer(b);
}

// Registered so that the start has a reason to run the callback thread. The counter is atomic
// because OnImage is called on that thread while the test runs on its own.
struct CountingEvsCallback : IImageCallback {
    void OnImage(Pellix::IImage*) override { ++images; }
    std::atomic<int> images{0};
};

TEST_F(EvsStream, AStopUndoesTheStart) {
    Build();
    CountingEvsCallback callback;
    // Registered before the start, since it is the start that brings up the callback thread when a
    // callback is present.
    idevice_->RegisterImageCallback(&callback);
    ASSERT_EQ(StartOutcome(3), "ok");
    EXPECT_TRUE(device_->HasCallbackThread());
    // Drops the start's calls, so that the list below holds the stop alone: acquisition ended
    // first, then both events unregistered, the queues flushed, and each buffer looked up by its
    // ID and revoked, one at a time.
    fake_.ClearCalls();
    const auto [outcome, printed] = StopOutcome();
    ASSERT_EQ(outcome, "ok");
    EXPECT_EQ(printed, kStopLines);
    // (the callback thread's EventGetData calls left out)
    EXPECT_EQ(
        ProducerCalls({"DSStopAcquisition", "GCUnregisterEvent", "DSFlushQueue", "DSGetBufferID", "DSRevokeBuffer"}),
        (std::vector<std::string>{"DSStopAcquisition", "GCUnregisterEvent", "GCUnregisterEvent", "DSFlushQueue",
                                  "DSGetBufferID", "DSRevokeBuffer", "DSGetBufferID", "DSRevokeBuffer", "DSGetBufferID",
                                  "DSRevokeBuffer"}));
    EXPECT_FALSE(device_->HasCallbackThread());
    ExpectGivenBack();
    EXPECT_EQ(Pellix::GetNodeValue<int64_t>(device_->GetStreamNodeMap(3), "StreamAnnouncedBufferCount"), 0);
    EXPECT_EQ(CameraValue(0x110), 0u) << "TLParamsLocked";
    EXPECT_EQ(CameraValue(0x11C), 1u) << "AcquisitionStop";
    // The stop leaves the current stream number alone; it does not go back to the 0 it had before
    // the start.
    EXPECT_EQ(device_->CurrentStreamNumber(), 3u);
    // A restart starts the callback thread again.
    ASSERT_EQ(StartOutcome(3), "ok");
    EXPECT_TRUE(device_->HasCallbackThread());
    ASSERT_EQ(StopOutcome().first, "ok");
    // The callback is a local object and the device outlives this function, so the device must let
    // go of its pointer before the object is destroyed.
    idevice_->DeregisterAllImageCallbacks();
}

TEST_F(EvsStream, ACameraWithoutAcquisitionStopIsReportedAndTheStopGoesOn) {
    // The usual start nodes and the event format, but no AcquisitionStop, so the stop fails at the
    // camera while its producer steps can still succeed.
    camera_ = StartNodes() + Enum("EventFormat", 0x168, {"EVT3_0", "EVT2_1"});
    Build();
    ASSERT_EQ(StartOutcome(3), "ok");
    const auto [outcome, printed] = StopOutcome();
    EXPECT_EQ(outcome, "ok");
    // The exception is caught inside the stop and only printed. Its text ends in "No Error"
    // because the producer itself refused nothing.
    EXPECT_EQ(printed,
              "Stop Acc ***\nStop AcquisitionStop Node ***\nStop AcquisitionStop Node Failed***Stop "
              "GenICam::GenericException RuntimeException (GC_ERR_ABORT): Unable to stop acquisition because "
              "Acquisition Stop node doesn't exist (Device, Pellix::Device::StopStreamEVS; "
              "GenTL::DSStopAcquisition); No Error ***\nStop UnregisterEvent ***\n");
    ExpectGivenBack();
}

// Each failing step leaves the steps before it done and none after it.
TEST_F(EvsStream, AFailedStopLeavesTheLaterStepsUndone) {
    Build();
    {
        SCOPED_TRACE("DSStopAcquisition");
        ASSERT_EQ(StartOutcome(3), "ok");
        // The refusal holds for one call only, which is why the second stop at the end of this
        // block goes through without any reset.
        fake_.Fail("DSStopAcquisition", GenTL::GC_ERR_TIMEOUT, "stop timed out");
        const auto [outcome, printed] = StopOutcome();
        EXPECT_TRUE(StartsWith(outcome,
                               "TimeoutException|TimeoutException (GC_ERR_TIMEOUT): Unable to stop "
                               "acquisition" +
                                   std::string(kEvsStop) + "DSStopAcquisition); "))
            << outcome;
        // The printed number is the value of GC_ERR_TIMEOUT, -1011. The printing ends there, as
        // the steps that would print the other lines are not reached.
        EXPECT_EQ(printed, "Stop Acc ***\nStop Acc FAILED*** err = -1011");
        const auto s = fake_.Stream("3");
        // Everything the start made is still in place, so the caller can simply try the stop
        // again, as the last check of this block does.
        EXPECT_TRUE(s.grabbing);
        EXPECT_TRUE(s.newBufferRegistered);
        EXPECT_TRUE(s.triggerRegistered);
        EXPECT_EQ(s.announced, 3);
        EXPECT_EQ(CameraValue(0x110), 1u);
        EXPECT_EQ(CameraValue(0x11C), 0u) << "the camera is not told";
        ASSERT_EQ(StopOutcome().first, "ok");
    }
    {
        SCOPED_TRACE("trigger unregistration");
        ASSERT_EQ(StartOutcome(3), "ok");
        // The stop unregisters the new-buffer event first, so the second call is the one for the
        // trigger event.
        FailAt("GCUnregisterEvent", 2, GenTL::GC_ERR_IO);
        const auto [outcome, printed] = StopOutcome();
        EXPECT_TRUE(StartsWith(outcome,
                               "RuntimeException|RuntimeException (GC_ERR_IO): Unable to unregister new "
                               "buffer events" +
                                   std::string(kEvsStop) + "GCUnregisterEvent, EVENT_NEW_EVS_TRIGGER); "))
            << outcome;
        // All the progress lines appear although the stop fails, because the last of them is
        // printed before the events are unregistered.
        EXPECT_EQ(printed, kStopLines);
        // The device drops its two event objects only when both calls have succeeded. At this
        // point they no longer match the producer, where the new-buffer event is already gone and
        // the trigger event is not.
        EXPECT_NE(device_->NewBufferEvent(3), nullptr) << "both wrappers kept";
        EXPECT_NE(device_->TriggerEvent(3), nullptr);
        EXPECT_FALSE(fake_.Stream("3").newBufferRegistered);
        EXPECT_TRUE(fake_.Stream("3").triggerRegistered);
        fake_.SetHook("GCUnregisterEvent", nullptr);
    }
    // The stream is half stopped after the block above, so the next case begins with a new device.
    Destroy();
    Build();
    {
        SCOPED_TRACE("a revoke failing in pass 3");
        ASSERT_EQ(StartOutcome(5), "ok");
        // Two revokes succeed and the third is refused, so of five buffers 5 - 2 = 3 stay
        // announced.
        FailAt("DSRevokeBuffer", 3, GenTL::GC_ERR_IO);
        const std::string outcome = StopOutcome().first;
        EXPECT_TRUE(StartsWith(outcome,
                               "RuntimeException|RuntimeException (GC_ERR_IO): Unable to revoke internal "
                               "buffer" +
                                   std::string(kEvsStop) + "DSRevokeBuffer); "))
            << outcome;
        EXPECT_EQ(fake_.Stream("3").revokedLog.size(), 2u);
        EXPECT_EQ(fake_.Stream("3").announced, 3);
        // Events and lock are dealt with before the revoke loop, so they are already released when
        // a revoke fails.
        EXPECT_EQ(device_->TriggerEvent(3), nullptr);
        EXPECT_EQ(CameraValue(0x110), 0u);
    }
}

TEST_F(EvsStream, TheRevokeLoopFollowsTheAnnouncedCount) {
    const std::string count = "<IntReg Name=\"StreamAnnouncedBufferCount\"><Address>0x3000</Address>";
    const size_t at = streamXml_.find(count);
    // The position is used for both replacements below; without a match, replace would throw
    // std::out_of_range instead of giving a readable failure.
    ASSERT_NE(at, std::string::npos);
    // Kept so that the second case starts from the unedited description, for which the position
    // found above is still right.
    const std::string original = streamXml_;
    {
        SCOPED_TRACE("no StreamAnnouncedBufferCount");
        streamXml_.replace(at, count.size(), "<IntReg Name=\"OtherCount\"><Address>0x3000</Address>");
        Build();
        ASSERT_EQ(StartOutcome(3), "ok");
        fake_.ClearCalls();
        ASSERT_EQ(StopOutcome().first, "ok");
        // Without the count the loop makes no pass at all and the stop still reports success,
        // leaving the three buffers announced.
        EXPECT_EQ(ProducerCalls({"DSGetBufferID", "DSRevokeBuffer"}), std::vector<std::string>{});
        EXPECT_EQ(fake_.Stream("3").announced, 3);
        Destroy();
    }
    {
        SCOPED_TRACE("a count that never drops");
        streamXml_ = original;
        // The count is moved to an address the producer does not update, so revoking a buffer no
        // longer lowers it.
        streamXml_.replace(at, count.size(), "<IntReg Name=\"StreamAnnouncedBufferCount\"><Address>0x3020</Address>");
        fake_.StreamModule("3").memory[0x3020] = 3;  // stays 3 whatever is revoked
        Build();
        ASSERT_EQ(StartOutcome(5), "ok");
        ASSERT_EQ(StopOutcome().first, "ok");
        // Five buffers were announced but the first reading says 3, so three passes run and 5 - 3
        // = 2 buffers remain. The number of passes is fixed by that reading, so a count that stays
        // at 3 cannot keep the loop going for ever.
        EXPECT_EQ(fake_.Stream("3").revokedLog.size(), 3u) << "as many passes as the first count";
        EXPECT_EQ(fake_.Stream("3").announced, 2);
    }
}

TEST_F(EvsStream, TriggerRecordsBecomeEvents) {
    Build();
    ASSERT_EQ(StartOutcome(3), "ok");
    // Bit 0 is the polarity and bits 8 to 11 are the id: 0xA901 gives polarity 1 and id 9. The A
    // in the top four bits must not reach the id.
    ASSERT_TRUE(fake_.PushTrigger("3", TriggerRecord(0xA901, 0x123456789ull, 42)));
    // The exclusive or clears bit 8, giving 0x58FE: id 8 and polarity 0, although bits 1 to 7 are
    // all set. The block ID close to the 64-bit maximum would show up any narrowing.
    ASSERT_TRUE(
        fake_.PushTrigger("3", TriggerRecord(0x59FE ^ 0x0100, 7, 0xFFFFFFFFFFFFFFFEull)));  // bits 1-7, 12-15 set
    // Records come out in the order they were pushed, so this is the one with id 9.
    Pellix::EvsTriggerEvent e = idevice_->GetNextEvsTriggerEvent(1000);
    EXPECT_EQ(e.id, 9);
    EXPECT_EQ(e.polarity, 1);
    EXPECT_EQ(e.timestamp, 0x123456789ull);
    EXPECT_EQ(e.blockId, 42u);
    e = idevice_->GetNextEvsTriggerEvent(1000);
    EXPECT_EQ(e.id, 8);
    EXPECT_EQ(e.polarity, 0);
    EXPECT_EQ(e.timestamp, 7u);
    EXPECT_EQ(e.blockId, 0xFFFFFFFFFFFFFFFEull);
}

TEST_F(EvsStream, TriggerFailuresAndTheirLines) {
    Build();
    // Receives the number the exception carries, which tells the refusals apart: 2428 for a
    // missing event handle, 2439 for a failed read and 2463 for the index message.
    unsigned line = 0;
    const std::string null =
        "InvalidArgumentException|InvalidArgumentException (GC_ERR_INVALID_HANDLE): Unable to "
        "get EVS trigger event, event handle is NULL" +
        std::string(kTrigger) + "; GenTL::EventGetEvsTrigger); No Error";
    EXPECT_EQ(TriggerOutcome(idevice_, 0, &line), null) << "not started";
    EXPECT_EQ(line, 2428u);
    ASSERT_EQ(StartOutcome(3), "ok");

    // Builds the part the failed reads have in common; the class appears twice, once from the
    // test's outcome format and once in the exception's own text.
    const auto read = [&](const std::string& cls, const char* name) {
        return cls + "|" + cls + " (" + name + "): Unable to get buffer data" + kTrigger +
               "; GenTL::EventGetEvsTrigger); ";
    };
    // Each row's arrange runs just before its read. Killing the event ends the 1000 ms wait with
    // an abort, a time-out with the top bit set is refused as a parameter, and a positive code
    // such as 5 is reported like -1001, as GC_ERR_ERROR.
    const struct {
        const char* what;
        std::function<void()> arrange;
        uint64_t timeoutMs;
        std::string message;
    } rows[] = {
        {"time-out", [] {}, 0, read("TimeoutException", "GC_ERR_TIMEOUT")},
        {"killed", [&] { fake_.KillTrigger("3"); }, 1000, read("RuntimeException", "GC_ERR_ABORT")},
        {"top bit", [] {}, 0x8000000000000000ull, read("InvalidArgumentException", "GC_ERR_INVALID_PARAMETER")},
        {"-1001", [&] { fake_.Fail("EventGetData", GenTL::GC_ERR_ERROR, "failed"); }, 0,
         read("GenericException", "GC_ERR_ERROR")},
        {"+5", [&] { fake_.Fail("EventGetData", 5, "odd"); }, 0, read("GenericException", "GC_ERR_ERROR")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        r.arrange();
        // Reset for each row, so that the 2439 left by the row before cannot satisfy the check.
        line = 0;
        const std::string outcome = TriggerOutcome(idevice_, r.timeoutMs, &line);
        EXPECT_TRUE(StartsWith(outcome, r.message + "Error Stack:\n")) << outcome;
        EXPECT_EQ(line, 2439u);
    }
    // The producer's text cannot be fetched (longer than 2048 bytes).
    fake_.Fail("EventGetData", GenTL::GC_ERR_TIMEOUT, std::string(3000, 'x'));
    // Compared whole, because here a fixed sentence takes the place of the producer's text and its
    // error stack.
    EXPECT_EQ(TriggerOutcome(idevice_, 0, &line),
              read("TimeoutException", "GC_ERR_TIMEOUT") + "Unable to get error from GenTL layer.");
    TriggerOutcome(idevice_, 0, &line);  // that error stays stored until a later one replaces it
    // A standard exception while reading becomes the index message, line 2463.
    fake_.SetHook("EventGetData", [] { throw std::bad_alloc(); });
    EXPECT_EQ(TriggerOutcome(idevice_, 0, &line),
              "RuntimeException|RuntimeException: error indexing a stream!" + std::string(kTrigger) + ")");
    EXPECT_EQ(line, 2463u);
    // The hook throws on every call, so it has to go before the stop and the last read.
    fake_.SetHook("EventGetData", nullptr);

    ASSERT_EQ(StopOutcome().first, "ok");
    fake_.ClearCalls();
    EXPECT_EQ(TriggerOutcome(idevice_, 0, &line), null) << "stopped";
    EXPECT_EQ(line, 2428u);
    // After a stop the missing handle is noticed by the device itself, and the producer is not
    // asked.
    EXPECT_TRUE(ProducerCalls({"EventGetData"}).empty());
}

// With no stream to look up, the index message comes before the check for a missing handle, hence
// 2463 and not the 2428 of a stream that was not started.
TEST_F(EvsStream, ADeviceWithoutStreamsRefusesTriggerReads) {
    cam_->streams = 0;
    Build();
    unsigned line = 0;
    EXPECT_EQ(TriggerOutcome(idevice_, 0, &line),
              "RuntimeException|RuntimeException: error indexing a stream!" + std::string(kTrigger) + ")");
    EXPECT_EQ(line, 2463u);
}

}  // namespace

namespace {

using namespace tavric::testing;

// The scripted producer's trigger event follows the producer's rules: its checks,
// texts and lines, the size rules of its data, and one registration per stream.
TEST_F(EvsStream, TheScriptedTriggerEventFollowsTheProducersRules) {
    Build();
    // The stream is used directly, without a start by the device, so no event is registered yet
    // and the test controls each registration itself.
    Pellix::TLDataStream* stream = device_->StreamRecord(3)->GetTLDataStream();
    // Returns the text of the latest failure, so it has to be read before another failing call
    // replaces it.
    const auto lastError = [] { return Pellix::LastErrorText(); };
    EXPECT_EQ(stream->GCRegisterEvent(GenTL::EVENT_NEW_EVS_TRIGGER, nullptr), GenTL::GC_ERR_INVALID_PARAMETER);
    EXPECT_NE(lastError().find("GenTL::DataStream::RegisterEvent():648: phEvent == nullptr"), std::string::npos);
    // The refused registration above must leave nothing behind, so there is nothing to unregister.
    EXPECT_EQ(stream->GCUnregisterEvent(GenTL::EVENT_NEW_EVS_TRIGGER), GenTL::GC_ERR_NOT_INITIALIZED);
    EXPECT_NE(lastError().find("GenTL::DataStream::UnregisterEvent():738: m_pNewEvsTriggerEvent == nullptr when "
                               "EVENT_TYPE is EVENT_NEW_EVS_TRIGGER"),
              std::string::npos);
    GenTL::EVENT_HANDLE handle = nullptr;
    ASSERT_EQ(stream->GCRegisterEvent(GenTL::EVENT_NEW_EVS_TRIGGER, &handle), GenTL::GC_ERR_SUCCESS);
    GenTL::EVENT_HANDLE second = nullptr;
    EXPECT_EQ(stream->GCRegisterEvent(GenTL::EVENT_NEW_EVS_TRIGGER, &second), GenTL::GC_ERR_RESOURCE_IN_USE);
    EXPECT_NE(lastError().find("GenTL::DataStream::RegisterEvent():683: an event is already registered for the data "
                               "stream"),
              std::string::npos);

    Pellix::TLEvent event(handle);
    // Eight bytes longer than a 24-byte record, which leaves room to notice a write past its end.
    std::array<uint8_t, 32> buffer{};
    // One byte less than a record needs, the largest size that must still be refused.
    size_t size = 23;
    EXPECT_EQ(event.EventGetData(buffer.data(), nullptr, 0), GenTL::GC_ERR_INVALID_PARAMETER);
    EXPECT_NE(lastError().find("Invalid Parameter"), std::string::npos);
    EXPECT_EQ(event.EventGetData(buffer.data(), &size, 0), GenTL::GC_ERR_BUFFER_TOO_SMALL);
    // A refused call leaves the size as it was; it does not report the size needed. For that the
    // caller passes a null buffer, as below.
    EXPECT_EQ(size, 23u);
    EXPECT_NE(lastError().find("Buffer is too small"), std::string::npos);
    // Asking for the size works with no record waiting and a time-out of 0, and takes nothing from
    // the queue.
    EXPECT_EQ(event.EventGetData(nullptr, &size, 0), GenTL::GC_ERR_SUCCESS);
    EXPECT_EQ(size, 24u);
    // A record fills the first 24 bytes; the time-out's stack holds the pop's
    // entry and the event's line.
    ASSERT_TRUE(fake_.PushTrigger("3", TriggerRecord(0xA101, 5, 6)));
    // A filler that differs from the record's bytes, so that an untouched byte can be recognised.
    buffer.fill(0xEE);
    // The size is both input and output and holds 24 from the query above, so it is set to the
    // buffer's full 32 bytes again.
    size = buffer.size();
    ASSERT_EQ(event.EventGetData(buffer.data(), &size, 0), GenTL::GC_ERR_SUCCESS);
    EXPECT_EQ(size, 24u);
    // The first field is stored low byte first: 0xA101 becomes 0x01 followed by 0xA1.
    EXPECT_EQ(buffer[0], 0x01);
    EXPECT_EQ(buffer[1], 0xA1);
    // Index 24 is the first byte after the record and must still hold the filler, even though the
    // call was told that 32 bytes were available.
    EXPECT_EQ(buffer[24], 0xEE);
    // The only record has been taken, so the queue is empty and a time-out of 0 fails at once.
    EXPECT_EQ(event.EventGetData(buffer.data(), &size, 0), GenTL::GC_ERR_TIMEOUT);
    const std::string text = lastError();
    EXPECT_NE(text.find("Operation Timed Out"), std::string::npos) << text;
    EXPECT_NE(text.find("GenTL::NewEvsTriggerEvent::GetData():58: GenTL::GC_ERR_TIMEOUT(-1011)"), std::string::npos)
        << text;
    EXPECT_EQ(stream->GCUnregisterEvent(GenTL::EVENT_NEW_EVS_TRIGGER), GenTL::GC_ERR_SUCCESS);
    EXPECT_FALSE(fake_.Stream("3").triggerRegistered);
}

}  // namespace
