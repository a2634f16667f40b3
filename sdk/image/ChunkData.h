#pragma once
// Pellix::ChunkData: a buffer of chunk data (payload type 4), and the chunk part
// of ImageExtendedChunk and CompressedImageExtendedChunk.
//
// It owns a node map made for this one buffer from the chunk part of the camera's
// description. The first GetChunk makes a chunk adapter on it (ChunkAdapterMaker)
// and attaches the buffer's filled bytes; later calls only look names up. A
// buffer whose chunk layout the parser rejects keeps no adapter, so every GetChunk
// makes and deletes one and answers null. A copy has neither node map nor adapter
// and answers null.
//
// Ownership: the node map (an OwnedNodeMap) and the adapter (detached
// from the node map and deleted first) are the object's; nodes from GetChunk live
// as long as the object.
// Threads: no lock; one thread at a time.

#include <Pellix/IChunkData.h>

#include <GenApi/ChunkAdapterGEV.h>
#include <GenApi/INodeMap.h>

#include <memory>

#include "sdk/foundation/OwnedNodeMap.h"
#include "sdk/image/Buffer.h"

namespace Pellix {

class ChunkData : public IChunkData, public virtual Buffer {
public:
    // A delivered buffer; the node map is taken over. Nothing is read yet.
    ChunkData(TLDataStream* stream, GenTL::BUFFER_HANDLE handle, OwnedNodeMap chunkNodeMap);
    ChunkData(const ChunkData&) = delete;
    ChunkData& operator=(const ChunkData&) = delete;

    PELLIX_SHARED_BUFFER_OPERATIONS
    IImage* ToImage() override;
    IChunkData* ToChunkData() override;
    ICompressedImage* ToCompressedImage() override;
    // Raises LogicalErrorException "Validating CRC for ChunkData is not supported".
    bool VerifyCRC() override;
    ~ChunkData() override;

    GenApi::INode* GetChunk(GenICam::gcstring name) override;

protected:
    // The chunk part of a copy: no node map, no adapter.
    ChunkData();

    // The camera's "ChunkCRC" of a buffer that is complete, for VerifyCRC of the
    // classes with a payload and chunk data (source and function name the caller).
    // Raises LogicalErrorException "Data received is incomplete" (no chunk is read)
    // or "Cannot read 'ChunkCRC'".
    int64_t ReadChunkCRC(const char* source, const char* function);

private:
    std::unique_ptr<GenApi::CChunkAdapterGEV> adapter_;
    OwnedNodeMap nodeMap_;
};

}  // namespace Pellix
