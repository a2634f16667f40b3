#pragma once
// The driver's memory: tagged pool allocations with a ledger per tag, so a test can
// tell that a failed start or an unload left nothing behind, and failure injection
// ("fail the n-th allocation of tag X from now on") for every allocation road.
//
// Threads: every function may be called from any thread at any level.
// Ownership: a block belongs to the caller until FreePool with the same tag.

#include <cstddef>
#include <cstdint>
#include <string>

namespace lwf::rt {

enum class PoolType : uint32_t { kNonPaged = 0, kNonPagedNx = 512 };
enum class PoolPriority : uint32_t { kLow = 0, kNormal = 16, kHigh = 32 };

// A pool tag as it appears in a pool dump: the first character in the low byte.
constexpr uint32_t PoolTag(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}
std::string PoolTagText(uint32_t tag);

// Null when the pool has no such block (or the allocation was set to fail). The
// block's bytes are undefined; AllocatePoolZeroed gives zeroed ones.
void* AllocatePool(PoolType type, size_t size, uint32_t tag, PoolPriority priority);
void* AllocatePoolZeroed(PoolType type, size_t size, uint32_t tag, PoolPriority priority);
// Frees a block; a block not allocated, or allocated with another tag, aborts.
void FreePool(void* block, uint32_t tag);

struct PoolUse {
    size_t blocks = 0;
    size_t bytes = 0;
};

class PoolLedger {
public:
    static PoolUse Outstanding(uint32_t tag);
    static size_t OutstandingBlocks();  // of every tag
    // The pool type of the last allocation of tag (kNonPaged when none was made).
    static PoolType LastType(uint32_t tag);
    // The n-th allocation of tag from now on (1 = the next) fails; 0 clears it.
    static void FailAllocation(uint32_t tag, int n);
    // Forgets failures and last types (not the outstanding blocks).
    static void ResetInjections();
};

}  // namespace lwf::rt
