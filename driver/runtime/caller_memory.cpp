/*
 * Stands in for locking and mapping a caller's memory: a descriptor names a range, locking
 * resolves it to a writable view through the file object, and mapping hands that view out. The
 * order is allocate, lock, map, unlock, free; FreeMdl does not unlock, so a locked range must be
 * unlocked first to keep the count right.
 */
#include "driver/runtime/caller_memory.h"

#include <atomic>
#include <new>

namespace lwf::rt {
namespace {

std::atomic<size_t> lockedRanges{0};
std::atomic<int> failMappingIn{0};

// Counts down to one failure: after FailMapping(2) the first mapping takes 2 to 1 and succeeds,
// the second takes 1 to 0 and fails. At 0 nothing fails.
bool MappingFails() {
    int n = failMappingIn.load();
    while (n > 0 && !failMappingIn.compare_exchange_weak(n, n - 1)) {
    }
    return n == 1;
}

}  // namespace

MemoryDescriptor* AllocateMdl(FileObject* file, uint64_t callerAddress, size_t length) {
    void* memory =
        AllocatePool(PoolType::kNonPagedNx, sizeof(MemoryDescriptor), kTagMemoryDescriptor, PoolPriority::kNormal);
    if (!memory) return nullptr;
    return new (memory) MemoryDescriptor{file, callerAddress, length, nullptr, false};
}

NTSTATUS ProbeAndLockPagesForWrite(MemoryDescriptor* mdl, RequestorMode) {
    uint8_t* view = mdl->file ? mdl->file->FindWritableRegion(mdl->callerAddress, mdl->length) : nullptr;
    if (!view) return STATUS_ACCESS_VIOLATION;
    mdl->view = view;
    mdl->locked = true;
    lockedRanges.fetch_add(1);
    return STATUS_SUCCESS;
}

uint8_t* MapLockedPages(MemoryDescriptor* mdl) {
    if (!mdl || !mdl->locked || MappingFails()) return nullptr;
    return mdl->view;
}

void UnlockPages(MemoryDescriptor* mdl) {
    if (!mdl || !mdl->locked) return;
    mdl->locked = false;
    mdl->view = nullptr;
    lockedRanges.fetch_sub(1);
}

void FreeMdl(MemoryDescriptor* mdl) {
    if (!mdl) return;
    mdl->~MemoryDescriptor();
    FreePool(mdl, kTagMemoryDescriptor);
}

uint8_t* MapRequestOutput(Request* request) {
    uint8_t* out = request->OutputBuffer();
    if (!out || MappingFails()) return nullptr;
    return out;
}

size_t LockedCallerRanges() { return lockedRanges.load(); }
void FailMapping(int n) { failMappingIn.store(n); }

}  // namespace lwf::rt
