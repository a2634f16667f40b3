#include "platform/large_memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "platform/no_destructor.h"

namespace tavric::platform {
namespace {

constexpr size_t kLargePageBytes = size_t(2) << 20;

// Below a large page the heap serves (and large pages would not pay off).
bool IsLarge(size_t bytes) { return bytes >= kLargePageBytes; }
// The largest request whose whole large pages, plus the one of slack for the
// alignment, still fit a size_t (beyond it the rounding would wrap to a small mapping).
constexpr size_t kLargestMappable = SIZE_MAX / kLargePageBytes * kLargePageBytes - kLargePageBytes;
size_t MappedBytes(size_t bytes) { return (bytes + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes; }

// The mappings given out, by start, with their lengths (what is not here came from the heap).
struct Mappings {
    std::mutex lock;
    std::map<void*, size_t> lengths;  // guarded by lock
};
Mappings& TheMappings() {
    static NoDestructor<Mappings> m;  // never destroyed: frees may come from static destructors
    return *m;
}

}  // namespace

void* AllocateLargeMemory(size_t bytes) {
    if (!IsLarge(bytes)) return new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]();
    if (bytes > kLargestMappable) return nullptr;
    // A mapping of whole large pages at a large-page boundary: the slack before the
    // boundary and after the end is given back at once.
    const size_t mapped = MappedBytes(bytes);
    void* raw = mmap(nullptr, mapped + kLargePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
    if (aligned > start) munmap(raw, aligned - start);
    if (const size_t tail = start + mapped + kLargePageBytes - (aligned + mapped); tail > 0)
        munmap(reinterpret_cast<void*>(aligned + mapped), tail);
    void* memory = reinterpret_cast<void*>(aligned);
    try {
        Mappings& m = TheMappings();
        std::lock_guard<std::mutex> g(m.lock);
        m.lengths[memory] = mapped;
    } catch (const std::bad_alloc&) {
        munmap(memory, mapped);
        return nullptr;
    }
    (void)madvise(memory, mapped, MADV_HUGEPAGE);  // a hint: without large pages the memory still works
    std::memset(memory, 0, bytes);
    return memory;
}

void FreeLargeMemory(void* memory) {
    if (!memory) return;
    size_t mapped = 0;
    {
        Mappings& m = TheMappings();
        std::lock_guard<std::mutex> g(m.lock);
        if (auto it = m.lengths.find(memory); it != m.lengths.end()) {
            mapped = it->second;
            m.lengths.erase(it);
        }
    }
    if (mapped > 0)
        munmap(memory, mapped);
    else
        delete[] static_cast<uint8_t*>(memory);
}

void ReturnLargeHeapBlocksOnFree() {
    // A fixed threshold also ends the heap's raising of it after each free of
    // a block above it.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace tavric::platform
