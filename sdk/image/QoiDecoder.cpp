/*
 * Turns a compressed byte stream into a newly allocated pixel buffer, for colour frames in
 * QoiDecode and for single-channel frames in QoiDecodeMono. Both test their arguments, let
 * ReadHeader fill the description and judge it, allocate for the declared size and then walk the
 * operations between header and end marker. The current pixel carries over from one operation to
 * the next, so operations have to be decoded strictly in stream order.
 */
#include "sdk/image/QoiDecoder.h"

#include <cstring>
#include <new>

namespace Pellix {

namespace {

constexpr uint32_t kMagic = 0x716F6966;  // "qoif"
constexpr int32_t kHeaderSize = 14;
constexpr int32_t kEndSize = 8;
constexpr uint32_t kPixelLimit = 400000000;

uint32_t ReadBigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Reads the header (the caller has checked that it is there) and says whether its
// size and colour space are acceptable; the channel count is the caller's to judge.
bool ReadHeader(const uint8_t* data, QoiDescription* d) {
    // The fields are filled before the verdict, so a refused stream can leave values in the
    // description that must not be relied on.
    const uint32_t magic = ReadBigEndian32(data);
    d->width = ReadBigEndian32(data + 4);
    d->height = ReadBigEndian32(data + 8);
    d->channels = data[12];
    d->colorSpace = data[13];
    // Dividing the limit avoids a 32-bit overflow in width x height: at width 20000 the quotient
    // is 20000, so height may be at most 19999. The zero test on width has to stand before the
    // division.
    return magic == kMagic && d->width != 0 && d->height != 0 && d->colorSpace <= 1 &&
           d->height < kPixelLimit / d->width;
}

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Opaque black gives 255 * 11 = 2805, and 2805 % 64 is slot 53.
unsigned Hash(const Rgba& p) { return (p.r * 3u + p.g * 5u + p.b * 7u + p.a * 11u) % 64u; }

}  // namespace

std::unique_ptr<uint8_t[]> QoiDecode(const uint8_t* data, int32_t size, QoiDescription* description, int32_t channels) {
    if (!data || !description || (channels != 0 && channels != 3 && channels != 4) || size < kHeaderSize + kEndSize)
        return nullptr;
    if (!ReadHeader(data, description) || (description->channels != 3 && description->channels != 4)) return nullptr;
    const uint32_t outChannels = channels == 0 ? description->channels : uint32_t(channels);
    const uint32_t pixels = description->width * description->height;  // below the limit
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[size_t(pixels) * outChannels]);
    if (!out) return nullptr;

    Rgba index[64];
    for (Rgba& entry : index) entry = Rgba{0, 0, 0, 0};  // the index starts all zero, alpha too
    Rgba px;
    int32_t run = 0;
    int32_t p = kHeaderSize;
    const int32_t end = size - kEndSize;
    uint8_t* o = out.get();
    for (uint32_t i = 0; i < pixels; ++i) {
        if (run > 0) {
            --run;
        } else if (p < end) {
            const uint8_t b1 = data[p++];
            if (b1 == 0xFE) {
                if (p + 3 > end) return nullptr;
                px.r = data[p];
                px.g = data[p + 1];
                px.b = data[p + 2];
                p += 3;
            } else if (b1 == 0xFF) {
                if (p + 4 > end) return nullptr;
                px.r = data[p];
                px.g = data[p + 1];
                px.b = data[p + 2];
                px.a = data[p + 3];
                p += 4;
            } else if ((b1 & 0xC0) == 0x00) {
                // The two top bits are clear, so the byte itself is an index from 0 to 63.
                px = index[b1];
            } else if ((b1 & 0xC0) == 0x40) {
                // Each two-bit field is a difference from -2 to 1, wrapping at 256: 0x7B adds 1 to
                // red, 0 to green and 1 to blue.
                px.r = uint8_t(px.r + ((b1 >> 4) & 3) - 2);
                px.g = uint8_t(px.g + ((b1 >> 2) & 3) - 2);
                px.b = uint8_t(px.b + (b1 & 3) - 2);
            } else if ((b1 & 0xC0) == 0x80) {
                if (p + 1 > end) return nullptr;
                const uint8_t b2 = data[p++];
                // Green moves by -32 to 31, and red and blue move relative to it: 0xA5 then 0x97
                // give green +5, red 5 - 8 + 9 = +6 and blue 5 - 8 + 7 = +4.
                const int vg = (b1 & 0x3F) - 32;
                px.r = uint8_t(px.r + vg - 8 + ((b2 >> 4) & 0x0F));
                px.g = uint8_t(px.g + vg);
                px.b = uint8_t(px.b + vg - 8 + (b2 & 0x0F));
            } else {
                // This pass writes one pixel itself, so the stored count is the repeats still to
                // come: 0xC4 makes five pixels in all.
                run = b1 & 0x3F;
            }
            index[Hash(px)] = px;
        }
        // Past the last operation every remaining pixel repeats the current one.
        o[0] = px.r;
        o[1] = px.g;
        o[2] = px.b;
        if (outChannels == 4) o[3] = px.a;
        o += outChannels;
    }
    return out;
}

std::unique_ptr<uint8_t[]> QoiDecodeMono(const uint8_t* data, int32_t size, QoiDescription* description,
                                         int32_t channels) {
    // The unsigned cast also refuses negative requests.
    if (!data || !description || uint32_t(channels) > 1 || size < kHeaderSize + kEndSize) return nullptr;
    if (!ReadHeader(data, description) || description->channels != 1) return nullptr;
    const uint64_t count = uint64_t(description->width) * description->height * (channels == 0 ? 1 : channels);
    // Zeroed: a passed-over pixel is never written and reads 0.
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[count]());
    if (!out) return nullptr;

    uint8_t v = 0;
    int32_t p = kHeaderSize;
    const int32_t end = size - kEndSize;
    uint64_t at = 0;
    auto emit = [&](uint8_t value) {
        // The last operation may carry more pixels than the image has left; the surplus is counted
        // but not stored.
        if (at < count) out[at] = value;
        ++at;
    };
    while (at < count) {
        if (p >= end) return nullptr;  // the stream ended before the image did
        const uint8_t tag = data[p++];
        const int32_t n = tag & 0x3F;
        switch (tag >> 6) {
            case 3:
                for (int32_t k = 0; k <= n; ++k) emit(v);
                break;
            case 2:
                // n + 1 bytes are read, the last at p + n, so that position has to lie before the
                // end.
                if (p + n >= end) return nullptr;
                for (int32_t k = 0; k <= n; ++k) emit(v = data[p++]);
                break;
            case 1:
                if (p + n >= end) return nullptr;
                for (int32_t k = 0; k <= n; ++k) {
                    const uint8_t d = data[p++];
                    // With V at 100, the byte 0x9A emits 101 and then 103.
                    emit(v = uint8_t(v + (d >> 4) - 8));
                    emit(v = uint8_t(v + (d & 0x0F) - 8));
                }
                break;
            default:
                ++at;
                break;
        }
    }
    return out;
}

}  // namespace Pellix
