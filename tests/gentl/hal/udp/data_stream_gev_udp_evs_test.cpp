// The socket event-sensor stream over a recording stream channel and a register
// map: its checks and their texts, the event-buffer pool, the choice of receive and
// decoder threads, the stop order, the starts that fail and undo themselves, the
// trigger queue's life, and the packet-resend capability check.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gentl/api/gentl.h"
#include "gentl/hal/hal_gvsp_udp.h"
#include "gentl/hal/stream_channel_negotiation.h"
#include "gentl/hal/udp/data_stream_gev_udp_evs.h"
#include "gentl/hal/udp/udp_engine.h"
#include "gentl/modules/device.h"
#include "gentl/modules/handle.h"
#include "tests/gentl/modules/register_hal.h"
#include "tests/gentl/modules/stored_error.h"

namespace GenTL {
namespace {

using namespace std::chrono_literals;
using tavric::testing::ClearStoredError;
using tavric::testing::HalOp;
using tavric::testing::IsErrorLine;
using tavric::testing::RegisterHal;
using tavric::testing::StoredEntries;

// One megabyte in bytes, the block size the channel reports unless a test changes it. A pool set
// to N MB is then cut into exactly N event buffers, which keeps the expected counts easy to read.
constexpr uint64_t kBlock = 1048576;
// Register value that lets the resend capability check pass. Tests write 0 in its place to stand
// for a camera without packet resend.
constexpr uint32_t kResendCapable = 0x4;

// What the stream did with its channel, kept by the test (the stream owns the channel).
struct ChannelRecord {
    // Guards calls only. The other fields are plain, so set them before StartAcquisition and read
    // them back after it has returned.
    std::mutex mutex;
    std::vector<std::string> calls;
    uint64_t maxBlockSize = kBlock;
    // The three rc fields make the matching channel call fail when nonzero; zero lets it succeed.
    GC_ERROR blockSizeRc = 0;
    GC_ERROR startRc = 0;
    GC_ERROR extendedIdRc = 0;
    bool legacyRequested = false;
    StreamStartConfig lastConfig;
    void Add(const std::string& call) {
        std::lock_guard<std::mutex> g(mutex);
        calls.push_back(call);
    }
    // Returns a copy, so a test can compare the list without holding the lock while stream threads
    // may still add to it.
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> g(mutex);
        return calls;
    }
};

// Shares the record with the fixture instead of owning it, so the calls can still be read once the
// stream is done with the channel. It never delivers data, so a run here exercises only starting,
// waiting and stopping.
class RecordingChannel final : public IHALGvspUDPEvs {
public:
    explicit RecordingChannel(std::shared_ptr<ChannelRecord> record) : record_(std::move(record)) {}
    GC_ERROR Start(IHALGev*, DeviceHandle*, StreamStartConfig& config) override {
        record_->Add("Start");
        // The copy is taken before the fields below are overwritten, so lastConfig shows what the
        // stream asked for, such as packetResendEnable, and not what the channel answered.
        record_->lastConfig = config;
        config.packetSize = 1500;
        config.bufferExpiryMs = 80;
        config.resendAttempts = 2;
        // A failure is stored as well as returned, so tests can tell an error the stream passes on
        // unchanged from one it stores under its own function name.
        return record_->startRc ? StoreBareError(record_->startRc) : 0;
    }
    GC_ERROR Stop(IHALGev*, DeviceHandle*, uint32_t, uint32_t) override {
        record_->Add("Stop");
        return 0;
    }
    GC_ERROR ConfigureExtendedId(IHALGev*, DeviceHandle*, bool legacy, bool& extendedId) override {
        record_->Add("ConfigureExtendedId");
        record_->legacyRequested = legacy;
        // The answer is the same whichever kind of id was requested; the request itself is kept in
        // legacyRequested.
        extendedId = false;
        return record_->extendedIdRc ? StoreBareError(record_->extendedIdRc) : 0;
    }
    // This call, Receive and GetNextResult report a timeout at once instead of blocking, so no
    // block ever arrives and every image buffer stays where the start put it.
    GC_ERROR WaitForNextLeader(uint64_t) override { return GC_ERR_TIMEOUT; }
    GC_ERROR ResetWaitForNextLeader() override { return 0; }
    GC_ERROR Receive(void*, uint32_t, int32_t*, void*, uint32_t, int32_t*, uint32_t) override { return GC_ERR_TIMEOUT; }
    GC_ERROR GetNextResult(void*, uint32_t, int32_t*, uint32_t) override { return GC_ERR_TIMEOUT; }
    GC_ERROR SignalLeader() override {
        // Recorded because its place in the list matters: a stop has to signal the waiting receive
        // side before it stops the channel.
        record_->Add("SignalLeader");
        return 0;
    }
    GC_ERROR GetMaxBlockSize(IHALGev*, DeviceHandle*, uint64_t& size) override {
        record_->Add("GetMaxBlockSize");
        // On failure size is left untouched, so the stream has only the return code to go by.
        if (record_->blockSizeRc) return StoreBareError(record_->blockSizeRc);
        size = record_->maxBlockSize;
        return 0;
    }

private:
    std::shared_ptr<ChannelRecord> record_;
};

// Log lines of the stream (its receive side) and of its decoders, awaited with a deadline.
class LineLog : public EvsLog {
public:
    // Accepts every level, so the level 400 lines that mark thread starts are kept too.
    bool Enabled(int32_t) override { return true; }
    // Decoder lines come in here and the stream's own lines through the engine tap; both end in
    // Add, so one list holds them in order of arrival.
    void Write(int32_t level, const std::string& message) override { Add(level, message); }
    void Add(int level, const std::string& message) {
        {
            std::lock_guard<std::mutex> g(mutex_);
            // The level becomes part of the stored text, as in "400 StartAcquisition(): Number of
            // image buffers : 3.", so expected lines must include it.
            lines_.push_back(std::to_string(level) + " " + message);
        }
        // Notifies after the inner scope has released the mutex, so a woken waiter can take it
        // straight away.
        cv_.notify_all();
    }
    // Compares the whole line, level included. It returns true at once if the line was logged
    // earlier, and false if it has not appeared within 5 seconds.
    bool WaitFor(const std::string& line) {
        std::unique_lock<std::mutex> g(mutex_);
        return cv_.wait_for(g, 5s, [&] { return CountLocked(line) > 0; });
    }
    int Count(const std::string& line) {
        std::lock_guard<std::mutex> g(mutex_);
        return CountLocked(line);
    }
    // Finds the text anywhere in a line, not only at its start; it has to, since each stored line
    // begins with its level.
    std::vector<std::string> Matching(const std::string& prefix) {
        std::lock_guard<std::mutex> g(mutex_);
        std::vector<std::string> out;
        for (const auto& l : lines_)
            if (l.find(prefix) != std::string::npos) out.push_back(l);
        return out;
    }

private:
    // The caller must already hold mutex_. Locking here would deadlock, because WaitFor runs this
    // in its predicate with the lock taken.
    int CountLocked(const std::string& line) const {
        int n = 0;
        for (const auto& l : lines_) n += l == line;
        return n;
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

// Builds a stream that is constructed but not yet open, so tests can also check calls made too
// early. Open and Announce then bring it to the point where StartAcquisition can succeed, and
// TearDown ends whatever run is left.
class EvsStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearStoredError();
        device_ = hal_.NewDevice();
        // Resend is available by default; tests of the other case rewrite this register before
        // they start.
        hal_.SetReg(device_, gvsp_reg::kGvcpCapability, kResendCapable);
        // The tap captures this, so it must be taken down before the fixture goes away; TearDown
        // does that last.
        udp_engine::SetTapForTesting([this](int level, const std::string& m) { log_.Add(level, m); });
        stream_ = std::make_unique<DataStreamGevUDPEvs>(&hal_, device_, &parent_, reinterpret_cast<DEV_HANDLE>(0x1), 3,
                                                        DEVICE_ACCESS_CONTROL);
        stream_->SetDecoderCoreForTesting(nullptr, &log_);
    }
    void TearDown() override {
        // The stream may already be gone, as in the test that destroys it while grabbing.
        if (stream_) {
            // A test may end while still grabbing, either by design or because an ASSERT left it
            // early, so the run is stopped here first.
            if (stream_->IsGrabbing()) stream_->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT);
            // Destroyed before the tap is removed, so that lines logged while the stream shuts
            // down still reach log_.
            stream_.reset();
        }
        udp_engine::SetTapForTesting(nullptr);
    }
    // An ASSERT in a helper returns only from the helper, so callers wrap Open and Announce in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void Open() {
        // The channel takes record_ as it is at this moment. A test that wants a fresh record must
        // replace it before calling Open.
        ASSERT_EQ(stream_->Open(new RecordingChannel(record_)), 0);
        ASSERT_EQ(stream_->SetupResendRetryParams(0, 0.0, "S1", "F1", 640, 480), 0);
    }
    // Adds to images_ without clearing it. Before announcing for another run, revoke the old
    // handles and clear the list. With queue false the buffers are announced but left out of the
    // input queue.
    void Announce(int count, bool queue = true) {
        for (int i = 0; i < count; ++i) {
            BUFFER_HANDLE h = nullptr;
            // 640 * 480 * 3 is 921600 bytes, three for each pixel of the 640 by 480 size given in
            // Open.
            ASSERT_EQ(stream_->AllocAndAnnounceBuffer(640 * 480 * 3, nullptr, &h), 0);
            if (queue) {
                ASSERT_EQ(stream_->QueueBuffer(h), 0);
            }
            images_.push_back(h);
        }
    }
    void SetFormat(int64_t format) { stream_->GetStreamInfo().m_evsOutputFormat = format; }
    // Entry 0 is the most recent stored error; with none stored the result is an empty string, so
    // the caller's comparison fails instead of reading past the end.
    std::string Newest() {
        auto e = StoredEntries();
        return e.empty() ? "" : e[0].message;
    }
    uint64_t Info(STREAM_INFO_CMD cmd) {
        // Starts at zero so that a value shorter than 8 bytes, such as the grabbing flag, does not
        // leave stray bytes in the result.
        uint64_t v = 0;
        size_t size = sizeof v;
        INFO_DATATYPE type = 0;
        // EXPECT is used because a fatal ASSERT is not allowed in a function that returns a value.
        EXPECT_EQ(stream_->GetInfo(cmd, &type, &v, &size), 0);
        return v;
    }

    // Members are destroyed in reverse order, so keep stream_ below hal_, parent_, log_ and
    // record_, which it uses by pointer or through its channel.
    RegisterHal hal_;
    DeviceHandle* device_ = nullptr;
    Device parent_;
    LineLog log_;
    std::shared_ptr<ChannelRecord> record_ = std::make_shared<ChannelRecord>();
    std::unique_ptr<DataStreamGevUDPEvs> stream_;
    std::vector<BUFFER_HANDLE> images_;
};

TEST_F(EvsStreamTest, ThePoolIsCutIntoBlocks) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(Announce(3));
    // The count is the pool in bytes divided by the block size, rounded down. 500 MB is 524288000
    // bytes; over 3000000 that is 174.76, so 174 buffers and an unused rest. With 1 MB blocks, 16
    // MB gives 16.
    const struct {
        uint64_t blockSize, poolMiB, count;
    } cases[] = {{kBlock, 500, 500}, {3000000, 500, 174}, {kBlock, 16, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blockSize);
        // Can be changed on an open stream because the block size is read from the channel on each
        // start.
        record_->maxBlockSize = c.blockSize;
        stream_->GetStreamInfo().m_evsEventBufferPoolSizeMB = c.poolMiB;
        ASSERT_EQ(stream_->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 1), 0) << Newest();
        EXPECT_EQ(stream_->EventBufferCount(), c.count);
        EXPECT_EQ(stream_->EventBuffers().GetAnnouncedCount(), c.count);
        // The trigger queue has one place for each event buffer.
        EXPECT_EQ(stream_->TriggerQueue()->Capacity(), c.count);
        // Each start logs exactly three such lines and the log is never cleared, so the total
        // grows 3, 6, 9 and the last three belong to this start.
        EXPECT_EQ(log_.Matching("StartAcquisition(): ").size() % 3, 0u);
        const auto lines = log_.Matching("StartAcquisition(): ");
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
                  (std::vector<std::string>{
                      "400 StartAcquisition(): Using maxBlockSize : " + std::to_string(c.blockSize) + ".",
                      "400 StartAcquisition(): Number of image buffers : 3.",
                      "400 StartAcquisition(): Number of event buffers : " + std::to_string(c.count) + "."}));
        ASSERT_EQ(stream_->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), 0);
        // The pool belongs to a single run: the stop revokes its buffers and sets the count back
        // to 0.
        EXPECT_EQ(stream_->EventBuffers().GetAnnouncedCount(), 0u);
        EXPECT_EQ(stream_->EventBufferCount(), 0u);
        // Stopped buffers are discarded: the next start takes new ones.
        for (BUFFER_HANDLE h : images_) ASSERT_EQ(stream_->RevokeBuffer(h, nullptr, nullptr), 0);
        images_.clear();
        ASSERT_NO_FATAL_FAILURE(Announce(3));
    }
}

// Walks one stream through its states: not open, open without buffers, open with buffers,
// grabbing, stopped and closed. The order matters, since each check relies on the state left by
// the lines before it.
TEST_F(EvsStreamTest, ChecksAndTheirTexts) {
    constexpr const char* kStart = "GenTL::DataStreamGevUDPEvs::StartAcquisition";
    constexpr const char* kStop = "GenTL::DataStreamGevUDPEvs::StopAcquisition";
    BUFFER_HANDLE h = nullptr;
    EXPECT_EQ(stream_->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 1), GC_ERR_INVALID_HANDLE);
    EXPECT_TRUE(IsErrorLine(Newest(), kStart, "DataStream is not open")) << Newest();
    EXPECT_EQ(stream_->AllocAndAnnounceBuffer(64, nullptr, &h), GC_ERR_INVALID_HANDLE);
    // Closing a stream that was never opened is refused with the same code as closing one that is
    // grabbing.
    EXPECT_EQ(stream_->Close(), GC_ERR_RESOURCE_IN_USE);
    ASSERT_NO_FATAL_FAILURE(Open());
    // The null channel does not matter here: the already-open check comes first and decides the
    // result.
    EXPECT_EQ(stream_->Open(nullptr), GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(IsErrorLine(Newest(), "GenTL::DataStreamGevUDPEvs::Open", "DataStreamGevUDPEvs is already open"));
    EXPECT_EQ(stream_->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(IsErrorLine(Newest(), kStop, "acquisition engine was not started")) << Newest();

    // Open, but with no buffer announced, so the minimum of 1 is not met.
    EXPECT_EQ(stream_->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 1), GC_ERR_INVALID_BUFFER);
    EXPECT_TRUE(IsErrorLine(Newest(), kStart, "the announced buffers is less then the min allowed. min allowed is 1"));
    ASSERT_NO_FATAL_FAILURE(Announce(2));
    // Each row breaks one condition and keeps the others valid, so the expected text can come from
    // that check alone. Formats 4 and -1 sit just outside both ends of the accepted range 0 to 3.
    const struct {
        ACQ_START_FLAGS flags;
        uint64_t count;
        int64_t format;
        GC_ERROR rc;
        const char* text;
    } refused[] = {
        {0, 0, 0, GC_ERR_INVALID_PARAMETER, "iNumToAcquire must be > 0"},
        {2, 1, 0, GC_ERR_INVALID_INDEX,
         "iStartFlags must be one of: ACQ_START_FLAGS_DEFAULT, ACQ_START_FLAGS_GVSP_LEGACY_ID"},
        {0, 1, 4, GC_ERR_INVALID_PARAMETER, "StreamEvsOutputFormat 4 is not one of 0..3"},
        {0, 1, -1, GC_ERR_INVALID_PARAMETER, "StreamEvsOutputFormat -1 is not one of 0..3"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        SetFormat(c.format);
        EXPECT_EQ(stream_->StartAcquisition(c.flags, c.count), c.rc);
        EXPECT_TRUE(IsErrorLine(Newest(), kStart, c.text)) << Newest();
        // These checks run before the channel is touched, so a refused start has nothing to undo.
        EXPECT_TRUE(record_->Calls().empty()) << "nothing set up";
    }
    SetFormat(1);
    ASSERT_EQ(stream_->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 1), 0) << Newest();
    EXPECT_EQ(stream_->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 1), GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(IsErrorLine(Newest(), kStart, "the acquisition engine is already grabbing"));
    // The kill flag is recognised but not supported, while 2 is no stop flag at all, hence the two
    // different codes. Neither call ends the run, as the IsGrabbing check below shows.
    EXPECT_EQ(stream_->StopAcquisition(ACQ_STOP_FLAGS_KILL), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_TRUE(IsErrorLine(Newest(), kStop, "Not Implemented")) << Newest();
    EXPECT_EQ(stream_->StopAcquisition(2), GC_ERR_INVALID_INDEX);
    EXPECT_TRUE(stream_->IsGrabbing());
    EXPECT_EQ(stream_->Close(), GC_ERR_RESOURCE_IN_USE);
    // Buffers cannot be announced during a run. The code is GC_ERR_BUSY here, whereas the unopened
    // stream above gave GC_ERR_INVALID_HANDLE.
    EXPECT_EQ(stream_->AllocAndAnnounceBuffer(64, nullptr, &h), GC_ERR_BUSY);
    EXPECT_TRUE(IsErrorLine(Newest(), "GenTL::DataStreamGevUDPEvs::AllocAndAnnounceBuffer",
                            "acquisition engine is already grabbing"));
    ASSERT_EQ(stream_->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), 0);
    EXPECT_EQ(stream_->Close(), 0);
}

TEST_F(EvsStreamTest, LegacyIdsAndAFailingChannel) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(Announce(1));
    // 1001 is the start flag for legacy ids; the stream turns it into the legacy argument of
    // ConfigureExtendedId.
    ASSERT_EQ(stream_->StartAcquisition(1001, 1), 0);
    EXPECT_TRUE(record_->legacyRequested);
    ASSERT_EQ(stream_->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), 0);

    for (BUFFER_HANDLE h : images_) ASSERT_EQ(stream_->RevokeBuffer(h, nullptr, nullptr), 0);
    images_.clear();
    ASSERT_NO_FATAL_FAILURE(Announce(1));
    record_->extendedIdRc = GC_ERR_IO;
    // Cleared so that the count below covers only this start. One entry holding the bare code text
    // means the stream passed the channel's error on without adding its own.
    ClearStoredError();
    EXPECT_EQ(stream_->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 1), GC_ERR_IO);
    ASSERT_EQ(StoredEntries().size(), 1u);
    EXPECT_EQ(Newest(), ErrorCodeToText(GC_ERR_IO));
    EXPECT_FALSE(stream_->IsGrabbing());

    record_->extendedIdRc = 0;
    // Now the id step succeeds and the channel start fails. Unlike the id failure, this one is
    // stored under the stream's own function name.
    record_->startRc = GC_ERR_TIMEOUT;
    // No new buffer is announced after the first failure. Getting the timeout, and not
    // GC_ERR_INVALID_BUFFER, shows that a failed start leaves the image buffers usable.
    EXPECT_EQ(stream_->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 1), GC_ERR_TIMEOUT);
    EXPECT_TRUE(IsErrorLine(Newest(), "GenTL::DataStreamGevUDPEvs::StartAcquisition", "Operation Timed Out"))
        << Newest();
    EXPECT_FALSE(stream_->IsGrabbing());
    EXPECT_EQ(stream_->Close(), 0);
}

// The receive and decoder threads each start takes (the timer runs in every case).
TEST_F(EvsStreamTest, ThreadsByFormatAndResend) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const std::string resendDecoder = "400 DataStreamGevUDPEvs::GrabThreadResendEvsDecoder(): Starting";
    const std::string plain = "400 DataStreamGevUDPEvs::GrabThread(NC): Starting";
    const std::string resendRaw = "400 DataStreamGevUDPEvs::GrabThreadResend(): Starting";
    // The format picks the decoder: 0, 1 and 3 each have their own, 2 has none. Resend then picks
    // the receive loop: without it every format shares the plain one; with it, decoding formats
    // take the decoder variant and format 2 the raw one.
    const struct {
        int64_t format;
        bool resend;
        std::string receive;
        std::string decoder;  // empty: none
    } cases[] = {
        {0, true, resendDecoder, "400 DataStreamGevUDPEvs::EvsCDDecoderThread(): Starting"},
        {0, false, plain, "400 DataStreamGevUDPEvs::EvsCDDecoderThread(): Starting"},
        {1, true, resendDecoder, "400 DataStreamGevUDPEvs::EvsRawDecoderXYTPThread(): Starting"},
        {1, false, plain, "400 DataStreamGevUDPEvs::EvsRawDecoderXYTPThread(): Starting"},
        {3, true, resendDecoder, "400 DataStreamGevUDPEvs::EvsRawDecoderThread(): Starting"},
        {3, false, plain, "400 DataStreamGevUDPEvs::EvsRawDecoderThread(): Starting"},
        {2, true, resendRaw, ""},
        {2, false, plain, ""},
    };
    // With the default 1 MB blocks this gives the 4 event buffers expected below.
    stream_->GetStreamInfo().m_evsEventBufferPoolSizeMB = 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + (c.resend ? " resend" : " plain"));
        ASSERT_NO_FATAL_FAILURE(Announce(2));
        hal_.SetReg(device_, gvsp_reg::kGvcpCapability, c.resend ? kResendCapable : 0);
        // Set again in every pass, because a start that finds no resend support turns the setting
        // off in the stream itself.
        stream_->GetStreamInfo().m_packetResendEnable = true;
        SetFormat(c.format);
        // The log keeps lines from earlier rows, and the plain receive line comes up in four of
        // them, so only the growth since this point counts.
        const int receiveBefore = log_.Count(c.receive);
        const int decoderBefore = c.decoder.empty() ? 0 : log_.Count(c.decoder);
        ASSERT_EQ(stream_->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 1), 0) << Newest();
        EXPECT_EQ(stream_->GetStreamInfo().m_packetResendEnable.load(), c.resend);
        EXPECT_EQ(record_->lastConfig.packetResendEnable, c.resend);
        // A thread logs its line itself, possibly after StartAcquisition has returned, so the test
        // has to wait. Receive and decoder share this one deadline.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // WaitFor alone is not enough: it returns at once when an earlier row logged the same
        // line. The loop therefore goes by the count.
        while (log_.Count(c.receive) == receiveBefore && std::chrono::steady_clock::now() < deadline)
            log_.WaitFor(c.receive);
        EXPECT_EQ(log_.Count(c.receive), receiveBefore + 1);
        if (!c.decoder.empty()) {
            while (log_.Count(c.decoder) == decoderBefore && std::chrono::steady_clock::now() < deadline)
                log_.WaitFor(c.decoder);
            EXPECT_EQ(log_.Count(c.decoder), decoderBefore + 1);
            EXPECT_EQ(stream_->EventBufferCount(), 4u);
            EXPECT_NE(stream_->TriggerQueue(), nullptr);
        } else {
            // Without a decoder nothing consumes event data, so neither the pool nor the trigger
            // queue is created.
            EXPECT_EQ(stream_->EventBufferCount(), 0u);
            EXPECT_EQ(stream_->TriggerQueue(), nullptr);
            EXPECT_EQ(stream_->EventBuffers().GetAnnouncedCount(), 0u);
        }
        ASSERT_EQ(stream_->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), 0);
        for (BUFFER_HANDLE h : images_) ASSERT_EQ(stream_->RevokeBuffer(h, nullptr, nullptr), 0);
        images_.clear();
    }
    // One line for each of the four rows without resend.
    EXPECT_EQ(log_.Count("400 GenTL::GetCameraPacketResendSupport PACKETRESEND_CMD is not supported"), 4);
}

TEST_F(EvsStreamTest, TheResendCapabilityCheck) {
    // The check can only turn resend off: a flag that was false stays false even on a capable
    // camera. A missing capability and a failed read both clear it, and the read error is returned
    // as it is; the -1011 in the last line is GC_ERR_TIMEOUT.
    const struct {
        uint32_t caps;
        GC_ERROR readRc;
        bool enabledBefore, after;
        GC_ERROR rc;
        const char* line;
    } cases[] = {
        {kResendCapable, 0, true, true, 0, nullptr},
        {kResendCapable, 0, false, false, 0, nullptr},
        {0, 0, true, false, GC_ERR_NOT_IMPLEMENTED,
         "400 GenTL::GetCameraPacketResendSupport PACKETRESEND_CMD is not supported"},
        {kResendCapable, GC_ERR_TIMEOUT, true, false, GC_ERR_TIMEOUT,
         "400 GenTL::GetCameraPacketResendSupport ReadReg sk_addrGvcpCaps = 2356: -1011"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caps * 10 + c.enabledBefore);
        hal_.SetReg(device_, gvsp_reg::kGvcpCapability, c.caps);
        hal_.Fail(HalOp::ReadReg, gvsp_reg::kGvcpCapability, c.readRc, c.readRc ? 1 : 0);
        bool enabled = c.enabledBefore;
        const int before = c.line ? log_.Count(c.line) : 0;
        EXPECT_EQ(GetCameraPacketResendSupport(&hal_, device_, enabled), c.rc);
        EXPECT_EQ(enabled, c.after);
        if (c.line) {
            EXPECT_EQ(log_.Count(c.line), before + 1);
        }
    }
}

TEST_F(EvsStreamTest, StartQueuesUnqueuedBuffersButCountsOnlyTheQueuedOnes) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(Announce(2));
    // Announced but not queued: the start has to queue these three itself.
    ASSERT_NO_FATAL_FAILURE(Announce(3, false));
    stream_->GetStreamInfo().m_evsEventBufferPoolSizeMB = 2;
    SetFormat(3);
    ASSERT_EQ(stream_->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 1), 0);
    // The started count is taken before the other three are queued, so it is 2, and the logged
    // number agrees.
    EXPECT_EQ(Info(STREAM_INFO_NUM_STARTED), 2u);
    EXPECT_EQ(log_.Count("400 StartAcquisition(): Number of image buffers : 2."), 1);
    // 2 + 3 = 5. No data arrives, so none of them leaves the queue during the run.
    EXPECT_EQ(stream_->GetBufferStateMachine()->GetQueuedCount(), 5u);
    ASSERT_EQ(stream_->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), 0);
    EXPECT_EQ(Info(STREAM_INFO_NUM_STARTED), 0u);
    EXPECT_EQ(stream_->GetBufferStateMachine()->GetQueuedCount(), 0u) << "all discarded";
}

TEST_F(EvsStreamTest, StopEndsThreadsBeforeTheChannel) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(Announce(1));
    stream_->GetStreamInfo().m_evsEventBufferPoolSizeMB = 2;
    ASSERT_EQ(stream_->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 1), 0);
    EXPECT_TRUE(Info(STREAM_INFO_IS_GRABBING));
    ASSERT_EQ(stream_->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), 0);
    // Ids are settled before the channel starts, and the block size is read only after it. That is
    // why a pool that cannot be built must stop a channel already running. On the way down, the
    // leader signal comes before Stop.
    EXPECT_EQ(record_->Calls(),
              (std::vector<std::string>{"ConfigureExtendedId", "Start", "GetMaxBlockSize", "SignalLeader", "Stop"}));
    EXPECT_FALSE(stream_->IsGrabbing());
    EXPECT_EQ(stream_->EventBuffers().GetAnnouncedCount(), 0u);
    EXPECT_EQ(log_.Matching("Failed to revoke").size(), 0u);
    EXPECT_EQ(stream_->Close(), 0);
}

// Each start that fails after the channel started undoes itself: not grabbing,
// the channel stopped, nothing of the pool left, and the stream closes.
TEST_F(EvsStreamTest, AFailedPoolUndoesTheStart) {
    constexpr const char* kStart = "GenTL::DataStreamGevUDPEvs::StartAcquisition";
    // Rows follow the order of the pool steps: read the block size, reject 0, reject a pool with
    // no room for one block, allocate. In the third row 1 MB is 1048576 bytes against a block of
    // 2097152, so the count would be 0.
    const struct {
        const char* name;
        GC_ERROR blockRc;
        uint64_t blockSize, poolMiB;
        bool allocatorFails;
        GC_ERROR rc;
        std::string text;
    } cases[] = {
        {"block size read", GC_ERR_TIMEOUT, kBlock, 500, false, GC_ERR_TIMEOUT, "Operation Timed Out"},
        {"block size 0", 0, 0, 500, false, GC_ERR_INVALID_PARAMETER, "maximum block size is 0"},
        {"pool below a block", 0, 2 * kBlock, 1, false, GC_ERR_INVALID_PARAMETER,
         "the event buffer pool of 1 MB holds no block of 2097152 bytes"},
        {"allocation", 0, kBlock, 500, true, GC_ERR_RESOURCE_EXHAUSTED,
         "StartAcquisition(): Failed to allocate 500 MB for event buffer pool. no room"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record per row keeps Calls limited to this start. It must be in place before
        // Open, which hands it to the new channel.
        record_ = std::make_shared<ChannelRecord>();
        record_->blockSizeRc = c.blockRc;
        record_->maxBlockSize = c.blockSize;
        ASSERT_NO_FATAL_FAILURE(Open());
        ASSERT_NO_FATAL_FAILURE(Announce(1));
        stream_->GetStreamInfo().m_evsEventBufferPoolSizeMB = c.poolMiB;
        // Cleared for every row, so only the row that asks for it gets the failing allocator.
        stream_->SetPoolAllocatorForTesting(nullptr);
        if (c.allocatorFails)
            stream_->SetPoolAllocatorForTesting([](uint64_t, std::string& reason) {
                // The reason is appended to the stream's message, which is why the expected text
                // ends in "no room". The empty pointer returned next is what signals the failure.
                reason = "no room";
                return std::unique_ptr<uint8_t[]>();
            });
        EXPECT_EQ(stream_->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 1), c.rc);
        EXPECT_TRUE(IsErrorLine(Newest(), kStart, c.text)) << Newest();
        if (c.allocatorFails) {
            EXPECT_EQ(log_.Count("200 " + c.text + "."), 1);
        }
        EXPECT_FALSE(stream_->IsGrabbing());
        EXPECT_EQ(record_->Calls().back(), "Stop");
        EXPECT_EQ(stream_->EventBuffers().GetAnnouncedCount(), 0u);
        EXPECT_EQ(stream_->TriggerQueue(), nullptr);
        // No regular stop took place to discard the image buffer, so it is flushed out by hand
        // before it is revoked.
        ASSERT_EQ(stream_->FlushQueue(ACQ_QUEUE_ALL_DISCARD), 0);
        for (BUFFER_HANDLE h : images_) ASSERT_EQ(stream_->RevokeBuffer(h, nullptr, nullptr), 0);
        images_.clear();
        EXPECT_EQ(stream_->Close(), 0);
    }
}

// Three results to keep apart: GC_ERR_ABORT when there is no queue or the wait was killed,
// GC_ERR_TIMEOUT when the queue exists but is empty, and 0 when a record was read.
TEST_F(EvsStreamTest, TriggerEventsNeedTheQueueOfADecodingRun) {
    EvsTriggerRecord record{};
    EXPECT_EQ(stream_->PopTriggerEvent(&record, 0), GC_ERR_ABORT) << "before any start";
    EXPECT_TRUE(
        IsErrorLine(Newest(), "GenTL::DataStreamGevUDPEvs::PopTriggerEvent", "the stream has no trigger queue"));
    // Signalling without a queue is harmless and reports success, unlike popping.
    EXPECT_EQ(stream_->SignalTriggerEvent(), 0);
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(Announce(1));
    stream_->GetStreamInfo().m_evsEventBufferPoolSizeMB = 2;
    SetFormat(1);
    ASSERT_EQ(stream_->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 1), 0);
    EXPECT_EQ(stream_->PopTriggerEvent(&record, 0), GC_ERR_TIMEOUT);
    EvsTriggerRecord pushed;
    pushed.triggerWord = 0xA101;
    pushed.timeUs = 77;
    pushed.blockId = 5;
    // Pushed straight into the queue, because the channel delivers no data from which a decoder
    // could produce a trigger.
    ASSERT_TRUE(stream_->TriggerQueue()->TryPush(pushed));
    ASSERT_EQ(stream_->PopTriggerEvent(&record, 0), 0);
    EXPECT_EQ(record.triggerWord, 0xA101);
    EXPECT_EQ(record.timeUs, 77u);
    EXPECT_EQ(record.blockId, 5u);
    EXPECT_EQ(stream_->SignalTriggerEvent(), 0);
    EXPECT_EQ(stream_->PopTriggerEvent(&record, 0), GC_ERR_ABORT) << "killed";

    // A reader waiting without limit is released by the stop.
    auto waiter = std::async(std::launch::async, [&] {
        // The waiter has its own record, since it runs on another thread while the test goes on
        // using the outer one.
        EvsTriggerRecord r{};
        return stream_->PopTriggerEvent(&r, GENTL_INFINITE);
    });
    const auto queue = stream_->TriggerQueue();
    ASSERT_EQ(stream_->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), 0);
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), GC_ERR_ABORT);
    EXPECT_EQ(stream_->PopTriggerEvent(&record, 0), GC_ERR_ABORT) << "after the stop";

    for (BUFFER_HANDLE h : images_) ASSERT_EQ(stream_->RevokeBuffer(h, nullptr, nullptr), 0);
    images_.clear();
    ASSERT_NO_FATAL_FAILURE(Announce(1));
    // Format 2 runs without a decoder and so without a trigger queue; popping aborts even though
    // the stream is grabbing. TearDown stops this run.
    SetFormat(2);
    ASSERT_EQ(stream_->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 1), 0);
    EXPECT_EQ(stream_->PopTriggerEvent(&record, 0), GC_ERR_ABORT) << "RawFrameEncoded";
}

TEST_F(EvsStreamTest, DestroyingAGrabbingStreamEndsItsThreads) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(Announce(2));
    stream_->GetStreamInfo().m_evsEventBufferPoolSizeMB = 2;
    SetFormat(0);
    ASSERT_EQ(stream_->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 1), 0);
    // Waits until the decoder thread is really running, so the reset below meets live threads and
    // not ones still starting.
    ASSERT_TRUE(log_.WaitFor("400 DataStreamGevUDPEvs::EvsCDDecoderThread(): Starting"));
    stream_.reset();  // joins timer, receive and decoder threads
    SUCCEED();
}

// Uses no fixture, since the stream must meet a channel that is not an event-sensor one and never
// gets as far as opening.
TEST(EvsStreamOpen, AChannelOfAnotherKindIsRefused) {
    RegisterHal hal;
    Device parent;
    DataStreamGevUDPEvs stream(&hal, hal.NewDevice(), &parent, reinterpret_cast<DEV_HANDLE>(0x1), 3,
                               DEVICE_ACCESS_CONTROL);
    // Lives on the stack, so a refused Open must leave it with the caller; taking ownership would
    // end in deleting an object that was never allocated with new.
    HALGvspUDP udp;
    EXPECT_EQ(stream.Open(&udp), GC_ERR_INVALID_PARAMETER);
    EXPECT_FALSE(stream.IsOpen());
    // Settings a newly built stream holds before any successful Open.
    EXPECT_EQ(stream.GetStreamInfo().m_evsColorTheme.load(), 3);
    EXPECT_EQ(stream.GetStreamInfo().m_evsBitDepth.load(), 0);
}

}  // namespace
}  // namespace GenTL
