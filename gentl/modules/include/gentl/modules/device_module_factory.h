#pragma once
// The device-module factory: how an interface module makes the module of a device
// it has just opened in the control channel (InterfaceGev::OpenDevice). The factory
// is process-wide and replaceable, so tests build fake device modules.
//
// A factory receives the control channel, the interface ID, the parent interface
// handle and the opened HAL device, and returns a new, not yet opened device module
// that the caller owns (deleted through IDevice's virtual destructor), or null after
// storing an error for the calling thread. It must not close the HAL device.
//
// Threads: any thread; the factory is copied under a lock and called without it.

#include <functional>
#include <string>

#include "gentl/api/gentl.h"

namespace GenTL {

class IDevice;
class IHALGev;
class DeviceHandle;

using DeviceModuleFactory =
    std::function<IDevice*(IHALGev* hal, const std::string& interfaceId, IF_HANDLE hParentIF, DeviceHandle* device)>;

// Replaces the factory every later device open uses; an empty one restores the
// default. Returns the factory it replaced (empty when that was the default).
DeviceModuleFactory SetDeviceModuleFactory(DeviceModuleFactory factory);

// Makes a device module through the current factory. The default factory builds a
// GenTL::DeviceGev; out of memory it stores -1021 under "GenTL::MakeDeviceModule"
// and returns null.
IDevice* MakeDeviceModule(IHALGev* hal, const std::string& interfaceId, IF_HANDLE hParentIF, DeviceHandle* device);

}  // namespace GenTL
