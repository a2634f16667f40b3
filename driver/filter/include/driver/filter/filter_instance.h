#pragma once
// The records the control device's requests find: a filter instance per adapter,
// with the streams and GVCP channels that handles registered on it. Here only what
// the request dispatcher reads of them: identity, lists and their locks, each
// record's owner and registered event.
//
// Lock order: instance list, then an instance's stream-list or channel-list lock,
// then a record's lock (spin_lock.h).
// Ownership: the driver owns every record; a stream or channel is freed by its
// owner's cleanup or its instance's detach.

#include <cstdint>
#include <string>

#include "driver/runtime/list.h"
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

struct FilterInstance {
    FilterInstance() : link(this) {}
    rt::ListEntry link;  // in the driver's instance list
    rt::SpinLock lock{rt::LockRank::kBuffer};
    std::u16string filterModuleName;
    uint64_t adapterMacKey = 0;  // read under lock
    rt::ListEntry streams;       // AssemblyStream records, oldest first
    rt::SpinLock streamListLock{rt::LockRank::kInstanceChild};
    rt::ListEntry channels;  // GvcpChannel records, oldest first
    rt::SpinLock channelListLock{rt::LockRank::kInstanceChild};
};

// Lookups over the driver's instance list.
FilterInstance* FindFilterInstanceByMac(uint64_t key);
FilterInstance* FindFilterInstanceByName(const uint8_t* name, size_t length);

// Tear-downs of a record already unlinked from its list: release its event and
// free it.
void CleanupStream(AssemblyStream* stream);
void CleanupGvcpChannel(GvcpChannel* channel);

}  // namespace lwf
