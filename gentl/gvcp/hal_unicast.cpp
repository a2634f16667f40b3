// The unicast discovery list of an interface.
#include <arpa/inet.h>

#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_gev.h"

namespace GenTL {

namespace {
constexpr const char* kNullInterface = "failed to cast hInterface to AdapterHandle*";
// All bits are set, so the value reads the same in network and host byte order and can be compared
// with addressNbo directly.
constexpr uint32_t kAllAddresses = 0xFFFFFFFF;
}  // namespace

GC_ERROR HALGev::AddUnicastDiscoveryDevice(AdapterHandle* h, uint32_t addressNbo) {
    // Has to come before the lock, which lives inside the handle.
    if (!h) return GENTL_RAISE("GenTL::HALGev::AddUnicastDiscoveryDevice", GC_ERR_INVALID_HANDLE, kNullInterface);
    std::lock_guard<std::mutex> g(h->unicastLock);
    h->unicastAddresses.insert(addressNbo);
    return GC_ERR_SUCCESS;
}

GC_ERROR HALGev::RemoveUnicastDiscoveryDevice(AdapterHandle* h, uint32_t addressNbo) {
    if (!h) return GENTL_RAISE("GenTL::HALGev::RemoveUnicastDiscoveryDevice", GC_ERR_INVALID_HANDLE, kNullInterface);
    std::lock_guard<std::mutex> g(h->unicastLock);
    // The all-ones address empties the list instead of naming a single entry to erase.
    if (addressNbo == kAllAddresses)
        h->unicastAddresses.clear();
    else
        h->unicastAddresses.erase(addressNbo);
    return GC_ERR_SUCCESS;
}

GC_ERROR HALGev::GetUnicastDiscoveryDevices(AdapterHandle* h, uint32_t* addresses, uint32_t* count) {
    // Both pointers are checked before the handle, so a call with everything null reports
    // GC_ERR_INVALID_PARAMETER, not an invalid handle.
    if (!addresses)
        return GENTL_RAISE("GenTL::HALGev::GetUnicastDiscoveryDevices", GC_ERR_INVALID_PARAMETER,
                           "null discovery list specified");
    if (!count)
        return GENTL_RAISE("GenTL::HALGev::GetUnicastDiscoveryDevices", GC_ERR_INVALID_PARAMETER,
                           "null discovery list size specified");
    if (!h) return GENTL_RAISE("GenTL::HALGev::GetUnicastDiscoveryDevices", GC_ERR_INVALID_HANDLE, kNullInterface);
    std::lock_guard<std::mutex> g(h->unicastLock);
    // *count is the capacity on entry and the number written on return. With room for 2 and 3
    // stored addresses, 2 are copied and the call still succeeds, so a full array may mean there
    // are more.
    uint32_t written = 0;
    for (uint32_t a : h->unicastAddresses) {
        if (written >= *count) break;
        // Stored in network order, handed out in host order.
        addresses[written++] = ntohl(a);
    }
    *count = written;
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL
