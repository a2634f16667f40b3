#pragma once
// GVCP through the driver: a handle describes one conversation with a camera
// (IOCTL_INIT_GVCP_COMM_CHANNEL), then sends each command as a whole Ethernet
// frame built here and sent from the adapter, and fetches each reply that the
// receive path captured for it.
//
// Lock order: channel-list lock, channel lock, reply lock, then the instance
// lock or the log lock.
// Threads: the requests at passive level on the caller's thread; capture at
// dispatch level in the receive path.

#include <cstddef>
#include <cstdint>

#include "driver/filter/filter_instance.h"
#include "driver/runtime/ntstatus.h"
#include "driver/runtime/request.h"

namespace lwf {

// The input of IOCTL_INIT_GVCP_COMM_CHANNEL: keys little-endian, addresses and
// ports in network byte order.
namespace gvcp_params {
inline constexpr size_t kSize = 288;
inline constexpr size_t kAdapterMacKey = 0;
inline constexpr size_t kHostIp = 8;
inline constexpr size_t kHostPort = 12;
inline constexpr size_t kDeviceMacKey = 16;
inline constexpr size_t kDeviceIp = 24;
inline constexpr size_t kDevicePort = 28;
}  // namespace gvcp_params

// Ethernet, IPv4 and UDP headers in front of a command.
inline constexpr size_t kFrameHeaderBytes = 42;
// A capture keeps at most this many replies; a newer one drops the oldest.
inline constexpr uint32_t kMaxQueuedReplies = 256;

NTSTATUS InitializeGvcpCommChannel(rt::Request* request);
// Information: the command's length. STATUS_NDIS_PAUSED unless the adapter runs.
NTSTATUS SendGvcpPacket(rt::Request* request);
// Information: the bytes of the oldest reply copied (cut to the output).
NTSTATUS RecvGvcpPacket(rt::Request* request);
// Frees an unlinked channel with its replies and its event and instance references.
void CleanupGvcpChannel(GvcpChannel* channel);

// The receive path's capture: when a channel of instance takes UDP payloads from
// sourceIp to destPort (host order), the payload is queued on it and true returned.
bool CaptureGvcpReply(FilterInstance* instance, uint32_t sourceIp, uint16_t destPort, rt::NetBuffer* nb,
                      size_t payloadOffset, size_t payloadLength);

// The Internet checksum (RFC 1071) of bytes, big-endian in the result.
uint16_t InternetChecksum(const uint8_t* bytes, size_t length);

}  // namespace lwf
