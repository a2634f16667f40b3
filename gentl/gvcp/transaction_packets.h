#pragma once
// The acknowledged register and memory commands (READREG, WRITEREG, READMEM,
// WRITEMEM), built in fixed 548-byte buffers, and the text that describes a
// refused acknowledge in logs and error messages.

#include <array>
#include <cstdint>
#include <string>

#include "gentl/gvcp/gvcp_codes.h"
#include "gentl/gvcp/gvcp_packet.h"

namespace GenTL {

// A command datagram: the first size bytes of bytes go on the wire.
struct GvcpCommand {
    std::array<uint8_t, kGvcpMaxPacketSize> bytes{};
    uint32_t size = 0;
};

// How many registers or pairs one command holds.
inline constexpr uint64_t kMaxReadRegCount = kGvcpMaxPayload / 4;   // 135
inline constexpr uint64_t kMaxWriteRegCount = kGvcpMaxPayload / 8;  // 67

// Every builder sets flags 0x01 (acknowledge requested) and returns false, leaving
// *out unspecified, when the request does not fit one command.

// READREG_CMD for count consecutive registers from first (first + 4 * i).
bool EncodeReadRegCommand(uint16_t reqId, uint32_t first, uint64_t count, GvcpCommand* out);
// WRITEREG_CMD writing values[i] to first + 4 * i. The value words go on the wire
// converted to network order, or with rawValues exactly as they lie in memory.
bool EncodeWriteRegCommand(uint16_t reqId, uint32_t first, const uint32_t* values, uint64_t count, bool rawValues,
                           GvcpCommand* out);
// READMEM_CMD for byteCount bytes (a multiple of 4, at most 536).
bool EncodeReadMemCommand(uint16_t reqId, uint32_t address, uint32_t byteCount, GvcpCommand* out);
// WRITEMEM_CMD with size data bytes, zero-padded to the next multiple of 4 (at most
// 536 after padding).
bool EncodeWriteMemCommand(uint16_t reqId, uint32_t address, const void* data, uint64_t size, GvcpCommand* out);

// "address: 0xa00, ACK = 0x81, status = 0x8006, ack_id = 0x12, length = 0x4": the
// request's (first) address and the received header, lower-case hex, no padding.
std::string DescribeAck(uint32_t address, const GvcpAckHeader& ack);

}  // namespace GenTL
