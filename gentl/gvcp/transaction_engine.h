#pragma once
// The engine behind every acknowledged GVCP command (register and memory
// transactions, action commands, ForceIP; later heartbeat and message-channel work):
// one command, sent again with the same request id after each time-out, up to the
// given number of attempts. Each attempt waits for the one acknowledge that answers
// it:
//   - datagrams from another sender, larger than the answer can be (oversized or
//     padded), shorter than a header, or acknowledging another request are skipped
//     (logged decoded at verbose level);
//   - a PENDING_ACK lengthens the attempt's wait by its announced time, but only
//     with the request's id and from the request's peer, and never beyond the
//     attempt's own deadline: the time-out plus the pending cap (the producer's own
//     time-out limit, 10 s). A camera asking for more is logged and capped;
//   - stray traffic never lengthens a wait: an attempt ends at its deadline however
//     many datagrams arrive, so a transaction ends within
//     attempts x (time-out + pending cap);
//   - the first acknowledge of the request with the right answer code decides: an
//     error status by its status, whatever its length; a success by its length and
//     (WRITEMEM) index.
//
// Threads: holds the transaction's lock (a device's transactionLock) for the whole
// transaction when one is given; takes the device's stateLock (inside) only through
// the DeviceHandle state operations.
// Failures: the final error is stored for the calling thread as the texts say.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "gentl/api/gc_error.h"
#include "gentl/gvcp/gvcp_packet.h"
#include "gentl/gvcp/gvcp_settings.h"

namespace GenTL {

class DeviceHandle;
struct HandleBase;

// A matching acknowledge that carries another acknowledge code.
inline constexpr GC_ERROR kGcErrUnexpectedAnswer = -9998;

// The longest a PENDING_ACK may lengthen one attempt: the producer's time-out limit.
inline constexpr std::chrono::milliseconds kMaxPendingExtension{kGvcpTimeoutLimitMs};

// How a failed command ended, for its texts' finish function.
struct TransactionEnd {
    enum class Kind { kSendFailed, kReceiveFailed, kTimedOut, kRefused };
    Kind kind = Kind::kTimedOut;
    GC_ERROR code = GC_ERR_TIMEOUT;
    bool haveAck = false;  // ack holds the last refused acknowledge of the request
    GvcpAckHeader ack;
    std::string description;  // of that acknowledge ("" when none)
};

// The operation's own texts for its logs and its final error.
struct TransactionTexts {
    const char* function;       // qualified name, for prefixed error lines
    const char* sendFailed;     // logged with the send code
    const char* receiveFailed;  // logged with the receive code
    const char* ackInvalid;     // logged with -1019 (with the description); null: not logged
    const char* foreignId;      // "{0}" = req_id sent, "{1}" = ack_id received; null: none
    // Stored as "<finalText>-1019 : <description>"; null: the description alone is
    // added on top of the thread's error, prefixed, and every failed send or receive
    // adds its own line on top as well.
    const char* finalText;
    // Stores the final error and returns the command's code; null: the rule above
    // (register and memory transactions).
    GC_ERROR (*finish)(const TransactionEnd& end) = nullptr;
    // The description of a refused acknowledge; null: DescribeAck.
    std::string (*describe)(uint32_t address, const GvcpAckHeader& ack) = nullptr;
};

// Who may send the acknowledge.
enum class AckSender {
    kPeer,      // exactly the socket's remote address and port
    kGvcpPort,  // any address, from the GVCP port (ForceIP: the camera answers from
                // whatever address it has)
};

// What the acknowledge of the command must be.
struct AckRule {
    AckSender sender = AckSender::kPeer;
    uint16_t answer = 0;      // acknowledge code
    uint16_t length = 0;      // length field of a success
    bool checkIndex = false;  // WRITEMEM_ACK: the index at 10 ...
    uint16_t index = 0;       // ... must equal this
};

// One acknowledged command, as RunTransaction runs it.
struct GvcpTransaction {
    const uint8_t* command = nullptr;  // the datagram of every attempt; its header holds the request id
    uint32_t commandSize = 0;
    AckRule ack;
    uint64_t attempts = 1;
    // The attempt's time-out is the socket's receive time-out when the transaction
    // starts (it is in force again when it ends).
    std::chrono::milliseconds pendingCap = kMaxPendingExtension;
    uint32_t address = 0;  // names the request in the acknowledge description
    const TransactionTexts* texts = nullptr;
    std::mutex* lock = nullptr;  // held for the whole transaction when set
    // When set: a failed send marks it disconnected, an answer clears its time-out
    // count and each attempt's time-out is counted.
    DeviceHandle* connection = nullptr;
};

// Runs t on handle's socket. On 0, ack (ackSize bytes of room) holds the accepted
// acknowledge and *received (when given) its length. On failure the final error is
// recorded as t.texts says.
GC_ERROR RunTransaction(HandleBase& handle, const GvcpTransaction& t, uint8_t* ack, uint32_t ackSize,
                        uint32_t* received = nullptr);

// maxRetries + 1, saturating at the largest count.
uint64_t AttemptsForRetries(uint64_t maxRetries);

}  // namespace GenTL
