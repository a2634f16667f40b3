// The event-sensor socket stream's receive threads against a scripted camera on
// loopback: variable-size event blocks with and without packet resend, gap and
// tail requests, the reshape of event blocks, lost and trailer-only blocks, an
// extended header in a standard stream, NewestOnly, direct placement of payloads
// that arrive out of order, the spare buffer, and event blocks with holes that
// never reach the decoder.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gentl/hal/gvsp_packet.h"
#include "gentl/hal/udp/data_stream_gev_udp_evs.h"
#include "tests/gentl/hal/udp/udp_stream_fixture.h"

namespace GenTL {
namespace {

using namespace tavric::testing;

constexpr uint32_t kEvsBufferBytes = 8 * kPayloadPerPacket;  // packets per block 10
constexpr int32_t kSensorWidth = 640, kSensorHeight = 480;
constexpr int64_t kXytpFrame = 1, kRawEncoded = 2, kRawDecoded = 3;
constexpr const char* kStarvedLine = "400 GrabThreadResend(): Grab thread starved of input image buffers";

// One variable-size event block: leader (width 1, height = its bytes), payload
// packets 1..n - 1, trailer n.
struct EvsBlock {
    uint16_t block = 0;
    std::vector<uint8_t> bytes;
    uint32_t Trailer() const { return uint32_t((bytes.size() + kPayloadPerPacket - 1) / kPayloadPerPacket) + 1; }
    std::vector<uint8_t> Packet(uint32_t id, uint16_t status = 0) const {
        if (id == 0) {
            auto p = GvspDatagram(status, 1, block, 0, 36);
            Put16(p, 10, 0x0001);
            Put32(p, 20, kMono8);
            Put32(p, 24, 1);
            Put32(p, 28, uint32_t(bytes.size()));
            return p;
        }
        if (id == Trailer()) {
            auto p = GvspDatagram(status, 2, block, id, 8);
            Put16(p, 10, 0x0001);
            Put32(p, 12, uint32_t(bytes.size()));
            return p;
        }
        const size_t from = size_t(id - 1) * kPayloadPerPacket;
        const size_t n = std::min<size_t>(kPayloadPerPacket, bytes.size() - from);
        auto p = GvspDatagram(status, 3, block, id, n);
        std::copy(bytes.begin() + long(from), bytes.begin() + long(from + n), p.begin() + 8);
        return p;
    }
};

// A standard datagram rewritten with an extended header (EI set, 64-bit block id,
// 32-bit packet id) and the same body.
std::vector<uint8_t> WithExtendedHeader(const std::vector<uint8_t>& standard) {
    std::vector<uint8_t> p(20, 0);
    p[0] = standard[0], p[1] = standard[1];  // status
    p[4] = uint8_t(0x80 | (standard[4] & 0x0F));
    p[14] = standard[2], p[15] = standard[3];  // block id
    p[17] = standard[5], p[18] = standard[6], p[19] = standard[7];
    p.insert(p.end(), standard.begin() + 8, standard.end());
    return p;
}

EvsBlock MakeEvsBlock(uint16_t block, size_t size) {
    EvsBlock b;
    b.block = block;
    b.bytes.resize(size);
    for (size_t i = 0; i < size; ++i) b.bytes[i] = uint8_t(i * 5 + block * 11 + i / 253 + 1);
    return b;
}

class EvsReceiveTest : public UdpStreamTestOf<DataStreamGevUDPEvs> {
protected:
    void SetUp() override {
        UdpStreamTestOf::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        hal_.SetReg(0x0D34, 0);
        hal_.SetReg(0x0D38, kEvsBufferBytes);  // the camera's maximum block size
        stream_->GetStreamInfo().m_evsEventBufferPoolSizeMB = 1;
        ASSERT_EQ(stream_->SetupResendRetryParams(0, 0.0, "", "", kSensorWidth, kSensorHeight), 0);
    }
    GC_ERROR StartEvs(bool resend, int64_t format = kRawEncoded) {
        stream_->GetStreamInfo().m_evsOutputFormat = format;
        return Start(resend);
    }
    void SendBlock(const EvsBlock& b, std::initializer_list<uint32_t> ids, uint16_t status = 0) {
        for (uint32_t id : ids) Send(b.Packet(id, status));
    }
    void SendWhole(const EvsBlock& b) {
        for (uint32_t id = 0; id <= b.Trailer(); ++id) Send(b.Packet(id));
    }
    void ExpectBlock(const Delivered& d, const EvsBlock& b) {
        ASSERT_NE(d.handle, nullptr) << "no block " << b.block;
        EXPECT_EQ(d.frameId, b.block);
        EXPECT_FALSE(d.incomplete) << "block " << b.block;
        EXPECT_TRUE(std::equal(b.bytes.begin(), b.bytes.end(), d.bytes.begin())) << "block " << b.block << " differs";
    }
    // Polls a counter up to a deadline (nothing else shows a block given back).
    bool WaitFor(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

// ---- With packet resend ----

TEST_F(EvsReceiveTest, AnEventBlockIsDoneAtItsTrailerAndReshapedBySensorWidth) {
    const struct {
        size_t bytes;
        uint64_t width, height;
    } cases[] = {{1000, 500, 1}, {3000, 640, 3}, {1280, 640, 1}};
    Announce(4, true, kEvsBufferBytes);
    ASSERT_EQ(StartEvs(true), 0);
    uint16_t id = 1;
    for (const auto& c : cases) {
        const EvsBlock b = MakeEvsBlock(id++, c.bytes);
        SendWhole(b);
        const Delivered d = Next();
        ExpectBlock(d, b);
        EXPECT_EQ(d.width, c.width) << c.bytes;
        EXPECT_EQ(d.height, c.height) << c.bytes;
    }
    EXPECT_EQ(stream_->GetStreamInfo().m_packetsPerBlock, 10u);
    EXPECT_TRUE(hal_.Resends().empty());
    EXPECT_EQ(LogCount("400 DataStreamGevUDPEvs::GrabThreadResend(): Starting"), 1u);
}

TEST_F(EvsReceiveTest, ABlockThatNeverFindsABufferIsAnUnderrun) {
    Announce(1, true, kEvsBufferBytes);
    ASSERT_EQ(StartEvs(true), 0);
    const EvsBlock first = MakeEvsBlock(1, 900);
    SendWhole(first);
    const Delivered d = Next();
    ExpectBlock(d, first);
    // No buffer queued: each block counted once the next one came (the last one
    // sent may still find a buffer).
    for (uint16_t block = 2; block <= 4; ++block) SendWhole(MakeEvsBlock(block, 1800));
    ASSERT_TRUE(WaitFor([&] { return Info64(STREAM_INFO_NUM_UNDERRUN) == 2; }));
    EXPECT_EQ(Info64(STREAM_INFO_NUM_UNDERRUN), 2u);
}

TEST_F(EvsReceiveTest, AGapIsAskedForOnceAndResentPacketsFillIt) {
    Announce(2, true, kEvsBufferBytes);
    ASSERT_EQ(StartEvs(true), 0);
    const EvsBlock b = MakeEvsBlock(1, 5000);  // payloads 1..4, trailer 5
    SendBlock(b, {0, 1, 4});
    SendBlock(b, {2, 3}, kGvspStatusPacketResend);
    SendBlock(b, {5});
    ExpectBlock(Next(), b);
    const EvsBlock c = MakeEvsBlock(2, 700);
    SendWhole(c);
    ExpectBlock(Next(), c);
    const auto resends = hal_.Resends();
    ASSERT_FALSE(resends.empty());
    // Sent at once; a late resent packet may let the timer send it again, never another range.
    for (const auto& r : resends) EXPECT_EQ(r, (ResendCall{1, 2, 3, false}));
}

TEST_F(EvsReceiveTest, ANewerBlockAsksForTheExpectedOnesTail) {
    Announce(3, true, kEvsBufferBytes);
    ASSERT_EQ(StartEvs(true), 0);
    const EvsBlock b = MakeEvsBlock(1, 3000), c = MakeEvsBlock(2, 900);
    SendBlock(b, {0, 1});
    SendBlock(c, {0});
    ASSERT_TRUE(WaitFor([&] { return !hal_.Resends().empty(); }));
    const auto resends = hal_.Resends();
    ASSERT_FALSE(resends.empty());
    EXPECT_EQ(resends.front(), (ResendCall{1, 2, 0xFFFFFF, false}));
    SendBlock(b, {2, 3, 4}, kGvspStatusPacketResend);
    SendBlock(c, {1, 2});
    ExpectBlock(Next(), b);
    ExpectBlock(Next(), c);
}

TEST_F(EvsReceiveTest, ATrailerOnlyBlockIsRetiredAsLostAndLaterBlocksFollow) {
    Announce(3, true, kEvsBufferBytes);
    ASSERT_EQ(StartEvs(true), 0);
    const EvsBlock lost = MakeEvsBlock(1, 900), next = MakeEvsBlock(2, 900);
    SendBlock(lost, {lost.Trailer()});
    SendWhole(next);
    ExpectBlock(Next(), next);
    EXPECT_EQ(Info64(STREAM_INFO_MISSED_IMAGE_COUNT), 1u);
}

TEST_F(EvsReceiveTest, StragglersDuplicatesAndIdsPastTheBlockAreDropped) {
    Announce(3, true, kEvsBufferBytes);
    ASSERT_EQ(StartEvs(true), 0);
    const EvsBlock b = MakeEvsBlock(1, 900), c = MakeEvsBlock(2, 900);
    SendBlock(b, {0, 0, 1});
    auto beyond = b.Packet(1);
    beyond[5] = 0, beyond[6] = 0, beyond[7] = 12;  // past the block's 10 packets: never placed nor counted
    Send(beyond);
    SendBlock(b, {2});
    SendWhole(c);
    Send(MakeEvsBlock(0xFFFE, 900).Packet(0));  // older than 3: never starts a block
    ExpectBlock(Next(), b);
    ExpectBlock(Next(), c);
    EXPECT_EQ(Next(200).handle, nullptr);
    EXPECT_EQ(LogCount("400 GrabThreadResend(): Duplicate packet received"), 1u);
    EXPECT_TRUE(hal_.Resends().empty());
}

TEST_F(EvsReceiveTest, BlockIdsWrapPastTheStandardRange) {
    Announce(8, true, kEvsBufferBytes);
    ASSERT_EQ(StartEvs(true), 0);
    // Each a newer block than the one before, up to the wrap: 0xFFFF is followed by 1.
    const uint16_t ids[] = {0x4000, 0x8000, 0xC000, 0xFFFF, 1, 2};
    for (uint16_t id : ids) {
        const EvsBlock b = MakeEvsBlock(id, 900);
        SendWhole(b);
        ExpectBlock(Next(), b);
    }
    Send(MakeEvsBlock(0xFFFE, 900).Packet(0));  // older than 3
    EXPECT_EQ(Next(200).handle, nullptr);
    EXPECT_TRUE(hal_.Resends().empty());  // no tail asked for: every trailer moved the expected id on
}

TEST_F(EvsReceiveTest, AStarvedBlockStartsAtItsNextPacketWithAGapRequestFromZero) {
    Announce(1, true, kEvsBufferBytes);
    ASSERT_EQ(StartEvs(true), 0);
    const EvsBlock a = MakeEvsBlock(1, 900), b = MakeEvsBlock(2, 3000);
    SendWhole(a);
    const Delivered first = Next();
    ExpectBlock(first, a);
    // No buffer queued: dropped and logged. (One packet only: the log is the sign that
    // it was handled, so the buffer queued next cannot reach a packet meant to starve.)
    SendBlock(b, {0});
    ASSERT_TRUE(WaitFor([&] { return LogCount(kStarvedLine) == 1; }));
    ASSERT_EQ(stream_->QueueBuffer(first.handle), 0);
    SendBlock(b, {2});
    ASSERT_TRUE(WaitFor([&] { return !hal_.Resends().empty(); }));
    EXPECT_EQ(hal_.Resends().front(), (ResendCall{2, 0, 1, false}));
    SendBlock(b, {0, 1}, kGvspStatusPacketResend);
    SendBlock(b, {3, 4});
    ExpectBlock(Next(), b);
    EXPECT_EQ(LogCount(kStarvedLine), 1u);
}

// As above before the stream read any leader: the block's payloads and trailer are
// placed all the same (no type is known yet), so the resent first packets complete
// it at once and the next block follows, neither waiting for the block's expiry.
TEST_F(EvsReceiveTest, AStarvedBlockBeforeAnyLeaderIsAssembledFromItsNextPacket) {
    ASSERT_EQ(stream_->SetupResendRetryParams(10, 10.0, "", "", kSensorWidth, kSensorHeight), 0);
    Announce(2, true, kEvsBufferBytes);
    ASSERT_EQ(StartEvs(true), 0);
    // Taken back before any datagram came (the start queues every announced buffer).
    ASSERT_EQ(stream_->FlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT), 0);
    std::vector<BUFFER_HANDLE> taken;
    for (int i = 0; i < 2; ++i) taken.push_back(Next().handle);
    ASSERT_NE(taken[0], nullptr);
    ASSERT_NE(taken[1], nullptr);
    const uint64_t expiryMs = stream_->GetStreamInfo().m_bufferExpiryMs;
    ASSERT_GE(expiryMs, 200u);
    const EvsBlock a = MakeEvsBlock(1, 3000), b = MakeEvsBlock(2, 900);
    SendBlock(a, {0});
    ASSERT_TRUE(WaitFor([&] { return LogCount(kStarvedLine) == 1; }));
    for (auto h : taken) ASSERT_EQ(stream_->QueueBuffer(h), 0);
    SendBlock(a, {1, 2, 3, 4});
    SendBlock(a, {0}, kGvspStatusPacketResend);
    SendWhole(b);
    const auto start = std::chrono::steady_clock::now();
    const Delivered first = Next(expiryMs / 2), second = Next(expiryMs / 2);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ExpectBlock(first, a);
    ExpectBlock(second, b);
    EXPECT_LT(uint64_t(waited.count()), expiryMs);
    EXPECT_EQ(LogCount("200 GrabThreadResend(): Failed to parse GVSP payload! Error: -1003"), 0u);
    EXPECT_EQ(LogCount("200 GrabThreadResend(): Failed to parse GVSP trailer! Error: -1003"), 0u);
}

TEST_F(EvsReceiveTest, ALostBlockCountsEveryIdSinceTheLastFinished) {
    Announce(4, true, kEvsBufferBytes);
    ASSERT_EQ(StartEvs(true), 0);
    const EvsBlock a = MakeEvsBlock(1, 900), lost = MakeEvsBlock(4, 3000), next = MakeEvsBlock(5, 900);
    SendWhole(a);
    ExpectBlock(Next(), a);
    SendBlock(lost, {1, 2});  // its leader never comes
    SendWhole(next);
    ExpectBlock(Next(), next);
    EXPECT_EQ(Info64(STREAM_INFO_MISSED_IMAGE_COUNT), 3u);
    EXPECT_EQ(stream_->GetStreamInfo().m_cumulativeMissedImageCount.load(), 3u);
}

TEST_F(EvsReceiveTest, AnExtendedHeaderInAStandardStreamIsReportedAndUsed) {
    Announce(2, true, kEvsBufferBytes);
    ASSERT_EQ(StartEvs(true), 0);
    const EvsBlock b = MakeEvsBlock(1, 3000);
    SendBlock(b, {0});
    Send(WithExtendedHeader(b.Packet(1)));  // its payload lands where packet 1's belongs
    SendBlock(b, {2, 3});
    ExpectBlock(Next(), b);
    EXPECT_EQ(LogCount("200 GrabThreadResend(): Invalid packet header expected. EI bit = 0 received header = 1"), 1u);
    EXPECT_TRUE(hal_.Resends().empty());
}

TEST_F(EvsReceiveTest, NewestOnlyLeavesOnlyTheNewestBlockWaiting) {
    const int64_t newest = kNewestOnly;
    ASSERT_EQ(stream_->SetInfo(STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, &newest, sizeof newest), 0);
    Announce(3, true, kEvsBufferBytes);
    ASSERT_EQ(StartEvs(true), 0);
    const EvsBlock blocks[] = {MakeEvsBlock(1, 900), MakeEvsBlock(2, 1800), MakeEvsBlock(3, 700)};
    for (const EvsBlock& b : blocks) SendWhole(b);
    // Each older block goes back for refilling as a newer one is handed on.
    const auto newestWaits = [&] {
        for (BUFFER_HANDLE h : buffers_) {
            Buffer* b = HandleToBuffer(h);
            std::lock_guard<std::mutex> bl(b->infoLock);
            if (b->state.load() == BufferState::Output && b->frameId == 3) return true;
        }
        return false;
    };
    ASSERT_TRUE(WaitFor(newestWaits));
    EXPECT_EQ(Info64(STREAM_INFO_NUM_QUEUED), 2u);
    ExpectBlock(Next(), blocks[2]);
    EXPECT_EQ(Next(200).handle, nullptr);
}

// As it ends, a receive thread with resend gives back every block in flight: the
// event buffers to the event buffers' input, the consumer's buffers (RawFrameEncoded)
// through QueueBuffer, and its in-flight list is left empty. The stop's flush, which
// follows, would hide all of it: it is looked at from the thread's end.
TEST_F(EvsReceiveTest, AtItsEndTheResendThreadGivesBackEveryBlockInFlight) {
    for (const int64_t format : {kRawEncoded, kXytpFrame}) {
        SCOPED_TRACE(format == kRawEncoded ? "RawFrameEncoded" : "XYTPFrame");
        if (buffers_.empty())
            Announce(3, true, 64 * 1024);
        else
            for (BUFFER_HANDLE h : buffers_) ASSERT_EQ(stream_->QueueBuffer(h), 0);
        ASSERT_EQ(StartEvs(true, format), 0);
        BufferStateMachine& machine =
            format == kRawEncoded ? *stream_->GetBufferStateMachine() : stream_->EventBuffers();
        const uint64_t all = machine.GetAnnouncedCount();
        ASSERT_GE(all, 3u);
        SendBlock(MakeEvsBlock(1, 3000), {0, 1});
        SendBlock(MakeEvsBlock(2, 900), {0});
        ASSERT_TRUE(WaitFor([&] { return stream_->BlocksInFlight() == 2; }));
        ASSERT_EQ(machine.GetInputQueueCount(), all - 2);
        struct {
            bool ran = false;
            size_t inFlight = 0;
            uint64_t input = 0, inputOrFill = 0;
        } atEnd;
        stream_->SetReceiveEndObserverForTesting([&] {
            atEnd.ran = true;
            atEnd.inFlight = stream_->BlocksInFlight();
            atEnd.input = machine.GetInputQueueCount();
            atEnd.inputOrFill = machine.GetQueuedCount();
        });
        ASSERT_EQ(stream_->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), 0);
        stream_->SetReceiveEndObserverForTesting(nullptr);
        ASSERT_TRUE(atEnd.ran);
        EXPECT_EQ(atEnd.inFlight, 0u);
        EXPECT_EQ(atEnd.input, all) << "a block in flight was not given back";
        EXPECT_EQ(atEnd.inputOrFill, all) << "a buffer was left in the fill list";
    }
}

// ---- Without packet resend ----

TEST_F(EvsReceiveTest, ASpareBlockIsCopiedIntoAFreedBufferOrCountedLost) {
    Announce(1, true, kEvsBufferBytes);
    ASSERT_EQ(StartEvs(false), 0);
    const EvsBlock first = MakeEvsBlock(1, 900), dropped = MakeEvsBlock(2, 1800), spared = MakeEvsBlock(3, 2500);
    SendWhole(first);
    const Delivered d = Next();
    ExpectBlock(d, first);
    // No buffer queued: the block goes into the spare and is lost at its end.
    SendWhole(dropped);
    ASSERT_TRUE(WaitFor([&] { return Info64(STREAM_INFO_NUM_UNDERRUN) == 1; }));
    // A buffer queued while the spare fills takes the block at its end.
    SendBlock(spared, {0, 1});
    ASSERT_EQ(stream_->QueueBuffer(d.handle), 0);
    SendBlock(spared, {2, 3});
    ExpectBlock(Next(), spared);
    EXPECT_EQ(Info64(STREAM_INFO_NUM_UNDERRUN), 1u);
    EXPECT_TRUE(hal_.Resends().empty());
}

// Before the stream read any leader a block that lost its leader still ends at its
// trailer (lost: nothing says its shape), not at the next block or its expiry.
TEST_F(EvsReceiveTest, WithoutResendABlockBeforeAnyLeaderEndsAtItsTrailer) {
    ASSERT_EQ(stream_->SetupResendRetryParams(10, 10.0, "", "", kSensorWidth, kSensorHeight), 0);
    Announce(1, true, kEvsBufferBytes);
    ASSERT_EQ(StartEvs(false), 0);
    const uint64_t expiryMs = stream_->GetStreamInfo().m_bufferExpiryMs;
    ASSERT_GE(expiryMs, 200u);
    const EvsBlock lost = MakeEvsBlock(1, 3000), next = MakeEvsBlock(2, 900);
    SendBlock(lost, {1, 2, 3, 4});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(expiryMs / 2);
    // Lost in the spare or in the buffer, whichever the thread held when it came.
    const auto lostBlocks = [&] { return Info64(STREAM_INFO_NUM_UNDERRUN) + Info64(STREAM_INFO_MISSED_IMAGE_COUNT); };
    while (lostBlocks() == 0 && std::chrono::steady_clock::now() < deadline) Next(5);
    EXPECT_EQ(lostBlocks(), 1u) << "the block did not end at its trailer";
    EXPECT_EQ(LogCount("200 GrabThread(): Failed to parse GVSP trailer! Error: -1003"), 0u);
    SendWhole(next);
    ExpectBlock(Next(), next);
}

// A restarted stream knows no payload type before its own first leader: after an
// acquisition of blocks with chunks, a block whose leader is lost is read by its
// trailer's own type, so it completes once its leader is resent.
TEST_F(EvsReceiveTest, ARestartReadsItsFirstBlockWithoutTheLastAcquisitionsPayloadType) {
    constexpr uint16_t kImageWithChunks = 0x4001;
    Announce(3, true, kEvsBufferBytes);
    ASSERT_EQ(StartEvs(true), 0);
    const EvsBlock chunked = MakeEvsBlock(1, 3000);
    auto leader = chunked.Packet(0);
    Put16(leader, 10, kImageWithChunks);
    Send(leader);
    SendBlock(chunked, {1, 2, 3});
    auto trailer = GvspDatagram(0, 2, chunked.block, chunked.Trailer(), 16);
    Put16(trailer, 10, kImageWithChunks);
    Put32(trailer, 12, uint32_t(chunked.bytes.size()));
    Send(trailer);
    ASSERT_NE(Next().handle, nullptr) << "the block with chunks never came";
    ASSERT_EQ(stream_->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), 0);
    ASSERT_EQ(stream_->FlushQueue(ACQ_QUEUE_ALL_DISCARD), 0);
    for (auto h : buffers_) ASSERT_EQ(stream_->QueueBuffer(h), 0);

    ASSERT_EQ(StartEvs(true), 0);
    const EvsBlock plain = MakeEvsBlock(1, 3000);
    SendBlock(plain, {1, 2, 3, 4});
    SendBlock(plain, {0}, kGvspStatusPacketResend);
    ExpectBlock(Next(), plain);
    EXPECT_EQ(LogCount("200 GrabThreadResend(): Failed to parse GVSP trailer! Error: -1009"), 0u);
}

TEST_F(EvsReceiveTest, DirectPlacementCopesWithOvertakingAndResentPackets) {
    Announce(3, true, kEvsBufferBytes);
    ASSERT_EQ(StartEvs(false), 0);
    const EvsBlock b = MakeEvsBlock(1, 5000);
    Send(b.Packet(0));
    Send(b.Packet(1));
    auto foreign = b.Packet(2, kGvspStatusPacketResend);
    std::fill(foreign.begin() + 8, foreign.end(), 0xEE);
    Send(foreign);  // resent packets are never taken without resend
    SendBlock(b, {3, 2, 4, 5});
    ExpectBlock(Next(), b);
    EXPECT_EQ(LogCount("400 DataStreamGevUDPEvs::GrabThread(NC): Starting"), 1u);
    EXPECT_TRUE(hal_.Resends().empty());
}

TEST_F(EvsReceiveTest, WithoutResendANewerLeaderEndsABlockWhoseTrailerWasLost) {
    Announce(3, true, kEvsBufferBytes);
    ASSERT_EQ(StartEvs(false), 0);
    const EvsBlock b = MakeEvsBlock(1, 3000), c = MakeEvsBlock(2, 2000);
    SendBlock(b, {0, 1, 2, 3});
    SendWhole(c);
    const Delivered first = Next();
    ASSERT_NE(first.handle, nullptr);
    EXPECT_EQ(first.frameId, 1u);
    EXPECT_TRUE(std::equal(b.bytes.begin(), b.bytes.end(), first.bytes.begin()));
    ExpectBlock(Next(), c);
    EXPECT_TRUE(hal_.Resends().empty());
}

TEST_F(EvsReceiveTest, AnEventBlockWithHolesIsNotDecoded) {
    for (const bool resend : {false, true}) {
        SCOPED_TRACE(resend ? "with resend" : "without resend");
        if (buffers_.empty()) Announce(2, true, 64 * 1024);
        stream_->GetStreamInfo().m_cumulativeIncompleteImageCount = 0;
        // Decoded to records that are not compared with the sensor: the blocks'
        // bytes are no event data, and XYTPFrame would count their records outside
        // the sensor too.
        ASSERT_EQ(StartEvs(resend, kRawDecoded), 0);
        const EvsBlock b = MakeEvsBlock(1, 3000);
        SendBlock(b, {0, 1, 3, 4});  // payload 2 never comes
        SendWhole(MakeEvsBlock(2, 500));
        EXPECT_TRUE(WaitFor([&] { return stream_->GetStreamInfo().m_cumulativeIncompleteImageCount.load() == 1; }));
        ASSERT_EQ(stream_->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), 0);
    }
}

// The datagram sequences every GVSP receiver shares, as event blocks (one pixel
// wide, done at their trailer), through both receive threads: each row's blocks
// complete and byte-exact, in order, and no other block complete. A block after the
// row's last one ends the row.
TEST_F(EvsReceiveTest, TheSharedSequencesDeliverEachRowsBlocks) {
    namespace seq = tavric::testing::gvsp_sequences;
    const seq::Geometry g{kPayloadPerPacket, 5 * kPayloadPerPacket + 20, true};
    for (const bool resend : {false, true}) {
        for (const seq::Sequence& row : seq::Sequences(g)) {
            if (row.extendedIds) continue;  // the stream negotiated standard ids
            SCOPED_TRACE(::testing::Message() << row.name << (resend ? ", resend on" : ", resend off"));
            EXPECT_EQ(CompleteBlocksOf(row, g, kEvsBufferBytes, [&] { return StartEvs(resend); }), row.complete);
        }
    }
}

}  // namespace
}  // namespace GenTL
