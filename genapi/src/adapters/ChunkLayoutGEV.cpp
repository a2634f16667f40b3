/*
 * Splits a buffer into chunks by walking backwards from its last trailer, then reverses the list
 * into buffer order.
 */
#include "adapters/ChunkLayoutGEV.h"

#include <algorithm>

namespace GenApi_3_3_TAVRIC::detail {

namespace {
uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
}  // namespace

bool ParseChunksGEV(const uint8_t* buffer, int64_t length, std::vector<ChunkGEV>& chunks) {
    chunks.clear();
    if (!buffer || length < 8) return false;
    int64_t end = length;
    // Every step consumes at least the 8-byte trailer, so the walk ends.
    while (end > 0) {
        if (end < 8) return false;
        uint32_t id = Be32(buffer + end - 8);
        int64_t dataLength = Be32(buffer + end - 4);
        // With 20 bytes and a last data length of 4, start is 20 - 8 - 4 = 8; a zero-length chunk
        // then fills bytes 0 to 7 and ends the walk at 0.
        int64_t start = end - 8 - dataLength;
        if (start < 0) return false;
        chunks.push_back({id, start, dataLength});
        end = start;
    }
    std::reverse(chunks.begin(), chunks.end());
    return true;
}

}  // namespace GenApi_3_3_TAVRIC::detail
