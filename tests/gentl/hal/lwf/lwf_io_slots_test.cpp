// A driver receiver's buffer requests: slots, queuing (plain and by parts), the
// memory the driver is given, completions into buffer information, the leader wait
// and the receiver's stop, against a scripted control device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "gentl/gvcp/hal_log.h"
#include "gentl/hal/lwf/hal_gvsp_udp_lwf.h"
#include "gentl/hal/stream_channel_negotiation.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/handle.h"
#include "platform/system_time.h"
#include "tests/gentl/hal/lwf/lwf_test_buffer.h"
#include "tests/gentl/hal/lwf/scripted_lwf_driver.h"
#include "tests/gentl/modules/register_hal.h"
#include "tests/gentl/modules/stored_error.h"

namespace GenTL {
namespace {

using tavric::testing::ClearStoredError;
using tavric::testing::IsErrorLine;
using tavric::testing::RegisterHal;
using tavric::testing::RegisterOp;
using tavric::testing::ScriptedLwfDriver;
using tavric::testing::StoredEntries;
namespace plat = tavric::platform;

using TestBuffer = tavric::testing::LwfTestBuffer;

// Fixture for the life of a buffer request. Start opens the driver and allocates the slots, a test
// queues a buffer, the script completes the request under its slot number, and GetNextImageFromLwf
// turns that completion into buffer information. The log and the stored errors are read
// afterwards.
class LwfSlots : public ::testing::Test {
protected:
    void SetUp() override {
        // Stored errors live outside the fixture, and several tests count them or expect none, so
        // each test starts from an empty list.
        ClearStoredError();
        hal_log::SetTapForTesting([this](hal_log::Level, const std::string& m) {
            std::lock_guard<std::mutex> g(logMutex_);
            log_.push_back(m);
        });
        config_.packetSize = 1500;
        config_.bufferSize = 4000000;
    }
    void TearDown() override { hal_log::SetTapForTesting(nullptr); }
    // Returns void because ASSERT_EQ requires it. A failed assertion marks the test as failed but
    // leaves only this helper. Zero slots is a valid request.
    template <typename Receiver>
    void Start(Receiver& r, uint32_t slots) {
        ASSERT_EQ(r.StartLwfDriver(r.State(), 0xC000, 1, 2, 3, 4, 5, 3956, config_), 0);
        ASSERT_EQ(r.AllocateDriverIoSlots(slots), 0);
    }
    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> g(logMutex_);
        return log_;
    }
    // Takes the entry at the front of the stored errors, or an empty text when there is none.
    std::string Newest() {
        auto e = StoredEntries();
        return e.empty() ? "" : e[0].message;
    }

    std::shared_ptr<ScriptedLwfDriver> driver_ = ScriptedLwfDriver::Install();
    StreamStartConfig config_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

TEST_F(LwfSlots, WithoutSlotsNothingIsQueued) {
    HALGvspUDPLwf r;
    // The driver is open and enabled here; only the slot table is empty.
    Start(r, 0);
    TestBuffer b(0, 64, true);
    EXPECT_EQ(r.QueueImageBufferInLwfDriver(b.handle), GC_ERR_INVALID_HANDLE);
    // This refusal is told by the return code alone. No error entry is stored for it.
    EXPECT_TRUE(StoredEntries().empty());
    EXPECT_EQ(driver_->PendingCount(), 0u);
}

TEST_F(LwfSlots, ABufferNumberBeyondTheTableSendsNothing) {
    HALGvspUDPLwf r;
    Start(r, 2);
    // Two slots serve buffers 0 and 1, so number 2 is the first one outside the table.
    TestBuffer b(2, 64, true);
    EXPECT_EQ(r.QueueImageBufferInLwfDriver(b.handle), GC_ERR_INVALID_HANDLE);
    HALGvspUDPMultipartLwf m;
    Start(m, 7);  // buffer 1 in four parts needs slots 4 to 7
    TestBuffer p(1, 400, true);
    // Parts 0 to 2 would fit in slots 4 to 6 and only the last is missing. The whole range is
    // checked first, so not even the parts that fit are sent.
    EXPECT_EQ(m.QueueImageBufferInLwfDriver(p.handle, 100, 4), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(driver_->PendingCount(), 0u);
}

TEST_F(LwfSlots, ARequestThatDoesNotPendFails) {
    // A queued request is expected to stay pending. Immediate success, 0, is therefore treated as
    // a failure just like the refusal 31, and the message carries the number the driver answered.
    for (uint32_t answer : {31u, 0u}) {  // refused; completed at once
        HALGvspUDPLwf r;
        Start(r, 1);
        TestBuffer b(0, 64, true);
        driver_->queueAnswers = {answer};
        EXPECT_EQ(r.QueueImageBufferInLwfDriver(b.handle), GC_ERR_ERROR);
        const auto e = StoredEntries();
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].code, GC_ERR_ERROR);
        EXPECT_TRUE(IsErrorLine(e[0].message, "GenTL::HALGvspUDPLwf::QueueImageBufferInLwfDriver",
                                "QueueImageBufferInLwfDriver():  failed with error = " + std::to_string(answer)))
            << e[0].message;
        // Cleared so that the next answer can be checked for exactly one stored entry.
        ClearStoredError();
    }
}

TEST_F(LwfSlots, SharedMemoryIsQueuedInPlaceAndSharedOncePerSlot) {
    HALGvspUDPLwf r;
    Start(r, 2);
    // Buffer number 1, 4096 bytes, in shared memory. An unsplit buffer uses the slot of its own
    // number, hence Pending(1) below.
    TestBuffer b(1, 4096, true);
    ASSERT_EQ(r.QueueImageBufferInLwfDriver(b.handle), 0);
    ImageBufferDescriptor* d = driver_->Pending(1);
    ASSERT_NE(d, nullptr);
    // The driver gets the buffer's own address, so it fills the memory without a copy.
    EXPECT_EQ(d->memoryAddress, reinterpret_cast<uintptr_t>(b.Data()));
    EXPECT_EQ(d->bufferHandle, reinterpret_cast<uintptr_t>(b.handle));
    EXPECT_EQ(d->memorySize, 4096u);
    // Slot 1 completes without error and with 368 bytes. The completion has to be collected before
    // the same buffer is queued again.
    driver_->Complete(1, 0, 368);
    void* got = nullptr;
    uint32_t bytes = 0;
    ASSERT_EQ(r.GetNextImageFromLwf(&got, &bytes, 50), 0);
    ASSERT_EQ(r.QueueImageBufferInLwfDriver(b.handle), 0);
    // The second queuing finds the region already shared and does not share it again.
    EXPECT_EQ(driver_->Shares(), 1);
}

// The event-sensor pool: many buffers, slices of one region, each in its own slot.
// The driver maps a region once per handle (a second mapping is refused), so the
// receiver shares it once, and once more on the handle of the next start.
TEST_F(LwfSlots, SlicesOfOneRegionShareItOncePerDriverHandle) {
    uint32_t e = 0;
    const auto pool = plat::SharedMemory::Create(4 * 1024, &e);
    ASSERT_NE(pool, nullptr);
    // The buffers are held by pointer, so their addresses stay the same while the vector grows;
    // the handles refer to them.
    std::vector<std::unique_ptr<Buffer>> slices;
    std::vector<GenTLHandle*> handles;
    for (uint64_t i = 0; i < 4; ++i) {
        auto& b = *slices.emplace_back(std::make_unique<Buffer>());
        b.base = pool->Data() + i * 1024;
        b.size = 1024;
        // The announced index chooses the slot, so the four slices end up in slots 0 to 3.
        b.announcedIndex = i;
        // emplace_back returns a reference to the new empty entry, and CreateHandle fills it in
        // place.
        CreateHandle(&handles.emplace_back(), static_cast<IBuffer*>(&b));
    }
    HALGvspUDPEvsLwf r;
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        Start(r, 4);
        for (GenTLHandle* h : handles) ASSERT_EQ(r.QueueImageBufferInLwfDriver(h), 0);
        // The count runs on over both starts: 1 after the first run and 2 after the second, though
        // eight slices have been queued by then. What was shared on the first driver handle
        // doesn't hold for the next one.
        EXPECT_EQ(driver_->Shares(), run);
        // The last slice lies 3 * 1024 = 3072 bytes into the region. Sharing the region as a whole
        // must not replace the slice's own address.
        EXPECT_EQ(driver_->Pending(3)->memoryAddress, reinterpret_cast<uintptr_t>(pool->Data() + 3 * 1024));
        ASSERT_EQ(r.StopLwfDriver(r.State()), 0);
        // Drops the first run's slots, so the second start allocates its four from an empty table.
        r.State().m_ioSlots.clear();
    }
    for (GenTLHandle* h : handles) DeleteHandle(h);
}

TEST_F(LwfSlots, OtherMemoryGoesThroughAShadowCopiedOnCompletion) {
    HALGvspUDPLwf r;
    Start(r, 1);
    // The last argument makes this ordinary memory, which is not handed to the driver directly.
    TestBuffer b(0, 1000, false);
    ASSERT_EQ(r.QueueImageBufferInLwfDriver(b.handle), 0);
    ImageBufferDescriptor* d = driver_->Pending(0);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->memoryAddress, reinterpret_cast<uintptr_t>(b.Data()));
    // Looking up the descriptor's address shows that it lies in a shared region, the shadow. The
    // test writes there in the driver's place.
    auto shadow = plat::SharedMemory::Find(reinterpret_cast<void*>(d->memoryAddress), 1000);
    ASSERT_NE(shadow, nullptr);
    for (int i = 0; i < 600; ++i) shadow->Data()[i] = static_cast<uint8_t>(i * 7);
    // Only 600 of the 1000 bytes are reported as filled.
    driver_->Complete(0, 0, 368, [](ImageBufferDescriptor& x) {
        x.payloadType = 1;
        x.sizeFilled = 600;
        x.leaderReceived = 1;
    });
    void* got = nullptr;
    uint32_t bytes = 0;
    ASSERT_EQ(r.GetNextImageFromLwf(&got, &bytes, 50), 0);
    // The pattern reaches the caller's memory during GetNextImageFromLwf, which is where the
    // shadow is copied back. Byte 600, the first past the filled part, still reads zero.
    for (int i = 0; i < 600; ++i) ASSERT_EQ(b.Data()[i], static_cast<uint8_t>(i * 7)) << i;
    EXPECT_EQ(b.Data()[600], 0);
    EXPECT_EQ(driver_->Shares(), 1);
}

TEST_F(LwfSlots, PartsGoToTheirOwnSlotsAndEveryPartIsSent) {
    HALGvspUDPMultipartLwf r;
    Start(r, 12);
    // Buffer 2 in four parts takes slots 2 * 4 + 0 to 2 * 4 + 3, which is 8 to 11, the last four
    // of the twelve.
    TestBuffer b(2, 4000000, true);
    // Two parts pend and two are refused with different errors, so the test can tell which error
    // is reported. It is the first, 31, not the last.
    driver_->queueAnswers = {plat::kSysIoPending, plat::kSysIoPending, 31, 87};
    EXPECT_EQ(r.QueueImageBufferInLwfDriver(b.handle, 1000000, 4), GC_ERR_ERROR);
    EXPECT_TRUE(IsErrorLine(Newest(), "GenTL::HALGvspUDPMultipartLwf::QueueImageBufferInLwfDriver",
                            "QueueImageBufferInLwfDriver():  failed with error = 31"))
        << Newest();
    std::vector<uint64_t> keys;
    for (const auto& c : driver_->Calls())
        if (c.code == kIoctlQueueImageBuffer) keys.push_back(c.key);
    // The refusal of slot 10 doesn't stop the loop, since slot 11 is sent too. The two parts that
    // were accepted stay pending although the call returns an error.
    EXPECT_EQ(keys, (std::vector<uint64_t>{8, 9, 10, 11}));
    for (uint64_t j : {0, 1}) {
        ImageBufferDescriptor* d = driver_->Pending(8 + j);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->memoryAddress, reinterpret_cast<uintptr_t>(b.Data()) + j * 1000000);
        EXPECT_EQ(d->memorySize, 1000000u);
    }
    // Slot 11 was refused, yet its descriptor was filled in before sending: part 3 begins 3 *
    // 1000000 bytes into the buffer.
    EXPECT_EQ(r.State().m_ioSlots[11].descriptor.memoryAddress, reinterpret_cast<uintptr_t>(b.Data()) + 3000000);
    EXPECT_EQ(driver_->Shares(), 1) << "the parts' one region shared once";
}

TEST_F(LwfSlots, CompletionsBecomeBufferInformation) {
    // The second byte of a pixel format gives the bits per pixel: 0x08 is 8 and 0x0C is 12. A 1920
    // x 1080 Mono12p image thus has 1920 * 1080 * 12 / 8 = 3110400 bytes.
    constexpr uint32_t kMono8 = 0x01080001, kMono12p = 0x010C0047;
    // A final line count other than 0 replaces the leader's height: 500 lines of 1920 give 960000.
    // For 0x4001 the trailer's chunk payload size, 1200, is the data size; without a trailer it is
    // ignored and the image size 100 * 10 = 1000 is used, not the 1500 bytes filled. Type 4 has no
    // image dimensions, so without a trailer the filled size 777 stands, and with one the 640.
    const struct {
        uint16_t payloadType;
        uint32_t pixelFormat, width, height, finalLines, sizeFilled, chunkPayload;
        bool trailer;
        uint64_t deliveredHeight, dataSize;
    } cases[] = {
        {1, kMono8, 1920, 1080, 0, 2073600, 0, false, 1080, 2073600},
        {1, kMono12p, 1920, 1080, 0, 3110400, 0, false, 1080, 3110400},
        {1, kMono8, 1920, 1080, 0, 2073600, 0, true, 1080, 2073600},
        {1, kMono8, 1920, 1080, 500, 960000, 0, true, 500, 960000},
        {0x4001, kMono8, 100, 10, 0, 1500, 1200, true, 10, 1200},
        {0x4001, kMono8, 100, 10, 0, 1500, 1200, false, 10, 1000},
        {4, 0, 0, 0, 0, 777, 0, false, 0, 777},
        {4, 0, 0, 0, 0, 777, 640, true, 0, 640},
    };
    HALGvspUDPLwf r;
    Start(r, 1);
    TestBuffer b(0, 64, true);
    for (const auto& c : cases) {
        // All cases reuse one buffer and one slot, so each completion must overwrite what the case
        // before left in the buffer.
        ASSERT_EQ(r.QueueImageBufferInLwfDriver(b.handle), 0);
        driver_->Complete(0, 0, 4096, [&](ImageBufferDescriptor& d) {
            d.blockId = 77;
            d.payloadType = c.payloadType;
            d.timestamp = 1234;
            d.pixelFormat = c.pixelFormat;
            d.sizeX = c.width;
            d.sizeY = c.height;
            d.offsetX = 3;
            d.paddingY = 9;
            d.finalLineCount = c.finalLines;
            d.sizeFilled = c.sizeFilled;
            d.leaderReceived = 1;
            d.trailerReceived = c.trailer ? 1 : 0;
            d.chunkPayloadSize = c.chunkPayload;
            d.info1001 = 0xABCD;
        });
        void* got = nullptr;
        uint32_t bytes = 0;
        ASSERT_EQ(r.GetNextImageFromLwf(&got, &bytes, 50), 0);
        EXPECT_EQ(got, b.handle);
        // The byte count comes from the completion itself, not from the descriptor's sizeFilled.
        EXPECT_EQ(bytes, 4096u);
        const Buffer& x = b.buffer;
        EXPECT_EQ(x.frameId, 77u);
        EXPECT_EQ(x.payloadType, c.payloadType);
        EXPECT_EQ(x.timestamp, 1234u);
        EXPECT_EQ(x.xOffset, 3u);
        EXPECT_EQ(x.yPadding, 9u);
        EXPECT_EQ(x.sizeFilled, c.sizeFilled);
        EXPECT_EQ(bool(x.trailerSeen), c.trailer);
        EXPECT_TRUE(x.leaderSeen);
        // For the plain receiver, info1001 arrives as the host receive time.
        EXPECT_EQ(x.hostReceiveTime, 0xABCDu);
        // Type 4 carries no height, so the delivered height is not checked for it.
        if (c.payloadType != 4) {
            EXPECT_EQ(x.deliveredImageHeight, c.deliveredHeight) << c.payloadType;
        }
        EXPECT_EQ(x.dataSize, c.dataSize) << c.payloadType << " " << c.trailer;
        // The completion also changes the buffer's state: it now holds new data and is no longer
        // being acquired.
        EXPECT_TRUE(x.newData);
        EXPECT_FALSE(x.acquiring);
    }
}

// The driver's underrun count since its start (modulo 2^32) becomes, per completion,
// the blocks it lost since the completion before; a driver that does not count
// leaves 0, and a new start begins the count again.
TEST_F(LwfSlots, TheDriversUnderrunCountBecomesWhatEachCompletionLostBefore) {
    // Each expected value is the count minus the previous one, modulo 2^32: 10 - 3 = 7, and 4
    // after 0xFFFFFFFF gives 5 across the wrap. After the restart the count of 2 is measured from
    // 0; measured from the old 10 it would come out as 4294967288.
    const struct {
        bool restart;     // the driver started again before this completion
        uint32_t driver;  // the count the completion carries
        uint64_t before;  // what the buffer says was lost before it
    } cases[] = {
        {false, 0, 0}, {false, 3, 3}, {false, 3, 0}, {false, 10, 7}, {true, 2, 2}, {false, 0xFFFFFFFF, 0xFFFFFFFD},
        {false, 4, 5},
    };
    HALGvspUDPLwf r;
    Start(r, 1);
    TestBuffer b(0, 64, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.driver);
        if (c.restart) {
            // Stopping and starting the same receiver object shows that the remembered count
            // belongs to the start and not to the object's lifetime.
            ASSERT_EQ(r.StopLwfDriver(r.State()), 0);
            Start(r, 1);
        }
        ASSERT_EQ(r.QueueImageBufferInLwfDriver(b.handle), 0);
        driver_->Complete(0, 0, 4096, [&](ImageBufferDescriptor& d) {
            d.blockId = 1;
            d.leaderReceived = 1;
            d.underruns = c.driver;
        });
        void* got = nullptr;
        uint32_t bytes = 0;
        ASSERT_EQ(r.GetNextImageFromLwf(&got, &bytes, 50), 0);
        EXPECT_EQ(b.buffer.underrunsBefore, c.before);
    }
}

TEST_F(LwfSlots, ATimestampOfZeroIsTheHostTimeAndOnlyThePlainReceiverCopiesInfo1001) {
    HALGvspUDPEvsLwf r;
    Start(r, 1);
    TestBuffer b(0, 64, true);
    ASSERT_EQ(r.QueueImageBufferInLwfDriver(b.handle), 0);
    // Taken before the completion, so the substituted host time must lie between this reading and
    // the one made after the call.
    const uint64_t before = plat::SystemTimeNsSince1970();
    // The timestamp is not set here, so the receiver has to supply one. info1001 is set to show
    // that this receiver leaves hostReceiveTime at 0.
    driver_->Complete(0, 0, 64, [](ImageBufferDescriptor& d) { d.info1001 = 5; });
    void* got = nullptr;
    uint32_t bytes = 0;
    ASSERT_EQ(r.GetNextImageFromLwf(&got, &bytes, 50), 0);
    EXPECT_GE(b.buffer.timestamp, before);
    EXPECT_LE(b.buffer.timestamp, plat::SystemTimeNsSince1970());
    EXPECT_EQ(b.buffer.hostReceiveTime, 0u);
}

TEST_F(LwfSlots, FailedWaitsLeaveTheOutputsAlone) {
    HALGvspUDPLwf r;
    Start(r, 1);
    TestBuffer b(0, 64, true);
    // Marker values that no call in this test may change. They are checked once at the end, after
    // every kind of failure.
    void* got = reinterpret_cast<void*>(0x1);
    uint32_t bytes = 99;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(r.GetNextImageFromLwf(&got, &bytes, 50), GC_ERR_TIMEOUT);
    // The timeout must last its full 50 ms; returning early would make callers poll.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));

    // Cancelled: sent again at once.
    ASSERT_EQ(r.QueueImageBufferInLwfDriver(b.handle), 0);
    driver_->Complete(0, plat::kSysOperationAborted, 0);
    EXPECT_EQ(r.GetNextImageFromLwf(&got, &bytes, 50), GC_ERR_ABORT);
    // The cancelled request is back in slot 0 without the test queuing it. The caller sees only
    // GC_ERR_ABORT and must not queue the buffer a second time. The next step completes this
    // resent request.
    EXPECT_NE(driver_->Pending(0), nullptr);
    EXPECT_EQ(Log().back(), "GenTL::HALGvspUDPLwf::GetNextImageFromLwf Requeing cancelled buffer: 995");

    // A completion naming no buffer ends the call, not the process.
    driver_->Complete(0, 0, 64, [](ImageBufferDescriptor& d) { d.bufferHandle = 0x1234; });
    EXPECT_EQ(r.GetNextImageFromLwf(&got, &bytes, 50), GC_ERR_IO);

    // Another error, and the driver lost.
    ASSERT_EQ(r.QueueImageBufferInLwfDriver(b.handle), 0);
    driver_->Complete(0, 31, 0);
    EXPECT_EQ(r.GetNextImageFromLwf(&got, &bytes, 50), GC_ERR_IO);
    EXPECT_EQ(Log().back(), "GenTL::HALGvspUDPLwf::GetQueuedCompletionStatus failed with err: 31");
    driver_->Lose();
    EXPECT_EQ(r.GetNextImageFromLwf(&got, &bytes, 50), GC_ERR_IO);
    // Losing the driver ends the wait with 1167. The caller gets the same GC_ERR_IO as for a
    // failed request; only the log line tells them apart.
    EXPECT_EQ(Log().back(), "GenTL::HALGvspUDPLwf::GetQueuedCompletionStatus failed with err: 1167");
    EXPECT_EQ(got, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(bytes, 99u);
}

TEST_F(LwfSlots, TheMultipartReceiverSendsACancelledPartAgainUnchanged) {
    HALGvspUDPMultipartLwf r;
    Start(r, 4);
    TestBuffer b(1, 400, true);
    ASSERT_EQ(r.QueueImageBufferInLwfDriver(b.handle, 100, 2), 0);
    // Buffer 1 in two parts uses slots 1 * 2 + 0 and 1 * 2 + 1, so slot 3 is its second part.
    driver_->Complete(3, plat::kSysOperationAborted, 0);
    void* got = nullptr;
    uint32_t bytes = 0;
    EXPECT_EQ(r.GetNextImageFromLwf(&got, &bytes, 50), GC_ERR_ABORT);
    ImageBufferDescriptor* d = driver_->Pending(3);
    ASSERT_NE(d, nullptr);
    // The resent part keeps its own address, 100 bytes in, and its size, 400 / 2 = 200. Sending it
    // like an unsplit buffer would lose both.
    EXPECT_EQ(d->memoryAddress, reinterpret_cast<uintptr_t>(b.Data()) + 100);
    EXPECT_EQ(d->memorySize, 200u);
    EXPECT_EQ(Log().back(), "GenTL::HALGvspUDPMultipartLwf::GetNextImageFromLwf Requeing cancelled buffer: 995");
}

TEST_F(LwfSlots, TheLeaderWait) {
    HALGvspUDPLwf r;
    EXPECT_EQ(r.WaitForNextLeader(0), GC_ERR_ERROR);  // not started
    // Waiting for a leader needs the event created by the start but no slots.
    Start(r, 0);
    // The first value that doesn't fit into 32 bits. It is refused rather than cut down to 0,
    // which would return at once. The 64-bit all-ones value further down is the exception and
    // means no limit.
    EXPECT_EQ(r.WaitForNextLeader(0x100000000ULL), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(StoredEntries().at(0).code, GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(r.WaitForNextLeader(0), GC_ERR_TIMEOUT);
    auto leader = r.State().m_hLeaderEvent.load();
    leader->Set();
    EXPECT_EQ(r.WaitForNextLeader(0), 0);
    EXPECT_EQ(r.WaitForNextLeader(0), GC_ERR_TIMEOUT);  // the signal was consumed
    // A leader signalled before the reset must not satisfy the wait that follows it.
    leader->Set();
    EXPECT_EQ(r.ResetWaitForNextLeader(), 0);
    EXPECT_EQ(r.WaitForNextLeader(0), GC_ERR_TIMEOUT);
    // All ones in 64 bits and all ones in 32 bits both mean waiting without a limit.
    for (uint64_t forever : {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFULL}) {
        std::thread setter([&] {
            // The delay gives the wait time to block first, so a return of 0 shows that the signal
            // woke it.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            leader->Set();
        });
        EXPECT_EQ(r.WaitForNextLeader(forever), 0);
        // Joined inside the loop, because destroying a thread that is still joinable ends the
        // process.
        setter.join();
    }
}

TEST_F(LwfSlots, StopEndsTheChannelWhateverTheCameraSays) {
    // With read-only access the stream channel port register is left alone. With control or
    // exclusive access 0 is written to it. A timeout of that write is logged but the stop still
    // counts as successful, while any other failure, here GC_ERR_IO, is passed on to the caller.
    const struct {
        uint32_t access;
        GC_ERROR writeRc, result;
        std::vector<RegisterOp> writes;
        std::string error;
    } cases[] = {
        {DEVICE_ACCESS_READONLY, 0, 0, {}, ""},
        {DEVICE_ACCESS_CONTROL, 0, 0, {{true, gvsp_reg::kScp, 0}}, ""},
        {DEVICE_ACCESS_EXCLUSIVE,
         GC_ERR_TIMEOUT,
         0,
         {{true, gvsp_reg::kScp, 0}},
         "GenTL::HALGvspUDPLwf::Stop WriteReg Timed out SCP: -1011"},
        {DEVICE_ACCESS_CONTROL,
         GC_ERR_IO,
         GC_ERR_IO,
         {{true, gvsp_reg::kScp, 0}},
         "GenTL::HALGvspUDPLwf::Stop WriteReg SCP: -1010"},
    };
    for (const auto& c : cases) {
        RegisterHal hal;
        DeviceHandle* device = hal.NewDevice();
        if (c.writeRc) hal.Fail(tavric::testing::HalOp::WriteReg, gvsp_reg::kScp, c.writeRc);
        log_.clear();
        HALGvspUDPLwf r;
        Start(r, 2);
        EXPECT_EQ(r.Stop(&hal, device, 1500, c.access), c.result);
        EXPECT_EQ(hal.Writes(), c.writes);
        // Checked for every case: whatever the register write returned, the driver and the event
        // are closed, the slots are gone, and disabling the stream was the last request.
        EXPECT_TRUE(!r.State().m_hDriver && !r.State().m_hLeaderEvent.load());
        EXPECT_TRUE(r.State().m_ioSlots.empty());
        EXPECT_EQ(driver_->Codes().back(), kIoctlStreamDisableAssembly);
        if (!c.error.empty()) {
            EXPECT_EQ(Log().back(), c.error);
        }
    }
    HALGvspUDPLwf r;
    // Without a HAL and a device the stop is refused with a stored error, even on a receiver that
    // was never started.
    EXPECT_EQ(r.Stop(nullptr, nullptr, 0, DEVICE_ACCESS_CONTROL), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(StoredEntries().at(0).code, GC_ERR_INVALID_HANDLE);
}

TEST_F(LwfSlots, TheEventSensorReceiverReadsTheMaxBlockSize) {
    RegisterHal hal;
    DeviceHandle* device = hal.NewDevice();
    // The size is split over two 32-bit registers, the high half at 0x0D34 and the low half at
    // 0x0D38. Together they give 1 * 2^32 + 0x2000 = 4294967296 + 8192 = 4294975488.
    hal.SetReg(device, 0x0D34, 1);
    hal.SetReg(device, 0x0D38, 0x2000);
    HALGvspUDPEvsLwf r;
    uint64_t v = 0;
    ASSERT_EQ(r.GetMaxBlockSize(&hal, device, &v), 0);
    EXPECT_EQ(v, 4294975488u);
    // Only the high half fails here. Its error code is returned as it is, and the stored message
    // names the register that could not be read.
    hal.Fail(tavric::testing::HalOp::ReadReg, 0x0D34u, GC_ERR_IO);
    EXPECT_EQ(r.GetMaxBlockSize(&hal, device, &v), GC_ERR_IO);
    EXPECT_TRUE(IsErrorLine(Newest(), "GenTL::HALGvspUDPEvsLwf::GetMaxBlockSize",
                            "unable to read  \"GVSP Stream Channel Max Block Size High\" register"))
        << Newest();
}

}  // namespace
}  // namespace GenTL
