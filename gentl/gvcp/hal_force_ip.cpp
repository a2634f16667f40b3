// ForceIP: a new address for the camera with a given MAC address, broadcast on one
// host interface.
#include <string>

#include "gentl/api/raise.h"
#include "gentl/gvcp/ack_pending.h"
#include "gentl/gvcp/command_packets.h"
#include "gentl/gvcp/gvcp_codes.h"
#include "gentl/gvcp/gvcp_packet.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/gvcp/request_id.h"
#include "gentl/log/format_string.h"

namespace GenTL {

namespace {

constexpr const char* kFunction = "GenTL::HALGev::ForceIP";
constexpr int32_t kForceIpTimeoutMs = 2000;
// Room for a PENDING_ACK (12 bytes); the FORCEIP_ACK itself is 8.
constexpr uint32_t kForceIpReceiveSize = kGvcpHeaderSize + 4;
// Datagrams not from a GVCP port skipped before the wait counts as timed out.
constexpr unsigned kMaxSkipped = 16;

std::string Describe(const GvcpAckHeader& h) {
    return ", ACK = " + std::to_string(h.answer) + ", status = " + std::to_string(h.status) +
           ", ack_id = " + std::to_string(h.ackId) + ", length = " + std::to_string(h.length);
}

}  // namespace

// Uses the interface socket without a lock: no discovery may run on the same
// interface meanwhile. The socket keeps the 2000 ms time-out afterwards.
GC_ERROR HALGev::ForceIP(AdapterHandle* h, uint16_t macHigh, uint32_t macLow, uint32_t ip, uint32_t mask,
                         uint32_t gateway) {
    if (!h || !h->socket) return GENTL_RAISE(kFunction, GC_ERR_INVALID_HANDLE, "failed to cast phAdapter to AdapterHandle*");
    const uint16_t reqId = NextRequestId(h->requestId);
    const SmallGvcpCommand cmd = EncodeForceIpCommand(reqId, macHigh, macLow, ip, mask, gateway);
    GC_ERROR rc = h->socket->Send(cmd.bytes.data(), cmd.size, 0);
    if (rc != GC_ERR_SUCCESS) {
        hal_log::ErrorWithCode("GenTL::HALGev::ForceIP Send Failed", rc);
        return GENTL_CHAIN(kFunction, rc, ErrorCodeToName(rc));
    }
    int32_t previous = 0;
    rc = h->socket->SetTimeout(kForceIpTimeoutMs, &previous);
    if (rc != GC_ERR_SUCCESS) {
        hal_log::ErrorWithCode(FormatString("GenTL::HALGev::ForceIp SetTimeout Failed setting timout {0} with err",
                                            {std::to_string(kForceIpTimeoutMs).c_str()}),
                               rc);
        return GENTL_CHAIN(kFunction, rc, ErrorCodeToName(rc));
    }

    uint32_t savedMs = 0;
    unsigned skipped = 0;
    uint8_t ack[kForceIpReceiveSize];
    for (;;) {
        ReceivedDatagram got;
        rc = h->socket->Receive(ack, sizeof ack, false, &got);
        if (rc != GC_ERR_SUCCESS) {
            hal_log::ErrorWithCode("GenTL::HALGev::ForceIp Receive Failed", rc);
            return GENTL_CHAIN(kFunction, rc, ErrorCodeToName(rc));
        }
        // Cameras answer from their GVCP port, at whatever address they have.
        if (got.from.HostPort() != kGvcpPort) {
            hal_log::Warning(std::string(kFunction) + " skipped a datagram from " + got.from.ToString());
            if (++skipped > kMaxSkipped) {
                hal_log::ErrorWithCode("GenTL::HALGev::ForceIp Receive Failed", GC_ERR_TIMEOUT);
                return GENTL_RAISE(kFunction, GC_ERR_TIMEOUT, ErrorCodeToName(GC_ERR_TIMEOUT));
            }
            continue;
        }
        if (CheckAckPending(h, ack, got.length, &savedMs)) continue;
        GvcpAckHeader a;
        const bool decoded = DecodeAckHeader(ack, got.length, &a);
        if (decoded && a.answer == kGvcpForceIpAck && a.status == kGevStatusSuccess && a.ackId == reqId &&
            a.length == 0) {
            ResetTimeout(h, savedMs);
            return GC_ERR_SUCCESS;
        }
        const std::string description = Describe(a);
        hal_log::ErrorWithCode("GenTL::HALGev::ForceIp Ack is invalid", GC_ERR_INVALID_VALUE);
        hal_log::Error(description);
        return GENTL_RAISE(kFunction, GC_ERR_INVALID_VALUE, description);
    }
}

}  // namespace GenTL
