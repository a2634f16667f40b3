#include "driver/filter/filter_instance.h"

#include <cstring>

#include "driver/filter/driver_globals.h"
#include "driver/filter/identities.h"
#include "driver/runtime/pool.h"

namespace lwf {

FilterInstance* FindFilterInstanceByMac(uint64_t key) {
    DriverGlobals& g = Globals();
    rt::SpinLockGuard list(g.instanceListLock);
    for (rt::ListEntry* e = g.instanceList.next; e != &g.instanceList; e = e->next) {
        auto* instance = rt::ContainingRecord<FilterInstance>(e);
        rt::SpinLockGuard guard(instance->lock);
        if (instance->adapterMacKey == key) return instance;
    }
    return nullptr;
}

FilterInstance* FindFilterInstanceByName(const uint8_t* name, size_t length) {
    DriverGlobals& g = Globals();
    rt::SpinLockGuard list(g.instanceListLock);
    for (rt::ListEntry* e = g.instanceList.next; e != &g.instanceList; e = e->next) {
        auto* instance = rt::ContainingRecord<FilterInstance>(e);
        const size_t bytes = instance->filterModuleName.size() * sizeof(char16_t);
        if (bytes > length) continue;
        bool same = true;
        for (size_t i = 0; i < instance->filterModuleName.size() && same; ++i) {
            const char16_t c = static_cast<char16_t>(name[2 * i] | (name[2 * i + 1] << 8));
            same = c == instance->filterModuleName[i];
        }
        if (same) return instance;
    }
    return nullptr;
}

void CleanupStream(AssemblyStream* stream) {
    rt::EventReference* event = nullptr;
    {
        rt::SpinLockGuard guard(stream->lock);
        event = stream->leaderEvent;
        stream->leaderEvent = nullptr;
    }
    rt::DereferenceEvent(event);
    stream->~AssemblyStream();
    rt::FreePool(stream, kTagRecords);
}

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

}  // namespace lwf
