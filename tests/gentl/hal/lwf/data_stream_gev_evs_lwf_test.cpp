// The driver-assisted event-sensor stream over a recording receiver whose driver
// holds what is queued and completes the blocks a test scripts, with the real state
// machines and decoder threads: the checks and their texts, the event-buffer pool,
// the start and stop order, the feeders, the block threads' statistics, reshapes and
// hand-overs, the starts that fail and undo themselves, and threads under TSan.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "gentl/hal/lwf/data_stream_gev_evs_lwf.h"
#include "gentl/hal/lwf/lwf_channel_state.h"
#include "gentl/hal/stream_channel_negotiation.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/device.h"
#include "gentl/modules/handle.h"
#include "platform/thread_priority.h"
#include "tests/gentl/evs/evs_decoder_harness.h"
#include "tests/gentl/modules/register_hal.h"
#include "tests/gentl/modules/stored_error.h"
#include "tests/support/eventually.h"

namespace GenTL {
namespace {

using namespace std::chrono_literals;
using testing::AddrX;
using testing::AddrY;
using testing::LogLine;
using testing::RecordingCore;
using testing::RecordingLog;
using testing::TimeHigh;
using testing::TimeLow;
using testing::Words;
using tavric::testing::ClearStoredError;
using tavric::testing::IsErrorLine;
using tavric::testing::RegisterHal;
using tavric::testing::StoredEntries;

// What the driver put into a buffer, written under its info lock as the receiver's
// completion does.
using Block = std::function<void(Buffer&)>;

// The driver of the tests: what the stream queued, in order, and what it did.
struct DriverRecord {
    // Guards the queues and counters that the feeder, the block thread and the test share. The
    // scripted answers, seen, slots and legacy are written without it in places, so a test sets
    // its script before StartAcquisition and reads those fields once the start has returned.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> calls;  // every call but queues and completions, in order
    // Holds buffer handles. A completion takes the front one, so buffers come back in the order
    // they were queued.
    std::deque<void*> held;          // queued, oldest first
    // A block stays here until a buffer is held as well, so a test may push more blocks than there
    // are buffers and they complete as buffers return.
    std::deque<Block> blocks;        // completions to come
    // The last two counters tell "completed" from "processed": entriesAtCompletion is the value
    // nextEntries had at the latest completion, and a higher nextEntries means the stream has come
    // back for more.
    int queued = 0, completions = 0, nextEntries = 0, entriesAtCompletion = 0;
    // Stays -1 until the first GetNextImageFromLwf, which freezes the number of buffers queued by
    // then. Zero would not do as the marker, since it is a possible count.
    int queuedBeforeFirstNext = -1;
    // callAfterStop latches: once a recorded call, a queue or a request for a completion arrives
    // after Stop, it stays set until Reset, so a test can check it long after the threads have
    // ended.
    bool stopped = false, callAfterStop = false;
    // Scripted answers.
    uint64_t maxBlockSize = 9000;
    // The first three codes apply to each call until Reset. firstQueueRc is used up by the first
    // queue call, so one buffer is refused and the following ones are taken.
    GC_ERROR blockSizeRc = 0, startRc = 0, slotsRc = 0, firstQueueRc = 0;
    bool extended = false, legacy = false, throwOnNext = false;
    uint32_t slots = 0;
    StreamStartConfig seen;

    // A fresh driver for the next run: nothing held or scripted.
    void Reset() {
        // For use between runs only, since it forgets the held buffers without handing them back.
        // It also drops the script, so a test scripts its answers after this call, not before it.
        // The config in seen is kept until the next Start overwrites it.
        std::lock_guard<std::mutex> g(mutex);
        calls.clear();
        held.clear();
        blocks.clear();
        queued = completions = nextEntries = entriesAtCompletion = 0;
        queuedBeforeFirstNext = -1;
        stopped = callAfterStop = false;
        maxBlockSize = 9000;
        blockSizeRc = startRc = slotsRc = firstQueueRc = 0;
        extended = legacy = throwOnNext = false;
        slots = 0;
    }
    void Call(const std::string& c) {
        std::lock_guard<std::mutex> g(mutex);
        // Tested before the call is added. Stop records itself through here before it sets the
        // flag, so the Stop of a run does not count as a call after the stop.
        if (stopped) callAfterStop = true;
        calls.push_back(c);
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> g(mutex);
        return calls;
    }
    void Push(Block b) {
        std::lock_guard<std::mutex> g(mutex);
        blocks.push_back(std::move(b));
        // Wakes a block thread that is waiting in GetNextImageFromLwf. WaitHandled and WaitHeld
        // sleep on the same condition variable, hence notify_all instead of notify_one.
        cv.notify_all();
    }
    // Until n blocks were completed and the stream asked for the next one (so it
    // has done with the last).
    bool WaitHandled(int n) {
        std::unique_lock<std::mutex> l(mutex);
        // A completion alone is not enough, because the stream updates its statistics after the
        // call has returned. With one block completed on the first entry, entriesAtCompletion is 1
        // and nextEntries is 1, so the wait goes on; the second entry makes it 2 > 1 and the wait
        // ends. Gives false after five seconds.
        return cv.wait_for(l, 5s, [&] { return completions >= n && nextEntries > entriesAtCompletion; });
    }
    bool WaitHeld(size_t n) {
        std::unique_lock<std::mutex> l(mutex);
        // Counts what is held now, not what was ever queued, so it can show that completed buffers
        // have come back to the driver.
        return cv.wait_for(l, 5s, [&] { return held.size() >= n; });
    }
    size_t Held() {
        std::lock_guard<std::mutex> g(mutex);
        return held.size();
    }
};

// Stands in for the driver-backed receiver by writing to and answering from a shared DriverRecord.
// The record is shared so that a test can still read the calls after the stream, and the receiver
// with it, is gone.
class RecordingReceiver final : public IHALGvspUDPEvsLwf {
public:
    explicit RecordingReceiver(std::shared_ptr<DriverRecord> r) : r_(std::move(r)) {}
    GC_ERROR Start(IHALGev*, DeviceHandle*, StreamStartConfig& config) override {
        r_->Call("Start");
        // Copied before the lines below change the config, so seen shows what the stream asked for
        // and not what the receiver answered.
        r_->seen = config;
        // The config is passed by reference and goes back to the stream with these values, even
        // when a failure is scripted.
        config.bufferExpiryMs = 80;
        config.resendAttempts = 2;
        return r_->startRc ? StoreBareError(r_->startRc) : 0;
    }
    GC_ERROR Stop(IHALGev*, DeviceHandle*, uint32_t, uint32_t) override {
        // Has to come before the lock below: Call takes the same mutex, which is not recursive, so
        // calling it with the lock held would deadlock.
        r_->Call("Stop");
        std::lock_guard<std::mutex> g(r_->mutex);
        r_->stopped = true;
        // After a stop the driver has no buffer left. Blocks still scripted stay in place but can
        // no longer complete, as a completion needs a held buffer.
        r_->held.clear();
        return 0;
    }
    GC_ERROR ConfigureExtendedId(IHALGev*, DeviceHandle*, bool legacyRequested, bool& extendedId) override {
        r_->Call("ConfigureExtendedId");
        r_->legacy = legacyRequested;
        extendedId = r_->extended;
        return 0;
    }
    // Answers at once with a timeout and without recording anything, so it leaves no trace in the
    // call order the tests compare.
    GC_ERROR WaitForNextLeader(uint64_t) override { return GC_ERR_TIMEOUT; }
    GC_ERROR ResetWaitForNextLeader() override { return 0; }
    GC_ERROR GetNextImageFromLwf(void** buffer, uint32_t* byteCount, uint32_t timeoutMs) override {
        std::unique_lock<std::mutex> l(r_->mutex);
        if (r_->stopped) r_->callAfterStop = true;
        // Has to be recorded ahead of the wait below, which gives up the mutex and would let a
        // feeder raise the count in between.
        if (r_->queuedBeforeFirstNext < 0) r_->queuedBeforeFirstNext = r_->queued;
        ++r_->nextEntries;
        // Announces the new entry to WaitHandled, whose condition depends on nextEntries as well
        // as on completions.
        r_->cv.notify_all();
        // Thrown after the entry was counted, so a test can tell from nextEntries how often the
        // stream tried again. The lock is released as the stack unwinds.
        if (r_->throwOnNext) throw std::runtime_error("scripted failure");
        // Needs a scripted block and a held buffer at the same time. The wait releases the mutex,
        // so the feeder can queue and the test can push meanwhile; without either of them the
        // stream gets an ordinary timeout and may ask again.
        if (!r_->cv.wait_for(l, std::chrono::milliseconds(timeoutMs),
                             [&] { return !r_->blocks.empty() && !r_->held.empty(); }))
            return GC_ERR_TIMEOUT;
        void* h = r_->held.front();
        r_->held.pop_front();
        Block block = std::move(r_->blocks.front());
        r_->blocks.pop_front();
        Buffer* b = HandleToBuffer(h);
        {
            // Taken while the record's mutex is held, so the lock order is record first, then
            // infoLock. A test that holds a buffer's infoLock must not call into the record, or
            // the two threads could block each other.
            std::lock_guard<std::mutex> g(b->infoLock);
            block(*b);
        }
        ++r_->completions;
        // Stamped with the current entry, so only a later call of this method can satisfy
        // WaitHandled.
        r_->entriesAtCompletion = r_->nextEntries;
        r_->cv.notify_all();
        *buffer = h;
        *byteCount = 0;
        return 0;
    }
    GC_ERROR AllocateDriverIoSlots(uint32_t count) override {
        r_->Call("AllocateDriverIoSlots " + std::to_string(count));
        r_->slots = count;
        return r_->slotsRc ? StoreBareError(r_->slotsRc) : 0;
    }
    GC_ERROR QueueImageBufferInLwfDriver(void* buffer) override {
        // Queues are not written to calls, which would otherwise grow by one entry per buffer and
        // make the order check useless. The late-call check is therefore repeated here.
        std::lock_guard<std::mutex> g(r_->mutex);
        if (r_->stopped) r_->callAfterStop = true;
        // The refused buffer is neither counted nor held. Its handle is kept for the test to look
        // at its state, and the code is cleared so that the next buffer is accepted.
        if (r_->firstQueueRc) {
            const GC_ERROR rc = r_->firstQueueRc;
            r_->firstQueueRc = 0;
            refused = buffer;
            return rc;
        }
        ++r_->queued;
        r_->held.push_back(buffer);
        r_->cv.notify_all();
        return 0;
    }
    GC_ERROR StartLwfDriver(LwfChannelState&, uint16_t, uint32_t, uint64_t, uint64_t, uint32_t, uint16_t, uint16_t,
                            const StreamStartConfig&) override {
        return 0;
    }
    GC_ERROR StopLwfDriver(LwfChannelState&) override { return 0; }
    GC_ERROR GetMaxBlockSize(IHALGev*, DeviceHandle*, uint64_t* value) override {
        r_->Call("GetMaxBlockSize");
        // On a scripted failure the caller's value is left untouched, so the stream has to go by
        // the return code.
        if (r_->blockSizeRc) return StoreBareError(r_->blockSizeRc);
        *value = r_->maxBlockSize;
        return 0;
    }

    // Null until a queue was refused. Reset does not clear it, as it belongs to the receiver and
    // not to the record.
    void* refused = nullptr;

private:
    std::shared_ptr<DriverRecord> r_;
};

// An event block of `filled` bytes out of the trailer's `lines` (one pixel wide).
Block EventBlock(uint64_t id, uint64_t filled, uint64_t lines, bool leader = true,
                 const std::vector<uint8_t>& bytes = {}) {
    // Captures by value, including a copy of the bytes, because the block is run later on the
    // stream's block thread, when the caller's temporaries are gone.
    return [=](Buffer& b) {
        b.frameId = id;
        b.payloadType = 1;
        b.pixelFormat = 0x01080001;
        b.width = 1;
        b.height = lines;
        b.timestamp = id * 1000;
        // The block counts as complete when filled equals lines, since each line is one byte wide.
        // EventBlock(1, 8, 10) is thus two bytes short.
        b.sizeFilled = filled;
        b.leaderSeen = leader;
        b.trailerSeen = true;
        b.trailerHeight = lines;
        b.deliveredImageHeight = lines;
        b.dataSize = lines;
        // Limited to the buffer's size, so an overlong script cannot write into the neighbouring
        // slice of the pool. Without bytes the buffer keeps what it held before.
        if (!bytes.empty()) std::memcpy(b.base, bytes.data(), std::min<size_t>(bytes.size(), b.size));
    };
}

// A block of fixed size (not one pixel wide): width x height Mono8.
Block ImageBlock(uint64_t id, uint64_t filled, uint64_t width, uint64_t height) {
    // Complete when filled equals width times height, for example 4096 bytes for 64 x 64. The
    // timestamp is not set here, so tests must not rely on it for these blocks.
    return [=](Buffer& b) {
        b.frameId = id;
        b.payloadType = 1;
        b.pixelFormat = 0x01080001;
        b.width = width;
        b.height = height;
        b.sizeFilled = filled;
        b.leaderSeen = true;
        b.trailerSeen = true;
        b.trailerHeight = height;
        b.deliveredImageHeight = height;
        b.dataSize = width * height;
    };
}

#if defined(__SANITIZE_THREAD__)
// GCC defines the macro under -fsanitize=thread. The constant lets a test skip a slow case at run
// time while its code is still compiled in both builds.
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

constexpr const char* kStart = "GenTL::DataStreamGevEvsLwf::StartAcquisition";
constexpr const char* kStop = "GenTL::DataStreamGevEvsLwf::StopAcquisition";
// These four are the whole accepted range; the first test uses 4 and -1 as the nearest values
// outside it. The raw encoded format is the one here that runs without an event buffer pool.
constexpr int64_t kCdFrame = 0, kXytpFrame = 1, kRawEncoded = 2, kRawDecoded = 3;

// Runs the real stream against the recording receiver, with a recording decoder core and log in
// place of the real ones. A test usually opens, announces, sets the format, starts, pushes blocks
// and waits with WaitHandled before it reads a statistic. Between two runs it calls Restock and
// record_->Reset().
class EvsLwfStream : public ::testing::Test {
protected:
    void SetUp() override {
        // The stored errors outlive a single test, so they are cleared here to keep Newest from
        // returning a message of the test before.
        ClearStoredError();
        control_.SetReg(gvsp_reg::kGvcpCapability, gvsp_reg::kGvcpCapabilityPacketResend);
        // The device handle is a made-up non-null value and must never be dereferenced.
        stream_ = std::make_unique<DataStreamGevEvsLwf>(&control_, nullptr, &device_, reinterpret_cast<DEV_HANDLE>(0x1),
                                                        3, DEVICE_ACCESS_CONTROL);
        stream_->SetDecoderCoreForTesting(&core_, &log_);
        stream_->GetStreamInfo().m_packetSize = 1500;
        // A small pool keeps the starts quick: 1048576 bytes cut into the default blocks of 9000
        // give 116 event buffers.
        stream_->GetStreamInfo().m_evsEventBufferPoolSizeMB = 1;
    }
    void TearDown() override {
        // Covers tests that end while grabbing, be it on purpose or after a failed assertion, so
        // that no thread of the stream outlives the fixture's members.
        if (stream_ && stream_->IsGrabbing()) stream_->StopAcquisition(0);
        stream_.reset();
    }
    void Open(int32_t width = 640, int32_t height = 480) {
        receiver_ = new RecordingReceiver(record_);
        // A failing ASSERT leaves only this helper, not the test. Callers therefore wrap Open, and
        // likewise Restock, in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(stream_->Open(receiver_), 0);
        // The last two arguments are the sensor size that later tests depend on: with 480 rows the
        // valid ones are 0 to 479, and the width sets the row length of reshaped raw blocks.
        ASSERT_EQ(stream_->SetupResendRetryParams(0, 0.0, "S1", "F1", width, height), 0);
    }
    void SetMode(uint64_t mode) {
        ASSERT_EQ(stream_->SetInfo(STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, &mode, sizeof mode), 0);
    }
    BUFFER_HANDLE Announce(uint64_t bytes = 640 * 480, bool queue = true) {
        BUFFER_HANDLE h = nullptr;
        // EXPECT and not ASSERT, because an ASSERT cannot be used in a function that returns a
        // value. On failure the handle may be null.
        EXPECT_EQ(stream_->AllocAndAnnounceBuffer(bytes, nullptr, &h), 0);
        if (queue) {
            EXPECT_EQ(stream_->QueueBuffer(h), 0);
        }
        return h;
    }
    // After a stop: every image buffer revoked and count new ones announced (and queued).
    void Restock(int count, uint64_t bytes = 640 * 480) {
        // Asks for index 0 each time, as the remaining buffers move up after a revoke, and ends
        // when no buffer is left. The ASSERT also keeps a refused revoke from looping forever on
        // the same buffer.
        BufferStateMachine& images = *stream_->GetBufferStateMachine();
        while (BUFFER_HANDLE h = images.GetAnnouncedBuffer(0)) ASSERT_EQ(stream_->RevokeBuffer(h, nullptr, nullptr), 0);
        for (int i = 0; i < count; ++i) Announce(bytes);
    }
    void Format(int64_t f) { stream_->GetStreamInfo().m_evsOutputFormat = f; }
    uint64_t Info(STREAM_INFO_CMD cmd) {
        // Starts at zero because a command may write fewer than eight bytes. Callers that read a
        // one-byte flag mask the result with 0xFF. The return code is dropped, so an unsupported
        // command shows up as 0 here.
        uint64_t v = 0;
        INFO_DATATYPE type = 0;
        size_t size = sizeof v;
        stream_->GetInfo(cmd, &type, &v, &size);
        return v;
    }
    std::string Newest() {
        auto e = StoredEntries();
        return e.empty() ? "" : e[0].message;
    }
    BUFFER_HANDLE Next() {
        BUFFER_HANDLE h = nullptr;
        // A timeout fails the test but does not end it, so callers check the handle for null
        // before they use it.
        EXPECT_EQ(stream_->WaitOnNewBuffer(&h, 3000), 0);
        return h;
    }
    // Waits until the log holds the line (bounded).
    bool WaitLog(int32_t level, const std::string& message) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (log_.Has(level, message)) return true;
            // Polls, since the log offers no condition to wait on here. A line that never comes
            // costs the full five seconds and gives false.
            std::this_thread::yield();
        }
        return false;
    }

    RegisterHal control_;
    Device device_;
    RecordingLog log_;
    RecordingCore core_;
    std::shared_ptr<DriverRecord> record_ = std::make_shared<DriverRecord>();
    RecordingReceiver* receiver_ = nullptr;
    // Declared last so that it is destroyed first: the stream keeps pointers to the control,
    // device, log and core above.
    std::unique_ptr<DataStreamGevEvsLwf> stream_;
};

// Follows one stream through its states: never opened, opened without buffers, started with bad
// arguments, grabbing, stopped and closed. The order matters, since each refusal is only reachable
// in the state that the lines before it set up.
TEST_F(EvsLwfStream, TheChecksAndTheirTexts) {
    EXPECT_EQ(stream_->StartAcquisition(0, 1), GC_ERR_INVALID_HANDLE);
    EXPECT_TRUE(IsErrorLine(Newest(), kStart, "DataStream is not open")) << Newest();
    EXPECT_EQ(stream_->SetupResendRetryParams(0, 0, "", "", 1, 1), GC_ERR_INVALID_HANDLE);
    EXPECT_TRUE(IsErrorLine(Newest(), "GenTL::DataStreamGevEvsLwf::SetupResendRetryParams", "DataStream is not open"));
    EXPECT_EQ(stream_->QueueEvsBuffer(nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(stream_->Close(), GC_ERR_RESOURCE_IN_USE) << "closed: -1004, not -1006";
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(stream_->Open(nullptr), GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(IsErrorLine(Newest(), "GenTL::DataStreamGevEvsLwf::Open", "DataStreamGevEvsLwf is already open"));
    EXPECT_EQ(stream_->StopAcquisition(0), GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(IsErrorLine(Newest(), kStop, "acquisition engine was not started")) << Newest();
    EXPECT_EQ(stream_->StartAcquisition(0, 1), GC_ERR_INVALID_BUFFER);
    EXPECT_TRUE(IsErrorLine(Newest(), kStart, "the announced buffers is less then the min allowed. min allowed is 1"));
    Announce();
    const struct {
        ACQ_START_FLAGS flags;
        uint64_t count;
        int64_t format;
        GC_ERROR rc;
        const char* text;
    } refused[] = {
        {0, 0, 0, GC_ERR_INVALID_PARAMETER, "iNumToAcquire must be > 0"},
        {1, 1, 0, GC_ERR_INVALID_INDEX,
         "iStartFlags must be one of: ACQ_START_FLAGS_DEFAULT, ACQ_START_FLAGS_GVSP_LEGACY_ID"},
        {0, 1, 4, GC_ERR_INVALID_PARAMETER, "StreamEvsOutputFormat 4 is not one of 0..3"},
        {0, 1, -1, GC_ERR_INVALID_PARAMETER, "StreamEvsOutputFormat -1 is not one of 0..3"},
    };
    // The code and text show which check fired, and the empty call list shows that it fired before
    // the receiver was touched.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        Format(c.format);
        EXPECT_EQ(stream_->StartAcquisition(c.flags, c.count), c.rc);
        EXPECT_TRUE(IsErrorLine(Newest(), kStart, c.text)) << Newest();
        EXPECT_TRUE(record_->Calls().empty()) << "nothing set up";
    }
    // The last refused case left the format at -1, which would make the next start fail as well.
    Format(kXytpFrame);
    ASSERT_EQ(stream_->StartAcquisition(1001, 1), 0) << Newest();
    EXPECT_TRUE(record_->legacy) << "1001 asks for 16-bit block ids";
    EXPECT_EQ(stream_->StartAcquisition(0, 1), GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(IsErrorLine(Newest(), kStart, "the acquisition engine is already grabbing"));
    BUFFER_HANDLE h = nullptr;
    uint8_t memory[64];
    EXPECT_EQ(stream_->AnnounceBuffer(memory, sizeof memory, nullptr, &h), GC_ERR_BUSY);
    EXPECT_TRUE(
        IsErrorLine(Newest(), "GenTL::DataStreamGevEvsLwf::AnnounceBuffer", "acquisition engine is already grabbing"));
    EXPECT_EQ(stream_->AllocAndAnnounceBuffer(64, nullptr, &h), GC_ERR_BUSY);
    EXPECT_EQ(stream_->Close(), GC_ERR_RESOURCE_IN_USE);
    // Flag 1 is known but not supported, while 2 is not a stop flag at all, hence two different
    // codes.
    EXPECT_EQ(stream_->StopAcquisition(1), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_TRUE(IsErrorLine(Newest(), kStop, "GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)")) << Newest();
    EXPECT_EQ(stream_->StopAcquisition(2), GC_ERR_INVALID_INDEX);
    EXPECT_TRUE(stream_->IsGrabbing()) << "both refusals leave it grabbing";
    ASSERT_EQ(stream_->StopAcquisition(0), 0);
    EXPECT_EQ(stream_->Close(), 0);
    // Once closed, the stream answers this call as it did before it was ever opened.
    EXPECT_EQ(stream_->SetupResendRetryParams(0, 0, "", "", 1, 1), GC_ERR_INVALID_HANDLE);
}

TEST_F(EvsLwfStream, ThePoolIsOneRegionCutIntoBlocks) {
    ASSERT_NO_FATAL_FAILURE(Open());
    Announce();
    Announce();
    stream_->GetStreamInfo().m_evsEventBufferPoolSizeMB = 500;
    // The count is the pool size divided by the block size, rounded down. 500 x 1048576 =
    // 524288000 bytes hold 58254 blocks of 9000 with 2000 bytes left over, and exactly 500 blocks
    // of 1048576.
    for (const auto& [blockSize, count] : {std::pair<uint64_t, uint64_t>{9000, 58254}, {1048576, 500}}) {
        SCOPED_TRACE(blockSize);
        // Announcing and revoking tens of thousands of buffers is slow under
        // ThreadSanitizer and single-threaded: that case runs in the plain build only.
        if (kUnderThreadSanitizer && count > 1000) continue;
        record_->maxBlockSize = blockSize;
        ASSERT_EQ(stream_->StartAcquisition(0, 1), 0) << Newest();
        EXPECT_EQ(stream_->EventBufferCount(), count);
        EXPECT_EQ(stream_->EventBuffers().GetAnnouncedCount(), count);
        EXPECT_EQ(record_->slots, count);
        EXPECT_EQ(record_->seen.bufferSize, blockSize) << "the driver is enabled for the largest block";
        ASSERT_NE(stream_->TriggerQueue(), nullptr);
        EXPECT_EQ(stream_->TriggerQueue()->Capacity(), count);
        EXPECT_EQ(record_->Held(), count) << "the start returns once the feeder handed every one over";
        // Consecutive slices of one region, numbered for their slots.
        Buffer* first = HandleToBuffer(stream_->EventBuffers().GetAnnouncedBuffer(0));
        Buffer* last = HandleToBuffer(stream_->EventBuffers().GetAnnouncedBuffer(uint32_t(count - 1)));
        // The last block starts count - 1 blocks after the first. For 500 blocks of 1048576 bytes
        // that is 523239424 bytes, which only fits if there are no gaps between the slices.
        EXPECT_EQ(static_cast<uint8_t*>(last->base) - static_cast<uint8_t*>(first->base),
                  ptrdiff_t((count - 1) * blockSize));
        EXPECT_EQ(last->announcedIndex, count - 1);
        const auto lines = log_.Lines();
        std::vector<LogLine> start;
        // rfind with position 0 is a prefix test. The log keeps growing over both passes, so only
        // the last three of these lines belong to the current start.
        for (const auto& l : lines)
            if (l.message.rfind("StartAcquisition(): ", 0) == 0) start.push_back(l);
        // Needed before end() - 3 below, which would be out of range with fewer lines.
        ASSERT_GE(start.size(), 3u);
        EXPECT_EQ(std::vector<LogLine>(start.end() - 3, start.end()),
                  (std::vector<LogLine>{
                      {400, "StartAcquisition(): Using maxBlockSize : " + std::to_string(blockSize) + "."},
                      {400, "StartAcquisition(): Number of image buffers : 2."},
                      {400, "StartAcquisition(): Number of event buffers : " + std::to_string(count) + "."}}));
        ASSERT_EQ(stream_->StopAcquisition(0), 0);
        EXPECT_EQ(stream_->EventBufferCount(), 0u);
        EXPECT_EQ(stream_->EventBuffers().GetAnnouncedCount(), 0u);
        EXPECT_EQ(stream_->TriggerQueue(), nullptr);
        ASSERT_NO_FATAL_FAILURE(Restock(2));
        // Clears the stopped flag as well; without that, the next start would be recorded as a
        // call after the stop.
        record_->Reset();
    }
}

// Unqueued image buffers join the input queue in the decoding formats only; the
// raw format has no pool, no pool lines and no trigger queue.
TEST_F(EvsLwfStream, TheFormatChoosesWhatIsQueuedToTheDriver) {
    ASSERT_NO_FATAL_FAILURE(Open());
    Announce(4096, true);
    Announce(4096, false);
    // The raw format has to run first. The log is not cleared between the passes, and the decoding
    // pass writes the very maxBlockSize line whose absence the raw pass checks.
    for (const int64_t format : {kRawEncoded, kCdFrame}) {
        SCOPED_TRACE(format);
        Format(format);
        record_->maxBlockSize = 4096;
        ASSERT_EQ(stream_->StartAcquisition(0, 1), 0) << Newest();
        if (format == kRawEncoded) {
            EXPECT_EQ(stream_->EventBufferCount(), 0u);
            EXPECT_EQ(stream_->TriggerQueue(), nullptr);
            // Held is 1 but slots is 2: the slots follow the announced buffers, so one that is
            // queued later during the run has a slot too.
            EXPECT_EQ(record_->Held(), 1u) << "only the queued image buffer goes to the driver";
            EXPECT_EQ(record_->slots, 2u) << "a slot per announced image buffer";
            EXPECT_EQ(log_.Count("StartAcquisition(): Using maxBlockSize : 4096."), 0);
            // Zero because the feeder has already moved the one queued buffer on to the driver.
            EXPECT_EQ(stream_->GetBufferStateMachine()->GetInputQueueCount(), 0u);
            for (const auto& c : record_->Calls()) EXPECT_NE(c, "GetMaxBlockSize");
            uint8_t record[24];
            EXPECT_EQ(stream_->PopTriggerEvent(record, 0), GC_ERR_ABORT);
            EXPECT_TRUE(IsErrorLine(Newest(), "GenTL::DataStreamGevEvsLwf::PopTriggerEvent",
                                    "the stream has no trigger queue"));
            // Signalling succeeds without a trigger queue, whereas popping is refused with an
            // error.
            EXPECT_EQ(stream_->SignalTriggerEvent(), 0);
        } else {
            // A pool of 1048576 bytes divided by 4096 gives 256 blocks.
            EXPECT_EQ(stream_->EventBufferCount(), 256u);
            EXPECT_EQ(record_->Held(), 256u) << "event buffers only";
            EXPECT_EQ(stream_->GetBufferStateMachine()->GetInputQueueCount(), 2u) << "the unqueued one joined";
        }
        ASSERT_EQ(stream_->StopAcquisition(0), 0);
        ASSERT_NO_FATAL_FAILURE(Restock(1, 4096));
        Announce(4096, false);
        record_->Reset();
    }
}

// Failures once the receiver has started undo the start: receiver stopped, nothing
// left grabbing or announced; the next start works.
TEST_F(EvsLwfStream, AStartThatFailsLeavesNothingRunning) {
    ASSERT_NO_FATAL_FAILURE(Open());
    Announce();
    // started says whether a Stop is expected, not whether Start was called. When the receiver's
    // own start fails, Start was called but there is nothing to stop, so it is false there too. In
    // the "no event buffer" case 2 MB is 2097152 bytes, less than a single block of 3145728.
    const struct {
        const char* what;
        std::function<void(DriverRecord&)> script;
        uint64_t poolMiB;
        GC_ERROR rc;
        const char* text;
        bool started;
    } cases[] = {
        {"block size read fails", [](DriverRecord& r) { r.blockSizeRc = GC_ERR_IO; }, 1, GC_ERR_IO,
         "GenTL::GC_ERR_IO(-1010)", false},
        {"block size 0", [](DriverRecord& r) { r.maxBlockSize = 0; }, 1, GC_ERR_INVALID_PARAMETER,
         "maximum block size is 0", false},
        {"receiver start fails", [](DriverRecord& r) { r.startRc = GC_ERR_IO; }, 1, GC_ERR_IO,
         "GenTL::GC_ERR_IO(-1010)", false},
        {"no event buffer", [](DriverRecord& r) { r.maxBlockSize = 3 << 20; }, 2, GC_ERR_INVALID_PARAMETER,
         "the event buffer pool of 2 MB holds no block of 3145728 bytes", true},
        {"slots refused", [](DriverRecord& r) { r.slotsRc = GC_ERR_RESOURCE_EXHAUSTED; }, 1, GC_ERR_RESOURCE_EXHAUSTED,
         "GenTL::GC_ERR_RESOURCE_EXHAUSTED(-1020)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each script stays in force until a reset, so it is cleared before the next one is
        // applied. There is no Restock in this loop: the one image buffer announced above has to
        // survive all the failed starts.
        record_->Reset();
        c.script(*record_);
        stream_->GetStreamInfo().m_evsEventBufferPoolSizeMB = c.poolMiB;
        EXPECT_EQ(stream_->StartAcquisition(0, 1), c.rc);
        EXPECT_TRUE(IsErrorLine(Newest(), kStart, c.text)) << Newest();
        EXPECT_FALSE(stream_->IsGrabbing());
        EXPECT_EQ(stream_->EventBufferCount(), 0u);
        EXPECT_EQ(stream_->EventBuffers().GetAnnouncedCount(), 0u);
        EXPECT_EQ(stream_->TriggerQueue(), nullptr);
        const auto calls = record_->Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Stop"), c.started ? 1 : 0);
    }
    record_->Reset();
    ASSERT_EQ(stream_->StartAcquisition(0, 1), 0) << Newest();
    // 1048576 / 9000 rounded down. The run is left grabbing, and TearDown stops it.
    EXPECT_EQ(stream_->EventBufferCount(), 116u);
}

TEST_F(EvsLwfStream, StartAndStopOrder) {
    ASSERT_NO_FATAL_FAILURE(Open());
    Announce();
    Format(kCdFrame);
    ASSERT_EQ(stream_->StartAcquisition(0, 1), 0) << Newest();
    const uint64_t n = stream_->EventBufferCount();
    EXPECT_EQ(record_->Held(), n) << "every event buffer is with the driver when the start returns";
    // Waits until the decoder thread is really running, so that the stop below has to end it and
    // the check for late calls covers it.
    ASSERT_TRUE(WaitLog(500, "DataStreamGevEvsLwf::EvsDecoderThread(): Starting."));
    {
        std::unique_lock<std::mutex> g(record_->mutex);
        ASSERT_TRUE(record_->cv.wait_for(g, 5s, [&] { return record_->nextEntries > 0; }));
        // Equal to n only if every event buffer was queued before the block thread's first
        // request.
        EXPECT_EQ(record_->queuedBeforeFirstNext, int(n)) << "the block thread waits for no completion before";
    }
    ASSERT_EQ(stream_->StopAcquisition(0), 0);
    std::lock_guard<std::mutex> g(record_->mutex);
    EXPECT_FALSE(record_->callAfterStop) << "every thread had ended before the receiver stopped";
    // The whole list is compared, so an additional or repeated call fails the test too. Block size
    // before Start and slots after it is the order the failure cases above rely on.
    EXPECT_EQ(record_->calls, (std::vector<std::string>{"ConfigureExtendedId", "GetMaxBlockSize", "Start",
                                                        "AllocateDriverIoSlots " + std::to_string(n), "Stop"}));
}

// A stream destroyed while it grabs (its device closed after a refused Close)
// stops as StopAcquisition would: every thread ended, then the receiver stopped,
// which releases the camera's channel and hands the event buffers back.
TEST_F(EvsLwfStream, DestroyingAGrabbingStreamStopsItFirst) {
    ASSERT_NO_FATAL_FAILURE(Open());
    Announce();
    Format(kXytpFrame);
    ASSERT_EQ(stream_->StartAcquisition(0, 1), 0) << Newest();
    EXPECT_EQ(stream_->Close(), GC_ERR_RESOURCE_IN_USE);
    // From here on receiver_ must not be used any more; the checks below read the shared record
    // only.
    stream_.reset();
    std::lock_guard<std::mutex> g(record_->mutex);
    EXPECT_FALSE(record_->callAfterStop) << "every thread had ended before the receiver stopped";
    ASSERT_FALSE(record_->calls.empty());
    EXPECT_EQ(record_->calls.back(), "Stop");
}

TEST_F(EvsLwfStream, TheFeedersReportTheirPriorityAndRefusals) {
    if (geteuid() != 0) GTEST_SKIP() << "raising a thread's priority takes root";
    ASSERT_NO_FATAL_FAILURE(Open());
    Announce(4096);
    struct Case {
        int64_t format;
        int refusal;
        std::vector<LogLine> expected;
    };
    const std::string raised = "1";
    // A refused feeder keeps the nice value it was started with, this thread's.
    int keptLevel = 0;
    // Read from this thread because a new thread takes over the nice value of the one that creates
    // it.
    ASSERT_EQ(tavric::platform::CurrentThreadPriorityLevel(&keptLevel), 0);
    const std::string kept = std::to_string(keptLevel);
    // Besides the texts, the levels differ: the raw feeder reports its priority at 200, the event
    // feeder at 400. A refusal adds a line but does not keep the feeder from entering its loop.
    const Case cases[] = {
        {kXytpFrame,
         0,
         {{400, "QueueAllBuffersFromEvsInputToLwf(): ThreadPriority: " + raised},
          {400, "DataStreamGevEvsLwf::QueueAllBuffersFromEvsInputToLwf(): Entering processing loop."}}},
        {kRawEncoded,
         0,
         {{200, "QueueAllBuffersFromInputToLwf(): ThreadPriority: " + raised},
          {400, "DataStreamGevEvsLwf::QueueAllBuffersFromInputToLwf(): Entering processing loop."}}},
        {kXytpFrame,
         EPERM,
         {{200, "QueueAllBuffersFromEvsInputToLwf(): Failed to set Thread priority : 1"},
          {400, "QueueAllBuffersFromEvsInputToLwf(): ThreadPriority: " + kept},
          {400, "DataStreamGevEvsLwf::QueueAllBuffersFromEvsInputToLwf(): Entering processing loop."}}},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        SCOPED_TRACE(c.refusal);
        Format(c.format);
        const int before = tavric::platform::SetThreadPriorityRefusalForTesting(c.refusal);
        ASSERT_EQ(stream_->StartAcquisition(0, 1), 0) << Newest();
        // Put back only after the start has returned, when the feeder has already made its
        // attempt. The setting is global, so leaving it in place would affect later runs.
        tavric::platform::SetThreadPriorityRefusalForTesting(before);
        std::vector<LogLine> feeder;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        do {
            // Rebuilt on every pass from the index in seen, otherwise the lines found earlier
            // would be collected twice.
            feeder.clear();
            const auto lines = log_.Lines();
            for (size_t i = seen; i < lines.size(); ++i)
                if (lines[i].message.find("QueueAllBuffers") != std::string::npos) feeder.push_back(lines[i]);
        } while (feeder.size() < c.expected.size() && std::chrono::steady_clock::now() < deadline);
        // Moves the start of the window past this run, since the log is shared by all of them.
        seen = log_.Lines().size();
        EXPECT_EQ(feeder, c.expected);
        ASSERT_EQ(stream_->StopAcquisition(0), 0);
        ASSERT_NO_FATAL_FAILURE(Restock(1, 4096));
        record_->Reset();
    }
    // A refused queue: logged, and that buffer stays in the fill state.
    Format(kXytpFrame);
    // Set after the reset at the end of the loop, which would have cleared it.
    record_->firstQueueRc = GC_ERR_ERROR;
    ASSERT_EQ(stream_->StartAcquisition(0, 1), 0) << Newest();
    EXPECT_TRUE(log_.Has(
        200,
        "DataStreamGevEvsLwf::QueueAllBuffersFromEvsInputToLwf(): Failed to queue buffer to driver. Error: -1001"));
    ASSERT_NE(receiver_->refused, nullptr);
    EXPECT_EQ(HandleToBuffer(receiver_->refused)->state.load(), BufferState::Fill);
    // One less than the pool, because the feeder went on after the refusal and queued all the
    // others.
    EXPECT_EQ(record_->Held(), stream_->EventBufferCount() - 1);
}

// Missed blocks by ids, from the last id of the run (0 at its start), by the rule
// every receiver counts with: a first id in the upper half, or one behind the
// last (a camera that started its ids again), skips nothing; a block lost whole
// counts as many packets as the one after it (leader and trailer here).
TEST_F(EvsLwfStream, MissedBlocksFollowTheIds) {
    ASSERT_NO_FATAL_FAILURE(Open());
    Announce();
    Format(kXytpFrame);
    // A gap is the id minus the last id minus one: a first id of 5 gives 5 - 0 - 1 = 4. 16-bit ids
    // wrap from 65535 to 1 and leave out 0, so {65535, 1} misses nothing and {65535, 2} misses one
    // block. In {3, 3} the two come from the first id, and the repeat adds none.
    const struct {
        std::vector<uint64_t> ids;
        uint64_t missed;
    } cases[] = {{{1}, 0}, {{5}, 4}, {{65535, 1}, 0}, {{65535, 2}, 1}, {{3, 3}, 2}, {{2, 3, 4}, 1}, {{9, 8}, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.ids));
        record_->Reset();
        // Command 1004 keeps counting over several starts, so the difference is checked, while
        // 1002 begins again at zero with each start.
        const uint64_t cumulative = Info(STREAM_INFO_CMD(1004));
        ASSERT_EQ(stream_->StartAcquisition(0, 1), 0) << Newest();
        // With no bytes and no lines the block is complete and consists of a leader and a trailer
        // only, so for {5} the four lost blocks count as 8 packets.
        for (uint64_t id : c.ids) record_->Push(EventBlock(id, 0, 0));
        ASSERT_TRUE(record_->WaitHandled(int(c.ids.size())));
        EXPECT_EQ(Info(STREAM_INFO_CMD(1002)), c.missed);
        EXPECT_EQ(Info(STREAM_INFO_CMD(1004)) - cumulative, c.missed);
        EXPECT_EQ(Info(STREAM_INFO_CMD(1003)), 2 * c.missed) << "a complete block misses no packet of its own";
        ASSERT_EQ(stream_->StopAcquisition(0), 0);
        ASSERT_NO_FATAL_FAILURE(Restock(1));
    }
}

// The blocks the driver lost before each completion for want of a request are the
// stream's underruns, in both deliveries (event buffers decoded, raw blocks into
// image buffers), as its socket twin counts the blocks no buffer took.
TEST_F(EvsLwfStream, TheBlocksTheDriverLostWithoutABufferAreUnderruns) {
    ASSERT_NO_FATAL_FAILURE(Open());
    // Three buffers for three blocks: in the raw format every completion uses up an image buffer,
    // and this test gives none back.
    for (int i = 0; i < 3; ++i) Announce(4096);
    for (const int64_t format : {kXytpFrame, kRawEncoded}) {
        SCOPED_TRACE(format);
        record_->Reset();
        Format(format);
        ASSERT_EQ(stream_->StartAcquisition(0, 1), 0) << Newest();
        uint64_t id = 0;
        // Gives the ids 3, 4 and 8, so the lost blocks are also missing from the ids. The sum 2 +
        // 0 + 3 is the 5 expected below, in each run anew.
        for (const uint64_t lost : {2, 0, 3}) {
            id += lost + 1;
            const Block block = format == kXytpFrame ? EventBlock(id, 0, 0) : ImageBlock(id, 4096, 64, 64);
            record_->Push([block, lost](Buffer& b) {
                // The block sets its usual fields first, then the loss is added, all under the
                // infoLock that the receiver holds.
                block(b);
                b.underrunsBefore = lost;
            });
        }
        ASSERT_TRUE(record_->WaitHandled(3));
        EXPECT_EQ(Info(STREAM_INFO_NUM_UNDERRUN), 5u);
        ASSERT_EQ(stream_->StopAcquisition(0), 0);
        ASSERT_NO_FATAL_FAILURE(Restock(3, 4096));
    }
}

// Missed packets of event blocks (expected from the trailer's line count) and of
// raw blocks (expected from the image buffer's size), by packet size and id width.
TEST_F(EvsLwfStream, MissedPacketsByPayloadPerPacket) {
    ASSERT_NO_FATAL_FAILURE(Open());
    // Expected packets are the payload divided by P, rounded up, plus leader and trailer: 1000000
    // / 8964 gives 112 + 2 = 114, 1000000 / 1464 gives 684 + 2 = 686, and 1000000 / 1452 gives 689
    // + 2 = 691. The "nothing" cases still have both leader and trailer, so they miss 684 and 689.
    const struct {
        const char* what;
        int64_t format;
        uint32_t packetSize;
        bool extended;
        Block block;
        uint64_t missed;
    } cases[] = {
        // P 8964: 1,000,000 lines expect 114 packets.
        {"event, whole", kXytpFrame, 9000, false, EventBlock(1, 1000000, 1000000), 0},
        {"event, one packet short", kXytpFrame, 9000, false, EventBlock(1, 991036, 1000000), 1},
        {"event, no leader", kXytpFrame, 9000, false, EventBlock(1, 1000000, 1000000, false), 1},
        // P 1464: a 1,000,000-byte image buffer expects 686 packets; P 1452: 691.
        {"raw, whole", kRawEncoded, 1500, false, ImageBlock(1, 1000000, 1000, 1000), 0},
        {"raw, one packet short", kRawEncoded, 1500, false, ImageBlock(1, 1000000 - 1464, 1000, 1000), 1},
        {"raw, nothing", kRawEncoded, 1500, false, ImageBlock(1, 0, 1000, 1000), 684},
        {"raw extended, one packet short", kRawEncoded, 1500, true, ImageBlock(1, 1000000 - 1452, 1000, 1000), 1},
        {"raw extended, nothing", kRawEncoded, 1500, true, ImageBlock(1, 0, 1000, 1000), 689},
    };
    // The size matters, as the raw cases derive their expected packets from it and not from the
    // block.
    Announce(1000000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        record_->Reset();
        // The block of 1000000 bytes must fit into an event buffer. With blocks of 1048576 bytes,
        // the pool of 2 MB set below holds two.
        record_->maxBlockSize = 1 << 20;
        record_->extended = c.extended;
        stream_->GetStreamInfo().m_packetSize = c.packetSize;
        stream_->GetStreamInfo().m_evsEventBufferPoolSizeMB = 2;
        Format(c.format);
        ASSERT_EQ(stream_->StartAcquisition(0, 1), 0) << Newest();
        record_->Push(c.block);
        ASSERT_TRUE(record_->WaitHandled(1));
        EXPECT_EQ(Info(STREAM_INFO_CMD(1003)), c.missed);
        ASSERT_EQ(stream_->StopAcquisition(0), 0);
        ASSERT_NO_FATAL_FAILURE(Restock(1, 1000000));
    }
}

// A complete event block is decoded; an incomplete one goes back to the event
// input queue undecoded (its events never reach the generator) and is counted.
TEST_F(EvsLwfStream, IncompleteEventBlocksAreNotDecoded) {
    ASSERT_NO_FATAL_FAILURE(Open());
    Announce();
    Format(kCdFrame);
    ASSERT_EQ(stream_->StartAcquisition(0, 1), 0) << Newest();
    // Taken as a baseline, so that only the increase caused by this test's blocks is checked.
    const uint64_t incomplete = Info(STREAM_INFO_CMD(1005));
    // Four words of two bytes, 8 in all. They describe a valid event at x 7, y 5, so if the block
    // were decoded by mistake, it would show up in the core's list.
    const auto words = Words({TimeHigh(0), TimeLow(1), AddrY(5), AddrX(7)});
    record_->Push(EventBlock(1, 8, 10, true, words));  // two bytes short
    ASSERT_TRUE(record_->WaitHandled(1));
    EXPECT_EQ(Info(STREAM_INFO_CMD(1005)) - incomplete, 1u);
    record_->Push(EventBlock(2, 8, 8, true, Words({TimeHigh(0), TimeLow(2), AddrY(6), AddrX(9)})));
    ASSERT_TRUE(record_->WaitHandled(2));
    // Both buffers go back to the driver: the incomplete one at once, the other once
    // decoded (its events are handed on to the generator just after).
    ASSERT_TRUE(record_->WaitHeld(stream_->EventBufferCount()));
    EXPECT_EQ(Info(STREAM_INFO_CMD(1005)) - incomplete, 1u);
    // The lock is taken inside the condition and released between attempts, so the decoder can add
    // its event.
    EXPECT_TRUE(tavric::testing::Eventually([&] {
        std::lock_guard<std::mutex> g(core_.calls.mutex);
        return !core_.calls.events.empty();
    }));
    std::lock_guard<std::mutex> g(core_.calls.mutex);
    ASSERT_EQ(core_.calls.events.size(), 1u) << "only the complete block's event";
    EXPECT_EQ(core_.calls.events[0].x, 9);
    EXPECT_EQ(core_.calls.events[0].y, 6);
}

// A row outside the sensor ends the CD decoder: the consumer sees it as the end
// of the acquisition (every wait fails with -1012, STREAM_INFO_IS_GRABBING false),
// never as a stream that grabs and delivers nothing; the stop still works and the
// next start grabs again.
TEST_F(EvsLwfStream, AnOutOfSensorWordEndsTheAcquisitionVisibly) {
    ASSERT_NO_FATAL_FAILURE(Open());
    Announce();
    Format(kCdFrame);
    ASSERT_EQ(stream_->StartAcquisition(0, 1), 0) << Newest();
    EXPECT_EQ(Info(STREAM_INFO_IS_GRABBING) & 0xFF, 1u);
    // Row 480 is the first one past a sensor of 480 rows. The block itself is complete, so it does
    // reach the decoder and is not dropped as incomplete.
    const auto words = Words({TimeHigh(0), TimeLow(1), AddrY(480), AddrX(7)});
    record_->Push(EventBlock(1, words.size(), words.size(), true, words));
    ASSERT_TRUE(WaitLog(kEvsLogError,
                        "EvsDecoderThread(): Invalid Event Data detected [ypos = 480, reduce ERC setting. Aborting "
                        "decoder thread."));
    // Repeated to show that the abort lasts and is not used up by the first wait.
    for (int i = 0; i < 3; ++i) {
        BUFFER_HANDLE h = nullptr;
        EXPECT_EQ(stream_->WaitOnNewBuffer(&h, 1000), GC_ERR_ABORT) << "wait " << i;
    }
    EXPECT_EQ(Info(STREAM_INFO_IS_GRABBING) & 0xFF, 0u);
    ASSERT_EQ(stream_->StopAcquisition(0), 0);
    ASSERT_NO_FATAL_FAILURE(Restock(1));
    ASSERT_EQ(stream_->StartAcquisition(0, 1), 0) << Newest();
    EXPECT_EQ(Info(STREAM_INFO_IS_GRABBING) & 0xFF, 1u) << "a new start grabs again";
}

// RawFrameEncoded: one-pixel-wide blocks shown as rows of the sensor's width, an
// incomplete one delivered flagged; a sensor width of 0 leaves the block as it came.
TEST_F(EvsLwfStream, RawBlocksAreReshapedAndDeliveredAsTheyCame) {
    ASSERT_NO_FATAL_FAILURE(Open(1280, 720));
    Announce(16384);
    Format(kRawEncoded);
    ASSERT_EQ(stream_->StartAcquisition(0, 1), 0) << Newest();
    const uint64_t incomplete = Info(STREAM_INFO_CMD(1005));
    // A pixel takes two bytes and the last row is rounded up: 10000 bytes are 5000 pixels, which
    // need 4 rows of 1280, and 1000 bytes make a single row of 500. The third case shows that the
    // filled bytes count and not the trailer's lines: 2560 bytes give one row, whereas 3000 would
    // need two.
    const struct {
        uint64_t filled, lines;
        int32_t sensorWidth;
        uint64_t width, height;
        bool incomplete;
    } cases[] = {{10000, 10000, 1280, 1280, 4, false},
                 {1000, 1000, 1280, 500, 1, false},
                 {2560, 3000, 1280, 1280, 1, true},
                 {1000, 1000, 0, 1, 1000, false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filled);
        // Called while the stream grabs; the new sensor width applies to the block pushed next.
        ASSERT_EQ(stream_->SetupResendRetryParams(0, 0, "S1", "F1", c.sensorWidth, 720), 0);
        record_->Push(EventBlock(++n, c.filled, c.lines));
        BUFFER_HANDLE h = Next();
        ASSERT_NE(h, nullptr);
        Buffer& b = *HandleToBuffer(h);
        {
            std::lock_guard<std::mutex> g(b.infoLock);
            EXPECT_EQ(b.width, c.width);
            EXPECT_EQ(b.height, c.height);
            EXPECT_EQ(bool(b.incomplete), c.incomplete);
        }
        // There is only one image buffer, so the next block cannot complete until this one is back
        // with the driver.
        ASSERT_EQ(stream_->QueueBuffer(h), 0);
    }
    EXPECT_EQ(Info(STREAM_INFO_CMD(1005)) - incomplete, 1u);
}

TEST_F(EvsLwfStream, NewestOnlyKeepsOneWaiting) {
    ASSERT_NO_FATAL_FAILURE(Open());
    SetMode(kNewestOnly);
    // Three buffers let all three blocks complete although the consumer takes nothing until the
    // end.
    for (int i = 0; i < 3; ++i) Announce(4096);
    Format(kRawEncoded);
    ASSERT_EQ(stream_->StartAcquisition(0, 1), 0) << Newest();
    for (uint64_t id = 1; id <= 2; ++id) record_->Push(ImageBlock(id, 4096, 64, 64));
    ASSERT_TRUE(record_->WaitHandled(2));
    // Two blocks were completed but one waits, so the older one was taken out of the output queue
    // again.
    EXPECT_EQ(stream_->GetBufferStateMachine()->GetOutputQueueCount(), 1u);
    record_->Push(ImageBlock(3, 4096, 64, 64));
    ASSERT_TRUE(record_->WaitHandled(3));
    EXPECT_EQ(stream_->GetBufferStateMachine()->GetOutputQueueCount(), 1u);
    BUFFER_HANDLE h = Next();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(HandleToBuffer(h)->frameId, 3u) << "only the newest waits";
}

// A block thread that cannot take completions any more while the stream grabs
// says so once, ends the consumer's wait, and the stop still works.
TEST_F(EvsLwfStream, AFailingBlockThreadEndsTheConsumersWaitOnce) {
    ASSERT_NO_FATAL_FAILURE(Open());
    Announce();
    Format(kRawEncoded);
    // Set before the start, because the block thread may ask for its first completion before the
    // start returns.
    record_->throwOnNext = true;
    ASSERT_EQ(stream_->StartAcquisition(0, 1), 0) << Newest();
    BUFFER_HANDLE h = nullptr;
    // Returns through the abort and not through the 5000 ms timeout, which would give a different
    // code.
    EXPECT_EQ(stream_->WaitOnNewBuffer(&h, 5000), GC_ERR_ABORT);
    EXPECT_EQ(log_.Count("GenTL::DataStreamGevEvsLwf::GrabThreadImageAssembly(): exception: scripted failure"), 1);
    {
        std::lock_guard<std::mutex> g(record_->mutex);
        EXPECT_EQ(record_->nextEntries, 1) << "no polling after the failure";
    }
    EXPECT_EQ(stream_->StopAcquisition(0), 0);
}

// Feeder, block thread, decoder, a consumer and a stopper at once (the TSan case):
// x/y/t/p records delivered and given back until another thread stops the stream.
TEST_F(EvsLwfStream, ThreadsOfARunMeetOnlyThroughTheirQueues) {
    ASSERT_NO_FATAL_FAILURE(Open());
    for (int i = 0; i < 3; ++i) Announce(4096);
    Format(kXytpFrame);
    ASSERT_EQ(stream_->StartAcquisition(0, 1), 0) << Newest();
    std::atomic<int> delivered{0};
    std::mutex deliveredMutex;
    std::condition_variable deliveredChanged;
    // Ends with the first wait that fails, be it a timeout or the abort at the end of the run.
    // Each buffer is given back so that the decoder does not run out of them.
    std::thread consumer([&] {
        for (;;) {
            BUFFER_HANDLE h = nullptr;
            if (stream_->WaitOnNewBuffer(&h, 2000) != 0) return;
            {
                // The counter is atomic, yet it is raised under the mutex: otherwise the
                // notification could fall between the waiter's check and its sleep and be lost.
                std::lock_guard<std::mutex> g(deliveredMutex);
                ++delivered;
            }
            deliveredChanged.notify_all();
            (void)stream_->QueueBuffer(h);
        }
    });
    for (uint64_t id = 1; id <= 40; ++id)
        record_->Push(EventBlock(id, 8, 8, true, Words({TimeHigh(0), TimeLow(uint16_t(id)), AddrY(1), AddrX(2)})));
    ASSERT_TRUE(record_->WaitHandled(40));
    {
        // The decoder runs behind the block thread: the stop comes once a record was
        // delivered, so the run really met the consumer.
        std::unique_lock<std::mutex> g(deliveredMutex);
        // The result is not checked here; if nothing arrives within five seconds, the expectation
        // on delivered at the end fails.
        deliveredChanged.wait_for(g, 5s, [&] { return delivered.load() > 0; });
    }
    std::thread stopper([&] { EXPECT_EQ(stream_->StopAcquisition(0), 0); });
    stopper.join();
    // Wakes the consumer if it is still waiting for a buffer, so that the join below does not have
    // to sit out its timeout.
    stream_->GetBufferStateMachine()->KillWaitOnNewBuffer();
    consumer.join();
    EXPECT_GT(delivered.load(), 0);
    // Read without the mutex, which is fine here because the stop has returned and the consumer
    // and stopper threads are joined.
    EXPECT_FALSE(record_->callAfterStop);
}

}  // namespace
}  // namespace GenTL
