// DataStream::GetBufferInfo: what the consumer may ask about one buffer, by command,
// with the payload types each command applies to.

#include <string>

#include "gentl/api/raise.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/handle.h"
#include "gentl/stream/buffer_access.h"
#include "gentl/stream/data_stream.h"
#include "gentl/stream/payload_type.h"
#include "gentl/stream/stream_log.h"

namespace GenTL {
namespace {

constexpr const char* kGetBufferInfo = "GenTL::DataStream::GetBufferInfo";

// The group of payload types for which a command has an answer; ApplicabilityOf picks the group
// and AppliesTo tests the buffer against it.
enum class Applies { All, Image, Chunk, File };

// The groups overlap: the compressed-image-with-chunk and extended-chunk image types count as both
// Image and Chunk, so width and chunk layout queries both pass for them. Plain chunk data is not
// Image, so a width query on it is refused.
bool AppliesTo(Applies applies, uint64_t payloadType) {
    switch (applies) {
        case Applies::All:
            return true;
        case Applies::Image:
            return payloadType == PAYLOAD_TYPE_IMAGE || payloadType == kPayloadTypeCompressedImage ||
                   payloadType == kPayloadTypeCompressedImageChunk || payloadType == kPayloadTypeImageExtendedChunk;
        case Applies::Chunk:
            return payloadType == PAYLOAD_TYPE_CHUNK_DATA || payloadType == kPayloadTypeCompressedImageChunk ||
                   payloadType == kPayloadTypeImageExtendedChunk;
        case Applies::File:
            return payloadType == PAYLOAD_TYPE_FILE;
    }
    // Each enumerator returns inside the switch; this gives any other value a defined result.
    return false;
}

// A command not listed here falls under All and is answered for each payload type. One that
// depends on the payload must therefore be added to a group, or it would report a field that has
// no meaning for that buffer.
Applies ApplicabilityOf(BUFFER_INFO_CMD cmd) {
    switch (cmd) {
        case BUFFER_INFO_WIDTH:
        case BUFFER_INFO_HEIGHT:
        case BUFFER_INFO_XOFFSET:
        case BUFFER_INFO_YOFFSET:
        case BUFFER_INFO_XPADDING:
        case BUFFER_INFO_YPADDING:
        case BUFFER_INFO_IMAGEOFFSET:
        case BUFFER_INFO_PIXELFORMAT:
        case BUFFER_INFO_PIXELFORMAT_NAMESPACE:
        case BUFFER_INFO_DELIVERED_IMAGEHEIGHT:
        case BUFFER_INFO_PIXEL_ENDIANNESS:
            return Applies::Image;
        case BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE:
        case BUFFER_INFO_CHUNKLAYOUTID:
            return Applies::Chunk;
        case BUFFER_INFO_FILENAME:
            return Applies::File;
        default:
            return Applies::All;
    }
}

bool IsKnown(BUFFER_INFO_CMD cmd) {
    // The range test accepts every value from BUFFER_INFO_BASE to BUFFER_INFO_CONTAINS_CHUNKDATA,
    // with or without a case in GetBufferInfo. The host receive time is named separately, so
    // another command beyond the range needs its own term here as well as a case.
    return (cmd >= BUFFER_INFO_BASE && cmd <= BUFFER_INFO_CONTAINS_CHUNKDATA) || cmd == BUFFER_INFO_HOST_RECEIVE_TIME;
}

}  // namespace

// Checks run from general to specific: live handle, handle of a buffer, known command, command
// suited to the payload type. Each failure has its own error code, so a caller can tell an unknown
// command (GC_ERR_INVALID_INDEX) from one that does not fit this buffer (GC_ERR_NOT_AVAILABLE).
GC_ERROR DataStream::GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                   void* pBuffer, size_t* piSize) {
    GC_ERROR rc = ValidateHandle(hBuffer);
    if (rc != GC_ERR_SUCCESS) {
        stream_log::Error("GenTL::DataStream::GetBufferInfo Buffer handle is not valid GenTL handle");
        return GENTL_CHAIN(kGetBufferInfo, rc, ErrorCodeToName(rc));
    }
    // A live handle may belong to another kind of module; BufferOf then gives null.
    Buffer* b = BufferOf(hBuffer);
    if (!b) {
        stream_log::Error("GenTL::DataStream::GetBufferInfo Buffer handle is of wrong type");
        return GENTL_RAISE(kGetBufferInfo, GC_ERR_INVALID_HANDLE, "pIBuffer==nullptr || pBuf==nullptr");
    }
    if (!IsKnown(iInfoCmd)) return StoreBareError(GC_ERR_INVALID_INDEX);

    InfoUtility& info = m_infoUtility;
    // Held until the function returns, so the payload type tested below and the value reported
    // belong to the same moment. The state machine changes these fields under the same lock.
    std::lock_guard<std::mutex> g(b->infoLock);
    if (iInfoCmd == BUFFER_INFO_NEW_DATA) {
        // Consumed by every query of it, a size-only one included.
        const bool8_t newData = b->newData;
        // Cleared before SetInfo runs, so the flag is used up whatever SetInfo returns. This is
        // also why the command has no case in the switch below.
        b->newData = false;
        return info.SetInfo(newData, piType, pBuffer, piSize);
    }
    // For example, BUFFER_INFO_FILENAME on a PAYLOAD_TYPE_IMAGE buffer maps to Applies::File, does
    // not match, and ends here without reading fileName.
    if (!AppliesTo(ApplicabilityOf(iInfoCmd), b->payloadType))
        return GENTL_RAISE(kGetBufferInfo, GC_ERR_NOT_AVAILABLE,
                           "BUFFER_INFO_CMD " + std::to_string(iInfoCmd) + " is not available for payload type " +
                               std::to_string(b->payloadType));
    switch (iInfoCmd) {
        case BUFFER_INFO_BASE:
            return info.SetInfo(b->base, piType, pBuffer, piSize);
        case BUFFER_INFO_SIZE:
            return info.SetInfo(b->size, piType, pBuffer, piSize);
        case BUFFER_INFO_USER_PTR:
            return info.SetInfo(b->userPointer, piType, pBuffer, piSize);
        case BUFFER_INFO_TIMESTAMP:
        case BUFFER_INFO_TIMESTAMP_NS:
            // Both commands report the same stored number; no unit conversion takes place here.
            return info.SetInfo(b->timestamp, piType, pBuffer, piSize);
        case BUFFER_INFO_IS_QUEUED:
            return info.SetInfo(b->queued, piType, pBuffer, piSize);
        case BUFFER_INFO_IS_ACQUIRING:
            return info.SetInfo(b->acquiring, piType, pBuffer, piSize);
        case BUFFER_INFO_IS_INCOMPLETE:
            return info.SetInfo(b->incomplete, piType, pBuffer, piSize);
        case BUFFER_INFO_TLTYPE:
            // Taken from the stream's port information, not from the buffer, so it is the same for
            // each buffer of this stream.
            return info.SetInfo(m_portInfo.tlType, piType, pBuffer, piSize);
        case BUFFER_INFO_SIZE_FILLED:
            return info.SetInfo(b->sizeFilled, piType, pBuffer, piSize);
        case BUFFER_INFO_WIDTH:
            return info.SetInfo(b->width, piType, pBuffer, piSize);
        case BUFFER_INFO_HEIGHT:
            return info.SetInfo(b->height, piType, pBuffer, piSize);
        case BUFFER_INFO_XOFFSET:
            return info.SetInfo(b->xOffset, piType, pBuffer, piSize);
        case BUFFER_INFO_YOFFSET:
            return info.SetInfo(b->yOffset, piType, pBuffer, piSize);
        case BUFFER_INFO_XPADDING:
            return info.SetInfo(b->xPadding, piType, pBuffer, piSize);
        case BUFFER_INFO_YPADDING:
            return info.SetInfo(b->yPadding, piType, pBuffer, piSize);
        case BUFFER_INFO_FRAMEID:
            return info.SetInfo(b->frameId, piType, pBuffer, piSize);
        case BUFFER_INFO_IMAGEPRESENT:
            return info.SetInfo(b->imagePresent, piType, pBuffer, piSize);
        case BUFFER_INFO_IMAGEOFFSET:
            return info.SetInfo(b->imageOffset, piType, pBuffer, piSize);
        case BUFFER_INFO_PAYLOADTYPE:
            return info.SetInfo(b->payloadType, piType, pBuffer, piSize);
        case BUFFER_INFO_PIXELFORMAT:
            return info.SetInfo(b->pixelFormat, piType, pBuffer, piSize);
        case BUFFER_INFO_PIXELFORMAT_NAMESPACE:
            return info.SetInfo(b->pixelFormatNamespace, piType, pBuffer, piSize);
        case BUFFER_INFO_DELIVERED_IMAGEHEIGHT:
            return info.SetInfo(b->deliveredImageHeight, piType, pBuffer, piSize);
        case BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE:
            return info.SetInfo(b->deliveredChunkPayloadSize, piType, pBuffer, piSize);
        case BUFFER_INFO_CHUNKLAYOUTID:
            return info.SetInfo(b->chunkLayoutId, piType, pBuffer, piSize);
        case BUFFER_INFO_FILENAME:
            return info.SetInfo(b->fileName, piType, pBuffer, piSize);
        case BUFFER_INFO_PIXEL_ENDIANNESS:
            return info.SetInfo(b->pixelEndianness, piType, pBuffer, piSize);
        case BUFFER_INFO_DATA_SIZE:
            return info.SetInfo(b->dataSize, piType, pBuffer, piSize);
        case BUFFER_INFO_DATA_LARGER_THAN_BUFFER:
            return info.SetInfo(b->dataLargerThanBuffer, piType, pBuffer, piSize);
        case BUFFER_INFO_CONTAINS_CHUNKDATA:
            return info.SetInfo(b->containsChunkData, piType, pBuffer, piSize);
        case BUFFER_INFO_HOST_RECEIVE_TIME:
            return info.SetInfo(b->hostReceiveTime, piType, pBuffer, piSize);
        default:
            // Reached by a value inside IsKnown's range that has no case above; it gets the same
            // error as an unknown command.
            return StoreBareError(GC_ERR_INVALID_INDEX);
    }
}

}  // namespace GenTL
