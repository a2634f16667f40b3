#pragma once
// The records the producer's driver-assisted receivers exchange with the packet
// filter driver: the 392-byte stream description of IOCTL_STREAM_ENABLE_ASSEMBLY_V2,
// the 360-byte connection description of IOCTL_TCP_STREAM_ENABLE and the 368-byte
// descriptor that travels with every IOCTL_QUEUE_IMAGE_BUFFER
// request (the producer fills where the memory is, the driver the block it put
// there). Little-endian; IPv4 addresses as numbers with the first octet in the top
// byte, MAC values in the low six bytes with the first octet in bits 40 to 47.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace GenTL {

inline constexpr size_t kStreamEnableAssemblyParamsSize = 392;
inline constexpr size_t kLwfTextBytes = 32;  // serial number and firmware version

struct StreamEnableAssemblyParams {
    uint16_t hostPort = 0;  // where the camera streams to
    uint32_t deviceIp = 0;
    uint64_t adapterMac = 0;  // the host adapter: the driver's filter instance
    uint32_t packetSize = 0;  // of one GVSP datagram with its IPv4 and UDP headers
    uint32_t numPackets = 0;  // per block, leader and trailer included
    uint64_t deviceMac = 0;
    uint32_t hostIp = 0;
    uint16_t hostControlPort = 0;    // the host side of the device's GVCP channel
    uint16_t deviceControlPort = 0;  // the device's GVCP port
    uint8_t packetResendEnabled = 0;
    uint32_t maxResendRequests = 0;
    uint32_t interPacketExpiryMs = 0;
    uint32_t bufferExpiryMs = 0;
    uint32_t numResendAttempts = 0;
    uint32_t resendExpiryMs = 0;
    std::string serialNumber;       // at most 31 characters go into the record
    std::string firmwareVersion;    // likewise
    uint16_t deviceStreamPort = 0;  // where it streams from (0: unknown, any port of deviceIp)
};

// Field offsets of the record.
namespace enable_record {
inline constexpr size_t kHostPort = 0, kDeviceStreamPort = 2, kDeviceIp = 4, kAdapterMac = 8, kPacketSize = 16,
                        kNumPackets = 20, kDeviceMac = 24, kHostIp = 32, kHostControlPort = 36, kDeviceControlPort = 38,
                        kPacketResendEnabled = 40, kMaxResendRequests = 44, kInterPacketExpiryMs = 48,
                        kBufferExpiryMs = 52, kNumResendAttempts = 56, kResendExpiryMs = 60, kSerialNumber = 68,
                        kFirmwareVersion = 100;
}  // namespace enable_record

// The record's bytes; reserved bytes zero, each text cut to 31 characters and
// terminated.
std::array<uint8_t, kStreamEnableAssemblyParamsSize> EncodeStreamEnableAssemblyParams(
    const StreamEnableAssemblyParams& p);

inline constexpr size_t kTcpStreamEnableParamsSize = 360;

struct TcpStreamEnableParams {
    uint32_t hostIp = 0;
    uint16_t hostPort = 0;
    uint64_t adapterMac = 0;  // the host adapter: the driver's filter instance
    uint32_t deviceIp = 0;
    uint16_t devicePort = 0;  // the camera's GVSP-over-TCP port
    uint64_t deviceMac = 0;
    uint16_t reserved0 = 0;  // two values the start passes as 0
    uint16_t reserved1 = 0;
    std::string serialNumber;     // at most 31 characters go into the record
    std::string firmwareVersion;  // likewise
};

namespace tcp_enable_record {
inline constexpr size_t kHostIp = 0, kHostPort = 4, kAdapterMac = 8, kDeviceIp = 16, kDevicePort = 20, kDeviceMac = 24,
                        kReserved0 = 32, kReserved1 = 34, kSerialNumber = 40, kFirmwareVersion = 72;
}  // namespace tcp_enable_record

// The record's bytes; reserved bytes zero, each text cut to 31 characters and
// terminated.
std::array<uint8_t, kTcpStreamEnableParamsSize> EncodeTcpStreamEnableParams(const TcpStreamEnableParams& p);

#pragma pack(push, 1)
struct ImageBufferDescriptor {
    uint64_t blockId;      // becomes the frame id
    uint16_t payloadType;  // GVSP payload type from the leader
    uint8_t reserved0[2];
    // The driver's count of the stream's blocks lost for want of a queued request
    // (modulo 2^32) when the request completed; a driver that does not count them
    // leaves the 0 the producer's record holds.
    uint32_t underruns;
    uint64_t timestamp;  // camera ticks; 0 when the leader carried none
    uint32_t pixelFormat;
    uint32_t sizeX;
    uint32_t sizeY;
    uint32_t offsetX;
    uint32_t offsetY;
    uint16_t paddingX;
    uint16_t paddingY;
    uint8_t reserved1[4];
    uint32_t finalLineCount;  // 0 when the block reported none
    uint32_t sizeFilled;      // payload bytes written into the memory
    uint8_t leaderReceived;
    uint8_t trailerReceived;
    uint8_t reserved2[2];
    uint64_t memoryAddress;  // the producer's: where the block goes
    uint64_t bufferHandle;   // the producer's: returned unchanged
    uint32_t memorySize;     // the producer's: bytes of that memory
    uint32_t chunkLengthCopy;
    uint32_t chunkPayloadSize;
    uint32_t chunkLayoutId;
    uint8_t containsChunkData;
    uint8_t dataLargerThanBuffer;
    uint8_t reserved3[6];
    uint64_t info1001;  // copied into the buffer's producer-specific info 1001
    uint8_t reserved4[256];
};
#pragma pack(pop)

static_assert(sizeof(ImageBufferDescriptor) == 368);
static_assert(offsetof(ImageBufferDescriptor, payloadType) == 8);
static_assert(offsetof(ImageBufferDescriptor, underruns) == 12);
static_assert(offsetof(ImageBufferDescriptor, timestamp) == 16);
static_assert(offsetof(ImageBufferDescriptor, pixelFormat) == 24);
static_assert(offsetof(ImageBufferDescriptor, paddingY) == 46);
static_assert(offsetof(ImageBufferDescriptor, finalLineCount) == 52);
static_assert(offsetof(ImageBufferDescriptor, sizeFilled) == 56);
static_assert(offsetof(ImageBufferDescriptor, leaderReceived) == 60);
static_assert(offsetof(ImageBufferDescriptor, memoryAddress) == 64);
static_assert(offsetof(ImageBufferDescriptor, bufferHandle) == 72);
static_assert(offsetof(ImageBufferDescriptor, memorySize) == 80);
static_assert(offsetof(ImageBufferDescriptor, chunkPayloadSize) == 88);
static_assert(offsetof(ImageBufferDescriptor, chunkLayoutId) == 92);
static_assert(offsetof(ImageBufferDescriptor, containsChunkData) == 96);
static_assert(offsetof(ImageBufferDescriptor, dataLargerThanBuffer) == 97);
static_assert(offsetof(ImageBufferDescriptor, info1001) == 104);

}  // namespace GenTL
