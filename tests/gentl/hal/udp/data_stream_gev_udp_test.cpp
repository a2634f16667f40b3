// The UDP stream engine against a scripted camera on loopback: assembly, gap and
// tail requests, limits, stragglers, starvation, lost and incomplete blocks and the
// delivery order with resend; scattered assembly, mispredicted and lost packets,
// the spare buffer without; the start, stop and close rules.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "gentl/hal/gvsp_packet.h"
#include "tests/gentl/hal/udp/udp_stream_fixture.h"

namespace GenTL {
namespace {

using namespace tavric::testing;

constexpr const char* kStarved = "400 GrabThreadResend(): Grab thread starved of input image buffers";

void ExpectFrame(const Delivered& d, const Frame& f, bool complete) {
    ASSERT_NE(d.handle, nullptr) << "no frame " << f.block;
    EXPECT_EQ(d.frameId, f.block);
    EXPECT_EQ(d.incomplete, !complete) << "frame " << f.block;
    EXPECT_EQ(d.width, kWidth);
    EXPECT_EQ(d.height, kHeight);
    if (complete) {
        EXPECT_TRUE(d.bytes == f.image) << "frame " << f.block << " differs";
    }
}

// ---- With resend ----

TEST_F(UdpStreamTest, InOrderBlocksCompleteOnTheirLastPacketWithoutRequests) {
    Announce(3);
    ASSERT_EQ(Start(true), 0);
    EXPECT_TRUE(stream_->GetStreamInfo().m_packetResendEnable);
    for (uint16_t block = 1; block <= 3; ++block) {
        const Frame f = MakeFrame(block);
        SendAll(f);
        ExpectFrame(Next(), f, true);
    }
    EXPECT_EQ(stream_->GetStreamInfo().m_packetsPerBlock, kPacketsPerBlock);
    EXPECT_TRUE(hal_.Resends().empty());
    EXPECT_EQ(Info64(STREAM_INFO_MISSED_IMAGE_COUNT), 0u);
    EXPECT_EQ(Info64(STREAM_INFO_MISSED_PACKET_COUNT), 0u);
}

TEST_F(UdpStreamTest, GapIsRequestedOnceAndResentPacketsFillIt) {
    Announce(2);
    ASSERT_EQ(Start(true), 0);
    const Frame f = MakeFrame(1);
    SendPackets(f, {0, 1, 2, 5});
    SendPackets(f, {3, 4}, kGvspStatusPacketResend);
    SendPackets(f, {6, 7});
    ExpectFrame(Next(), f, true);
    // The next block shows no further request was made for the filled gap.
    const Frame g = MakeFrame(2);
    SendAll(g);
    ExpectFrame(Next(), g, true);
    EXPECT_EQ(hal_.Resends(), (std::vector<ResendCall>{{1, 3, 4, false}}));
}

// Payloads received in one batch to the places foreseen for the next packets: lost,
// reordered and duplicated ones (a duplicate with other bytes) come elsewhere and
// are moved, the frame byte for byte the camera's. The grab thread is held in its
// log line for a duplicate leader while the rest of the block is queued, so one
// batch brings it all.
TEST_F(UdpStreamTest, LostAndReorderedPacketsOfABatchEndAtTheirOwnPlaces) {
    const struct {
        const char* name;
        std::vector<uint32_t> sent, resent;  // after the leader
    } cases[] = {
        {"in order", {1, 2, 3, 4, 5, 6, 7}, {}},
        {"one lost", {1, 3, 4, 5, 6, 7}, {2}},
        {"two lost", {2, 3, 5, 6, 7}, {1, 4}},
        {"a reorder and a loss", {2, 1, 4, 6, 7}, {3, 5}},
        {"an early packet, then a loss", {1, 6, 3, 4, 7}, {2, 5}},
        {"a duplicate behind an early packet", {1, 5, 2, 5, 3, 4, 6, 7}, {}},
    };
    // Shared with the tap, which outlives a failed assertion until the tear-down.
    struct Hold {
        std::mutex m;
        std::condition_variable cv;
        bool held = false, release = false;
    };
    const auto hold = std::make_shared<Hold>();
    std::mutex& m = hold->m;
    std::condition_variable& cv = hold->cv;
    bool& held = hold->held;
    bool& release = hold->release;
    udp_engine::SetTapForTesting([hold](int, const std::string& line) {
        if (line != "GrabThreadResend(): Duplicate packet received") return;
        std::unique_lock<std::mutex> g(hold->m);
        hold->held = true;
        hold->cv.notify_all();
        hold->cv.wait_for(g, std::chrono::seconds(5), [&] { return hold->release; });
    });
    Announce(2);
    ASSERT_EQ(Start(true), 0);
    uint16_t block = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Frame f = MakeFrame(block++);
        {
            std::lock_guard<std::mutex> g(m);
            held = release = false;
        }
        SendPackets(f, {0, 0});
        {
            std::unique_lock<std::mutex> g(m);
            ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&] { return held; })) << "never held";
        }
        std::set<uint32_t> sent;
        for (uint32_t id : c.sent) {
            auto p = f.Packet(id);
            if (!sent.insert(id).second) std::fill(p.begin() + 8, p.end(), 0xEE);  // a second copy
            Send(p);
        }
        {
            std::lock_guard<std::mutex> g(m);
            release = true;
            cv.notify_all();
        }
        for (uint32_t id : c.resent) Send(f.Packet(id, kGvspStatusPacketResend));
        const Delivered d = Next();
        ExpectFrame(d, f, true);
        if (d.handle) ASSERT_EQ(stream_->QueueBuffer(d.handle), 0);
    }
    {
        std::lock_guard<std::mutex> g(m);
        release = true;
        cv.notify_all();
    }
    udp_engine::SetTapForTesting(nullptr);
}

TEST_F(UdpStreamTest, NewerBlockAsksForTheTailAndDeliveryKeepsFirstPacketOrder) {
    Announce(3);
    // A resend window of a second, so block 1 does not expire meanwhile.
    ASSERT_EQ(stream_->SetupResendRetryParams(10, 10.0, "", "", 0, 0), 0);
    ASSERT_EQ(Start(true), 0);
    const Frame one = MakeFrame(1), two = MakeFrame(2);
    SendPackets(one, {0, 1});
    SendAll(two);  // complete first, but behind block 1
    Delivered early = Next(30);
    EXPECT_EQ(early.handle, nullptr) << "block " << early.frameId << " overtook block 1";
    SendPackets(one, {2, 3, 4, 5, 6, 7}, kGvspStatusPacketResend);
    ExpectFrame(Next(), one, true);
    ExpectFrame(Next(), two, true);
    const auto resends = hal_.Resends();
    ASSERT_FALSE(resends.empty());
    EXPECT_EQ(resends[0], (ResendCall{1, 2, 0xFFFFFF, false}));
}

TEST_F(UdpStreamTest, RequestsPerImageAreLimitedAndAHoledBlockIsDeliveredIncomplete) {
    Announce(2);
    stream_->GetStreamInfo().m_maxResendRequestsPerImage = 2;
    ASSERT_EQ(Start(true), 0);
    const uint64_t incompleteBefore = Info64(STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT);
    const Frame f = MakeFrame(1);
    SendPackets(f, {0, 2, 4, 6, 7});  // holes at 1, 3 and 5; nobody answers
    const Delivered d = Next();
    ExpectFrame(d, f, false);
    EXPECT_EQ(Info64(STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT), incompleteBefore + 1);
    // The received payloads sit at their offsets.
    for (uint32_t id : {2u, 4u, 6u}) {
        const auto want = f.Bytes(id);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), d.bytes.begin() + long((id - 1) * kPayloadPerPacket)));
    }
    // Two gap requests, each re-sent by the timer at most resend-attempts times.
    std::vector<ResendCall> distinct;
    for (const auto& c : hal_.Resends())
        if (std::find(distinct.begin(), distinct.end(), c) == distinct.end()) distinct.push_back(c);
    EXPECT_EQ(distinct.size() >= 2 ? std::vector<ResendCall>(distinct.begin(), distinct.begin() + 2) : distinct,
              (std::vector<ResendCall>{{1, 1, 1, false}, {1, 3, 3, false}}));
    for (const auto& c : distinct) EXPECT_NE(c, (ResendCall{1, 5, 5, false})) << "third gap requested";
    const uint32_t attempts = stream_->GetStreamInfo().m_resendAttempts;
    const auto all = hal_.Resends();
    EXPECT_LE(std::count(all.begin(), all.end(), ResendCall{1, 1, 1, false}), long(1 + attempts));
}

TEST_F(UdpStreamTest, StragglersOfAFinishedBlockAreDropped) {
    Announce(2);
    ASSERT_EQ(Start(true), 0);
    const Frame one = MakeFrame(1);
    SendAll(one);
    ExpectFrame(Next(), one, true);
    SendPackets(one, {0, 1, 7});  // a straggler of the finished block
    const Frame two = MakeFrame(2);
    SendAll(two);
    ExpectFrame(Next(), two, true);
    EXPECT_EQ(Next(50).handle, nullptr);
    EXPECT_EQ(Info64(STREAM_INFO_MISSED_IMAGE_COUNT), 0u);
}

TEST_F(UdpStreamTest, StarvationIsLoggedOncePerEpisode) {
    Announce(1);
    ASSERT_EQ(Start(true), 0);
    // The engine has handled every datagram up to block's first packet.
    const auto handledUpTo = [this](uint64_t block) {
        for (int i = 0; i < 400 && stream_->GetStreamInfo().m_expectedBlockId != block; ++i) Next(5);
        return stream_->GetStreamInfo().m_expectedBlockId == block;
    };
    const Frame one = MakeFrame(1);
    SendAll(one);
    const Delivered d = Next();
    ExpectFrame(d, one, true);
    SendAll(MakeFrame(2));  // no buffer: all eight packets dropped
    SendAll(MakeFrame(3));
    const Frame four = MakeFrame(4);
    SendPackets(four, {0});
    ASSERT_TRUE(handledUpTo(4));
    EXPECT_EQ(LogCount(kStarved), 1u);
    // Block 4 after the buffer came back is assembled whole.
    ASSERT_EQ(stream_->QueueBuffer(d.handle), 0);
    SendAll(four);
    ExpectFrame(Next(), four, true);
    SendAll(MakeFrame(5));  // a second episode
    SendPackets(MakeFrame(6), {0});
    ASSERT_TRUE(handledUpTo(6));
    EXPECT_EQ(LogCount(kStarved), 2u);
}

TEST_F(UdpStreamTest, BlockWithoutLeaderIsRequeuedAndCounted) {
    Announce(1);
    ASSERT_EQ(Start(true), 0);
    const uint64_t totalBefore = Info64(STREAM_INFO_TOTAL_MISSED_IMAGE_COUNT);
    const Frame one = MakeFrame(1);
    SendAll(one);
    const Delivered first = Next();
    ExpectFrame(first, one, true);
    ASSERT_EQ(stream_->QueueBuffer(first.handle), 0);
    SendPackets(MakeFrame(2), {1, 2, 3, 4, 5, 6});  // leader and trailer lost, no answer
    // The only buffer comes back to the input queue when block 2 expires; block 3 uses it.
    const Frame three = MakeFrame(3);
    Delivered d;
    for (int i = 0; i < 100 && !d.handle; ++i) {
        SendAll(three);
        d = Next(30);
    }
    ExpectFrame(d, three, true);
    EXPECT_EQ(Info64(STREAM_INFO_MISSED_IMAGE_COUNT), 1u);
    EXPECT_EQ(Info64(STREAM_INFO_TOTAL_MISSED_IMAGE_COUNT), totalBefore + 1);
}

TEST_F(UdpStreamTest, BlockWhosePacketsAllFailedDoesNotHoldBackNewerOnes) {
    Announce(2);
    ASSERT_EQ(Start(true), 0);
    // No leader ever came, so no payload type: every payload fails to parse.
    SendPackets(MakeFrame(1), {1, 2, 3});
    const Frame two = MakeFrame(2);
    SendAll(two);
    ExpectFrame(Next(), two, true);
}

TEST_F(UdpStreamTest, BufferTakenBackWhileInFlightIsNeverDelivered) {
    Announce(1);
    ASSERT_EQ(Start(true), 0);
    const Frame one = MakeFrame(1);
    SendPackets(one, {0, 1, 2});
    // Wait until the engine holds the buffer, then take it back.
    GC_ERROR rc = -1;
    for (int i = 0; i < 200 && rc != 0; ++i) {
        if (Next(5).handle) FAIL() << "delivered early";
        Buffer* b = HandleToBuffer(buffers_[0]);
        if (b->state.load() == BufferState::Fill) rc = stream_->QueueBuffer(buffers_[0]);
    }
    ASSERT_EQ(rc, 0);
    SendPackets(one, {3, 4, 5, 6, 7});
    const Frame two = MakeFrame(2);
    Delivered d;
    for (int i = 0; i < 100 && !d.handle; ++i) {
        SendAll(two);
        d = Next(30);
    }
    ExpectFrame(d, two, true);
}

// A buffer taken back from the engine while its block is in flight may still be
// written by the engine (its payloads land straight in place): moved to the announced
// set, it is not revoked while the stream grabs (-1022), the rest of its block that
// comes later lands in live memory (an ASan build reports a write to freed memory),
// and after the stop it is revoked; the other buffer, never the engine's, goes at once.
TEST_F(UdpStreamTest, BufferTakenBackWhileInFlightIsRevokedOnlyOnceStopped) {
    for (bool resend : {true, false}) {
        SCOPED_TRACE(resend ? "resend" : "no resend");
        Announce(2);
        ASSERT_EQ(Start(resend), 0);
        const Frame one = MakeFrame(1);
        SendPackets(one, {0, 1, 2});
        Buffer* b = HandleToBuffer(buffers_[0]);
        for (int i = 0; i < 200 && b->state.load() != BufferState::Fill; ++i) Next(5);
        ASSERT_EQ(b->state.load(), BufferState::Fill);
        ASSERT_EQ(stream_->QueueBuffer(buffers_[0]), 0);
        ASSERT_EQ(stream_->FlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT), 0);
        ASSERT_EQ(stream_->FlushQueue(ACQ_QUEUE_OUTPUT_DISCARD), 0);
        EXPECT_EQ(stream_->RevokeBuffer(buffers_[0], nullptr, nullptr), GC_ERR_BUSY);
        EXPECT_EQ(stream_->RevokeBuffer(buffers_[1], nullptr, nullptr), 0);
        SendPackets(one, {3, 4, 5, 6, 7});
        EXPECT_EQ(Next(100).handle, nullptr) << "nothing is queued to deliver into";
        ASSERT_EQ(stream_->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), 0);
        ASSERT_EQ(stream_->FlushQueue(ACQ_QUEUE_ALL_DISCARD), 0);
        EXPECT_EQ(stream_->RevokeBuffer(buffers_[0], nullptr, nullptr), 0);
        buffers_.clear();
    }
}

TEST_F(UdpStreamTest, StopGivesInFlightBuffersBackWithResendAndDiscardsThemWithout) {
    for (bool resend : {true, false}) {
        SCOPED_TRACE(resend ? "resend" : "no resend");
        if (!buffers_.empty()) {
            stream_->FlushQueue(ACQ_QUEUE_ALL_DISCARD);
            for (auto h : buffers_) ASSERT_EQ(stream_->RevokeBuffer(h, nullptr, nullptr), 0);
            buffers_.clear();
        }
        Announce(1);
        ASSERT_EQ(Start(resend), 0);
        SendPackets(MakeFrame(1), {0, 1});
        Buffer* b = HandleToBuffer(buffers_[0]);
        for (int i = 0; i < 200 && b->state.load() != BufferState::Fill; ++i) Next(5);
        ASSERT_EQ(b->state.load(), BufferState::Fill);
        ASSERT_EQ(stream_->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), 0);
        EXPECT_EQ(b->state.load(), resend ? BufferState::Queued : BufferState::Announced);
        EXPECT_FALSE(stream_->IsGrabbing());
    }
}

// ---- Without resend ----

TEST_F(UdpStreamTest, WithoutResendInOrderBlocksAreScatteredInPlace) {
    Announce(2);
    ASSERT_EQ(Start(false), 0);
    EXPECT_FALSE(stream_->GetStreamInfo().m_packetResendEnable);
    for (uint16_t block = 1; block <= 4; ++block) {
        const Frame f = MakeFrame(block);
        SendAll(f);
        const Delivered d = Next();
        ExpectFrame(d, f, true);
        ASSERT_EQ(stream_->QueueBuffer(d.handle), 0);
    }
    EXPECT_EQ(stream_->GetStreamInfo().m_packetsPerBlock, 0u);
    EXPECT_EQ(stream_->GetStreamInfo().m_expectedBlockId, 5u);
    EXPECT_TRUE(hal_.Resends().empty());
}

TEST_F(UdpStreamTest, WithoutResendALostPacketMovesTheNextToItsOffset) {
    Announce(1);
    ASSERT_EQ(Start(false), 0);
    const Frame f = MakeFrame(1);
    SendPackets(f, {0, 1, 3, 4, 5, 6, 7});  // packet 2 lost
    const Delivered d = Next();
    ExpectFrame(d, f, false);
    for (uint32_t id : {1u, 3u, 4u, 5u, 6u}) {
        const auto want = f.Bytes(id);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), d.bytes.begin() + long((id - 1) * kPayloadPerPacket)))
            << "packet " << id;
    }
    EXPECT_TRUE(hal_.Resends().empty());
}

TEST_F(UdpStreamTest, WithoutResendADuplicateIsNotCountedAsTheLostPacket) {
    Announce(1);
    ASSERT_EQ(Start(false), 0);
    const Frame f = MakeFrame(1);
    SendPackets(f, {0, 1, 2, 2, 4, 5, 6, 7});  // 3 lost, 2 twice
    const Delivered d = Next();
    ExpectFrame(d, f, false);
    EXPECT_EQ(LogCount("400 GrabThread(NC): Duplicate packet received"), 1u);
}

TEST_F(UdpStreamTest, WithoutResendANewerBlockEndsTheCurrentOneAndIsHandledFirst) {
    Announce(2);
    ASSERT_EQ(Start(false), 0);
    const Frame one = MakeFrame(1), two = MakeFrame(2);
    SendPackets(one, {0, 1, 2});  // its trailer never comes
    SendAll(two);
    ExpectFrame(Next(), one, false);
    ExpectFrame(Next(), two, true);
}

TEST_F(UdpStreamTest, WithoutResendResentPacketsAreDropped) {
    Announce(1);
    ASSERT_EQ(Start(false), 0);
    const Frame f = MakeFrame(1);
    SendPackets(f, {0, 1, 2});
    SendPackets(f, {3}, kGvspStatusPacketResend);
    SendPackets(f, {4, 5, 6, 7});
    const Delivered d = Next();
    ExpectFrame(d, f, false);
    const auto want = f.Bytes(4);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), d.bytes.begin() + long(3 * kPayloadPerPacket)));
}

TEST_F(UdpStreamTest, WithoutResendAFrameWithoutBufferGoesToTheSpareAndIsCountedLost) {
    Announce(1, false);
    ASSERT_EQ(Start(false), 0);
    SendAll(MakeFrame(1));
    for (int i = 0; i < 200 && Info64(STREAM_INFO_NUM_UNDERRUN) == 0; ++i) Next(5);
    EXPECT_EQ(Info64(STREAM_INFO_NUM_UNDERRUN), 1u);
    // Reception went on: once a buffer is queued, whole frames arrive in it (a frame
    // begun in the spare is copied over).
    ASSERT_EQ(stream_->QueueBuffer(buffers_[0]), 0);
    bool whole = false;
    for (uint16_t block = 2; block < 12 && !whole; ++block) {
        const Frame f = MakeFrame(block);
        SendAll(f);
        const Delivered d = Next(500);
        if (!d.handle) continue;
        whole = d.frameId == block && !d.incomplete && d.bytes == f.image;
        ASSERT_EQ(stream_->QueueBuffer(d.handle), 0);
    }
    EXPECT_TRUE(whole);
    EXPECT_EQ(Info64(STREAM_INFO_NUM_UNDERRUN), 1u);
}

TEST_F(UdpStreamTest, WithResendABlockThatNeverFindsABufferIsAnUnderrun) {
    // Counted as the loop without resend counts its spare's lost blocks: once the
    // camera's next block came (the last one sent may still find a buffer).
    Announce(1);
    ASSERT_EQ(Start(true), 0);
    const Frame first = MakeFrame(1);
    SendAll(first);
    ExpectFrame(Next(), first, true);  // held: no buffer is queued from here on
    for (uint16_t block = 2; block <= 4; ++block) SendAll(MakeFrame(block));
    for (int i = 0; i < 200 && Info64(STREAM_INFO_NUM_UNDERRUN) < 2; ++i) Next(5);
    EXPECT_EQ(Info64(STREAM_INFO_NUM_UNDERRUN), 2u);
}

// A stream started with no buffer queued, whose block expiry is far from the
// waits of its tests (a resend window of a second).
class UdpStreamUnfedTest : public UdpStreamTest {
protected:
    // Announces count buffers without queuing them and starts: the block expiry.
    uint64_t StartUnfed(bool resend, int count) {
        EXPECT_EQ(stream_->SetupResendRetryParams(10, 10.0, "", "", 0, 0), 0);
        Announce(count, false);
        EXPECT_EQ(Start(resend), 0);
        const uint64_t expiryMs = stream_->GetStreamInfo().m_bufferExpiryMs;
        EXPECT_GE(expiryMs, 200u);
        start_ = std::chrono::steady_clock::now();
        return expiryMs;
    }
    void QueueAll() {
        for (auto h : buffers_) ASSERT_EQ(stream_->QueueBuffer(h), 0);
    }
    // Since the start.
    uint64_t WaitedMs() const {
        return uint64_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
    }
    std::chrono::steady_clock::time_point start_;
};

// The stream never read a leader (its first block found no buffer): the block's
// payloads and trailer are placed all the same, so the block completes once its
// first packets are resent and never holds up the block behind it until its expiry.
TEST_F(UdpStreamUnfedTest, WithResendABufferQueuedInABlockBeforeAnyLeaderAssemblesIt) {
    constexpr const char* kPayloadRefused = "200 GrabThreadResend(): Failed to parse GVSP payload! Error: -1003";
    const uint64_t expiryMs = StartUnfed(true, 2);
    const Frame one = MakeFrame(1), two = MakeFrame(2);
    SendPackets(one, {0, 1, 2});
    for (int i = 0; i < 400 && LogCount(kStarved) == 0; ++i) Next(5);
    ASSERT_EQ(LogCount(kStarved), 1u);
    QueueAll();
    SendPackets(one, {3, 4, 5, 6, 7});
    SendPackets(one, {0, 1, 2}, kGvspStatusPacketResend);
    SendAll(two);
    const Delivered first = Next(expiryMs / 2), second = Next(expiryMs / 2);
    ExpectFrame(first, one, true);
    ExpectFrame(second, two, true);
    EXPECT_LT(WaitedMs(), expiryMs);
    EXPECT_EQ(LogCount(kPayloadRefused), 0u);
}

// Without resend a block without its leader is lost (nothing says its image's
// shape), but it ends at its trailer before the stream's first leader too, and a
// buffer queued while the spare holds a block takes that block and the next whole.
TEST_F(UdpStreamUnfedTest, WithoutResendBlocksBeforeAnyLeaderEndAtOnce) {
    constexpr const char* kTrailerRefused = "200 GrabThread(): Failed to parse GVSP trailer! Error: -1003";
    const uint64_t expiryMs = StartUnfed(false, 3);
    const Frame one = MakeFrame(1), two = MakeFrame(2), three = MakeFrame(3);
    SendPackets(one, {1, 2, 3, 4, 5, 6, 7});  // its leader lost, no buffer queued
    for (int i = 0; i < 400 && Info64(STREAM_INFO_NUM_UNDERRUN) == 0 && WaitedMs() < expiryMs / 2; ++i) Next(5);
    EXPECT_EQ(Info64(STREAM_INFO_NUM_UNDERRUN), 1u) << "block 1 did not end at its trailer";
    EXPECT_EQ(LogCount(kTrailerRefused), 0u);
    SendPackets(two, {0, 1, 2});  // into the spare
    QueueAll();
    SendPackets(two, {3, 4, 5, 6, 7});
    SendAll(three);
    const Delivered second = Next(expiryMs / 2), third = Next(expiryMs / 2);
    ExpectFrame(second, two, true);  // copied over from the spare
    ExpectFrame(third, three, true);
    EXPECT_LT(WaitedMs(), expiryMs);
}

// A restarted stream knows no payload type before its own first leader: an
// acquisition of image blocks with chunks, then one of plain image blocks whose
// first leader is lost. Its trailer (shorter than the last acquisition's type has
// it) is read by its own type, so the block ends at it and, with resend, completes
// once its leader is resent.
TEST_F(UdpStreamTest, ARestartReadsItsFirstBlocksWithoutTheLastAcquisitionsPayloadType) {
    constexpr uint16_t kImageWithChunks = 0x4001;
    for (const bool resend : {true, false}) {
        SCOPED_TRACE(resend ? "with resend" : "without resend");
        const std::string refused = std::string("200 ") + (resend ? "GrabThreadResend()" : "GrabThread()") +
                                    ": Failed to parse GVSP trailer! Error: -1009";
        if (buffers_.empty()) Announce(3);
        ASSERT_EQ(Start(resend), 0);
        const Frame chunked = MakeFrame(1);
        auto leader = chunked.Packet(0);
        Put16(leader, 10, kImageWithChunks);
        Send(leader);
        for (uint32_t id = 1; id < kPacketsPerBlock - 1; ++id) Send(chunked.Packet(id));
        auto trailer = GvspDatagram(0, 2, chunked.block, kPacketsPerBlock - 1, 16);
        Put16(trailer, 10, kImageWithChunks);
        Put32(trailer, 12, kHeight);
        Send(trailer);
        const Delivered first = Next();
        ASSERT_NE(first.handle, nullptr) << "the block with chunks never came";
        ASSERT_EQ(stream_->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), 0);
        ASSERT_EQ(stream_->FlushQueue(ACQ_QUEUE_ALL_DISCARD), 0);
        for (auto h : buffers_) ASSERT_EQ(stream_->QueueBuffer(h), 0);

        ASSERT_EQ(Start(resend), 0);
        const Frame plain = MakeFrame(1), next = MakeFrame(2);
        SendPackets(plain, {1, 2, 3, 4, 5, 6, 7});
        if (resend) {
            SendPackets(plain, {0}, kGvspStatusPacketResend);
            ExpectFrame(Next(), plain, true);
        } else {
            SendAll(next);
            ExpectFrame(Next(), next, true);
            EXPECT_EQ(Info64(STREAM_INFO_MISSED_IMAGE_COUNT), 1u);
        }
        EXPECT_EQ(LogCount(refused), 0u);
        ASSERT_EQ(stream_->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), 0);
        ASSERT_EQ(stream_->FlushQueue(ACQ_QUEUE_ALL_DISCARD), 0);
        for (auto h : buffers_) ASSERT_EQ(stream_->QueueBuffer(h), 0);
    }
}

// ---- Start, stop and close ----

TEST_F(UdpStreamTest, OperationRulesAndTheirTexts) {
    Announce(1);
    EXPECT_EQ(stream_->Open(nullptr), GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(
        IsErrorLine(StoredEntries()[0].message, "GenTL::DataStreamGevUDP::Open", "DataStreamGevUDP is already open"));
    EXPECT_EQ(Start(true, ACQ_START_FLAGS(2)), GC_ERR_INVALID_INDEX);
    EXPECT_TRUE(IsErrorLine(StoredEntries()[0].message, "GenTL::DataStreamGevUDP::StartAcquisition",
                            "iStartFlags must be one of: ACQ_START_FLAGS_DEFAULT, ACQ_START_FLAGS_GVSP_LEGACY_ID"));
    EXPECT_EQ(stream_->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 0), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(stream_->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), GC_ERR_RESOURCE_IN_USE);
    ASSERT_EQ(Start(true), 0);
    EXPECT_EQ(Start(true), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(stream_->Close(), GC_ERR_RESOURCE_IN_USE);
    GC_ERROR stopKill = stream_->StopAcquisition(ACQ_STOP_FLAGS_KILL);
    EXPECT_EQ(stopKill, GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(stream_->StopAcquisition(ACQ_STOP_FLAGS(7)), GC_ERR_INVALID_INDEX);
    BUFFER_HANDLE h = nullptr;
    EXPECT_EQ(stream_->AllocAndAnnounceBuffer(64, nullptr, &h), GC_ERR_BUSY);
    EXPECT_TRUE(stream_->IsGrabbing());
    ASSERT_EQ(stream_->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), 0);
    ASSERT_EQ(stream_->Close(), 0);
    EXPECT_EQ(stream_->StartAcquisition(ACQ_START_FLAGS_DEFAULT, 1), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(stream_->SetupResendRetryParams(0, 0.0, "", "", 0, 0), GC_ERR_INVALID_HANDLE);
    ASSERT_EQ(stream_->Open(nullptr), 0);
}

TEST_F(UdpStreamTest, LegacyStartFlagIsAcceptedAndTheCamerasIdFormIsUsed) {
    for (uint32_t configuration : {0x40000000u, 0u}) {
        SCOPED_TRACE(configuration);
        stream_->Close();
        stream_->Open(nullptr);           // a new HAL reads the camera again
        hal_.SetReg(0x0000, 0x00020001);  // GigE Vision 2.1, offers 16-bit ids too
        hal_.SetReg(0x0960, configuration);
        if (buffers_.empty()) Announce(1);
        ASSERT_EQ(Start(true), 0);
        EXPECT_EQ(stream_->GetStreamInfo().m_extendedId, configuration != 0);
        ASSERT_EQ(stream_->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), 0);
    }
    ASSERT_EQ(Start(true, ACQ_START_FLAGS(1001)), 0);
    EXPECT_FALSE(stream_->GetStreamInfo().m_extendedId);
    const Frame f = MakeFrame(1);
    SendAll(f);
    ExpectFrame(Next(), f, true);
}

TEST_F(UdpStreamTest, PacketSizeWithoutPayloadRoomIsRefusedBeforeAnyThread) {
    Announce(1);
    for (uint32_t size : {36u, 0u}) {
        SCOPED_TRACE(size);
        hal_.SetReg(0x0D04, 0x40000000 | size);  // SCPS
        const GC_ERROR rc = Start(true);
        EXPECT_NE(rc, 0);
        EXPECT_FALSE(stream_->IsGrabbing());
        EXPECT_EQ(hal_.Reg(0x0D00), 0u) << "stream channel left running";
    }
    hal_.SetReg(0x0D04, 0x400005DC);
    ASSERT_EQ(Start(true), 0);
}

TEST(UdpStreamFactory, StreamSlotZeroIsTheUdpEngine) {
    RegisterDataStreamGevUDP();
    NullHal hal;
    Device device;
    DEV_HANDLE hDevice = nullptr;
    ASSERT_EQ(CreateHandle(reinterpret_cast<GenTLHandle**>(&hDevice), static_cast<IDevice*>(&device)), 0);
    ModuleArgs args;
    args.hal = &hal;
    args.parentDevice = hDevice;
    args.accessFlag = DEVICE_ACCESS_CONTROL;
    std::unique_ptr<IDataStream> s(MakeStream(ModuleClass::kStreamUdp, args));
    EXPECT_NE(dynamic_cast<DataStreamGevUDP*>(s.get()), nullptr);
    s.reset();
    DeleteHandle(hDevice);
}

}  // namespace
}  // namespace GenTL

namespace GenTL {
namespace {

// Calls a careless consumer makes, each refused with its error and nothing changed:
// an empty buffer, the same memory announced twice, a revoked handle asked about
// (after its record could have been reused by a newer buffer).
TEST_F(UdpStreamTest, CarelessBufferCallsAreRefused) {
    BUFFER_HANDLE h = nullptr;
    EXPECT_EQ(stream_->AllocAndAnnounceBuffer(0, nullptr, &h), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(h, nullptr);
    std::vector<uint8_t> memory(kImageBytes);
    BUFFER_HANDLE first = nullptr, second = nullptr;
    ASSERT_EQ(stream_->AnnounceBuffer(memory.data(), memory.size(), nullptr, &first), 0);
    EXPECT_EQ(stream_->AnnounceBuffer(memory.data(), memory.size(), nullptr, &second), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(second, nullptr);
    ASSERT_EQ(stream_->RevokeBuffer(first, nullptr, nullptr), 0);
    std::vector<BUFFER_HANDLE> newer(8);
    for (auto& n : newer) ASSERT_EQ(stream_->AllocAndAnnounceBuffer(kImageBytes, nullptr, &n), 0);
    for (auto n : newer) EXPECT_NE(n, first) << "a revoked handle came back";
    void* base = nullptr;
    size_t size = sizeof base;
    INFO_DATATYPE type = 0;
    EXPECT_EQ(stream_->GetBufferInfo(first, BUFFER_INFO_BASE, &type, &base, &size), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(base, nullptr);
    for (auto n : newer) ASSERT_EQ(stream_->RevokeBuffer(n, nullptr, nullptr), 0);
}

}  // namespace
}  // namespace GenTL
