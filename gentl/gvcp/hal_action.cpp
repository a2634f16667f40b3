// Action commands to one opened device.
#include <mutex>
#include <string>

#include "gentl/api/raise.h"
#include "gentl/gvcp/command_packets.h"
#include "gentl/gvcp/gvcp_codes.h"
#include "gentl/gvcp/gvcp_packet.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/gvcp/request_id.h"
#include "gentl/gvcp/transaction_engine.h"

namespace GenTL {

namespace {

constexpr const char* kFunction = "GenTL::HALGev::SendActionCommand";
constexpr int32_t kActionTimeoutMs = 2000;

std::string Describe(uint32_t, const GvcpAckHeader& h) {
    return "\tACK    = " + GetGvcpCommandName(h.answer) + "\n\tstatus = " + GetGvcpStatusName(h.status) +
           "\n\tack_id = " + std::to_string(h.ackId) + "\n\nlength = " + std::to_string(h.length);
}

// Every failure is raised under the command's own name; a refused acknowledge is
// -1019 whatever its status.
GC_ERROR Finish(const TransactionEnd& end) {
    switch (end.kind) {
        case TransactionEnd::Kind::kSendFailed:
            return GENTL_RAISE(kFunction, end.code, "sending action command via socket failed");
        case TransactionEnd::Kind::kReceiveFailed:
        case TransactionEnd::Kind::kTimedOut:
            return GENTL_RAISE(kFunction, end.code, "receiving action command acknowledgment via socket failed");
        case TransactionEnd::Kind::kRefused:
            break;
    }
    return GENTL_RAISE(kFunction, GC_ERR_INVALID_VALUE,
                       "received an invalid action command acknowledgment.\n" + end.description);
}

constexpr TransactionTexts kActionTexts{
    kFunction,
    "GenTL::HALGev::SendActionCommand Send Failed",
    "GenTL::HALGev::SendActionCommand Receive Failed",
    nullptr,
    nullptr,
    nullptr,
    Finish,
    Describe,
};

// Gives the socket back the receive time-out it had before the action command, so
// the device's next register transactions wait their usual time.
class RestoreTimeout {
public:
    RestoreTimeout(CommSocket& s, int32_t previousMs) : s_(s), previousMs_(previousMs) {}
    ~RestoreTimeout() {
        if (previousMs_ <= 0) return;
        const GC_ERROR rc = s_.SetTimeout(previousMs_, nullptr);
        if (rc != GC_ERR_SUCCESS)
            hal_log::ErrorWithCode("GenTL::HALGev::SendActionCommand Couldn't reset Timeout, returned err", rc);
    }

private:
    CommSocket& s_;
    const int32_t previousMs_;
};

}  // namespace

// One attempt of 2000 ms; no connection bookkeeping (an unanswered action is no
// sign of a lost device).
GC_ERROR HALGev::SendActionCommand(DeviceHandle* d, uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                                   uint64_t scheduledTime) {
    if (!d || !d->socket)
        return GENTL_RAISE(kFunction, GC_ERR_INVALID_HANDLE, "failed to cast phDevice to DeviceHandle*");
    std::lock_guard<std::mutex> transaction(d->transactionLock);
    const SmallGvcpCommand cmd =
        EncodeActionCommand(NextRequestId(d->requestId), deviceKey, groupKey, groupMask, scheduledTime);
    CommSocket& s = *d->socket;
    int32_t previous = 0;
    const GC_ERROR rc = s.SetTimeout(kActionTimeoutMs, &previous);
    if (rc != GC_ERR_SUCCESS) return GENTL_RAISE(kFunction, rc, "setting timeout via socket failed");
    RestoreTimeout restore(s, previous);

    GvcpTransaction t;
    t.command = cmd.bytes.data();
    t.commandSize = cmd.size;
    t.ack = {AckSender::kPeer, kGvcpActionAck, 0};
    t.texts = &kActionTexts;
    uint8_t ack[kGvcpHeaderSize + 4];
    return RunTransaction(*d, t, ack, sizeof ack);
}

}  // namespace GenTL
