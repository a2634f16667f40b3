#pragma once
// ProtectedDeviceRegistry: which interfaces and devices the producer has opened, and
// under which GenTL handles, for the whole process. Opening a device asks it so that
// one device is never opened twice; the closing paths walk it to close what the
// consumer left open. It stores handle values only and never dereferences, closes
// or frees one.
//
// Both maps are ordered by byte-wise comparison of the ID texts. A device ID stands
// in the device list of at most one registered interface; removing an interface
// leaves its devices in the device map until each is removed itself. A record with
// a null handle means "not registered": callers test the handle, never the ID.
//
// Opening a device reserves its ID first (ReserveDeviceId) and keeps the
// reservation until it has registered the device or undone its steps, so the check
// that a device is not open and its registration act as one step per ID: of two
// opens of one ID only one gets past the check.
//
// Threads: any thread; one lock held for the whole of each operation, results are
// copies. A failing Add records its error while holding the lock, so the registry
// lock is always taken before the error-cache lock. Callers never hold it while
// closing modules.
// Failures: only the two Add operations fail (fresh raise under
// "ProtectedDeviceRegistry::<operation>"), leaving both maps unchanged.

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gentl/api/gentl.h"

struct OpenDeviceEntry {
    std::string id;
    void* handle = nullptr;
};

struct OpenInterfaceEntry {
    void* handle = nullptr;
    std::vector<OpenDeviceEntry> devices;  // in the order they were registered
};

class ProtectedDeviceRegistry {
public:
    // The process-wide instance, empty when the library is loaded.
    static ProtectedDeviceRegistry& Instance();

    ProtectedDeviceRegistry() = default;
    ProtectedDeviceRegistry(const ProtectedDeviceRegistry&) = delete;
    ProtectedDeviceRegistry& operator=(const ProtectedDeviceRegistry&) = delete;

    // 0, or -1004 "interface ID=<id> is already open" (the entry stays as it was).
    GenTL::GC_ERROR AddInterfaceEntry(const std::string& interfaceId, void* handle);
    OpenInterfaceEntry FindInterfaceEntry(const std::string& interfaceId);
    // The entry (or the empty record), then erased; the device map is not touched.
    OpenInterfaceEntry RemoveInterfaceEntry(const std::string& interfaceId);

    // 0; -1007 "interface ID=<id> not found in the registry of opened interfaces";
    // -1004 "device ID=<id> is already open" when any registered interface lists it.
    GenTL::GC_ERROR AddDeviceEntry(const std::string& interfaceId, const std::string& deviceId, void* handle);
    OpenDeviceEntry FindDeviceEntry(const std::string& deviceId);
    // Removes the device from the first interface listing it and from the device
    // map; returns the device map's entry (or the empty record).
    OpenDeviceEntry RemoveDeviceEntry(const std::string& deviceId);
    // The same for the device registered under this handle, whatever its ID.
    OpenDeviceEntry RemoveDeviceEntryOf(void* handle);

    // True, and the ID reserved, when no interface lists the device, the device map
    // has no handle for it and no other open holds a reservation; stores no error.
    bool ReserveDeviceId(const std::string& deviceId);
    void ReleaseDeviceId(const std::string& deviceId);

    std::vector<std::string> GetOpenInterfaceIDs();  // ascending
    std::vector<std::string> GetOpenDeviceIDs();     // ascending

private:
    OpenDeviceEntry RemoveDeviceEntryLocked(const std::string& deviceId);  // lock_ held

    std::mutex lock_;
    std::map<std::string, OpenInterfaceEntry> interfaces_;  // guarded by lock_
    std::map<std::string, OpenDeviceEntry> devices_;        // guarded by lock_
    std::set<std::string> reservedDeviceIds_;               // guarded by lock_
};
