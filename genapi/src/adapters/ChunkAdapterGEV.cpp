/*
 * Connects the chunk ports of a node map to the chunks inside a received buffer, matching them by
 * chunk id. A node map is attached first; AttachBuffer then parses the buffer, points each
 * matching port at its data and records the binding in State. UpdateBuffer moves those bindings to
 * another buffer without parsing, and detaching undoes them. The ports refer to the caller's
 * memory, so the buffer must stay alive until it is detached or replaced.
 */
#include <GenApi/ChunkAdapterGEV.h>

#include "adapters/ChunkLayoutGEV.h"
#include "engine/NodeMapImpl.h"
#include "nodes/PortNode.h"

namespace GenApi_3_3_TAVRIC {

struct CChunkAdapter::State {
    detail::NodeMapImpl* map = nullptr;
    uint8_t* buffer = nullptr;
    // One port's binding. The offset is relative to the buffer start, which lets UpdateBuffer
    // rebase it on a new address.
    struct Bound {
        detail::PortNode* port;
        int64_t offset;
        int64_t length;
    };
    std::vector<Bound> bound;

    std::vector<detail::PortNode*> ChunkPorts() const {
        std::vector<detail::PortNode*> out;
        if (map)
            for (detail::PortNode* p : detail::PortsOf(*map))
                if (p->IsChunkPort()) out.push_back(p);
        return out;
    }
    // Visits every chunk port of the map, not just those in bound, and does nothing without a map.
    // The map itself stays attached.
    void DetachAll() {
        if (!map) return;
        detail::NodeMapImpl::Lock lock(*map);
        for (detail::PortNode* p : ChunkPorts()) p->DetachChunk();
        bound.clear();
        buffer = nullptr;
    }
};

CChunkAdapter::CChunkAdapter(INodeMap* nodeMap, int64_t) : state_(std::make_unique<State>()) {
    if (nodeMap) AttachNodeMap(nodeMap);
}

CChunkAdapter::~CChunkAdapter() {
    // Leaves no chunk port pointing into a buffer the adapter no longer tracks.
    state_->DetachAll();
}

void CChunkAdapter::AttachNodeMap(INodeMap* nodeMap) {
    auto* map = dynamic_cast<detail::NodeMapImpl*>(nodeMap);
    // Thrown before any state changes, so a rejected map leaves the previous attachment in place.
    // A null nodeMap passes and amounts to a detach.
    if (nodeMap && !map) GCTHROW(LogicalErrorException, "Chunk adapter needs a node map made by CNodeMapFactory");
    state_->DetachAll();
    state_->map = map;
}

void CChunkAdapter::DetachNodeMap() {
    state_->DetachAll();
    state_->map = nullptr;
}

void CChunkAdapter::ClearCaches() {
    if (!state_->map) return;
    detail::NodeMapImpl::Lock lock(*state_->map);
    for (auto& b : state_->bound) b.port->InvalidateNode();
}

CChunkAdapterGEV::CChunkAdapterGEV(INodeMap* nodeMap, int64_t maxChunkCacheSize)
    : CChunkAdapter(nodeMap, maxChunkCacheSize) {}

CChunkAdapterGEV::~CChunkAdapterGEV() = default;

bool CChunkAdapterGEV::CheckBufferLayout(const uint8_t* buffer, int64_t length) {
    std::vector<detail::ChunkGEV> chunks;
    return detail::ParseChunksGEV(buffer, length, chunks);
}

void CChunkAdapterGEV::AttachBuffer(uint8_t* buffer, int64_t length, AttachStatistics_t* statistics) {
    if (!state_->map) GCTHROW(LogicalErrorException, "Chunk adapter has no node map attached");
    std::vector<detail::ChunkGEV> chunks;
    // Parsing comes before the old bindings are touched: a malformed buffer throws and the ports
    // keep their earlier chunks.
    if (!detail::ParseChunksGEV(buffer, length, chunks))
        GCTHROW(RuntimeException, "Invalid layout of buffer attached to chunk parser!");
    detail::NodeMapImpl::Lock lock(*state_->map);
    state_->bound.clear();
    state_->buffer = buffer;
    std::vector<detail::PortNode*> ports = state_->ChunkPorts();
    int attached = 0;
    for (detail::PortNode* p : ports) {
        const detail::ChunkGEV* match = nullptr;
        for (const detail::ChunkGEV& c : chunks)
            if (c.id == p->ChunkId()) {
                match = &c;
                // When an id occurs twice in the buffer, the first chunk in buffer order wins.
                break;
            }
        if (match) {
            p->AttachChunk(buffer + match->offset, match->length);
            state_->bound.push_back({p, match->offset, match->length});
            ++attached;
        } else {
            // Without this, a port whose chunk is absent from the new buffer would still point
            // into the previous one.
            p->DetachChunk();
        }
    }
    if (statistics) {
        statistics->NumChunkPorts = static_cast<int>(ports.size());
        statistics->NumChunks = static_cast<int>(chunks.size());
        // Counts ports, not distinct chunks: two ports with the same chunk id both bind to one
        // chunk and give 2.
        statistics->NumAttachedChunks = attached;
    }
}

void CChunkAdapterGEV::DetachBuffer() { state_->DetachAll(); }

// The new buffer must have the same chunk layout as the one last attached, since the recorded
// offsets and lengths are reused as they are.
void CChunkAdapterGEV::UpdateBuffer(uint8_t* baseAddress) {
    if (!state_->map || !baseAddress) return;
    detail::NodeMapImpl::Lock lock(*state_->map);
    state_->buffer = baseAddress;
    for (auto& b : state_->bound) b.port->AttachChunk(baseAddress + b.offset, b.length);
}

}  // namespace GenApi_3_3_TAVRIC
