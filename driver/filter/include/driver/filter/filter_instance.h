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
#include "driver/runtime/cancel_safe_queue.h"
#include "driver/runtime/list.h"
#include "driver/runtime/net_buffer.h"
#include "driver/runtime/request.h"
#include "driver/runtime/spin_lock.h"
#include "platform/gvsp/gvsp_stream_position.h"
#include "platform/gvsp/gvsp_starvation.h"

namespace lwf {

inline constexpr uint32_t kStreamModeAssemble = 8;  // the one mode of this driver
// A held packet's frame is kept whole, up to the stream's packet size after its
// Ethernet header (a longer one is no packet of the stream).
inline constexpr uint32_t kEthernetHeaderBytes = 14;

struct AssemblyStream;

// The stream's request queue: the cancel-safe queue over its pending list.
struct StreamQueue : rt::CancelSafeQueue {
    AssemblyStream* stream = nullptr;
};
// Sets up queue over stream's pending list (stream_assembly.cpp).
void InitializeStreamQueue(AssemblyStream* stream);

// A packet-resend command frame, in its standard and its extended-id form; the
// stream's template holds the constant first 52 bytes of either.
inline constexpr size_t kResendFrameBytes = 62;
inline constexpr size_t kResendFrameExtendedBytes = 70;
inline constexpr size_t kSerialTextBytes = 32;

// One stream a handle enabled on an adapter. The stream lock guards the mode, the
// event and the reassembly state; the queue lock (inside it) the pending list.
struct AssemblyStream {
    AssemblyStream() : link(this) { InitializeStreamQueue(this); }
    ~AssemblyStream();
    AssemblyStream(const AssemblyStream&) = delete;
    AssemblyStream& operator=(const AssemblyStream&) = delete;
    rt::ListEntry link;
    rt::SpinLock lock{rt::LockRank::kRecord};
    uint32_t packetSize = 0;
    uint16_t hostPort = 0;  // host byte order, as every address and port here
    uint32_t deviceIp = 0;
    uint16_t deviceStreamPort = 0;  // 0: any port of deviceIp
    uint32_t hostIp = 0;
    uint16_t resendSourcePort = 0;
    uint16_t resendDestPort = 0;
    uint64_t adapterMacKey = 0;
    uint64_t deviceMacKey = 0;
    // The block the stream expects next, and a far block id held until the
    // camera's next packet confirms it (with the first bytes of its frame).
    tavric::gvsp::StreamPosition position;
    // The held frame's memory (taken at the first hold, the stream's packet size
    // and Ethernet header; freed with the stream), under lock.
    uint8_t* heldFrame = nullptr;
    uint32_t heldLength = 0;  // 0: nothing held, or the held packet was not kept
    // When the stream last took a leader or a trailer, or started a block (the
    // timer clock, ms): an older leader after a silence past the block expiry
    // restarts the camera's ids.
    int64_t lastAcceptedMs = 0;
    const rt::FileObject* owner = nullptr;
    uint8_t noBufferLogged = 0;
    // Blocks lost for want of a queued request, by the rule every receiver counts
    // its underruns by, since the stream was enabled (modulo 2^32; each completed
    // request's descriptor carries it), under lock.
    tavric::gvsp::Starvation starvation;
    uint32_t underruns = 0;
    rt::ListEntry pending;  // queued requests (by their second context slot), under queueLock
    StreamQueue queue;
    rt::SpinLock queueLock{rt::LockRank::kBuffer};
    rt::ListEntry inProgress;  // AssemblyBuffer records, oldest block first, under bufferLock
    rt::SpinLock bufferLock{rt::LockRank::kBufferList};
    rt::EventReference* leaderEvent = nullptr;  // under lock
    uint32_t streamMode = 0;                    // under lock
    uint32_t queueMode = 0;                     // under lock
    uint8_t pktResendEnabled = 0;
    uint32_t maxResendRequests = 0;
    uint32_t interPacketExpiryMs = 0;
    uint8_t resendTemplate[kResendFrameExtendedBytes] = {};
    struct FilterInstance* instance = nullptr;
    uint8_t extendedIds = 0;  // 64-bit block ids, from the first packet a block takes
    uint8_t idModeKnown = 0;
    uint32_t expPacketId = 0;
    uint32_t bufferExpiryMs = 0;
    uint32_t numResendAttempts = 0;
    uint32_t numPackets = 0;
    uint32_t resendExpiryMs = 0;
    char serialNumber[kSerialTextBytes] = {};
    char firmwareVersion[kSerialTextBytes] = {};
    rt::ListEntry interPacketTimers;  // InterPacketTimerEntry records, under lock
    // The owner's, and one per in-progress request a cancel took from the
    // teardown; the record goes at the last (DereferenceStream).
    std::atomic<int> references{1};
};

// One reply the receive path captured for a channel: the UDP payload (a GVCP
// acknowledge) in the bytes after the record.
struct GvcpRxPacket {
    GvcpRxPacket() : link(this) {}
    rt::ListEntry link;
    uint32_t length = 0;  // payload bytes stored
    uint8_t* Payload() { return reinterpret_cast<uint8_t*>(this + 1); }
};

// The channel lock serialises sends and fetches and guards the event; the reply
// lock (inside it) guards the reply list. The channel holds a reference on its
// instance until it is cleaned up.
struct GvcpChannel {
    GvcpChannel() : link(this) {}
    rt::ListEntry link;
    rt::SpinLock lock{rt::LockRank::kRecord};
    const rt::FileObject* owner = nullptr;
    uint64_t adapterMacKey = 0;
    uint32_t hostIp = 0;  // host byte order, as every address and port here
    uint16_t hostPort = 0;
    uint64_t deviceMacKey = 0;
    uint32_t deviceIp = 0;
    uint16_t devicePort = 0;
    rt::ListEntry replies;    // GvcpRxPacket records, oldest first, under replyLock
    uint32_t replyCount = 0;  // under replyLock
    rt::SpinLock replyLock{rt::LockRank::kBuffer};
    rt::EventReference* rxEvent = nullptr;  // under lock
    struct FilterInstance* instance = nullptr;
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
    uint32_t mtuSize = 1500;         // of the adapter, from attach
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
void FilterSendNetBufferListsComplete(void* moduleContext, rt::NetBufferList* lists, uint32_t flags);

// Tear-downs of records already unlinked from their lists: CleanupStream in
// stream_assembly.h, CleanupGvcpChannel in gvcp_channel.h.

}  // namespace lwf
