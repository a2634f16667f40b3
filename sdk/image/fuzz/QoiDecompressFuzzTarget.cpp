// Fuzz target: arbitrary bytes as a compressed camera frame, decoded as the
// decompression does: with the frame's own channel count as the request, by the
// QOI decoder and, when it refuses, by the single-channel one. Every input must
// decode or be refused, reading only the frame's bytes (held in an allocation of
// their exact size) and defining every byte it returns. Headers of more than 2^16
// pixels are passed over: a few bytes may rightly claim a frame of gigabytes, which
// would measure the allocator, not the decoders (the tests cover the size limit).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/image/QoiDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > INT32_MAX) return 0;
    if (size >= 12) {
        auto word = [&](size_t at) {
            return uint64_t(data[at]) << 24 | uint64_t(data[at + 1]) << 16 | uint64_t(data[at + 2]) << 8 | data[at + 3];
        };
        if (word(4) * word(8) > (uint64_t(1) << 16)) return 0;
    }
    const std::vector<uint8_t> frame(data, data + size);
    const int32_t length = static_cast<int32_t>(size);
    const int32_t channels = size > 12 ? frame[12] : 0;
    Pellix::QoiDescription description;
    std::unique_ptr<uint8_t[]> pixels = Pellix::QoiDecode(frame.data(), length, &description, channels);
    if (!pixels) pixels = Pellix::QoiDecodeMono(frame.data(), length, &description, channels);
    if (pixels) {
        const uint64_t bytes = uint64_t(description.width) * description.height * description.channels;
        volatile uint8_t sum = 0;
        for (uint64_t i = 0; i < bytes; ++i) sum = sum + pixels[i];
    }
    return 0;
}
