#pragma once
// GVSP stream datagrams on the wire: the header in its standard (8 bytes) and
// extended-id (20 bytes) forms, and the leader and trailer fields the receivers
// keep. The one decoder of these layouts for every receiver, the driver's included.
//
// Every decoder takes the bytes it may read and never reads past them; multi-byte
// fields are big-endian. No state, no allocation, no system call.

#include <cstddef>
#include <cstdint>

namespace tavric::gvsp {

inline constexpr uint32_t kHeaderSize = 8;
inline constexpr uint32_t kExtendedHeaderSize = 20;
// IPv4 and UDP headers before the GVSP header of every stream datagram.
inline constexpr uint32_t kIpUdpHeaderSize = 28;

inline constexpr uint16_t kStatusSuccess = 0x0000;
inline constexpr uint16_t kStatusPacketResend = 0x0100;

// Packet formats (the header's format field).
inline constexpr uint8_t kFormatLeader = 1;
inline constexpr uint8_t kFormatTrailer = 2;
inline constexpr uint8_t kFormatPayload = 3;

// The payload types the receivers assemble.
inline constexpr uint16_t kPayloadImage = 0x0001;
inline constexpr uint16_t kPayloadChunkData = 0x0004;
inline constexpr uint16_t kPayloadImageExtendedChunk = 0x4001;

constexpr bool IsImagePayload(uint16_t type) { return type == kPayloadImage || type == kPayloadImageExtendedChunk; }
constexpr bool IsAssembledPayload(uint16_t type) { return IsImagePayload(type) || type == kPayloadChunkData; }

constexpr uint16_t ReadBe16(const uint8_t* p) { return uint16_t(uint16_t(p[0]) << 8 | p[1]); }
constexpr uint32_t ReadBe32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
constexpr uint64_t ReadBe64(const uint8_t* p) { return uint64_t(ReadBe32(p)) << 32 | ReadBe32(p + 4); }

constexpr uint32_t HeaderLength(bool extendedId) { return extendedId ? kExtendedHeaderSize : kHeaderSize; }

// Payload bytes per packet for a negotiated packet size (the IP datagram size);
// 0 when the size leaves no room.
constexpr uint32_t PayloadPerPacket(uint32_t packetSize, bool extendedId) {
    const uint32_t overhead = kIpUdpHeaderSize + HeaderLength(extendedId);
    return packetSize > overhead ? packetSize - overhead : 0;
}

struct Header {
    uint16_t status = 0;
    uint16_t blockId16 = 0;  // the standard form's field (also present in the extended form)
    bool extendedId = false;
    uint8_t format = 0;
    uint32_t packetId = 0;
    uint64_t blockId = 0;  // the 16-bit id widened in the standard form

    constexpr uint32_t Length() const { return HeaderLength(extendedId); }
    // A status this stream takes: success, or a resent packet's.
    constexpr bool StatusTaken() const { return (status & ~kStatusPacketResend) == 0; }
    constexpr bool KnownFormat() const { return format >= kFormatLeader && format <= kFormatPayload; }
};

// The header of the n bytes at p; false when n is shorter than the header the
// extended-id flag announces.
constexpr bool DecodeHeader(const uint8_t* p, size_t n, Header* h) {
    if (!p || n < kHeaderSize) return false;
    const uint32_t word = ReadBe32(p + 4);
    const bool extended = (word & 0x80000000u) != 0;
    if (extended && n < kExtendedHeaderSize) return false;
    h->status = ReadBe16(p);
    h->blockId16 = ReadBe16(p + 2);
    h->extendedId = extended;
    h->format = uint8_t((word >> 24) & 0x0F);
    if (extended) {
        h->blockId = ReadBe64(p + 8);
        h->packetId = ReadBe32(p + 16);
    } else {
        h->blockId = h->blockId16;
        h->packetId = word & 0x00FFFFFF;
    }
    return true;
}

enum class Decoded { kOk, kTooShort, kUnsupportedType };

// A leader's fields (its body starts after the GVSP header).
struct Leader {
    uint16_t payloadType = 0;
    uint64_t timestamp = 0;
    // Image types only.
    uint32_t pixelFormat = 0;
    uint32_t sizeX = 0, sizeY = 0, offsetX = 0, offsetY = 0;
    uint16_t paddingX = 0, paddingY = 0;
};

// Body bytes a leader needs: the type, then the image fields or the timestamp.
inline constexpr uint32_t kLeaderTypeBytes = 4;
inline constexpr uint32_t kLeaderImageBytes = 36;
inline constexpr uint32_t kLeaderChunkBytes = 12;

constexpr uint32_t LeaderBytes(uint16_t type) {
    return IsImagePayload(type) ? kLeaderImageBytes : type == kPayloadChunkData ? kLeaderChunkBytes : 0;
}

constexpr Decoded DecodeLeader(const uint8_t* body, size_t n, Leader* l) {
    if (n < kLeaderTypeBytes) return Decoded::kTooShort;
    const uint16_t type = ReadBe16(body + 2);
    l->payloadType = type;
    if (!IsAssembledPayload(type)) return Decoded::kUnsupportedType;
    if (n < LeaderBytes(type)) return Decoded::kTooShort;
    l->timestamp = ReadBe64(body + 4);
    if (IsImagePayload(type)) {
        l->pixelFormat = ReadBe32(body + 12);
        l->sizeX = ReadBe32(body + 16);
        l->sizeY = ReadBe32(body + 20);
        l->offsetX = ReadBe32(body + 24);
        l->offsetY = ReadBe32(body + 28);
        l->paddingX = ReadBe16(body + 32);
        l->paddingY = ReadBe16(body + 34);
    }
    return Decoded::kOk;
}

// A trailer's fields, read as one payload type says (the trailer's own, or the
// leader's where a receiver reads it so).
struct Trailer {
    uint16_t payloadType = 0;  // the trailer's own field
    uint32_t sizeY = 0;        // image types
    uint32_t chunkLength = 0;  // chunk data and the extended-chunk image
    uint32_t chunkLayoutId = 0;
};

constexpr uint32_t TrailerBytes(uint16_t type) {
    return type == kPayloadImageExtendedChunk ? 16 : (type == kPayloadImage || type == kPayloadChunkData) ? 8 : 0;
}

constexpr Decoded DecodeTrailer(const uint8_t* body, size_t n, uint16_t readAs, Trailer* t) {
    if (!IsAssembledPayload(readAs)) return Decoded::kUnsupportedType;
    if (n < TrailerBytes(readAs)) return Decoded::kTooShort;
    t->payloadType = ReadBe16(body + 2);
    if (IsImagePayload(readAs)) t->sizeY = ReadBe32(body + 4);
    if (readAs == kPayloadChunkData) t->chunkLength = ReadBe32(body + 4);
    if (readAs == kPayloadImageExtendedChunk) {
        t->chunkLength = ReadBe32(body + 8);
        t->chunkLayoutId = ReadBe32(body + 12);
    }
    return Decoded::kOk;
}

// The trailer's own payload type, from its first four body bytes; false when fewer came.
constexpr bool TrailerType(const uint8_t* body, size_t n, uint16_t* type) {
    if (n < 4) return false;
    *type = ReadBe16(body + 2);
    return true;
}

}  // namespace tavric::gvsp
