/*
 * Serializes stream packets into bytes: each builder starts its vector through Header, which
 * relies on PutHeader for the layout, then appends its own fields. PutHeader also serves callers
 * that keep header and data in separate buffers. No state is kept between calls, so block and
 * packet numbering is up to the caller.
 */
#include "gvsp_packets.h"

#include "wire.h"

namespace tavric::camemu::gvsp {

size_t PutHeader(uint8_t* out, bool extended, uint16_t status, uint64_t block_id, Format format, uint32_t packet_id) {
    wire::Put16(out, status);
    if (extended) {
        wire::Put16(out + 2, 0);                                     // flags
        // For a payload (format 3) this word is 0x83000000; the packet id has its own word below.
        wire::Put32(out + 4, 0x80000000u | uint32_t(format) << 24);  // EI bit, format, reserved packet id
        wire::Put64(out + 8, block_id);
        wire::Put32(out + 16, packet_id);
        return kExtendedHeader;
    }
    wire::Put16(out + 2, uint16_t(block_id));
    // The mask keeps a large packet id out of the format byte: payload packet 5 gives 0x03000005.
    wire::Put32(out + 4, uint32_t(format) << 24 | (packet_id & 0xFFFFFF));
    return kStandardHeader;
}

void Header(std::vector<uint8_t>* out, bool extended, uint16_t status, uint64_t block_id, Format format,
            uint32_t packet_id) {
    uint8_t h[kMaxHeader];
    const size_t n = PutHeader(h, extended, status, block_id, format, packet_id);
    out->insert(out->end(), h, h + n);
}

std::vector<uint8_t> Leader(bool extended, uint64_t block_id, const ImageInfo& info) {
    std::vector<uint8_t> out;
    Header(&out, extended, 0, block_id, kLeader, 0);
    wire::Writer w(&out);
    w.U16(0);  // field id and count, reserved
    w.U16(info.payload_type);
    w.U64(info.timestamp);
    w.U32(info.pixel_format);
    w.U32(info.width);
    w.U32(info.height);
    w.U32(info.offset_x);
    w.U32(info.offset_y);
    w.U16(0);  // padding x
    w.U16(0);  // padding y
    return out;
}

std::vector<uint8_t> Payload(bool extended, uint64_t block_id, uint32_t packet_id, const uint8_t* data, size_t len) {
    std::vector<uint8_t> out;
    out.reserve(len + kExtendedHeader);
    Header(&out, extended, 0, block_id, kPayload, packet_id);
    out.insert(out.end(), data, data + len);
    return out;
}

std::vector<uint8_t> Trailer(bool extended, uint64_t block_id, uint32_t packet_id, const ImageInfo& info) {
    std::vector<uint8_t> out;
    Header(&out, extended, 0, block_id, kTrailer, packet_id);
    wire::Writer w(&out);
    w.U16(0);
    w.U16(info.payload_type);
    w.U32(info.height);
    // Tests the flag bit, so 0x4001 gets these two extra words while 0x0001 ends at the height.
    if (info.payload_type & kPayloadChunkFlag) {
        w.U32(info.chunk_payload_length);
        w.U32(info.chunk_layout_id);
    }
    return out;
}

std::vector<uint8_t> TestPacket(uint32_t packet_size) {
    std::vector<uint8_t> out;
    Header(&out, false, 0, 0, kPayload, 0);
    // A size of 1500 gives 1472 bytes; sizes up to 28 would wrap the unsigned subtraction, so they
    // yield a bare header.
    size_t total = packet_size > kIpUdpOverhead ? packet_size - kIpUdpOverhead : kStandardHeader;
    for (size_t i = out.size(); i < total; ++i) out.push_back(uint8_t(i));
    return out;
}

}  // namespace tavric::camemu::gvsp
