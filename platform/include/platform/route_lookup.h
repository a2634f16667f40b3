#pragma once
// Which interface the host routes an IPv4 destination through: the kernel's own
// route decision (a netlink RTM_GETROUTE query), as the route's output interface.

#include <cstdint>

namespace tavric::platform {

// The system's index of the interface that routes to destinationNbo (network byte
// order) in the calling thread's network namespace. Returns 0 and sets *index, or a
// system error number (ENETUNREACH and the like when no route reaches it).
uint32_t BestInterfaceIndex(uint32_t destinationNbo, int* index);

}  // namespace tavric::platform
