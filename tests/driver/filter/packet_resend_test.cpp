// Resend requests and the timers of blocks in assembly, over a loop wire on the
// manual clock: the frames byte for byte in both forms, their repeats and their
// end, the inter-packet timer's tail request and last pass, the expiry, a pause
// and a restart; and the whole path on three threads with random loss.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "driver/filter/image_buffer_descriptor.h"
#include "driver/filter/packet_resend.h"
#include "driver/filter/reassembly.h"
#include "stream_harness.h"

namespace lwf::testing {
namespace {

using namespace std::chrono_literals;

// The size counts the 20-byte IP and 8-byte UDP headers, so a payload packet carries 92 - 28 - 8 =
// 56 image bytes with the standard GVSP header and 92 - 28 - 20 = 44 with the extended one.
constexpr uint32_t kPacketSize = 92;

// Reads two bytes in network order with no bounds check, so the caller must know the frame reaches
// at + 1.
uint16_t Be16(const Frame& f, size_t at) { return static_cast<uint16_t>(f[at] << 8 | f[at + 1]); }
uint32_t Be32(const Frame& f, size_t at) { return static_cast<uint32_t>(Be16(f, at)) << 16 | Be16(f, at + 2); }

// The i >> 7 term breaks the 256-byte period that i * 3 alone would have: bytes i and i + 256
// differ by 2, so a payload copied 256 bytes off its place is noticed.
uint8_t ImageByte(uint64_t block, size_t i) { return static_cast<uint8_t>(block * 5 + i * 3 + (i >> 7)); }

// One decoded packet-resend command sent by the driver.
struct Resend {
    uint64_t block;
    uint32_t first, last;
};

// Picks the resend commands out of all sent frames by their fixed offsets. The GVCP header starts
// at 42, after 14 bytes of Ethernet, 20 of IP and 8 of UDP.
std::vector<Resend> ResendsIn(const std::vector<Frame>& sent) {
    std::vector<Resend> out;
    for (const Frame& f : sent) {
        // The length test must stand first, because it keeps the command read at 44 inside short
        // frames.
        if (f.size() < 62 || Be16(f, 44) != 0x0040) continue;
        // The 0x10 flag marks extended ids: the block id then takes eight bytes at 62, behind the
        // packet range. Without it the id is the 16-bit field at 52, and just the low 24 bits of
        // the last packet id count.
        if (f[43] & 0x10)
            out.push_back({static_cast<uint64_t>(Be32(f, 62)) << 32 | Be32(f, 66), Be32(f, 54), Be32(f, 58)});
        else
            out.push_back({Be16(f, 52), Be32(f, 54), Be32(f, 58) & 0xFFFFFF});
    }
    return out;
}

// Drives one stream of small blocks by hand. Start must run first, since the block's layout, the
// image size and the mark that Sent counts from depend on it; after that tests queue memory, send
// chosen packet ids and move the clock.
class PacketResendTest : public StreamHarness {
protected:
    // An ASSERT that fails here returns from Start alone, and the test body runs on. Whatever
    // packet size the caller gave is replaced by kPacketSize, because Chunk computes with that
    // constant.
    void Start(Enable e) {
        e.packetSize = kPacketSize;
        ASSERT_EQ(EnableStream(e), STATUS_SUCCESS);
        StartAssembly();
        stream_ = StreamOf(&file_);
        ASSERT_NE(stream_, nullptr);
        packets_ = e.numPackets;
        // Taken last, so that frames sent while the stream was being set up, or by an earlier
        // stream of the same test, stay out of Sent.
        sentBefore_ = wire_.Sent().size();
    }
    size_t Chunk() const { return kPacketSize - 28 - (extended_ ? 20 : 8); }
    // Leader and trailer carry no image bytes: 8 packets give 6 * 56 = 336 bytes, or 6 * 44 = 264
    // with extended ids.
    uint32_t ImageSize() const { return static_cast<uint32_t>(Chunk() * (packets_ - 2)); }
    // The size follows packets_ and extended_ as they stand at the call, so set both before
    // queueing. The returned reference stays good while more are queued, because a deque does not
    // move its elements on emplace_back.
    Pending& QueueAt(int slot) {
        return kept_.emplace_back(Queue(kRegionBase + slot * kImageBytes, nullptr, 368, ImageSize()));
    }
    // Payload ids start at 1, so id 3 carries the bytes from (3 - 1) * 56 = 112 on.
    Frame Payload(uint64_t block, uint32_t id) {
        std::vector<uint8_t> bytes(Chunk());
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = ImageByte(block, (id - 1) * Chunk() + i);
        return gvsp::PayloadPacket(block, id, bytes, extended_);
    }
    Frame PacketOf(uint64_t block, uint32_t id) {
        if (id == 0) return gvsp::LeaderPacket(block, {}, extended_);
        if (id == packets_ - 1) return gvsp::TrailerPacket(block, id, 1, 0, 0, extended_);
        return Payload(block, id);
    }
    // Both ends are included and each packet is a receive call of its own. Leaving an id out
    // between two calls is how the tests lose packets.
    void Send(uint64_t block, uint32_t first, uint32_t last) {
        for (uint32_t id = first; id <= last; ++id) wire_.Receive(module_, {PacketOf(block, id)}, false);
    }
    // Of the frames sent since the stream started.
    std::vector<Frame> Sent() {
        std::vector<Frame> sent = wire_.Sent();
        // The min keeps the erase within the list should it be shorter than the mark.
        sent.erase(sent.begin(), sent.begin() + std::min(sentBefore_, sent.size()));
        return sent;
    }
    std::vector<Resend> Resends() { return ResendsIn(Sent()); }
    // Compares whole log texts, not parts of them, so a message counts just when its ids match
    // too.
    size_t Count(const std::string& text) {
        const auto texts = LogTexts();
        return std::count(texts.begin(), texts.end(), text);
    }

    std::deque<Pending> kept_;
    AssemblyStream* stream_ = nullptr;
    uint32_t packets_ = 8;
    bool extended_ = false;
    size_t sentBefore_ = 0;
};

// Block 0x1234 misses packets 5 to 9: the request goes out at once, in the form
// the stream's ids take.
TEST_F(PacketResendTest, AGapIsAskedForAtOnceInTheStreamsIdForm) {
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "64-bit ids" : "16-bit ids");
        extended_ = extended;
        Start({.numPackets = 12,
               .resend = 1,
               .maxResendRequests = 4,
               .interPacketMs = 50,
               .bufferExpiryMs = 500,
               .resendAttempts = 1,
               .resendExpiryMs = 20});
        QueueAt(0);
        Send(0x1234, 0, 4);
        // Packet 10 after packet 4 opens the gap. With 12 packets the trailer has id 11, so the
        // block is still in assembly when the request is checked.
        Send(0x1234, 10, 10);
        const std::vector<Frame> sent = Sent();
        // The clock has not moved, so this one frame comes from the receive path and not from a
        // timer.
        ASSERT_EQ(sent.size(), 1u);
        const Frame& f = sent[0];
        const Frame mac(f.begin(), f.begin() + 12);
        // Destination first, then source, as Ethernet orders them.
        EXPECT_EQ(mac, (Frame{0x02, 0x54, 0x41, 0x56, 0x00, 0x0A, 0x02, 0x54, 0x41, 0x56, 0x00, 0x01}));
        EXPECT_EQ(Be16(f, 12), 0x0800);
        EXPECT_EQ(f[14], 0x45);
        EXPECT_EQ(f[22], 128) << "time to live";
        EXPECT_EQ(f[23], 17);
        EXPECT_EQ(Be16(f, 18), 0) << "identification";
        EXPECT_EQ(Be32(f, 26), kHostIp);
        EXPECT_EQ(Be32(f, 30), kCameraIp);
        EXPECT_EQ(Be16(f, 34), kResendSourcePort);
        EXPECT_EQ(Be16(f, 36), kGvcpPort);
        // Over IPv4 a UDP checksum of zero means that none was computed.
        EXPECT_EQ(Be16(f, 40), 0) << "no UDP checksum";
        if (!extended) {
            ASSERT_EQ(f.size(), 62u);
            // The lengths nest: 20 bytes of GVCP plus 8 of UDP make 28, plus 20 of IP make 48,
            // plus 14 of Ethernet make the 62 of the whole frame.
            EXPECT_EQ(Be16(f, 16), 48);
            EXPECT_EQ(Be16(f, 38), 28);
            EXPECT_EQ(Be16(f, 24), 0xB761);
            const Frame gvcp(f.begin() + 42, f.end());
            // The length field 0x000C counts the 12 bytes behind the 8-byte command header: the
            // block id 0x1234 in its low half, then first packet 5 and last packet 9.
            EXPECT_EQ(gvcp, (Frame{0x42, 0x00, 0x00, 0x40, 0x00, 0x0C, 0x00, 0x01, 0x00, 0x00,
                                   0x12, 0x34, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x09}));
        } else {
            ASSERT_EQ(f.size(), 70u);
            EXPECT_EQ(Be16(f, 16), 56);
            EXPECT_EQ(Be16(f, 38), 36);
            // The header differs from the standard form's in its total length alone, 56 against
            // 48, so the one's complement checksum falls by the same 8, from 0xB761 to 0xB759.
            EXPECT_EQ(Be16(f, 24), 0xB759);
            const Frame gvcp(f.begin() + 42, f.end());
            // The 16-bit block field stays zero and the id follows the range as eight bytes, which
            // raises the length field to 0x14, or 20.
            EXPECT_EQ(gvcp,
                      (Frame{0x42, 0x10, 0x00, 0x40, 0x00, 0x14, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0x05, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34}));
        }
        // The request is still pending, so the stream has to let go of it before the fixture drops
        // it.
        ASSERT_EQ(Ioctl(IOCTL_STREAM_DISABLE_ASSEMBLY).status, STATUS_SUCCESS);
        kept_.clear();
    }
}

TEST_F(PacketResendTest, ARequestRepeatsWhileRetriesRemainAndStopsWhenItsPacketsCome) {
    struct Case {
        const char* what;
        uint32_t attempts;
        bool packetsCome;
        size_t sends;
    };
    // The attempts include the first send: three attempts mean sends at 0, 20 and 40 ms, and the
    // timer gives up when it fires at 60 ms.
    const Case cases[] = {
        {"one attempt", 1, false, 1},
        {"three attempts", 3, false, 3},
        {"its packets come late", 3, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearLog();
        // The inter-packet and expiry intervals lie far beyond the 100 ms the test runs, so any
        // further request can come from the request's own timer alone.
        Start({.resend = 1,
               .maxResendRequests = 4,
               .interPacketMs = 1000,
               .bufferExpiryMs = 5000,
               .resendAttempts = c.attempts,
               .resendExpiryMs = 20});
        QueueAt(0);
        Send(1, 0, 2);
        Send(1, 5, 5);  // 3 and 4 lost
        ASSERT_EQ(Resends().size(), 1u);
        // Filling the hole ends the request but not the block, which still lacks packets 6 and 7.
        // The missing repeats are thus due to the packets and not to a completed block.
        if (c.packetsCome) Send(1, 3, 4);
        std::vector<size_t> sendsAt;
        for (int ms = 1; ms <= 100; ++ms) {
            rt::TimerClock::Advance(1ms);
            // The first request went out before the clock moved, hence the + 1. The list then
            // holds the millisecond of each repeat: the second request at tick 20 is 2 > 0 + 1 and
            // pushes 20.
            if (Resends().size() > sendsAt.size() + 1) sendsAt.push_back(ms);
        }
        const std::vector<Resend> r = Resends();
        EXPECT_EQ(r.size(), c.sends);
        for (const Resend& each : r) {
            EXPECT_EQ(each.block, 1u);
            EXPECT_EQ(each.first, 3u);
            EXPECT_EQ(each.last, 4u);
        }
        if (c.sends == 3) {
            EXPECT_EQ(sendsAt, (std::vector<size_t>{20, 40}));
        }
        EXPECT_EQ(Count("PacketResendRequestTimer: Exhausted all retry attempts."), c.packetsCome ? 0u : 1u);
        if (c.attempts == 1) {
            EXPECT_EQ(Count("PacketResendRequestTimer: BlockId: [1] PacketId: [3] -> [4]"), 1u);
        }
        ASSERT_EQ(Ioctl(IOCTL_STREAM_DISABLE_ASSEMBLY).status, STATUS_SUCCESS);
        kept_.clear();
    }
}

// A block with its trailer but a hole: no tail request, flagged at the first quiet
// tick, delivered when its expiry fires.
TEST_F(PacketResendTest, ATrailerWithHolesEndsAtTheFirstQuietTickAndIsDeliveredAtItsExpiry) {
    Start({.resend = 1,
           .maxResendRequests = 4,
           .interPacketMs = 10,
           .bufferExpiryMs = 100,
           .resendAttempts = 1,
           .resendExpiryMs = 5});
    Pending& p = QueueAt(0);
    Send(1, 0, 2);
    Send(1, 4, 7);
    ASSERT_EQ(Resends().size(), 1u) << "the gap's request";
    rt::TimerClock::Advance(10ms);  // packets came since the timer was set
    // No packet came during this second interval, 10 to 20 ms, so the timer finds the block quiet.
    rt::TimerClock::Advance(10ms);
    EXPECT_EQ(Count("NextPacketTimer:  BlockId[1] - Flagged for completion."), 1u);
    EXPECT_EQ(Resends().size(), 1u) << "no tail request after a trailer";
    EXPECT_EQ(p.result->completions, 0) << "it waits for its expiry";
    // 10 + 10 + 80 reaches the 100 ms expiry counted from the block's start.
    rt::TimerClock::Advance(80ms);
    ASSERT_EQ(p.result->completions, 1);
    EXPECT_EQ(p.result->status, STATUS_SUCCESS);
    ImageBufferDescriptor d;
    std::memcpy(&d, p.result->output.data(), sizeof d);
    // Packet 3 is missing, so 336 - 56 = 280 bytes are counted.
    EXPECT_EQ(d.byteCount, ImageSize() - Chunk());
    EXPECT_EQ(d.trailerReceived, 1);
    EXPECT_EQ(rt::TimerClock::Queued(), 0u);
}

// The last block of a burst, missing its tail: one tail request, the last pass,
// and the block is delivered at its expiry though no later block comes.
TEST_F(PacketResendTest, ABlockQuietBeforeItsTrailerAsksForItsTailOnceAndIsDeliveredAtItsExpiry) {
    Start({.resend = 1,
           .maxResendRequests = 4,
           .interPacketMs = 10,
           .bufferExpiryMs = 100,
           .resendAttempts = 1,
           .resendExpiryMs = 5});
    Pending& p = QueueAt(0);
    ClearLog();
    Send(1, 0, 3);
    rt::TimerClock::Advance(10ms);
    // Packets came within the first interval, so its tick arms the timer again and asks for
    // nothing.
    EXPECT_TRUE(Resends().empty());
    rt::TimerClock::Advance(10ms);
    const std::vector<Resend> r = Resends();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].block, 1u);
    EXPECT_EQ(r[0].first, 4u);
    // The tail runs from the packet after the highest one received, 3, to the trailer's id, 8 - 1
    // = 7.
    EXPECT_EQ(r[0].last, 7u);
    EXPECT_EQ(Count("NextPacketTimer: Reset Timer -- LastPass. Bid: [1]"), 1u);
    EXPECT_EQ(Count("NextPacketTimer: Request packet resend. BlockId[1]: FirstPacketId[4] - LastPacketId[7]"), 1u);
    rt::TimerClock::Advance(10ms);
    EXPECT_EQ(Count("NextPacketTimer:  BlockId[1] - Flagged for completion."), 1u);
    EXPECT_EQ(Resends().size(), 1u) << "one tail request per block";
    EXPECT_EQ(p.result->completions, 0);
    // 30 ms have passed, so 70 more reach the expiry at 100 ms.
    rt::TimerClock::Advance(70ms);
    EXPECT_EQ(Count("BufferTimerExpiryHandlerAssembly(): BlockId: [1]"), 1u);
    ASSERT_EQ(p.result->completions, 1) << "delivered with no later block";
    ImageBufferDescriptor d;
    std::memcpy(&d, p.result->output.data(), sizeof d);
    EXPECT_EQ(d.byteCount, 3 * Chunk());
    EXPECT_EQ(d.trailerReceived, 0);
}

TEST_F(PacketResendTest, ADisabledStreamsTimerSendsNothingAndFirstAboveLastIsStillSent) {
    Start({.resend = 1,
           .maxResendRequests = 4,
           .interPacketMs = 1000,
           .bufferExpiryMs = 5000,
           .resendAttempts = 3,
           .resendExpiryMs = 20});
    QueueAt(0);
    Send(1, 0, 1);
    Send(1, 4, 4);
    ASSERT_EQ(Resends().size(), 1u);
    {
        // The guard's scope ends before the clock advances, so the timer runs without the test
        // holding the stream's lock.
        rt::SpinLockGuard guard(stream_->lock);
        stream_->streamMode = 0;
    }
    ClearLog();
    // With three attempts a repeat would be due now; the cleared mode is what stops it.
    rt::TimerClock::Advance(20ms);
    EXPECT_EQ(Count("PacketResendRequestTimer: Resend no longer valid."), 1u);
    EXPECT_EQ(Resends().size(), 1u);
    {
        rt::SpinLockGuard guard(stream_->lock);
        stream_->streamMode = kStreamModeAssemble;
        // Called directly with the lock held, for block 7 with first packet 9 and last 5, a range
        // the receive path does not form from a gap.
        FirePacketResend(stream_, stream_->instance, 7, 9, 5, 0);
    }
    const std::vector<Resend> r = Resends();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].first, 9u);
    EXPECT_EQ(r[1].last, 5u);
    EXPECT_EQ(Count("FirePacketResend: BlockId[7]: FirstPacketId[9] > LastPacketId[5]"), 1u);
    ASSERT_EQ(Ioctl(IOCTL_STREAM_DISABLE_ASSEMBLY).status, STATUS_SUCCESS);
}

// A pause stops every timer of a block in assembly and completes nothing; the
// restart arms them again with their full intervals, and the block ends as it
// would have.
TEST_F(PacketResendTest, APauseStopsEveryTimerAndTheRestartArmsThemInFull) {
    Start({.resend = 1,
           .maxResendRequests = 4,
           .interPacketMs = 30,
           .bufferExpiryMs = 100,
           .resendAttempts = 2,
           .resendExpiryMs = 20});
    Pending& p = QueueAt(0);
    Send(1, 0, 1);
    Send(1, 3, 3);
    ASSERT_EQ(Resends().size(), 1u);
    EXPECT_EQ(rt::TimerClock::Queued(), 3u) << "inter-packet, expiry and the request's";
    // Short of the earliest timer, the request's 20 ms, so the pause catches all three while they
    // run.
    rt::TimerClock::Advance(15ms);
    ASSERT_EQ(rt::PauseModule(module_), STATUS_SUCCESS);
    EXPECT_EQ(rt::TimerClock::Queued(), 0u);
    // Longer than each of the intervals, so a timer that outlived the pause would show itself
    // here.
    rt::TimerClock::Advance(500ms);
    EXPECT_EQ(p.result->completions, 0);
    EXPECT_EQ(Resends().size(), 1u);
    ASSERT_EQ(rt::RestartModule(module_), STATUS_SUCCESS);
    EXPECT_EQ(rt::TimerClock::Queued(), 3u);
    // Had the request's timer gone on with its remaining 5 ms, the repeat would already be out.
    rt::TimerClock::Advance(19ms);
    EXPECT_EQ(Resends().size(), 1u) << "the request's full 20 ms";
    rt::TimerClock::Advance(1ms);
    EXPECT_EQ(Resends().size(), 2u);
    // 19 + 1 + 79 = 99 ms since the restart. An expiry that kept its old start would have come at
    // 85.
    rt::TimerClock::Advance(79ms);
    EXPECT_EQ(p.result->completions, 0) << "the expiry's full 100 ms";
    rt::TimerClock::Advance(1ms);
    EXPECT_EQ(p.result->completions, 1);
}

// The receive path, the three timers and the requests on threads of their own,
// over 2,000 blocks with random loss; the camera answers the driver's requests.
TEST_F(PacketResendTest, ThreeThreadsOverTwoThousandBlocksWithLoss) {
    constexpr uint64_t kBlocks = 2000;
    constexpr int kSlots = 8;
    Start({.resend = 1,
           .maxResendRequests = 8,
           .interPacketMs = 4,
           .bufferExpiryMs = 40,
           .resendAttempts = 3,
           .resendExpiryMs = 3});

    // Guards the slots, their results and the list of completed ones, which the completion
    // callback fills on whichever thread completes the request.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<int> done;  // slots whose request completed
    std::vector<std::shared_ptr<rt::Request>> slots(kSlots);
    std::vector<IoResult> results(kSlots);
    std::atomic<bool> stop{false};
    size_t exact = 0, completed = 0, cancelled = 0;
    uint64_t newest = 0;

    auto queue = [&](int slot) {
        // The callback holds references to this test's locals, so each request must have completed
        // before the test returns; the disable at the end sees to that.
        auto r = rt::Request::DeviceControl(&file_, IOCTL_QUEUE_IMAGE_BUFFER, {}, 368, [&, slot](rt::Request& req) {
            std::lock_guard<std::mutex> g(mutex);
            results[slot].status = req.IoStatus.status;
            results[slot].output = req.Output();
            done.push_back(slot);
            changed.notify_all();
        });
        const std::vector<uint8_t> d = Descriptor(kRegionBase + slot * kImageBytes, ImageSize());
        std::memcpy(r->OutputBuffer(), d.data(), d.size());
        rt::Request* raw = r.get();
        {
            std::lock_guard<std::mutex> g(mutex);
            // The slot owns the request before the dispatch, because it may complete on another
            // thread at once. The guard closes first, since the callback takes the same mutex.
            slots[slot] = std::move(r);
        }
        return rt::DispatchRequest(Device(), raw);
    };
    for (int i = 0; i < kSlots; ++i) ASSERT_EQ(queue(i), STATUS_PENDING);

    // Bounded by time, not by a count of ticks: the clock runs free of the packets,
    // so in a slow build a count would run out while blocks still wait for their
    // expiry, and their requests would never come back.
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    std::thread clock([&] {
        while (!stop && std::chrono::steady_clock::now() < deadline) {
            rt::TimerClock::Advance(1ms);
            std::this_thread::yield();
        }
    });
    std::thread requester([&] {
        std::unique_lock<std::mutex> l(mutex);
        while (!stop) {
            if (!changed.wait_for(l, 10s, [&] { return !done.empty() || stop; })) break;
            while (!done.empty()) {
                const int slot = done.front();
                done.pop_front();
                const IoResult r = results[slot];
                // Moved out under the lock, since queue puts a new request into the same slot. The
                // old one then lives until its result has been checked.
                std::shared_ptr<rt::Request> old = std::move(slots[slot]);
                l.unlock();
                if (r.status == STATUS_CANCELLED) {
                    ++cancelled;
                } else {
                    ImageBufferDescriptor d;
                    std::memcpy(&d, r.output.data(), sizeof d);
                    ++completed;
                    newest = std::max<uint64_t>(newest, d.blockId);
                    // Blocks delivered with holes count as completed but are not compared.
                    if (d.byteCount == ImageSize()) {
                        const uint8_t* at = View(kRegionBase + slot * kImageBytes);
                        bool same = true;
                        for (size_t i = 0; i < d.byteCount && same; ++i) same = at[i] == ImageByte(d.blockId, i);
                        EXPECT_TRUE(same) << "block " << d.blockId;
                        ++exact;
                    }
                    // Comes after the comparison, because from here on the driver may write into
                    // the slot's memory again. Cancelled requests are not queued again.
                    if (!stop) queue(slot);
                }
                old.reset();
                l.lock();
                changed.notify_all();
            }
        }
    });

    // The fixed seed repeats the sequence of random numbers from run to run, though the threads
    // still interleave differently.
    std::mt19937 random(7);
    size_t answered = 0;
    // A camera with enough buffers: each block finds a request queued.
    const auto requestQueued = [&] {
        while (std::chrono::steady_clock::now() < deadline) {
            {
                rt::SpinLockGuard guard(stream_->queueLock);
                if (!rt::IsListEmpty(&stream_->pending)) return true;
            }
            std::this_thread::yield();
        }
        return false;
    };
    for (uint64_t block = 1; block <= kBlocks; ++block) {
        if (!requestQueued()) {
            ADD_FAILURE() << "no request for block " << block;
            break;
        }
        for (uint32_t id = 0; id < packets_; ++id)
            if (random() % 100 >= 5) wire_.Receive(module_, {PacketOf(block, id)}, false);
        if (block % 25 == 0) {
            const std::vector<Resend> asked = Resends();
            // The index carries over from one round to the next, so each request is answered once.
            // The answers themselves suffer no loss.
            for (; answered < asked.size(); ++answered)
                for (uint32_t id = asked[answered].first; id <= asked[answered].last && id < packets_; ++id)
                    wire_.Receive(module_, {PacketOf(asked[answered].block, id)}, false);
        }
    }
    {
        // One of the last blocks is delivered at its expiry at the latest.
        std::unique_lock<std::mutex> l(mutex);
        changed.wait_for(l, 20s, [&] { return newest + 4 > kBlocks; });
        // Set under the mutex, so the requester cannot miss the wake-up between testing its
        // condition and going to sleep.
        stop = true;
        changed.notify_all();
    }
    // Both threads end before the disable and the checks: nobody queues a request any more, and
    // the counters can be read without the lock.
    clock.join();
    requester.join();
    ASSERT_EQ(Ioctl(IOCTL_STREAM_DISABLE_ASSEMBLY).status, STATUS_SUCCESS);
    EXPECT_GT(completed, kBlocks * 9 / 10);
    EXPECT_GT(exact, 0u);
    EXPECT_EQ(rt::LockedCallerRanges(), 0u);
    EXPECT_EQ(rt::PoolLedger::Outstanding(kTagTimers).blocks, 0u);
    // A slot is empty when the requester took its request out; one still held must have been
    // completed by the disable.
    for (auto& s : slots) EXPECT_TRUE(!s || s->Completed());
}

}  // namespace
}  // namespace lwf::testing
