#include "gentl/modules/device_module_factory.h"

#include <mutex>
#include <utility>

#include "gentl/api/raise.h"
#include "gentl/modules/device.h"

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

IDevice* DefaultDeviceModule(IHALGev*, const std::string&, IF_HANDLE, DeviceHandle*) {
    GENTL_RAISE("GenTL::MakeDeviceModule", GC_ERR_NOT_IMPLEMENTED,
                "no GigE Vision device module is available in this producer");
    return nullptr;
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
