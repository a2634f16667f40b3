#pragma once
// Port node: the node map's way to bytes. A device port forwards to the IPort
// connected by INodeMap::Connect; a chunk port (ChunkID) reads the chunk of
// the attached buffer; an event port (EventID) reads the last delivered event.

#include "engine/NodeBase.h"
#include "engine/PortEndpoint.h"

#include <cstdint>
#include <vector>

namespace GenApi_3_3_TAVRIC::detail {

class PortNode final : public NodeBase, public IPort, public PortEndpoint {
public:
    PortNode(NodeMapImpl& map, std::string name) : NodeBase(map, std::move(name)) {}

    void Read(void* buffer, int64_t address, int64_t length) override;
    void Write(const void* buffer, int64_t address, int64_t length) override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIPort; }

    void Connect(IPort* port) override;
    bool IsDevicePort() const override { return !hasChunkId_ && !hasEventId_; }
    bool IsChunkPort() const { return hasChunkId_; }
    uint64_t ChunkId() const { return chunkId_; }
    bool IsEventPort() const { return hasEventId_; }
    uint64_t EventId() const { return eventId_; }
    // Chunk ports: the chunk's bytes inside the caller's buffer, or none.
    void AttachChunk(uint8_t* data, int64_t length);
    void DetachChunk();
    // Event ports: a copy of the event's bytes.
    void DeliverEvent(const uint8_t* data, size_t length);

protected:
    bool LoadProperty(const pugi::xml_node& child) override;
    EAccessMode OwnAccessMode() const override;

private:
    void CheckRange(int64_t address, int64_t length, int64_t size) const;

    IPort* port_ = nullptr;
    bool hasChunkId_ = false;
    uint64_t chunkId_ = 0;
    bool hasEventId_ = false;
    uint64_t eventId_ = 0;
    bool swapEndianess_ = false;
    uint8_t* chunk_ = nullptr;
    int64_t chunkLength_ = 0;
    bool eventDelivered_ = false;
    std::vector<uint8_t> event_;
};

// The Port nodes of a map, in description order.
std::vector<PortNode*> PortsOf(const NodeMapImpl& map);

// Reads an id given as hexadecimal text (with or without "0x"); false otherwise.
bool ParseHexId(const std::string& text, uint64_t& out);

}  // namespace GenApi_3_3_TAVRIC::detail
