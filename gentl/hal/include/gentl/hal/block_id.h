#pragma once
// The block-id rules every GVSP receiver shares, and the only block-id comparisons
// the receivers make. Block id 0 is never valid. The standard form keeps
// 16-bit ids in 64-bit variables and corrects a wrap by 0xFFFF (not 0x10000), because
// it skips id 0; the extended form compares 64-bit ids.

#include <cstdint>

namespace GenTL {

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

// How many blocks b lies behind the expected id e when it is older; 0 otherwise.
constexpr uint64_t BlocksBehind(uint64_t b, uint64_t e, bool extendedId) {
    if (!IsOlderBlockId(b, e, extendedId)) return 0;
    if (extendedId || e > b) return e - b;
    return e - b + 0xFFFF;
}

// Stragglers of blocks still in flight lie at most this far behind the expected id.
inline constexpr uint64_t kStragglerWindow = 1024;

// Whether a leader with the older id b starts the camera's blocks anew instead of
// being a straggler: it lies further behind than any block in flight can (a jump), or
// the stream has accepted nothing for longer than its block time-out (a camera that
// started its ids again, after a reboot say). Only a leader may start them anew.
constexpr bool LeaderRestartsBlockIds(uint64_t b, uint64_t e, bool extendedId, bool silentPastBlockTimeout) {
    return IsOlderBlockId(b, e, extendedId) &&
           (silentPastBlockTimeout || BlocksBehind(b, e, extendedId) > kStragglerWindow);
}

// The gap from the last finished block id l to b: 1 for the next block, 0 for the
// same one. Id 0 is skipped across a wrap.
constexpr uint64_t BlockIdGap(uint64_t l, uint64_t b, bool extendedId) {
    if (b >= l) return b - l;
    return extendedId ? b - l - 1 : b - l + 0xFFFF;
}

// The gap the loss counters take from the last finished block id l to b: as
// BlockIdGap, but 1 when b is older than l (the camera started its ids again, which
// skipped nothing).
constexpr uint64_t CountedBlockIdGap(uint64_t l, uint64_t b, bool extendedId) {
    return IsOlderBlockId(b, l, extendedId) ? 1 : BlockIdGap(l, b, extendedId);
}

}  // namespace GenTL
