// The row kernels of the homogeneity-directed demosaic against the plain whole-
// plane computation (ahd_reference.h), byte for byte, at every vector level: the
// smallest sizes and odd ones (the mirrored border reaches the middle), lines
// longer and shorter than a vector, heights across several bands of rows (a
// band's first rows are computed from rows another band owns), and mosaics of
// noise, of the extremes only, and of one extreme.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "imageprim/demosaic.h"
#include "tests/imageprim/ahd_reference.h"
#include "tests/imageprim/vector_levels.h"

namespace imageprim {
namespace {

enum class Fill { kNoise, kExtremes, kFull, kNoiseLow };

template <typename T>
std::vector<T> Mosaic(int w, int h, Fill fill, uint32_t seed) {
    constexpr T kMax = std::numeric_limits<T>::max();
    std::mt19937 gen(seed);
    std::vector<T> m(size_t(w) * size_t(h));
    for (auto& s : m) {
        const uint32_t r = gen();
        switch (fill) {
            case Fill::kNoise:
                s = T(r);
                break;
            case Fill::kExtremes:
                s = (r & 1) ? kMax : 0;
                break;
            case Fill::kFull:
                s = kMax;
                break;
            case Fill::kNoiseLow:  // small steps: ties of the counts and colours
                s = T(r % 3);
                break;
        }
    }
    return m;
}

template <typename T>
using Demosaic = Status (*)(const T*, T*, int, int, BayerGrid);

template <typename T>
void CheckAgainstReference(Demosaic<T> ahd) {
    const std::pair<int, int> sizes[] = {{5, 5},  {6, 5},  {5, 6},  {7, 9},  {9, 7},  {8, 5},   {15, 6},    {16, 5},
                                         {17, 6}, {31, 7}, {32, 5}, {33, 8}, {5, 70}, {47, 65}, {100, 129}, {64, 200}};
    for (VectorCode level : testing::RunnableLevels()) {
        SCOPED_TRACE(testing::LevelName(level));
        const testing::LevelLimit limit(level);
        for (auto [w, h] : sizes)
            for (Fill fill : {Fill::kNoise, Fill::kExtremes, Fill::kFull, Fill::kNoiseLow})
                for (BayerGrid grid : {BayerGrid::BG, BayerGrid::RG, BayerGrid::GB, BayerGrid::GR}) {
                    const auto m = Mosaic<T>(w, h, fill, uint32_t(w * 1000 + h * 10 + int(fill)));
                    const auto want = testing::ReferenceAhd(m, w, h, grid);
                    std::vector<T> got(want.size(), T(0x5A));
                    ASSERT_EQ(ahd(m.data(), got.data(), w, h, grid), kOk);
                    size_t first = 0;
                    while (first < want.size() && got[first] == want[first]) ++first;
                    ASSERT_EQ(first, want.size())
                        << w << "x" << h << " fill " << int(fill) << " grid " << int(grid)
                        << " first difference at pixel " << first / 3 << " (" << (first / 3) % w << ","
                        << (first / 3) / w << ") channel " << first % 3;
                }
    }
}

TEST(AhdRows, EqualThePlainComputationEightBit) { CheckAgainstReference<uint8_t>(AhdToRgb8); }
TEST(AhdRows, EqualThePlainComputationSixteenBit) { CheckAgainstReference<uint16_t>(AhdToRgb16); }

}  // namespace
}  // namespace imageprim
