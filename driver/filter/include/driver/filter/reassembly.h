#pragma once
// In-driver GVSP reassembly: the packets of an assembling stream go straight from
// the received frame into the locked caller memory of the request that holds
// their block; the requests complete strictly in the order their blocks were
// taken, and lost packets are asked for again (packet_resend.h).
//
// Block rules: a packet of a block no buffer holds takes the oldest queued
// request when its block is not older than the one expected; a block that
// finishes without a leader gives its request back to the tail of the queue; a
// finished block waits for every older one.
//
// Threads: the receive path at dispatch level (any number of receive threads),
// under the instance's stream-list lock and the stream lock; the timers and the
// cancel of an in-progress request under the stream lock.

#include <cstdint>

#include "driver/filter/filter_instance.h"
#include "driver/filter/stream_assembly.h"
#include "driver/runtime/net_buffer.h"
#include "driver/runtime/request.h"

namespace lwf {

enum BlockOrder : int { kSameBlock = 0, kNewerBlock = 1, kOlderBlock = 2 };

// Whether candidate is newer or older than reference: 16-bit ids wrap past 0xFFFF
// to 1, 64-bit ids modulo 2^64, each newer within half its range.
int IsNewerBlockId(uint64_t candidate, uint64_t reference, uint8_t extendedIds);
// The block id that follows id; 0 is never one.
uint64_t NextBlockId(uint64_t id, uint8_t extendedIds);
// Whether packet id's bit is set; false outside the bitmap or without one.
bool IsPacketReceived(const uint8_t* bitmap, uint32_t length, uint32_t packetId);

// A relative due time for a one-shot timer, in the platform's 100-ns units.
inline int64_t DueIn(uint32_t ms) { return -static_cast<int64_t>(ms) * 10000; }

// Steps of a stream packet, with the stream-list, stream and buffer locks held: the
// stream matched the frame's source and port. The packet is consumed whatever
// becomes of it.
void HandleStreamPacket(FilterInstance* instance, AssemblyStream* stream, rt::NetBuffer* nb);

// Completes, or gives back to the queue, every finished buffer at the head of the
// stream's in-progress list; called with the stream lock held (not the buffer lock).
void CompleteBuffers(AssemblyStream* stream);

// The cancel routine of an in-progress request.
void CancelInProgressBuffer(rt::DeviceObject* device, rt::Request* request);

}  // namespace lwf
