// The GVSP block assembler: the wire decoders against the received length, one
// block's verdicts over tables of packet sequences (loss, reorder, duplicates, the
// short last packet, ids past the block), the stream position's rules (wraps, far
// jumps held until confirmed, stragglers, restarts), and the shared datagram
// sequences through a receiver made of the assembler alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gvsp/gvsp_block.h"
#include "platform/gvsp/gvsp_starvation.h"
#include "platform/gvsp/gvsp_stream_position.h"
#include "platform/gvsp/gvsp_wire.h"
#include "tests/platform/gvsp/one_block_receiver.h"
#include "tests/platform/gvsp/sequences.h"

namespace tavric::gvsp {
namespace {

TEST(GvspWire, HeadersDecodeInBothFormsAndNeverPastTheReceivedBytes) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool decoded;
        Header expected;
    };
    // The expected fields are status, 16-bit block id, extended flag, format, packet id and block
    // id, read big-endian. Byte 4 carries the extended flag in its top bit and the format in its
    // low four bits, so 0x72 is a standard header of format 2 and 0x82 an extended one. The
    // extended form takes its block id from bytes 8 to 15 and its packet id from bytes 16 to 19,
    // which is why nineteen bytes are refused.
    const Case cases[] = {
        {"standard payload",
         {0x01, 0x00, 0x12, 0x34, 0x03, 0x00, 0x01, 0x02},
         true,
         {0x0100, 0x1234, false, 3, 0x102, 0x1234}},
        {"standard leader with packet id 0xFFFFFF",
         {0, 0, 0xFF, 0xFF, 0x01, 0xFF, 0xFF, 0xFF},
         true,
         {0, 0xFFFF, false, 1, 0xFFFFFF, 0xFFFF}},
        {"format from four bits", {0, 0, 0, 1, 0x72, 0, 0, 5}, true, {0, 1, false, 2, 5, 1}},
        {"extended trailer",
         {0, 0, 0, 0, 0x82, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xAB, 0xCD, 0xEF, 0x01},
         true,
         {0, 0, true, 2, 0xABCDEF01, 0x1122334455667788ull}},
        {"seven bytes", {0, 0, 0, 1, 3, 0, 0}, false, {}},
        {"the extended flag in eight bytes", {0, 0, 0, 1, 0x83, 0, 0, 1}, false, {}},
        {"the extended flag in nineteen bytes", std::vector<uint8_t>(19, 0x80), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Header h;
        ASSERT_EQ(DecodeHeader(c.bytes.data(), c.bytes.size(), &h), c.decoded);
        // A refused header has no fields worth comparing; only the return value counts.
        if (!c.decoded) continue;
        EXPECT_EQ(h.status, c.expected.status);
        EXPECT_EQ(h.blockId16, c.expected.blockId16);
        EXPECT_EQ(h.extendedId, c.expected.extendedId);
        EXPECT_EQ(h.format, c.expected.format);
        EXPECT_EQ(h.packetId, c.expected.packetId);
        EXPECT_EQ(h.blockId, c.expected.blockId);
    }
    Header h;
    EXPECT_FALSE(DecodeHeader(nullptr, 8, &h));
}

TEST(GvspWire, LeadersAndTrailersNeedTheBytesTheirTypeReads) {
    std::vector<uint8_t> body(36, 0);
    const auto type = [&body](uint16_t t) {
        body[2] = uint8_t(t >> 8);
        body[3] = uint8_t(t);
    };
    struct Case {
        uint16_t type;
        size_t n;
        Decoded leader, trailer;
    };
    // Each type sets its own minimum. The image leader passes with 36 bytes and fails with 35, the
    // extended chunk trailer passes with 16 and fails with 15, and the chunk data leader passes
    // with 12 and fails with 11. With 3 bytes the type field itself, bytes 2 and 3, is cut off, so
    // the answer is too short whatever the type.
    const Case cases[] = {
        {kPayloadImage, 36, Decoded::kOk, Decoded::kOk},
        {kPayloadImage, 35, Decoded::kTooShort, Decoded::kOk},
        {kPayloadImage, 7, Decoded::kTooShort, Decoded::kTooShort},
        {kPayloadImageExtendedChunk, 16, Decoded::kTooShort, Decoded::kOk},
        {kPayloadImageExtendedChunk, 15, Decoded::kTooShort, Decoded::kTooShort},
        {kPayloadChunkData, 12, Decoded::kOk, Decoded::kOk},
        {kPayloadChunkData, 11, Decoded::kTooShort, Decoded::kOk},
        {0x0009, 36, Decoded::kUnsupportedType, Decoded::kUnsupportedType},
        {kPayloadImage, 3, Decoded::kTooShort, Decoded::kTooShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << ", " << c.n << " bytes");
        type(c.type);
        Leader l;
        EXPECT_EQ(DecodeLeader(body.data(), c.n, &l), c.leader);
        Trailer t;
        EXPECT_EQ(DecodeTrailer(body.data(), c.n, c.type, &t), c.trailer);
    }
    type(kPayloadImage);
    // Each byte holds its own index, so a decoded value spells the offsets it was read from:
    // 0x0C0D0E0F comes from bytes 12 to 15 and 0x2223 from bytes 34 and 35. The loop starts at 4
    // to keep the type just written.
    for (size_t i = 4; i < 36; ++i) body[i] = uint8_t(i);
    Leader l;
    ASSERT_EQ(DecodeLeader(body.data(), body.size(), &l), Decoded::kOk);
    EXPECT_EQ(l.timestamp, 0x0405060708090A0Bull);
    EXPECT_EQ(l.pixelFormat, 0x0C0D0E0Fu);
    EXPECT_EQ(l.sizeX, 0x10111213u);
    EXPECT_EQ(l.paddingY, 0x2223u);
}

// One packet of a block sequence and the verdict it must get.
struct Packet {
    uint8_t format;
    uint32_t id;
    uint32_t bytes;  // payload bytes after the header
    Verdict verdict;
    // The default is the block id the test passes to Start; only rows about other blocks give
    // their own.
    uint64_t block = 7;
};

struct BlockRow {
    const char* name;
    std::vector<Packet> packets;
    uint32_t received;  // packets recorded at the end
    uint64_t bytes;     // payload bytes counted
    uint32_t nextPacketId;
    bool complete;
};

constexpr uint32_t kP = 100;  // payload per packet
// A whole block therefore holds 3 * 100 + 30 = 330 payload bytes, and its trailer has id 5.
constexpr uint32_t kIds = 6;  // leader, four payloads (the last 30 bytes), trailer
constexpr uint32_t kLast = 30;

TEST(GvspBlock, EveryPacketGetsItsVerdictAndTheCountsFollow) {
    using V = Verdict;
    // A short payload keeps its slot only while it could still be the block's last packet. In the
    // row with 10 bytes for id 1, the whole packet takes the slot over and the total is 330, not
    // 340. In the row where the trailer has id 5, the last payload must be 4, so the short one at
    // id 2 loses its slot. The next packet id is one past the highest payload id that had a place:
    // payload 4 gives 5, and the trailer adds nothing.
    const BlockRow rows[] = {
        {"in order",
         {{1, 0, 36, V::kLeader},
          {3, 1, kP, V::kPayload},
          {3, 2, kP, V::kPayload},
          {3, 3, kP, V::kPayload},
          {3, 4, kLast, V::kPayload},
          {2, 5, 8, V::kTrailer}},
         6,
         3 * kP + kLast,
         5,
         true},
        {"one payload lost",
         {{1, 0, 36, V::kLeader},
          {3, 1, kP, V::kPayload},
          {3, 3, kP, V::kPayload},
          {3, 4, kLast, V::kPayload},
          {2, 5, 8, V::kTrailer}},
         5,
         2 * kP + kLast,
         5,
         false},
        {"reordered and duplicated",
         {{3, 2, kP, V::kPayload},
          {1, 0, 36, V::kLeader},
          {3, 2, kP, V::kDuplicate},
          {3, 1, kP, V::kPayload},
          {1, 0, 36, V::kDuplicate},
          {3, 4, kLast, V::kPayload},
          {3, 3, kP, V::kPayload},
          {2, 5, 8, V::kTrailer},
          {2, 5, 8, V::kDuplicate}},
         6,
         3 * kP + kLast,
         5,
         true},
        {"a short packet, then the whole one for its slot",
         {{1, 0, 36, V::kLeader},
          {3, 1, 10, V::kPayload},
          {3, 1, kP, V::kPayload},
          {3, 1, 40, V::kDuplicate},
          {3, 2, kP, V::kPayload},
          {3, 3, kP, V::kPayload},
          {3, 4, kLast, V::kPayload},
          {2, 5, 8, V::kTrailer}},
         6,
         3 * kP + kLast,
         5,
         true},
        {"a whole packet is never taken over",
         {{1, 0, 36, V::kLeader}, {3, 2, kP, V::kPayload}, {3, 2, kP + 50, V::kDuplicate}},
         2,
         kP,
         3,
         false},
        {"a short packet behind a later one is no last packet",
         {{1, 0, 36, V::kLeader},
          {3, 1, kP, V::kPayload},
          {3, 3, kP, V::kPayload},
          {3, 1, 5, V::kDuplicate},
          {3, 2, 5, V::kDuplicate},
          {3, 2, kP, V::kPayload}},
         4,
         3 * kP,
         4,
         false},
        // A short packet with a higher id than the real last one is given back by the
        // real ones after it... and one the trailer does not follow by the trailer.
        {"a short packet the trailer shows was not the last",
         {{1, 0, 36, V::kLeader},
          {3, 1, kP, V::kPayload},
          {3, 2, 20, V::kPayload},
          {2, 5, 8, V::kTrailer},
          {3, 2, kP, V::kPayload},
          {3, 3, kP, V::kPayload},
          {3, 4, kLast, V::kPayload}},
         6,
         3 * kP + kLast,
         5,
         true},
        {"the short last packet first",
         {{1, 0, 36, V::kLeader},
          {3, 4, kLast, V::kPayload},
          {3, 1, kP, V::kPayload},
          {3, 2, kP, V::kPayload},
          {3, 3, kP, V::kPayload},
          {2, 5, 8, V::kTrailer}},
         6,
         3 * kP + kLast,
         5,
         true},
        {"ids past the block are placed nowhere and never counted",
         {{1, 0, 36, V::kLeader}, {3, 9, kP, V::kPayload}, {3, 0xFFFFFF, kP, V::kPayload}},
         1,
         0,
         1,
         false},
        {"a payload with the leader's id has no place; a bad status, unknown formats",
         {{3, 0, kP, V::kPayload},
          {3, 1, kP, V::kMalformed},
          {0, 1, kP, V::kMalformed},
          {4, 1, kP, V::kMalformed},
          {15, 1, kP, V::kMalformed},
          {1, 0, 36, V::kLeader}},
         1,
         0,
         1,
         false},
        {"packets of other blocks",
         {{1, 0, 36, V::kLeader},
          {3, 1, kP, V::kOlderBlock, 6},
          {3, 1, kP, V::kNewerBlock, 8},
          {1, 0, 36, V::kOlderBlock, 0xFFF0},
          {1, 0, 36, V::kMalformed, 0}},
         1,
         0,
         1,
         false},
    };
    for (const BlockRow& row : rows) {
        SCOPED_TRACE(row.name);
        // All bits begin set, so the rows pass only if Start clears the map. A bit left over would
        // turn a first arrival into a duplicate.
        std::vector<uint8_t> bitmap(BitmapBytes(kIds), 0xFF);
        Block b;
        b.Start(7, kIds, kP, bitmap.data(), uint32_t(bitmap.size()));
        for (size_t i = 0; i < row.packets.size(); ++i) {
            const Packet& p = row.packets[i];
            SCOPED_TRACE(::testing::Message() << "packet " << i << " (id " << p.id << ")");
            Header h;
            h.format = p.format;
            h.packetId = p.id;
            h.blockId = p.block;
            // Packet has no status field, so the row's name selects the packet that gets an error
            // status. Renaming that row without changing this search would make its first
            // kMalformed expectation fail.
            if (std::string(row.name).find("bad status") != std::string::npos && i == 1) h.status = 0x8001;
            const Accepted a = b.Accept(h, p.bytes);
            // A wrong verdict ends the test here, because the verdicts after it depend on what was
            // recorded before.
            ASSERT_EQ(int(a.verdict), int(p.verdict));
            // Payload ids start at 1 behind the leader's 0, so id 4 lands at offset 3 * 100 = 300.
            if (a.verdict == Verdict::kPayload && !a.noPlace) EXPECT_EQ(a.offset, uint64_t(p.id - 1) * kP);
            if (a.verdict == Verdict::kPayload) EXPECT_EQ(a.noPlace, p.id == 0 || p.id >= kIds);
            // Accept judges a packet and Placed records it, so a duplicate, malformed or foreign
            // packet must not reach Placed. Leaders, trailers and payloads without a place are
            // recorded with 0 bytes, which keeps the byte count to stored payload alone.
            if (a.verdict == Verdict::kPayload || a.verdict == Verdict::kLeader || a.verdict == Verdict::kTrailer)
                b.Placed(h, a.noPlace || p.format != 3 ? 0 : p.bytes);
        }
        EXPECT_EQ(b.ReceivedPackets(), row.received);
        EXPECT_EQ(b.ReceivedBytes(), row.bytes);
        EXPECT_EQ(b.NextPacketId(), row.nextPacketId);
        EXPECT_EQ(b.Complete(), row.complete);
        EXPECT_EQ(b.MissingPackets(), kIds - row.received);
    }
}

TEST(GvspBlock, AGapNamesTheMissingPacketsAndALatePacketFillsIt) {
    std::vector<uint8_t> bitmap(1);
    Block b;
    b.Start(3, kIds, kP, bitmap.data(), 1);
    Header h;
    h.blockId = 3;
    h.format = kFormatLeader;
    b.Placed(h, 0);
    h.format = kFormatPayload;
    h.packetId = 4;
    // After the leader the next packet id is 1, so payload 4 leaves 1 to 3 missing.
    Accepted a = b.Accept(h, kLast);
    EXPECT_TRUE(a.gap);
    EXPECT_EQ(a.gapFirst, 1u);
    EXPECT_EQ(a.gapLast, 3u);
    b.Placed(h, kLast);
    h.packetId = 2;
    // Id 2 lies below the next packet id, now 5. It fills an old hole and opens no new gap.
    a = b.Accept(h, kP);
    EXPECT_FALSE(a.gap);
    EXPECT_TRUE(a.late);
    // The trailer moves no next packet id: a payload after it still shows its gap.
    h.format = kFormatTrailer;
    h.packetId = 5;
    b.Placed(h, 0);
    EXPECT_EQ(b.NextPacketId(), 5u);
}

TEST(GvspBlock, AnEventBlockIsCompleteWithItsTrailerAndEveryPacketBeforeIt) {
    // Enabled for 100 packets, one pixel wide: it ends at its trailer (id 3).
    std::vector<uint8_t> bitmap(BitmapBytes(100));
    struct Row {
        const char* what;
        std::vector<std::pair<uint8_t, uint32_t>> packets;
        bool complete;
    };
    // The third row records four packets, as many as a complete block with trailer id 3 has, but
    // id 4 stands in for the missing id 2. Completeness therefore cannot rest on the count alone.
    const Row rows[] = {
        {"all before the trailer", {{1, 0}, {3, 1}, {3, 2}, {2, 3}}, true},
        {"one missing", {{1, 0}, {3, 2}, {2, 3}}, false},
        {"a packet past the trailer's id", {{1, 0}, {3, 1}, {3, 4}, {2, 3}}, false},
        {"the trailer before the payloads", {{1, 0}, {2, 3}, {3, 2}, {3, 1}}, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Block b;
        // All rows share one bitmap, so Start has to clear what the row before left in it. The
        // duplicate check below would catch a stale bit.
        b.Start(1, 100, kP, bitmap.data(), uint32_t(bitmap.size()));
        for (auto [format, id] : r.packets) {
            Header h;
            h.blockId = 1;
            h.format = format;
            h.packetId = id;
            ASSERT_NE(int(b.Accept(h, kP).verdict), int(Verdict::kDuplicate));
            // The third argument marks a block that ends at its trailer instead of at the packet
            // count given to Start. It is known from the leader, so only format 1 passes true.
            b.Placed(h, format == 3 ? kP : 0, format == 1);
        }
        EXPECT_EQ(b.Complete(), r.complete);
    }
}

// A buffer with room for fewer ids than the stream's blocks (a smaller bitmap, a
// part of a multipart buffer): the ids past its room are never counted, however
// often they come, and it is complete with its trailer and every id it has room for.
TEST(GvspBlock, ABufferWithLessRoomCountsOnlyItsOwnIdsAndEndsAtTheTrailer) {
    struct Row {
        const char* what;
        // The room is the smaller of the two limits. One bitmap byte holds 8 ids, and UINT32_MAX
        // sets no limit beyond that; two bytes hold 16 ids, of which a room of 6 leaves ids 0 to
        // 5.
        uint32_t bitmapBytes, roomPackets;
        std::vector<std::pair<uint8_t, uint32_t>> packets;  // 9 twice: resent past the room
        uint32_t receivedBeforeLast;
        bool completeBeforeLast;
    };
    // Leader, payloads 1 .. 10 but 3, payload 9 again, trailer 11; then payload 3.
    std::vector<std::pair<uint8_t, uint32_t>> block{{1, 0}};
    for (uint32_t id : {1, 2, 4, 5, 6, 7, 8, 9, 9, 10}) block.push_back({3, id});
    block.push_back({2, 11});
    // The expected counts leave out payload 3 and whatever lies past the room. Room for 8 ids
    // records 0, 1, 2, 4, 5, 6 and 7, which is 7 packets; room for 6 records 0, 1, 2, 4 and 5,
    // which is 5. In the last row id 5 is the trailer, which has a place of its own and is
    // counted.
    const Row rows[] = {
        {"a bitmap of 8 ids for blocks of 12", 1, UINT32_MAX, block, 7, false},
        {"room for 6 ids in a bitmap of 16", 2, 6, block, 5, false},
        {"room for 6 ids, the trailer first", 2, 6, {{1, 0}, {2, 11}, {3, 1}, {3, 2}, {3, 4}, {3, 5}}, 5, false},
        // A part of exactly its room: leader, 4 payloads, its trailer at id 5.
        {"a part of its room's size", 2, 6, {{1, 0}, {3, 1}, {3, 2}, {3, 4}, {2, 5}}, 5, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<uint8_t> bitmap(r.bitmapBytes);
        Block b;
        b.Start(1, 12, kP, bitmap.data(), r.bitmapBytes, r.roomPackets);
        // Start was told of 12 packets, more than the 8 or 6 ids that fit.
        EXPECT_TRUE(b.RoomOnly());
        Header h;
        h.blockId = 1;
        for (auto [format, id] : r.packets) {
            h.format = format;
            h.packetId = id;
            const Accepted a = b.Accept(h, kP);
            if (a.verdict == Verdict::kDuplicate) continue;
            // Packets() is the number of ids with room here, not the 12 of the stream's block.
            EXPECT_EQ(a.noPlace, id >= b.Packets());
            // The second argument is what was stored, 0 for a payload past the room. The fourth
            // still gives the size that arrived, and UINT32_MAX stands for packets that are not
            // payloads.
            b.Placed(h, format == 3 && !a.noPlace ? kP : 0, false, format == 3 ? kP : UINT32_MAX);
        }
        EXPECT_EQ(b.ReceivedPackets(), r.receivedBeforeLast);
        EXPECT_EQ(b.Complete(), r.completeBeforeLast) << "payload 3 is missing";
        // Payload 3 is the last hole inside the room. It completes the block even though the
        // trailer came before it and the payloads past the room were never stored.
        h.format = 3;
        h.packetId = 3;
        ASSERT_EQ(b.Accept(h, kP).verdict, Verdict::kPayload);
        b.Placed(h, kP);
        EXPECT_TRUE(b.Complete());
    }
    // A trailer past the room names the ids still missing in it.
    std::vector<uint8_t> bitmap(1);
    Block b;
    b.Start(1, 12, kP, bitmap.data(), 1, 6);
    Header h;
    h.blockId = 1;
    h.format = 1;
    b.Placed(h, 0);
    h.format = 2;
    h.packetId = 11;
    // The trailer's id 11 would put the gap at 1 to 10, but only ids 0 to 5 have room, so the gap
    // ends at 5.
    const Accepted a = b.Accept(h, 8);
    EXPECT_TRUE(a.gap);
    EXPECT_EQ(a.gapFirst, 1u);
    EXPECT_EQ(a.gapLast, 5u);
}

// A packet of a block no buffer holds, and where it puts the stream.
struct Arrival {
    uint64_t block;
    uint8_t format;
    Place place;
    uint64_t expectedAfter;  // after the receiver's move (kNewer, kRestart: to it; kConfirmed: to the held)
    // Says whether the stream had been quiet before this packet. Only together with a leader does
    // it turn a close older id into a restart.
    bool silent = false;
    uint32_t packetId = 1;
};

TEST(GvspStreamPosition, FarIdsWaitForConfirmationAndNearOnesMoveAtOnce) {
    struct Row {
        const char* name;
        bool extended;
        std::vector<Arrival> arrivals;
    };
    using P = Place;
    // An id 64 ahead (10 to 74) moves the stream at once, while one 100 ahead (10 to 110) is held.
    // Repeating the same packet confirms nothing; it takes another packet of the held block or one
    // of the block after it. Id 0 is skipped on a wrap, so 1 directly follows 0xFFFF. From 2 to
    // 0x9003 is 36865 steps forward, more than half the 16-bit range, so that id is read as older,
    // and far enough behind to be held.
    const Row rows[] = {
        {"the first leader starts the stream where its ids stand",
         false,
         {{0xFFFE, 3, P::kStraggler, 1},
          {0xFFFE, 1, P::kExpected, 0xFFFE},
          {0xFFFF, 3, P::kNewer, 0xFFFF},
          {1, 1, P::kNewer, 1}}},
        {"blocks lost whole within the window", false, {{10, 1, P::kExpected, 10}, {74, 3, P::kNewer, 74}}},
        {"one forged leader far ahead is held and never moves the stream",
         false,
         {{10, 1, P::kExpected, 10}, {20010, 1, P::kHold, 10}, {11, 1, P::kNewer, 11}, {12, 3, P::kNewer, 12}}},
        {"a forged payload 100 ahead, twice the same, moves nothing",
         false,
         {{10, 1, P::kExpected, 10}, {110, 3, P::kHold, 10}, {110, 3, P::kHold, 10}, {11, 3, P::kNewer, 11}}},
        {"a real jump is confirmed by the camera's next packet",
         false,
         {{10, 1, P::kExpected, 10},
          {5000, 1, P::kHold, 10, false, 0},
          {5000, 3, P::kConfirmed, 5000},
          {5001, 1, P::kNewer, 5001}}},
        {"a jump confirmed by the next block's packet",
         false,
         {{10, 1, P::kExpected, 10}, {5000, 2, P::kHold, 10, false, 7}, {5001, 1, P::kConfirmed, 5000, false, 0}}},
        {"a second far id replaces the held one",
         false,
         {{10, 1, P::kExpected, 10},
          {5000, 1, P::kHold, 10, false, 0},
          {30000, 1, P::kHold, 10, false, 0},
          {30000, 3, P::kConfirmed, 30000}}},
        {"far behind (a restart far away) needs confirmation too",
         false,
         {{40000, 1, P::kExpected, 40000}, {1, 1, P::kHold, 40000, false, 0}, {1, 3, P::kConfirmed, 1}}},
        {"stragglers close behind are dropped, a leader after a silence restarts",
         false,
         {{500, 1, P::kExpected, 500},
          {499, 3, P::kStraggler, 500},
          {1, 1, P::kStraggler, 500},
          {3, 3, P::kStraggler, 500, true},
          {1, 1, P::kRestart, 1, true}}},
        {"16-bit wrap: 0x9003 after 2 is far (read as older), 1 after 0xFFFF near",
         false,
         {{2, 1, P::kExpected, 2},
          {0x9003, 1, P::kHold, 2, false, 0},
          {0x9003, 3, P::kConfirmed, 0x9003},
          {0xFFFF, 1, P::kHold, 0x9003, false, 0}}},
        {"64-bit wrap to 1",
         true,
         {{0xFFFFFFFFFFFFFFFEull, 1, P::kExpected, 0xFFFFFFFFFFFFFFFEull},
          {0xFFFFFFFFFFFFFFFFull, 3, P::kNewer, 0xFFFFFFFFFFFFFFFFull},
          {1, 1, P::kNewer, 1},
          {0xFFFFFFFFFFFFFFF0ull, 3, P::kStraggler, 1},
          {1ull << 40, 1, P::kHold, 1, false, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StreamPosition s(row.extended);
        for (size_t i = 0; i < row.arrivals.size(); ++i) {
            const Arrival& a = row.arrivals[i];
            SCOPED_TRACE(::testing::Message() << "arrival " << i << " block " << a.block);
            Header h;
            h.extendedId = row.extended;
            h.blockId = a.block;
            h.format = a.format;
            // Leaders always go in with packet id 0, whatever the arrival says, so a payload with
            // the default id 1 counts as a different packet of the same block.
            h.packetId = a.format == 1 ? 0 : a.packetId;
            // Locate judges, and the caller makes the move for a newer, restarted or confirmed
            // block. The first leader needs no MoveTo: after kExpected the position already stands
            // at its id.
            const Place p = s.Locate(h, a.silent);
            ASSERT_EQ(int(p), int(a.place));
            if (p == Place::kNewer || p == Place::kRestart) s.MoveTo(a.block);
            // The stream moves to the held block, not to the packet that confirmed it. When 5001
            // confirms 5000, the expected id becomes 5000, so the held packet can be handled
            // first.
            if (p == Place::kConfirmed) s.MoveTo(s.HeldBlockId());
            EXPECT_EQ(s.Expected(), a.expectedAfter);
        }
    }
}

// Which packets (block id, whether a buffer was found for it) show an underrun: a
// block that found none is counted once another block's packet came, never while
// its own still come, and not when it found a buffer in the end.
TEST(GvspStarvation, ABlockThatFoundNoBufferIsCountedOnceTheNextOneCame) {
    struct Packet {
        uint64_t block;
        // Whether a buffer was found for this packet's block when the packet came.
        bool buffer;
    };
    const struct {
        const char* name;
        std::vector<Packet> packets;
        uint32_t underruns;
    } rows[] = {
        {"fed", {{1, true}, {1, true}, {2, true}}, 0},
        {"starved, not yet followed", {{1, false}, {1, false}, {1, false}}, 0},
        {"starved, then fed", {{1, false}, {1, false}, {2, true}}, 1},
        {"found one in the end", {{1, false}, {1, true}, {2, true}}, 0},
        {"three starved, the last one pending", {{1, false}, {2, false}, {3, false}, {3, false}}, 2},
        {"three starved, then fed", {{1, false}, {2, false}, {3, false}, {4, true}}, 3},
        {"a starved block between fed ones", {{1, true}, {2, false}, {2, false}, {3, true}, {4, true}}, 1},
    };
    for (const auto& row : rows) {
        tavric::gvsp::Starvation starvation;
        uint32_t underruns = 0;
        // Found reports an earlier block's underrun when a packet of another block arrives, so the
        // sum lags by one block. With blocks 1, 2 and 3 starved, the arrivals of 2 and 3 count
        // two, and block 3 stays pending.
        for (const Packet& p : row.packets) underruns += starvation.Found(p.block, p.buffer);
        EXPECT_EQ(underruns, row.underruns) << row.name;
        // Starved follows the newest packet alone, so one that finds a buffer clears it whatever
        // was counted before.
        EXPECT_EQ(starvation.Starved(), !row.packets.back().buffer) << row.name;
    }
}

TEST(GvspSequences, TheAssemblerAloneDeliversEachRowsBlocks) {
    using namespace tavric::testing::gvsp_sequences;
    const Geometry g;
    for (const Sequence& seq : Sequences(g)) {
        SCOPED_TRACE(seq.name);
        // A new receiver for each row keeps the stream position and any held datagram from leaking
        // into the next sequence.
        OneBlockReceiver r(seq.extendedIds, g.payloadPerPacket, g.imageBytes);
        for (const Step& s : seq.steps)
            if (s.kind != Kind::kOtherSource) r.Receive(Datagram(s, g, seq.extendedIds));  // the transport's part
        // A block still open after the last step is handed on here. It would otherwise be missing
        // from Delivered().
        r.End();
        std::vector<uint64_t> complete;
        for (const DeliveredBlock& d : r.Delivered()) {
            // Incomplete deliveries are allowed and skipped, since a row lists only the blocks
            // that must arrive whole.
            if (!d.complete) continue;
            complete.push_back(d.blockId);
            // A plain comparison inside EXPECT_TRUE keeps a failure from printing both images byte
            // by byte.
            EXPECT_TRUE(d.image == Image(d.blockId, g)) << "block " << d.blockId << " differs";
        }
        // Comparing the whole list also catches a wrong order, a block delivered twice and a
        // complete block the row does not name.
        EXPECT_EQ(complete, seq.complete);
    }
}

}  // namespace
}  // namespace tavric::gvsp
