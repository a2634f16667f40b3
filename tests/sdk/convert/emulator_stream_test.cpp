// End to end in a namespace pair: the camera emulator streams 640 x 480 beam frames
// (noise 0) to the real producer, and the SDK's device stream delivers them. Each
// delivered Mono12p, Mono10p, Mono12Packed and Mono10Packed image, unpacked within
// the rounded-down image length by the engine's unpackers, equals the beam's 12-bit
// samples (camemu/beam.h) at the top of 16 bits, sample for sample; and the direct
// converters turn delivered Bayer and packed mono frames into what the reference
// of direct_reference.h gives for the beam's own mosaic.

#include <gtest/gtest.h>

#include <Pellix/GenApiCustom.h>
#include <Pellix/Pellix.h>

#include <vector>

#include "sdk/convert/MonoPacking.h"
#include "tests/sdk/convert/delivered_frames.h"
#include "tests/sdk/convert/direct_reference.h"

namespace Pellix::Conversion {
namespace {

struct Format {
    uint32_t code;
    const char* name;
    unsigned depth, bits;
    void (*unpack)(const uint8_t*, uint64_t, uint16_t*, uint32_t, uint32_t);
};
const Format kFormats[] = {
    {PixelFormatCode::Mono12p, "Mono12p", 12, 12, Unpack12pTo16},
    {PixelFormatCode::Mono10p, "Mono10p", 10, 10, Unpack10pTo16},
    {PixelFormatCode::Mono12Packed, "Mono12Packed", 12, 12, Unpack12PackedTo16},
    {PixelFormatCode::Mono10Packed, "Mono10Packed", 10, 12, Unpack10PackedTo16},
};

class ProducerStream : public tavric::testing::DeliveredFrames {
protected:
    // The camera's payload for the current format, as its node map gives it.
    uint64_t PayloadSize() { return uint64_t(GetNodeValue<int64_t>(device_->GetNodeMap(), "PayloadSize")); }

    // One whole delivered image of `format`, `length` bytes filled, copied out and
    // its buffer requeued; empty when none came.
    std::vector<uint8_t> GrabFrame(const char* format, uint32_t code, uint64_t length) {
        std::vector<uint8_t> frame;
        Start(format);
        IImage* image = NextFrame();
        if (!image) return frame;
        EXPECT_EQ(image->GetPixelFormat(), code);
        EXPECT_EQ(image->GetWidth(), uint64_t(kWidth));
        EXPECT_EQ(image->GetHeight(), uint64_t(kHeight));
        EXPECT_EQ(image->GetSizeFilled(), length);
        if (image->GetSizeFilled() >= length) frame.assign(image->GetData(), image->GetData() + length);
        device_->RequeueBuffer(image);
        return frame;
    }
};

TEST_F(ProducerStream, PackedMonoFramesUnpackToTheBeamSamples) {
    const std::vector<uint16_t> s12 = Mosaic<uint16_t>(12, 0);
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        const uint64_t length = PackedBytesRoundedDown(uint64_t(kWidth) * kHeight, f.bits);
        const std::vector<uint8_t> frame = GrabFrame(f.name, f.code, length);
        ASSERT_EQ(PayloadSize(), length);
        ASSERT_EQ(frame.size(), length) << "no complete frame";
        std::vector<uint16_t> samples(s12.size());
        f.unpack(frame.data(), length, samples.data(), kWidth, kHeight);
        int mismatches = 0;
        for (size_t i = 0; i < samples.size() && mismatches < 5; ++i) {
            const uint16_t expected = uint16_t((s12[i] >> (12 - f.depth)) << (16 - f.depth));
            if (samples[i] != expected) {
                ADD_FAILURE() << "pixel " << i << " is " << samples[i] << ", the beam gives " << expected;
                ++mismatches;
            }
        }
    }
}

// The emulator shows the beam's sample at every site of a mosaic, so the frames
// are mosaics of a smooth grey scene whose converted images the reference knows.
// (BayerRG12p to Mono12 has no direct converter: it goes through BGRa8.)
TEST_F(ProducerStream, DeliveredFramesConvertDirectly) {
    namespace Code = PixelFormatCode;
    struct Run {
        uint32_t code;
        std::vector<uint32_t> targets;
    };
    const Run runs[] = {
        {Code::BayerRG8, {Code::Mono8}},
        {Code::BayerGB8, {Code::Mono8}},
        {Code::BayerRG12, {Code::Mono12, Code::Mono16, Code::RGB16, Code::BGR16}},
        {Code::BayerRG12p, {Code::Mono16, Code::Mono12p, Code::RGB16, Code::BGR16}},
        {Code::BayerRG10Packed, {Code::Mono12, Code::Mono16, Code::RGB16, Code::BGR16}},
        {Code::Mono12p, {Code::Mono16, Code::RGB16}},
    };
    const uint64_t n = uint64_t(kWidth) * kHeight;
    for (const Run& run : runs) {
        const reference::Format& s = reference::FormatOf(run.code);
        SCOPED_TRACE(s.name);
        const uint64_t length = reference::ImageBytesOf(s, n);
        const std::vector<uint8_t> sent = reference::Encode(s, Mosaic<uint32_t>(s.depth, 0), length);
        const std::vector<uint8_t> frame = GrabFrame(s.name.c_str(), s.code, length);
        ASSERT_EQ(PayloadSize(), length);
        ASSERT_EQ(frame.size(), length) << "no complete frame";
        ASSERT_TRUE(frame == sent) << "the delivered frame is not the beam's mosaic";
        for (const uint32_t target : run.targets) {
            const reference::Format& t = reference::FormatOf(target);
            reference::Guarded dst(reference::ImageBytesOf(t, n));
            const ConverterKey key = MakeConverterKey(s.code, t.code);
            if (s.family == reference::Family::Bayer)
                BayerConverters().at(key)(frame.data(), dst.data(), kWidth, kHeight, BayerCfaInterpolation);
            else
                MonoConverters().at(key)(frame.data(), dst.data(), kWidth, kHeight);
            reference::ExpectConverted(t, reference::Reference(s, t, sent, {kWidth, kHeight}, false), dst,
                                       reference::ConverterNameOf(s.name, t.name));
        }
    }
}

}  // namespace
}  // namespace Pellix::Conversion
