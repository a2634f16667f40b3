// ForceIP: a new address for the camera with a given MAC address, broadcast on one
// host interface.
#include <string>

#include "gentl/api/raise.h"
#include "gentl/gvcp/command_packets.h"
#include "gentl/gvcp/gvcp_codes.h"
#include "gentl/gvcp/gvcp_packet.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/gvcp/request_id.h"
#include "gentl/gvcp/transaction_engine.h"
#include "gentl/log/format_string.h"

namespace GenTL {

namespace {

constexpr const char* kFunction = "GenTL::HALGev::ForceIP";
constexpr int32_t kForceIpTimeoutMs = int32_t(kLongestDiscoveryWaitMs);

std::string Describe(uint32_t, const GvcpAckHeader& h) {
    return ", ACK = " + std::to_string(h.answer) + ", status = " + std::to_string(h.status) +
           ", ack_id = " + std::to_string(h.ackId) + ", length = " + std::to_string(h.length);
}

// Send and receive failures add the code's name on top of the socket's error; a
// refused acknowledge is -1019 whatever its status.
GC_ERROR Finish(const TransactionEnd& end) {
    if (end.kind == TransactionEnd::Kind::kRefused)
        return GENTL_RAISE(kFunction, GC_ERR_INVALID_VALUE, end.description);
    return GENTL_CHAIN(kFunction, end.code, ErrorCodeToName(end.code));
}

constexpr TransactionTexts kForceIpTexts{
    kFunction,
    "GenTL::HALGev::ForceIP Send Failed",
    "GenTL::HALGev::ForceIp Receive Failed",
    "GenTL::HALGev::ForceIp Ack is invalid",
    nullptr,
    nullptr,
    Finish,
    Describe,
};

}  // namespace

// Uses the interface socket without a lock: no discovery may run on the same
// interface meanwhile. One attempt of 2000 ms; the socket keeps that time-out
// afterwards. The camera answers from its GVCP port at whatever address it has.
GC_ERROR HALGev::ForceIP(AdapterHandle* h, uint16_t macHigh, uint32_t macLow, uint32_t ip, uint32_t mask,
                         uint32_t gateway) {
    if (!h || !h->socket)
        return GENTL_RAISE(kFunction, GC_ERR_INVALID_HANDLE, "failed to cast phAdapter to AdapterHandle*");
    const SmallGvcpCommand cmd = EncodeForceIpCommand(NextRequestId(h->requestId), macHigh, macLow, ip, mask, gateway);
    const GC_ERROR rc = h->socket->SetTimeout(kForceIpTimeoutMs, nullptr);
    if (rc != GC_ERR_SUCCESS) {
        hal_log::ErrorWithCode(FormatString("GenTL::HALGev::ForceIp SetTimeout Failed setting timout {0} with err",
                                            {std::to_string(kForceIpTimeoutMs).c_str()}),
                               rc);
        return GENTL_CHAIN(kFunction, rc, ErrorCodeToName(rc));
    }
    GvcpTransaction t;
    t.command = cmd.bytes.data();
    t.commandSize = cmd.size;
    t.ack = {AckSender::kGvcpPort, kGvcpForceIpAck, 0};
    t.texts = &kForceIpTexts;
    uint8_t ack[kGvcpHeaderSize + 4];
    return RunTransaction(*h, t, ack, sizeof ack);
}

}  // namespace GenTL
