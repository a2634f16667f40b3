#pragma once
// Destroys a device through the system; when the system refuses because the
// device's stop fails (settings whose stream choice is refused, no streams), the
// device is unlinked from its interface and deleted here, so its handle closes
// and the next test case can open the camera again.

#include <GCBase/GCException.h>
#include <Pellix/ISystem.h>

#include "sdk/device/Device.h"
#include "sdk/system/Interface.h"

namespace tavric::testing {

inline void DiscardDevice(Pellix::ISystem* system, Pellix::IDevice* device) {
    if (!device) return;
    try {
        system->DestroyDevice(device);
    } catch (const GenICam::GenericException&) {
        auto* own = dynamic_cast<Pellix::Device*>(device);
        if (Pellix::Interface* iface = own ? own->GetInterface() : nullptr) iface->RemoveDevice(own);
        delete device;
    }
}

}  // namespace tavric::testing
