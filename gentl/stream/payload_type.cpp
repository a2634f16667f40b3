/*
 * Translates the payload type number of a GigE Vision stream into the GenTL payload type kept in a
 * Buffer, and sets the buffer's image and chunk flags to match. The buffer's pixelFormat must be
 * filled in first, because it decides between the plain and the compressed variant of a type.
 */
#include "gentl/stream/payload_type.h"

#include <algorithm>
#include <array>

#include "gentl/modules/buffer.h"

namespace GenTL {
namespace {

// The declared count must match the list: a larger one would add zero entries, and pixel format 0
// would then pass as compressed.
constexpr std::array<uint64_t, 9> kCompressedFormats = {0x81080A00, 0x81080B00, 0x81080B01, 0x81080B02, 0x81080B03,
                                                        0x82180A01, 0x82180A02, 0x82180A03, 0x82180A04};

// GigE Vision stream payload types.
enum : uint64_t {
    kGvspImage = 0x0001,
    kGvspRawData = 0x0002,
    kGvspFile = 0x0003,
    kGvspChunkData = 0x0004,
    kGvspJpeg = 0x0006,
    kGvspJpeg2000 = 0x0007,
    kGvspH264 = 0x0008,
    kGvspMultiZone = 0x0009,
    kGvspMultiPart = 0x000A,
    kGvspGenDcContainer = 0x000B,
    // The start of a range, so it is compared with >= in the default branch and has no case of its
    // own.
    kGvspDeviceSpecific = 0x8000,  // and above
};

}  // namespace

bool IsCompressedPixelFormat(uint64_t pixelFormat) {
    return std::find(kCompressedFormats.begin(), kCompressedFormats.end(), pixelFormat) != kCompressedFormats.end();
}

// Returns 0 on every path, unknown types included; callers learn of an unknown type from
// b.payloadType.
int32_t MapGvspPayloadType(uint64_t gvsp, Buffer& b) {
    const bool compressed = IsCompressedPixelFormat(b.pixelFormat);
    switch (gvsp) {
        case kGvspImage:
            b.payloadType = compressed ? kPayloadTypeCompressedImage : uint64_t{PAYLOAD_TYPE_IMAGE};
            b.imagePresent = true;
            return 0;
        case kGvspRawData:
            b.payloadType = PAYLOAD_TYPE_RAW_DATA;
            b.imagePresent = true;
            return 0;
        case kGvspFile:
            // File and H.264 payloads leave imagePresent as it was on entry.
            b.payloadType = PAYLOAD_TYPE_FILE;
            return 0;
        case kGvspChunkData:
            b.payloadType = PAYLOAD_TYPE_CHUNK_DATA;
            b.imagePresent = true;
            b.containsChunkData = true;
            return 0;
        case kGvspJpeg:
            b.payloadType = PAYLOAD_TYPE_JPEG;
            b.imagePresent = true;
            return 0;
        case kGvspJpeg2000:
            b.payloadType = PAYLOAD_TYPE_JPEG2000;
            b.imagePresent = true;
            return 0;
        case kGvspH264:
            b.payloadType = PAYLOAD_TYPE_H264;
            return 0;
        case kGvspMultiPart:
            b.payloadType = PAYLOAD_TYPE_MULTI_PART;
            b.imagePresent = true;
            return 0;
        case kGvspGenDcContainer:
            // GenTL 1.5 has no GenDC payload type: the container is delivered as the
            // image it carries.
            b.payloadType = PAYLOAD_TYPE_IMAGE;
            b.imagePresent = true;
            return 0;
        case kPayloadTypeImageExtendedChunk:
            // The same constant is both the incoming stream value and the uncompressed result.
            b.payloadType = compressed ? kPayloadTypeCompressedImageChunk : kPayloadTypeImageExtendedChunk;
            b.imagePresent = true;
            b.containsChunkData = true;
            return 0;
        default:
            // Multi-zone images (0x0009) and every other type below 0x8000 are unknown.
            b.payloadType =
                gvsp >= kGvspDeviceSpecific ? uint64_t{PAYLOAD_TYPE_DEVICE_SPECIFIC} : uint64_t{PAYLOAD_TYPE_UNKNOWN};
            // Cleared explicitly, so a reused buffer does not keep the flag of an earlier image.
            b.imagePresent = false;
            return 0;
    }
}

}  // namespace GenTL
