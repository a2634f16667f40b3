/*
 * Defines the numbers by which a caller names an operation of the control device. Each is computed
 * at compile time from a function number and a transfer method, and the assertions near the end
 * pin several results. Callers are built with the same values, so changing one breaks them.
 */
#pragma once
// The control codes of the driver's control device: device type 0x17, any access,
// code = 0x170000 + 4 × function + method.

#include <cstdint>

namespace lwf {

// The factor 4 leaves the two lowest bits to the method, which must therefore stay within 0 to 3.
// Function 104, buffered: 0x170000 + 416 = 0x1701A0.
constexpr uint32_t ControlCode(uint32_t function, uint32_t method) { return 0x00170000 + 4 * function + method; }

// The I/O manager passes input and output through one system buffer.
inline constexpr uint32_t kMethodBuffered = 0;
// Input is still buffered, but the output buffer is described by an MDL that the handler maps, as
// RecvGvcpPacket does.
inline constexpr uint32_t kMethodOutDirect = 2;

inline constexpr uint32_t IOCTL_RESTART_ALL_FILTERS = ControlCode(0, kMethodBuffered);
inline constexpr uint32_t IOCTL_RESTART_FILTER = ControlCode(1, kMethodBuffered);
inline constexpr uint32_t IOCTL_ENUM_FILTERS = ControlCode(2, kMethodBuffered);
inline constexpr uint32_t IOCTL_QUERY_ACTIVE_INTERFACE = ControlCode(104, kMethodBuffered);
inline constexpr uint32_t IOCTL_GET_SUPPORTED_MODES = ControlCode(105, kMethodBuffered);
inline constexpr uint32_t IOCTL_DUMP_LOG_TO_FILE = ControlCode(150, kMethodBuffered);
inline constexpr uint32_t IOCTL_INIT_GVCP_COMM_CHANNEL = ControlCode(220, kMethodBuffered);
inline constexpr uint32_t IOCTL_SEND_GVCP_PACKET = ControlCode(222, kMethodBuffered);
// 4 × 223 + 2 = 894, or 0x37E, above the base.
inline constexpr uint32_t IOCTL_RECV_GVCP_PACKET = ControlCode(223, kMethodOutDirect);
inline constexpr uint32_t IOCTL_STREAM_DISABLE_ASSEMBLY = ControlCode(251, kMethodBuffered);
inline constexpr uint32_t IOCTL_QUEUE_IMAGE_BUFFER = ControlCode(252, kMethodOutDirect);
inline constexpr uint32_t IOCTL_SET_STREAM_LEADER_EVENT = ControlCode(254, kMethodBuffered);
inline constexpr uint32_t IOCTL_STREAM_ENABLE_ASSEMBLY_V2 = ControlCode(255, kMethodBuffered);
inline constexpr uint32_t IOCTL_CLEAR_LOG = ControlCode(2048, kMethodBuffered);
inline constexpr uint32_t IOCTL_SET_GVCP_RX_EVENT = ControlCode(2307, kMethodBuffered);

// Codes the producer sends that this driver refuses.
inline constexpr uint32_t IOCTL_SET_LOG_LEVEL = ControlCode(2049, kMethodBuffered);
inline constexpr uint32_t IOCTL_GET_LOG_LEVEL = ControlCode(2050, kMethodBuffered);
inline constexpr uint32_t IOCTL_GET_DRIVER_VERSION = ControlCode(2064, kMethodBuffered);
inline constexpr uint32_t IOCTL_TCP_STREAM_ENABLE = ControlCode(2320, kMethodBuffered);
inline constexpr uint32_t IOCTL_TCP_STREAM_DISABLE = ControlCode(2321, kMethodBuffered);
inline constexpr uint32_t IOCTL_TCP_QUEUE_IMAGE_BUFFER = ControlCode(2322, kMethodOutDirect);
inline constexpr uint32_t IOCTL_TCP_SET_EVENT = ControlCode(2323, kMethodBuffered);

// Spot checks covering both methods and low and high function numbers: an edit to the formula or
// to one of these numbers stops the build.
static_assert(IOCTL_QUERY_ACTIVE_INTERFACE == 0x001701A0);
static_assert(IOCTL_RECV_GVCP_PACKET == 0x0017037E);
static_assert(IOCTL_QUEUE_IMAGE_BUFFER == 0x001703F2);
static_assert(IOCTL_SET_GVCP_RX_EVENT == 0x0017240C);
static_assert(IOCTL_GET_DRIVER_VERSION == 0x00172040);
static_assert(IOCTL_TCP_QUEUE_IMAGE_BUFFER == 0x0017244A);
static_assert(IOCTL_TCP_SET_EVENT == 0x0017244C);

// The same value as kStreamModeAssemble in filter_instance.h.
inline constexpr uint32_t kSupportedModes = 8;  // image assembly of UDP streams

}  // namespace lwf
