/*
 * Lengthens a socket's timeout when the device answers that it needs more time, and restores it
 * afterwards. CheckAckPending leaves the earlier timeout in *savedMs, which the caller hands to
 * ResetTimeout; it must start at zero, which stands for nothing saved.
 */
#include "gentl/gvcp/ack_pending.h"

#include "gentl/api/raise.h"
#include "gentl/gvcp/gvcp_codes.h"
#include "gentl/gvcp/gvcp_packet.h"
#include "gentl/gvcp/hal_handles.h"
#include "gentl/gvcp/hal_log.h"

namespace GenTL {

namespace {
constexpr size_t kPendingTimeOffset = 10;  // u16 milliseconds to completion
}  // namespace

bool CheckAckPending(HandleBase* handle, const uint8_t* packet, size_t received, uint32_t* savedMs) {
    GvcpAckHeader h;
    if (!DecodeAckHeader(packet, received, &h) || h.answer != kGvcpPendingAck) return false;
    uint16_t pendingMs = 0;
    // A PENDING_ACK without its time field cannot lengthen anything: not believed.
    if (!ReadBe16(packet, received, kPendingTimeOffset, &pendingMs)) return false;
    // Still true: the packet was a pending answer, even if there is no timeout to change.
    if (pendingMs == 0 || !handle || !handle->socket) return true;

    int32_t previous = 0;
    const GC_ERROR rc = handle->socket->SetTimeout(pendingMs, &previous);
    if (rc != GC_ERR_SUCCESS) {
        previous = 0;
        GENTL_CHAIN("GenTL::HALGev::CheckAckPending", rc, ":IGNORABLE: failed to set timeout");
        hal_log::ErrorWithCode("GenTL::HALGev::ReadReg Couldn't set Ack pending Timeout, returned err", rc);
    }
    // Only the first value is kept. With 500 ms set and pending answers of 2000 and 3000, 500 is
    // saved and the later 2000 ignored.
    if (*savedMs == 0 && previous > 0) *savedMs = static_cast<uint32_t>(previous);
    return true;
}

void ResetTimeout(HandleBase* handle, uint32_t savedMs) {
    if (savedMs == 0 || !handle || !handle->socket) return;
    // Clamped because SetTimeout takes a signed value: 3000000000 becomes 2147483647.
    const int32_t t = savedMs > INT32_MAX ? INT32_MAX : static_cast<int32_t>(savedMs);
    const GC_ERROR rc = handle->socket->SetTimeout(t, nullptr);
    if (rc != GC_ERR_SUCCESS) {
        hal_log::ErrorWithCode("GenTL::HALGev::ResetTimeout Couldn't reset Timeout, returned err", rc);
        GENTL_CHAIN("GenTL::HALGev::ResetTimeout", rc, "failed to reset timeout for device socket");
    }
}

}  // namespace GenTL
