#pragma once
// Pellix::IChunkData: a buffer that carries chunk data; the IBuffer operations,
// then GetChunk.

#include <Pellix/IBuffer.h>
#include <Pellix/PellixExport.h>

#include <GCBase/GCString.h>
#include <GenApi/INode.h>

namespace Pellix {

class PELLIX_API IChunkData : public IBuffer {
public:
    IChunkData(const IChunkData& other) : IBuffer(other) {}
    IChunkData& operator=(const IChunkData&) { return *this; }
    ~IChunkData() override;

    // The chunk feature of that name, reading its value out of this buffer, or
    // null (no such feature, a chunk layout the parser rejects, or a copy, which
    // has no chunk features). The node belongs to the buffer object.
    virtual GenApi::INode* GetChunk(GenICam::gcstring name) = 0;

protected:
    IChunkData() {}
};

}  // namespace Pellix
