#pragma once
#include <GenApi/Types.h>

namespace GenApi_3_3_TAVRIC {

class INode;
class IPort;

class GENAPI_API INodeMap {
public:
    virtual void GetNodes(NodeList_t& nodes) const = 0;
    // Null when the map has no node of that name.
    virtual INode* GetNode(const gcstring& name) const = 0;
    virtual void InvalidateNodes() const = 0;
    // Binds the Port node portName to port; false when there is no such Port node.
    virtual bool Connect(IPort* port, const gcstring& portName) const = 0;
    // Binds the port to the Port node "Device", or else to the first Port node
    // that is neither a chunk nor an event port.
    virtual bool Connect(IPort* port) const = 0;
    virtual gcstring GetDeviceName() = 0;
    virtual void Poll(int64_t elapsedTime) = 0;
    virtual uint32_t GetNumNodes() const = 0;

protected:
    virtual ~INodeMap();
};

// Releases a node map made by CNodeMapFactory::CreateNodeMap.
class GENAPI_API IDestroy {
public:
    virtual void Destroy() = 0;

protected:
    virtual ~IDestroy();
};

}  // namespace GenApi_3_3_TAVRIC
