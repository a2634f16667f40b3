#pragma once
// What a driver-assisted receiver keeps of its connection to the packet filter
// driver: its own handle on the control device with the completion queue of that
// handle, the stream description last sent, the buffer request slots and the event
// the driver sets on every leader.
//
// Each receiver opens the device for itself: the driver ties the enabled stream, the
// leader event and every queued request to the handle that enabled it, and drops
// them all when that handle closes.
//
// Threads: the handles are set on the thread that starts and stops acquisition while
//          no stream thread of the receiver runs; the stream threads and leader
//          waiters only read them. Each slot belongs to one thread at a time (the
//          thread that queued its buffer, then the one that took its completion);
//          the list of shared regions has its own lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "gentl/hal/lwf/lwf_records.h"
#include "gentl/hal/overlapped_socket.h"
#include "platform/control_device.h"
#include "platform/event.h"
#include "platform/shared_memory.h"

namespace GenTL {

// One buffer request. Its descriptor is the request's output: the producer writes
// where the memory is, the driver what it put there. The table never moves while a
// request is pending, since the driver writes the descriptor on completion.
struct LwfIoSlot {
    uint32_t number = 0;
    alignas(8) ImageBufferDescriptor descriptor{};  // its 64-bit fields aligned
    std::shared_ptr<tavric::platform::Event> event;
    // The shared region this slot's memory lies in (shared with the driver once for
    // all the slots in it, LwfChannelState::m_sharedRegions).
    std::shared_ptr<tavric::platform::SharedMemory> sharedRegion;
    // Memory that is no shared region goes through a shadow of the request's size;
    // the completion copies it to shadowTarget.
    std::shared_ptr<tavric::platform::SharedMemory> shadow;
    uint8_t* shadowTarget = nullptr;
};

struct LwfChannelState {
    ChannelSocket channel;
    std::unique_ptr<tavric::platform::ControlDevice> m_hDriver;
    std::shared_ptr<tavric::platform::CompletionQueue> m_hCompletionPort;
    StreamEnableAssemblyParams m_enableParams;
    std::vector<LwfIoSlot> m_ioSlots;
    // The regions this handle has shared with the driver: a region is shared once,
    // however many slots' memory lies in it (the driver refuses a second mapping).
    std::vector<std::shared_ptr<tavric::platform::SharedMemory>> m_sharedRegions;
    // Read by leader waiters on any thread, so swapped atomically.
    std::atomic<std::shared_ptr<tavric::platform::Event>> m_hLeaderEvent;
    // The system error of the last failed completion wait (0: none yet), so that a
    // stream can tell a driver that went away (kSysDeviceNotConnected).
    std::atomic<uint32_t> lastWaitError{0};
    // The driver's underrun count as the last completion carried it (the thread that
    // takes the completions'; 0 at each driver start, where the driver's count starts).
    uint32_t underrunsSeen = 0;
    // Guards m_sharedRegions: the queue thread and the grab thread (a cancelled
    // request sent again) both share regions.
    std::mutex m_sharedLock;
};

// Camera registers a receiver reads once, from its own camera (0: not read yet).
struct LwfRegisterCache {
    uint32_t gvspCaps = 0;
    uint32_t gevVersion = 0;
    uint32_t gvspConfig = 0;  // the plain receiver only
};

}  // namespace GenTL
