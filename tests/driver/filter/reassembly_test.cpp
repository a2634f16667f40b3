// Reassembly over a loop wire on the manual clock: blocks into the queued
// requests' memory with their descriptors, the block rules (duplicates, gaps,
// overflow, wrap, leaderless blocks, order of completion, starvation), and the
// helpers' arithmetic of block ids and bitmaps.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <set>

#include "driver/filter/image_buffer_descriptor.h"
#include "driver/filter/reassembly.h"
#include "stream_harness.h"
#include "tests/platform/gvsp/sequences.h"

namespace lwf::testing {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kPacketSize = 92;  // 56 payload bytes after the standard headers
constexpr uint32_t kPackets = 8;      // leader, six payloads, trailer

// The 28 are the IP and UDP headers and the rest the GVSP header, so extended ids leave 44 payload
// bytes instead of 56.
size_t ChunkOf(bool extended) { return kPacketSize - 28 - (extended ? 20 : 8); }

// The image bytes of a block: a pattern that differs per block and per byte.
uint8_t ImageByte(uint64_t block, size_t i) { return static_cast<uint8_t>(block * 7 + i * 13 + (i >> 8)); }

// Output too short for a descriptor gives one of zeros. Zero fields are therefore no proof of a
// delivery, and tests look at the completion count first.
ImageBufferDescriptor DescriptorOf(const IoResult& r) {
    ImageBufferDescriptor d{};
    if (r.output.size() >= sizeof d) std::memcpy(&d, r.output.data(), sizeof d);
    return d;
}

// Builds whole or damaged blocks, sends them to a stream and compares the memory of each slot with
// a pattern computed from block id and offset. The frame builders read packets_ and extended_ when
// they are called, so a test sets these before it builds frames, not before it sends them.
class ReassemblyTest : public StreamHarness {
protected:
    // A stream of kPackets packets of kPacketSize, assembling, with an image of
    // imageBytes per request.
    void Start(Enable e = {}) {
        // 1500 stands for a size the test did not choose, so no test can ask for that size through
        // here; others, such as 236, pass through unchanged.
        if (e.packetSize == 1500) e.packetSize = kPacketSize;
        if (e.numPackets == 8) e.numPackets = kPackets;
        ASSERT_EQ(EnableStream(e), STATUS_SUCCESS);
        StartAssembly();
        // Looked up again at each Start, since tests disable a stream and enable another in their
        // loops.
        stream_ = StreamOf(&file_);
        ASSERT_NE(stream_, nullptr);
        packets_ = e.numPackets;
    }
    // The two packets taken off are leader and trailer: 6 * 56 = 336 bytes, or 6 * 44 = 264 with
    // extended ids.
    uint32_t ImageSize(bool extended = false) const {
        return static_cast<uint32_t>(ChunkOf(extended) * (packets_ - 2));
    }
    // The request stays alive, held by the fixture, until the test ends.
    Pending& QueueAt(int slot, uint32_t size = 0) {
        // Size 0 means a whole block of the present layout. The deque keeps earlier references
        // valid as requests are added, which the tests rely on when they hold several.
        return kept_.emplace_back(
            Queue(kRegionBase + slot * kImageBytes, nullptr, 368, size ? size : ImageSize(extended_)));
    }
    Frame Payload(uint64_t block, uint32_t id, size_t length = 0) {
        const size_t chunk = ChunkOf(extended_);
        std::vector<uint8_t> bytes(length ? length : chunk);
        // The offset counts full chunks even when this payload is short: id 6 starts at 5 * 56 =
        // 280 whatever its length. For id 0 the unsigned wrap merely changes the pattern, as such
        // a packet has no place in the image.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = ImageByte(block, (id - 1) * chunk + i);
        return gvsp::PayloadPacket(block, id, bytes, extended_);
    }
    Frame Leader(uint64_t block, const gvsp::Leader& l = {}) { return gvsp::LeaderPacket(block, l, extended_); }
    // Takes its id from the stream's packet count. Tests whose blocks are shorter than the stream
    // was enabled for must build their own trailer.
    Frame Trailer(uint64_t block) { return gvsp::TrailerPacket(block, packets_ - 1, 1, 0, 0, extended_); }
    // The block's packets in order, except those in skip.
    std::vector<Frame> Block(uint64_t block, const std::set<uint32_t>& skip = {}) {
        std::vector<Frame> frames;
        if (!skip.count(0)) frames.push_back(Leader(block));
        // Stops ahead of the trailer, whose id is packets_ - 1; with 8 packets the payloads are 1
        // to 6.
        for (uint32_t id = 1; id + 1 < packets_; ++id)
            if (!skip.count(id)) frames.push_back(Payload(block, id));
        if (!skip.count(packets_ - 1)) frames.push_back(Trailer(block));
        return frames;
    }
    void Send(const std::vector<Frame>& frames, const std::vector<size_t>& splits = {}) {
        // Each frame is a separate receive call, so the driver sees the packets one by one in the
        // given order. The splits are the offsets at which a frame is cut into segments.
        for (const Frame& f : frames) wire_.Receive(module_, {f}, false, splits);
    }
    // Bytes of the image at slot equal the block's pattern over length bytes.
    bool ImageIs(int slot, uint64_t block, size_t length) {
        // Looks at the first length bytes only. Whether anything was written behind them needs a
        // check of its own.
        const uint8_t* at = View(kRegionBase + slot * kImageBytes);
        for (size_t i = 0; i < length; ++i)
            if (at[i] != ImageByte(block, i)) return false;
        return true;
    }
    size_t Count(const std::string& text) {
        const auto texts = LogTexts();
        return std::count(texts.begin(), texts.end(), text);
    }

    std::deque<Pending> kept_;
    AssemblyStream* stream_ = nullptr;
    uint32_t packets_ = kPackets;
    // May be switched between building and sending, which is how a test mixes both header forms in
    // one stream.
    bool extended_ = false;
};

TEST(BlockIds, OrderNextAndBitmapFollowTheirRanges) {
    struct Order {
        uint64_t candidate, reference;
        uint8_t extended;
        int order;
    };
    // With 16-bit ids the distance is taken modulo 65536: 1 lies 2 ahead of 0xFFFF and is newer,
    // while 4 lies 0xFFFF ahead of 5 and is older. The row 0x8005 against 5 pins the edge, where a
    // distance of exactly 0x8000 still counts as newer.
    const Order orders[] = {
        {5, 5, 0, kSameBlock},
        {6, 5, 0, kNewerBlock},
        {4, 5, 0, kOlderBlock},
        {1, 0xFFFF, 0, kNewerBlock},
        {0xFFFF, 1, 0, kOlderBlock},
        {0x8005, 5, 0, kNewerBlock},
        {1, 0xFFFFFFFFFFFFFFFF, 1, kNewerBlock},
        {0xFFFFFFFFFFFFFFFF, 1, 1, kOlderBlock},
        {0x10000, 0xFFFF, 1, kNewerBlock},
        {0x7, 0x1234567890, 1, kOlderBlock},
    };
    for (const Order& o : orders) {
        SCOPED_TRACE(::testing::Message() << o.candidate << " vs " << o.reference << " ext " << int(o.extended));
        EXPECT_EQ(IsNewerBlockId(o.candidate, o.reference, o.extended), o.order);
    }
    EXPECT_EQ(NextBlockId(0xFFFE, 0), 0xFFFFu);
    EXPECT_EQ(NextBlockId(0xFFFF, 0), 1u) << "16-bit ids skip 0";
    EXPECT_EQ(NextBlockId(0xFFFF, 1), 0x10000u);
    EXPECT_EQ(NextBlockId(0xFFFFFFFFFFFFFFFF, 1), 1u) << "64-bit ids skip 0";
    // Bits run from the most significant one down: packet 9 is the second bit of the second byte,
    // 0x40, and packet 0 the 0x80 of the first byte.
    const uint8_t bitmap[2] = {0x81, 0x40};
    EXPECT_TRUE(IsPacketReceived(bitmap, 2, 0));
    EXPECT_TRUE(IsPacketReceived(bitmap, 2, 7));
    EXPECT_TRUE(IsPacketReceived(bitmap, 2, 9));
    EXPECT_FALSE(IsPacketReceived(bitmap, 2, 8));
    // The size is in bytes, so two bytes cover packets 0 to 15 and 16 is the first outside.
    EXPECT_FALSE(IsPacketReceived(bitmap, 2, 16)) << "outside the bitmap";
    EXPECT_FALSE(IsPacketReceived(nullptr, 2, 0));
}

// Each kind of block, in order and (the first) split over three segments, comes
// back byte-exact with its descriptor.
TEST_F(ReassemblyTest, AnInOrderBlockCompletesWithItsDescriptor) {
    Start();
    struct Case {
        const char* what;
        uint16_t payloadType;
        uint32_t chunkLength, layoutId;
        std::vector<size_t> splits;
    };
    // The three blocks run through one stream with ids 1, 2 and 3, all into slot 0. Because the
    // pattern depends on the block id, bytes left from the block before cannot pass as the new
    // one.
    const Case cases[] = {
        {"image, three segments", 1, 0, 0, {47, 75}},
        {"image with extended chunk", 0x4001, 96, 0x55AA, {}},
        {"chunk data only", 4, 120, 0, {}},
    };
    uint64_t block = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pending& p = QueueAt(0);
        gvsp::Leader leader;
        leader.payloadType = c.payloadType;
        // Payloads only. The case's own leader and trailer go around them, since both must carry
        // its payload type.
        std::vector<Frame> frames = Block(block, {0, packets_ - 1});
        frames.insert(frames.begin(), Leader(block, leader));
        frames.push_back(gvsp::TrailerPacket(block, packets_ - 1, c.payloadType, c.chunkLength, c.layoutId));
        Send(frames, c.splits);
        ASSERT_EQ(p.result->completions, 1);
        EXPECT_EQ(p.result->status, STATUS_SUCCESS);
        // The byte count reported to the caller is that of the image, 336, not the size of the
        // descriptor in the output.
        EXPECT_EQ(p.result->information, ImageSize());
        const ImageBufferDescriptor d = DescriptorOf(*p.result);
        EXPECT_EQ(d.blockId, block);
        EXPECT_EQ(d.payloadType, c.payloadType);
        EXPECT_EQ(d.timestamp, leader.timestamp);
        EXPECT_EQ(d.byteCount, ImageSize());
        EXPECT_EQ(d.leaderReceived, 1);
        EXPECT_EQ(d.trailerReceived, 1);
        EXPECT_EQ(d.overflow, 0);
        EXPECT_EQ(d.imageSize, ImageSize()) << "the caller's fields stay";
        EXPECT_EQ(d.imageAddress, kRegionBase);
        if (c.payloadType == 4) {
            EXPECT_EQ(d.sizeX, 0u) << "a chunk block has no geometry";
            EXPECT_EQ(d.pixelFormat, 0u);
        } else {
            EXPECT_EQ(d.pixelFormat, leader.pixelFormat);
            EXPECT_EQ(d.sizeX, leader.sizeX);
            EXPECT_EQ(d.sizeY, leader.sizeY);
            EXPECT_EQ(d.offsetX, leader.offsetX);
            EXPECT_EQ(d.offsetY, leader.offsetY);
            EXPECT_EQ(d.paddingX, leader.paddingX);
            EXPECT_EQ(d.paddingY, leader.paddingY);
        }
        // Both types other than 1 in the table, 0x4001 and 4, bring chunk data.
        EXPECT_EQ(d.chunkPresent, c.payloadType != 1 ? 1 : 0);
        EXPECT_EQ(d.chunkLength, c.chunkLength);
        EXPECT_EQ(d.chunkLayoutId, c.layoutId);
        EXPECT_TRUE(ImageIs(0, block, ImageSize()));
        // One leader per block and ids counted from 1 make the block id equal to the number of
        // leaders so far.
        EXPECT_EQ(leaderEvent_->sets.load(), static_cast<int>(block)) << "every leader sets the event";
        ++block;
    }
    EXPECT_TRUE(wire_.Indicated().empty()) << "stream packets never go up";
    EXPECT_TRUE(wire_.Problems().empty()) << wire_.Problems();
}

TEST_F(ReassemblyTest, ExtendedIdsFollowTheFirstPacketAndTheOtherFormIsDropped) {
    extended_ = true;
    Start();
    Pending& p = QueueAt(0, ImageSize(true));
    std::vector<Frame> frames = Block(0x100000001ULL);
    // The block's frames already exist in extended form, so the switch affects just the one packet
    // built next.
    extended_ = false;
    // It goes in behind the leader and payload 1, when the stream's id form is already settled.
    // Were it taken, the stream would see a packet of block 1 amid block 0x100000001.
    frames.insert(frames.begin() + 2, Payload(1, 2));  // a standard-form packet among them
    Send(frames);
    ASSERT_EQ(p.result->completions, 1);
    const ImageBufferDescriptor d = DescriptorOf(*p.result);
    EXPECT_EQ(d.blockId, 0x100000001ULL);
    // 6 * 44 = 264 bytes: the stray packet added nothing.
    EXPECT_EQ(d.byteCount, ImageSize(true));
    EXPECT_EQ(stream_->extendedIds, 1);
    // The next id is computed over 64 bits, with the upper half kept.
    EXPECT_EQ(stream_->position.Expected(), 0x100000002ULL);
}

// A packet no block takes says nothing of the ids the camera sends: ahead of an
// extended-id camera's first block (a test packet the camera answered just before
// the stream was enabled, say) it leaves the id form open, and the block completes.
TEST_F(ReassemblyTest, APacketNoBlockTakesLeavesTheIdFormToTheFirstBlock) {
    // Overwrites the two status bytes with which the GVSP header starts, at 42.
    const auto withStatus = [](Frame f, uint16_t status) {
        gvsp::Put(f, 42, status, 2);
        return f;
    };
    std::vector<uint8_t> counting(ChunkOf(false));
    for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<uint8_t>(i + 50);
    // All three are built in the standard form. If one of them settled the form, the extended
    // block behind it would be dropped whole and the request would not complete.
    const struct {
        const char* what;
        Frame first;
    } cases[] = {
        {"a test packet", gvsp::PayloadPacket(0, 0, counting)},
        {"a standard-form packet with an error status", withStatus(gvsp::PayloadPacket(1, 1, counting), 0x8006)},
        {"a standard-form packet of an unknown format", gvsp::Packet(1, 1, 0x0F, counting)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        extended_ = true;
        // The id form belongs to the stream, so each case needs a new one, and the disable at the
        // end of the loop makes room for it.
        Start();
        Pending& p = QueueAt(0, ImageSize(true));
        Send({c.first});
        Send(Block(0x100000001ULL));
        ASSERT_EQ(p.result->completions, 1);
        const ImageBufferDescriptor d = DescriptorOf(*p.result);
        EXPECT_EQ(d.blockId, 0x100000001ULL);
        EXPECT_EQ(d.byteCount, ImageSize(true));
        EXPECT_EQ(stream_->extendedIds, 1);
        ASSERT_EQ(Ioctl(IOCTL_STREAM_DISABLE_ASSEMBLY).status, STATUS_SUCCESS);
        kept_.clear();
    }
}

// The block rules, each on a fresh stream.
TEST_F(ReassemblyTest, BlockRules) {
    // Each case brings its own enable settings. The loop below starts the stream before run is
    // called, so the lambdas find stream_ and packets_ set although they are written down before
    // any stream exists.
    struct Case {
        const char* what;
        std::function<void()> run;
        Enable enable = {};
    };
    const Case cases[] = {
        {"a duplicate is neither copied nor counted",
         [this] {
             Pending& p = QueueAt(0);
             Send({Leader(1), Payload(1, 1)});
             Frame dup = Payload(1, 1);
             // The payload starts at 14 + 20 + 8 + 8 = 50. The altered bytes tell the two failures
             // apart: a copy would leave 0xEE in the image, and a count would raise byteCount by
             // 56.
             std::fill(dup.begin() + 50, dup.end(), 0xEE);
             Send({dup});
             EXPECT_EQ(Count("Received duplicate packet. CurrBlockId[1] - CurrPacketId[1]"), 1u);
             std::vector<Frame> rest = Block(1, {0, 1});
             Send(rest);
             ASSERT_EQ(p.result->completions, 1);
             EXPECT_EQ(DescriptorOf(*p.result).byteCount, ImageSize());
             EXPECT_TRUE(ImageIs(0, 1, ImageSize()));
         }},
        {"payload id 0 copies nothing, sets the overflow flag and counts",
         [this] {
             Pending& p = QueueAt(0);
             // A known filling, so that bytes which no packet wrote cannot look like the pattern.
             std::memset(View(kRegionBase), 0x11, kImageBytes);
             std::vector<Frame> frames = Block(1, {0});
             // The offset of a payload is (id - 1) * 56, which for id 0 would lie before the
             // image.
             frames.insert(frames.begin(), Payload(1, 0));  // in the leader's place
             Send(frames);
             // Counted in full, but without a leader: given back, its record as it was left.
             EXPECT_EQ(p.result->completions, 0);
             ImageBufferDescriptor d;
             // Read straight from the request's buffer, because a request that was given back has
             // no result yet.
             std::memcpy(&d, p.request->OutputBuffer(), sizeof d);
             EXPECT_EQ(d.overflow, 1);
             EXPECT_EQ(d.byteCount, ImageSize());
             EXPECT_TRUE(ImageIs(0, 1, ImageSize())) << "packet 0 wrote nowhere";
         }},
        {"an offset beyond the memory copies nothing, sets the overflow flag and counts",
         [this] {
             // 3 * 56 = 168 bytes, so payloads 4, 5 and 6, which start at 168, 224 and 280, find
             // no room. Their packets still count as received, and thus the block can end.
             const uint32_t small = static_cast<uint32_t>(ChunkOf(false) * 3);  // room for payloads 1 to 3
             Pending& p = QueueAt(0, small);
             std::memset(View(kRegionBase), 0x11, kImageBytes);
             Send(Block(1));
             ASSERT_EQ(p.result->completions, 1);
             const ImageBufferDescriptor d = DescriptorOf(*p.result);
             EXPECT_EQ(d.overflow, 1);
             EXPECT_EQ(d.byteCount, small);
             EXPECT_EQ(p.result->information, small);
             EXPECT_TRUE(ImageIs(0, 1, small));
             // The byte right behind the image is where payload 4 would have begun.
             EXPECT_EQ(View(kRegionBase)[small], 0x11) << "nothing written past the image";
         }},
        {"a short last payload counts its own length",
         [this] {
             Pending& p = QueueAt(0);
             std::vector<Frame> frames = Block(1, {packets_ - 2});
             // Inserted ahead of the trailer, which ends the block when resend is off.
             frames.insert(frames.end() - 1, Payload(1, packets_ - 2, 10));
             Send(frames);
             ASSERT_EQ(p.result->completions, 1);
             const ImageBufferDescriptor d = DescriptorOf(*p.result);
             // 336 - 56 + 10 = 290 bytes.
             EXPECT_EQ(d.byteCount, ImageSize() - ChunkOf(false) + 10);
             EXPECT_EQ(d.overflow, 0);
             EXPECT_TRUE(ImageIs(0, 1, d.byteCount));
         }},
        {"after block 0xFFFF comes block 1",
         [this] {
             std::vector<Pending*> q;
             // Pointers into the deque stay valid while it grows.
             for (int i = 0; i < 4; ++i) q.push_back(&QueueAt(i));
             // No step goes further than half of the 16-bit range, which is where an id turns from
             // newer to older: 0xF000 - 0x7000 is exactly 0x8000. A jump from 0x7000 straight to
             // 0xFFFF would look like a step back.
             for (uint64_t block : {0x7000, 0xF000, 0xFFFF}) Send(Block(block));
             EXPECT_EQ(stream_->position.Expected(), 1u);
             Send(Block(1));
             for (int i = 0; i < 4; ++i) EXPECT_EQ(q[i]->result->status, STATUS_SUCCESS);
             EXPECT_EQ(DescriptorOf(*q[2]->result).blockId, 0xFFFFu);
             EXPECT_EQ(DescriptorOf(*q[3]->result).blockId, 1u);
             EXPECT_TRUE(ImageIs(3, 1, ImageSize()));
         }},
        {"ids that start in the upper half deliver from the first block",
         [this] {
             Pending &a = QueueAt(0), &b = QueueAt(1);
             Send({Payload(0xBFFF, 3)});  // the tail of a block the stream began in
             Send(Block(0xC000));
             Send(Block(0xC001));
             // The first request holds 0xC000, so the stray packet of 0xBFFF did not use it up.
             ASSERT_EQ(a.result->completions, 1);
             EXPECT_EQ(DescriptorOf(*a.result).blockId, 0xC000u);
             EXPECT_TRUE(ImageIs(0, 0xC000, ImageSize()));
             ASSERT_EQ(b.result->completions, 1);
             EXPECT_EQ(DescriptorOf(*b.result).blockId, 0xC001u);
             EXPECT_EQ(stream_->position.Expected(), 0xC002u);
         }},
        {"an older block no buffer holds is dropped",
         [this] {
             QueueAt(0);
             Pending& b = QueueAt(1);
             Send(Block(5));
             // Block 5 is done and 6 expected, so a leader of block 3 is late and must not take
             // the waiting request.
             Send({Leader(3)});
             EXPECT_EQ(b.result->completions, 0);
             EXPECT_EQ(Count("Received old blockId. CurrBlockId[3] - CurrPacketId[0], ExpBlockId[6] - ExpPacketId[0]"),
                       1u);
             Send(Block(6));
             EXPECT_EQ(DescriptorOf(*b.result).blockId, 6u) << "the request waited for the next new block";
         }},
        {"a block without leader gives its request back to the tail of the queue",
         [this] {
             Pending &a = QueueAt(0), &b = QueueAt(1);
             Send(Block(1, {0}));  // the trailer finishes it: no resend
             EXPECT_EQ(a.result->completions, 0);
             // The stream moves past block 1 although its request was not completed; otherwise a
             // late packet of it could take a request again.
             EXPECT_EQ(stream_->position.Expected(), 2u);
             // The first request went behind the second in the queue, so block 2 takes the second
             // and block 3 the first.
             Send(Block(2));
             ASSERT_EQ(b.result->completions, 1) << "the next block took the next request";
             EXPECT_EQ(DescriptorOf(*b.result).blockId, 2u);
             Send(Block(3));
             ASSERT_EQ(a.result->completions, 1) << "the given-back request serves a later block";
             EXPECT_EQ(DescriptorOf(*a.result).blockId, 3u);
             EXPECT_TRUE(ImageIs(0, 3, ImageSize()));
         }},
        {"an incomplete older block holds back complete newer ones",
         [this] {
             Pending &a = QueueAt(0), &b = QueueAt(1), &c = QueueAt(2);
             // Without its trailer the block stays open even with resend off, and blocks are
             // handed over in the order of their ids.
             Send(Block(1, {3, packets_ - 1}));  // no trailer, a hole
             Send(Block(2));
             Send(Block(3));
             EXPECT_EQ(a.result->completions + b.result->completions + c.result->completions, 0);
             // Packet 3 and the trailer finish block 1, and the two complete blocks that waited
             // behind it follow at once.
             Send({Payload(1, 3), Trailer(1)});
             EXPECT_EQ(a.result->completions, 1);
             EXPECT_EQ(b.result->completions, 1);
             EXPECT_EQ(c.result->completions, 1);
             EXPECT_TRUE(ImageIs(0, 1, ImageSize()));
             EXPECT_TRUE(ImageIs(1, 2, ImageSize()));
         }},
        {"with no request queued packets are dropped, the warning once until one is taken",
         [this] {
             Send(Block(1));
             Send(Block(2));
             EXPECT_EQ(Count("No available image buffers. CurrBlockId[1] - CurrPacketId[0]"), 1u);
             // The warning for block 1 has silenced this one. A request has to be taken before the
             // warning may come again, as it does for block 4.
             EXPECT_EQ(Count("No available image buffers. CurrBlockId[2] - CurrPacketId[0]"), 0u);
             Pending& p = QueueAt(0);
             Send(Block(3));
             ASSERT_EQ(p.result->completions, 1);
             // The two blocks no request took, counted once block 3 came.
             EXPECT_EQ(DescriptorOf(*p.result).underruns, 2u);
             EXPECT_EQ(Count("Block lost without an image buffer before BlockId[3]. Underruns[2]"), 1u);
             Send(Block(4));
             EXPECT_EQ(Count("No available image buffers. CurrBlockId[4] - CurrPacketId[0]"), 1u);
             EXPECT_TRUE(wire_.Indicated().empty());
             Pending& q = QueueAt(0);
             Send(Block(5));
             ASSERT_EQ(q.result->completions, 1);
             // Blocks 1, 2 and 4 found no request. The count belongs to the stream and does not
             // start again with each delivery.
             EXPECT_EQ(DescriptorOf(*q.result).underruns, 3u) << "the stream's count so far";
         }},
        {"a block that finds a request after its first packets is no underrun",
         [this] {
             std::vector<Frame> frames = Block(1);
             Send({frames[0], frames[1]});
             Pending& p = QueueAt(0);
             Send(std::vector<Frame>(frames.begin() + 2, frames.end()));
             // The first two packets came before the request and were dropped. Sending them again
             // fills the block, which resend keeps open past its trailer.
             Send({frames[0], frames[1]});  // resent
             ASSERT_EQ(p.result->completions, 1);
             EXPECT_EQ(DescriptorOf(*p.result).underruns, 0u);
         },
         {.resend = 1}},
        {"an id beyond the block's packets never completes it",
         [this] {
             Pending& p = QueueAt(0);
             std::vector<Frame> frames = Block(1, {2});
             // Ids 11 and 20 in a block of 8 packets. Seven proper packets and these two make
             // nine, so a plain count would call the block complete while packet 2 is missing.
             frames.push_back(Payload(1, packets_ + 3));
             frames.push_back(Payload(1, packets_ + 12));
             Send(frames);
             EXPECT_EQ(p.result->completions, 0) << "a packet is missing";
             Send({Payload(1, 2)});
             ASSERT_EQ(p.result->completions, 1);
             // The offset of id 11 is 10 * 56 = 560, beyond the 336 bytes of the image, which is
             // why the flag is set.
             EXPECT_EQ(DescriptorOf(*p.result).overflow, 1);
             EXPECT_EQ(DescriptorOf(*p.result).byteCount, ImageSize());
         },
         {.resend = 1}},  // so the trailer alone does not end the block
        // A buffer smaller than the stream's blocks has bits for the packets it has
        // room for only: a resent packet past them must not count as a new one.
        {"a packet past a small buffer's room counts once however often it comes",
         [this] {
             const uint32_t small = static_cast<uint32_t>(ChunkOf(false) * 3);  // room for ids 0 to 4
             Pending& p = QueueAt(0, small);
             Send({Leader(1), Payload(1, 1), Payload(1, 2), Payload(1, 4)});
             for (uint32_t id = 5; id <= 10; ++id) Send({Payload(1, id)});
             // Eleven different packets are now in, and the two extra copies of 9 would bring a
             // plain count to 13, past the 12 of the block.
             Send({Payload(1, 9), Payload(1, 9), Trailer(1)});  // resent twice, past the bitmap
             EXPECT_EQ(p.result->completions, 0) << "payload 3 is missing";
             Send({Payload(1, 3)});
             ASSERT_EQ(p.result->completions, 1);
             const ImageBufferDescriptor d = DescriptorOf(*p.result);
             // Only payloads 1 to 3 had room, 3 * 56 = 168 bytes; the later ones add nothing to
             // the byte count.
             EXPECT_EQ(d.byteCount, small);
             EXPECT_EQ(d.overflow, 1);
             EXPECT_TRUE(ImageIs(0, 1, small));
         },
         {.numPackets = 12, .resend = 1}},
        // A part of a multipart buffer is one block of the part's packets, far fewer
        // than the whole buffer's: it completes at its last packet, not its expiry.
        {"a part of a multipart buffer completes at its last packet",
         [this] {
             const uint32_t part = static_cast<uint32_t>(ChunkOf(false) * 6);  // leader, 6 payloads, trailer
             Pending &a = QueueAt(0, part), &b = QueueAt(1, part);
             auto partBlock = [this](uint64_t block, bool trailerFirst) {
                 std::vector<Frame> f{Leader(block)};
                 for (uint32_t id = 1; id <= 5; ++id) f.push_back(Payload(block, id));
                 // Id 7 ends the part. The fixture's Trailer would use id 39 here, from the 40
                 // packets the stream was enabled for.
                 const Frame trailer = gvsp::TrailerPacket(block, 7);
                 // With the trailer ahead of payload 6 the block has a hole when the trailer
                 // comes, so it has to wait for that last payload.
                 if (trailerFirst) f.push_back(trailer);
                 f.push_back(Payload(block, 6));
                 if (!trailerFirst) f.push_back(trailer);
                 return f;
             };
             Send(partBlock(1, false));
             ASSERT_EQ(a.result->completions, 1) << "done at its trailer";
             EXPECT_TRUE(ImageIs(0, 1, part));
             Send(partBlock(2, true));
             ASSERT_EQ(b.result->completions, 1) << "done at its last payload, after its trailer";
             EXPECT_EQ(DescriptorOf(*b.result).byteCount, part);
             EXPECT_EQ(DescriptorOf(*b.result).overflow, 0);
             EXPECT_TRUE(ImageIs(1, 2, part));
         },
         {.numPackets = 40, .resend = 1, .maxResendRequests = 4}},
        {"a UDP length short of the GVSP header leaves no payload",
         [this] {
             Pending& p = QueueAt(0);
             // Two bytes remain behind the UDP header, fewer than the 8 of the GVSP header,
             // although the frame itself still holds all its bytes. The UDP length decides, not
             // the frame's.
             Frame cut = Payload(1, 1);
             cut[38] = 0;
             cut[39] = 10;  // UDP header and 2 bytes
             Send({Leader(1), cut});
             EXPECT_EQ(stream_->position.Expected(), 1u);
             // While the driver holds the request, its first context slot points to the assembly
             // buffer, so the state can be read before completion.
             auto* b = static_cast<AssemblyBuffer*>(p.request->DriverContext[0]);
             EXPECT_EQ(b->descriptor->byteCount, 0u);
             // The leader and the cut packet both count as received, though the latter brought no
             // bytes; its id is therefore not missing when the rest arrives.
             EXPECT_EQ(b->block.ReceivedPackets(), 2u);
             Send(Block(1, {0, 1}));
             EXPECT_EQ(p.result->completions, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearLog();
        Start(c.enable);
        c.run();
        ASSERT_EQ(Ioctl(IOCTL_STREAM_DISABLE_ASSEMBLY).status, STATUS_SUCCESS);
        kept_.clear();
        // After each case the disable must have released all caller memory, timers and timer
        // allocations, whatever state the block was left in.
        EXPECT_EQ(rt::LockedCallerRanges(), 0u);
        EXPECT_EQ(rt::TimerClock::Queued(), 0u);
        EXPECT_EQ(rt::PoolLedger::Outstanding(kTagTimers).blocks, 0u);
    }
}

// An event block (one pixel wide, its size known only from its trailer) ends at its
// trailer once every packet up to it is in place, with resend on as without: far
// fewer packets than the stream was enabled for, so waiting for NumPackets or the
// expiry would hold back every later block.
TEST_F(ReassemblyTest, AnEventBlockCompletesAtItsLastPacketWithItsTrailerSize) {
    constexpr uint32_t kEnabledPackets = 720;
    for (const bool resend : {false, true}) {
        SCOPED_TRACE(resend ? "resend on" : "resend off");
        Start({.numPackets = kEnabledPackets,
               .resend = static_cast<uint8_t>(resend),
               .maxResendRequests = 4,
               .interPacketMs = 50,
               .bufferExpiryMs = 1000,
               .resendAttempts = 1,
               .resendExpiryMs = 20});
        // Width 1 and height 0 are what an event block's leader announces. The real height comes
        // with the trailer.
        gvsp::Leader leader;
        leader.sizeX = 1;
        leader.sizeY = 0;
        // 56 + 56 + 46 = 158 bytes.
        const uint32_t bytes = 3 * 56 - 10;  // three payloads, the last one short
        // Built by hand, since the trailer has to carry the size in bytes 4 to 7 and an id far
        // below 719, the last one of a full block.
        auto trailer = [&](uint64_t block, uint32_t id) {
            std::vector<uint8_t> t(8, 0);
            gvsp::Put(t, 2, 1, 2);
            gvsp::Put(t, 4, bytes, 4);
            return gvsp::Packet(block, id, 2, t);
        };
        // The memory is larger than the block, so the size of the request does not tell the driver
        // where the block ends either.
        Pending& first = QueueAt(0, kImageBytes);
        Pending& second = QueueAt(1, kImageBytes);
        // Block 1 in order: leader, payloads 1 to 3, trailer 4 (5 packets).
        Send({Leader(1, leader), Payload(1, 1), Payload(1, 2), Payload(1, 3, 46)});
        EXPECT_EQ(first.result->completions, 0);
        Send({trailer(1, 4)});
        ASSERT_EQ(first.result->completions, 1) << "done at its trailer";
        ImageBufferDescriptor d = DescriptorOf(*first.result);
        EXPECT_EQ(d.blockId, 1u);
        EXPECT_EQ(d.sizeX, 1u);
        EXPECT_EQ(d.deliveredHeight, bytes) << "the trailer's size y at offset 52";
        EXPECT_EQ(d.byteCount, bytes);
        EXPECT_EQ(d.trailerReceived, 1);
        EXPECT_TRUE(ImageIs(0, 1, bytes));
        // Block 2 with payload 2 late, after its trailer: done at that last packet
        // (without resend the trailer alone ends it, with its hole).
        Send({Leader(2, leader), Payload(2, 1), Payload(2, 3, 46), trailer(2, 4)});
        // With resend off the trailer closes the block despite its hole. With resend on it stays
        // open for payload 2.
        EXPECT_EQ(second.result->completions, resend ? 0 : 1);
        if (resend) {
            Send({Payload(2, 2)});
            ASSERT_EQ(second.result->completions, 1) << "done once its last missing packet came";
            EXPECT_EQ(DescriptorOf(*second.result).byteCount, bytes);
            EXPECT_TRUE(ImageIs(1, 2, bytes));
        }
        // Holds in both modes, because the size comes from the trailer and not from the bytes that
        // arrived.
        EXPECT_EQ(DescriptorOf(*second.result).deliveredHeight, bytes);
        ASSERT_EQ(Ioctl(IOCTL_STREAM_DISABLE_ASSEMBLY).status, STATUS_SUCCESS);
        kept_.clear();
    }
    EXPECT_TRUE(wire_.Problems().empty()) << wire_.Problems();
}

// The datagram sequences every GVSP receiver shares (reorder, duplicates, the short
// last packet, forged far block ids, wraps, the other header form, stragglers):
// each row's blocks complete and byte-exact, in order, and no other block complete,
// with packet resend off and on, as image blocks and as event blocks.
// Packets of 236 bytes make frames longer than a leader's (a held payload's among them).
TEST_F(ReassemblyTest, TheSharedSequencesDeliverEachRowsBlocks) {
    namespace seq = tavric::testing::gvsp_sequences;
    for (const uint32_t packetSize : {kPacketSize, 236u}) {
        for (const bool resend : {false, true}) {
            for (const bool extended : {false, true}) {
                for (const bool eventBlocks : {false, true}) {
                    const uint32_t chunk = packetSize - 28 - (extended ? 20 : 8);
                    // Five full chunks and 20 bytes make six payloads with a short last one. At 92
                    // bytes per packet and standard ids that is 5 * 56 + 20 = 300 bytes.
                    const seq::Geometry g{chunk, 5 * chunk + 20, eventBlocks};
                    for (const seq::Sequence& row : seq::Sequences(g)) {
                        // A row is written for one id form, and the outer loop over extended picks
                        // it up in its turn.
                        if (row.extendedIds != extended) continue;
                        SCOPED_TRACE(::testing::Message()
                                     << row.name << (resend ? ", resend on" : ", resend off")
                                     << (eventBlocks ? ", event blocks" : "") << ", packets of " << packetSize);
                        extended_ = extended;
                        Start(
                            {.packetSize = packetSize, .resend = static_cast<uint8_t>(resend), .maxResendRequests = 4});
                        std::vector<Pending*> queued;
                        for (int i = 0; i < 6; ++i) queued.push_back(&QueueAt(i, g.imageBytes));
                        for (const seq::Step& step : row.steps) {
                            const std::vector<uint8_t> d = seq::Datagram(step, g, extended);
                            // Borrows the Ethernet, IP and UDP headers of a generated packet, cuts
                            // it to those 42 bytes and appends the sequence's datagram. Both
                            // length fields must then be set to the new size, since the driver
                            // takes the payload length from them.
                            Frame f = gvsp::Packet(0, 0, 0, {}, false);
                            f.resize(42);
                            f.insert(f.end(), d.begin(), d.end());
                            gvsp::Put(f, 16, 20 + 8 + d.size(), 2);
                            gvsp::Put(f, 38, 8 + d.size(), 2);
                            // Moves the source port off the one the stream is bound to; address
                            // and contents stay those of the camera.
                            if (step.kind == seq::Kind::kOtherSource) gvsp::Put(f, 34, kCameraStreamPort + 1, 2);
                            Send({f});
                        }
                        std::vector<uint64_t> complete;
                        // Walks the requests in the order they were queued, so the comparison with
                        // row.complete checks the order of the blocks too. It must run before the
                        // disable, which would complete the remaining requests as cancelled.
                        for (size_t i = 0; i < queued.size(); ++i) {
                            const Pending& p = *queued[i];
                            if (p.result->completions == 0) continue;
                            const ImageBufferDescriptor d = DescriptorOf(*p.result);
                            const uint8_t* at = View(kRegionBase + i * kImageBytes);
                            // A block delivered with a hole or without its leader is allowed here;
                            // it just must not count as complete.
                            if (p.result->status != STATUS_SUCCESS || d.byteCount != g.imageBytes || !d.leaderReceived)
                                continue;
                            EXPECT_TRUE(std::equal(at, at + g.imageBytes, seq::Image(d.blockId, g).begin()))
                                << "block " << d.blockId << " differs";
                            complete.push_back(d.blockId);
                        }
                        EXPECT_EQ(complete, row.complete);
                        ASSERT_EQ(Ioctl(IOCTL_STREAM_DISABLE_ASSEMBLY).status, STATUS_SUCCESS);
                        kept_.clear();
                    }
                }
            }
        }
    }
    extended_ = false;
    // The steps from another source port may go up to the protocols above. A frame with the
    // camera's stream port must have been kept by the driver.
    for (const auto& indication : wire_.Indicated())
        for (const Frame& f : indication.frames)
            EXPECT_NE(f[34] << 8 | f[35], kCameraStreamPort) << "a stream packet went up (only others' do)";
}

// Only the camera's datagrams enter its stream: from its address and the stream
// source port the producer named; a record without that port (0) takes any port of
// the camera's address, as before the producer named it.
TEST_F(ReassemblyTest, OnlyTheCamerasSourceEntersTheStream) {
    // Port 0 in the record means that none was named.
    for (const uint16_t named : {kCameraStreamPort, uint16_t(0)}) {
        SCOPED_TRACE(::testing::Message() << "source port named " << named);
        Start({.resend = 1, .maxResendRequests = 4, .deviceStreamPort = named});
        Pending& p = QueueAt(0);
        std::vector<Frame> otherPort = Block(1), otherAddress = Block(1);
        // Offset 34 is the UDP source port, and 26 below it the IP source address. Everything else
        // equals a proper block 1.
        for (Frame& f : otherPort) gvsp::Put(f, 34, kCameraStreamPort + 7, 2);
        for (Frame& f : otherAddress) gvsp::Put(f, 26, kCameraIp + 1, 4);
        Send(otherAddress);
        EXPECT_EQ(p.result->completions, 0) << "taken from another address";
        Send(otherPort);
        // If the first two rounds had touched the stream, the real block 1 sent next would be an
        // old one and would not complete. Its completion thus proves that the foreign packets left
        // no trace.
        EXPECT_EQ(p.result->completions, named ? 0 : 1);
        if (named) {
            Send(Block(1));
            ASSERT_EQ(p.result->completions, 1);
            EXPECT_TRUE(ImageIs(0, 1, ImageSize()));
        }
        ASSERT_EQ(Ioctl(IOCTL_STREAM_DISABLE_ASSEMBLY).status, STATUS_SUCCESS);
        kept_.clear();
    }
}

// A camera that starts its ids again (a reboot after 40 blocks, say) is followed
// once the stream was silent for a block expiry, as on the socket path, not after
// as many blocks as it had sent; before that its leader is a straggler.
TEST_F(ReassemblyTest, IdsThatStartAgainAreFollowedAfterABlockExpiry) {
    // Resend is left unset, so the expiry interval is the one setting the test relies on.
    Start({.bufferExpiryMs = 100});
    for (uint64_t block = 1; block <= 40; ++block) {
        Pending& p = QueueAt(0);
        Send(Block(block));
        ASSERT_EQ(p.result->completions, 1) << "block " << block;
    }
    Pending& restarted = QueueAt(1);
    // Block 41 is expected, and the clock has not moved since block 40, so the stream was not
    // silent.
    Send(Block(1));
    EXPECT_EQ(restarted.result->completions, 0) << "within the expiry a leader 40 behind is a straggler";
    // 150 ms without a packet exceed the 100 ms expiry.
    rt::TimerClock::Advance(150ms);
    Send(Block(2));
    ASSERT_EQ(restarted.result->completions, 1) << "the restarted camera was never followed";
    EXPECT_EQ(DescriptorOf(*restarted.result).blockId, 2u);
    EXPECT_TRUE(ImageIs(1, 2, ImageSize()));
    // The position has left the old ids: after block 2 it expects 3 and not 41.
    EXPECT_EQ(stream_->position.Expected(), 3u);
}

// Teardown and cancel of a block in progress.
TEST_F(ReassemblyTest, ATeardownCancelsEveryRequestAndACancelTakesOnlyItsOwn) {
    for (const char* how : {"disable", "detach", "cancel"}) {
        SCOPED_TRACE(how);
        Start({.resend = 1,
               .maxResendRequests = 4,
               .interPacketMs = 10,
               .bufferExpiryMs = 100,
               .resendAttempts = 3,
               .resendExpiryMs = 5});
        std::vector<Pending> queued;
        // Moves the requests out of the fixture into this round's vector, which is destroyed with
        // the round. By then the teardown has completed them.
        for (int i = 0; i < 4; ++i) queued.push_back(std::move(QueueAt(i)));
        // Payload 4 after payload 1 reveals the hole of 2 and 3 and sends the request for them.
        // The missing trailer keeps the block open.
        Send(Block(1, {2, 3, packets_ - 1}));  // in progress, with a resend request out
        ASSERT_GT(rt::TimerClock::Queued(), 0u);
        if (std::string(how) == "cancel") {
            EXPECT_TRUE(rt::CancelRequest(queued[0].request.get()));
            EXPECT_EQ(queued[0].result->status, STATUS_CANCELLED);
            EXPECT_EQ(queued[0].result->information, 0u);
            // The other three hold no block yet and must not be touched by the cancel.
            for (int i = 1; i < 4; ++i) EXPECT_EQ(queued[i].result->completions, 0);
            EXPECT_EQ(rt::TimerClock::Queued(), 0u) << "its timers and its request's timer went with it";
            // Goes past the 100 ms block expiry, so a timer left over from the cancelled block
            // would fire here.
            rt::TimerClock::Advance(200ms);
            Send(Block(2));
            EXPECT_EQ(queued[1].result->status, STATUS_SUCCESS) << "the stream goes on";
            ASSERT_EQ(Ioctl(IOCTL_STREAM_DISABLE_ASSEMBLY).status, STATUS_SUCCESS);
            // The checks below expect all four requests to end as cancelled, which does not hold
            // here since one was delivered.
            continue;
        }
        if (std::string(how) == "disable") {
            ASSERT_EQ(Ioctl(IOCTL_STREAM_DISABLE_ASSEMBLY).status, STATUS_SUCCESS);
        } else {
            rt::DetachModule(module_);
        }
        for (const Pending& p : queued) {
            // Exactly one completion each: the request with the block in progress must not be
            // completed a second time by its timers.
            EXPECT_EQ(p.result->completions, 1);
            EXPECT_EQ(p.result->status, STATUS_CANCELLED);
        }
        EXPECT_EQ(rt::TimerClock::Queued(), 0u);
        if (std::string(how) == "detach") {
            // The detach took the module away, so the next round needs a new one, attached and
            // restarted before Start.
            ASSERT_EQ(wire_.Attach("va", kHostMac, rt::NdisMedium802_3, &module_), STATUS_SUCCESS);
            ASSERT_EQ(rt::RestartModule(module_), STATUS_SUCCESS);
        }
    }
    // Whichever way a request ended, its memory must have been unlocked.
    EXPECT_EQ(rt::LockedCallerRanges(), 0u);
}

}  // namespace
}  // namespace lwf::testing
