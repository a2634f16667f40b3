#pragma once
// Control devices: named endpoints of a device driver that user mode opens and sends
// I/O control requests to (the packet filter driver's "\\.\Global\TavricLWF").
//
// A driver makes its devices reachable by installing a ControlDeviceBackend; the
// driver's user-mode build does so when it is loaded, an in-process fake does so in
// tests. Without a backend that knows the name, OpenControlDevice fails with
// kSysFileNotFound, which is what callers see on a machine without the driver.
//
// Threads: OpenControlDevice and the backend registration may be called from any
// thread. One ControlDevice object is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/system_error.h"

namespace tavric::platform {

class ControlDevice {
public:
    virtual ~ControlDevice() = default;  // closing the handle
    // Sends one request with inLength input bytes and room for outCapacity output
    // bytes; *returned receives the number of output bytes written. Returns a system
    // error number (kSysOk on success).
    virtual uint32_t IoControl(uint32_t code, const void* in, size_t inLength, void* out, size_t outCapacity,
                               size_t* returned) = 0;
};

class ControlDeviceBackend {
public:
    virtual ~ControlDeviceBackend() = default;
    // Opens the device of that name; null with *error set (kSysFileNotFound when the
    // backend has no such device).
    virtual std::unique_ptr<ControlDevice> Open(const std::string& name, uint32_t* error) = 0;
};

// Installs backend (null removes it) and returns the one installed before.
std::shared_ptr<ControlDeviceBackend> SetControlDeviceBackend(std::shared_ptr<ControlDeviceBackend> backend);

// Opens a control device by name. Null with *error set on failure.
std::unique_ptr<ControlDevice> OpenControlDevice(const std::string& name, uint32_t* error);

}  // namespace tavric::platform
