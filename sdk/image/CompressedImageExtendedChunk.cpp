/*
 * Joins the compressed part and the chunk part over one shared Buffer, and compares the camera's
 * checksum with one computed over the frame.
 */
#include "sdk/image/CompressedImageExtendedChunk.h"

#include <Pellix/CRC32.h>

#include "sdk/image/Image.h"

namespace Pellix {

using namespace GenTL;

CompressedImageExtendedChunk::CompressedImageExtendedChunk(TLDataStream* stream, BUFFER_HANDLE handle,
                                                           OwnedNodeMap chunkNodeMap)
    : Buffer(stream, handle), CompressedImage(stream, handle), ChunkData(stream, handle, std::move(chunkNodeMap)) {}

// The most derived class builds the virtual bases, so Buffer is copied here once and the Buffer
// initialisers inside CompressedImage and ChunkData are skipped; ChunkData() cannot reset the
// copied bytes.
CompressedImageExtendedChunk::CompressedImageExtendedChunk(const CompressedImageExtendedChunk& source)
    : Buffer(static_cast<const ICompressedImage&>(source)),
      CompressedImage(static_cast<const CompressedImage&>(source)),
      ChunkData() {}

CompressedImageExtendedChunk::~CompressedImageExtendedChunk() = default;

IImage* CompressedImageExtendedChunk::ToImage() { return dynamic_cast<Image*>(this); }
IChunkData* CompressedImageExtendedChunk::ToChunkData() { return static_cast<ChunkData*>(this); }
ICompressedImage* CompressedImageExtendedChunk::ToCompressedImage() { return static_cast<CompressedImage*>(this); }

bool CompressedImageExtendedChunk::VerifyCRC() {
    const int64_t expected =
        ReadChunkCRC("CompressedImageExtendedChunk", "Pellix::CompressedImageExtendedChunk::VerifyCRC");
    // The class has no width or height to compute a payload size from, so the filled size sets the
    // range.
    return expected == CalculateCRC32(GetData(), GetSizeFilled());
}

}  // namespace Pellix
