#pragma once
// The hidden body of Pellix::Socket: the sender, the listener and the destinations.
// The listener is shared with a receive that runs while another thread closes it:
// the close shuts it down (waking the receive) and drops the slot's reference, and
// the socket is closed when the receive lets go of it too. `closes` counts the
// closes, so that a receive can tell that one happened while it waited.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/udp_socket.h"

namespace Pellix {

struct Socket_t {
    tavric::platform::UdpSocket sender;
    std::shared_ptr<tavric::platform::UdpSocket> listener;
    std::vector<tavric::platform::Ipv4Endpoint> destinations;
    std::mutex listenerSlot;  // guards `listener` and `closes`
    uint64_t closes = 0;
};

}  // namespace Pellix
