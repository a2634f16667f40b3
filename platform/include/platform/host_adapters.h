#pragma once
// The host's network adapters with their IPv4 addresses and hardware addresses, in
// the order the system lists them.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavric::platform {

struct HostAdapter {
    struct Ipv4 {
        uint32_t addressNbo = 0;
        uint32_t maskNbo = 0;
    };
    std::string name;                      // "eth0"
    int index = 0;                         // the system's interface index
    std::vector<uint8_t> hardwareAddress;  // empty when the adapter has none
    std::vector<Ipv4> ipv4;                // in the system's order
    bool up = false;
};

// Fills *adapters from the system's interface list (getifaddrs): one entry per
// adapter that has an IPv4 address, addresses and masks from its AF_INET entries,
// the hardware address from its link-layer entry. Address labels ("eth0:1") count as
// their adapter. Returns 0, or a system error number when the list cannot be read.
uint32_t ListHostAdapters(std::vector<HostAdapter>* adapters);

// Where a component takes its adapter list from; tests put a fixed list here.
using HostAdapterSource = std::function<uint32_t(std::vector<HostAdapter>*)>;

}  // namespace tavric::platform
