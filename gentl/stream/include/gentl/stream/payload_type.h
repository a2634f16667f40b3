#pragma once
// The GenTL payload type of a completed block, from the GigE Vision payload type its
// leader announced, and the image-present and contains-chunk-data flags that go with
// it. Besides the GenTL values the producer answers three of its own (gentl.h): 0x4001
// (an image followed by chunk data, in the GigE Vision numbering), 1001 (an image in
// one of the nine compressed pixel formats) and 1002 (such an image with chunk data).
//
// Threads: the caller holds the buffer's infoLock.

#include <cstdint>

#include "gentl/api/gentl.h"

namespace GenTL {

class Buffer;

inline constexpr uint64_t kPayloadTypeImageExtendedChunk = PAYLOAD_TYPE_IMAGE_EXTENDED_CHUNK;
inline constexpr uint64_t kPayloadTypeCompressedImage = PAYLOAD_TYPE_COMPRESSED_IMAGE;
inline constexpr uint64_t kPayloadTypeCompressedImageChunk = PAYLOAD_TYPE_COMPRESSED_IMAGE_CHUNK;

// True for the nine compressed pixel formats.
bool IsCompressedPixelFormat(uint64_t pixelFormat);

// Sets buffer.payloadType and, where the type says so, imagePresent and
// containsChunkData (compared against buffer.pixelFormat); 0.
int32_t MapGvspPayloadType(uint64_t gvspPayloadType, Buffer& buffer);

}  // namespace GenTL
