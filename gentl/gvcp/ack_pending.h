#pragma once
// PENDING_ACK handling shared by every acknowledged command: a camera that needs
// longer announces the time to completion, and the waiting side lengthens its
// receive time-out for that attempt, then puts the saved time-out back.
//
// Threads: uses only the handle's socket, under whatever lock the caller holds for it.

#include <cstddef>
#include <cstdint>

namespace GenTL {

struct HandleBase;

// True when the datagram (received bytes) is a PENDING_ACK, whatever its ack_id.
// Then the socket's receive time-out becomes the announced time to completion,
// and *savedMs, when still 0, receives the time-out in force before (so only the
// first PENDING_ACK of an attempt saves). An announced time of 0 leaves the
// time-out as it is: the wait stays bounded by the current one.
bool CheckAckPending(HandleBase* handle, const uint8_t* packet, size_t received, uint32_t* savedMs);

// Puts savedMs back as the socket's receive time-out; nothing when it is 0. A
// failure is logged and recorded for the thread, never returned.
void ResetTimeout(HandleBase* handle, uint32_t savedMs);

}  // namespace GenTL
