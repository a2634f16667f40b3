/*
 * Reads and copies frame bytes that lie spread over segment chains, and builds the driver's own
 * frames in tagged pool memory. Both copy functions share one walk over the segments and differ
 * only in the routine that moves each piece. The streaming one may leave a per-thread mark, which
 * FenceStreamingCopies tests and clears, so the fence has to run on the thread that copied. A list
 * made here carries its pool's tag, so freeing it does not need the pool.
 */
#include "driver/runtime/net_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "driver/runtime/pool.h"

namespace lwf::rt {

struct NetBufferListPool {
    uint32_t tag = 0;
};

namespace {
// List, net buffer and tag share one allocation, so a single FreePool ends all three; the segments
// stay with the caller.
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
    // Skips segments that end before the data starts: with lengths 10 and 50 and an offset of 14,
    // the data begins 4 bytes into the second.
    while (s && offset >= s->length) {
        offset -= s->length;
        s = s->next;
    }
    // With no segment left only a request for zero bytes gets storage back, and that may itself be
    // null.
    if (!s) return n == 0 ? storage : nullptr;
    if (s->length - offset >= n) return s->data + offset;
    if (!storage) return nullptr;
    size_t copied = 0;
    for (; s && copied < n; s = s->next, offset = 0) {
        const size_t take = std::min(s->length - offset, n - copied);
        std::memcpy(storage + copied, s->data + offset, take);
        copied += take;
    }
    // dataLength can exceed what the segments hold; the result is then null, although storage has
    // been partly written.
    return copied == n ? storage : nullptr;
}

namespace {

thread_local bool t_streamingPending = false;

#if defined(__x86_64__)
constexpr size_t kLine = 64;
// Below this a plain copy is as fast and leaves the bytes in the cache.
constexpr size_t kStreamingMinimum = 1024;

// The whole lines of dest by streaming stores, the partial lines at both ends by a
// plain copy (they share their lines with the neighbouring packets' bytes).
template <typename Lines>
void CopyStreaming(uint8_t* dest, const uint8_t* from, size_t n, Lines lines) {
    // Bytes up to the next line boundary: a dest 16 bytes into a line gives 64 - 16 = 48, and the
    // outer mask turns 64 into 0 for an aligned dest.
    const size_t head = std::min(n, (kLine - (reinterpret_cast<uintptr_t>(dest) & (kLine - 1))) & (kLine - 1));
    std::memcpy(dest, from, head);
    dest += head;
    from += head;
    n -= head;
    // After a head of 48 from 1024 bytes, 976 remain: 960 are streamed as 15 lines and 16 are
    // copied plainly.
    const size_t whole = n & ~(kLine - 1);
    lines(dest, from, whole);
    std::memcpy(dest + whole, from + whole, n - whole);
    t_streamingPending = true;
}

// Needs d aligned to 32 bytes, as the streaming store faults otherwise; s may have any alignment.
// Call it only when kHasAvx2 is true.
__attribute__((target("avx2"))) void LinesAvx2(uint8_t* d, const uint8_t* s, size_t n) {
    for (size_t i = 0; i < n; i += kLine) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32));
        _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i), a);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i + 32), b);
    }
}

void LinesSse2(uint8_t* d, const uint8_t* s, size_t n) {
    for (size_t i = 0; i < n; i += kLine)
        for (size_t j = 0; j < kLine; j += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + j),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + j)));
}

// Set during static initialisation; until then it reads false, which selects the SSE2 path that
// every x86-64 processor can run.
const bool kHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

void CopyBytesStreaming(uint8_t* dest, const uint8_t* from, size_t n) {
    // The minimum applies to each segment's piece, not to the whole copy: 1500 bytes split into
    // 1000 and 500 are copied plainly throughout.
    if (n < kStreamingMinimum)
        std::memcpy(dest, from, n);
    else if (kHasAvx2)
        CopyStreaming(dest, from, n, LinesAvx2);
    else
        CopyStreaming(dest, from, n, LinesSse2);
}
#else
void CopyBytesStreaming(uint8_t* dest, const uint8_t* from, size_t n) { std::memcpy(dest, from, n); }
#endif

// Copies length bytes of nb's data from offset on into dest with copy(dest, from, n).
template <typename Copy>
bool CopyData(const NetBuffer* nb, size_t offset, size_t length, uint8_t* dest, Copy copy) {
    // Subtracting, instead of adding offset and length, keeps a huge length from wrapping past the
    // test.
    if (!nb || offset > nb->dataLength || nb->dataLength - offset < length) return false;
    offset += nb->dataOffset;
    size_t copied = 0;
    for (const MemorySegment* s = nb->segments; s && copied < length; s = s->next) {
        if (offset >= s->length) {
            offset -= s->length;
            continue;
        }
        const size_t take = std::min(s->length - offset, length - copied);
        copy(dest + copied, s->data + offset, take);
        copied += take;
        offset = 0;
    }
    return copied == length;
}

}  // namespace

bool CopyNetBufferData(const NetBuffer* nb, size_t offset, size_t length, uint8_t* dest) {
    return CopyData(nb, offset, length, dest, [](uint8_t* d, const uint8_t* s, size_t n) { std::memcpy(d, s, n); });
}

bool CopyNetBufferDataStreaming(const NetBuffer* nb, size_t offset, size_t length, uint8_t* dest) {
    return CopyData(nb, offset, length, dest, CopyBytesStreaming);
}

void FenceStreamingCopies() {
    if (!t_streamingPending) return;
#if defined(__x86_64__)
    // Streaming stores are weakly ordered, so without this another thread could see a later store
    // before the copied bytes.
    _mm_sfence();
#endif
    t_streamingPending = false;
}

size_t CountNetBufferLists(const NetBufferList* chain) {
    size_t n = 0;
    for (; chain; chain = chain->next) ++n;
    return n;
}

NetBufferListPool* AllocateNetBufferListPool(void*, const NetBufferListPoolParameters& p) {
    // Checked before the allocation, so a refused call leaves nothing to free.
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
    // Only lists from AllocateNetBufferAndNetBufferList may come here, since a bare NetBufferList
    // has no tag behind it.
    auto* own = reinterpret_cast<OwnList*>(list);  // list is the record's first member
    FreePool(own, own->tag);
}

}  // namespace lwf::rt
