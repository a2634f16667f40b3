/*
 * Finds the six-byte hardware address of a local network interface. One walk of the getifaddrs
 * list turns an IPv4 address into an interface name, and a second looks for that name's link-layer
 * entry; the caller's interface name counts only when the address leads to none.
 */
#include "camemu/interface_mac.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace tavric::camemu {

bool InterfaceMac(const std::string& address, const std::string& interfaceName, std::array<uint8_t, 6>* mac) {
    in_addr wanted{};
    const bool byAddress = inet_pton(AF_INET, address.c_str(), &wanted) == 1 && wanted.s_addr != INADDR_ANY;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return false;
    std::string name;
    for (const ifaddrs* a = all; byAddress && a && name.empty(); a = a->ifa_next)
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == wanted.s_addr)
            name = a->ifa_name;
    if (name.empty()) name = interfaceName;
    bool found = false;
    for (const ifaddrs* a = all; !name.empty() && a && !found; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || name != a->ifa_name) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        // Loopback reports six zero bytes, so such an entry does not count as found and *mac stays
        // as it was.
        if (ll->sll_halen != 6 || std::all_of(ll->sll_addr, ll->sll_addr + 6, [](uint8_t b) { return b == 0; }))
            continue;
        std::copy(ll->sll_addr, ll->sll_addr + 6, mac->begin());
        found = true;
    }
    freeifaddrs(all);
    return found;
}

}  // namespace tavric::camemu
