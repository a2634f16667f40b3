// Host interfaces of the control-protocol layer: listing, opening, closing.
#include "gentl/api/raise.h"
#include "gentl/gvcp/gvcp_codes.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/gvcp/hal_log.h"

namespace GenTL {

namespace plat = tavric::platform;

// A failed listing returns before anything is stored, so the interfaces found earlier remain
// available to OpenInterface.
GC_ERROR HALGev::GetInterfaces(std::vector<std::string>& ids) {
    std::vector<plat::HostAdapter> adapters;
    if (lookup_.List(&adapters) != 0)
        return GENTL_RAISE("GenTL::HALGev::GetInterfaces", GC_ERR_NO_DATA,
                           "failed to get service info for host from getaddrinfo()");

    // Every IPv4 address of every adapter that is up, in the system's order.
    std::vector<InterfaceEntry> found;
    for (const auto& a : adapters) {
        if (!a.up) continue;
        // An adapter without a hardware address gets six zero bytes, so that an id can still be
        // built for it.
        const std::vector<uint8_t> hw = a.hardwareAddress.empty() ? std::vector<uint8_t>(6, 0) : a.hardwareAddress;
        const std::string mac = BytesToHexString(hw.data(), hw.size());
        for (const auto& v4 : a.ipv4) {
            InterfaceEntry e;
            e.address = plat::Ipv4Endpoint{v4.addressNbo, 0};
            // The last id already given for this MAC goes into the new one, which is why each
            // entry must be in found before the next is made. An adapter with two IPv4 addresses
            // yields two entries.
            e.id = MakeInterfaceId(FindLastInterfaceId(found, mac), mac);
            e.adapterIndex = a.index;
            found.push_back(std::move(e));
        }
    }
    // Ids are added behind whatever the caller's vector already holds, and must be read before
    // found is moved away below.
    for (const auto& e : found) ids.push_back(e.id);
    std::lock_guard<std::mutex> g(interfacesLock_);
    interfaces_ = std::move(found);
    return GC_ERR_SUCCESS;
}

// The id must be in the list stored by the latest GetInterfaces. On failure *handle is not
// written.
GC_ERROR HALGev::OpenInterface(const std::string& id, AdapterHandle** handle) {
    if (!handle)
        return GENTL_RAISE("GenTL::HALGev::OpenInterface", GC_ERR_INVALID_PARAMETER, "null interface handle output");
    InterfaceEntry entry;
    bool found = false;
    {
        std::lock_guard<std::mutex> g(interfacesLock_);
        for (const auto& e : interfaces_)
            if (e.id == id) {
                // Working on a copy lets the lock go before the socket is opened, and a new
                // listing cannot invalidate the entry meanwhile.
                entry = e;
                found = true;
                break;
            }
    }
    if (!found) {
        hal_log::ErrorWithCode(
            "GenTL::HALGev::OpenInterface interface ID=" + id + " not found in the list of interfaces",
            GC_ERR_INVALID_ID);
        return GENTL_RAISE("GenTL::HALGev::OpenInterface", GC_ERR_INVALID_ID,
                           "interface ID=" + id + " not found in the list of interfaces");
    }
    // The unique_ptr owns the handle until release() passes it to the caller, who gives it back
    // through CloseInterface. An early return frees it.
    auto h = std::make_unique<AdapterHandle>();
    h->socket = std::make_unique<CommSocket>();
    const GC_ERROR rc =
        h->socket->OpenAndBindSocket(entry.address, "255.255.255.255", kGvcpPort, true, timeoutMs_, 0, 0);
    if (rc != GC_ERR_SUCCESS) {
        hal_log::ErrorWithCode("GenTL::HALGev::OpenInterface failed to open and bind socket", rc);
        h.reset();
        return GENTL_CHAIN("GenTL::HALGev::OpenInterface", rc, "failed to open and bind socket to " + id);
    }
    // Devices on another subnet answer by broadcast; receive those answers too.
    if (!h->socket->ListenForBroadcastReplies(entry.adapterIndex))
        hal_log::Warning("GenTL::HALGev::OpenInterface cannot receive broadcast answers on " + id);
    h->id = entry.id;
    h->entry = entry;
    *handle = h.release();
    return GC_ERR_SUCCESS;
}

GC_ERROR HALGev::CloseInterface(AdapterHandle* handle) {
    if (!handle)
        return GENTL_RAISE("GenTL::HALGev::CloseInterface", GC_ERR_INVALID_HANDLE,
                           "failed to cast hInterface to AdapterHandle*");
    // The result is saved before the handle is deleted. A handle without a socket counts as
    // closed.
    const GC_ERROR rc = handle->socket ? handle->socket->Close() : GC_ERR_SUCCESS;
    // Freed even when Close failed, so the caller must not use or close the handle again after an
    // error from the socket.
    delete handle;
    if (rc != GC_ERR_SUCCESS) return GENTL_CHAIN("GenTL::HALGev::CloseInterface", rc, ErrorCodeToName(rc));
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL
