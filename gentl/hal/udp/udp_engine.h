#pragma once
// What the UDP stream engine's units share: the steady clock in nanoseconds, the
// per-block packet bitmap, the block start and the engine's log lines.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "gentl/modules/buffer.h"

namespace GenTL::udp_engine {

inline int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
inline int64_t MsToNs(uint32_t ms) { return int64_t(ms) * 1000000; }

// The system time in 100-ns units since 1601-01-01.
uint64_t SystemTime100ns();

// ---- Packet bitmap: bit (0x80 >> (p & 7)) of byte p >> 3; ids beyond it never marked ----
// The bitmap memory belongs to the engine (the state machine's resets only forget
// the pointer): the buffer points at it while its block is assembled.
inline uint32_t BitmapBytes(uint32_t packets) { return (packets + 7) / 8; }
void FreeBitmap(Buffer& buffer);  // forgets the pointer
inline bool BitSet(const Buffer& b, uint32_t p) {
    return b.packetBitmap && (p >> 3) < b.packetBitmapSize && (b.packetBitmap[p >> 3] & (0x80u >> (p & 7)));
}
inline void MarkBit(Buffer& b, uint32_t p) {
    if (b.packetBitmap && (p >> 3) < b.packetBitmapSize) b.packetBitmap[p >> 3] |= uint8_t(0x80u >> (p & 7));
}

// Resets what a block's first packet resets (the buffer lock held): the image fields,
// the assembly counters and flags, the bitmap (bitmapBytes zeroed at bitmap);
// incomplete until finalised.
void StartBlock(Buffer& buffer, uint64_t blockId, uint32_t packetsPerBlock, uint8_t* bitmap, uint32_t bitmapBytes);

// Forgets the calling thread's stored error (the grab threads' receive failures
// would otherwise pile up in a stack nobody reads).
void DropStoredError();

// Log lines: info (400), debug (500) and error (200) through the GenTL logger, each
// also handed to the tap while one is set.
void LogInfo(const std::string& message);
void LogDebug(const std::string& message);
void LogError(const std::string& message);
using Tap = std::function<void(int level, const std::string& message)>;
void SetTapForTesting(Tap tap);

}  // namespace GenTL::udp_engine
