// Every converter out of BGRa8 against a reference written here from the target
// layouts, on random images of 1 x 1, 3 x 1, 5 x 3, 16 x 9 and 641 x 3 pixels
// (random fourth bytes included): exactly the target image's bytes (rounded down)
// are written over stale contents, between guard bytes.

#include <gtest/gtest.h>

#include <GCBase/GCException.h>

#include <functional>

#include "sdk/convert/ToFormat.h"
#include "sdk/image/SdkInitialized.h"
#include "tests/imageprim/vector_levels.h"
#include "tests/sdk/convert/bgra_reference.h"

namespace Pellix::Conversion {
namespace {

using namespace reference;

using ToFn = void (*)(const uint8_t*, uint8_t*, uint32_t, uint32_t);
// The pixels in, the expected target bytes (the whole image, rounded down) out.
using Reference = std::function<std::vector<uint8_t>(const std::vector<Bgr>&)>;

uint64_t Cut(uint64_t n, unsigned bits) { return n * bits / 8; }

std::vector<uint32_t> Grays(const std::vector<Bgr>& px, unsigned shift) {
    std::vector<uint32_t> g;
    for (const Bgr& p : px) g.push_back(uint32_t(GrayOf(p.b, p.g, p.r)) << shift);
    return g;
}
// The channels of every pixel, R G B or B G R.
std::vector<uint32_t> Channels(const std::vector<Bgr>& px, bool rgb, unsigned shift) {
    std::vector<uint32_t> c;
    for (const Bgr& p : px)
        for (int v : {rgb ? p.r : p.b, p.g, rgb ? p.b : p.r}) c.push_back(uint32_t(v) << shift);
    return c;
}
// Values as little-endian samples of `bytes` bytes.
std::vector<uint8_t> Samples(const std::vector<uint32_t>& values, int bytes) {
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        for (int k = 0; k < bytes; ++k) out.push_back(uint8_t(v >> (8 * k)));
    return out;
}

Reference MonoWords(unsigned shift, int bytes) {
    return [=](const std::vector<Bgr>& px) { return Samples(Grays(px, shift), bytes); };
}
Reference MonoPacked(Layout l, unsigned shift) {
    return [=](const std::vector<Bgr>& px) { return RefPack(l, Grays(px, shift), Cut(px.size(), Bits(l))); };
}
Reference ColourWords(bool rgb, unsigned shift, int bytes) {
    return [=](const std::vector<Bgr>& px) { return Samples(Channels(px, rgb, shift), bytes); };
}
Reference Colour12p(bool rgb) {
    return [=](const std::vector<Bgr>& px) {
        return RefPack(Layout::Mono12p, Channels(px, rgb, 4), Cut(3 * px.size(), 12));
    };
}
Reference Colour16(bool rgb) {
    return [=](const std::vector<Bgr>& px) {
        std::vector<uint32_t> c = Channels(px, rgb, 0);
        for (auto& v : c) v *= 257;
        return Samples(c, 2);
    };
}

// 4:2:2: pixel pairs through the image; a lone last pixel pairs with itself and
// keeps its first two bytes.
Reference Yuv422(bool chromaFirst) {
    return [=](const std::vector<Bgr>& px) {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < px.size(); i += 2) {
            const Bgr& a = px[i];
            const Bgr& b = i + 1 < px.size() ? px[i + 1] : a;
            const uint8_t cb = uint8_t(CbOf(a, b)), cr = uint8_t(CrOf(a, b));
            const uint8_t ya = uint8_t(LumaOf(a)), yb = uint8_t(LumaOf(b));
            const std::vector<uint8_t> pair =
                chromaFirst ? std::vector<uint8_t>{cb, ya, cr, yb} : std::vector<uint8_t>{ya, cb, yb, cr};
            out.insert(out.end(), pair.begin(), pair.begin() + (i + 1 < px.size() ? 4 : 2));
        }
        return out;
    };
}

// 4:1:1: the group's chroma is the mean (rounded down) of its two pairs' chroma;
// a pair of one pixel takes that pixel's, a group of one pair that pair's.
Reference Yuv411(bool chromaFirst) {
    return [=](const std::vector<Bgr>& px) {
        std::vector<uint8_t> out;
        const size_t n = px.size();
        for (size_t g = 0; g < n; g += 4) {
            auto pixel = [&](size_t k) { return g + k < n ? px[g + k] : px[std::min(n - 1, g + k - 1)]; };
            const bool second = g + 2 < n;
            const int cb0 = CbOf(pixel(0), pixel(1)), cr0 = CrOf(pixel(0), pixel(1));
            const int cb1 = second ? CbOf(pixel(2), pixel(3)) : cb0, cr1 = second ? CrOf(pixel(2), pixel(3)) : cr0;
            const uint8_t u = uint8_t((cb0 + cb1) >> 1), v = uint8_t((cr0 + cr1) >> 1);
            uint8_t y[4];
            for (size_t k = 0; k < 4; ++k) y[k] = uint8_t(LumaOf(pixel(k)));
            const std::vector<uint8_t> group = chromaFirst ? std::vector<uint8_t>{u, y[0], y[1], v, y[2], y[3]}
                                                           : std::vector<uint8_t>{y[0], y[1], u, y[2], y[3], v};
            out.insert(out.end(), group.begin(), group.end());
        }
        out.resize(Cut(n, 12));
        return out;
    };
}

Reference Yuv444(bool chromaFirst) {
    return [=](const std::vector<Bgr>& px) {
        std::vector<uint8_t> out;
        for (const Bgr& p : px) {
            const uint8_t y = uint8_t(LumaOf(p)), u = uint8_t(CbOf(p, p)), v = uint8_t(CrOf(p, p));
            if (chromaFirst)
                out.insert(out.end(), {u, y, v});
            else
                out.insert(out.end(), {y, u, v});
        }
        return out;
    };
}

// A wide layout: every 8-bit sample in the top byte of a `stride`-byte one, the
// bytes after the last whole sample 0.
Reference Wide(Reference narrow, unsigned stride, unsigned bits) {
    return [=](const std::vector<Bgr>& px) {
        std::vector<uint8_t> out;
        for (uint8_t s : narrow(px)) {
            out.insert(out.end(), stride - 1, 0);
            out.push_back(s);
        }
        out.resize(Cut(px.size(), bits), 0);
        return out;
    };
}

struct ToCase {
    const char* name;
    ToFn fn;
    unsigned bits;  // a target pixel
    Reference ref;
};

const ToCase kCases[] = {
    {"toMono8", toMono8, 8, MonoWords(0, 1)},
    {"toMono10", toMono10, 16, MonoWords(2, 2)},
    {"toMono10p", toMono10p, 10, MonoPacked(Layout::Mono10p, 2)},
    {"toMono10Packed", toMono10Packed, 12, MonoPacked(Layout::Mono10Packed, 2)},
    {"toMono12", toMono12, 16, MonoWords(4, 2)},
    {"toMono12p", toMono12p, 12, MonoPacked(Layout::Mono12p, 4)},
    {"toMono12Packed", toMono12Packed, 12, MonoPacked(Layout::Mono12Packed, 4)},
    {"toMono16", toMono16, 16, MonoWords(8, 2)},
    {"toMono24", toMono24, 24, MonoWords(16, 3)},
    {"toRGB8", toRGB8, 24, ColourWords(true, 0, 1)},
    {"toBGR8", toBGR8, 24, ColourWords(false, 0, 1)},
    {"toRGB12p", toRGB12p, 36, Colour12p(true)},
    {"toBGR12p", toBGR12p, 36, Colour12p(false)},
    {"toRGB12", toRGB12, 48, ColourWords(true, 4, 2)},
    {"toBGR12", toBGR12, 48, ColourWords(false, 4, 2)},
    {"toRGB16", toRGB16, 48, Colour16(true)},
    {"toBGR16", toBGR16, 48, Colour16(false)},
    {"toRGB24", toRGB24, 72, ColourWords(true, 16, 3)},
    {"toBGR24", toBGR24, 72, ColourWords(false, 16, 3)},
    {"toUYV422", toUYV422, 16, Yuv422(true)},
    {"toYUV422", toYUV422, 16, Yuv422(false)},
    {"toUYV411", toUYV411, 12, Yuv411(true)},
    {"toYUV411", toYUV411, 12, Yuv411(false)},
    {"toUYV444", toUYV444, 24, Yuv444(true)},
    {"toYUV444", toYUV444, 24, Yuv444(false)},
    {"toUYV411_16", toUYV411_16, 24, Wide(Yuv411(true), 2, 24)},
    {"toUYV411_24", toUYV411_24, 36, Wide(Yuv411(true), 3, 36)},
    {"toUYV422_16", toUYV422_16, 32, Wide(Yuv422(true), 2, 32)},
    {"toUYV422_24", toUYV422_24, 48, Wide(Yuv422(true), 3, 48)},
    {"toUYV444_16", toUYV444_16, 48, Wide(Yuv444(true), 2, 48)},
    {"toUYV444_24", toUYV444_24, 72, Wide(Yuv444(true), 3, 72)},
};

class ToBgraPath : public ::testing::Test {
protected:
    void SetUp() override { SetSdkInitialized(); }
    void TearDown() override { ClearSdkInitialized(); }
};

// At every vector level the processor runs.
TEST_F(ToBgraPath, EveryConverterAgainstItsLayout) {
    std::mt19937 gen(66);
    for (imageprim::VectorCode level : imageprim::testing::RunnableLevels())
        for (const ToCase& c : kCases)
            for (Size size : kSizes) {
                SCOPED_TRACE(imageprim::testing::LevelName(level));
                const imageprim::testing::LevelLimit limit(level);
                const uint64_t n = uint64_t(size.width) * size.height;
                const std::vector<uint8_t> src = RandomBytes(4 * n, gen);
                std::vector<Bgr> px;
                for (uint64_t i = 0; i < n; ++i) px.push_back({src[4 * i], src[4 * i + 1], src[4 * i + 2]});
                const uint64_t bytes = Bytes(size, c.bits);
                Guarded dst(bytes, 0x3C);
                c.fn(src.data(), dst.data(), size.width, size.height);
                ASSERT_EQ(std::vector<uint8_t>(dst.data(), dst.data() + bytes), c.ref(px)) << Name(c.name, size);
                ASSERT_TRUE(dst.GuardsIntact()) << Name(c.name, size);
            }
}

// An empty image is refused by the primitives; the failure names the converter.
TEST_F(ToBgraPath, AnEmptyImageFailsNamingTheConverter) { ExpectEmptyImagesFailNamingTheConverter(kCases); }

}  // namespace
}  // namespace Pellix::Conversion
