#pragma once
// The driver's records: a filter instance per attached adapter, with the streams
// and GVCP channels that handles registered on it (of those, here only what the
// request dispatcher reads: lists and their locks, each record's owner and event).
//
// Lock order: instance list, then an instance's stream-list or channel-list lock,
// then a record's lock (spin_lock.h).
// Ownership: the driver owns every record; a stream or channel is freed by its
// owner's cleanup or its instance's detach.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "driver/runtime/filter_module.h"
#include "driver/runtime/list.h"
#include "driver/runtime/net_buffer.h"
#include "driver/runtime/request.h"
#include "driver/runtime/spin_lock.h"

namespace lwf {

inline constexpr uint32_t kStreamModeAssemble = 8;  // the one mode of this driver

struct AssemblyStream {
    AssemblyStream() : link(this) {}
    rt::ListEntry link;
    rt::SpinLock lock{rt::LockRank::kRecord};
    const rt::FileObject* owner = nullptr;
    uint32_t deviceIp = 0;                      // host byte order
    rt::EventReference* leaderEvent = nullptr;  // under lock
    uint32_t streamMode = 0;                    // under lock
    uint32_t queueMode = 0;                     // under lock
};

struct GvcpChannel {
    GvcpChannel() : link(this) {}
    rt::ListEntry link;
    rt::SpinLock lock{rt::LockRank::kRecord};
    const rt::FileObject* owner = nullptr;
    uint32_t deviceIp = 0;                  // host byte order
    rt::EventReference* rxEvent = nullptr;  // under lock
};

// A counted UTF-16 string whose characters are stored elsewhere (for an instance,
// right after its record).
struct CountedName {
    uint16_t length = 0;  // bytes
    uint16_t maximumLength = 0;
    char16_t* buffer = nullptr;
};

enum FilterState : uint32_t { FilterPausing = 2, FilterPaused = 3, FilterRunning = 4 };

// One attached adapter. Allocated by FilterAttach (tag "Tavt", the record and its
// three names' characters), owned by the instance list until FilterDetach unlinks
// it, and freed at its last reference: a lookup hands out a reference that its
// request gives back with DereferenceFilterInstance.
struct FilterInstance {
    FilterInstance() : link(this) {}
    rt::ListEntry link;                        // in the driver's instance list
    rt::SpinLock lock{rt::LockRank::kBuffer};  // guards state, outstandingSends
    rt::NdisFilterHandle filterHandle = nullptr;
    CountedName filterModuleName;
    CountedName miniportInstanceName;
    CountedName miniportName;
    uint32_t miniportIfIndex = 0;
    uint32_t state = 0;
    uint32_t outstandingSends = 0;
    rt::ListEntry streams;  // AssemblyStream records, oldest first
    rt::SpinLock streamListLock{rt::LockRank::kInstanceChild};
    uint64_t adapterMacKey = 0;  // read under lock
    rt::NetBufferListPool* netBufferListPool = nullptr;
    rt::ListEntry channels;  // GvcpChannel records, oldest first
    rt::SpinLock channelListLock{rt::LockRank::kInstanceChild};
    std::atomic<int> references{1};  // the instance list's own, and one per lookup
    size_t allocationBytes = 0;
};

// A MAC address as a key: byte i shifted left by 8 × (n − 1 − i), so a 6-byte
// address has its first byte in bits 40 to 47.
uint64_t AdapterMacKey(const uint8_t* address, uint32_t length);

// Lookups over the driver's instance list, whatever an instance's state: the first
// in list order (newest first) with that key, or whose module name (of no more bytes
// than the input) equals the input's first bytes. The instance comes referenced.
FilterInstance* FindFilterInstanceByMac(uint64_t key);
FilterInstance* FindFilterInstanceByName(const uint8_t* name, size_t length);
void ReferenceFilterInstance(FilterInstance* instance);
void DereferenceFilterInstance(FilterInstance* instance);

// The NDIS handlers of an instance's life cycle and receive path.
NTSTATUS FilterAttach(rt::NdisFilterHandle filter, void* driverContext, const rt::FilterAttachParameters* parameters);
void FilterDetach(void* moduleContext);
NTSTATUS FilterPause(void* moduleContext);
NTSTATUS FilterRestart(void* moduleContext, rt::FilterRestartParameters* parameters);
void FilterReceiveNetBufferLists(void* moduleContext, rt::NetBufferList* lists, uint32_t port, uint32_t count,
                                 uint32_t flags);
void FilterReturnNetBufferLists(void* moduleContext, rt::NetBufferList* lists, uint32_t flags);

// Tear-downs of a record already unlinked from its list: release its event and
// free it.
void CleanupStream(AssemblyStream* stream);
void CleanupGvcpChannel(GvcpChannel* channel);

}  // namespace lwf
