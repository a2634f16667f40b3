/*
 * Keeps the registry of device objects and connects them to a host that makes them reachable.
 * Registration builds an object, lists it and publishes it; deregistration undoes this in reverse,
 * and DispatchRequest routes a request to the object's handler. One mutex guards the list, the
 * host pointer and the injected failure, and it is released before the host is called. The host
 * must be set before a device registers, or that device is not published.
 */
#include "driver/runtime/device.h"

#include <algorithm>
#include <mutex>

namespace lwf::rt {
namespace {

struct Devices {
    std::mutex mutex;
    DeviceHost* host = nullptr;
    NTSTATUS failNext = STATUS_SUCCESS;
    std::vector<DeviceObject*> registered;
};

Devices& TheDevices() {
    // Allocated once and not deleted, so the registry remains usable while static objects are
    // being destroyed at exit.
    static Devices* d = new Devices;
    return *d;
}

}  // namespace

void* DeviceExtension(DeviceObject* device) { return device->extension.empty() ? nullptr : device->extension.data(); }

NTSTATUS RegisterDeviceEx(void*, const DeviceObjectAttributes& a, DeviceObject** device, DeviceHandle* handle) {
    *device = nullptr;
    *handle = nullptr;
    if (a.header.type != NDIS_OBJECT_TYPE_DEVICE_OBJECT_ATTRIBUTES ||
        a.header.revision != NDIS_DEVICE_OBJECT_ATTRIBUTES_REVISION_1 ||
        a.header.size != NDIS_SIZEOF_DEVICE_OBJECT_ATTRIBUTES_REVISION_1 || a.deviceName.empty() ||
        a.symbolicName.empty() || !a.majorFunctions)
        return STATUS_INVALID_PARAMETER;
    Devices& d = TheDevices();
    DeviceHost* host = nullptr;
    {
        std::lock_guard<std::mutex> g(d.mutex);
        // An injected failure is used up by the first registration with valid attributes that
        // meets it.
        if (d.failNext != STATUS_SUCCESS) {
            const NTSTATUS s = d.failNext;
            d.failNext = STATUS_SUCCESS;
            return s;
        }
        host = d.host;
    }
    auto* object = new DeviceObject;
    object->name = a.deviceName;
    object->link = a.symbolicName;
    std::copy(a.majorFunctions, a.majorFunctions + kMajorFunctionCount, object->dispatch.begin());
    object->extension.assign(a.extensionSize, 0);
    {
        std::lock_guard<std::mutex> g(d.mutex);
        d.registered.push_back(object);
    }
    // Publishing runs without the mutex, so the host may call back into this registry. If it
    // refuses, the object is unlisted and deleted, and both outputs stay null.
    if (host) {
        const NTSTATUS s = host->Publish(*object);
        if (!NT_SUCCESS(s)) {
            std::lock_guard<std::mutex> g(d.mutex);
            d.registered.erase(std::find(d.registered.begin(), d.registered.end(), object));
            delete object;
            return s;
        }
    }
    *device = object;
    *handle = object;
    return STATUS_SUCCESS;
}

// A handle that is null or not listed is ignored. Unlisting happens under the mutex, so of two
// concurrent calls one goes on to withdraw and delete.
void DeregisterDeviceEx(DeviceHandle handle) {
    if (!handle) return;
    Devices& d = TheDevices();
    DeviceHost* host = nullptr;
    {
        std::lock_guard<std::mutex> g(d.mutex);
        auto it = std::find(d.registered.begin(), d.registered.end(), handle);
        if (it == d.registered.end()) return;
        d.registered.erase(it);
        host = d.host;
    }
    // The host lets go of the device before its memory is freed.
    if (host) host->Withdraw(*handle);
    delete handle;
}

NTSTATUS DispatchRequest(DeviceObject* device, Request* r) {
    r->Device = device;
    const uint8_t major = r->MajorFunction();
    // The range check comes before the table is indexed. A request without a handler is completed
    // here, so the caller must not complete it again.
    DispatchRoutine routine = major < kMajorFunctionCount ? device->dispatch[major] : nullptr;
    if (!routine) {
        r->IoStatus = {STATUS_INVALID_DEVICE_REQUEST, 0};
        CompleteRequest(r);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return routine(device, r);
}

void SetDeviceHost(DeviceHost* host) {
    Devices& d = TheDevices();
    std::lock_guard<std::mutex> g(d.mutex);
    d.host = host;
}

void FailNextDeviceRegistration(NTSTATUS status) {
    Devices& d = TheDevices();
    std::lock_guard<std::mutex> g(d.mutex);
    d.failNext = status;
}

std::vector<DeviceObject*> RegisteredDevices() {
    Devices& d = TheDevices();
    std::lock_guard<std::mutex> g(d.mutex);
    return d.registered;
}

}  // namespace lwf::rt
