#pragma once
// The GVCP commands outside the register transactions: PACKETRESEND_CMD (not
// acknowledged), FORCEIP_CMD and ACTION_CMD. Fixed sizes, big-endian fields, every
// unlisted byte 0.

#include <array>
#include <cstdint>

namespace GenTL {

inline constexpr uint32_t kPacketResendSize = 20;          // standard ids
inline constexpr uint32_t kPacketResendExtendedSize = 28;  // extended ids
inline constexpr uint32_t kForceIpCommandSize = 64;
inline constexpr uint32_t kActionCommandSize = 20;
inline constexpr uint32_t kActionCommandScheduledSize = 28;

inline constexpr uint8_t kGvcpFlagForceIpBroadcastAck = 0x11;  // acknowledge requested, may be broadcast
inline constexpr uint8_t kGvcpFlagActionScheduled = 0x80;

// A command of at most 64 bytes: the first size bytes go on the wire.
struct SmallGvcpCommand {
    std::array<uint8_t, kForceIpCommandSize> bytes{};
    uint32_t size = 0;
};

// Standard ids: flags 0, the low 16 bits of blockId at 10, 24-bit packet ids as
// given. Extended ids: flags 0x10, 0 at 10, the 64-bit block id at 20.
SmallGvcpCommand EncodePacketResendCommand(uint16_t reqId, uint64_t blockId, uint32_t firstPacketId,
                                           uint32_t lastPacketId, bool extendedIds);

// Host-order arguments; the MAC address split into its high 16 and low 32 bits.
SmallGvcpCommand EncodeForceIpCommand(uint16_t reqId, uint16_t macHigh, uint32_t macLow, uint32_t ip, uint32_t mask,
                                      uint32_t gateway);

// scheduledTime 0: an unscheduled 20-byte command (flags 0x01); otherwise 28 bytes,
// flags 0x81, the time at 20.
SmallGvcpCommand EncodeActionCommand(uint16_t reqId, uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                                     uint64_t scheduledTime);

}  // namespace GenTL
