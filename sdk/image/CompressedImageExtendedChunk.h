#pragma once
// Pellix::CompressedImageExtendedChunk: a compressed frame with chunk data
// (payload type 1002): one shared Buffer part, the compressed part and the chunk
// part.
//
// Destruction runs chunk part, compressed part, buffer part. A copy has no chunk
// node map: GetChunk answers null and VerifyCRC raises "Cannot read 'ChunkCRC'".
// Threads: no lock; one thread at a time.

#include "sdk/image/ChunkData.h"
#include "sdk/image/CompressedImage.h"

namespace Pellix {

class CompressedImageExtendedChunk : public virtual CompressedImage, public virtual ChunkData {
public:
    // A delivered buffer; the node map is taken over. Nothing is read yet.
    CompressedImageExtendedChunk(TLDataStream* stream, GenTL::BUFFER_HANDLE handle, OwnedNodeMap chunkNodeMap);
    // A deep copy of the buffer and compressed parts; the chunk part starts empty.
    CompressedImageExtendedChunk(const CompressedImageExtendedChunk& source);
    CompressedImageExtendedChunk& operator=(const CompressedImageExtendedChunk&) = delete;

    PELLIX_SHARED_BUFFER_OPERATIONS
    IImage* ToImage() override;
    IChunkData* ToChunkData() override;
    ICompressedImage* ToCompressedImage() override;
    // The camera's "ChunkCRC" against the CRC-32 of the filled bytes. Raises
    // LogicalErrorException "Data received is incomplete" (before any chunk is
    // read), "Cannot read 'ChunkCRC'", and CalculateCRC32's refusals.
    bool VerifyCRC() override;
    ~CompressedImageExtendedChunk() override;
};

}  // namespace Pellix
