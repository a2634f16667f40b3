/*
 * Ties an opened interface's wrapper to a node map and a mutex-guarded list of borrowed device
 * pointers. Destruction first cuts each device's link back, then drops the node map.
 */
#include "sdk/system/Interface.h"

#include <algorithm>

#include "sdk/foundation/NodeMapUtility.h"

namespace Pellix {

Interface::Interface(TLInterface* wrapper, GenICam::gcstring id)
    : wrapper_(wrapper), port_(wrapper), id_(std::move(id)) {
    nodeMap_ = CreateNodeMap(wrapper_, &port_);
}

Interface::~Interface() {
    for (InterfaceMember* device : devices_) device->ClearInterface();
    devices_.clear();
    // The node map was built over port_, so it is released while port_ still exists.
    nodeMap_.reset();
}

TLInterface* Interface::GetTLInterface() { return wrapper_; }
GenApi::INodeMap* Interface::GetNodeMap() { return nodeMap_.get(); }
GenICam::gcstring Interface::GetInterfaceID() { return id_; }

void Interface::AddDevice(InterfaceMember* device) {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_.push_back(device);
}

void Interface::RemoveDevice(InterfaceMember* device) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find(devices_.begin(), devices_.end(), device);
    // Erasing end() would be undefined, so an unlisted device must stop here.
    if (it != devices_.end()) devices_.erase(it);
}

size_t Interface::DeviceCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return devices_.size();
}

}  // namespace Pellix
