#pragma once
// Packet resend requests and the timers of a block in assembly. The driver sends
// a camera's PACKETRESEND_CMD itself, from the stream's template (62 bytes, or 70
// with 64-bit block ids), and three one-shot timers pace a block: the
// inter-packet timer notices a quiet block and asks once for its tail or ends it,
// the expiry timer bounds its life, and each request's own timer repeats it while
// retries remain.
//
// Threads: the timer functions at dispatch level on the runtime's timer thread;
// each takes the stream lock first. FirePacketResend takes only the instance lock,
// to count its frame, and may be called under the stream and buffer locks.

#include <cstdint>

#include "driver/filter/filter_instance.h"
#include "driver/filter/stream_assembly.h"

namespace lwf {

// Builds and sends one resend frame for packets first to last of block blockId.
// Nothing is sent while the instance does not run; a frame that cannot be
// allocated is dropped (a request's timer sends it again).
void FirePacketResend(AssemblyStream* stream, FilterInstance* instance, uint64_t blockId, uint32_t firstPacketId,
                      uint32_t lastPacketId, uint8_t extendedIds);

// A new request of buffer's block, tracked on its entry list with its timer set;
// null (nothing tracked) when the entry or its timer cannot be had, the latter
// logged as timerFailure. The caller sends the request. Under the stream lock.
PacketResendEntry* TrackPacketResend(AssemblyStream* stream, AssemblyBuffer* buffer, uint64_t blockId,
                                     uint32_t firstPacketId, uint32_t lastPacketId, const char* timerFailure);

// The timer functions; context: the AssemblyBuffer (the first two) or the
// PacketResendEntry.
void NextPacketTimer(void* context);
void BufferTimerExpiryHandlerAssembly(void* context);
void PacketResendRequestTimer(void* context);

}  // namespace lwf
