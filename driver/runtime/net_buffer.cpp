#include "driver/runtime/net_buffer.h"

#include <cstring>
#include <new>

#include "driver/runtime/pool.h"

namespace lwf::rt {

struct NetBufferListPool {
    uint32_t tag = 0;
};

namespace {
struct OwnList {
    NetBufferList list;
    NetBuffer buffer;
    uint32_t tag = 0;
};
}  // namespace

uint8_t* GetDataBuffer(NetBuffer* nb, size_t n, uint8_t* storage) {
    if (!nb || nb->dataLength < n) return nullptr;
    MemorySegment* s = nb->segments;
    size_t offset = nb->dataOffset;
    while (s && offset >= s->length) {
        offset -= s->length;
        s = s->next;
    }
    if (!s) return n == 0 ? storage : nullptr;
    if (s->length - offset >= n) return s->data + offset;
    if (!storage) return nullptr;
    size_t copied = 0;
    for (; s && copied < n; s = s->next, offset = 0) {
        const size_t take = std::min(s->length - offset, n - copied);
        std::memcpy(storage + copied, s->data + offset, take);
        copied += take;
    }
    return copied == n ? storage : nullptr;
}

size_t CountNetBufferLists(const NetBufferList* chain) {
    size_t n = 0;
    for (; chain; chain = chain->next) ++n;
    return n;
}

NetBufferListPool* AllocateNetBufferListPool(void*, const NetBufferListPoolParameters& p) {
    if (p.header.type != NDIS_OBJECT_TYPE_DEFAULT) return nullptr;
    void* memory = AllocatePool(PoolType::kNonPagedNx, sizeof(NetBufferListPool), p.poolTag, PoolPriority::kNormal);
    if (!memory) return nullptr;
    auto* pool = new (memory) NetBufferListPool;
    pool->tag = p.poolTag;
    return pool;
}

void FreeNetBufferListPool(NetBufferListPool* pool) {
    if (pool) FreePool(pool, pool->tag);
}

NetBufferList* AllocateNetBufferAndNetBufferList(NetBufferListPool* pool, MemorySegment* segments, size_t offset,
                                                 size_t length) {
    void* memory = AllocatePool(PoolType::kNonPagedNx, sizeof(OwnList), pool->tag, PoolPriority::kNormal);
    if (!memory) return nullptr;
    auto* own = new (memory) OwnList;
    own->tag = pool->tag;
    own->buffer.segments = segments;
    own->buffer.dataOffset = offset;
    own->buffer.dataLength = length;
    own->list.firstNetBuffer = &own->buffer;
    return &own->list;
}

void FreeNetBufferList(NetBufferList* list) {
    if (!list) return;
    auto* own = reinterpret_cast<OwnList*>(list);  // list is the record's first member
    FreePool(own, own->tag);
}

}  // namespace lwf::rt
