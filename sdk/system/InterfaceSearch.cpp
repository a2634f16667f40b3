/*
 * Helpers for finding an interface by its addresses: one fetches its node map or throws under the
 * caller's function name, the other compares MAC and IP.
 */
#include "sdk/system/InterfaceSearch.h"

#include <GenApi/Pointer.h>

#include "sdk/foundation/GenTLError.h"

namespace Pellix {

GenApi::INodeMap* InterfaceNodeMapOf(Interface& iface, const char* function) {
    GenApi::INodeMap* map = iface.GetNodeMap();
    if (!map) ThrowOwnCheck(ExceptionClass::Runtime, "TL Interface nodemap is null.", "System", function, __LINE__);
    return map;
}

bool InterfaceAddressesMatch(GenApi::INodeMap* map, uint64_t mac, uint32_t ip) {
    GenApi::CIntegerPtr macNode = map->GetNode("GevInterfaceMACAddress");
    GenApi::CIntegerPtr ipNode = map->GetNode("GevInterfaceSubnetIPAddress");
    // A differing MAC settles the answer, so the IP value is then never read.
    if (static_cast<uint64_t>(macNode->GetValue(false, false)) != mac) return false;
    return static_cast<uint32_t>(ipNode->GetValue(false, false)) == ip;
}

}  // namespace Pellix
