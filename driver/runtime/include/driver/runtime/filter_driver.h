#pragma once
// Registration of a filter driver with the network stack (the stand-in for NDIS):
// the characteristics a driver gives, the handle it gets back, and test seams to
// make the registration fail and to read what was registered.
//
// Threads: passive level, one thread (the driver's entry and unload).

#include <cstdint>
#include <optional>
#include <string>

#include "driver/runtime/device.h"
#include "driver/runtime/ntstatus.h"

namespace lwf::rt {

inline constexpr uint8_t NDIS_FILTER_CHARACTERISTICS_REVISION_2 = 2;
inline constexpr uint16_t NDIS_SIZEOF_FILTER_DRIVER_CHARACTERISTICS_REVISION_2 = 224;

struct FilterModule;
using NdisFilterHandle = FilterModule*;
struct FilterAttachParameters;
struct NetBufferList;

using FilterAttachHandler = NTSTATUS (*)(NdisFilterHandle filter, void* driverContext,
                                         const FilterAttachParameters* parameters);
using FilterDetachHandler = void (*)(void* moduleContext);
struct FilterRestartParameters;
using FilterRestartHandler = NTSTATUS (*)(void* moduleContext, FilterRestartParameters* parameters);
using FilterPauseHandler = NTSTATUS (*)(void* moduleContext);
using FilterReceiveHandler = void (*)(void* moduleContext, NetBufferList* lists, uint32_t port, uint32_t count,
                                      uint32_t flags);
using FilterReturnHandler = void (*)(void* moduleContext, NetBufferList* lists, uint32_t flags);
using FilterSendCompleteHandler = void (*)(void* moduleContext, NetBufferList* lists, uint32_t flags);

struct FilterDriverCharacteristics {
    ObjectHeader header;
    uint8_t majorNdisVersion = 0;
    uint8_t minorNdisVersion = 0;
    uint8_t majorDriverVersion = 0;
    uint8_t minorDriverVersion = 0;
    uint32_t flags = 0;
    std::u16string friendlyName;
    std::u16string uniqueName;
    std::u16string serviceName;
    FilterAttachHandler attachHandler = nullptr;
    FilterDetachHandler detachHandler = nullptr;
    FilterRestartHandler restartHandler = nullptr;
    FilterPauseHandler pauseHandler = nullptr;
    FilterSendCompleteHandler sendNetBufferListsCompleteHandler = nullptr;
    FilterReceiveHandler receiveNetBufferListsHandler = nullptr;
    FilterReturnHandler returnNetBufferListsHandler = nullptr;
};

struct FilterDriver;
using FilterDriverHandle = FilterDriver*;

// STATUS_INVALID_PARAMETER for a header other than revision 2 of size 224, a
// version below 6.20 or a missing name.
NTSTATUS RegisterFilterDriver(DriverObject* driver, void* filterDriverContext,
                              const FilterDriverCharacteristics& characteristics, FilterDriverHandle* handle);
// Detaches every module still attached (pausing a running one first), then ends
// the registration.
void DeregisterFilterDriver(FilterDriverHandle handle);

struct RegisteredFilter {
    DriverObject* driver = nullptr;
    void* context = nullptr;
    FilterDriverCharacteristics characteristics;
};

// Test seams.
void FailNextFilterRegistration(NTSTATUS status);
std::optional<RegisteredFilter> RegisteredFilterDriver();

}  // namespace lwf::rt
