/*
 * Serves a compressed frame's format and time values from cells that are filled in different ways.
 * A delivered frame reads a value through Cached when it is first asked for, while the copy
 * constructor and SetFactoryValues fill the cells up front. Frames of the last two kinds can
 * therefore answer without a stream.
 */
#include "sdk/image/CompressedImage.h"

#include <Pellix/PixelFormat.h>

#include "gentl/api/gentl.h"
#include "sdk/foundation/GenTLError.h"
#include "sdk/image/ChunkData.h"
#include "sdk/image/Image.h"

namespace Pellix {

using namespace GenTL;

CompressedImage::CompressedImage() : Buffer() {}

CompressedImage::CompressedImage(TLDataStream* stream, BUFFER_HANDLE handle) : Buffer(stream, handle) {}

// Buffer is a virtual base, so this initialiser counts only when a plain CompressedImage is built;
// for a CompressedImageExtendedChunk the most derived constructor has already built it.
CompressedImage::CompressedImage(const CompressedImage& source)
    : Buffer(static_cast<const ICompressedImage&>(source)), ICompressedImage(source) {
    CompressedImage& from = const_cast<CompressedImage&>(source);  // reading fills the source's cells only
    try {
        // These getters fill the source's empty cells, so the one-thread rule covers the source as
        // well.
        pixelFormat_ = std::make_unique<uint64_t>(from.GetPixelFormat());
        timestamp_ = std::make_unique<uint64_t>(from.GetTimestamp());
        customBufferInfo_ = std::make_unique<uint64_t>(from.GetCustomBufferInfo());
    } catch (...) {
        // The destructor does not run when the constructor throws, so ReleaseCopiedData has to be
        // called here.
        ReleaseCopiedData();
        throw;
    }
}

CompressedImage::~CompressedImage() = default;

void CompressedImage::SetFactoryValues(const uint8_t* data, uint64_t length, uint64_t pixelFormat) {
    // The pointer is taken over, not copied. The single length then fills three sizes: a frame of
    // 5000 bytes reports 5000 as filled, data and buffer size.
    data_ = data;
    shallow_ = false;
    sizeFilled_ = std::make_unique<uint64_t>(length);
    dataSize_ = std::make_unique<uint64_t>(length);
    bufferSize_ = std::make_unique<uint64_t>(length);
    containsChunkData_ = std::make_unique<bool>(false);
    payloadType_ = std::make_unique<uint64_t>(GenTL::PAYLOAD_TYPE_COMPRESSED_IMAGE);
    isIncomplete_ = std::make_unique<bool>(false);
    frameId_ = std::make_unique<uint64_t>(0);
    imagePresent_ = std::make_unique<bool>(true);
    dataLargerThanBuffer_ = std::make_unique<bool>(false);
    pixelFormat_ = std::make_unique<uint64_t>(pixelFormat);
    timestamp_ = std::make_unique<uint64_t>(0);
    customBufferInfo_ = std::make_unique<uint64_t>(0);
}

IImage* CompressedImage::ToImage() { return dynamic_cast<Image*>(this); }
IChunkData* CompressedImage::ToChunkData() { return dynamic_cast<ChunkData*>(this); }
ICompressedImage* CompressedImage::ToCompressedImage() { return this; }

bool CompressedImage::VerifyCRC() {
    ThrowOwnCheck(ExceptionClass::LogicalError, "Chunk data was not enabled before grabbing CompressedImage",
                  "CompressedImage", "Pellix::CompressedImage::VerifyCRC", __LINE__);
}

uint64_t CompressedImage::GetPixelFormat() { return Cached(pixelFormat_, BUFFER_INFO_PIXELFORMAT); }
uint64_t CompressedImage::GetTimestampNs() { return Cached(timestamp_, BUFFER_INFO_TIMESTAMP_NS); }
uint64_t CompressedImage::GetTimestamp() { return Cached(timestamp_, BUFFER_INFO_TIMESTAMP_NS); }
uint64_t CompressedImage::GetCustomBufferInfo() { return Cached(customBufferInfo_, BUFFER_INFO_HOST_RECEIVE_TIME); }
// Pellix:: picks the free function; unqualified, the name would find this member, which takes no
// argument.
uint64_t CompressedImage::GetNumChannels() { return Pellix::GetNumChannels(GetPixelFormat()); }

}  // namespace Pellix
