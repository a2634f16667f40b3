// The two demosaics on small mosaics of every grid: CFA against the bilinear rule
// written out here and against OpenCV's bilinear demosaicing inside a one-pixel
// border; what AHD must keep (native samples, uniform colour) and what it must do
// better than CFA (one-pixel grey stripes); the sizes each refuses.

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "imageprim/color.h"
#include "imageprim/demosaic.h"
#include "tests/imageprim/vector_levels.h"

namespace imageprim {
namespace {

// The values are also channel offsets within an output pixel and indexes into the colour table of
// CheckUniform, so they must stay in the order red, green, blue.
enum { R = 0, G = 1, B = 2 };

// The colour of site (x, y): the grid's 2 x 2 tile, line by line.
int SiteColour(BayerGrid grid, int x, int y) {
    // The rows are picked by the numeric value of the grid, so they must follow the enumerators'
    // values. With value 1, site (3, 2) reads entry 0 * 2 + 1, green, and site (3, 3) reads entry
    // 3, blue.
    static const int kTiles[4][4] = {{B, G, G, R}, {R, G, G, B}, {G, B, R, G}, {G, R, B, G}};
    return kTiles[int(grid)][(y & 1) * 2 + (x & 1)];
}

const BayerGrid kGrids[] = {BayerGrid::BG, BayerGrid::RG, BayerGrid::GB, BayerGrid::GR};

// One signature for both algorithms at either sample width, so that a single templated check can
// take any of them as an argument.
template <typename T>
using Demosaic = Status (*)(const T*, T*, int, int, BayerGrid);

template <typename T>
std::vector<T> Demosaiced(Demosaic<T> f, const std::vector<T>& mosaic, int w, int h, BayerGrid grid) {
    std::vector<T> rgb(size_t(w) * h * 3);
    // ASSERT_EQ needs a function returning void, so a refusal is only recorded here. The caller
    // then goes on with the zero-filled buffer.
    EXPECT_EQ(f(mosaic.data(), rgb.data(), w, h, grid), kOk);
    return rgb;
}

// Bilinear at an inner pixel: each missing colour is the rounded-up mean of the
// nearest sites of that colour (two in a line or column, or four).
template <typename T>
int Bilinear(const std::vector<T>& m, int w, BayerGrid grid, int x, int y, int colour) {
    // There is no clamping at the edges: callers must keep (x, y) at least one pixel inside the
    // mosaic, since all eight neighbours may be read.
    auto v = [&](int i, int j) { return int(m[size_t(j) * w + i]); };
    // A sampled colour is expected back unchanged, without any averaging.
    if (SiteColour(grid, x, y) == colour) return v(x, y);
    int sum = 0, count = 0;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
            if (i == 0 && j == 0) continue;
            const bool orthogonal = i == 0 || j == 0;
            // Green sits at orthogonal neighbours only; the other colours take
            // whichever ring holds them (orthogonal pair or the four diagonals).
            if (SiteColour(grid, x + i, y + j) != colour) continue;
            if (colour == G && !orthogonal) continue;
            sum += v(x + i, y + j);
            ++count;
        }
    // The count is 2 or 4 here, and adding half of it rounds halves up: samples 10 and 13 give (23
    // + 1) / 2 = 12, and four samples with sum 42 give (42 + 2) / 4 = 11.
    return (sum + count / 2) / count;
}

// The same seed gives the same mosaic on every run, so a failure can be repeated. The cast keeps
// the low 8 or 16 bits of each 32-bit draw, which covers the whole sample range.
template <typename T>
std::vector<T> RandomMosaic(int w, int h, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<T> m(size_t(w) * h);
    for (auto& s : m) s = T(gen());
    return m;
}

template <typename T>
void CheckCfaAgainstBilinear(Demosaic<T> f) {
    // One even and one odd side, so the last column and the last line end at different phases of
    // the 2 x 2 tile.
    const int w = 14, h = 11;
    for (BayerGrid grid : kGrids) {
        const auto m = RandomMosaic<T>(w, h, 40 + int(grid));
        const auto rgb = Demosaiced(f, m, w, h, grid);
        for (int y = 1; y < h - 1; ++y)
            for (int x = 1; x < w - 1; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(rgb[(size_t(y) * w + x) * 3 + c], Bilinear(m, w, grid, x, y, c))
                        << "grid " << int(grid) << " at " << x << "," << y << " channel " << c;
    }
}

TEST(Cfa, InnerPixelsEqualTheBilinearRuleEightBit) { CheckCfaAgainstBilinear<uint8_t>(CfaToRgb8); }
TEST(Cfa, InnerPixelsEqualTheBilinearRuleSixteenBit) { CheckCfaAgainstBilinear<uint16_t>(CfaToRgb16); }

// The four-channel form is the three-channel one reordered, every pixel and edge
// included, with the fourth channel constant; lines longer than one working chunk.
// At every vector level the processor runs (the four-channel form has a kernel
// of its own).
TEST(Cfa, FourChannelFormIsTheRgbResultReordered) {
    for (VectorCode level : testing::RunnableLevels())
        for (auto [w, h] : {std::pair{2, 2}, {3, 5}, {7, 2}, {300, 4}, {513, 3}, {34, 3}, {67, 3}, {68, 3}})
            for (BayerGrid grid : kGrids) {
                SCOPED_TRACE(testing::LevelName(level));
                // Lives to the end of the loop body, so the three-channel reference and the
                // four-channel result are both computed under the same limit.
                const testing::LevelLimit limit(level);
                // The level is not part of the seed, so every level is given the same mosaic for a
                // given size and grid.
                const auto m = RandomMosaic<uint8_t>(w, h, 60 + w + int(grid));
                const auto rgb = Demosaiced<uint8_t>(CfaToRgb8, m, w, h, grid);
                // A pixel left unwritten keeps 0xEE in its fourth byte, where 7 is expected, and
                // so cannot pass by chance.
                std::vector<uint8_t> bgrx(size_t(w) * h * 4, 0xEE);
                ASSERT_EQ(CfaToBgrx8(m.data(), bgrx.data(), w, h, grid, 7), kOk);
                for (size_t i = 0; i < size_t(w) * h; ++i) {
                    // Comparing four bytes at once makes a failure print the whole pixel rather
                    // than a single channel.
                    const std::vector<uint8_t> got(bgrx.begin() + long(4 * i), bgrx.begin() + long(4 * i + 4));
                    const std::vector<uint8_t> want = {rgb[3 * i + 2], rgb[3 * i + 1], rgb[3 * i], 7};
                    ASSERT_EQ(got, want) << w << "x" << h << " grid " << int(grid) << " pixel " << i;
                }
            }
    // Room for 1 x 8 samples and their 8 * 4 output bytes, so in each call below only one argument
    // is at fault.
    std::vector<uint8_t> m(8), out(32);
    EXPECT_EQ(CfaToBgrx8(m.data(), out.data(), 1, 8, BayerGrid::RG, 0), kErrSize);
    EXPECT_EQ(CfaToBgrx8(nullptr, out.data(), 2, 2, BayerGrid::RG, 0), kErrNullPointer);
    EXPECT_EQ(CfaToBgrx8(m.data(), out.data(), 2, 2, BayerGrid(4), 0), kErrBadArgument);
}

// The gray form is the RGB result's gray value, every pixel and edge included.
TEST(Cfa, GrayFormIsTheGrayOfTheRgbResult) {
    for (auto [w, h] : {std::pair{2, 2}, {3, 5}, {7, 2}, {300, 4}, {513, 3}})
        for (BayerGrid grid : kGrids) {
            const auto m = RandomMosaic<uint8_t>(w, h, 90 + w + int(grid));
            const auto rgb = Demosaiced<uint8_t>(CfaToRgb8, m, w, h, grid);
            // The two buffers start with different contents, so a pixel that neither call writes
            // shows up as a mismatch.
            std::vector<uint8_t> want(size_t(w) * h), got(size_t(w) * h, 0xEE);
            // The reference goes through the library's own gray conversion, so this test shows
            // that the two paths agree, not that the gray weights are right.
            ASSERT_EQ(ColorToGray8(rgb.data(), 3, ColorOrder::Rgb, want.data(), w, h), kOk);
            ASSERT_EQ(CfaToGray8(m.data(), got.data(), w, h, grid), kOk);
            ASSERT_EQ(got, want) << w << "x" << h << " grid " << int(grid);
        }
    std::vector<uint8_t> m(8), out(8);
    EXPECT_EQ(CfaToGray8(m.data(), out.data(), 8, 1, BayerGrid::RG), kErrSize);
    EXPECT_EQ(CfaToGray8(m.data(), nullptr, 2, 2, BayerGrid::RG), kErrNullPointer);
    EXPECT_EQ(CfaToGray8(m.data(), out.data(), 2, 2, BayerGrid(4)), kErrBadArgument);
}

// OpenCV names its bilinear codes after the top-left tile's colours.
TEST(Cfa, InnerPixelsEqualOpenCvBilinear) {
    // Indexed by the grid's numeric value, in the same order as the rows of kTiles.
    const int codes[4] = {cv::COLOR_BayerBGGR2RGB, cv::COLOR_BayerRGGB2RGB, cv::COLOR_BayerGBRG2RGB,
                          cv::COLOR_BayerGRBG2RGB};
    const int w = 20, h = 16;
    for (BayerGrid grid : kGrids) {
        for (int depth : {CV_8U, CV_16U}) {
            cv::Mat mosaic(h, w, CV_MAKETYPE(depth, 1)), theirs;
            // The upper bound of randu is exclusive, so 256 and 65536 let the full sample range
            // occur.
            cv::randu(mosaic, 0, depth == CV_8U ? 256 : 65536);
            cv::demosaicing(mosaic, theirs, codes[int(grid)]);
            // A newly allocated Mat has no gaps between its rows, which the demosaics need because
            // they take no line stride.
            cv::Mat ours(h, w, CV_MAKETYPE(depth, 3));
            const Status s = depth == CV_8U ? CfaToRgb8(mosaic.ptr<uint8_t>(), ours.ptr<uint8_t>(), w, h, grid)
                                            : CfaToRgb16(mosaic.ptr<uint16_t>(), ours.ptr<uint16_t>(), w, h, grid);
            ASSERT_EQ(s, kOk);
            const cv::Rect inner(1, 1, w - 2, h - 2);
            // The infinity norm is the largest absolute difference over all pixels and channels,
            // so 0 means the two results are identical.
            EXPECT_EQ(cv::norm(ours(inner), theirs(inner), cv::NORM_INF), 0)
                << "grid " << int(grid) << " depth " << depth;
        }
    }
}

// A single red sample in a black mosaic: red appears, green and blue stay 0.
template <typename T>
void CheckLoneRed(Demosaic<T> f, const char* name) {
    const int w = 8, h = 8;
    for (BayerGrid grid : kGrids) {
        std::vector<T> m(size_t(w) * h, 0);
        // The search walks (3, 3), (4, 3), (3, 4), (4, 4); rx changes first and ry moves on only
        // when rx is back at 3. These four sites cover a whole tile, so a red one is always found,
        // with three pixels or more between it and each edge.
        int rx = 3, ry = 3;
        while (SiteColour(grid, rx, ry) != R) rx = rx == 3 ? 4 : 3, ry = rx == 3 ? (ry == 3 ? 4 : 3) : ry;
        m[size_t(ry) * w + rx] = T(200);
        const auto rgb = Demosaiced(f, m, w, h, grid);
        // Only the sampled site has a fixed red value; interpolation may spread red to its
        // neighbours, so their red is not checked.
        EXPECT_EQ(rgb[(size_t(ry) * w + rx) * 3 + R], 200) << name << " grid " << int(grid);
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            ASSERT_EQ(rgb[3 * i + G], 0) << name << " grid " << int(grid) << " pixel " << i;
            ASSERT_EQ(rgb[3 * i + B], 0) << name << " grid " << int(grid) << " pixel " << i;
        }
    }
}

TEST(Demosaic, ALoneRedSampleLandsInRed) {
    CheckLoneRed<uint8_t>(CfaToRgb8, "cfa8");
    CheckLoneRed<uint16_t>(CfaToRgb16, "cfa16");
    CheckLoneRed<uint8_t>(AhdToRgb8, "ahd8");
    CheckLoneRed<uint16_t>(AhdToRgb16, "ahd16");
}

// A mosaic of one colour comes out as that colour at every pixel, the border too.
template <typename T>
void CheckUniform(Demosaic<T> f, const char* name, std::vector<std::pair<int, int>> sizes) {
    // Three different values, so that swapped channels fail. The 16-bit set lies partly beyond
    // 255, so a result cut to eight bits fails too.
    const int colour[3] = {sizeof(T) == 1 ? 200 : 51234, sizeof(T) == 1 ? 90 : 20001, sizeof(T) == 1 ? 17 : 999};
    for (auto [w, h] : sizes)
        for (BayerGrid grid : kGrids) {
            std::vector<T> m(size_t(w) * h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) m[size_t(y) * w + x] = T(colour[SiteColour(grid, x, y)]);
            const auto rgb = Demosaiced(f, m, w, h, grid);
            for (size_t i = 0; i < size_t(w) * h; ++i)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(rgb[3 * i + c], colour[c])
                        << name << " " << w << "x" << h << " grid " << int(grid) << " pixel " << i;
        }
}

TEST(Demosaic, UniformColourStaysUniformEverywhere) {
    // The lists start at the smallest size each algorithm takes, 2 x 2 for CFA and 5 x 5 for AHD;
    // sides of 1 and 4 are refused in the last test.
    CheckUniform<uint8_t>(CfaToRgb8, "cfa8", {{2, 2}, {3, 3}, {2, 5}, {7, 4}});
    CheckUniform<uint16_t>(CfaToRgb16, "cfa16", {{2, 2}, {5, 2}, {6, 6}});
    CheckUniform<uint8_t>(AhdToRgb8, "ahd8", {{5, 5}, {6, 7}, {9, 5}});
    CheckUniform<uint16_t>(AhdToRgb16, "ahd16", {{5, 5}, {8, 6}});
}

TEST(Ahd, KeepsEveryNativeSample) {
    const int w = 17, h = 12;
    for (BayerGrid grid : kGrids) {
        // The seed is the same for every grid: the same samples are read under four layouts, and
        // only the channel each one must land in changes.
        const auto m8 = RandomMosaic<uint8_t>(w, h, 7);
        const auto m16 = RandomMosaic<uint16_t>(w, h, 8);
        const auto rgb8 = Demosaiced<uint8_t>(AhdToRgb8, m8, w, h, grid);
        const auto rgb16 = Demosaiced<uint16_t>(AhdToRgb16, m16, w, h, grid);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * w + x;
                // Only the channel sampled at this site is compared; the other two are
                // interpolated and have no exact expectation here.
                const int c = SiteColour(grid, x, y);
                ASSERT_EQ(rgb8[3 * i + c], m8[i]) << "grid " << int(grid) << " at " << x << "," << y;
                ASSERT_EQ(rgb16[3 * i + c], m16[i]) << "grid " << int(grid) << " at " << x << "," << y;
            }
    }
}

// Grey stripes one pixel wide: bilinear mixes neighbouring stripes, the directed
// interpolation follows them.
template <typename T>
void CheckStripes(Demosaic<T> ahd, Demosaic<T> cfa, T dark, T bright) {
    const int w = 16, h = 12;
    for (bool vertical : {true, false})
        for (BayerGrid grid : kGrids) {
            std::vector<T> m(size_t(w) * h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) m[size_t(y) * w + x] = ((vertical ? x : y) & 1) ? bright : dark;
            // The picture is grey, so the mosaic sample is the true value of all three channels.
            // The sum has 14 * 10 * 3 = 420 terms of at most 65535, which fits even a 32-bit long.
            auto error = [&](const std::vector<T>& rgb) {
                long sum = 0;
                for (int y = 1; y < h - 1; ++y)
                    for (int x = 1; x < w - 1; ++x)
                        for (int c = 0; c < 3; ++c)
                            sum += std::labs(long(rgb[(size_t(y) * w + x) * 3 + c]) - long(m[size_t(y) * w + x]));
                return sum;
            };
            const long e_ahd = error(Demosaiced(ahd, m, w, h, grid)), e_cfa = error(Demosaiced(cfa, m, w, h, grid));
            // This also demands a CFA error above zero. With vertical stripes of 40 and 180, green
            // at a dark red site becomes (180 + 180 + 40 + 40 + 2) / 4 = 110, off by 70, while
            // following the column gives 40.
            EXPECT_LT(e_ahd, e_cfa) << (vertical ? "vertical" : "horizontal") << " grid " << int(grid);
            EXPECT_EQ(e_ahd, 0) << (vertical ? "vertical" : "horizontal") << " grid " << int(grid);
        }
}

TEST(Ahd, ReconstructsOnePixelGreyStripesBetterThanCfa) {
    CheckStripes<uint8_t>(AhdToRgb8, CfaToRgb8, 40, 180);
    CheckStripes<uint16_t>(AhdToRgb16, CfaToRgb16, 3000, 60000);
}

TEST(Demosaic, RefusesSmallImagesNullPointersAndUnknownGrids) {
    std::vector<uint8_t> b(64 * 3);
    std::vector<uint16_t> s(64 * 3);
    EXPECT_EQ(CfaToRgb8(b.data(), b.data(), 1, 8, BayerGrid::RG), kErrSize);
    EXPECT_EQ(CfaToRgb8(b.data(), b.data(), 8, 1, BayerGrid::RG), kErrSize);
    EXPECT_EQ(CfaToRgb16(s.data(), s.data(), 1, 8, BayerGrid::RG), kErrSize);
    EXPECT_EQ(CfaToRgb16(s.data(), s.data(), 8, 1, BayerGrid::RG), kErrSize);
    EXPECT_EQ(AhdToRgb8(b.data(), b.data(), 4, 4, BayerGrid::RG), kErrSize);
    // One side being long enough does not help: the short side alone must lead to the refusal.
    EXPECT_EQ(AhdToRgb8(b.data(), b.data(), 8, 4, BayerGrid::RG), kErrSize);
    EXPECT_EQ(AhdToRgb16(s.data(), s.data(), 4, 4, BayerGrid::RG), kErrSize);
    EXPECT_EQ(AhdToRgb16(s.data(), s.data(), 4, 8, BayerGrid::RG), kErrSize);
    EXPECT_EQ(CfaToRgb8(nullptr, b.data(), 4, 4, BayerGrid::RG), kErrNullPointer);
    // 5 x 5 is an accepted size, so the null output is the only reason to refuse.
    EXPECT_EQ(AhdToRgb16(s.data(), nullptr, 5, 5, BayerGrid::RG), kErrNullPointer);
    // The output starts right after the 16 mosaic samples and ends at 16 + 48 = 64 of 192
    // elements, so the buffers do not overlap and only the grid is wrong. The next call does the
    // same with 25 samples and a value below the range.
    EXPECT_EQ(CfaToRgb8(b.data(), b.data() + 16, 4, 4, BayerGrid(4)), kErrBadArgument);
    EXPECT_EQ(AhdToRgb8(b.data(), b.data() + 25, 5, 5, BayerGrid(-1)), kErrBadArgument);
}

}  // namespace
}  // namespace imageprim
