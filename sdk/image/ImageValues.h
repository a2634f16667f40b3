#pragma once
// Every value of an image that no device delivered (a factory image, a decoded
// frame, a transformation's result), set at once so that the image never asks the
// producer. Payload type 1 and no chunk data are implied.

#include <cstdint>

namespace Pellix {

struct ImageValues {
    const uint8_t* data = nullptr;
    // Size filled, data size and buffer size alike.
    uint64_t length = 0;
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t pixelFormat = 0;
    uint64_t offsetX = 0;
    uint64_t offsetY = 0;
    uint64_t paddingX = 0;
    uint64_t paddingY = 0;
    int32_t pixelEndianness = 0;
    // The one stamp behind GetTimestampNs and GetTimestamp.
    uint64_t timestamp = 0;
    uint64_t customBufferInfo = 0;
    uint64_t frameId = 0;
    bool isIncomplete = false;
    bool imagePresent = true;
    bool dataLargerThanBuffer = false;
    // The data belongs to the caller: Destroy frees the object only.
    bool shallow = false;
};

}  // namespace Pellix
