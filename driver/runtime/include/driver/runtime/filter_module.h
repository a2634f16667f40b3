#pragma once
// Filter modules: the driver's attachment to one adapter. A binder (the program's
// interface watcher, a test's loop wire) brings an adapter as an AdapterPort and
// drives the module's life cycle through the registered handlers: attach (the
// module starts paused), restart, pause, detach; it delivers received chains and
// send completions. The driver talks back through its module's handle: attributes,
// indications up, returns, sends, a restart of itself, a pause completion.
//
// Threads: the life-cycle calls of one module are serialised (any thread, passive
// level); receives and send completions come at dispatch level on the binder's
// threads, concurrently with everything else.
// Ownership: the runtime owns a module from AttachModule until DetachModule; the
// port belongs to the binder and must outlive its modules.

#include <cstdint>
#include <string>
#include <vector>

#include "driver/runtime/filter_driver.h"
#include "driver/runtime/net_buffer.h"
#include "driver/runtime/ntstatus.h"

namespace lwf::rt {

inline constexpr uint32_t NdisMedium802_3 = 0;
inline constexpr uint32_t NdisMediumWan = 3;
inline constexpr uint32_t NdisMediumWirelessWan = 9;

struct FilterAttachParameters {
    uint32_t miniportMediaType = NdisMedium802_3;
    uint32_t macAddressLength = 6;
    uint8_t currentMacAddress[32] = {};
    std::u16string filterModuleGuidName;
    std::u16string baseMiniportInstanceName;
    std::u16string baseMiniportName;
    uint32_t baseMiniportIfIndex = 0;
};

// What a restart tells the module of its adapter; a filter may change the general
// attributes on their way up (the lookahead size, for one).
struct RestartGeneralAttributes {
    uint32_t lookaheadSize = 0;
};
struct FilterRestartParameters {
    RestartGeneralAttributes* restartAttributes = nullptr;  // null: none given
};

struct FilterAttributes {
    ObjectHeader header;
    uint32_t flags = 0;
};
inline constexpr uint16_t NDIS_SIZEOF_FILTER_ATTRIBUTES_REVISION_1 = 8;

class AdapterPort {
public:
    virtual ~AdapterPort() = default;
    // Sends the driver's own frames; their completion comes back through
    // DeliverSendComplete.
    virtual void Send(NdisFilterHandle filter, NetBufferList* lists, uint32_t flags) = 0;
    // Frames passed up to the stack above; they come back through DeliverReturn.
    virtual void Indicate(NdisFilterHandle filter, NetBufferList* lists, uint32_t count, uint32_t flags) = 0;
    // Received frames the driver is done with.
    virtual void Return(NdisFilterHandle filter, NetBufferList* lists, uint32_t flags) = 0;
    // The module is about to be detached: after this returns the port delivers
    // nothing more to it.
    virtual void Detaching(NdisFilterHandle filter) {}
};

// Binder side. AttachModule returns the attach handler's status; a refused module
// is gone again (null handle).
NTSTATUS AttachModule(AdapterPort* port, const FilterAttachParameters& parameters, NdisFilterHandle* filter);
// A restart hands the module the adapter's general attributes; after it they are
// in *attributes when given.
NTSTATUS RestartModule(NdisFilterHandle filter, RestartGeneralAttributes* attributes = nullptr);
// Waits for a pending pause to be completed by the driver.
NTSTATUS PauseModule(NdisFilterHandle filter);
void DetachModule(NdisFilterHandle filter);
bool ModuleRunning(NdisFilterHandle filter);
void DeliverReceive(NdisFilterHandle filter, NetBufferList* lists, uint32_t count, uint32_t flags);
void DeliverReturn(NdisFilterHandle filter, NetBufferList* lists, uint32_t flags);
void DeliverSendComplete(NdisFilterHandle filter, NetBufferList* lists, uint32_t flags);
std::vector<NdisFilterHandle> AttachedModules();

// Driver side.
NTSTATUS SetFilterAttributes(NdisFilterHandle filter, void* moduleContext, const FilterAttributes& attributes);
void IndicateReceiveNetBufferLists(NdisFilterHandle filter, NetBufferList* lists, uint32_t port, uint32_t count,
                                   uint32_t flags);
void ReturnNetBufferLists(NdisFilterHandle filter, NetBufferList* lists, uint32_t flags);
void SendNetBufferLists(NdisFilterHandle filter, NetBufferList* lists, uint32_t port, uint32_t flags);
// Pauses and restarts the module (its result is not the driver's business); a
// module detached meanwhile is left alone.
void RestartFilter(NdisFilterHandle filter);
void PauseComplete(NdisFilterHandle filter, NTSTATUS status);

// Test seam: the next SetFilterAttributes fails with status.
void FailNextFilterAttributes(NTSTATUS status);

}  // namespace lwf::rt
