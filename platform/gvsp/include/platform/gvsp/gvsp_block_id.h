#pragma once
// The block-id order every GVSP receiver shares, the driver's included, and the only
// block-id comparisons they make. Block id 0 is never valid. The standard form keeps
// 16-bit ids in 64-bit variables and corrects a wrap by 0xFFFF (not 0x10000), because
// it skips id 0; the extended form compares 64-bit ids. A candidate is newer than a
// reference within half the id range, older within the other half.

#include <cstdint>

namespace tavric::gvsp {

// The block id after b: b + 1, or 1 when that passes 0xFFFF (standard form) or wraps
// to 0 (extended form).
constexpr uint64_t NextBlockId(uint64_t b, bool extendedId) {
    const uint64_t next = b + 1;
    if (extendedId) return next == 0 ? 1 : next;
    return next > 0xFFFF ? 1 : next;
}

// Whether b is older than the expected id e (a straggler of a finished block). The
// same id is never older.
constexpr bool IsOlderBlockId(uint64_t b, uint64_t e, bool extendedId) {
    if (b == e) return false;
    if (extendedId) return e - b < 0x7FFFFFFFFFFFFFFFULL;
    uint64_t d = e - b;
    if (e < b) d += 0xFFFF;
    return d < 0x7FFF;
}

enum class Order { kSame, kNewer, kOlder };

constexpr Order CompareBlockIds(uint64_t candidate, uint64_t reference, bool extendedId) {
    if (candidate == reference) return Order::kSame;
    return IsOlderBlockId(candidate, reference, extendedId) ? Order::kOlder : Order::kNewer;
}

// The gap from the last finished block id l to b: 1 for the next block, 0 for the
// same one. Id 0 is skipped across a wrap.
constexpr uint64_t BlockIdGap(uint64_t l, uint64_t b, bool extendedId) {
    if (b >= l) return b - l;
    return extendedId ? b - l - 1 : b - l + 0xFFFF;
}

// How many blocks b lies behind the expected id e when it is older; 0 otherwise.
constexpr uint64_t BlocksBehind(uint64_t b, uint64_t e, bool extendedId) {
    if (!IsOlderBlockId(b, e, extendedId)) return 0;
    if (extendedId || e > b) return e - b;
    return e - b + 0xFFFF;
}

// How many blocks b lies ahead of the expected id e when it is newer (1 for the next
// block); 0 otherwise.
constexpr uint64_t BlocksAhead(uint64_t b, uint64_t e, bool extendedId) {
    if (CompareBlockIds(b, e, extendedId) != Order::kNewer) return 0;
    return BlockIdGap(e, b, extendedId);
}

// Stragglers of blocks still in flight lie at most this far behind the expected id.
inline constexpr uint64_t kStragglerWindow = 1024;
// A camera's next block lies at most this far ahead of the expected id (the blocks
// lost whole in between); an id further ahead, or further behind than a straggler,
// moves the stream only once another packet of the camera's confirms it.
inline constexpr uint64_t kJumpWindow = 64;

// Whether b lies within the window the stream at e expects: a straggler close
// behind, e itself, or a block shortly ahead.
constexpr bool WithinWindow(uint64_t b, uint64_t e, bool extendedId) {
    switch (CompareBlockIds(b, e, extendedId)) {
        case Order::kSame:
            return true;
        case Order::kOlder:
            return BlocksBehind(b, e, extendedId) <= kStragglerWindow;
        case Order::kNewer:
            return BlocksAhead(b, e, extendedId) <= kJumpWindow;
    }
    return false;
}

// The gap the loss counters take from the last finished block id l to b: as
// BlockIdGap, but 1 when b is older than l (the camera started its ids again, which
// skipped nothing).
constexpr uint64_t CountedBlockIdGap(uint64_t l, uint64_t b, bool extendedId) {
    return IsOlderBlockId(b, l, extendedId) ? 1 : BlockIdGap(l, b, extendedId);
}

}  // namespace tavric::gvsp
