/*
 * Records which interfaces and devices are open, by ID, in one shared registry. A device is listed
 * twice, under its interface in interfaces_ and directly in devices_, and adding or removing a
 * device updates both under lock_. An interface must be added before its devices. Lookups and
 * removals return entries by value, with a default entry for an unknown ID, so callers hold
 * nothing that points into the maps.
 */
#include "gentl/modules/device_registry.h"

#include <algorithm>

#include "gentl/api/raise.h"

using GenTL::GC_ERROR;

ProtectedDeviceRegistry& ProtectedDeviceRegistry::Instance() {
    static ProtectedDeviceRegistry registry;
    return registry;
}

GC_ERROR ProtectedDeviceRegistry::AddInterfaceEntry(const std::string& interfaceId, void* handle) {
    std::lock_guard<std::mutex> g(lock_);
    if (interfaces_.count(interfaceId))
        return GENTL_RAISE("ProtectedDeviceRegistry::AddInterfaceEntry", GenTL::GC_ERR_RESOURCE_IN_USE,
                           "interface ID=" + interfaceId + " is already open");
    interfaces_.emplace(interfaceId, OpenInterfaceEntry{handle, {}});
    return GenTL::GC_ERR_SUCCESS;
}

OpenInterfaceEntry ProtectedDeviceRegistry::FindInterfaceEntry(const std::string& interfaceId) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = interfaces_.find(interfaceId);
    return it == interfaces_.end() ? OpenInterfaceEntry{} : it->second;
}

// Touches interfaces_ only: the device list leaves with the returned entry, while the matching
// devices_ entries stay until they are removed by device.
OpenInterfaceEntry ProtectedDeviceRegistry::RemoveInterfaceEntry(const std::string& interfaceId) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = interfaces_.find(interfaceId);
    if (it == interfaces_.end()) return {};
    OpenInterfaceEntry removed = std::move(it->second);
    interfaces_.erase(it);
    return removed;
}

GC_ERROR ProtectedDeviceRegistry::AddDeviceEntry(const std::string& interfaceId, const std::string& deviceId,
                                                 void* handle) {
    std::lock_guard<std::mutex> g(lock_);
    auto owner = interfaces_.find(interfaceId);
    if (owner == interfaces_.end())
        return GENTL_RAISE("ProtectedDeviceRegistry::AddDeviceEntry", GenTL::GC_ERR_INVALID_ID,
                           "interface ID=" + interfaceId + " not found in the registry of opened interfaces");
    // A device ID must be unique over all interfaces, so every list is searched: an ID open under
    // one interface is refused under another. Reservations are not consulted, so the holder of one
    // can still add its device.
    for (const auto& [id, entry] : interfaces_)
        for (const OpenDeviceEntry& d : entry.devices)
            if (d.id == deviceId)
                return GENTL_RAISE("ProtectedDeviceRegistry::AddDeviceEntry", GenTL::GC_ERR_RESOURCE_IN_USE,
                                   "device ID=" + deviceId + " is already open");
    owner->second.devices.push_back({deviceId, handle});
    devices_[deviceId] = {deviceId, handle};
    return GenTL::GC_ERR_SUCCESS;
}

OpenDeviceEntry ProtectedDeviceRegistry::FindDeviceEntry(const std::string& deviceId) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = devices_.find(deviceId);
    return it == devices_.end() ? OpenDeviceEntry{} : it->second;
}

OpenDeviceEntry ProtectedDeviceRegistry::RemoveDeviceEntry(const std::string& deviceId) {
    std::lock_guard<std::mutex> g(lock_);
    return RemoveDeviceEntryLocked(deviceId);
}

OpenDeviceEntry ProtectedDeviceRegistry::RemoveDeviceEntryOf(void* handle) {
    // Handles are stored without a null check, so a null argument could otherwise match an entry.
    if (!handle) return {};
    std::lock_guard<std::mutex> g(lock_);
    // The ID is copied because the original is the key of the node about to be erased, and
    // returning at once keeps the loop from advancing from that node.
    for (const auto& [id, entry] : devices_)
        if (entry.handle == handle) return RemoveDeviceEntryLocked(std::string(id));
    return {};
}

// The caller must hold lock_; std::mutex is not recursive, so it cannot be taken again here.
OpenDeviceEntry ProtectedDeviceRegistry::RemoveDeviceEntryLocked(const std::string& deviceId) {
    for (auto& [id, entry] : interfaces_) {
        auto d = std::find_if(entry.devices.begin(), entry.devices.end(),
                              [&](const OpenDeviceEntry& e) { return e.id == deviceId; });
        if (d != entry.devices.end()) {
            entry.devices.erase(d);
            break;
        }
    }
    auto it = devices_.find(deviceId);
    if (it == devices_.end()) return {};
    OpenDeviceEntry removed = std::move(it->second);
    devices_.erase(it);
    return removed;
}

// Checks and reserves under one lock, so of two threads asking for the same free ID only one gets
// true. That caller must later call ReleaseDeviceId, or further reservations of the ID keep
// failing. Both maps are checked because RemoveInterfaceEntry can leave a device in devices_
// alone.
bool ProtectedDeviceRegistry::ReserveDeviceId(const std::string& deviceId) {
    std::lock_guard<std::mutex> g(lock_);
    if (reservedDeviceIds_.count(deviceId)) return false;
    auto it = devices_.find(deviceId);
    if (it != devices_.end() && it->second.handle) return false;
    for (const auto& [id, entry] : interfaces_)
        for (const OpenDeviceEntry& d : entry.devices)
            if (d.id == deviceId) return false;
    reservedDeviceIds_.insert(deviceId);
    return true;
}

void ProtectedDeviceRegistry::ReleaseDeviceId(const std::string& deviceId) {
    std::lock_guard<std::mutex> g(lock_);
    reservedDeviceIds_.erase(deviceId);
}

std::vector<std::string> ProtectedDeviceRegistry::GetOpenInterfaceIDs() {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::string> ids;
    for (const auto& [id, entry] : interfaces_) ids.push_back(id);
    return ids;
}

std::vector<std::string> ProtectedDeviceRegistry::GetOpenDeviceIDs() {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::string> ids;
    for (const auto& [id, entry] : devices_) ids.push_back(id);
    return ids;
}
