/*
 * Brings the driver up and takes it down. Loading fills the globals, registers the filter driver
 * and then the control device, and fails if either registration does, undoing what came before.
 * The log, the registry value and event tracing follow and are optional: the driver loads without
 * them. Unloading stops tracing and the log first, then removes the control device before the
 * filter driver it was registered with.
 */
#include "driver/filter/driver_entry.h"

#include "driver/filter/dispatch.h"
#include "driver/filter/driver_globals.h"
#include "driver/filter/dropped_packets_event.h"
#include "driver/filter/filter_instance.h"
#include "driver/filter/identities.h"
#include "driver/filter/internal_log.h"
#include "driver/runtime/event_tracing.h"
#include "driver/runtime/filter_driver.h"
#include "driver/runtime/system_info.h"

namespace lwf {
namespace {

// 0x8200000 bytes are 130 MiB, taken from nonpaged pool, so the allocation can well fail.
constexpr size_t kLogRingBytes = sizeof(LogEntry) * kLogEntryCount;  // 0x8200000

// The table through which NDIS reaches the module's handlers. It names no send handlers, only the
// receive and return paths and the four state changes.
rt::FilterDriverCharacteristics Characteristics() {
    rt::FilterDriverCharacteristics c;
    c.header = {rt::NDIS_OBJECT_TYPE_FILTER_DRIVER_CHARACTERISTICS, rt::NDIS_FILTER_CHARACTERISTICS_REVISION_2,
                rt::NDIS_SIZEOF_FILTER_DRIVER_CHARACTERISTICS_REVISION_2};
    c.majorNdisVersion = 6;
    c.minorNdisVersion = 20;
    c.majorDriverVersion = 1;
    c.minorDriverVersion = 0;
    c.flags = 0;
    c.friendlyName = kFilterFriendlyName;
    c.uniqueName = kFilterUniqueName;
    c.serviceName = kServiceName;
    c.attachHandler = FilterAttach;
    c.detachHandler = FilterDetach;
    c.restartHandler = FilterRestart;
    c.pauseHandler = FilterPause;
    c.receiveNetBufferListsHandler = FilterReceiveNetBufferLists;
    c.returnNetBufferListsHandler = FilterReturnNetBufferLists;
    return c;
}

void SetUpLog() {
    DriverGlobals& g = Globals();
    {
        rt::SpinLockGuard guard(g.logLock);
        // Logging stays off while there is no ring, and remains off if the allocation below fails.
        g.logEnabled = 0;
    }
    auto* ring = static_cast<LogEntry*>(
        rt::AllocatePoolZeroed(g.largeBufferPoolType, kLogRingBytes, kTagLog, rt::PoolPriority::kNormal));
    if (!ring) return;  // the driver runs on without its log
    // Ring, position and switch change under one hold of the lock, so a writer that finds the log
    // enabled under it also finds a ring.
    rt::SpinLockGuard guard(g.logLock);
    g.logRing = ring;
    g.logPosition = 0;
    g.logEnabled = 1;
}

}  // namespace

NTSTATUS DriverEntry(rt::DriverObject* driver, const char16_t*) {
    DriverGlobals& g = Globals();
    rt::WppInitTracing(driver);

    rt::OsVersionInfo version;
    rt::GetVersion(&version);
    // Version 6.1 gives false, 6.2 and 10.0 give true; the minor number counts only when the major
    // is 6.
    const bool windows8OrLater = version.majorVersion > 6 || (version.majorVersion == 6 && version.minorVersion >= 2);
    // Has to be chosen before SetUpLog, which allocates the ring from this pool type.
    g.largeBufferPoolType = windows8OrLater ? rt::PoolType::kNonPagedNx : rt::PoolType::kNonPaged;
    g.mappingFlag = windows8OrLater ? kMdlMappingNoExecute : 0;

    // This and the list head must be set before registration: from then on FilterAttach may run,
    // which compares its context with this pointer and inserts into the list.
    g.driverObject = driver;
    const rt::FilterDriverCharacteristics characteristics = Characteristics();
    driver->DriverUnload = FilterUnload;
    rt::InitializeListHead(&g.instanceList);
    g.filterDriverHandle = nullptr;

    NTSTATUS status = rt::RegisterFilterDriver(driver, driver, characteristics, &g.filterDriverHandle);
    if (!NT_SUCCESS(status)) {
        g.filterDriverHandle = nullptr;
        rt::WppCleanup(driver);
        return status;
    }
    status = RegisterControlDevice();
    if (!NT_SUCCESS(status)) {
        // The filter driver is already registered here, so a failed load has to take it back or
        // NDIS would keep calling handlers of a driver that is not loaded.
        rt::DeregisterFilterDriver(g.filterDriverHandle);
        g.filterDriverHandle = nullptr;
        rt::WppCleanup(driver);
        return status;
    }

    SetUpLog();
    LogMessage(0, nullptr, "Internal logger initialized. TavricLwf v%s", kDriverVersionText);

    if (!NT_SUCCESS(rt::WriteRegistryDword(kSystemProfileKey, kNetworkThrottlingIndex, 0xFFFFFFFF)))
        LogMessage(0, nullptr, "Failed to set registry entry.");

    // A nonzero handle means the provider is already registered. If registration fails the handle
    // stays 0, and EtwWriteDroppedPackets then writes nothing.
    if (g.etwRegistrationHandle == 0) {
        rt::DescribeProvider(kEventProviderGuid, {{0, kDroppedPacketsMessage}});
        uint64_t handle = 0;
        if (NT_SUCCESS(rt::EtwRegister(kEventProviderGuid, EtwEnableCallback, nullptr, &handle)))
            g.etwRegistrationHandle = handle;
    }
    return STATUS_SUCCESS;
}

// Needs the filter driver handle, so it can run only after RegisterFilterDriver. Major functions
// not set in the table stay null.
NTSTATUS RegisterControlDevice() {
    DriverGlobals& g = Globals();
    rt::DispatchTable table{};
    table[rt::IRP_MJ_CREATE] = CreateCleanupCloseDispatch;
    table[rt::IRP_MJ_CLEANUP] = CreateCleanupCloseDispatch;
    table[rt::IRP_MJ_CLOSE] = CreateCleanupCloseDispatch;
    table[rt::IRP_MJ_DEVICE_CONTROL] = DeviceIoControlDispatch;

    rt::DeviceObjectAttributes attributes;
    attributes.header = {rt::NDIS_OBJECT_TYPE_DEVICE_OBJECT_ATTRIBUTES, rt::NDIS_DEVICE_OBJECT_ATTRIBUTES_REVISION_1,
                         rt::NDIS_SIZEOF_DEVICE_OBJECT_ATTRIBUTES_REVISION_1};
    attributes.deviceName = kControlDeviceName;
    attributes.symbolicName = kControlDeviceLink;
    attributes.majorFunctions = table.data();
    attributes.extensionSize = sizeof(ControlDeviceExtension);

    const NTSTATUS status =
        rt::RegisterDeviceEx(g.filterDriverHandle, attributes, &g.controlDeviceObject, &g.controlDeviceHandle);
    // The extension is reached through the device object, which exists only after a successful
    // registration.
    if (NT_SUCCESS(status)) {
        auto* extension = static_cast<ControlDeviceExtension*>(rt::DeviceExtension(g.controlDeviceObject));
        extension->signature = kControlDeviceSignature;
        extension->filterDriverHandle = g.filterDriverHandle;
    }
    return status;
}

// Does nothing when no device is registered; clearing the handle makes a second call harmless.
void DeregisterControlDevice() {
    DriverGlobals& g = Globals();
    if (!g.controlDeviceHandle) return;
    rt::DeregisterDeviceEx(g.controlDeviceHandle);
    g.controlDeviceHandle = nullptr;
    g.controlDeviceObject = nullptr;
}

void FilterUnload(rt::DriverObject* driver) {
    DriverGlobals& g = Globals();
    if (g.etwRegistrationHandle) {
        rt::EtwUnregister(g.etwRegistrationHandle);
        g.etwRegistrationHandle = 0;
        // Called by hand to reset the enablement record, so no stale enabled state outlives the
        // registration.
        EtwEnableCallback(kEventProviderGuid, rt::EVENT_CONTROL_CODE_DISABLE_PROVIDER, 0, 0, 0, nullptr);
    }
    // The ring is detached under the lock and freed after it, so a writer that checks the switch
    // under the lock cannot reach freed memory.
    LogEntry* ring = nullptr;
    {
        rt::SpinLockGuard guard(g.logLock);
        g.logEnabled = 0;
        ring = g.logRing;
        g.logRing = nullptr;
    }
    rt::FreePool(ring, kTagLog);
    DeregisterControlDevice();
    // Modules still attached are detached during this call, so FilterDetach can run after the log
    // is gone.
    rt::DeregisterFilterDriver(g.filterDriverHandle);
    g.filterDriverHandle = nullptr;
    rt::WppCleanup(driver);
}

}  // namespace lwf
