#pragma once
// GVSP packet layouts of the stream channel (GigE Vision 2.x): the standard
// header (16-bit block id, 24-bit packet id) and the extended one (64-bit block
// id, 32-bit packet id), image leader, payload, trailer and the test packet.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavric::camemu::gvsp {

enum Format : uint8_t { kLeader = 1, kTrailer = 2, kPayload = 3 };

constexpr uint16_t kPayloadImage = 0x0001;
constexpr uint16_t kPayloadImageExtendedChunk = 0x4001;
constexpr uint16_t kPayloadChunkFlag = 0x4000;  // chunk data appended to the payload type's data
constexpr size_t kIpUdpOverhead = 28;
constexpr size_t kStandardHeader = 8;
constexpr size_t kExtendedHeader = 20;

struct ImageInfo {
    uint16_t payload_type = kPayloadImage;
    uint64_t timestamp = 0;
    uint32_t pixel_format = 0;
    uint32_t width = 0, height = 0, offset_x = 0, offset_y = 0;
    // Payload types with chunk data (0x4000 set): the block's whole payload in
    // bytes and the id of its chunk layout, both sent in the trailer.
    uint32_t chunk_payload_length = 0;
    uint32_t chunk_layout_id = 0;
};

constexpr size_t kMaxHeader = kExtendedHeader;

// Writes the header of one packet to out (room for kMaxHeader bytes); returns
// its size.
size_t PutHeader(uint8_t* out, bool extended, uint16_t status, uint64_t block_id, Format format, uint32_t packet_id);
// Appends the header of one packet.
void Header(std::vector<uint8_t>* out, bool extended, uint16_t status, uint64_t block_id, Format format,
            uint32_t packet_id);
std::vector<uint8_t> Leader(bool extended, uint64_t block_id, const ImageInfo& info);
std::vector<uint8_t> Payload(bool extended, uint64_t block_id, uint32_t packet_id, const uint8_t* data, size_t len);
std::vector<uint8_t> Trailer(bool extended, uint64_t block_id, uint32_t packet_id, const ImageInfo& info);
// A test packet of exactly `packet_size` bytes on the wire (IP and UDP headers
// included): block id 0, payload format, incrementing bytes.
std::vector<uint8_t> TestPacket(uint32_t packet_size);

}  // namespace tavric::camemu::gvsp
