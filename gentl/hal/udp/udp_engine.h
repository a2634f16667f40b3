#pragma once
// What the UDP stream engine's units share: the steady clock in nanoseconds, the
// per-block packet bitmap, the block start and the engine's log lines.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include <vector>

#include "gentl/modules/buffer.h"
#include "platform/gvsp/gvsp_stream_position.h"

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
// The bits are set and cleared by the block's gvsp::Block, which the receive
// thread keeps (platform/gvsp/gvsp_block.h): its verdicts decide duplicates, the
// short last packet's claim and completion.

// A short packet the block's verdict gave back leaves the buffer's counts (the
// buffer lock held): its bytes, and one packet more missing.
void GiveBack(Buffer& b, uint32_t bytes);

// The payload per packet every payload of b's block is placed by (the buffer lock
// held): set by the header form of the block's first packet, so a block that mixes
// the two forms (taken where the stream reads the other form) keeps one layout.
uint32_t BlockPayloadPerPacket(Buffer& b, uint32_t packetSize, bool packetExtendedId);

// Where a receive thread's stream stands among the camera's blocks (the shared
// assembler's rules, gvsp_stream_position.h), and the datagram a far block id left
// held until the camera's next packet confirms it. The receive thread's own; it
// copies the expected id into the stream information for the other threads.
struct ReceivePosition {
    tavric::gvsp::StreamPosition position;
    std::vector<uint8_t> held;
};

// Whether a packet has the header form the stream negotiated: its extended-id flag
// is the stream's. In the other form the same bytes are other ids and another
// payload offset, so such a packet is no part of the stream's blocks.
inline bool OfNegotiatedHeaderForm(bool packetExtendedId, bool streamExtendedId) {
    return packetExtendedId == streamExtendedId;
}

// Resets what a block's first packet resets (the buffer lock held): the image fields,
// the assembly counters and flags, the bitmap (bitmapBytes zeroed at bitmap);
// incomplete until finalised.
void StartBlock(Buffer& buffer, uint64_t blockId, uint32_t packetsPerBlock, uint8_t* bitmap, uint32_t bitmapBytes);

// The buffer behind a handle of an in-flight list, null once it was revoked: the
// registry's check without HandleToBuffer's type check, which costs a per-datagram
// dynamic_cast (only buffer handles are ever put on those lists).
Buffer* InFlightBuffer(BUFFER_HANDLE hBuffer);

// Forgets the calling thread's stored error (the grab threads' receive failures
// would otherwise pile up in a stack nobody reads).
void DropStoredError();

// Log lines: info (400), debug (500) and error (200) through the GenTL logger, each
// also handed to the tap while one is set.
void LogInfo(const std::string& message);
void LogDebug(const std::string& message);
// Whether a debug line would go anywhere (checked before a per-packet line is built).
bool DebugEnabled();
void LogError(const std::string& message);
using Tap = std::function<void(int level, const std::string& message)>;
void SetTapForTesting(Tap tap);

}  // namespace GenTL::udp_engine
