#pragma once
// GVCP framing: the 8-byte command and acknowledge headers, the checks a received
// acknowledge must pass before it is believed, and a decoded text of any GVCP
// datagram for trace logs. Every decoder takes the number of bytes actually
// received and never reads past it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ipv4.h"

namespace GenTL {

inline constexpr uint8_t kGvcpFlagAckRequired = 0x01;
inline constexpr uint8_t kGvcpFlagDiscoveryBroadcastAck = 0x10;  // DISCOVERY_CMD only
inline constexpr uint8_t kGvcpFlagExtendedIds = 0x10;            // PACKETRESEND_CMD only

struct GvcpCommandHeader {
    uint8_t flags = 0;
    uint16_t command = 0;
    uint16_t length = 0;  // payload bytes after the header
    uint16_t reqId = 0;
};

struct GvcpAckHeader {
    uint16_t status = 0;
    uint16_t answer = 0;
    uint16_t length = 0;  // payload bytes after the header
    uint16_t ackId = 0;
};

// Writes the 8 header bytes (key 0x42 first) to out.
void EncodeCommandHeader(const GvcpCommandHeader& h, uint8_t* out);
// False when fewer than 8 bytes were received or the key is not 0x42.
bool DecodeCommandHeader(const uint8_t* data, size_t received, GvcpCommandHeader* h);
// False when fewer than 8 bytes were received.
bool DecodeAckHeader(const uint8_t* data, size_t received, GvcpAckHeader* h);

// True when the datagram is a PENDING_ACK with its time field; *ms gets the
// announced time to completion.
bool DecodePendingAck(const uint8_t* data, size_t received, uint16_t* ms);

// Big-endian field access, bounds-checked against the received length.
bool ReadBe16(const uint8_t* data, size_t received, size_t offset, uint16_t* value);
bool ReadBe32(const uint8_t* data, size_t received, size_t offset, uint32_t* value);
void WriteBe16(uint8_t* out, uint16_t value);
void WriteBe32(uint8_t* out, uint32_t value);

// What a received datagram is, seen as the acknowledge of one command.
enum class AckVerdict {
    kAccepted,       // header readable, whole payload present, right sender
    kTooShort,       // fewer than 8 bytes, or fewer than 8 + length field
    kForeignSender,  // not from the device's address and port
};

// Checks size and sender of a datagram that should acknowledge a command sent to
// expectedPeer; on kAccepted *h holds the decoded header. Request id and answer code
// are the caller's to check (a PENDING_ACK may stand in for the awaited answer).
AckVerdict CheckAckDatagram(const uint8_t* data, size_t received, const tavric::platform::Ipv4Endpoint& from,
                            const tavric::platform::Ipv4Endpoint& expectedPeer, GvcpAckHeader* h);
const char* AckVerdictName(AckVerdict v);

// READREG_CMD with acknowledge requested for the given register addresses.
std::vector<uint8_t> BuildReadRegCommand(uint16_t reqId, const std::vector<uint32_t>& addresses);

// One-line decoded text of a GVCP datagram (command or acknowledge), for trace logs:
// "READREG_CMD flags=0x01 len=4 id=2 [0x00000938]".
std::string GvcpPacketToString(const uint8_t* data, size_t received);

}  // namespace GenTL
