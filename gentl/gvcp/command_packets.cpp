/*
 * Encodes the packet resend, force IP and action commands as ready-to-send datagrams. Each encoder
 * has Start fix the size and write the header, then puts its big-endian arguments at fixed offsets
 * counted from the start of the datagram. Bytes that an encoder does not write keep the value a
 * new SmallGvcpCommand gives them.
 */
#include "gentl/gvcp/command_packets.h"

#include "gentl/gvcp/gvcp_codes.h"
#include "gentl/gvcp/gvcp_packet.h"

namespace GenTL {

namespace {

// The length field counts only what follows the 8-byte header, so a 20-byte command carries length
// 12. size must be at least the header size, or the subtraction wraps.
SmallGvcpCommand Start(uint8_t flags, uint16_t command, uint32_t size, uint16_t reqId) {
    SmallGvcpCommand c;
    c.size = size;
    GvcpCommandHeader h;
    h.flags = flags;
    h.command = command;
    h.length = static_cast<uint16_t>(size - kGvcpHeaderSize);
    h.reqId = reqId;
    EncodeCommandHeader(h, c.bytes.data());
    return c;
}

// High half first: 0x0102030405060708 is written as 0x01020304 and then 0x05060708.
void WriteBe64(uint8_t* out, uint64_t v) {
    WriteBe32(out, static_cast<uint32_t>(v >> 32));
    WriteBe32(out + 4, static_cast<uint32_t>(v));
}

}  // namespace

// The flag, the size and the place of the block id must change together, as the flag tells the
// device which layout to read. The short form has 16 bits for the id, so block 0x10005 is sent as
// 5; the extended form appends all 64 bits at offset 20.
SmallGvcpCommand EncodePacketResendCommand(uint16_t reqId, uint64_t blockId, uint32_t firstPacketId,
                                           uint32_t lastPacketId, bool extendedIds) {
    SmallGvcpCommand c = Start(extendedIds ? kGvcpFlagExtendedIds : 0, kGvcpPacketResendCmd,
                               extendedIds ? kPacketResendExtendedSize : kPacketResendSize, reqId);
    // Stream channel index 0 at 8.
    if (!extendedIds) WriteBe16(c.bytes.data() + 10, static_cast<uint16_t>(blockId));
    WriteBe32(c.bytes.data() + 12, firstPacketId);
    WriteBe32(c.bytes.data() + 16, lastPacketId);
    if (extendedIds) WriteBe64(c.bytes.data() + 20, blockId);
    return c;
}

SmallGvcpCommand EncodeForceIpCommand(uint16_t reqId, uint16_t macHigh, uint32_t macLow, uint32_t ip, uint32_t mask,
                                      uint32_t gateway) {
    SmallGvcpCommand c = Start(kGvcpFlagForceIpBroadcastAck, kGvcpForceIpCmd, kForceIpCommandSize, reqId);
    WriteBe16(c.bytes.data() + 10, macHigh);
    WriteBe32(c.bytes.data() + 12, macLow);
    WriteBe32(c.bytes.data() + 28, ip);
    WriteBe32(c.bytes.data() + 44, mask);
    WriteBe32(c.bytes.data() + 60, gateway);
    return c;
}

SmallGvcpCommand EncodeActionCommand(uint16_t reqId, uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                                     uint64_t scheduledTime) {
    // A time of 0 means "act at once", so it cannot be sent as a scheduled time.
    const bool scheduled = scheduledTime != 0;
    SmallGvcpCommand c = Start(scheduled ? kGvcpFlagAckRequired | kGvcpFlagActionScheduled : kGvcpFlagAckRequired,
                               kGvcpActionCmd, scheduled ? kActionCommandScheduledSize : kActionCommandSize, reqId);
    WriteBe32(c.bytes.data() + 8, deviceKey);
    WriteBe32(c.bytes.data() + 12, groupKey);
    WriteBe32(c.bytes.data() + 16, groupMask);
    if (scheduled) WriteBe64(c.bytes.data() + 20, scheduledTime);
    return c;
}

}  // namespace GenTL
