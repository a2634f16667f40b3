/*
 * Keeps process-wide state: an atomic flag for the SDK's lifetime and a fixed set of work buffers
 * behind one mutex. A converter creates a ScratchLock and calls Grow through it, which keeps the
 * records locked while the returned pointers are in use. Clearing the flag takes the same mutex,
 * so it waits for a running converter before it frees storage.
 */
#include "sdk/image/SdkInitialized.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <new>

namespace Pellix {
namespace {

std::atomic<bool> g_initialized{false};
std::mutex g_scratchMutex;
ScratchBuffer g_scratch[kScratchBufferCount];  // guarded by g_scratchMutex

uint8_t* PlainAllocate(uint64_t bytes) { return new uint8_t[size_t(bytes)]; }
std::atomic<ScratchAllocator> g_allocate{PlainAllocate};

}  // namespace

void SetSdkInitialized() {
    g_initialized.exchange(true);
    std::lock_guard<std::mutex> lock(g_scratchMutex);
    for (ScratchBuffer& b : g_scratch) b = ScratchBuffer{};
}

void ClearSdkInitialized() {
    {
        std::lock_guard<std::mutex> lock(g_scratchMutex);
        for (ScratchBuffer& b : g_scratch) {
            delete[] b.data;
            b = ScratchBuffer{};
        }
    }
    g_initialized.exchange(false);
}

bool IsSdkInitialized() { return g_initialized.load(); }

std::mutex& ScratchMutex() { return g_scratchMutex; }
ScratchBuffer* ScratchBuffers() { return g_scratch; }

uint64_t ScratchNeed(uint32_t width, uint32_t height, unsigned bitsPerPixel) {
    // Adding 7 before the division rounds up: 3 x 1 pixels of 12 bits are 36 bits and need 5
    // bytes.
    return (uint64_t(width) * height * bitsPerPixel + 7) / 8;
}

ScratchLock::ScratchLock() : lock_(g_scratchMutex) {}

uint8_t* ScratchLock::Grow(int index, uint64_t need, ScratchFill fill) {
    // A later Grow of the same index with a need above the capacity frees the storage returned
    // here.
    ScratchBuffer& b = g_scratch[index];
    if (b.capacity < need) {
        // The old storage goes first, and the record says so before the new
        // allocation can fail.
        delete[] b.data;
        b = ScratchBuffer{};
        if (need > std::numeric_limits<size_t>::max()) throw std::bad_alloc();
        b.data = g_allocate.load()(need);
        b.capacity = need;
    }
    // A need of 0 on an empty record leaves data null, which memset must not be given.
    if (fill == ScratchFill::Zeroed && need > 0) std::memset(b.data, 0, size_t(need));
    return b.data;
}

ScratchAllocator SetScratchAllocatorForTesting(ScratchAllocator allocator) {
    return g_allocate.exchange(allocator ? allocator : PlainAllocate);
}

}  // namespace Pellix
