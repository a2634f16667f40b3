/*
 * Builds outgoing frames in memory the driver owns and frees them again. A frame is three
 * allocations: the bytes, a segment describing them, and a net buffer list over that segment. When
 * a step fails, what was already allocated is freed and the failed step is reported through why.
 */
#include "driver/filter/own_frames.h"

#include <cstring>
#include <new>

#include "driver/filter/identities.h"
#include "driver/runtime/pool.h"

namespace lwf {

rt::NetBufferList* AllocateOwnFrame(FilterInstance* instance, size_t bytes, uint8_t** frame, OwnFrameFailure* why) {
    *frame = static_cast<uint8_t*>(
        rt::AllocatePool(rt::PoolType::kNonPagedNx, bytes, kTagOwnFrames, rt::PoolPriority::kNormal));
    if (!*frame) {
        *why = OwnFrameFailure::kFrame;
        return nullptr;
    }
    void* segmentMemory = rt::AllocatePool(rt::PoolType::kNonPagedNx, sizeof(rt::MemorySegment), kTagOwnFrames,
                                           rt::PoolPriority::kNormal);
    if (!segmentMemory) {
        rt::FreePool(*frame, kTagOwnFrames);
        *why = OwnFrameFailure::kDescriptor;
        return nullptr;
    }
    auto* segment = new (segmentMemory) rt::MemorySegment{*frame, bytes, nullptr};
    rt::NetBufferList* list = rt::AllocateNetBufferAndNetBufferList(instance->netBufferListPool, segment, 0, bytes);
    if (!list) {
        rt::FreePool(segmentMemory, kTagOwnFrames);
        rt::FreePool(*frame, kTagOwnFrames);
        *why = OwnFrameFailure::kList;
        return nullptr;
    }
    list->sourceHandle = instance->filterHandle;
    // Pool memory arrives with old contents, so bytes the caller leaves unwritten go out as zero.
    std::memset(*frame, 0, bytes);
    *why = OwnFrameFailure::kNone;
    return list;
}

void FreeOwnFrame(rt::NetBufferList* list) {
    // Segment and bytes are reachable only through the list, so both pointers are read before it
    // is freed.
    auto* segment = list->firstNetBuffer->segments;
    uint8_t* frame = segment->data;
    rt::FreeNetBufferList(list);
    rt::FreePool(segment, kTagOwnFrames);
    rt::FreePool(frame, kTagOwnFrames);
}

}  // namespace lwf
