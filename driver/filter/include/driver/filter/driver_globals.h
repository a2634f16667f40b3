#pragma once
// The driver-wide state, one record for the whole driver (zero at load), and the
// extension of its control device.
//
// Locks: logLock guards logEnabled, logRing and logPosition (innermost lock);
// instanceListLock guards instanceList (outermost). The other fields change only in
// DriverEntry and FilterUnload, while no request is served.

#include <cstdint>

#include "driver/filter/dropped_packets_event.h"
#include "driver/filter/internal_log.h"
#include "driver/runtime/device.h"
#include "driver/runtime/filter_driver.h"
#include "driver/runtime/list.h"
#include "driver/runtime/pool.h"
#include "driver/runtime/spin_lock.h"

namespace lwf {

inline constexpr uint32_t kMdlMappingNoExecute = 0x40000000;
inline constexpr uint32_t kControlDeviceSignature = 0x46544452;

struct DriverGlobals {
    rt::PoolType largeBufferPoolType = rt::PoolType::kNonPaged;
    uint32_t mappingFlag = 0;
    rt::DeviceHandle controlDeviceHandle = nullptr;
    rt::DeviceObject* controlDeviceObject = nullptr;
    uint8_t logEnabled = 0;
    LogEntry* logRing = nullptr;
    uint64_t etwRegistrationHandle = 0;
    EtwEnablement etwState;
    rt::SpinLock logLock{rt::LockRank::kLog};
    rt::ListEntry instanceList;  // FilterInstance records, newest first
    rt::SpinLock instanceListLock{rt::LockRank::kInstanceList};
    rt::DriverObject* driverObject = nullptr;
    rt::FilterDriverHandle filterDriverHandle = nullptr;
    uint32_t logPosition = 0;
};

DriverGlobals& Globals();

// The reserved extension of the control device (16 bytes).
struct ControlDeviceExtension {
    uint32_t signature;
    rt::FilterDriverHandle filterDriverHandle;
};
static_assert(sizeof(ControlDeviceExtension) == 16);

}  // namespace lwf
