#pragma once
// GVCP message codes, flags and status codes of the GigE Vision 2.x control
// protocol, as the camera side uses them.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavric::camemu::gvcp {

constexpr uint8_t kKey = 0x42;           // first byte of every command
constexpr size_t kHeaderSize = 8;        // command and acknowledge headers
constexpr size_t kMaxPayload = 540;      // largest GVCP payload (576 - IP - UDP - header)
constexpr size_t kMaxMemoryBlock = 536;  // READMEM / WRITEMEM data limit

// Command flags (byte 1 of a command header).
constexpr uint8_t kFlagAckRequired = 0x01;
constexpr uint8_t kFlagDiscoveryBroadcastAck = 0x10;
constexpr uint8_t kFlagExtendedIds = 0x10;      // PACKETRESEND, EVENT, EVENTDATA
constexpr uint8_t kFlagActionScheduled = 0x80;  // ACTION_CMD carries action_time

enum Command : uint16_t {
    kDiscoveryCmd = 0x0002,
    kDiscoveryAck = 0x0003,
    kForceIpCmd = 0x0004,
    kForceIpAck = 0x0005,
    kPacketResendCmd = 0x0040,
    kReadRegCmd = 0x0080,
    kReadRegAck = 0x0081,
    kWriteRegCmd = 0x0082,
    kWriteRegAck = 0x0083,
    kReadMemCmd = 0x0084,
    kReadMemAck = 0x0085,
    kWriteMemCmd = 0x0086,
    kWriteMemAck = 0x0087,
    kPendingAck = 0x0089,
    kEventCmd = 0x00C0,
    kEventAck = 0x00C1,
    kEventDataCmd = 0x00C2,
    kEventDataAck = 0x00C3,
    kActionCmd = 0x0100,
    kActionAck = 0x0101,
};

enum Status : uint16_t {
    kSuccess = 0x0000,
    kPacketResend = 0x0100,
    kNotImplemented = 0x8001,
    kInvalidParameter = 0x8002,
    kInvalidAddress = 0x8003,
    kWriteProtect = 0x8004,
    kBadAlignment = 0x8005,
    kAccessDenied = 0x8006,
    kBusy = 0x8007,
    kPacketUnavailable = 0x800C,
    kDataOverrun = 0x800D,
    kInvalidHeader = 0x800E,
    kPacketNotYetAvailable = 0x8010,
    kPacketRemovedFromMemory = 0x8012,
    kActionLate = 0x8016,
    kError = 0x8FFF,
};

// Acknowledge code for a command code (command + 1), 0 when the command has none.
uint16_t AckFor(uint16_t command);
const char* CommandName(uint16_t command);
const char* StatusName(uint16_t status);

// One received command, decoded against the received length.
struct CommandHeader {
    uint8_t flags = 0;
    uint16_t command = 0;
    uint16_t length = 0;  // payload length announced in the header
    uint16_t req_id = 0;
};

// Decodes the 8-byte header. False when the datagram is too short or the key is
// wrong (not a GVCP command at all: it is ignored).
bool DecodeHeader(const uint8_t* data, size_t len, CommandHeader* header);
std::string ToString(const CommandHeader& header);

}  // namespace tavric::camemu::gvcp
