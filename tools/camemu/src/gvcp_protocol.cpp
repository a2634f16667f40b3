/*
 * Translates GVCP codes for the control server: a command to its acknowledge code, codes to names
 * for traces, and a raw datagram to a CommandHeader. The functions keep no state between calls.
 * DecodeHeader comes first for a received datagram; the command it yields then goes to AckFor for
 * the answer's code and to ToString for the trace line.
 */
#include "gvcp_protocol.h"

#include <cstdio>

#include "wire.h"

namespace tavric::camemu::gvcp {

// Commands are listed one by one, so acknowledge codes and unknown codes give 0 as well.
// READREG_CMD 0x0080 gives 0x0081; PACKETRESEND_CMD is absent because it is served by the stream,
// not by an acknowledge.
uint16_t AckFor(uint16_t command) {
    switch (command) {
        case kDiscoveryCmd:
        case kForceIpCmd:
        case kReadRegCmd:
        case kWriteRegCmd:
        case kReadMemCmd:
        case kWriteMemCmd:
        case kEventCmd:
        case kEventDataCmd:
        case kActionCmd:
            return uint16_t(command + 1);
        default:
            return 0;
    }
}

// Returns string literals, so the pointer stays valid and is never null, which the printf calls
// rely on.
const char* CommandName(uint16_t command) {
    switch (command) {
        case kDiscoveryCmd:
            return "DISCOVERY_CMD";
        case kDiscoveryAck:
            return "DISCOVERY_ACK";
        case kForceIpCmd:
            return "FORCEIP_CMD";
        case kForceIpAck:
            return "FORCEIP_ACK";
        case kPacketResendCmd:
            return "PACKETRESEND_CMD";
        case kReadRegCmd:
            return "READREG_CMD";
        case kReadRegAck:
            return "READREG_ACK";
        case kWriteRegCmd:
            return "WRITEREG_CMD";
        case kWriteRegAck:
            return "WRITEREG_ACK";
        case kReadMemCmd:
            return "READMEM_CMD";
        case kReadMemAck:
            return "READMEM_ACK";
        case kWriteMemCmd:
            return "WRITEMEM_CMD";
        case kWriteMemAck:
            return "WRITEMEM_ACK";
        case kPendingAck:
            return "PENDING_ACK";
        case kEventCmd:
            return "EVENT_CMD";
        case kEventAck:
            return "EVENT_ACK";
        case kEventDataCmd:
            return "EVENTDATA_CMD";
        case kEventDataAck:
            return "EVENTDATA_ACK";
        case kActionCmd:
            return "ACTION_CMD";
        case kActionAck:
            return "ACTION_ACK";
        default:
            return "UNKNOWN";
    }
}

const char* StatusName(uint16_t status) {
    switch (status) {
        case kSuccess:
            return "SUCCESS";
        case kPacketResend:
            return "PACKET_RESEND";
        case kNotImplemented:
            return "NOT_IMPLEMENTED";
        case kInvalidParameter:
            return "INVALID_PARAMETER";
        case kInvalidAddress:
            return "INVALID_ADDRESS";
        case kWriteProtect:
            return "WRITE_PROTECT";
        case kBadAlignment:
            return "BAD_ALIGNMENT";
        case kAccessDenied:
            return "ACCESS_DENIED";
        case kBusy:
            return "BUSY";
        case kPacketUnavailable:
            return "PACKET_UNAVAILABLE";
        case kDataOverrun:
            return "DATA_OVERRUN";
        case kInvalidHeader:
            return "INVALID_HEADER";
        case kPacketNotYetAvailable:
            return "PACKET_NOT_YET_AVAILABLE";
        case kPacketRemovedFromMemory:
            return "PACKET_REMOVED_FROM_MEMORY";
        case kActionLate:
            return "ACTION_LATE";
        case kError:
            return "ERROR";
        default:
            return "UNKNOWN_STATUS";
    }
}

bool DecodeHeader(const uint8_t* data, size_t len, CommandHeader* header) {
    const wire::Reader r(data, len);
    // The size test has to come first, as the key byte is read only if it passes. On failure the
    // header is left untouched. The announced length is not compared with len here;
    // GvcpServer::Decide does that and answers with an error.
    if (!r.Has(0, kHeaderSize) || r.U8(0) != kKey) return false;
    header->flags = r.U8(1);
    header->command = r.U16(2);
    header->length = r.U16(4);
    header->req_id = r.U16(6);
    return true;
}

// The longest line, PACKETRESEND_CMD with full-width numbers, has 53 characters and fits the
// buffer.
std::string ToString(const CommandHeader& h) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s flags=0x%02x length=%u req_id=%u", CommandName(h.command), h.flags, h.length,
                  h.req_id);
    return buf;
}

}  // namespace tavric::camemu::gvcp
