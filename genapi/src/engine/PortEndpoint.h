#pragma once
// PortEndpoint: what the node map needs of a Port node to connect a transport
// to it. The Port node type implements it, so the engine knows no node type.

#include <GenApi/IPort.h>

namespace GenApi_3_3_TAVRIC::detail {

class PortEndpoint {
public:
    // Forwards the node's reads and writes to port (borrowed; null disconnects).
    virtual void Connect(IPort* port) = 0;
    // A port of the device itself: neither a chunk nor an event port.
    virtual bool IsDevicePort() const = 0;

protected:
    ~PortEndpoint() = default;
};

}  // namespace GenApi_3_3_TAVRIC::detail
