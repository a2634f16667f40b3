/*
 * Turns received GVSP datagrams into buffer contents and block statistics. GetPktHeaderInfo
 * decodes the header first; its result picks the leader, trailer or payload parser and tells that
 * parser how many header bytes to skip. The parsers share one Buffer: the leader sets the expected
 * geometry and data size, payload packets are copied to an offset worked out from their packet id,
 * and the trailer corrects the size. A packet that is stored takes one off missingPackets.
 * FinalizeBlockInfo then compares bytes received with bytes expected and passes the remaining
 * missing count to the stream's counters.
 */
#include "gentl/hal/gvsp_packet.h"

#include <cstring>
#include <string>

#include "gentl/hal/block_id.h"
#include "gentl/hal/push_error.h"
#include "gentl/log/format_string.h"
#include "gentl/log/glogger.h"
#include "platform/system_time.h"

namespace GenTL {
namespace {

constexpr int32_t kErrorLevel = 200;

namespace gvsp = tavric::gvsp;

// Checks the level first, so a disabled log costs no formatting here; callers have still built
// their argument strings by then.
void LogError(const char* message, std::initializer_list<const char*> arguments = {}) {
    if (!GLogger::IsEnabled(kErrorLevel)) return;
    GLogger::LogError("", FormatString(message, arguments).c_str());
}

// A datagram too short for the fields a parser reads: logged, nothing changed.
GC_ERROR TooShort(const char* parser, uint32_t length, uint32_t needed) {
    // These strings own the characters that the argument list merely points to, so they have to
    // live until LogError returns.
    const std::string l = std::to_string(length), n = std::to_string(needed);
    LogError((std::string(parser) + " datagram of {0} bytes is shorter than the {1} it needs").c_str(),
             {l.c_str(), n.c_str()});
    return GC_ERR_INVALID_PARAMETER;
}

// Takes bits 16 to 23 of the pixel format, which hold the bits per pixel: 0x01080001 gives 0x08,
// or 8. The 64-bit result also makes the callers' size products 64-bit.
uint64_t BitsPerPixel(uint64_t pixelFormat) { return (pixelFormat >> 16) & 0xFF; }

bool IsImageType(uint16_t t) { return gvsp::IsImagePayload(t); }

// Sets what the block is expected to contain. The data size leaves padding out and rounds down to
// whole bytes: 640 x 480 at 8 bits gives 307200, while 3 x 1 at 12 bits gives 36 / 8 = 4.
void StoreImageLeader(const gvsp::Leader& l, Buffer& buffer) {
    buffer.timestamp = l.timestamp;
    buffer.pixelFormat = l.pixelFormat;
    buffer.width = l.sizeX;
    buffer.height = l.sizeY;
    buffer.xOffset = l.offsetX;
    buffer.yOffset = l.offsetY;
    buffer.xPadding = l.paddingX;
    buffer.yPadding = l.paddingY;
    buffer.deliveredImageHeight = buffer.height;
    buffer.dataSize = BitsPerPixel(buffer.pixelFormat) * buffer.width * buffer.height / 8;
}

// The count is signed and can drop below zero when more packets are taken than were expected.
// Converting a negative value directly would give a huge unsigned number.
uint64_t MissingPackets(const Buffer& buffer) {
    return uint64_t(buffer.missingPackets > 0 ? buffer.missingPackets : 0);
}

}  // namespace

// Charges the stream for this block's missing packets and for blocks skipped before it. Skipped
// blocks are assumed to be as large as this one: with a gap of 3, 2 missing and 8 received, the
// packet count grows by 2 + 10 x 2 = 22 and the image count by 2. The counters' members are
// references, so the caller's own totals change although the struct is const.
uint64_t CountFinishedBlock(bool extendedId, const GvspBlockCounters& counters, uint64_t blockId, uint64_t missing,
                            uint64_t received) {
    uint64_t gap = CountedBlockIdGap(counters.lastBlockId, blockId, extendedId);
    // A gap of zero counts as one; otherwise gap - 1 would wrap to the largest 64-bit value in
    // both sums below.
    if (gap == 0) gap = 1;
    counters.missedPacketCount += missing + (missing + received) * (gap - 1);
    counters.missedImageCount += gap - 1;
    // Moved on after the gap has been taken, because the gap is measured from the previous value.
    counters.lastBlockId = blockId;
    return gap;
}

// Reads no further than the smaller of the buffer size and the received length. The caller's info
// is written on success alone, so after an error it still holds its old contents.
GC_ERROR GetPktHeaderInfo(const uint8_t* packet, uint32_t bufferSize, uint32_t receivedLength,
                          GvspPacketHeaderInfo* info) {
    if (!packet || bufferSize == 0 || receivedLength == 0 || !info) {
        LogError("anonymous::GetPktHeaderInfo pPacket == nullptr");
        return PushError(GC_ERR_INVALID_BUFFER, "anonymous::GetPktHeaderInfo pPacket == nullptr !");
    }
    const uint32_t available = receivedLength < bufferSize ? receivedLength : bufferSize;
    gvsp::Header h;
    if (!gvsp::DecodeHeader(packet, available, &h)) {
        // With fewer bytes than the short header, that header is the one reported as cut off; with
        // more, a failed decode is reported against the extended header's length.
        const uint32_t needed = available < kGvspHeaderSize ? kGvspHeaderSize : kGvspExtendedHeaderSize;
        return TooShort("anonymous::GetPktHeaderInfo", available, needed);
    }
    *info = ToHeaderInfo(h);
    return GC_ERR_SUCCESS;
}

// The caller must supply kLeaderImageBytes - 4 readable bytes at f, since no length is passed to
// check against.
GC_ERROR ParseImageLeader(const uint8_t* f, Buffer& buffer) {
    // The fields start at the timestamp, 4 bytes into the leader's body.
    uint8_t body[gvsp::kLeaderImageBytes] = {};
    // Rebuilds the start of a leader body with the image payload type in its low byte, so that the
    // shared decoder can read the fields. Type and length are both fixed here, which is why the
    // decode result is ignored.
    body[3] = uint8_t(gvsp::kPayloadImage);
    std::memcpy(body + 4, f, sizeof body - 4);
    gvsp::Leader l;
    (void)gvsp::DecodeLeader(body, sizeof body, &l);
    StoreImageLeader(l, buffer);
    return GC_ERR_SUCCESS;
}

// Reads a leader and replaces the caller's payload type with the one it announces. The type,
// leaderSeen and missingPackets change only after every refusal has been passed, so a refused
// leader leaves them alone.
GC_ERROR ParseGVSPLeaderResend(uint16_t& payloadType, const uint8_t* packet, uint32_t length, Buffer& buffer,
                               const GvspPacketHeaderInfo& header) {
    const uint32_t h = GvspHeaderLength(header.extendedId != 0);
    // A datagram shorter than its header gives an empty body; the unsigned subtraction would
    // otherwise wrap to a huge length.
    const uint32_t body = length > h ? length - h : 0;
    gvsp::Leader leader;
    const gvsp::Decoded decoded = gvsp::DecodeLeader(packet + h, body, &leader);
    const uint16_t type = leader.payloadType;
    if (decoded == gvsp::Decoded::kTooShort) {
        // If even the type field is cut off, the type is unknown and only that field's length can
        // be demanded; otherwise the full length for the type is.
        const uint32_t needed = body < gvsp::kLeaderTypeBytes ? gvsp::kLeaderTypeBytes : gvsp::LeaderBytes(type);
        return TooShort("anonymous::ParseGVSPLeaderResend", length, h + needed);
    }
    if (decoded == gvsp::Decoded::kOk && IsImageType(type)) {
        StoreImageLeader(leader, buffer);
    } else if (decoded == gvsp::Decoded::kOk) {
        // Leaders without an image carry over just the timestamp, so the geometry fields keep
        // their previous values.
        buffer.timestamp = leader.timestamp;
    } else {
        const std::string t = std::to_string(type);
        LogError(header.extendedId ? "anonymous::ParseGVSPLeaderResend payload type not supported: {0}"
                                   : "anonymous::ParseLeader payload type not supported: {0}",
                 {t.c_str()});
        return PushStandardError(GC_ERR_NOT_IMPLEMENTED);
    }
    // A zero timestamp is replaced by the host's system time.
    if (buffer.timestamp == 0) buffer.timestamp = tavric::platform::SystemTimeNsSince1970();
    payloadType = type;
    buffer.leaderSeen = true;
    buffer.missingPackets -= 1;
    return GC_ERR_SUCCESS;
}

// Reads the trailer in the layout of the type the leader announced, so payloadType must be the
// value left by ParseGVSPLeaderResend.
GC_ERROR ParseGVSPTrailer(uint16_t payloadType, bool packetResendEnable, const uint8_t* packet, uint32_t length,
                          Buffer& buffer, bool* blockDone, const GvspPacketHeaderInfo& header, bool eventBlock) {
    const uint32_t h = GvspHeaderLength(header.extendedId != 0);
    // Read as the leader's payload type says.
    gvsp::Trailer trailer;
    const uint32_t body = length > h ? length - h : 0;
    switch (gvsp::DecodeTrailer(packet + h, body, payloadType, &trailer)) {
        case gvsp::Decoded::kOk:
            break;
        case gvsp::Decoded::kTooShort:
            return TooShort("ParseGVSPTrailer():", length, h + gvsp::TrailerBytes(payloadType));
        case gvsp::Decoded::kUnsupportedType: {
            const std::string t = std::to_string(payloadType);
            LogError("ParseGVSPTrailer():  Payload type [{0}] not supported", {t.c_str()});
            return PushStandardError(GC_ERR_NOT_IMPLEMENTED);
        }
    }
    if (IsImageType(payloadType)) {
        const uint32_t sizeY = trailer.sizeY;
        buffer.trailerHeight = sizeY;
        // The height check is skipped for one case: a plain image in an event block whose leader
        // was not seen or whose width is 1. A mismatch is logged and the trailer is still
        // accepted.
        const bool compared =
            !eventBlock || payloadType != kGvspPayloadImage || (buffer.leaderSeen && buffer.width != 1);
        if (compared && sizeY != buffer.height) {
            const std::string y = std::to_string(sizeY), height = std::to_string(buffer.height);
            LogError("ParseGVSPTrailer():  Packet size_y [{0}] != Buffer height [{1}]", {y.c_str(), height.c_str()});
        }
        if (payloadType == kGvspPayloadImage) {
            // The trailer's height overrides the leader's, so a 640-wide 8-bit image that ends
            // after 100 lines expects 64000 bytes. A height of zero keeps the size from the
            // leader.
            if (buffer.trailerHeight != 0)
                buffer.dataSize = BitsPerPixel(buffer.pixelFormat) * buffer.width * buffer.trailerHeight / 8;
        } else {
            buffer.deliveredChunkPayloadSize = trailer.chunkLength;
            buffer.chunkLayoutId = trailer.chunkLayoutId;
            buffer.containsChunkData = true;
            buffer.dataSize = buffer.deliveredChunkPayloadSize;
        }
    } else {
        buffer.deliveredChunkPayloadSize = trailer.chunkLength;
        buffer.dataSize = buffer.deliveredChunkPayloadSize;
        buffer.containsChunkData = true;
    }
    // With resend on, the trailer does not end the block here, since packets sent again can arrive
    // after it.
    if (!packetResendEnable && blockDone) *blockDone = true;
    buffer.trailerSeen = true;
    buffer.missingPackets -= 1;
    return GC_ERR_SUCCESS;
}

// Chooses the type to parse with. When the stream's type is not an assembled one, payload packets
// are read as image data, a trailer is asked for its own type, and other formats keep the stream's
// type.
uint16_t PayloadTypeToRead(uint16_t streamType, const uint8_t* packet, uint32_t length,
                           const GvspPacketHeaderInfo& header) {
    if (gvsp::IsAssembledPayload(streamType)) return streamType;
    if (header.packetFormat == kGvspFormatPayload) return kGvspPayloadImage;
    const uint32_t h = GvspHeaderLength(header.extendedId != 0);
    uint16_t own = streamType;
    if (header.packetFormat == kGvspFormatTrailer && length > h) (void)gvsp::TrailerType(packet + h, length - h, &own);
    return own;
}

// Skips the header in the pointer but passes the length unreduced, because ParseGVSPPayloadBytes
// subtracts the header itself.
GC_ERROR ParseGVSPPayload(uint16_t payloadType, uint32_t packetSize, const uint8_t* packet, uint32_t length,
                          Buffer& buffer, const GvspPacketHeaderInfo& header, uint32_t blockPayloadPerPacket) {
    return ParseGVSPPayloadBytes(payloadType, packetSize, packet + GvspHeaderLength(header.extendedId != 0), length,
                                 buffer, header, blockPayloadPerPacket);
}

// Here payload points past the header while length still includes it. Mixing the two conventions
// would shift the data or miscount it.
GC_ERROR ParseGVSPPayloadBytes(uint16_t payloadType, uint32_t packetSize, const uint8_t* payload, uint32_t length,
                               Buffer& buffer, const GvspPacketHeaderInfo& header, uint32_t blockPayloadPerPacket) {
    // Once a block has overflowed its buffer, later packets are accepted without being copied or
    // counted.
    if (buffer.dataLargerThanBuffer) return GC_ERR_SUCCESS;
    if (!IsImageType(payloadType) && payloadType != kGvspPayloadChunkData) {
        const std::string t = std::to_string(payloadType);
        LogError("ParseGVSPPayload(): Payload type [{0}] not supported", {t.c_str()});
        return PushStandardError(GC_ERR_NOT_IMPLEMENTED);
    }
    const bool extended = header.extendedId != 0;
    const uint32_t h = GvspHeaderLength(extended);
    // (packet id - 1) x P in 64 bits: a 32-bit packet id times a payload of up to
    // 64 KiB does not fit in 32.
    const uint64_t perPacket =
        blockPayloadPerPacket ? blockPayloadPerPacket : GvspPayloadPerPacket(packetSize, extended);
    // Packet ids of data start at 1: with 1000 bytes per packet, packet 1 goes to offset 0 and
    // packet 3 to 2000. Id 0 is kept out of the subtraction and refused below.
    const uint64_t offset = header.packetId == 0 ? 0 : (uint64_t(header.packetId) - 1) * perPacket;
    if (header.packetId == 0 || offset > buffer.size) {
        const std::string b = std::to_string(header.blockId), p = std::to_string(header.packetId);
        LogError("ParseGVSPPayload(): Destination offset invalid for Bid:Pid [{0}]:[{1}]", {b.c_str(), p.c_str()});
        return GC_ERR_INVALID_PARAMETER;
    }
    if (length < h) return TooShort("ParseGVSPPayload():", length, h);
    const uint64_t n = length - h;
    const uint64_t room = buffer.size - offset;
    uint64_t copied = n;
    // The part that fits is kept. With a 1024-byte buffer and 1000 bytes per packet, a full packet
    // 2 has room for 24 bytes, so 24 are copied and the overflow is flagged. An offset equal to
    // the size leaves no room at all.
    if (room < n) {
        copied = room;
        buffer.dataLargerThanBuffer = true;
    }
    uint8_t* const to = static_cast<uint8_t*>(buffer.base) + offset;
    // The bytes may already lie at their destination, and memcpy must not be given overlapping
    // ranges. Without a base address they are counted but not stored.
    if (copied > 0 && buffer.base && to != payload) std::memcpy(to, payload, copied);
    buffer.receivedBytes += uint32_t(copied);
    buffer.missingPackets -= 1;
    return GC_ERR_SUCCESS;
}

// Closes a block after its last packet. The caller must have set buffer.frameId, which the
// counters use to find skipped blocks.
void FinalizeBlockInfo(uint16_t payloadType, bool extendedId, const GvspBlockCounters& counters, Buffer& buffer,
                       MapGvspPayloadTypeFn mapPayloadType) {
    buffer.sizeFilled = buffer.receivedBytes;
    buffer.newData = true;
    buffer.imagePresent = false;
    // Runs after imagePresent is cleared, so what the callback sets there is kept.
    if (mapPayloadType) mapPayloadType(payloadType, buffer);
    const bool image = IsImageType(payloadType);
    const bool oneColumn = buffer.width == 1;
    if (oneColumn) {
        // For a width of 1, bytes received are compared directly with lines: 900 bytes against a
        // height of 1000 mark the block incomplete.
        if (buffer.trailerSeen) {
            if (image) buffer.deliveredImageHeight = buffer.trailerHeight;
            buffer.incomplete = buffer.sizeFilled < buffer.deliveredImageHeight;
        } else {
            buffer.deliveredImageHeight = 0;
        }
    } else if (buffer.trailerSeen) {
        if (image) {
            const uint64_t b = BitsPerPixel(buffer.pixelFormat);
            // Derives the lines from the bytes that arrived: 64000 bytes at 640 pixels of 8 bits
            // make 100 lines. A zero width or pixel size would divide by zero, so it gives 0.
            buffer.deliveredImageHeight =
                (b == 0 || buffer.width == 0) ? 0 : buffer.sizeFilled * 8 / (buffer.width * b);
        }
    } else {
        buffer.deliveredImageHeight = buffer.height;
    }
    if ((payloadType & 0xF000) == 0x4000) buffer.containsChunkData = true;
    if (!(oneColumn && buffer.trailerSeen)) {
        // An exact match clears the incomplete flag. A shortfall raises the stream's count and
        // leaves the flag as it was.
        if (buffer.sizeFilled == buffer.dataSize)
            buffer.incomplete = false;
        else if (buffer.sizeFilled < buffer.dataSize)
            counters.cumulativeIncompleteImageCount += 1;
    }
    if (buffer.missingPackets < 0) buffer.missingPackets = 0;
    CountFinishedBlock(extendedId, counters, buffer.frameId, MissingPackets(buffer), buffer.reception.packetsReceived);
}

// A lost block counts as a missed image itself, on top of those skipped before it: a gap of 3 adds
// 2 + 1 = 3.
void CountLostBlock(bool extendedId, const GvspBlockCounters& counters, const Buffer& buffer) {
    CountFinishedBlock(extendedId, counters, buffer.frameId, MissingPackets(buffer), buffer.reception.packetsReceived);
    counters.missedImageCount += 1;
}

}  // namespace GenTL
