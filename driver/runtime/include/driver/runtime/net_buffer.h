#pragma once
// Frames as the network stack hands them to a filter: net-buffer lists chained by
// next, each with its first net buffer; a net buffer's bytes lie in a chain of
// memory segments, starting dataOffset bytes into the first segment. Pools give the
// driver frames of its own.
//
// Threads: a chain belongs to one caller at a time (the one it was indicated,
// returned or sent to); pools may be used from any thread.

#include <cstddef>
#include <cstdint>

#include "driver/runtime/device.h"
#include "driver/runtime/ntstatus.h"

namespace lwf::rt {

struct MemorySegment {
    uint8_t* data = nullptr;
    size_t length = 0;
    MemorySegment* next = nullptr;
};

struct NetBuffer {
    NetBuffer* next = nullptr;
    MemorySegment* segments = nullptr;
    size_t dataOffset = 0;  // into the first segment
    size_t dataLength = 0;
};

struct NetBufferList {
    NetBufferList* next = nullptr;
    NetBuffer* firstNetBuffer = nullptr;
    void* sourceHandle = nullptr;  // who made the list (a filter's own frames carry its handle)
    NTSTATUS status = STATUS_SUCCESS;
    void* ownerContext = nullptr;  // the maker's
};

// Receive and return flags.
inline constexpr uint32_t NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL = 0x01;
inline constexpr uint32_t NDIS_RECEIVE_FLAGS_RESOURCES = 0x02;
inline constexpr uint32_t NDIS_RETURN_FLAGS_DISPATCH_LEVEL = 0x01;
inline constexpr uint32_t NDIS_SEND_COMPLETE_FLAGS_DISPATCH_LEVEL = 0x01;

// The first n bytes of nb's data: a pointer into the segment when they lie in one,
// else a copy in storage (when given), else null. Null as well when nb holds fewer
// than n bytes.
uint8_t* GetDataBuffer(NetBuffer* nb, size_t n, uint8_t* storage);
size_t CountNetBufferLists(const NetBufferList* chain);
// Copies length bytes of nb's data from offset on into dest, across segments;
// false (dest untouched or partly written) when nb holds fewer.
bool CopyNetBufferData(const NetBuffer* nb, size_t offset, size_t length, uint8_t* dest);
// The same for image memory nobody reads soon: the bulk of the bytes bypasses the
// cache (streaming stores), so the copy neither reads dest's lines first nor evicts
// the frames still to be read. The stores are ordered for other threads only by
// FenceStreamingCopies on the copying thread; a lock released does not order them.
bool CopyNetBufferDataStreaming(const NetBuffer* nb, size_t offset, size_t length, uint8_t* dest);
// Orders every streaming copy the calling thread made before what it stores next
// (a completion, a lock handed on); nothing to do when it made none since the last.
void FenceStreamingCopies();

struct NetBufferListPoolParameters {
    ObjectHeader header;
    uint8_t protocolId = 0;
    bool allocateNetBuffer = false;
    uint16_t contextSize = 0;
    uint32_t poolTag = 0;
    uint32_t dataSize = 0;
};

struct NetBufferListPool;

// The pool record comes from the pool with the parameters' tag (so a test can make
// it fail); null on failure.
NetBufferListPool* AllocateNetBufferListPool(void* ndisHandle, const NetBufferListPoolParameters& parameters);
void FreeNetBufferListPool(NetBufferListPool* pool);
// A list with one net buffer over segments (the caller's memory), or null.
NetBufferList* AllocateNetBufferAndNetBufferList(NetBufferListPool* pool, MemorySegment* segments, size_t offset,
                                                 size_t length);
void FreeNetBufferList(NetBufferList* list);

}  // namespace lwf::rt
