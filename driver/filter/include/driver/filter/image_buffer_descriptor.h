#pragma once
// The record that travels with every queued image request (its direct output):
// the caller fills where its image memory is and which buffer it is, the driver
// writes the block it assembled there before it completes the request.
// Little-endian host order; the driver touches bytes 0 to 97 only and never writes
// the caller's fields (offsets 64, 72, 80).

#include <cstddef>
#include <cstdint>

namespace lwf {

#pragma pack(push, 1)
struct ImageBufferDescriptor {
    uint64_t blockId;      // of the block held; set when the buffer is taken
    uint16_t payloadType;  // 1 image, 0x4001 image with extended chunk, 4 chunk data
    uint8_t reserved0[2];
    // The stream's blocks lost for want of a queued request since it was enabled
    // (modulo 2^32), as the request completed; a reader takes the difference to the
    // previous completion. Written at completion only.
    uint32_t underruns;
    uint64_t timestamp;  // camera ticks; 0 = none
    uint32_t pixelFormat;
    uint32_t sizeX;
    uint32_t sizeY;
    uint32_t offsetX;
    uint32_t offsetY;
    uint16_t paddingX;
    uint16_t paddingY;
    uint16_t cleared48;  // cleared with the block, carries nothing
    uint8_t reserved1[2];
    uint32_t deliveredHeight;  // an event block's trailer size y; else 0, which means sizeY
    uint32_t byteCount;        // payload bytes copied for this block
    uint8_t leaderReceived;
    uint8_t trailerReceived;
    uint8_t reserved2[2];
    uint64_t imageAddress;     // the caller's: its address of the image memory
    uint64_t bufferHandle;     // the caller's: never read by the driver
    uint32_t imageSize;        // the caller's: bytes of image memory
    uint32_t chunkLengthCopy;  // a second copy of chunkLength, not cleared
    uint32_t chunkLength;
    uint32_t chunkLayoutId;
    uint8_t chunkPresent;
    uint8_t overflow;  // a payload packet did not fit
    uint8_t reserved3[6];
    uint64_t hostReceiveTime;  // not written by the driver
    uint8_t reserved4[256];
};
#pragma pack(pop)

static_assert(sizeof(ImageBufferDescriptor) == 368);
static_assert(offsetof(ImageBufferDescriptor, payloadType) == 8);
static_assert(offsetof(ImageBufferDescriptor, underruns) == 12);
static_assert(offsetof(ImageBufferDescriptor, timestamp) == 16);
static_assert(offsetof(ImageBufferDescriptor, pixelFormat) == 24);
static_assert(offsetof(ImageBufferDescriptor, paddingX) == 44);
static_assert(offsetof(ImageBufferDescriptor, cleared48) == 48);
static_assert(offsetof(ImageBufferDescriptor, deliveredHeight) == 52);
static_assert(offsetof(ImageBufferDescriptor, byteCount) == 56);
static_assert(offsetof(ImageBufferDescriptor, leaderReceived) == 60);
static_assert(offsetof(ImageBufferDescriptor, trailerReceived) == 61);
static_assert(offsetof(ImageBufferDescriptor, imageAddress) == 64);
static_assert(offsetof(ImageBufferDescriptor, bufferHandle) == 72);
static_assert(offsetof(ImageBufferDescriptor, imageSize) == 80);
static_assert(offsetof(ImageBufferDescriptor, chunkLengthCopy) == 84);
static_assert(offsetof(ImageBufferDescriptor, chunkLength) == 88);
static_assert(offsetof(ImageBufferDescriptor, chunkLayoutId) == 92);
static_assert(offsetof(ImageBufferDescriptor, chunkPresent) == 96);
static_assert(offsetof(ImageBufferDescriptor, overflow) == 97);
static_assert(offsetof(ImageBufferDescriptor, hostReceiveTime) == 104);

// The driver's part of the record ends here.
inline constexpr size_t kDescriptorDriverBytes = 98;

}  // namespace lwf
