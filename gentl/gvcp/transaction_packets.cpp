/*
 * Turns a request into a ready datagram in three steps: check that it fits one command, let Header
 * clear the buffer and write the header, then place the payload words behind it. Addresses and
 * counts go out in big-endian order. DescribeAck is the counterpart for answers and renders a
 * received header as text.
 */
#include "gentl/gvcp/transaction_packets.h"

#include <cstdio>
#include <cstring>

namespace GenTL {

namespace {

// Clearing the whole buffer first is what leaves padding and unwritten payload bytes zero. The
// length field has 16 bits, so callers must bound payload before this call.
void Header(uint16_t command, uint16_t reqId, uint32_t payload, GvcpCommand* out) {
    out->bytes.fill(0);
    GvcpCommandHeader h;
    h.flags = kGvcpFlagAckRequired;
    h.command = command;
    h.length = static_cast<uint16_t>(payload);
    h.reqId = reqId;
    EncodeCommandHeader(h, out->bytes.data());
    out->size = kGvcpHeaderSize + payload;
}

// The longest text, "0xffffffff", takes 11 bytes with its terminator and fits buf.
std::string Hex(uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

}  // namespace

// For first 0xa00 and count 2 the payload is 8 bytes, holding 0xa00 and 0xa04.
bool EncodeReadRegCommand(uint16_t reqId, uint32_t first, uint64_t count, GvcpCommand* out) {
    if (count > kMaxReadRegCount) return false;
    Header(kGvcpReadRegCmd, reqId, static_cast<uint32_t>(4 * count), out);
    for (uint64_t i = 0; i < count; ++i)
        WriteBe32(out->bytes.data() + kGvcpHeaderSize + 4 * i, static_cast<uint32_t>(first + 4 * i));
    return true;
}

bool EncodeWriteRegCommand(uint16_t reqId, uint32_t first, const uint32_t* values, uint64_t count, bool rawValues,
                           GvcpCommand* out) {
    if (count > kMaxWriteRegCount || (count > 0 && !values)) return false;
    Header(kGvcpWriteRegCmd, reqId, static_cast<uint32_t>(8 * count), out);
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* pair = out->bytes.data() + kGvcpHeaderSize + 8 * i;
        WriteBe32(pair, static_cast<uint32_t>(first + 4 * i));
        if (rawValues)
            std::memcpy(pair + 4, &values[i], 4);
        else
            WriteBe32(pair + 4, values[i]);
    }
    return true;
}

bool EncodeReadMemCommand(uint16_t reqId, uint32_t address, uint32_t byteCount, GvcpCommand* out) {
    if (byteCount > kGvcpMaxMemPayload || byteCount % 4 != 0) return false;
    Header(kGvcpReadMemCmd, reqId, 8, out);
    WriteBe32(out->bytes.data() + 8, address);
    // The count sits in the last two payload bytes; bytes 12 and 13 stay zero from Header.
    WriteBe16(out->bytes.data() + 14, static_cast<uint16_t>(byteCount));
    return true;
}

bool EncodeWriteMemCommand(uint16_t reqId, uint32_t address, const void* data, uint64_t size, GvcpCommand* out) {
    if (size > kGvcpMaxMemPayload || (size > 0 && !data)) return false;
    // Five data bytes round up to 8, so the length field becomes 12.
    const auto rounded = static_cast<uint32_t>(RoundUpToMultipleOf4(size));
    Header(kGvcpWriteMemCmd, reqId, 4 + rounded, out);
    WriteBe32(out->bytes.data() + 8, address);
    if (size > 0) std::memcpy(out->bytes.data() + 12, data, static_cast<size_t>(size));  // padding stays 0
    return true;
}

std::string DescribeAck(uint32_t address, const GvcpAckHeader& ack) {
    return "address: " + Hex(address) + ", ACK = " + Hex(ack.answer) + ", status = " + Hex(ack.status) +
           ", ack_id = " + Hex(ack.ackId) + ", length = " + Hex(ack.length);
}

}  // namespace GenTL
