#pragma once
// Pellix::ImageExtendedChunk: an image with chunk data (payload type 0x4001): one
// shared Buffer part, the image part (Image) and the chunk part (ChunkData).
//
// Destruction runs chunk part (adapter, node map), image part, buffer part.
// A copy keeps the bytes (chunks included) and every value, but has no chunk node
// map: GetChunk answers null and VerifyCRC raises "Cannot read 'ChunkCRC'".
// Threads: no lock; one thread at a time.

#include "sdk/image/ChunkData.h"
#include "sdk/image/Image.h"

namespace Pellix {

class ImageExtendedChunk : public virtual Image, public virtual ChunkData {
public:
    // A delivered buffer; the node map is taken over. Nothing is read yet.
    ImageExtendedChunk(TLDataStream* stream, GenTL::BUFFER_HANDLE handle, OwnedNodeMap chunkNodeMap);
    // A deep copy of the buffer and image parts; the chunk part starts empty.
    ImageExtendedChunk(const ImageExtendedChunk& source);
    ImageExtendedChunk& operator=(const ImageExtendedChunk&) = delete;

    PELLIX_SHARED_BUFFER_OPERATIONS
    IImage* ToImage() override;
    IChunkData* ToChunkData() override;
    ICompressedImage* ToCompressedImage() override;
    // The camera's "ChunkCRC" against the CRC-32 of width x height x bits per pixel
    // / 8 bytes. Raises LogicalErrorException "Data received is incomplete" for an
    // incomplete buffer (before any chunk is read) and for a byte count above the
    // filled size, "Cannot read 'ChunkCRC'", and CalculateCRC32's refusals.
    bool VerifyCRC() override;
    ~ImageExtendedChunk() override;
};

}  // namespace Pellix
