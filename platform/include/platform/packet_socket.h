#pragma once
// What the packet sockets with a receive ring share (a stream socket's ring and the
// driver's wires): the ring's memory and the bind to one protocol on one interface.

#include <cstddef>
#include <cstdint>

namespace tavric::platform {

// Maps the receive ring of bytes a packet socket was given (PACKET_RX_RING), locked
// in memory where the system allows it; null with errno set on failure.
uint8_t* MapPacketRing(int fd, size_t bytes);
// Binds a packet socket to protocol (host order, an ETH_P_ value) on the interface
// ifIndex; false with errno set on failure. Until then a socket opened with protocol
// 0 takes no frame, so its filter and ring can be set first.
bool BindPacketSocket(int fd, uint16_t protocol, int ifIndex);

}  // namespace tavric::platform
