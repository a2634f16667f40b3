#pragma once
// Host interfaces: naming them (interface IDs) and looking up the adapter that
// carries an address (its subnet mask and MAC address).
//
// Interface ID: the adapter's MAC address as 12 lower-case hex digits; the second
// and further IPv4 addresses of one adapter get ":1", ":2", ... appended. An adapter
// without a hardware address is named by six zero bytes, like loopback.

#include <cstdint>
#include <string>
#include <vector>

#include "gentl/api/gc_error.h"
#include "platform/host_adapters.h"
#include "platform/ipv4.h"

namespace GenTL {

std::string BytesToHexString(const uint8_t* bytes, size_t count);
std::string SockaddrToString(const tavric::platform::Ipv4Endpoint& address);
std::string Ipv4ToString(uint32_t addressNbo);

// The next ID for an adapter whose MAC text is mac, after lastId (the last ID of
// that adapter so far, empty when none).
std::string MakeInterfaceId(const std::string& lastId, const std::string& mac);

struct InterfaceEntry;
// The last ID in interfaces whose first 12 characters are mac; empty when none.
std::string FindLastInterfaceId(const std::vector<InterfaceEntry>& interfaces, const std::string& mac);

// Names an adapter-list error and adjusts the code the caller reports.
void GetAdapterErrorName(uint32_t error, std::string& name, GC_ERROR& code);

// Lookups in the host's adapter list, each reading the list afresh. Failures are
// stored for the calling thread; outputs are written on success only.
class AdapterLookup {
public:
    explicit AdapterLookup(tavric::platform::HostAdapterSource source);

    GC_ERROR GetSubnetMaskAddr(const std::string& address, uint64_t& maskHostOrder) const;
    GC_ERROR GetMacAddress(const std::string& address, std::string& macText) const;
    GC_ERROR GetMacAddress(const std::string& address, uint64_t& macKey) const;

    // The adapter list itself (for GetInterfaces). Returns the source's error.
    uint32_t List(std::vector<tavric::platform::HostAdapter>* adapters) const { return source_(adapters); }

private:
    // The adapter carrying address among its IPv4 addresses, and that address's mask.
    GC_ERROR Find(const char* function, const std::string& address, tavric::platform::HostAdapter* adapter,
                  uint32_t* maskNbo) const;

    tavric::platform::HostAdapterSource source_;
};

}  // namespace GenTL
