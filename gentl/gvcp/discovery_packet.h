#pragma once
// DISCOVERY_CMD, the DISCOVERY_ACK payload fields and the vendor discovery
// extension ("TAVR") that may follow an acknowledge. Field readers take the payload
// or extension bytes of their fixed size.

#include <array>
#include <cstdint>
#include <string>

#include "gentl/gvcp/gvcp_packet.h"
#include "gentl/gvcp/hal_handles.h"

namespace GenTL {

// Offsets in the 248-byte DISCOVERY_ACK payload (after the 8-byte header).
namespace discovery_field {
inline constexpr size_t kMacHigh = 10;  // u16
inline constexpr size_t kMacLow = 12;   // u32
inline constexpr size_t kIpConfigCurrent = 20;
inline constexpr size_t kCurrentIp = 36;
inline constexpr size_t kSubnetMask = 52;
inline constexpr size_t kDefaultGateway = 68;
inline constexpr size_t kManufacturer = 72;    // 32 bytes of text
inline constexpr size_t kModel = 104;          // 32
inline constexpr size_t kDeviceVersion = 136;  // 32
inline constexpr size_t kSerial = 216;         // 16
inline constexpr size_t kUserName = 232;       // 16
}  // namespace discovery_field

// Offsets in the 88-byte discovery extension.
namespace extension_field {
inline constexpr size_t kAckId = 6;          // u16
inline constexpr size_t kVersionMajor = 8;   // u16
inline constexpr size_t kVersionMinor = 10;  // u16
inline constexpr size_t kGroupEnable = 32;   // u32
inline constexpr size_t kGroupSerial = 36;   // 16 bytes of text
inline constexpr size_t kGroupModel = 52;    // 32
inline constexpr size_t kMemberCount = 84;   // u32
}  // namespace extension_field

inline constexpr uint8_t kDiscoveryExtensionMagic[4] = {'T', 'A', 'V', 'R'};
inline constexpr uint32_t kDiscoveryReceiveSize = 256;
inline constexpr uint8_t kIpConfigPersistent = 0x01, kIpConfigDhcp = 0x02, kIpConfigLla = 0x04;

// The 8-byte DISCOVERY_CMD: flags 0x11 for the broadcast (the device may broadcast
// its answer), 0x01 for a unicast request.
std::array<uint8_t, 8> BuildDiscoveryCommand(uint16_t reqId, bool broadcast);

// Text of a fixed-width field: the bytes up to the first zero, at most width.
std::string ReadTextField(const uint8_t* field, size_t width);
// Big-endian fields of a payload or extension, read through the checked readers:
// a field beyond the bytes reads as 0.
template <size_t N>
uint16_t ReadU16Field(const std::array<uint8_t, N>& bytes, size_t offset) {
    uint16_t v = 0;
    return ReadBe16(bytes.data(), N, offset, &v) ? v : 0;
}
template <size_t N>
uint32_t ReadU32Field(const std::array<uint8_t, N>& bytes, size_t offset) {
    uint32_t v = 0;
    return ReadBe32(bytes.data(), N, offset, &v) ? v : 0;
}

// Makes a record from a received datagram (header + payload); bytes beyond the
// received length read as zero.
DiscoveryRecord MakeDiscoveryRecord(const Ipv4Endpoint& interfaceAddress, const uint8_t* datagram, size_t received,
                                    bool foundByUnicast);

// True when the datagram starts with the extension magic.
bool IsDiscoveryExtension(const uint8_t* datagram, size_t received);

}  // namespace GenTL
