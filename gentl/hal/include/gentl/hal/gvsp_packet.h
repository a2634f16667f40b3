#pragma once
// GVSP datagrams as the receivers read them: the header in its standard (8 bytes)
// and extended-id (20 bytes) forms, and the parsers that turn leaders, payload
// packets and trailers into the metadata of the GenTL::Buffer being filled.
//
// The wire layouts are the shared assembler's (platform/gvsp/gvsp_wire.h), the one
// decoder of them; these parsers put what it reads into the GenTL::Buffer.
//
// Every parser takes the datagram's received length and never reads past it: a
// datagram too short for its header or for the fields a parser reads fails that
// parse with -1009 and changes nothing. Multi-byte wire fields are big-endian.
//
// The parsers read and write a few fields of the stream's information record
// (payload type, packet size, packet resend, last block id and the loss counters).
// The record belongs to the stream framework, so the parsers take those fields
// one by one; the templates at the end take any record with the framework's field
// names.
//
// Threads: no state of their own. The caller holds the buffer's infoLock.
// Failures: GC_ERROR codes. -1003 is stored for the calling thread, -1009 of the
//           payload parser is only logged; the texts are logged through the GenTL
//           logger at error level.

#include <cstdint>

#include "gentl/api/gc_error.h"
#include "gentl/modules/buffer.h"
#include "platform/gvsp/gvsp_wire.h"

namespace GenTL {

inline constexpr uint32_t kGvspHeaderSize = tavric::gvsp::kHeaderSize;
inline constexpr uint32_t kGvspExtendedHeaderSize = tavric::gvsp::kExtendedHeaderSize;
// IPv4 and UDP headers before the GVSP header of every stream datagram.
inline constexpr uint32_t kIpUdpHeaderSize = tavric::gvsp::kIpUdpHeaderSize;

inline constexpr uint16_t kGvspStatusSuccess = tavric::gvsp::kStatusSuccess;
inline constexpr uint16_t kGvspStatusPacketResend = tavric::gvsp::kStatusPacketResend;

enum GvspPacketFormat : uint8_t {
    kGvspFormatLeader = tavric::gvsp::kFormatLeader,
    kGvspFormatTrailer = tavric::gvsp::kFormatTrailer,
    kGvspFormatPayload = tavric::gvsp::kFormatPayload,
};

enum GvspPayloadType : uint16_t {
    kGvspPayloadImage = tavric::gvsp::kPayloadImage,
    kGvspPayloadChunkData = tavric::gvsp::kPayloadChunkData,
    kGvspPayloadImageExtendedChunk = tavric::gvsp::kPayloadImageExtendedChunk,
};

struct GvspPacketHeaderInfo {
    uint16_t status = 0;
    uint16_t blockId16 = 0;
    uint8_t extendedId = 0;
    uint8_t packetFormat = 0;
    uint32_t packetId = 0;
    uint64_t blockId = 0;  // the 16-bit id widened in the standard form
};

constexpr uint32_t GvspHeaderLength(bool extendedId) { return tavric::gvsp::HeaderLength(extendedId); }

// Payload bytes per packet for a negotiated packet size (the IP datagram size);
// 0 when the size leaves no room.
constexpr uint32_t GvspPayloadPerPacket(uint32_t packetSize, bool extendedId) {
    return tavric::gvsp::PayloadPerPacket(packetSize, extendedId);
}

// The shared decoder's header in the parsers' form.
constexpr GvspPacketHeaderInfo ToHeaderInfo(const tavric::gvsp::Header& h) {
    GvspPacketHeaderInfo info;
    info.status = h.status;
    info.blockId16 = h.blockId16;
    info.extendedId = h.extendedId ? 1 : 0;
    info.packetFormat = h.format;
    info.packetId = h.packetId;
    info.blockId = h.blockId;
    return info;
}
constexpr tavric::gvsp::Header ToHeader(const GvspPacketHeaderInfo& info) {
    tavric::gvsp::Header h;
    h.status = info.status;
    h.blockId16 = info.blockId16;
    h.extendedId = info.extendedId != 0;
    h.format = info.packetFormat;
    h.packetId = info.packetId;
    h.blockId = info.blockId;
    return h;
}

// Fills *info from the header. A null packet or a zero length: -1013. A received
// length shorter than the header its flag announces: -1009.
GC_ERROR GetPktHeaderInfo(const uint8_t* packet, uint32_t bufferSize, uint32_t receivedLength,
                          GvspPacketHeaderInfo* info);

// The image fields of a leader, starting at its timestamp (leader offset 4; 32 bytes).
// Sets delivered image height = height and data size from the PFNC pixel size.
GC_ERROR ParseImageLeader(const uint8_t* fields, Buffer& buffer);

// A leader: image (1, 0x4001) or chunk data (4) fields, the host time for a zero
// timestamp, *payloadType, leader seen, one packet less missing. Other types: -1003.
GC_ERROR ParseGVSPLeaderResend(uint16_t& payloadType, const uint8_t* packet, uint32_t length, Buffer& buffer,
                               const GvspPacketHeaderInfo& header);

// A trailer, read as the leader's payload type says. Sets *blockDone when packet
// resend is off (never clears it), trailer seen, one packet less missing.
// eventBlock: an event-sensor block (payload type 1), whose height is its byte count
// until it is reshaped: its size_y is compared with the buffer height only once its
// leader was seen and its width is not 1.
GC_ERROR ParseGVSPTrailer(uint16_t payloadType, bool packetResendEnable, const uint8_t* packet, uint32_t length,
                          Buffer& buffer, bool* blockDone, const GvspPacketHeaderInfo& header, bool eventBlock = false);

// The payload type packet `packet` of a block is read by: the stream's, from its
// last leader. Before the stream read any leader (its first block found no buffer,
// or lost its leader) no type is known: a trailer is read as its own type says, a
// payload packet placed as an image's (every assembled type places its payloads
// alike); the leader, resent or late, sets the stream's type.
uint16_t PayloadTypeToRead(uint16_t streamType, const uint8_t* packet, uint32_t length,
                           const GvspPacketHeaderInfo& header);

// A payload packet: copies its bytes to (packet id - 1) x payload-per-packet in the
// buffer, what fits of them; sets data larger than buffer when they did not fit.
// The payload per packet is the block's (blockPayloadPerPacket), or, when 0, that
// of the packet's own header form.
GC_ERROR ParseGVSPPayload(uint16_t payloadType, uint32_t packetSize, const uint8_t* packet, uint32_t length,
                          Buffer& buffer, const GvspPacketHeaderInfo& header, uint32_t blockPayloadPerPacket = 0);
// The same with the payload bytes apart from the header (length still counts the
// whole datagram); bytes received straight to their place are not copied.
GC_ERROR ParseGVSPPayloadBytes(uint16_t payloadType, uint32_t packetSize, const uint8_t* payload, uint32_t length,
                               Buffer& buffer, const GvspPacketHeaderInfo& header, uint32_t blockPayloadPerPacket = 0);

// The stream framework's mapping of a GVSP payload type onto the buffer's GenTL
// payload type and its image-present and chunk flags.
using MapGvspPayloadTypeFn = int32_t (*)(uint64_t gvspPayloadType, Buffer& buffer);

// The loss counters a finished block adds to.
struct GvspBlockCounters {
    uint64_t& lastBlockId;
    uint64_t& missedImageCount;
    uint64_t& missedPacketCount;
    uint64_t& cumulativeIncompleteImageCount;
};

// The loss counters' one rule, every receiver's (the socket threads, the event-sensor
// receive, the driver-assisted streams): a finished block with `missing` of its
// packets missing and `received` received adds its missing packets, and the blocks
// the id gap from the last finished one skipped, each a missed image of as many
// packets as this one. A repeated id skips nothing, an older one (a camera that
// started its ids again) one block. The gap (1: the next block).
uint64_t CountFinishedBlock(bool extendedId, const GvspBlockCounters& counters, uint64_t blockId, uint64_t missing,
                            uint64_t received);

// Once per block, just before it is delivered: filled size, heights, incomplete,
// and the block-id gap to the last finished block into the counters.
void FinalizeBlockInfo(uint16_t payloadType, bool extendedId, const GvspBlockCounters& counters, Buffer& buffer,
                       MapGvspPayloadTypeFn mapPayloadType);

// Once per block given back undelivered (no leader came): the block itself as a
// missed image with its missing packets, and the blocks the id gap to the last
// finished one skipped, each taken as large as this one, into the counters. Every
// receiver counts a lost block so, so the counters mean the same on every path.
void CountLostBlock(bool extendedId, const GvspBlockCounters& counters, const Buffer& buffer);

// ---- The same over the stream's information record ----

// CountFinishedBlock into the record's counters (its cumulative missed images too),
// from the last finished block id `last` the caller keeps.
template <class StreamInfo>
void CountFinishedBlockInto(StreamInfo& si, uint64_t& last, uint64_t blockId, uint64_t missing, uint64_t received) {
    uint64_t missedImages = si.m_missedImageCount, missedPackets = si.m_missedPacketCount,
             incomplete = si.m_cumulativeIncompleteImageCount;
    const uint64_t before = missedImages;
    CountFinishedBlock(si.m_extendedId, GvspBlockCounters{last, missedImages, missedPackets, incomplete}, blockId,
                       missing, received);
    si.m_missedPacketCount = missedPackets;
    si.m_missedImageCount = missedImages;
    si.m_cumulativeMissedImageCount += missedImages - before;
}

// CountLostBlock into the record's counters, its cumulative missed images too.
template <class StreamInfo>
void CountLostBlockInto(StreamInfo& si, const Buffer& buffer) {
    uint64_t last = si.m_lastBlockId, missedImages = si.m_missedImageCount, missedPackets = si.m_missedPacketCount,
             incomplete = si.m_cumulativeIncompleteImageCount;
    const uint64_t before = missedImages;
    CountLostBlock(si.m_extendedId, GvspBlockCounters{last, missedImages, missedPackets, incomplete}, buffer);
    si.m_missedPacketCount = missedPackets;
    si.m_missedImageCount = missedImages;
    si.m_cumulativeMissedImageCount += missedImages - before;
    si.m_lastBlockId = last;
}
template <class StreamInfo>
GC_ERROR ParseGVSPLeaderResend(StreamInfo& info, const uint8_t* packet, uint32_t length, Buffer& buffer,
                               const GvspPacketHeaderInfo& header) {
    return ParseGVSPLeaderResend(info.m_payloadType, packet, length, buffer, header);
}

template <class StreamInfo>
GC_ERROR ParseGVSPTrailer(StreamInfo& info, const uint8_t* packet, uint32_t length, Buffer& buffer, bool* blockDone,
                          const GvspPacketHeaderInfo& header) {
    return ParseGVSPTrailer(info.m_payloadType, info.m_packetResendEnable, packet, length, buffer, blockDone, header);
}

// The event-sensor stream's form (see eventBlock above).
template <class StreamInfo>
GC_ERROR ParseGVSPTrailerEvs(StreamInfo& info, const uint8_t* packet, uint32_t length, Buffer& buffer, bool* blockDone,
                             const GvspPacketHeaderInfo& header) {
    return ParseGVSPTrailer(info.m_payloadType, info.m_packetResendEnable, packet, length, buffer, blockDone, header,
                            true);
}

template <class StreamInfo>
GC_ERROR ParseGVSPPayload(StreamInfo& info, const uint8_t* packet, uint32_t length, Buffer& buffer,
                          const GvspPacketHeaderInfo& header) {
    return ParseGVSPPayload(info.m_payloadType, info.m_packetSize, packet, length, buffer, header);
}

template <class StreamInfo>
void FinalizeBlockInfo(StreamInfo& info, Buffer& buffer, MapGvspPayloadTypeFn mapPayloadType) {
    FinalizeBlockInfo(info.m_payloadType, info.m_extendedId,
                      GvspBlockCounters{info.m_lastBlockId, info.m_missedImageCount, info.m_missedPacketCount,
                                        info.m_cumulativeIncompleteImageCount},
                      buffer, mapPayloadType);
}

}  // namespace GenTL
