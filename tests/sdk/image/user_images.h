/*
 * Answers interface calls from fixed values and adds one to a public counter each time, so a test
 * can pass the object to the factory and afterwards read how often it was asked. The shared macro
 * gives both types the buffer operations, the four bytes and the counter; UserImage adds the
 * geometry on top. The conversions answer null, so neither object leads on to another.
 */
#pragma once
// An SDK user's own implementations of IImage and ICompressedImage, which the
// factory must refuse without freeing or reading anything but their answers. Each
// counts the calls it gets; both say they carry an ordinary payload.

#include <Pellix/ICompressedImage.h>
#include <Pellix/IImage.h>

namespace tavric::testing {

// The comma operator counts first and then yields the answer. The macro also declares bytes and
// calls, so a class can use it only once, and in a struct both stay public for the test to read.
#define TAVRIC_USER_BUFFER_OPERATIONS(payloadType)                                      \
    const uint8_t* GetData() override { return ++calls, bytes; }                        \
    uint64_t GetSizeFilled() override { return ++calls, sizeof bytes; }                 \
    uint64_t GetDataSize() override { return ++calls, sizeof bytes; }                   \
    uint64_t GetBufferSize() override { return ++calls, sizeof bytes; }                 \
    uint64_t GetFrameId() override { return ++calls, 0; }                               \
    uint64_t GetPayloadType() override { return ++calls, payloadType; }                 \
    bool IsImagePresent() override { return ++calls, true; }                            \
    bool ContainsChunkData() override { return ++calls, false; }                        \
    bool IsCompressed() override { return ++calls, false; }                             \
    Pellix::IImage* ToImage() override { return ++calls, nullptr; }                     \
    Pellix::IChunkData* ToChunkData() override { return ++calls, nullptr; }             \
    Pellix::ICompressedImage* ToCompressedImage() override { return ++calls, nullptr; } \
    bool IsIncomplete() override { return ++calls, false; }                             \
    bool IsDataLargerThanBuffer() override { return ++calls, false; }                   \
    bool VerifyCRC() override { return ++calls, false; }                                \
    uint64_t GetPixelFormat() override { return ++calls, 0x01080001; }                  \
    uint64_t GetTimestampNs() override { return ++calls, 0; }                           \
    uint64_t GetTimestamp() override { return ++calls, 0; }                             \
    uint64_t GetCustomBufferInfo() override { return ++calls, 0; }                      \
    uint8_t bytes[4] = {1, 2, 3, 4};                                                    \
    int calls = 0;

struct UserImage : Pellix::IImage {
    TAVRIC_USER_BUFFER_OPERATIONS(1)
    uint64_t GetWidth() override { return ++calls, 2; }
    uint64_t GetHeight() override { return ++calls, 2; }
    uint64_t GetOffsetX() override { return ++calls, 0; }
    uint64_t GetOffsetY() override { return ++calls, 0; }
    uint64_t GetPaddingX() override { return ++calls, 0; }
    uint64_t GetPaddingY() override { return ++calls, 0; }
    // Eight bits for each of 2 x 2 pixels make 4 bytes, equal to sizeof bytes, so size and
    // geometry agree.
    uint64_t GetBitsPerPixel() override { return ++calls, 8; }
    int32_t GetPixelEndianness() override { return ++calls, 0; }
};

struct UserCompressedImage : Pellix::ICompressedImage {
    // IsCompressed still answers false here, so among the shared answers only the payload type
    // differs from UserImage.
    TAVRIC_USER_BUFFER_OPERATIONS(1001)
};

#undef TAVRIC_USER_BUFFER_OPERATIONS

}  // namespace tavric::testing
