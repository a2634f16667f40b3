// Packet resend requests of the stream receivers: one unacknowledged command on the
// device's control socket.
#include <string>

#include "gentl/api/raise.h"
#include "gentl/gvcp/command_packets.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/gvcp/request_id.h"

namespace GenTL {

// Takes no lock: stream threads call it while register transactions run; the
// request id comes from the same atomic counter.
GC_ERROR HALGev::SendPacketResend(DeviceHandle* d, uint64_t blockId, uint32_t firstPacketId, uint32_t lastPacketId,
                                  bool extendedIds) {
    if (!d || !d->socket)
        return GENTL_RAISE("GenTL::HALGev::SendPacketResend", GC_ERR_INVALID_HANDLE,
                           "failed to cast phDevice to DeviceHandle*");
    const SmallGvcpCommand cmd =
        EncodePacketResendCommand(NextRequestId(d->requestId), blockId, firstPacketId, lastPacketId, extendedIds);
    const GC_ERROR rc = d->socket->Send(cmd.bytes.data(), cmd.size, 0);
    if (rc == GC_ERR_SUCCESS) return rc;
    hal_log::ErrorWithCode("GenTL::HALGev::SendPacketResend Failed", rc);
    return StoreError(rc, "GenTL::HALGev::SendPacketResend failed: " + std::to_string(rc));
}

}  // namespace GenTL
