#pragma once
// Load and unload of the driver: registration as a filter driver, the control
// device, the internal log ring, the one system tuning value, the event provider.
//
// Threads: passive level, with no other driver code running except what the
// registrations start (requests on the control device).
// Failures: DriverEntry returns the status of a failed filter or device
// registration and leaves nothing registered; a missing log ring, a refused
// registry write or a refused event provider do not fail it.

#include "driver/runtime/device.h"
#include "driver/runtime/ntstatus.h"

namespace lwf {

inline constexpr const char16_t* kSystemProfileKey =
    u"\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile";
inline constexpr const char16_t* kNetworkThrottlingIndex = u"NetworkThrottlingIndex";

NTSTATUS DriverEntry(rt::DriverObject* driver, const char16_t* registryPath);
void FilterUnload(rt::DriverObject* driver);
NTSTATUS RegisterControlDevice();
void DeregisterControlDevice();

}  // namespace lwf
