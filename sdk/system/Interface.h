#pragma once
// Pellix::Interface: one opened producer interface: its wrapper (borrowed; the
// system's interface list opens and closes it), a port and node map over the
// interface module, the producer's interface ID, and the devices opened through it.
//
// Threads: AddDevice/RemoveDevice take the device-list mutex; the getters take no
// lock. Destruction runs under the system's inner mutex, with no device being added
// or removed. Lock order: system inner mutex, then the device-list mutex.

#include <GCBase/GCString.h>
#include <GenApi/INodeMap.h>

#include <mutex>
#include <vector>

#include "sdk/foundation/OwnedNodeMap.h"
#include "sdk/foundation/Port.h"
#include "sdk/foundation/TLInterface.h"
#include "sdk/system/InterfaceMember.h"

namespace Pellix {

class Interface {
public:
    // Builds the node map over the wrapper (null when the description comes from a
    // file that cannot be opened); its exceptions leave the constructor.
    Interface(TLInterface* wrapper, GenICam::gcstring id);
    // Tells every listed device that the interface is gone and releases the node
    // map; neither closes the interface nor deletes the wrapper.
    virtual ~Interface();
    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;

    virtual TLInterface* GetTLInterface();
    virtual GenApi::INodeMap* GetNodeMap();
    virtual GenICam::gcstring GetInterfaceID();

    // Appends the device (twice listed: two removals needed).
    void AddDevice(InterfaceMember* device);
    // Removes the first entry equal to device; an unlisted one changes nothing.
    void RemoveDevice(InterfaceMember* device);
    size_t DeviceCount();

private:
    TLInterface* wrapper_;
    Port port_;
    OwnedNodeMap nodeMap_;
    GenICam::gcstring id_;
    std::vector<InterfaceMember*> devices_;  // guarded by mutex_
    std::mutex mutex_;
};

}  // namespace Pellix
