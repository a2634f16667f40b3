#pragma once
// The chunk layout of a GigE Vision buffer: chunks one after another, each its
// data followed by a trailer of chunk id and data length (both 32-bit
// big-endian), so the last 8 bytes of the buffer describe the last chunk.

#include <cstdint>
#include <vector>

namespace GenApi_3_3_TAVRIC::detail {

struct ChunkGEV {
    uint32_t id;
    int64_t offset;  // of the chunk's data in the buffer
    int64_t length;
};

// The chunks in buffer order; false when they do not tile the buffer exactly.
bool ParseChunksGEV(const uint8_t* buffer, int64_t length, std::vector<ChunkGEV>& chunks);

}  // namespace GenApi_3_3_TAVRIC::detail
