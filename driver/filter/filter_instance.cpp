/*
 * Manages one instance per network adapter the filter is attached to, from attach through pause
 * and restart to detach, and passes received traffic on while the instance runs. An instance sits
 * in the global list from the end of attach until detach, and the list holds one reference to it.
 * The two lookups add a reference that their caller must drop, so an instance can outlive its
 * detach until the last holder is done. Streams and channels hang on the instance and are not
 * counted: whoever unlinks one frees it with the matching cleanup function.
 */
#include "driver/filter/filter_instance.h"

#include <cstring>
#include <new>

#include "driver/filter/driver_globals.h"
#include "driver/filter/identities.h"
#include "driver/filter/internal_log.h"
#include "driver/runtime/pool.h"

namespace lwf {
namespace {

bool MediumAccepted(uint32_t medium) {
    return medium == rt::NdisMedium802_3 || medium == rt::NdisMediumWan || medium == rt::NdisMediumWirelessWan;
}

// Copies text into the characters at *storage and points name at them.
void StoreName(const std::u16string& text, CountedName* name, char16_t** storage) {
    // Lengths are in bytes, without a terminator: a name of 5 characters gets length 10. The
    // storage pointer then moves on by 5 characters, so the next name starts right behind this
    // one.
    const size_t bytes = text.size() * sizeof(char16_t);
    std::memcpy(*storage, text.data(), bytes);
    name->buffer = *storage;
    name->length = name->maximumLength = static_cast<uint16_t>(bytes);
    *storage += text.size();
}

}  // namespace

// Packs the address with its first byte highest, so the key reads like the written address.
// FindFilterInstanceByMac compares whole keys, so callers have to build theirs the same way.
uint64_t AdapterMacKey(const uint8_t* address, uint32_t length) {
    uint64_t key = 0;
    // For the 6 bytes 00 11 22 33 44 55 the first is shifted by 40 bits and the last by 0, giving
    // 0x001122334455. A length of 0 gives key 0.
    for (uint32_t i = 0; i < length && i < 8; ++i) key |= static_cast<uint64_t>(address[i]) << (8 * (length - 1 - i));
    return key;
}

// The caller must already hold a reference or the instance list lock; otherwise the count could
// reach zero and the memory be freed first.
void ReferenceFilterInstance(FilterInstance* instance) { instance->references.fetch_add(1); }

void DereferenceFilterInstance(FilterInstance* instance) {
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // Null is accepted, which lets callers pass on a failed lookup's result.
    if (!instance || instance->references.fetch_sub(1) != 1) return;
    rt::FreeNetBufferListPool(instance->netBufferListPool);
    // The object was built with placement new in pool memory, so its destructor is run by hand
    // before the memory is freed.
    instance->~FilterInstance();
    rt::FreePool(instance, kTagRecords);
}

// Returns the instance with a reference that the caller must drop, or null.
FilterInstance* FindFilterInstanceByMac(uint64_t key) {
    DriverGlobals& g = Globals();
    rt::SpinLockGuard list(g.instanceListLock);
    for (rt::ListEntry* e = g.instanceList.next; e != &g.instanceList; e = e->next) {
        auto* instance = rt::ContainingRecord<FilterInstance>(e);
        rt::SpinLockGuard guard(instance->lock);
        if (instance->adapterMacKey == key) {
            // Taken while the list lock is still held: FilterDetach needs that lock to unlink the
            // instance, so it cannot drop the list's reference in between.
            ReferenceFilterInstance(instance);
            return instance;
        }
    }
    return nullptr;
}

// Returns a referenced instance or null. The names are written before the instance enters the
// list, so the list lock is enough to read them.
FilterInstance* FindFilterInstanceByName(const uint8_t* name, size_t length) {
    DriverGlobals& g = Globals();
    rt::SpinLockGuard list(g.instanceListLock);
    for (rt::ListEntry* e = g.instanceList.next; e != &g.instanceList; e = e->next) {
        auto* instance = rt::ContainingRecord<FilterInstance>(e);
        const CountedName& n = instance->filterModuleName;
        // Matches when the input begins with the module's name: a name of 8 bytes is found by an
        // input of 10 whose first 8 are the same, but not by one of 6. An empty name matches any
        // input, and the first match in list order wins.
        if (n.length > length) continue;
        if (n.length == 0 || std::memcmp(n.buffer, name, n.length) == 0) {
            ReferenceFilterInstance(instance);
            return instance;
        }
    }
    return nullptr;
}

// The stream must already be unlinked from its instance's list, since its memory is gone on
// return.
void CleanupStream(AssemblyStream* stream) {
    rt::EventReference* event = nullptr;
    {
        // The lock lives inside the stream, so this scope has to close before the destructor runs
        // below.
        rt::SpinLockGuard guard(stream->lock);
        event = stream->leaderEvent;
        stream->leaderEvent = nullptr;
    }
    rt::DereferenceEvent(event);
    stream->~AssemblyStream();
    rt::FreePool(stream, kTagRecords);
}

// Same contract as CleanupStream: unlinked by the caller first, freed here together with its event
// reference.
void CleanupGvcpChannel(GvcpChannel* channel) {
    rt::EventReference* event = nullptr;
    {
        rt::SpinLockGuard guard(channel->lock);
        event = channel->rxEvent;
        channel->rxEvent = nullptr;
    }
    rt::DereferenceEvent(event);
    channel->~GvcpChannel();
    rt::FreePool(channel, kTagRecords);
}

NTSTATUS FilterAttach(rt::NdisFilterHandle filter, void* driverContext, const rt::FilterAttachParameters* p) {
    DriverGlobals& g = Globals();
    // The context is the driver object that DriverEntry passed at registration; any other value
    // means the attach is not for this driver.
    if (driverContext != g.driverObject || !MediumAccepted(p->miniportMediaType)) return NDIS_STATUS_INVALID_PARAMETER;

    const size_t nameUnits =
        p->filterModuleGuidName.size() + p->baseMiniportInstanceName.size() + p->baseMiniportName.size();
    // The instance and its three names share one allocation, so freeing the instance frees them
    // too. Names of 10, 20 and 5 characters add 70 bytes.
    const size_t bytes = sizeof(FilterInstance) + nameUnits * sizeof(char16_t);
    void* memory = rt::AllocatePoolZeroed(rt::PoolType::kNonPagedNx, bytes, kTagRecords, rt::PoolPriority::kLow);
    if (!memory) return NDIS_STATUS_RESOURCES;
    auto* instance = new (memory) FilterInstance;
    instance->allocationBytes = bytes;
    auto* storage = reinterpret_cast<char16_t*>(static_cast<uint8_t*>(memory) + sizeof(FilterInstance));
    StoreName(p->filterModuleGuidName, &instance->filterModuleName, &storage);
    StoreName(p->baseMiniportInstanceName, &instance->miniportInstanceName, &storage);
    StoreName(p->baseMiniportName, &instance->miniportName, &storage);
    instance->miniportIfIndex = p->baseMiniportIfIndex;
    instance->adapterMacKey = AdapterMacKey(p->currentMacAddress, p->macAddressLength);
    instance->filterHandle = filter;

    rt::FilterAttributes attributes;
    attributes.header = {rt::NDIS_OBJECT_TYPE_FILTER_ATTRIBUTES, 1, rt::NDIS_SIZEOF_FILTER_ATTRIBUTES_REVISION_1};
    // Hands NDIS the instance as the module context, which the pause, restart, detach and receive
    // handlers get back as their first argument.
    NTSTATUS status = rt::SetFilterAttributes(filter, instance, attributes);
    if (!NT_SUCCESS(status)) {
        // The instance is not in the list yet, so no one else can hold a reference and this call
        // frees it.
        DereferenceFilterInstance(instance);
        return status;
    }
    rt::NetBufferListPoolParameters pool;
    pool.header = {rt::NDIS_OBJECT_TYPE_DEFAULT, 1, 16};
    pool.allocateNetBuffer = true;
    pool.poolTag = kTagNblPool;
    instance->netBufferListPool = rt::AllocateNetBufferListPool(filter, pool);
    if (!instance->netBufferListPool) {
        DereferenceFilterInstance(instance);
        return NDIS_STATUS_FAILURE;
    }
    instance->state = FilterPaused;
    // Listed last, when nothing can fail any more, so lookups see only complete instances. No
    // reference is added here: the initial one becomes the list's.
    rt::SpinLockGuard list(g.instanceListLock);
    rt::InsertHeadList(&g.instanceList, &instance->link);
    return NDIS_STATUS_SUCCESS;
}

NTSTATUS FilterPause(void* moduleContext) {
    auto* instance = static_cast<FilterInstance*>(moduleContext);
    LogMessage(0, instance, "===>FilterPause");
    NTSTATUS status = NDIS_STATUS_SUCCESS;
    {
        rt::SpinLockGuard guard(instance->lock);
        // Leaving the running state under the lock makes FilterReceiveNetBufferLists turn away new
        // traffic from here on, even while own sends are still outstanding.
        instance->state = FilterPausing;
        if (instance->outstandingSends == 0)
            instance->state = FilterPaused;
        else
            status = STATUS_PENDING;  // the last own send's completion finishes the pause
    }
    LogMessage(0, instance, "<===FilterPause:  Status %x", status);
    return status;
}

NTSTATUS FilterRestart(void* moduleContext, rt::FilterRestartParameters* parameters) {
    auto* instance = static_cast<FilterInstance*>(moduleContext);
    LogMessage(0, instance, "===>FilterRestart:");
    // The parameters or their attributes may be absent, in which case the lookahead size is left
    // alone.
    if (parameters && parameters->restartAttributes) parameters->restartAttributes->lookaheadSize = 128;
    LogMessage(0, instance, "<===FilterRestart: Status %x", 0u);
    rt::SpinLockGuard guard(instance->lock);
    // Set as the last step, so traffic is passed on only when the rest of the restart is done.
    instance->state = FilterRunning;
    return NDIS_STATUS_SUCCESS;
}

void FilterDetach(void* moduleContext) {
    auto* instance = static_cast<FilterInstance*>(moduleContext);
    DriverGlobals& g = Globals();
    {
        // Unlinking first means that no new reference can be taken and no search by owner can
        // reach the records below, so handle cleanup and detach never free the same record.
        rt::SpinLockGuard list(g.instanceListLock);
        rt::RemoveEntryList(&instance->link);
    }
    // No lookup finds the instance any more. Each record is unlinked under its
    // list's and its own lock and torn down after they are released.
    for (;;) {
        AssemblyStream* stream = nullptr;
        {
            rt::SpinLockGuard streams(instance->streamListLock);
            if (rt::IsListEmpty(&instance->streams)) break;
            stream = rt::ContainingRecord<AssemblyStream>(instance->streams.next);
            // Waits for anyone still holding the stream's lock before it is unlinked.
            rt::SpinLockGuard own(stream->lock);
            rt::RemoveEntryList(&stream->link);
        }
        // Logged before the cleanup, which frees the stream and its address field.
        LogMessage(stream->deviceIp, instance, "FilterDetach(): Cleanup Stream.");
        CleanupStream(stream);
    }
    for (;;) {
        GvcpChannel* channel = nullptr;
        {
            rt::SpinLockGuard channels(instance->channelListLock);
            // Checked afresh under the list lock on each pass, because the lock is dropped while a
            // channel is torn down.
            if (rt::IsListEmpty(&instance->channels)) break;
            channel = rt::ContainingRecord<GvcpChannel>(instance->channels.next);
            rt::SpinLockGuard own(channel->lock);
            rt::RemoveEntryList(&channel->link);
        }
        LogMessage(channel->deviceIp, instance, "FilterDetach(): Cleanup GVCP Comm Channel.");
        CleanupGvcpChannel(channel);
    }
    DereferenceFilterInstance(instance);  // the list's reference; requests may hold more
}

void FilterReceiveNetBufferLists(void* moduleContext, rt::NetBufferList* lists, uint32_t port, uint32_t count,
                                 uint32_t flags) {
    auto* instance = static_cast<FilterInstance*>(moduleContext);
    bool running = false;
    {
        // Only the state is read under the lock; the lists are returned or indicated after it is
        // released, so calls into NDIS are made without it.
        rt::SpinLockGuard guard(instance->lock);
        running = instance->state == FilterRunning;
        if (!running) LogMessage(0, instance, "ReceiveNetBufferLists(): pFilter->State != FilterRunning.");
    }
    if (!running) {
        // With the resources flag NDIS keeps ownership and takes the lists back when this handler
        // returns, so returning them as well would give them back twice. Otherwise they are
        // returned here, with the dispatch-level flag translated to its return counterpart.
        if (!(flags & rt::NDIS_RECEIVE_FLAGS_RESOURCES))
            rt::ReturnNetBufferLists(
                instance->filterHandle, lists,
                (flags & rt::NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL) ? rt::NDIS_RETURN_FLAGS_DISPATCH_LEVEL : 0);
        return;
    }
    // Nothing of this adapter's traffic is the driver's while it has no stream and
    // no channel: the chain goes up as it came.
    rt::IndicateReceiveNetBufferLists(instance->filterHandle, lists, port, count, flags);
}

// Lists indicated upwards come back here once the layers above are done, and go on down so that
// their owner can reuse them.
void FilterReturnNetBufferLists(void* moduleContext, rt::NetBufferList* lists, uint32_t flags) {
    auto* instance = static_cast<FilterInstance*>(moduleContext);
    rt::ReturnNetBufferLists(instance->filterHandle, lists, flags);
}

}  // namespace lwf
