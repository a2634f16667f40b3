#pragma once
// The helpers every UDP-family stream HAL uses to bring a camera's GVSP stream
// channel into service, through GVCP register access and the HAL's channel socket:
// the packet-size test and negotiation, firewall traversal, the resend timing,
// extended ids and the packet-resend capability.
//
// Threads: the thread that starts the stream; no state of their own but the
//          caller's cache words. TestPacketSize changes the socket's receive
//          time-out to 100 ms.
// Failures: TestPacketSize (and TraverseFirewall without a GVCP interface) store
//           their own errors; the others log and return the code of the failed
//           register or socket operation, which stored its error.

#include <cstdint>

#include "gentl/api/gc_error.h"
#include "gentl/hal/overlapped_socket.h"
#include "gentl/hal/stream_start_config.h"

namespace GenTL {

class IHALGev;
class DeviceHandle;

// GigE Vision bootstrap registers of stream channel 0 and its capabilities.
namespace gvsp_reg {
inline constexpr uint32_t kVersion = 0x0000;
inline constexpr uint32_t kGvspCapability = 0x092C;
inline constexpr uint32_t kGvcpCapability = 0x0934;
inline constexpr uint32_t kTickFrequencyHigh = 0x093C;
inline constexpr uint32_t kTickFrequencyLow = 0x0940;
inline constexpr uint32_t kGvspConfiguration = 0x0960;
inline constexpr uint32_t kScp = 0x0D00;
inline constexpr uint32_t kScps = 0x0D04;
inline constexpr uint32_t kScpd = 0x0D08;
inline constexpr uint32_t kScda = 0x0D18;
inline constexpr uint32_t kScsp = 0x0D1C;

inline constexpr uint32_t kCapabilityScsp = 0x80000000;           // GVSP capability bit 31
inline constexpr uint32_t kCapabilityLegacyBlockId = 0x40000000;  // GVSP capability bit 30
inline constexpr uint32_t kConfigExtendedId = 0x40000000;         // GVSP configuration bit 30
inline constexpr uint32_t kGvcpCapabilityPacketResend = 0x00000004;
inline constexpr uint32_t kScpsFireTestPacket = 0x80000000;
inline constexpr uint32_t kScpsDoNotFragment = 0x40000000;
inline constexpr uint32_t kScpsSizeMask = 0x0000FFFF;
}  // namespace gvsp_reg

inline constexpr uint32_t kMinInterPacketTimeoutMs = 40;
inline constexpr uint32_t kTestPacketTimeoutMs = 100;
inline constexpr uint32_t kNegotiatedPacketSizes[] = {9000, 7500, 6000, 4500, 3000, 1500, 576};

// automatic false: fires one test packet at the record's size and waits for it.
// automatic true: tries the candidate sizes, largest first, and keeps the first
// that arrives in the record and in SCPS. When none arrives the record and SCPS keep
// the size from before.
GC_ERROR TestPacketSize(IHALGev* hal, DeviceHandle* device, ChannelSocket& channel, StreamStartConfig& config,
                        bool automatic);

// Sends 4 zero bytes from the stream socket to the camera's stream source port, when
// the GVSP capability says the camera has one (bit 31). *sourcePort, when not null,
// receives that port once it was read (0 otherwise).
GC_ERROR TraverseFirewall(IHALGev* hal, DeviceHandle* device, ChannelSocket& channel, uint32_t gvspCapability,
                          uint16_t* sourcePort = nullptr);

// Timing of packet resend for a frame rate without a resend window: expiry two
// frame times (at least 50 ms; two inter-packet time-outs at a rate of 0 or one
// that is not a positive finite number), attempts = expiry / inter-packet time-out
// (at least 1).
void ResendTimingWithoutWindow(uint32_t interPacketTimeoutMs, double frameRate, uint32_t& bufferExpiryMs,
                               uint32_t& resendAttempts);

// Expiry = the resend window's duration at the frame rate (at least 50 ms),
// attempts = expiry / inter-packet time-out (at least 3). A frame rate that is not
// a positive finite number has no window duration: the rule without a window holds.
void ComputeResendTimeouts(IHALGev* hal, DeviceHandle* device, uint64_t resendWindowFrames, double frameRate,
                           uint32_t& bufferExpiryMs, uint32_t& interPacketTimeoutMs, uint32_t& resendAttempts);

namespace HALGvsp {

// max(40, 3 x packet delay in ms); 40 when the delay or the tick frequency is 0 or
// cannot be read.
void GetInterPacketTimeout(IHALGev* hal, DeviceHandle* device, uint32_t& interPacketTimeoutMs);

// 64-bit block ids: GigE Vision 2 or later, unless the camera offers 16-bit ids
// (then its GVSP configuration decides). The two cache words belong to the caller
// (0: not read yet) and keep what was read.
GC_ERROR ConfigureExtendedId(IHALGev* hal, DeviceHandle* device, bool legacyRequested, bool& extendedId,
                             uint32_t& versionCache, uint32_t& capabilityCache);

// -1003 and resendEnable false when the camera lacks PACKETRESEND_CMD; the caller's
// setting stands when it has it.
GC_ERROR GetCameraPacketResendSupport(IHALGev* hal, DeviceHandle* device, bool& resendEnable);

}  // namespace HALGvsp
}  // namespace GenTL
