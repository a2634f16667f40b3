/*
 * Builds the adapter list in one pass over the system's interface entries, then fills in what
 * needs the whole pass. IPv4 entries create the adapters and set their order; link-layer entries
 * only park a hardware address by name, so either kind may come first. The caller's vector is
 * replaced only on success.
 */
#include "platform/host_adapters.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <map>

#include "platform/system_error.h"

namespace tavric::platform {

uint32_t ListHostAdapters(std::vector<HostAdapter>* adapters) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return errno == ENOMEM ? kSysNotEnoughMemory : kSysGenericFailure;

    std::vector<HostAdapter> found;
    // Positions, not pointers, because found may reallocate as it grows.
    std::map<std::string, size_t> index;  // adapter name -> position in found
    std::map<std::string, std::vector<uint8_t>> hardware;
    auto baseName = [](const char* n) {
        std::string s = n ? n : "";
        const size_t colon = s.find(':');
        // For "eth0:1" the colon is at 4, which leaves "eth0".
        return colon == std::string::npos ? s : s.substr(0, colon);
    };
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // getifaddrs may give an entry no address; reading its family would dereference null.
        if (!a->ifa_addr) continue;
        const std::string name = baseName(a->ifa_name);
        if (a->ifa_addr->sa_family == AF_PACKET) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
            // sll_addr has 8 bytes, but a link may report more: a length of 20 is cut to 8.
            const size_t len = ll->sll_halen <= sizeof ll->sll_addr ? ll->sll_halen : sizeof ll->sll_addr;
            hardware[name].assign(ll->sll_addr, ll->sll_addr + len);
            continue;
        }
        if (a->ifa_addr->sa_family != AF_INET) continue;
        auto it = index.find(name);
        if (it == index.end()) {
            it = index.emplace(name, found.size()).first;
            found.emplace_back();
            found.back().name = name;
        }
        HostAdapter& ad = found[it->second];
        ad.up = ad.up || (a->ifa_flags & IFF_UP);
        HostAdapter::Ipv4 v4;
        v4.addressNbo = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
        if (a->ifa_netmask) v4.maskNbo = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
        ad.ipv4.push_back(v4);
    }
    freeifaddrs(list);
    for (auto& ad : found) {
        // Gives 0 when the adapter has vanished since the list was read.
        ad.index = static_cast<int>(if_nametoindex(ad.name.c_str()));
        auto hw = hardware.find(ad.name);
        if (hw != hardware.end()) ad.hardwareAddress = hw->second;
    }
    *adapters = std::move(found);
    return kSysOk;
}

}  // namespace tavric::platform
