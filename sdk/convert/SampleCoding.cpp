/*
 * Moves one run of pixels between an image's bytes and a tightly packed 16-bit or 8-bit buffer.
 * Each mover has Locate turn the run's first pixel into a byte offset and a count of bytes left,
 * then picks a primitive by coding. The packed codings pass the bytes left on as their bound,
 * while the byte and word codings work from the pixel count alone. Codings whose samples need no
 * change leave the switch for the plain copy at the end.
 */
#include "sdk/convert/SampleCoding.h"

#include <cstring>

#include "sdk/convert/DepthShift.h"
#include "sdk/convert/MonoPacking.h"
#include "sdk/convert/PixelRuns.h"

namespace Pellix::Conversion {
namespace {

// Used for the one-word codings, whose runs start at byte 2 x first, so the word pointer is as
// well aligned as the image's own start.
const uint16_t* Words(const uint8_t* bytes) { return reinterpret_cast<const uint16_t*>(bytes); }
uint16_t* Words(uint8_t* bytes) { return reinterpret_cast<uint16_t*>(bytes); }

// The run's first byte in the image, and the image's bytes from there on.
struct RunBytes {
    uint64_t at, left;
};
RunBytes Locate(SampleCoding coding, uint64_t imageBytes, uint64_t first) {
    // Multiplied before dividing, so a group start lands exactly: pixel 4 of 10p is 40 / 8 = byte
    // 5, pixel 2 of 12p is 24 / 8 = byte 3. Pixel 6 of 10p would give 60 / 8 = 7 and lose 4 bits,
    // hence the group rule for `first`.
    const uint64_t at = first * WireBits(coding) / 8;
    // Unsigned subtraction would wrap to a huge bound for a run starting at or past the end; 0
    // leaves a packer no bytes.
    return {at, at < imageBytes ? imageBytes - at : 0};
}

}  // namespace

unsigned WireBits(SampleCoding coding) {
    switch (coding) {
        case SampleCoding::k8:
            return 8;
        case SampleCoding::k10p:
            return 10;
        case SampleCoding::k10Packed:
        case SampleCoding::k12p:
        case SampleCoding::k12Packed:
            return 12;
        case SampleCoding::kRgb16:
        case SampleCoding::kBgr16:
            return 48;
        case SampleCoding::k10:
        case SampleCoding::k12:
        case SampleCoding::k16:
            break;
    }
    // The one-word codings arrive here by break. Without a default label, a compiler can warn when
    // a new enumerator is not handled.
    return 16;
}

void WidenRun(SampleCoding coding, const uint8_t* image, uint64_t imageBytes, uint64_t first, uint32_t width,
              uint32_t height, uint16_t* out) {
    const auto [at, left] = Locate(coding, imageBytes, first);
    const uint8_t* src = image + at;
    // One factor is widened first, as the product of two 32-bit values could wrap.
    const uint64_t count = uint64_t(width) * height;
    switch (coding) {
        case SampleCoding::k8:
            // The byte becomes the high half of the word: 0xAB gives 0xAB00.
            Widen8To16(src, reinterpret_cast<uint8_t*>(out), 8, count);
            return;
        case SampleCoding::k10:
            Widen10To16(Words(src), out, width, height);
            return;
        case SampleCoding::k12:
            Widen12To16(Words(src), out, width, height);
            return;
        case SampleCoding::k10p:
            Unpack10pTo16(src, left, out, width, height);
            return;
        case SampleCoding::k12p:
            Unpack12pTo16(src, left, out, width, height);
            return;
        case SampleCoding::k10Packed:
            Unpack10PackedTo16(src, left, out, width, height);
            return;
        case SampleCoding::k12Packed:
            Unpack12PackedTo16(src, left, out, width, height);
            return;
        case SampleCoding::k16:
        case SampleCoding::kRgb16:
        case SampleCoding::kBgr16:
            break;
    }
    // One word a pixel: a k16 sample already is the intermediate.
    std::memcpy(out, src, size_t(2 * count));
}

void NarrowRun(SampleCoding coding, const uint16_t* in, uint8_t* image, uint64_t imageBytes, uint64_t first,
               uint32_t width, uint32_t height) {
    const auto [at, left] = Locate(coding, imageBytes, first);
    uint8_t* dst = image + at;
    const uint64_t count = uint64_t(width) * height;
    switch (coding) {
        case SampleCoding::k8:
            // Truncates, does not round: 0x12FF gives 0x12.
            for (uint64_t i = 0; i < count; ++i) dst[i] = uint8_t(in[i] >> 8);
            return;
        case SampleCoding::k10:
            Narrow16To10(in, Words(dst), width, height);
            return;
        case SampleCoding::k12:
            Narrow16To12(in, Words(dst), width, height);
            return;
        case SampleCoding::k10p:
            Pack16To10p(in, dst, left, width, height);
            return;
        case SampleCoding::k12p:
            Pack16To12p(in, dst, left, width, height);
            return;
        case SampleCoding::k10Packed:
            Pack16To10Packed(in, dst, left, width, height);
            return;
        case SampleCoding::k12Packed:
            Pack16To12Packed(in, dst, left, width, height);
            return;
        case SampleCoding::k16:
        case SampleCoding::kRgb16:
        case SampleCoding::kBgr16:
            break;
    }
    std::memcpy(dst, in, size_t(2 * count));
}

// Goes straight from 8 bits to the coding, without the 16-bit intermediate that NarrowRun starts
// from.
void NarrowRun8(SampleCoding coding, const uint8_t* in, uint8_t* image, uint64_t imageBytes, uint64_t first,
                uint32_t width, uint32_t height) {
    const auto [at, left] = Locate(coding, imageBytes, first);
    uint8_t* dst = image + at;
    const uint64_t count = uint64_t(width) * height;
    switch (coding) {
        case SampleCoding::k10:
            // White stays just under full scale, as the shift fills with zeros: 255 gives 1020 of
            // 1023 here, 4080 of 4095 for k12 and 65280 of 65535 for k16.
            Widen8To16(in, dst, 2, count);
            return;
        case SampleCoding::k12:
            Widen8To16(in, dst, 4, count);
            return;
        case SampleCoding::k16:
            Widen8To16(in, dst, 8, count);
            return;
        case SampleCoding::k10p:
            Pack8To10p(in, dst, left, width, height);
            return;
        case SampleCoding::k12p:
            Pack8To12p(in, dst, left, width, height);
            return;
        // A value widened from 8 bits has no low bits, so both GigE layouts are v, 0, v'.
        case SampleCoding::k10Packed:
        case SampleCoding::k12Packed:
            Pack8ToPacked(in, dst, left, width, height);
            return;
        case SampleCoding::k8:
        case SampleCoding::kRgb16:
        case SampleCoding::kBgr16:
            break;
    }
    // For k8 the gray bytes are already the coding.
    std::memcpy(dst, in, size_t(count));
}

}  // namespace Pellix::Conversion
