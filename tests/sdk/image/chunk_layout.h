#pragma once
// Chunk buffers in the camera emulator's layout: the image chunk, then the CRC
// chunk, each chunk's data followed by its big-endian id and length, read from the
// end.

#include <cstdint>
#include <vector>

namespace tavric::testing {

inline constexpr uint32_t kChunkIdImage = 0x00000001;
inline constexpr uint32_t kChunkIdCrc = 0x0000A001;

inline void PutBigEndian32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// pixels, then the image chunk's id and length, then (withCrc) the CRC chunk.
inline std::vector<uint8_t> ChunkBuffer(const std::vector<uint8_t>& pixels, bool withCrc, uint32_t crc) {
    std::vector<uint8_t> out = pixels;
    PutBigEndian32(out, kChunkIdImage);
    PutBigEndian32(out, static_cast<uint32_t>(pixels.size()));
    if (withCrc) {
        PutBigEndian32(out, crc);
        PutBigEndian32(out, kChunkIdCrc);
        PutBigEndian32(out, 4);
    }
    return out;
}

}  // namespace tavric::testing
