#pragma once
// Chunk adapter for GigE Vision buffers: finds the chunks of a buffer by its
// trailer (each chunk's data followed by a big-endian chunk id and length,
// walked back from the end) and binds them to the chunk ports of a node map,
// so that chunk features read from the buffer's bytes.
//
// Ownership: the adapter borrows the node map and the buffer. The buffer must
// stay valid while attached; detach the node map (or delete the adapter, which
// detaches it) before the node map is destroyed.

#include <GenApi/INodeMap.h>

#include <memory>

namespace GenApi_3_3_TAVRIC {

struct AttachStatistics_t {
    int NumChunkPorts = 0;
    int NumChunks = 0;
    int NumAttachedChunks = 0;
};

class GENAPI_API CChunkAdapter {
public:
    virtual ~CChunkAdapter();
    void AttachNodeMap(INodeMap* nodeMap);
    void DetachNodeMap();
    virtual bool CheckBufferLayout(const uint8_t* buffer, int64_t length) = 0;
    // Throws RuntimeException "Invalid layout of buffer attached to chunk parser!"
    // for a buffer whose chunks do not tile it exactly.
    virtual void AttachBuffer(uint8_t* buffer, int64_t length, AttachStatistics_t* statistics = nullptr) = 0;
    virtual void DetachBuffer() = 0;
    // Re-points the attached chunks at a copy of the same buffer.
    virtual void UpdateBuffer(uint8_t* baseAddress) = 0;
    void ClearCaches();

protected:
    explicit CChunkAdapter(INodeMap* nodeMap, int64_t maxChunkCacheSize);
    struct State;
    std::unique_ptr<State> state_;
};

class GENAPI_API CChunkAdapterGEV : public CChunkAdapter {
public:
    explicit CChunkAdapterGEV(INodeMap* nodeMap = nullptr, int64_t maxChunkCacheSize = -1);
    ~CChunkAdapterGEV() override;
    bool CheckBufferLayout(const uint8_t* buffer, int64_t length) override;
    void AttachBuffer(uint8_t* buffer, int64_t length, AttachStatistics_t* statistics = nullptr) override;
    void DetachBuffer() override;
    void UpdateBuffer(uint8_t* baseAddress) override;
};

}  // namespace GenApi_3_3_TAVRIC
