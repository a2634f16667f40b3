/*
 * Each public function hands its shift to Shift as a rule for one sample, and Shift runs it over
 * the image in blocks where it can, then singly.
 */
#include "sdk/convert/DepthShift.h"

#include <cstddef>

namespace Pellix::Conversion {
namespace {

constexpr uint64_t kStep = 16;

template <typename In, typename Out>
bool Apart(const In* src, const Out* dst, uint64_t n) {
    // Compared as integers because ordering pointers into unrelated buffers is unspecified; ranges
    // that merely touch count as apart.
    const auto s = reinterpret_cast<uintptr_t>(src), d = reinterpret_cast<uintptr_t>(dst);
    return s + n * sizeof(In) <= d || d + n * sizeof(Out) <= s;
}

// One vector step: the fixed trip count and the unaliased pointers let the
// compiler turn it into a handful of vector instructions.
template <typename In, typename Out, typename Rule>
inline void Step(const In* __restrict src, Out* __restrict dst, Rule rule) {
    for (uint64_t i = 0; i < kStep; ++i) dst[i] = rule(src[i]);
}

template <typename In, typename Out, typename Rule>
void Shift(const In* src, Out* dst, uint32_t width, uint32_t height, Rule rule) {
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
    const uint64_t n = uint64_t(width) * height;
    uint64_t i = 0;
    if (n >= kStep && Apart(src, dst, n))
        for (; i + kStep <= n; i += kStep) Step(src + i, dst + i, rule);
    // For n = 40 the steps stop at i = 32, leaving 8 here. Ascending order keeps runs in place
    // correct: no write reaches a later, unread sample.
    for (; i < n; ++i) dst[i] = rule(src[i]);
}

}  // namespace

void Narrow10To8(const uint16_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    // 1023 gives 255, but 1024 gives 256, which wraps to 0.
    Shift(src, dst, width, height, [](uint16_t s) { return uint8_t(s >> 2); });
}
void Narrow12To8(const uint16_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    Shift(src, dst, width, height, [](uint16_t s) { return uint8_t(s >> 4); });
}
void Widen10To16(const uint16_t* src, uint16_t* dst, uint32_t width, uint32_t height) {
    // The low six bits become zero, so 1023 gives 65472, not 65535.
    Shift(src, dst, width, height, [](uint16_t s) { return uint16_t(s << 6); });
}
void Widen12To16(const uint16_t* src, uint16_t* dst, uint32_t width, uint32_t height) {
    Shift(src, dst, width, height, [](uint16_t s) { return uint16_t(s << 4); });
}
void Narrow16To10(const uint16_t* src, uint16_t* dst, uint32_t width, uint32_t height) {
    Shift(src, dst, width, height, [](uint16_t s) { return uint16_t(s >> 6); });
}
void Narrow16To12(const uint16_t* src, uint16_t* dst, uint32_t width, uint32_t height) {
    Shift(src, dst, width, height, [](uint16_t s) { return uint16_t(s >> 4); });
}

}  // namespace Pellix::Conversion
