#pragma once
// The process-wide SDK-initialised flag and the three conversion scratch buffers,
// which the image factory's converters borrow; the system object sets the flag
// once it is built and clears it when it goes.
//
// Scratch buffers: three process-wide, grow-only work buffers (storage owned, and
// its capacity in bytes). A converter holds a ScratchLock for as long as it uses
// any of them and asks each for the bytes it needs (Grow): a buffer whose capacity
// is below the need frees its storage and gets exactly `need` new bytes; a large
// enough one is reused, so equal-sized conversions allocate nothing after the
// first. Storage is never shrunk between conversions.
//
// Threads: the flag is atomic; the scratch records are guarded by ScratchMutex().
// Lock order: the conversion mutex (sdk/convert/ConversionMutex.h), then
// ScratchMutex(); neither is recursive.
// Failures: a failed allocation leaves that buffer empty (no storage, capacity 0)
// and propagates std::bad_alloc; the lock's destructor releases the mutex.

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace Pellix {

struct ScratchBuffer {
    uint8_t* data = nullptr;  // allocated with new[]
    uint64_t capacity = 0;    // bytes
};

// Sets the flag, then under the scratch mutex forgets the three records (null,
// zero capacity) without freeing anything.
void SetSdkInitialized();
// Under the scratch mutex frees every allocated scratch buffer, then clears the flag.
void ClearSdkInitialized();
bool IsSdkInitialized();

// The three scratch records and their mutex.
std::mutex& ScratchMutex();
ScratchBuffer* ScratchBuffers();  // three records, guarded by ScratchMutex()
inline constexpr int kScratchBufferCount = 3;

// Bytes of a width x height scratch image of `bitsPerPixel`, rounded up to whole
// bytes, computed in 64 bits.
uint64_t ScratchNeed(uint32_t width, uint32_t height, unsigned bitsPerPixel);

// Whether Grow zeroes the bytes it hands out, or the caller writes every one.
enum class ScratchFill { Zeroed, CallerWritesAll };

// Holds ScratchMutex() for a converter's run, released on every exit.
class ScratchLock {
public:
    ScratchLock();
    ScratchLock(const ScratchLock&) = delete;
    ScratchLock& operator=(const ScratchLock&) = delete;

    // Scratch buffer `index` (0..2) with at least `need` bytes, by the grow rule
    // above; the first `need` bytes zeroed for ScratchFill::Zeroed. Throws
    // std::bad_alloc (the buffer left empty) when the storage cannot be had.
    uint8_t* Grow(int index, uint64_t need, ScratchFill fill);

private:
    std::lock_guard<std::mutex> lock_;
};

// Test hook: the allocator behind Grow, which must return storage of `bytes` bytes
// made with new uint8_t[] (ClearSdkInitialized frees it with delete[]) or throw.
// Null restores the plain new[]. Returns the one installed before.
using ScratchAllocator = uint8_t* (*)(uint64_t bytes);
ScratchAllocator SetScratchAllocatorForTesting(ScratchAllocator allocator);

}  // namespace Pellix
