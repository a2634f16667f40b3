// SplitChannels: the deinterleaved image cut into one owned image per channel,
// each equal to its plane of DeinterleaveChannels; the refusals of the formats it
// cannot split, and a plane that fails midway leaving nothing behind.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <Pellix/ImageFactory.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/pixelformat/PixelFormatCodes.h"
#include "sdk/pixelops/SplitChannelsPlanes.h"
#include "tests/sdk/image/buffer_fixture.h"
#include "tests/sdk/pixelops/source_image.h"

namespace split_test {
namespace {

using namespace tavric::testing;
using Pellix::IImage;
using Pellix::ImageFactory;
namespace Code = Pellix::PixelFormatCode;

using Split = FactoryImages;

// A linear congruential generator, wrapping modulo 2^32, so the same seed gives the same bytes.
// The top byte is taken because the low bits of such a generator repeat after short periods.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    return v;
}

TEST_F(Split, EachChannelBecomesAnImageOfItsPlane) {
    const struct {
        // The byte count covers the whole 1000x100 source. DualMono8 has 100000 bytes, and two
        // planes of 500x100 take 50000 each; QuadBayerRG8 has four of 250x100, at 25000 each.
        uint64_t format, bytes, planeFormat, planeWidth, planeHeight;
        size_t planes;
    } cases[] = {
        {Code::DualMono8, 100000, Code::Mono8, 500, 100, 2},
        {Code::QuadBayerRG8, 100000, Code::BayerRG8, 250, 100, 4},
        {Code::PolarizedDolpAolp_Mono8, 200000, Code::Mono8, 1000, 100, 2},
        {Code::PolarizedAngles_0d_45d_90d_135d_Mono8, 400000, Code::Mono8, 1000, 100, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Pellix::GetPixelFormatName(uint32_t(c.format)));
        SourceImage source(c.format, 1000, 100, Noise(c.bytes, uint32_t(c.format)), 42);
        const OperationResult d = ResultOf([&] { return ImageFactory::DeinterleaveChannels(&source.image); });
        // The comparison below reads from d.bytes at plane offsets, so a wrong size has to end the
        // test here.
        ASSERT_EQ(d.bytes.size(), c.bytes) << d.message;
        // The caller owns the returned images and destroys each one in the loop.
        const std::vector<IImage*> planes = ImageFactory::SplitChannels(&source.image);
        ASSERT_EQ(planes.size(), c.planes);
        const size_t length = c.bytes / c.planes;
        for (size_t i = 0; i < planes.size(); ++i) {
            IImage* p = planes[i];
            EXPECT_EQ(p->GetPixelFormat(), c.planeFormat);
            EXPECT_EQ(p->GetWidth(), c.planeWidth);
            EXPECT_EQ(p->GetHeight(), c.planeHeight);
            // A shorter plane would make memcmp read past its buffer, hence an assertion that
            // stops the test.
            ASSERT_EQ(p->GetBufferSize(), length);
            // The planes lie one after another in the deinterleaved image: plane 1 of DualMono8
            // starts at byte 50000.
            EXPECT_EQ(std::memcmp(p->GetData(), d.bytes.data() + i * length, length), 0) << "plane " << i;
            ImageFactory::Destroy(p);
        }
    }
}

TEST_F(Split, FormatsWithoutPlanesAreRefusedAndAFailedPlaneLeavesNothing) {
    SourceImage mono(Code::Mono8, 4, 2, std::vector<uint8_t>(8));
    // An empty message, which is what a call that raises nothing leaves, does not contain the text
    // either, so a missing refusal also fails.
    EXPECT_NE(MessageOf([&] { ImageFactory::SplitChannels(&mono.image); }).find("unhandled pixel format"),
              std::string::npos);
    // Unlike Mono8, this format is refused by the deinterleaving that the split relies on, and the
    // message names that algorithm.
    SourceImage polarize(Code::PolarizeMono8, 4, 2, std::vector<uint8_t>(8));
    EXPECT_NE(MessageOf([&] {
                  ImageFactory::SplitChannels(&polarize.image);
              }).find("deinterleave channels algorithm not available for pixel format PolarizeMono8"),
              std::string::npos);
    EXPECT_NE(MessageOf([&] {
                  ImageFactory::SplitChannels(nullptr);
              }).find("Image is null (Pellix::ImageFactory::SplitChannels)"),
              std::string::npos);

    // The second plane fails: the first and the deinterleaved image are destroyed
    // (LeakSanitizer watches).
    static int made;
    // The counter is static so that the lambda below can use it without a capture. A static keeps
    // its value if the test is repeated in one process, so it is reset here.
    made = 0;
    const Pellix::PlaneMaker old = Pellix::SetPlaneMakerForTesting(
        [](const uint8_t* data, size_t length, size_t width, size_t height, uint64_t format) -> IImage* {
            // The first plane is really created, so there is something to clean up when the second
            // one throws.
            if (++made == 2) throw GenICam::RuntimeException("plane refused", "test", 0);
            return ImageFactory::Create(data, length, width, height, format);
        });
    SourceImage dual(Code::DualMono8, 8, 2, Noise(16, 3));
    EXPECT_NE(MessageOf([&] { ImageFactory::SplitChannels(&dual.image); }).find("plane refused"), std::string::npos);
    // Exactly two calls show that the first plane succeeded and that nothing was attempted after
    // the failure.
    EXPECT_EQ(made, 2);
    // The replaced maker outlives the test unless it is put back. The checks above do not return
    // early, so this line is reached.
    Pellix::SetPlaneMakerForTesting(old);
}

}  // namespace
}  // namespace split_test
