#include "gentl/modules/device_module_factory.h"

#include <mutex>
#include <new>
#include <utility>

#include "gentl/api/raise.h"
#include "gentl/modules/device_gev.h"

namespace GenTL {

namespace {

std::mutex& FactoryLock() {
    static std::mutex lock;
    return lock;
}

DeviceModuleFactory& Factory() {
    static DeviceModuleFactory factory;
    return factory;
}

// The GigE Vision device module; its constructor reads the camera's texts and does
// not fail, so only a lack of memory leaves no module.
IDevice* DefaultDeviceModule(IHALGev* hal, const std::string& interfaceId, IF_HANDLE hParentIF, DeviceHandle* device) {
    try {
        return new DeviceGev(hal, interfaceId, hParentIF, device);
    } catch (const std::bad_alloc&) {
        GENTL_RAISE("GenTL::MakeDeviceModule", GC_ERR_OUT_OF_MEMORY, "failed to create a DeviceGev instance");
        return nullptr;
    }
}

}  // namespace

DeviceModuleFactory SetDeviceModuleFactory(DeviceModuleFactory factory) {
    std::lock_guard<std::mutex> lock(FactoryLock());
    return std::exchange(Factory(), std::move(factory));
}

IDevice* MakeDeviceModule(IHALGev* hal, const std::string& interfaceId, IF_HANDLE hParentIF, DeviceHandle* device) {
    DeviceModuleFactory factory;
    {
        std::lock_guard<std::mutex> lock(FactoryLock());
        factory = Factory();
    }
    if (factory) return factory(hal, interfaceId, hParentIF, device);
    return DefaultDeviceModule(hal, interfaceId, hParentIF, device);
}

}  // namespace GenTL
