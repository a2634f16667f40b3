// The RDMA data stream's region readers and block completion.
#include "rdma_block_parsers.h"

#include <string>

#include "gentl/api/raise.h"
#include "gentl/hal/block_id.h"
#include "gentl/hal/gvsp_packet.h"
#include "gentl/log/format_string.h"
#include "gentl/log/glogger.h"
#include "gentl/modules/buffer.h"
#include "gentl/stream/payload_type.h"
#include "gentl/stream/stream_info.h"
#include "platform/system_time.h"

namespace GenTL::rdma {
namespace {

// Turns the regions that travel beside a block's payload into Buffer fields, then closes the
// block. A leader or descriptor reader fills in the block id and payload type and also stores that
// type in the StreamInfo. The trailer reader picks its layout by the stored type, so a block's
// leader has to be read before its trailer. CompleteBlock comes last, because it compares the
// bytes received with the data size the readers worked out.
constexpr uint16_t kImage = 0x0001, kChunkData = 0x0004, kImageChunk = 0x4001;
constexpr uint32_t kLeaderTypeEnd = 24, kLeaderImageEnd = 56, kLeaderChunkEnd = 32;
constexpr uint32_t kTrailerImageEnd = 28, kTrailerImageChunkEnd = 36, kTrailerChunkEnd = 28;

uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }
// Walks from the highest byte down, so the byte at p ends up lowest: the bytes 34 12 (hex) give
// 0x1234. Takes up to 8 bytes and needs no alignment.
uint64_t Le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Bits 16 to 23 of a PFNC pixel format hold the space one pixel takes: 0x01080001 (Mono8) gives 8,
// 0x02180014 (RGB8) gives 24.
uint64_t BitsPerPixel(uint64_t pixelFormat) { return (pixelFormat >> 16) & 0xFF; }

void LogError(const std::string& text) { GLogger::LogError("", text.c_str()); }

GC_ERROR NullArguments(const char* function, const uint8_t* region, const Buffer* buffer) {
    if (!region) {
        LogError(std::string(function) + "(): pPacket = NULL.");
        return StoreBareError(GC_ERR_INVALID_PARAMETER);
    }
    if (!buffer) {
        LogError(std::string(function) + "(): pBuffer = NULL.");
        return StoreBareError(GC_ERR_INVALID_PARAMETER);
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR TooShort(const char* function, uint32_t bytes, uint32_t needed) {
    LogError(FormatString("{0}(): region of {1} bytes, its fields need {2}.",
                          {function, std::to_string(bytes).c_str(), std::to_string(needed).c_str()}));
    return StoreBareError(GC_ERR_INVALID_PARAMETER);
}

}  // namespace

// A null region also counts as zero components, so DescriptorPayloadSize can reject it in its
// default branch without a check of its own.
uint32_t DescriptorComponentCount(const uint8_t* region, uint32_t bytes) {
    return region && bytes >= kDescriptorComponentCountEnd ? uint32_t(Le(region + 52, 4)) : 0;
}

GC_ERROR DescriptorPayloadSize(const uint8_t* d, uint32_t bytes, uint64_t& size) {
    switch (DescriptorComponentCount(d, bytes)) {
        case 1:
            // A short region leaves the switch for the shared error return, with size untouched.
            if (bytes < kDescriptorOneComponentEnd) break;
            size = Le(d + 144, 8);
            return GC_ERR_SUCCESS;
        case 2:
            if (bytes < kDescriptorTwoComponentsEnd) break;
            // The image size sits at 152 here, 8 bytes later than with one component, just as in
            // ParseGenDCDescriptor. An image of 1,000,000 bytes with 64 bytes of chunks gives
            // 1,000,064.
            size = Le(d + 264, 8) + Le(d + 152, 8);
            return GC_ERR_SUCCESS;
        default:
            break;
    }
    return StoreBareError(GC_ERR_INVALID_PARAMETER);
}

GC_ERROR ParseGVSPLeader(StreamInfo& info, const uint8_t* p, uint32_t bytes, Buffer* buffer) {
    if (const GC_ERROR rc = NullArguments("ParseGVSPLeader", p, buffer)) return rc;
    // The length is checked twice: here for the type field itself, which ends at byte 24, and
    // again below for the fields that the type calls for.
    if (bytes < kLeaderTypeEnd) return TooShort("ParseGVSPLeader", bytes, kLeaderTypeEnd);
    Buffer& b = *buffer;
    const uint16_t type = Be16(p + 22);
    if (type == kImage || type == kImageChunk) {
        if (bytes < kLeaderImageEnd) return TooShort("ParseGVSPLeader", bytes, kLeaderImageEnd);
        ParseImageLeader(p + 24, b);
    } else if (type == kChunkData) {
        if (bytes < kLeaderChunkEnd) return TooShort("ParseGVSPLeader", bytes, kLeaderChunkEnd);
        b.timestamp = Be64(p + 24);
    } else {
        LogError(FormatString("anonymous::ParseGVSPLeaderResend payload type not supported: {0}",
                              {std::to_string(type).c_str()}));
        return StoreBareError(GC_ERR_NOT_IMPLEMENTED);
    }
    // Stored only once the type is accepted, so a refused leader changes neither the block id nor
    // the payload type that the trailer reader goes by.
    b.frameId = Be64(p + 8);
    b.payloadType = type;
    // A leader that carries no time has 0 here; the host clock then stands in.
    if (b.timestamp == 0) b.timestamp = tavric::platform::SystemTimeNsSince1970();
    info.m_payloadType = type;
    b.leaderSeen = true;
    return GC_ERR_SUCCESS;
}

GC_ERROR ParseGVSPTrailer(StreamInfo& info, const uint8_t* p, uint32_t bytes, Buffer* buffer, bool* blockDone) {
    if (const GC_ERROR rc = NullArguments("ParseGVSPTrailer", p, buffer)) return rc;
    Buffer& b = *buffer;
    // Read once, so that the length check and the branches below agree on one type even if another
    // thread stores a new one.
    const uint32_t type = info.m_payloadType.load();
    // Zero doubles as the mark of an unsupported type.
    const uint32_t needed = type == kImage        ? kTrailerImageEnd
                            : type == kImageChunk ? kTrailerImageChunkEnd
                            : type == kChunkData  ? kTrailerChunkEnd
                                                  : 0;
    if (needed == 0) {
        LogError(FormatString("ParseGVSPTrailer():  Payload type [{0}] not supported", {std::to_string(type).c_str()}));
        return StoreBareError(GC_ERR_NOT_IMPLEMENTED);
    }
    if (bytes < needed) return TooShort("ParseGVSPTrailer", bytes, needed);
    if (type == kImage || type == kImageChunk) {
        b.trailerHeight = Be32(p + 24);
        // A differing height is logged, not refused: the trailer's line count is the one that
        // sizes the image below.
        if (b.trailerHeight != b.height)
            LogError(FormatString("ParseGVSPTrailer():  Packet size_y [{0}] != Buffer height [{1}]",
                                  {std::to_string(b.trailerHeight).c_str(), std::to_string(b.height).c_str()}));
    }
    if (type == kImage) {
        // Multiplies before dividing, so formats that don't fill whole bytes come out right: 12
        // bits at 640 x 480 give 460800 bytes.
        b.dataSize = BitsPerPixel(b.pixelFormat) * b.width * b.trailerHeight / 8;
    } else if (type == kImageChunk) {
        b.deliveredChunkPayloadSize = b.dataSize = Be32(p + 28);
        b.chunkLayoutId = Be32(p + 32);
        b.containsChunkData = true;
    } else {
        b.deliveredChunkPayloadSize = b.dataSize = Be32(p + 24);
        b.containsChunkData = true;
    }
    // The caller may pass null; the flag is left alone on each error return above.
    if (blockDone) *blockDone = true;
    b.trailerSeen = true;
    return GC_ERR_SUCCESS;
}

GC_ERROR ParseGenDCDescriptor(StreamInfo& info, const uint8_t* d, uint32_t bytes, Buffer& b) {
    const uint32_t components = DescriptorComponentCount(d, bytes);
    if (components != 1 && components != 2) {
        // A count of 0 can come from a short region or from a descriptor that really says 0; the
        // length tells the two apart.
        if (bytes < kDescriptorComponentCountEnd) return TooShort("ParseGenDCDescriptor", bytes, 56);
        return StoreBareError(GC_ERR_NOT_IMPLEMENTED);
    }
    // The second component's header moves the image fields 8 bytes on.
    const uint32_t needed = components == 1 ? kDescriptorOneComponentEnd : kDescriptorTwoComponentsEnd;
    if (bytes < needed) return TooShort("ParseGenDCDescriptor", bytes, needed);
    const uint32_t s = components == 1 ? 0 : 8;
    b.frameId = Le(d + 16, 8);
    b.xOffset = Le(d + 80 + s, 4);
    b.yOffset = Le(d + 84 + s, 4);
    b.timestamp = Le(d + 88 + s, 8);
    // Sign-extended on the way to 64 bits: 0x81080001 becomes 0xFFFFFFFF81080001. BitsPerPixel
    // looks at bits 16 to 23 only and is not affected.
    b.pixelFormat = uint64_t(int64_t(int32_t(Le(d + 128 + s, 4))));
    const uint64_t imageBytes = Le(d + 144 + s, 8);
    b.width = Le(d + 160 + s, 4);
    b.height = Le(d + 164 + s, 4);
    b.deliveredImageHeight = b.height;
    b.xPadding = Le(d + 168 + s, 2);
    b.yPadding = Le(d + 170 + s, 2);
    if (components == 1) {
        b.dataSize = imageBytes;
        b.payloadType = kImage;
    } else {
        b.deliveredChunkPayloadSize = Le(d + 264, 8);
        // The same sum DescriptorPayloadSize returns for two components; the two must stay in
        // step.
        b.dataSize = imageBytes + b.deliveredChunkPayloadSize;
        b.chunkLayoutId = Le(d + 296, 8);
        b.containsChunkData = true;
        b.payloadType = kImageChunk;
    }
    info.m_payloadType = uint16_t(b.payloadType);
    b.leaderSeen = true;
    return GC_ERR_SUCCESS;
}

void CompleteBlock(StreamInfo& info, Buffer& b, bool unreadable) {
    b.sizeFilled = b.receivedBytes;
    b.newData = true;
    b.imagePresent = false;
    // Copied before the buffer goes to the map, because the chunk test further down needs the GVSP
    // value.
    const uint64_t gvspType = b.payloadType;
    MapGvspPayloadType(gvspType, b);
    const uint32_t type = info.m_payloadType.load();
    if (type == kImage || type == kImageChunk) {
        const uint64_t bitsPerPixel = BitsPerPixel(b.pixelFormat);
        // Whole lines that the received bytes fill: 153600 bytes at 640 pixels of 8 bits are 240
        // lines. A zero width or pixel size gives 0 instead of a division by zero.
        b.deliveredImageHeight = bitsPerPixel == 0 || b.width == 0 ? 0 : b.sizeFilled * 8 / (b.width * bitsPerPixel);
    }
    const uint64_t gap = CountedBlockIdGap(info.m_lastBlockId.load(), b.frameId, info.m_extendedId.load());
    // A gap of 1 is the next block in order; a gap of 4 means three blocks were missed.
    if (gap > 1) {
        info.m_missedImageCount += gap - 1;
        info.m_cumulativeMissedImageCount += gap - 1;
    }
    // Moved on only after the gap was taken from the old value.
    info.m_lastBlockId = b.frameId;
    // Catches the types with the 0x4000 flag: 0x4001 passes, 0x0001 does not.
    if ((gvspType & 0xF000) == 0x4000) b.containsChunkData = true;
    b.incomplete = unreadable || b.sizeFilled < b.dataSize;
    if (b.incomplete) ++info.m_cumulativeIncompleteImageCount;
}

}  // namespace GenTL::rdma
