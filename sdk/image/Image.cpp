/*
 * Serves an image's geometry, format and time values from one cell per value, and derives the
 * packing figures from the pixel format. The cells fill through Cached when a delivered image is
 * first asked, from another image's getters in the copy constructor, or all at once in SetValues.
 * The last two leave no image cell empty, so those objects can answer without a stream.
 */
#include "sdk/image/Image.h"

#include <Pellix/PixelFormat.h>

#include "sdk/foundation/GenTLError.h"
#include "sdk/image/ChunkData.h"
#include "sdk/image/CompressedImage.h"

namespace Pellix {

using namespace GenTL;

Image::Image() : Buffer() {}

Image::Image(TLDataStream* stream, BUFFER_HANDLE handle) : Buffer(stream, handle) {}

// Buffer is a virtual base, so its initialiser here counts only when a plain Image is built; for
// an ImageExtendedChunk the most derived constructor has already built it.
Image::Image(const Image& source) : Buffer(static_cast<const IImage&>(source)), IImage(source) {
    Image& from = const_cast<Image&>(source);  // reading fills the source's cells only
    try {
        // A getter whose cell in the source is still empty asks the producer and may fail, so a
        // delivered source must still be readable while it is copied.
        width_ = std::make_unique<uint64_t>(from.GetWidth());
        height_ = std::make_unique<uint64_t>(from.GetHeight());
        offsetX_ = std::make_unique<uint64_t>(from.GetOffsetX());
        offsetY_ = std::make_unique<uint64_t>(from.GetOffsetY());
        pixelFormat_ = std::make_unique<uint64_t>(from.GetPixelFormat());
        paddingX_ = std::make_unique<uint64_t>(from.GetPaddingX());
        paddingY_ = std::make_unique<uint64_t>(from.GetPaddingY());
        pixelEndianness_ = std::make_unique<int32_t>(from.GetPixelEndianness());
        timestamp_ = std::make_unique<uint64_t>(from.GetTimestamp());
        customBufferInfo_ = std::make_unique<uint64_t>(from.GetCustomBufferInfo());
    } catch (...) {
        // ~Image does not run when the constructor throws, so ReleaseCopiedData has to be called
        // here before the exception goes on.
        ReleaseCopiedData();
        throw;
    }
}

Image::~Image() = default;

IImage* Image::ToImage() { return this; }
IChunkData* Image::ToChunkData() { return dynamic_cast<ChunkData*>(this); }
ICompressedImage* Image::ToCompressedImage() { return dynamic_cast<CompressedImage*>(this); }

bool Image::VerifyCRC() {
    ThrowOwnCheck(ExceptionClass::LogicalError, "Chunk data was not enabled before grabbing Image", "Image",
                  "Pellix::Image::VerifyCRC", __LINE__);
}

uint64_t Image::GetWidth() { return Cached(width_, BUFFER_INFO_WIDTH); }
uint64_t Image::GetHeight() { return Cached(height_, BUFFER_INFO_HEIGHT); }
uint64_t Image::GetOffsetX() { return Cached(offsetX_, BUFFER_INFO_XOFFSET); }
uint64_t Image::GetOffsetY() { return Cached(offsetY_, BUFFER_INFO_YOFFSET); }
uint64_t Image::GetPaddingX() { return Cached(paddingX_, BUFFER_INFO_XPADDING); }
uint64_t Image::GetPaddingY() { return Cached(paddingY_, BUFFER_INFO_YPADDING); }
uint64_t Image::GetPixelFormat() { return Cached(pixelFormat_, BUFFER_INFO_PIXELFORMAT); }
// GenTL defines pixel endianness as a 32-bit signed value, so this cell is int32_t while its
// neighbours are uint64_t.
int32_t Image::GetPixelEndianness() { return Cached(pixelEndianness_, BUFFER_INFO_PIXEL_ENDIANNESS); }
// One cell behind both: the time stamp in nanoseconds.
uint64_t Image::GetTimestampNs() { return Cached(timestamp_, BUFFER_INFO_TIMESTAMP_NS); }
uint64_t Image::GetTimestamp() { return Cached(timestamp_, BUFFER_INFO_TIMESTAMP_NS); }
uint64_t Image::GetCustomBufferInfo() { return Cached(customBufferInfo_, BUFFER_INFO_HOST_RECEIVE_TIME); }

void Image::SetValues(const ImageValues& v) {
    data_ = v.data;
    shallow_ = v.shallow;
    // One length fills three sizes: an image of 640 x 480 pixels at 8 bits, 307200 bytes long,
    // reports 307200 for each.
    sizeFilled_ = std::make_unique<uint64_t>(v.length);
    dataSize_ = std::make_unique<uint64_t>(v.length);
    bufferSize_ = std::make_unique<uint64_t>(v.length);
    containsChunkData_ = std::make_unique<bool>(false);
    // ImageFactory::Copy and Destroy branch on this value, and 1 leads them to the plain Image
    // path.
    payloadType_ = std::make_unique<uint64_t>(1);
    isIncomplete_ = std::make_unique<bool>(v.isIncomplete);
    frameId_ = std::make_unique<uint64_t>(v.frameId);
    imagePresent_ = std::make_unique<bool>(v.imagePresent);
    dataLargerThanBuffer_ = std::make_unique<bool>(v.dataLargerThanBuffer);
    width_ = std::make_unique<uint64_t>(v.width);
    height_ = std::make_unique<uint64_t>(v.height);
    offsetX_ = std::make_unique<uint64_t>(v.offsetX);
    offsetY_ = std::make_unique<uint64_t>(v.offsetY);
    pixelFormat_ = std::make_unique<uint64_t>(v.pixelFormat);
    paddingX_ = std::make_unique<uint64_t>(v.paddingX);
    paddingY_ = std::make_unique<uint64_t>(v.paddingY);
    pixelEndianness_ = std::make_unique<int32_t>(v.pixelEndianness);
    timestamp_ = std::make_unique<uint64_t>(v.timestamp);
    customBufferInfo_ = std::make_unique<uint64_t>(v.customBufferInfo);
}

// The Pellix:: qualifier picks the free functions; unqualified, each name would find the member,
// which takes no argument.
uint64_t Image::GetBitsPerPixel() { return Pellix::GetBitsPerPixel(GetPixelFormat()); }
uint64_t Image::GetNumChannels() { return Pellix::GetNumChannels(GetPixelFormat()); }
uint64_t Image::GetBitsPerChannel() { return Pellix::GetBitsPerChannel(GetPixelFormat()); }
uint64_t Image::GetBytesPerStep() { return Pellix::GetBytesPerStep(GetPixelFormat()); }
uint64_t Image::GetPixelsPerStep() { return Pellix::GetPixelsPerStep(GetPixelFormat()); }

}  // namespace Pellix
