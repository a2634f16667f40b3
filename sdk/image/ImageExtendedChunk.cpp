/*
 * Joins the image part and the chunk part over one shared Buffer, and checks the camera's checksum
 * against the pixel bytes alone.
 */
#include "sdk/image/ImageExtendedChunk.h"

#include <Pellix/CRC32.h>

#include "sdk/foundation/GenTLError.h"
#include "sdk/image/CompressedImage.h"

namespace Pellix {

using namespace GenTL;

ImageExtendedChunk::ImageExtendedChunk(TLDataStream* stream, BUFFER_HANDLE handle, OwnedNodeMap chunkNodeMap)
    : Buffer(stream, handle), Image(stream, handle), ChunkData(stream, handle, std::move(chunkNodeMap)) {}

// Buffer is copied here, by the most derived class; the Buffer initialisers of Image and ChunkData
// are skipped.
ImageExtendedChunk::ImageExtendedChunk(const ImageExtendedChunk& source)
    : Buffer(static_cast<const IImage&>(source)), Image(static_cast<const Image&>(source)), ChunkData() {}

ImageExtendedChunk::~ImageExtendedChunk() = default;

IImage* ImageExtendedChunk::ToImage() { return static_cast<Image*>(this); }
IChunkData* ImageExtendedChunk::ToChunkData() { return static_cast<ChunkData*>(this); }
ICompressedImage* ImageExtendedChunk::ToCompressedImage() { return dynamic_cast<CompressedImage*>(this); }

bool ImageExtendedChunk::VerifyCRC() {
    constexpr const char* kFile = "ImageExtendedChunk";
    constexpr const char* kFunction = "Pellix::ImageExtendedChunk::VerifyCRC";
    const int64_t expected = ReadChunkCRC(kFile, kFunction);
    // Bits are summed over the whole image before the shift, so rows need not end on a byte: 2
    // rows of 5 pixels at 12 bits give 120 >> 3 = 15 bytes, where rounding each row down would
    // give 14.
    const uint64_t bytes = (GetHeight() * GetBitsPerPixel() * GetWidth()) >> 3;
    // The camera's geometry may promise more than the buffer holds.
    if (bytes > GetSizeFilled())
        ThrowOwnCheck(ExceptionClass::LogicalError, "Data received is incomplete", kFile, kFunction, __LINE__);
    return expected == CalculateCRC32(GetData(), bytes);
}

}  // namespace Pellix
