// Action commands to one opened device.
#include <mutex>
#include <string>

#include "gentl/api/raise.h"
#include "gentl/gvcp/ack_pending.h"
#include "gentl/gvcp/command_packets.h"
#include "gentl/gvcp/gvcp_codes.h"
#include "gentl/gvcp/gvcp_packet.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/gvcp/request_id.h"

namespace GenTL {

namespace {

constexpr const char* kFunction = "GenTL::HALGev::SendActionCommand";
constexpr int32_t kActionTimeoutMs = 2000;
constexpr uint32_t kActionReceiveSize = kGvcpHeaderSize + 4;  // room for a PENDING_ACK
constexpr unsigned kMaxSkipped = 16;                          // datagrams of other senders

std::string Describe(const GvcpAckHeader& h) {
    return "\tACK    = " + GetGvcpCommandName(h.answer) + "\n\tstatus = " + GetGvcpStatusName(h.status) +
           "\n\tack_id = " + std::to_string(h.ackId) + "\n\nlength = " + std::to_string(h.length);
}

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

GC_ERROR HALGev::SendActionCommand(DeviceHandle* d, uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                                   uint64_t scheduledTime) {
    if (!d || !d->socket) return GENTL_RAISE(kFunction, GC_ERR_INVALID_HANDLE, "failed to cast phDevice to DeviceHandle*");
    std::lock_guard<std::mutex> transaction(d->transactionLock);
    const uint16_t reqId = NextRequestId(d->requestId);
    const SmallGvcpCommand cmd = EncodeActionCommand(reqId, deviceKey, groupKey, groupMask, scheduledTime);
    CommSocket& s = *d->socket;
    GC_ERROR rc = s.Send(cmd.bytes.data(), cmd.size, 0);
    if (rc != GC_ERR_SUCCESS) return GENTL_RAISE(kFunction, rc, "sending action command via socket failed");
    int32_t previous = 0;
    rc = s.SetTimeout(kActionTimeoutMs, &previous);
    if (rc != GC_ERR_SUCCESS) return GENTL_RAISE(kFunction, rc, "setting timeout via socket failed");
    RestoreTimeout restore(s, previous);

    uint32_t savedMs = 0;
    unsigned skipped = 0;
    uint8_t ack[kActionReceiveSize];
    for (;;) {
        ReceivedDatagram got;
        rc = s.Receive(ack, sizeof ack, false, &got);
        if (rc != GC_ERR_SUCCESS)
            return GENTL_RAISE(kFunction, rc, "receiving action command acknowledgment via socket failed");
        if (!(got.from == s.Remote())) {
            hal_log::Warning(std::string(kFunction) + " skipped a datagram from " + got.from.ToString());
            if (++skipped > kMaxSkipped)
                return GENTL_RAISE(kFunction, GC_ERR_TIMEOUT,
                                   "receiving action command acknowledgment via socket failed");
            continue;
        }
        if (CheckAckPending(d, ack, got.length, &savedMs)) continue;
        GvcpAckHeader a;
        const bool decoded = DecodeAckHeader(ack, got.length, &a);
        if (decoded && a.answer == kGvcpActionAck && a.status == kGevStatusSuccess && a.ackId == reqId &&
            a.length == 0) {
            ResetTimeout(d, savedMs);
            return GC_ERR_SUCCESS;
        }
        return GENTL_RAISE(kFunction, GC_ERR_INVALID_VALUE,
                           "received an invalid action command acknowledgment.\n" + Describe(a));
    }
}

}  // namespace GenTL
