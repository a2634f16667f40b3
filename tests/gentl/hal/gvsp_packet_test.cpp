// GVSP headers, leaders, payload packets and trailers into buffer metadata, the
// block-id rules, and the end-of-block bookkeeping.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "gentl/hal/block_id.h"
#include "gentl/hal/gvsp_packet.h"
#include "tests/gentl/modules/stored_error.h"

namespace GenTL {
namespace {

using tavric::testing::ClearStoredError;
using tavric::testing::StoredEntries;

// Writes high byte first, the order GVSP uses on the wire. The vector must already reach past the
// last byte written, since these helpers overwrite and do not grow it.
void Put16(std::vector<uint8_t>& p, size_t at, uint16_t v) {
    p[at] = uint8_t(v >> 8);
    p[at + 1] = uint8_t(v);
}
// The high half goes first: 0xA1B2C3D4 becomes A1 B2 C3 D4.
void Put32(std::vector<uint8_t>& p, size_t at, uint32_t v) {
    Put16(p, at, uint16_t(v >> 16));
    Put16(p, at + 2, uint16_t(v));
}
void Put64(std::vector<uint8_t>& p, size_t at, uint64_t v) {
    Put32(p, at, uint32_t(v >> 32));
    Put32(p, at + 4, uint32_t(v));
}

// A datagram with a standard or extended header and `body` bytes after it.
std::vector<uint8_t> Packet(bool extended, uint8_t format, uint64_t blockId, uint32_t packetId, size_t body) {
    // The body starts at byte 20 in the extended form and at byte 8 in the standard one. The
    // builders below work out their field offsets from the same two numbers.
    const size_t h = extended ? 20 : 8;
    std::vector<uint8_t> p(h + body, 0);
    // A standard header has room for 16 bits of the block id. The extended form leaves this field
    // 0 and carries all 64 bits at byte 8.
    Put16(p, 2, extended ? 0 : uint16_t(blockId));
    // Byte 4 holds both the form and the format: the top bit marks an extended header, so format 3
    // is 0x03 in one form and 0x83 in the other.
    p[4] = uint8_t((extended ? 0x80 : 0) | format);
    if (extended) {
        Put64(p, 8, blockId);
        Put32(p, 16, packetId);
    } else {
        // The standard packet id has 24 bits, so 300 is written as 00 01 2C and higher bits are
        // dropped.
        p[5] = uint8_t(packetId >> 16);
        p[6] = uint8_t(packetId >> 8);
        p[7] = uint8_t(packetId);
    }
    return p;
}

// Parses the header of a whole, well-formed datagram for the tests that need one as an argument.
// EXPECT is used because an ASSERT cannot return from a function with a value; after a failure the
// test goes on with what info holds.
GvspPacketHeaderInfo Header(const std::vector<uint8_t>& p) {
    GvspPacketHeaderInfo info;
    EXPECT_EQ(GetPktHeaderInfo(p.data(), uint32_t(p.size()), uint32_t(p.size()), &info), 0);
    return info;
}

// A leader of block 7 with packet id 0. Offsets and paddings get four different values, 3 to 6, so
// a parser that swaps two of them fails the test.
std::vector<uint8_t> ImageLeader(bool extended, uint16_t type, uint32_t pixelFormat, uint32_t w, uint32_t h,
                                 uint64_t timestamp = 0x1122334455667788ULL) {
    auto p = Packet(extended, kGvspFormatLeader, 7, 0, 36);
    const size_t o = extended ? 20 : 8;
    Put16(p, o + 2, type);
    Put64(p, o + 4, timestamp);
    Put32(p, o + 12, pixelFormat);
    Put32(p, o + 16, w);
    Put32(p, o + 20, h);
    Put32(p, o + 24, 3);  // offset x
    Put32(p, o + 28, 4);  // offset y
    Put16(p, o + 32, 5);  // padding x
    Put16(p, o + 34, 6);  // padding y
    return p;
}

// A standard trailer of 24 bytes with three words at bytes 12, 16 and 20. What they mean depends
// on the payload type: the first is the height of an image or the byte count of chunk data, the
// second the chunk payload size and the third the chunk layout id.
std::vector<uint8_t> Trailer(uint32_t a, uint32_t b = 0, uint32_t c = 0) {
    auto p = Packet(false, kGvspFormatTrailer, 7, 9, 16);
    Put32(p, 8 + 4, a);
    Put32(p, 8 + 8, b);
    Put32(p, 8 + 12, c);
    return p;
}

// Gives each test a 64-byte buffer filled with 0xEE, so a byte the parser did not write can be
// told from one it did. The buffer points into memory, so a test must not resize that vector.
class BufferFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ClearStoredError();
        memory.assign(64, 0xEE);
        buffer.base = memory.data();
        buffer.size = memory.size();
    }
    std::vector<uint8_t> memory;
    Buffer buffer;
};

TEST(GvspHeader, StandardAndExtendedForms) {
    // Built with format 0 and packet id 0, then filled in by hand, so the expected values do not
    // rest on Packet's own encoding of these bytes.
    auto standard = Packet(false, 0, 0x1234, 0, 0);
    standard[0] = 0x01;  // resent by the camera
    standard[4] = 0x03;
    standard[5] = 0x00, standard[6] = 0x01, standard[7] = 0x2C;
    GvspPacketHeaderInfo s = Header(standard);
    EXPECT_EQ(s.status, kGvspStatusPacketResend);
    EXPECT_EQ(s.packetFormat, 3);
    EXPECT_EQ(s.packetId, 300u);
    EXPECT_EQ(s.extendedId, 0);
    EXPECT_EQ(s.blockId16, 0x1234);
    EXPECT_EQ(s.blockId, 0x1234u);

    // Each byte of the two ids differs from its neighbours, so a wrong byte order or a field read
    // at half its width shows up.
    auto extended = Packet(true, kGvspFormatPayload, 0x0102030405060708ULL, 0xA1B2C3D4, 0);
    Put16(extended, 2, 0x5555);                                  // read, but not the block id
    extended[5] = 0x00, extended[6] = 0x01, extended[7] = 0x2C;  // reserved in this form
    GvspPacketHeaderInfo e = Header(extended);
    EXPECT_EQ(e.extendedId, 1);
    EXPECT_EQ(e.packetFormat, 3);
    EXPECT_EQ(e.blockId, 0x0102030405060708ULL);
    EXPECT_EQ(e.packetId, 0xA1B2C3D4u);
    EXPECT_EQ(e.blockId16, 0x5555);
}

// A datagram shorter than the header its flag announces is refused without reading
// past it; a null packet or a zero length is the separate -1013 with its text.
TEST(GvspHeader, ShortOrMissingPacketsFail) {
    ClearStoredError();
    auto extended = Packet(true, kGvspFormatPayload, 1, 1, 0);
    GvspPacketHeaderInfo info;
    // A marker value: finding 77 again after the refused calls shows that a refusal writes nothing
    // to info.
    info.packetId = 77;
    // One byte less than the 20 that the extended flag in byte 4 calls for.
    EXPECT_EQ(GetPktHeaderInfo(extended.data(), 19, 19, &info), GC_ERR_INVALID_PARAMETER);
    // Seven bytes do not make even a standard header, however large the buffer is said to be.
    EXPECT_EQ(GetPktHeaderInfo(extended.data(), 64, 7, &info), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GetPktHeaderInfo(extended.data(), 10, 64, &info), GC_ERR_INVALID_PARAMETER);  // buffer is the bound
    EXPECT_EQ(info.packetId, 77u);
    // Short packets are reported by the return code alone. The two calls that follow also leave an
    // entry in the thread's error list.
    EXPECT_TRUE(StoredEntries().empty());
    EXPECT_EQ(GetPktHeaderInfo(nullptr, 64, 64, &info), GC_ERR_INVALID_BUFFER);
    EXPECT_EQ(GetPktHeaderInfo(extended.data(), 64, 0, &info), GC_ERR_INVALID_BUFFER);
    auto entries = StoredEntries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].code, GC_ERR_INVALID_BUFFER);
    EXPECT_EQ(entries[0].message, "anonymous::GetPktHeaderInfo pPacket == nullptr !");
}

TEST_F(BufferFixture, ImageLeaderFillsTheImageFields) {
    // The size is width x height x bits per pixel / 8, rounded down once at the end. The last row
    // has 16 bits per pixel: 3 x 3 x 16 / 8 = 18.
    const struct {
        uint32_t pixelFormat, width, height;
        uint64_t dataSize;
    } cases[] = {
        {0x01080001, 4, 2, 8},  // Mono8
        {0x010C0006, 5, 1, 7},  // 12 bits: 60 / 8, truncated
        {0x01100007, 3, 3, 18},
    };
    for (const auto& c : cases) {
        auto p = ImageLeader(false, kGvspPayloadImage, c.pixelFormat, c.width, c.height);
        // ParseImageLeader wants a pointer to the timestamp, which follows the 8-byte header and
        // the first 4 bytes of the body.
        ASSERT_EQ(ParseImageLeader(p.data() + 8 + 4, buffer), 0);
        EXPECT_EQ(buffer.dataSize, c.dataSize) << std::hex << c.pixelFormat;
        EXPECT_EQ(buffer.deliveredImageHeight, c.height);
    }
    // The buffer is reused from case to case, so the fields checked from here on are those of the
    // last leader, 3 x 3.
    EXPECT_EQ(buffer.timestamp, 0x1122334455667788ULL);
    EXPECT_EQ(buffer.pixelFormat, 0x01100007u);
    EXPECT_EQ(buffer.width, 3u);
    EXPECT_EQ(buffer.xOffset, 3u);
    EXPECT_EQ(buffer.yOffset, 4u);
    EXPECT_EQ(buffer.xPadding, 5u);
    EXPECT_EQ(buffer.yPadding, 6u);
}

TEST_F(BufferFixture, LeaderKeepsThePayloadTypeAndCountsItself) {
    for (bool extended : {false, true}) {
        // A fresh buffer for each header form, so that the second pass cannot succeed on values
        // left by the first.
        Buffer b;
        uint16_t payloadType = 0;
        auto p = ImageLeader(extended, kGvspPayloadImageExtendedChunk, 0x01080001, 4, 2);
        ASSERT_EQ(ParseGVSPLeaderResend(payloadType, p.data(), uint32_t(p.size()), b, Header(p)), 0);
        EXPECT_EQ(payloadType, kGvspPayloadImageExtendedChunk);
        EXPECT_TRUE(b.leaderSeen);
        // The count goes down by one for each packet accepted. It starts at 0 here, so a leader
        // alone brings it to -1.
        EXPECT_EQ(b.missingPackets, -1);
        EXPECT_EQ(b.height, 2u);
        EXPECT_EQ(b.timestamp, 0x1122334455667788ULL);
    }
}

TEST_F(BufferFixture, ZeroTimestampBecomesTheHostTime) {
    using namespace std::chrono;
    uint16_t payloadType = 0;
    auto p = ImageLeader(false, kGvspPayloadImage, 0x01080001, 4, 2, 0);
    // Host time is read before and after the parse, and the timestamp must lie between the two
    // readings, with 100 ns of slack at the lower end.
    const uint64_t before = uint64_t(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count());
    ASSERT_EQ(ParseGVSPLeaderResend(payloadType, p.data(), uint32_t(p.size()), buffer, Header(p)), 0);
    EXPECT_GE(buffer.timestamp + 100, before);
    EXPECT_LE(buffer.timestamp, uint64_t(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count()));

    // A chunk-data leader carries the timestamp alone.
    Buffer chunk;
    // The 12-byte body ends right behind the timestamp (4 + 8), so a parser that went on to read
    // image fields would run past the datagram.
    auto c = Packet(false, kGvspFormatLeader, 7, 0, 12);
    Put16(c, 8 + 2, kGvspPayloadChunkData);
    Put64(c, 8 + 4, 42);
    ASSERT_EQ(ParseGVSPLeaderResend(payloadType, c.data(), uint32_t(c.size()), chunk, Header(c)), 0);
    EXPECT_EQ(chunk.timestamp, 42u);
    EXPECT_EQ(chunk.width, 0u);
    EXPECT_EQ(payloadType, kGvspPayloadChunkData);
}

// An unsupported type and a leader cut short both leave buffer and payload type as
// they were; only the first is an error of the thread.
TEST_F(BufferFixture, RefusedLeadersChangeNothing) {
    // Starts at a value that neither refused leader carries in a usable way, so the check at the
    // end can tell that it was left alone.
    uint16_t payloadType = 1;
    auto p = ImageLeader(false, 0x0002, 0x01080001, 4, 2);
    EXPECT_EQ(ParseGVSPLeaderResend(payloadType, p.data(), uint32_t(p.size()), buffer, Header(p)),
              GC_ERR_NOT_IMPLEMENTED);
    ASSERT_FALSE(StoredEntries().empty());
    EXPECT_EQ(StoredEntries()[0].code, GC_ERR_NOT_IMPLEMENTED);
    ClearStoredError();
    auto image = ImageLeader(false, kGvspPayloadImage, 0x01080001, 4, 2);
    // 8 bytes are the bare header, 11 cut the payload type in half, and 43 are one short of the
    // full 8 + 36. The header info comes from the whole datagram, so the length argument alone
    // causes the refusal.
    for (uint32_t length : {8u, 11u, 43u}) {
        EXPECT_EQ(ParseGVSPLeaderResend(payloadType, image.data(), length, buffer, Header(image)),
                  GC_ERR_INVALID_PARAMETER)
            << length;
    }
    EXPECT_EQ(payloadType, 1);
    EXPECT_EQ(buffer.width, 0u);
    EXPECT_EQ(buffer.timestamp, 0u);
    EXPECT_FALSE(buffer.leaderSeen);
    EXPECT_EQ(buffer.missingPackets, 0);
    EXPECT_TRUE(StoredEntries().empty());
}

TEST_F(BufferFixture, TrailerReadsAsTheLeadersPayloadTypeSays) {
    // Stands in for a parsed leader: 4 x 2 pixels of Mono8, 8 bytes.
    buffer.pixelFormat = 0x01080001;
    buffer.width = 4;
    buffer.height = 2;
    buffer.dataSize = 8;
    bool done = false;
    auto zeroHeight = Trailer(0);
    ASSERT_EQ(ParseGVSPTrailer(kGvspPayloadImage, false, zeroHeight.data(), uint32_t(zeroHeight.size()), buffer, &done,
                               Header(zeroHeight)),
              0);
    EXPECT_EQ(buffer.dataSize, 8u);  // size_y 0 keeps the leader's size
    // With resend off the trailer itself ends the block.
    EXPECT_TRUE(done);
    EXPECT_TRUE(buffer.trailerSeen);
    EXPECT_EQ(buffer.missingPackets, -1);

    // One row of the leader's width: 4 pixels x 1 row x 8 bits / 8 = 4 bytes.
    auto shorter = Trailer(1);
    // The trailer before this one set the flag, so it is cleared to show that this call leaves it
    // false.
    done = false;
    ASSERT_EQ(ParseGVSPTrailer(kGvspPayloadImage, true, shorter.data(), uint32_t(shorter.size()), buffer, &done,
                               Header(shorter)),
              0);
    EXPECT_EQ(buffer.trailerHeight, 1u);
    EXPECT_EQ(buffer.dataSize, 4u);  // differs from the leader: logged and used
    EXPECT_FALSE(done);              // with resend the engine decides when a block is done

    // With extended chunks the filled size is the trailer's chunk payload size, 100, not the 2 x 4
    // = 8 bytes of the image.
    auto chunked = Trailer(2, 100, 0xABCD);
    ASSERT_EQ(ParseGVSPTrailer(kGvspPayloadImageExtendedChunk, true, chunked.data(), uint32_t(chunked.size()), buffer,
                               &done, Header(chunked)),
              0);
    EXPECT_EQ(buffer.deliveredChunkPayloadSize, 100u);
    EXPECT_EQ(buffer.chunkLayoutId, 0xABCDu);
    EXPECT_EQ(buffer.dataSize, 100u);
    EXPECT_TRUE(buffer.containsChunkData);

    // No leader values are set here, so the 36 bytes can come from nowhere but the trailer's first
    // word.
    Buffer chunk;
    auto data = Trailer(36);
    ASSERT_EQ(
        ParseGVSPTrailer(kGvspPayloadChunkData, true, data.data(), uint32_t(data.size()), chunk, &done, Header(data)),
        0);
    EXPECT_EQ(chunk.dataSize, 36u);
    EXPECT_EQ(chunk.deliveredChunkPayloadSize, 36u);
    EXPECT_TRUE(chunk.containsChunkData);
}

// The event-sensor stream's trailer: an event block is Mono8, one pixel wide and as
// high as its byte count, so size_y is its filled size; with resend off every
// trailer ends its block.
TEST_F(BufferFixture, EventBlockTrailers) {
    // A local type is accepted as the first argument, so ParseGVSPTrailerEvs has to be a template.
    // These are the two members this test supplies for it to work with.
    struct Info {
        uint16_t m_payloadType = kGvspPayloadImage;
        bool m_packetResendEnable = false;
    };
    // Images fill width x size_y bytes: 1 x 1000 = 1000 and 640 x 100 = 64000. The extended chunk
    // row takes 100 from the second trailer word passed below, and the chunk-data row takes its 36
    // from the first.
    const struct {
        uint16_t type;
        bool resend;
        uint64_t width;
        uint32_t sizeY;
        GC_ERROR rc;
        uint64_t filled;
        bool done, chunk;
    } cases[] = {
        {kGvspPayloadImage, false, 1, 1000, 0, 1000, true, false},
        {kGvspPayloadImage, true, 1, 3000, 0, 3000, false, false},
        {kGvspPayloadImage, false, 640, 100, 0, 64000, true, false},
        {kGvspPayloadImageExtendedChunk, false, 1, 2, 0, 100, true, true},
        {kGvspPayloadChunkData, true, 1, 36, 0, 36, false, true},
        {0x0002, false, 1, 7, GC_ERR_NOT_IMPLEMENTED, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type * 10 + c.resend);
        Buffer b;
        b.pixelFormat = 0x01080001;  // Mono8
        b.width = c.width;
        // Differs from each size_y in the table, so a size worked out from the leader's height
        // would not match: 640 x 480 is not 64000.
        b.height = 480;
        b.leaderSeen = true;
        Info info;
        info.m_payloadType = c.type;
        info.m_packetResendEnable = c.resend;
        auto t = Trailer(c.sizeY, 100, 4);
        bool done = false;
        // Emptied for each case, so the entry read for a refused type belongs to that case.
        ClearStoredError();
        EXPECT_EQ(ParseGVSPTrailerEvs(info, t.data(), uint32_t(t.size()), b, &done, Header(t)), c.rc);
        EXPECT_EQ(b.dataSize, c.filled);
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(bool(b.containsChunkData), c.chunk);
        // A trailer of an unsupported type is not recorded as seen, and the block stays open.
        EXPECT_EQ(bool(b.trailerSeen), c.rc == 0);
        if (c.rc) {
            EXPECT_EQ(StoredEntries()[0].message, "Not Implemented");
        }
    }
}

TEST_F(BufferFixture, RefusedTrailersChangeNothing) {
    bool done = false;
    auto t = Trailer(2, 100, 5);
    EXPECT_EQ(ParseGVSPTrailer(0x0003, false, t.data(), uint32_t(t.size()), buffer, &done, Header(t)),
              GC_ERR_NOT_IMPLEMENTED);
    // 23 is one byte short of the full trailer, which cuts the layout id at bytes 20 to 23.
    EXPECT_EQ(ParseGVSPTrailer(kGvspPayloadImageExtendedChunk, false, t.data(), 23, buffer, &done, Header(t)),
              GC_ERR_INVALID_PARAMETER);
    // 15 cuts the height word, which takes bytes 12 to 15 and so needs 16 in all.
    EXPECT_EQ(ParseGVSPTrailer(kGvspPayloadImage, false, t.data(), 15, buffer, &done, Header(t)),
              GC_ERR_INVALID_PARAMETER);
    // One set of checks serves all three refusals, since they share the buffer and the flag.
    EXPECT_FALSE(done);
    EXPECT_FALSE(buffer.trailerSeen);
    EXPECT_EQ(buffer.trailerHeight, 0u);
    EXPECT_EQ(buffer.deliveredChunkPayloadSize, 0u);
    EXPECT_EQ(buffer.missingPackets, 0);
}

// Packet size 44 leaves 8 payload bytes per standard packet (44 - 28 - 8).
TEST_F(BufferFixture, PayloadLandsAtItsPacketOffset) {
    // A payload packet goes to (id - 1) x 8, because id 0 is the leader's: packet 1 lands at 0 and
    // packet 3 at 16.
    const uint32_t packetSize = 44;
    // Sends one packet filled with a single value through the parser, so the tests below can tell
    // from a byte in memory which packet wrote it.
    auto put = [&](uint32_t packetId, size_t bytes, uint8_t fill) {
        auto p = Packet(false, kGvspFormatPayload, 7, packetId, bytes);
        std::memset(p.data() + 8, fill, bytes);
        return ParseGVSPPayload(kGvspPayloadImage, packetSize, p.data(), uint32_t(p.size()), buffer, Header(p));
    };
    ASSERT_EQ(put(1, 8, 0x11), 0);
    // Packet 3 comes before packet 2, which shows that the place follows from the id and not from
    // the order of arrival.
    ASSERT_EQ(put(3, 8, 0x33), 0);
    EXPECT_EQ(memory[0], 0x11);
    EXPECT_EQ(memory[7], 0x11);
    EXPECT_EQ(memory[8], 0xEE);  // packet 2 not here yet
    EXPECT_EQ(memory[16], 0x33);
    EXPECT_EQ(buffer.receivedBytes, 16u);
    EXPECT_EQ(buffer.missingPackets, -2);
    // Packet 8 starts at 56: 8 bytes fit exactly; packet 9 starts at the end.
    ASSERT_EQ(put(8, 8, 0x88), 0);
    EXPECT_FALSE(buffer.dataLargerThanBuffer);
    // Offset 8 x 8 = 64 equals the buffer size. The packet is accepted and raises the flag, but no
    // byte of it fits, so receivedBytes stays at 3 x 8 = 24.
    ASSERT_EQ(put(9, 4, 0x99), 0);
    EXPECT_TRUE(buffer.dataLargerThanBuffer);
    EXPECT_EQ(buffer.receivedBytes, 24u);
    // From then on the block's payload is ignored and nothing is counted.
    ASSERT_EQ(put(2, 8, 0x22), 0);
    EXPECT_EQ(memory[8], 0xEE);
    // Packets 1, 3, 8 and 9 were counted. Packet 2 came after the flag was raised and was not.
    EXPECT_EQ(buffer.missingPackets, -4);
}

TEST_F(BufferFixture, PayloadThatDoesNotFitIsCut) {
    auto p = Packet(false, kGvspFormatPayload, 7, 8, 12);  // offset 56, 12 bytes, room 8
    std::memset(p.data() + 8, 0x77, 12);
    // Too much data is not an error of the call: it returns 0, keeps what fits and reports the
    // rest through dataLargerThanBuffer.
    ASSERT_EQ(ParseGVSPPayload(kGvspPayloadImage, 44, p.data(), uint32_t(p.size()), buffer, Header(p)), 0);
    EXPECT_TRUE(buffer.dataLargerThanBuffer);
    // The bytes actually copied are counted, 64 - 56 = 8, not the 12 that arrived.
    EXPECT_EQ(buffer.receivedBytes, 8u);
    EXPECT_EQ(memory[63], 0x77);
}

// Packet id 0, an offset beyond the buffer, and an offset that would wrap in 32
// bits are refused without an error for the thread; so is an unknown payload type
// (with one) and a datagram shorter than its header.
TEST_F(BufferFixture, RefusedPayloadsCopyNothing) {
    // The extended rows add 48 to the payload size, 28 + 20 for the longer header, so 56 leaves 8
    // bytes per packet. In the last row 19 bytes are one short of that header.
    const struct {
        uint16_t type;
        bool extended;
        uint32_t packetId;
        uint32_t packetSize;
        uint32_t length;  // 0: the whole datagram
        GC_ERROR rc;
    } cases[] = {
        {kGvspPayloadImage, false, 0, 44, 0, GC_ERR_INVALID_PARAMETER},
        {kGvspPayloadImage, false, 10, 44, 0, GC_ERR_INVALID_PARAMETER},  // offset 72 > 64
        // (0x80000001 - 1) x 8192 is 2^44: taken in 32 bits it would be 0, inside.
        {kGvspPayloadImage, true, 0x80000001u, 8192 + 48, 0, GC_ERR_INVALID_PARAMETER},
        {0x0003, false, 1, 44, 0, GC_ERR_NOT_IMPLEMENTED},
        {kGvspPayloadChunkData, true, 1, 56, 19, GC_ERR_INVALID_PARAMETER},
    };
    // The buffer is shared by the cases, so the checks after the loop show that none of them
    // copied or counted anything.
    for (const auto& c : cases) {
        ClearStoredError();
        auto p = Packet(c.extended, kGvspFormatPayload, 7, c.packetId, 8);
        std::memset(p.data() + (c.extended ? 20 : 8), 0x55, 8);
        // The header info comes from the whole datagram in each case, so a short length is seen by
        // the payload parser alone.
        const uint32_t length = c.length ? c.length : uint32_t(p.size());
        EXPECT_EQ(ParseGVSPPayload(c.type, c.packetSize, p.data(), length, buffer, Header(p)), c.rc) << c.packetId;
        EXPECT_EQ(StoredEntries().size(), c.rc == GC_ERR_NOT_IMPLEMENTED ? 1u : 0u) << c.packetId;
    }
    EXPECT_EQ(buffer.receivedBytes, 0u);
    EXPECT_EQ(buffer.missingPackets, 0);
    for (uint8_t b : memory) ASSERT_EQ(b, 0xEE);
}

// Block ids run from 1 to the largest value of their width and then start again at 1, since 0 is
// not used as an id. The same 0xFFFF therefore wraps in the standard form and moves on to 0x10000
// in the extended one.
TEST(BlockIds, NextOlderAndGap) {
    EXPECT_EQ(NextBlockId(1, false), 2u);
    EXPECT_EQ(NextBlockId(0xFFFF, false), 1u);
    EXPECT_EQ(NextBlockId(0xFFFF, true), 0x10000u);
    EXPECT_EQ(NextBlockId(0xFFFFFFFFFFFFFFFFULL, true), 1u);

    // An id is older when the way forward from b to e is the short one round the wrap. For
    // standard ids the border lies between 0x8002, still older than 1, and 0x8001, taken as newer.
    // In the extended form 0x8000000000000002 is not older than 1, so the 16-bit border does not
    // simply carry over.
    const struct {
        uint64_t b, e;
        bool extended, older;
    } older[] = {
        {0xFFFF, 1, false, true},  // just before the wrap
        {0x8002, 1, false, true}, {0x8001, 1, false, false},
        {1, 1, false, false},     {5, 4, false, false},  // newer
        {3, 4, false, true},      {0xFFFFFFFFFFFFFFFFULL, 1, true, true},
        {2, 1, true, false},      {0x8000000000000002ULL, 1, true, false},
    };
    for (const auto& c : older) EXPECT_EQ(IsOlderBlockId(c.b, c.e, c.extended), c.older) << c.b << " vs " << c.e;

    // The gap counts steps forward from l to b, leaving out 0: from 0xFFFE to 2 the steps are
    // 0xFFFF, 1 and 2, so 3. An l of 0 is the counter's starting value, before a block has been
    // finished.
    const struct {
        uint64_t l, b;
        bool extended;
        uint64_t gap;
    } gaps[] = {
        {0xFFFE, 2, false, 3}, {4, 5, false, 1}, {0, 1, false, 1},
        {0, 7, false, 7},      {5, 5, false, 0}, {0xFFFFFFFFFFFFFFFFULL, 1, true, 1},
    };
    for (const auto& c : gaps) EXPECT_EQ(BlockIdGap(c.l, c.b, c.extended), c.gap) << c.l << " to " << c.b;
}

// Holds the running totals that a stream would keep. FinalizeBlockInfo updates them through the
// object Ref returns, which refers back to these fields, so the Counters must outlive the call.
struct Counters {
    uint64_t last = 0, missedImages = 0, missedPackets = 0, incomplete = 0;
    GvspBlockCounters Ref() { return {last, missedImages, missedPackets, incomplete}; }
};

// A global, because the mapping is passed as a plain function with no state of its own. A test
// that uses it sets it to 0 first.
int g_mapped = 0;
int32_t CountMapping(uint64_t type, Buffer& b) {
    ++g_mapped;
    // The two results differ, so the test can tell that the payload type was passed on unchanged.
    b.payloadType = type == kGvspPayloadImage ? 1 : 99;
    b.imagePresent = true;
    return 0;
}

TEST(FinalizeBlock, FirstBlockAfterStartAddsNoMissesForId1) {
    Buffer b;
    b.frameId = 1;
    b.width = 4;
    b.height = 2;
    b.pixelFormat = 0x01080001;
    b.dataSize = 8;
    b.receivedBytes = 8;
    b.trailerSeen = true;
    b.reception.packetsReceived = 3;
    b.missingPackets = -1;  // counted down past zero by a duplicate
    Counters c;
    g_mapped = 0;
    // The mapping must run once for the block, and the values it sets must still be there when the
    // call returns.
    FinalizeBlockInfo(kGvspPayloadImage, false, c.Ref(), b, CountMapping);
    EXPECT_EQ(g_mapped, 1);
    EXPECT_EQ(b.payloadType, 1u);
    EXPECT_TRUE(b.imagePresent);
    EXPECT_TRUE(b.newData);
    EXPECT_EQ(b.sizeFilled, 8u);
    EXPECT_EQ(b.deliveredImageHeight, 2u);  // 8 x 8 / (4 x 8)
    EXPECT_FALSE(b.incomplete);
    // A negative count is raised to 0, so a duplicate cannot lower the total of missed packets.
    EXPECT_EQ(b.missingPackets, 0);
    // The gap from 0 to 1 is 1, and a gap of 1 means that no block lies in between.
    EXPECT_EQ(c.missedImages, 0u);
    EXPECT_EQ(c.missedPackets, 0u);
    EXPECT_EQ(c.last, 1u);
}

TEST(FinalizeBlock, SkippedBlocksCountTheirPackets) {
    Buffer b;
    b.frameId = 4;
    b.width = 4;
    b.height = 2;
    b.pixelFormat = 0x01080001;
    b.dataSize = 8;
    b.receivedBytes = 4;
    b.reception.packetsReceived = 3;
    b.missingPackets = 2;
    Counters c;
    // Block 1 was the last one finished and this is block 4, so blocks 2 and 3 never arrived: a
    // gap of 3, less 1, gives 2 missed images.
    c.last = 1;
    // The mapping is optional: with nullptr the block is finished without one.
    FinalizeBlockInfo(kGvspPayloadImage, false, c.Ref(), b, nullptr);
    EXPECT_EQ(b.deliveredImageHeight, 2u);  // no trailer: the leader's height
    EXPECT_EQ(c.missedImages, 2u);
    // The block's own 2 missing packets, plus 5 for each of the 2 skipped blocks. Their size is
    // taken from this block, 2 missing + 3 received, which gives 12 in all.
    EXPECT_EQ(c.missedPackets, 2u + (2 + 3) * 2);
    EXPECT_EQ(c.incomplete, 1u);  // 4 of 8 bytes
    EXPECT_EQ(c.last, 4u);
    // A block that repeats the last id skipped nothing.
    Buffer again;
    again.frameId = 4;
    // The gap is 0 here, which must not turn into a huge count when 1 is taken off. The new buffer
    // has no missing packets of its own, so both totals stay as they were.
    FinalizeBlockInfo(kGvspPayloadImage, false, c.Ref(), again, nullptr);
    EXPECT_EQ(c.missedImages, 2u);
    EXPECT_EQ(c.missedPackets, 12u);
}

// One-column images deliver the trailer's height and are incomplete by it alone.
TEST(FinalizeBlock, WidthOne) {
    const struct {
        bool trailer;
        uint32_t received;
        uint64_t trailerHeight, delivered;
        bool incomplete;
        uint64_t incompleteCount;
    } cases[] = {
        {false, 5, 0, 0, false, 1},  // no trailer: height 0, and 5 < 10 bytes counts
        {true, 5, 8, 8, true, 0},
        {true, 10, 8, 8, false, 0},
    };
    for (const auto& t : cases) {
        Buffer b;
        b.frameId = 1;
        b.width = 1;
        // The leader's height differs from the trailer's 8, so the delivered height shows which of
        // the two was used.
        b.height = 10;
        b.pixelFormat = 0x01080001;
        b.dataSize = 10;
        b.receivedBytes = t.received;
        b.trailerSeen = t.trailer;
        b.trailerHeight = t.trailerHeight;
        Counters c;
        FinalizeBlockInfo(kGvspPayloadImage, false, c.Ref(), b, nullptr);
        EXPECT_EQ(b.deliveredImageHeight, t.delivered) << t.trailer << t.received;
        EXPECT_EQ(bool(b.incomplete), t.incomplete) << t.trailer << t.received;
        EXPECT_EQ(c.incomplete, t.incompleteCount) << t.trailer << t.received;
    }
}

TEST(FinalizeBlock, ChunkTypesAndZeroPixelSize) {
    Buffer b;
    b.frameId = 1;
    b.width = 4;
    b.pixelFormat = 0;  // no pixel size: no height can be derived
    // With the trailer seen, the height would be derived from the bytes and the row size. A row of
    // 0 bits must give height 0, not a division by zero.
    b.trailerSeen = true;
    b.receivedBytes = 16;
    b.dataSize = 16;
    Counters c;
    FinalizeBlockInfo(kGvspPayloadImageExtendedChunk, false, c.Ref(), b, nullptr);
    EXPECT_EQ(b.deliveredImageHeight, 0u);
    // Follows from the payload type passed in, since no trailer was parsed here to set it.
    EXPECT_TRUE(b.containsChunkData);
    // Missing height does not make a block incomplete: all 16 of its 16 bytes arrived.
    EXPECT_FALSE(b.incomplete);
}

}  // namespace
}  // namespace GenTL
