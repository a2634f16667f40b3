#pragma once
// The packet filter driver's control device, the I/O controls of its GVCP channel
// with the 288-byte channel set-up record, of its streams (their records are in
// gentl/hal/lwf) and of its internal log.

#include <array>
#include <cstdint>

#include "platform/ipv4.h"

namespace GenTL {

inline constexpr const char* kLwfControlDeviceName = "\\\\.\\Global\\TavricLWF";

enum LwfControl : uint32_t {
    kIoctlQueryActiveInterface = 0x001701A0,    // in: 8-byte adapter MAC key
    kIoctlInitGvcpCommChannel = 0x00170370,     // in: GvcpCommChannelParams (288 bytes)
    kIoctlSendGvcpPacket = 0x00170378,          // in: one GVCP command datagram
    kIoctlRecvGvcpPacket = 0x0017037E,          // out: the oldest captured reply
    kIoctlSetGvcpRxEvent = 0x0017240C,          // in: 8-byte event handle value
    kIoctlGetSupportedModes = 0x001701A4,       // out: 4-byte mode mask (bit 3: assembly)
    kIoctlStreamEnableAssemblyV2 = 0x001703FC,  // in: StreamEnableAssemblyParams (392 bytes)
    kIoctlStreamDisableAssembly = 0x001703EC,   // no input, no output
    kIoctlQueueImageBuffer = 0x001703F2,        // out (pending): ImageBufferDescriptor (368 bytes)
    kIoctlSetStreamLeaderEvent = 0x001703F8,    // in: 8-byte event handle value
    // GVSP over TCP (the driver implements none of them).
    kIoctlTcpStreamEnable = 0x00172440,      // in: TcpStreamEnableParams (360 bytes)
    kIoctlTcpStreamDisable = 0x00172444,     // no input, no output
    kIoctlTcpQueueImageBuffer = 0x0017244A,  // out (pending): ImageBufferDescriptor (368 bytes)
    kIoctlTcpSetEvent = 0x0017244C,          // in: 8-byte event handle value
    // The driver's log. The driver refuses the last three (kSysInvalidFunction).
    kIoctlDumpLogToFile = 0x00170258,     // in: NUL-terminated UTF-16 file path
    kIoctlClearLog = 0x00172000,          // no input, no output
    kIoctlSetLogLevel = 0x00172004,       // in: 4-byte level
    kIoctlGetLogLevel = 0x00172008,       // out: 4-byte level
    kIoctlGetDriverVersion = 0x00172040,  // out: up to 256 bytes of version text
};

inline constexpr size_t kGvcpCommChannelParamsSize = 288;

// Little-endian host integers; addresses and ports in network byte order as they lie
// in a socket address.
struct GvcpCommChannelParams {
    uint64_t hostMac = 0;
    tavric::platform::Ipv4Endpoint host;
    uint64_t deviceMac = 0;
    tavric::platform::Ipv4Endpoint device;
};

std::array<uint8_t, kGvcpCommChannelParamsSize> EncodeGvcpCommChannelParams(const GvcpCommChannelParams& p);
// False when size is not exactly 288.
bool DecodeGvcpCommChannelParams(const uint8_t* data, size_t size, GvcpCommChannelParams* p);

}  // namespace GenTL
