#pragma once
// Caller memory the driver writes into while a request pends: a descriptor over a
// range of a region the caller shared with its handle (FileObject::AttachRegion),
// probed and locked for writing, then mapped to the driver's view. A request's
// direct output is mapped the same way (it travels back whole with the completion).
//
// Failures: the probe fails with STATUS_ACCESS_VIOLATION for a range no writable
// shared region holds (the caller sees 998); a descriptor comes from the pool (tag
// "Mdl ", so a test can make it fail); mappings fail when a test says so.
// Threads: any. A locked range counts on its handle until it is unlocked.

#include <cstddef>
#include <cstdint>

#include "driver/runtime/pool.h"
#include "driver/runtime/request.h"

namespace lwf::rt {

inline constexpr uint32_t kTagMemoryDescriptor = PoolTag("Mdl ");

struct MemoryDescriptor {
    FileObject* file = nullptr;
    uint64_t callerAddress = 0;
    size_t length = 0;
    uint8_t* view = nullptr;  // set by the probe
    bool locked = false;
};

// Null when no descriptor can be had.
MemoryDescriptor* AllocateMdl(FileObject* file, uint64_t callerAddress, size_t length);
NTSTATUS ProbeAndLockPagesForWrite(MemoryDescriptor* mdl, RequestorMode mode);
// The driver's address of a locked range, or null.
uint8_t* MapLockedPages(MemoryDescriptor* mdl);
void UnlockPages(MemoryDescriptor* mdl);
void FreeMdl(MemoryDescriptor* mdl);
// The driver's address of a request's direct output, or null (none, or a failure).
uint8_t* MapRequestOutput(Request* request);

// Ranges locked and not unlocked (tests check none is left).
size_t LockedCallerRanges();
// The n-th mapping from now on (1 = the next) fails; 0 clears it.
void FailMapping(int n);

}  // namespace lwf::rt
