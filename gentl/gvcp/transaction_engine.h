#pragma once
// The engine behind every acknowledged register and memory transaction: one
// command, sent again with the same request id after each time-out, up to
// maxRetries + 1 attempts; PENDING_ACKs lengthen the wait of an attempt; datagrams
// from other senders and acknowledges of other requests are skipped; the first
// acknowledge that matches the request decides the result.
//
// Threads: holds the device's transactionLock for the whole transaction; takes its
// stateLock (inside) only through the DeviceHandle state operations.

#include <cstdint>

#include "gentl/api/gc_error.h"
#include "gentl/gvcp/transaction_packets.h"

namespace GenTL {

class DeviceHandle;

// A matching acknowledge that carries another acknowledge code.
inline constexpr GC_ERROR kGcErrUnexpectedAnswer = -9998;

// How many datagrams that are not this request's answer (other senders, other
// request ids, unreadable datagrams) one attempt skips before it counts as timed
// out, so that stray traffic cannot keep a transaction waiting without end.
inline constexpr unsigned kMaxSkippedPerAttempt = 16;

// The operation's own texts for its logs and its final error.
struct TransactionTexts {
    const char* function;       // qualified name, for prefixed error lines
    const char* sendFailed;     // logged with the send code
    const char* receiveFailed;  // logged with the receive code
    const char* ackInvalid;     // logged with -1019
    const char* foreignId;      // "{0}" = req_id sent, "{1}" = ack_id received; null: none
    // Stored as "<finalText>-1019 : <description>"; null: the description alone is
    // added on top of the thread's error, prefixed, and every failed send or receive
    // adds its own line on top as well.
    const char* finalText;
};

// What a valid acknowledge is.
struct AckExpectation {
    uint16_t answer = 0;       // acknowledge code
    uint16_t length = 0;       // length field
    uint32_t receiveSize = 0;  // bytes received at most (larger datagrams fail)
    bool checkIndex = false;   // WRITEMEM_ACK: the index at 10 ...
    uint16_t index = 0;        // ... must equal this
};

// Runs cmd (whose req_id is reqId) on device. address names the request in the
// acknowledge description. On 0, ack (at least expect.receiveSize bytes) holds the
// accepted acknowledge. On failure the final error is recorded as texts says.
GC_ERROR RunTransaction(DeviceHandle& device, uint64_t maxRetries, const GvcpCommand& cmd, uint16_t reqId,
                        uint32_t address, const AckExpectation& expect, const TransactionTexts& texts, uint8_t* ack);

// maxRetries + 1, saturating at the largest count.
uint64_t AttemptsForRetries(uint64_t maxRetries);

}  // namespace GenTL
