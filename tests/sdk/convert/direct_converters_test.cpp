// Every direct converter of both maps against a reference worked out here from
// its key's two formats (direct_reference.h): random sources that hold exactly
// their image's bytes (rounded down, so ASan sees a read past them), destinations
// between guard bytes, sizes with every remainder of the packed groups. Bayer
// results are compared off the outer ring for CFA interpolation (the border rule
// is the demosaic's own) and everywhere for adaptive homogeneity, which the
// reference runs as the layer's primitive on its own widened mosaic.

#include <gtest/gtest.h>

#include <random>

#include "tests/sdk/convert/direct_reference.h"
#include "tests/sdk/convert/scratch_fixture.h"

namespace Pellix::Conversion {
namespace {

using namespace reference;
using Direct = scratch_testing::CountingScratch;

const Size kMonoSizes[] = {{1, 1}, {2, 1}, {3, 1}, {5, 1}, {7, 3}, {16, 9}, {33, 17}};
const Size kMosaicSizes[] = {{2, 2}, {2, 3}, {3, 5}, {5, 5}, {7, 3}, {16, 9}, {33, 17}};

std::string Label(uint32_t source, uint32_t target, Size size, int algorithm) {
    return ConverterNameOf(FormatOf(source).name, FormatOf(target).name) + " " + std::to_string(size.width) + "x" +
           std::to_string(size.height) + " algorithm " + std::to_string(algorithm);
}

TEST_F(Direct, EveryMonoConverterMatchesTheReference) {
    std::mt19937 gen(65);
    for (const auto& [key, convert] : MonoConverters()) {
        const Format &s = FormatOf(SourceOf(key)), &t = FormatOf(TargetOf(key));
        for (const Size size : kMonoSizes) {
            const uint64_t n = uint64_t(size.width) * size.height;
            const std::vector<uint8_t> src = RandomBytes(ImageBytesOf(s, n), gen);
            Guarded dst(ImageBytesOf(t, n));
            convert(src.data(), dst.data(), size.width, size.height);
            ExpectConverted(t, Reference(s, t, src, size, false), dst, Label(s.code, t.code, size, 0));
        }
    }
}

// Algorithm 1 is homogeneity-directed, every other value CFA interpolation.
TEST_F(Direct, EveryBayerConverterMatchesTheReference) {
    std::mt19937 gen(67);
    for (const auto& [key, convert] : BayerConverters()) {
        const Format &s = FormatOf(SourceOf(key)), &t = FormatOf(TargetOf(key));
        for (const Size size : kMosaicSizes) {
            const uint64_t n = uint64_t(size.width) * size.height;
            const std::vector<uint8_t> src = RandomBytes(ImageBytesOf(s, n), gen);
            const auto run = [&](int algorithm) {
                Guarded dst(ImageBytesOf(t, n));
                convert(src.data(), dst.data(), size.width, size.height, _EBayerAlgorithm(algorithm));
                return dst;
            };
            const Guarded cfa = run(BayerCfaInterpolation);
            ExpectConverted(t, Reference(s, t, src, size, false), cfa, Label(s.code, t.code, size, 0));
            for (const int other : {2, -1})
                EXPECT_EQ(run(other).bytes, cfa.bytes) << Label(s.code, t.code, size, other);
            if (size.width >= 5 && size.height >= 5)
                ExpectConverted(t, Reference(s, t, src, size, true), run(BayerAdaptiveHomogeneity),
                                Label(s.code, t.code, size, 1));
        }
    }
}

}  // namespace
}  // namespace Pellix::Conversion
