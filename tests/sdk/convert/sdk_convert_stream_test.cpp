// The SDK's conversions of delivered frames, through its public headers and shared
// library only: the camera emulator in a namespace pair streams 640 x 480 beams
// (noise 0) to the real producer; the SDK device delivers them (GetImage) and
// ImageFactory converts them. Every result is compared with what the beam's
// samples give by the formats' definitions: depth shifts, the gray BGRa8
// intermediate, and bilinear demosaicing (bgra_reference.h) off the outer ring.

#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <Pellix/GenApiCustom.h>
#include <Pellix/ImageFactory.h>
#include <Pellix/Pellix.h>
#include <Pellix/PixelFormat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/sdk/convert/bgra_reference.h"
#include "tests/sdk/convert/delivered_frames.h"

namespace {

namespace ref = Pellix::Conversion::reference;

constexpr int kWidth = tavric::testing::DeliveredFrames::kWidth, kHeight = tavric::testing::DeliveredFrames::kHeight;
constexpr uint64_t kMono8 = 0x01080001, kMono12 = 0x01100005, kMono12p = 0x010C0047, kMono16 = 0x01100007,
                   kBgra8 = 0x02200017, kRgb8 = 0x02180014, kRgb16 = 0x02300033, kBgr16 = 0x0230004B;
constexpr int kRg = 1;  // the demosaics' number of an RGGB tile

uint32_t Word(const uint8_t* p, size_t i) { return uint32_t(p[2 * i] | p[2 * i + 1] << 8); }

// A 16-bit gray value, top `depth` bits: 0.299 R + 0.587 G + 0.114 B to the nearest
// integer (near a half, single precision may give either neighbour).
bool IsGray(uint32_t got, unsigned depth, int r, int g, int b) {
    const double v = 0.299 * r + 0.587 * g + 0.114 * b;
    const unsigned drop = 16 - depth;
    if (std::abs(v - std::floor(v) - 0.5) < 0.01)
        return got == uint32_t(std::floor(v)) >> drop || got == uint32_t(std::ceil(v)) >> drop;
    return got == uint32_t(std::lround(v)) >> drop;
}

class ConvertDelivered : public tavric::testing::DeliveredFrames {};

// Per pixel i of a converted image: the values owed at (x, y) of the beam.
using Check = bool (*)(const uint8_t* out, size_t i, uint32_t s12);

struct Route {
    const char* format;
    uint64_t target;
    Check check;
};

TEST_F(ConvertDelivered, MonoFramesConvertByTheirDepths) {
    const Route routes[] = {
        {"Mono12", kMono8, [](const uint8_t* o, size_t i, uint32_t s) { return o[i] == s >> 4; }},
        {"Mono12p", kMono16, [](const uint8_t* o, size_t i, uint32_t s) { return Word(o, i) == s << 4; }},
        {"Mono12", kBgra8,
         [](const uint8_t* o, size_t i, uint32_t s) {
             const uint8_t* p = o + 4 * i;
             return p[0] == s >> 4 && p[1] == s >> 4 && p[2] == s >> 4 && p[3] == 0;
         }},
        {"Mono12p", kRgb16,
         [](const uint8_t* o, size_t i, uint32_t s) {
             return Word(o, 3 * i) == s << 4 && Word(o, 3 * i + 1) == s << 4 && Word(o, 3 * i + 2) == s << 4;
         }},
    };
    for (const Route& r : routes) {
        SCOPED_TRACE(std::string(r.format) + " to " + Pellix::GetPixelFormatName(uint32_t(r.target)));
        ASSERT_NO_FATAL_FAILURE(Start(r.format));
        Pellix::IImage* frame = NextFrame();
        ASSERT_NE(frame, nullptr);
        Pellix::IImage* out = Pellix::ImageFactory::Convert(frame, r.target, Pellix::BayerCfaInterpolation);
        EXPECT_EQ(out->GetPixelFormat(), r.target);
        EXPECT_EQ(out->GetFrameId(), frame->GetFrameId());
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (!r.check(out->GetData(), size_t(y) * kWidth + x, Sample(x, y, 12)) && ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << x << ", " << y;
        Pellix::ImageFactory::Destroy(out);
        device_->RequeueBuffer(frame);
    }
}

// 8-bit mosaics through BGRa8; deeper ones directly with 16 bits a sample, but
// BayerRG12p to Mono12, which has no direct converter.
TEST_F(ConvertDelivered, BayerFramesDemosaicBilinearly) {
    ASSERT_NO_FATAL_FAILURE(Start("BayerRG8"));
    {
        const std::vector<uint8_t> m = Mosaic<uint8_t>(8, 0);
        Pellix::IImage* frame = NextFrame();
        ASSERT_NE(frame, nullptr);
        Pellix::IImage* out = Pellix::ImageFactory::Convert(frame, kRgb8, Pellix::BayerCfaInterpolation);
        int wrong = 0;
        for (int y = 1; y + 1 < kHeight; ++y)
            for (int x = 1; x + 1 < kWidth; ++x) {
                const ref::Bgr c = ref::Bilinear(m, kWidth, kRg, x, y);
                const uint8_t* p = out->GetData() + 3 * (size_t(y) * kWidth + x);
                if ((p[0] != c.r || p[1] != c.g || p[2] != c.b) && ++wrong <= 3)
                    ADD_FAILURE() << "BayerRG8 to RGB8 at " << x << ", " << y;
            }
        Pellix::ImageFactory::Destroy(out);
        device_->RequeueBuffer(frame);
    }
    struct Deep {
        const char* format;
        unsigned depth;
    };
    for (const Deep& d : {Deep{"BayerRG12", 12}, Deep{"BayerRG12p", 12}, Deep{"BayerRG10Packed", 10}}) {
        SCOPED_TRACE(d.format);
        ASSERT_NO_FATAL_FAILURE(Start(d.format));
        const std::vector<uint16_t> m = Mosaic<uint16_t>(d.depth, 16 - d.depth);
        const std::vector<uint8_t> m8 = Mosaic<uint8_t>(8, 0);
        Pellix::IImage* frame = NextFrame();
        ASSERT_NE(frame, nullptr);
        for (const uint64_t target : {kMono12, kMono16, kRgb16, kBgr16}) {
            SCOPED_TRACE(Pellix::GetPixelFormatName(uint32_t(target)));
            Pellix::IImage* out = Pellix::ImageFactory::Convert(frame, target, Pellix::BayerCfaInterpolation);
            const uint8_t* o = out->GetData();
            int wrong = 0;
            for (int y = 1; y + 1 < kHeight; ++y)
                for (int x = 1; x + 1 < kWidth; ++x) {
                    const ref::Bgr c = ref::Bilinear(m, kWidth, kRg, x, y);
                    const size_t i = size_t(y) * kWidth + x;
                    bool ok;
                    if (target == kRgb16 || target == kBgr16) {
                        const bool bgr = target == kBgr16;
                        ok = Word(o, 3 * i) == uint32_t(bgr ? c.b : c.r) && Word(o, 3 * i + 1) == uint32_t(c.g) &&
                             Word(o, 3 * i + 2) == uint32_t(bgr ? c.r : c.b);
                    } else if (target == kMono12 && d.depth == 12 && std::strcmp(d.format, "BayerRG12p") == 0) {
                        // No direct converter: 8 bits a channel through BGRa8.
                        const ref::Bgr c8 = ref::Bilinear(m8, kWidth, kRg, x, y);
                        ok = Word(o, i) == uint32_t(ref::GrayOf(c8.b, c8.g, c8.r)) << 4;
                    } else {
                        ok = IsGray(Word(o, i), target == kMono12 ? 12 : 16, c.r, c.g, c.b);
                    }
                    if (!ok && ++wrong <= 3) ADD_FAILURE() << "pixel " << x << ", " << y;
                }
            Pellix::ImageFactory::Destroy(out);
        }
        device_->RequeueBuffer(frame);
    }
}

// One caller buffer serves 50 frames.
TEST_F(ConvertDelivered, ConvertShallowReusesOneBuffer) {
    ASSERT_NO_FATAL_FAILURE(Start("Mono12"));
    std::vector<uint8_t> buffer(size_t(kWidth) * kHeight);
    std::vector<uint8_t> expected(buffer.size());
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) expected[size_t(y) * kWidth + x] = uint8_t(Sample(x, y, 12) >> 4);
    int exact = 0;
    for (int i = 0; i < 50; ++i) {
        Pellix::IImage* frame = NextFrame();
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(Pellix::ImageFactory::ConvertLen(frame, kMono8), buffer.size());
        std::fill(buffer.begin(), buffer.end(), 0);
        Pellix::IImage* out = Pellix::ImageFactory::ConvertShallow(buffer.data(), buffer.size(), frame, kMono8,
                                                                   Pellix::BayerCfaInterpolation);
        EXPECT_EQ(out->GetData(), buffer.data());
        EXPECT_EQ(out->GetFrameId(), frame->GetFrameId());
        exact += buffer == expected;
        Pellix::ImageFactory::Destroy(out);
        device_->RequeueBuffer(frame);
    }
    EXPECT_EQ(exact, 50);
}

}  // namespace
