#pragma once
// The driver object, control devices and their dispatch. A driver registers a
// control device with a name, a link (the name user mode opens) and a dispatch
// table; a DeviceHost makes it reachable (the program's control channel) and hands
// it requests through DispatchRequest. Without a host a device is only registered
// here, for tests that dispatch requests themselves.
//
// Threads: registration at passive level on one thread; DispatchRequest on any
// thread, any number at a time.
// Ownership: RegisterDeviceEx makes the device object and its extension, which live
// until DeregisterDeviceEx.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/runtime/ntstatus.h"
#include "driver/runtime/request.h"

namespace lwf::rt {

struct DriverObject;
using DriverUnloadRoutine = void (*)(DriverObject* driver);

struct DriverObject {
    DriverUnloadRoutine DriverUnload = nullptr;
};

// Header of the records given to the platform: type, revision, size.
struct ObjectHeader {
    uint8_t type = 0;
    uint8_t revision = 0;
    uint16_t size = 0;
};

inline constexpr uint8_t NDIS_OBJECT_TYPE_DEFAULT = 0x80;
inline constexpr uint8_t NDIS_OBJECT_TYPE_DEVICE_OBJECT_ATTRIBUTES = 0x85;
inline constexpr uint8_t NDIS_OBJECT_TYPE_FILTER_DRIVER_CHARACTERISTICS = 0x8B;
inline constexpr uint8_t NDIS_OBJECT_TYPE_FILTER_ATTRIBUTES = 0x8D;
inline constexpr uint8_t NDIS_DEVICE_OBJECT_ATTRIBUTES_REVISION_1 = 1;
inline constexpr uint16_t NDIS_SIZEOF_DEVICE_OBJECT_ATTRIBUTES_REVISION_1 = 56;

inline constexpr size_t kMajorFunctionCount = IRP_MJ_MAXIMUM_FUNCTION + 1;  // 28
using DispatchRoutine = NTSTATUS (*)(DeviceObject* device, Request* request);
using DispatchTable = std::array<DispatchRoutine, kMajorFunctionCount>;

struct DeviceObject {
    std::u16string name;
    std::u16string link;
    DispatchTable dispatch{};
    std::vector<uint8_t> extension;
};

using DeviceHandle = DeviceObject*;

struct DeviceObjectAttributes {
    ObjectHeader header;
    std::u16string deviceName;
    std::u16string symbolicName;
    const DispatchRoutine* majorFunctions = nullptr;  // kMajorFunctionCount entries
    size_t extensionSize = 0;
    const char16_t* defaultSddlString = nullptr;
    const void* deviceClassGuid = nullptr;
};

// The reserved extension of a device object (ExtensionSize bytes, zeroed).
void* DeviceExtension(DeviceObject* device);

// Makes the device and publishes it through the host. STATUS_INVALID_PARAMETER for
// a header that is not revision 1 of size 56, a missing name, link or table;
// the host's status when it cannot publish the link (STATUS_OBJECT_NAME_COLLISION
// when another driver serves it).
NTSTATUS RegisterDeviceEx(void* filterDriverHandle, const DeviceObjectAttributes& attributes, DeviceObject** device,
                          DeviceHandle* handle);
void DeregisterDeviceEx(DeviceHandle handle);

// Hands r to the device's routine for its major function (a missing one completes
// it with STATUS_INVALID_DEVICE_REQUEST) and returns the routine's status.
NTSTATUS DispatchRequest(DeviceObject* device, Request* r);

class DeviceHost {
public:
    virtual ~DeviceHost() = default;
    virtual NTSTATUS Publish(DeviceObject& device) = 0;
    // Returns once no request of the device is being dispatched any more.
    virtual void Withdraw(DeviceObject& device) = 0;
};

// Installs the host of every device registered from now on (null: none).
void SetDeviceHost(DeviceHost* host);

// Test seams: the next registration fails with status (0 clears); the devices that
// are registered now.
void FailNextDeviceRegistration(NTSTATUS status);
std::vector<DeviceObject*> RegisteredDevices();

}  // namespace lwf::rt
