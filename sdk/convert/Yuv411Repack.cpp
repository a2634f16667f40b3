/*
 * Converts packed 4:1:1 groups to 4:2:2 pairs and back, at most four pixels at a time. Either
 * direction reads one group into the layout-free Group and writes it out in the target's order, so
 * the byte orders live only in the constant position tables. Short last groups go through local
 * buffers of 6 or 8 bytes, from which only the bytes due are copied. The public functions just
 * pick the tables and the pixel count.
 */
#include "sdk/convert/Yuv411Repack.h"

#include <algorithm>
#include <cstring>

#include "sdk/convert/PackedGroups.h"

namespace Pellix::Conversion {
namespace {

constexpr uint8_t kNeutralChroma = 128;

// Where U, V and Y0..Y3 sit in one group of a layout.
struct Layout {
    int u, v, y[4];
};
constexpr Layout kUyyvyy{0, 3, {1, 2, 4, 5}};
constexpr Layout kYyuyyv{2, 5, {0, 1, 3, 4}};
// 4:2:2 pair k: U, V and its two lumas.
struct PairLayout {
    int u, v, y0, y1;
};
constexpr PairLayout kUyvy{0, 2, 1, 3};
constexpr PairLayout kYuyv{1, 3, 0, 2};

struct Group {
    uint8_t u[2], v[2], y[4];
};

// A group of the 6-byte layout with the bytes it lacks at their neutral values.
void Read411(const Layout& l, const uint8_t* src, uint64_t have, Group* g) {
    uint8_t b[6] = {};
    b[l.u] = b[l.v] = kNeutralChroma;
    // Must follow the presets, since it overwrites only the bytes that exist: one luma-first pixel
    // brings 2 bytes, Y0 and Y1, so U and V both stay 128.
    std::memcpy(b, src, size_t(have));
    g->u[0] = g->u[1] = b[l.u];
    g->v[0] = g->v[1] = b[l.v];
    for (int k = 0; k < 4; ++k) g->y[k] = b[l.y[k]];
}

void Write422(const PairLayout& p, const Group& g, uint8_t* dst, uint64_t pixels) {
    uint8_t b[8];
    for (int k = 0; k < 2; ++k) {
        b[4 * k + p.u] = g.u[k];
        b[4 * k + p.v] = g.v[k];
        b[4 * k + p.y0] = g.y[2 * k];
        b[4 * k + p.y1] = g.y[2 * k + 1];
    }
    std::memcpy(dst, b, size_t(2 * pixels));
}

void Read422(const PairLayout& p, const uint8_t* src, uint64_t pixels, Group* g) {
    uint8_t b[8] = {};
    b[p.u] = b[p.v] = b[4 + p.u] = b[4 + p.v] = kNeutralChroma;
    std::memcpy(b, src, size_t(2 * pixels));
    // A missing second pair repeats the first pair's chroma.
    const int second = pixels > 2 ? 4 : 0;
    // Three pixels bring 6 bytes, so the second pair has its own U but keeps the preset 128 for V.
    // Write411 averages that in: V0 = 100 gives (100 + 128) >> 1 = 114.
    for (int k = 0; k < 2; ++k) {
        g->u[k] = b[(k ? second : 0) + p.u];
        g->v[k] = b[(k ? second : 0) + p.v];
        g->y[2 * k] = b[4 * k + p.y0];
        g->y[2 * k + 1] = b[4 * k + p.y1];
    }
}

void Write411(const Layout& l, const Group& g, uint8_t* dst, uint64_t bytes) {
    uint8_t b[6];
    b[l.u] = uint8_t((g.u[0] + g.u[1]) >> 1);
    b[l.v] = uint8_t((g.v[0] + g.v[1]) >> 1);
    for (int k = 0; k < 4; ++k) b[l.y[k]] = g.y[k];
    std::memcpy(dst, b, size_t(bytes));
}

void To422(const Layout& from, const PairLayout& to, const uint8_t* src, uint64_t srcBytes, uint8_t* dst,
           uint64_t count) {
    for (uint64_t i = 0, at = 0; i < count; i += 4, at += 6) {
        const uint64_t pixels = std::min<uint64_t>(4, count - i);
        const uint64_t want = detail::CeilBytes(pixels, 12);
        Group g;
        // Testing at against srcBytes first keeps the unsigned subtraction from wrapping; past the
        // end the group is built from neutral values alone.
        Read411(from, src + at, at < srcBytes ? std::min(want, srcBytes - at) : 0, &g);
        Write422(to, g, dst + 2 * i, pixels);
    }
}

void To411(const PairLayout& from, const Layout& to, const uint8_t* src, uint8_t* dst, uint64_t dstBytes,
           uint64_t count) {
    for (uint64_t i = 0, at = 0; i < count && at < dstBytes; i += 4, at += 6) {
        const uint64_t pixels = std::min<uint64_t>(4, count - i);
        Group g;
        Read422(from, src + 2 * i, pixels, &g);
        // With 6 pixels and dstBytes 8, the second group starts at 6, is due 3 bytes and writes 2.
        Write411(to, g, dst + at, std::min(detail::CeilBytes(pixels, 12), dstBytes - at));
    }
}

}  // namespace

void Uyyvyy411ToUyvy(const uint8_t* src, uint64_t srcBytes, uint8_t* dst, uint32_t width, uint32_t height) {
    // Widened before the multiplication, as 65536 x 65536 would be 0 in 32 bits.
    To422(kUyyvyy, kUyvy, src, srcBytes, dst, uint64_t(width) * height);
}
void UyvyToUyyvyy411(const uint8_t* src, uint8_t* dst, uint64_t dstBytes, uint32_t width, uint32_t height) {
    To411(kUyvy, kUyyvyy, src, dst, dstBytes, uint64_t(width) * height);
}
void Yyuyyv411ToYuyv(const uint8_t* src, uint64_t srcBytes, uint8_t* dst, uint32_t width, uint32_t height) {
    To422(kYyuyyv, kYuyv, src, srcBytes, dst, uint64_t(width) * height);
}
void YuyvToYyuyyv411(const uint8_t* src, uint8_t* dst, uint64_t dstBytes, uint32_t width, uint32_t height) {
    To411(kYuyv, kYyuyyv, src, dst, dstBytes, uint64_t(width) * height);
}

}  // namespace Pellix::Conversion
