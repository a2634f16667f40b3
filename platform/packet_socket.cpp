/*
 * Maps the ring of a packet socket into the process and binds such a socket to one protocol on one
 * interface.
 */
#include "platform/packet_socket.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <sys/mman.h>
#include <sys/socket.h>

namespace tavric::platform {

uint8_t* MapPacketRing(int fd, size_t bytes) {
    void* ring = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, fd, 0);
    // MAP_LOCKED can be refused, for example beyond RLIMIT_MEMLOCK, so an unlocked mapping is
    // tried before giving up.
    if (ring == MAP_FAILED) ring = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return ring == MAP_FAILED ? nullptr : static_cast<uint8_t*>(ring);
}

bool BindPacketSocket(int fd, uint16_t protocol, int ifIndex) {
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    // protocol comes in host order.
    at.sll_protocol = htons(protocol);
    at.sll_ifindex = ifIndex;
    return bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
}

}  // namespace tavric::platform
