// The 4:1:1 repackers against the layouts' byte orders: whole groups both ways,
// the halved chroma sums, and last groups of one to three pixels within the given
// length.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "sdk/convert/MonoPacking.h"
#include "sdk/convert/Yuv411Repack.h"

namespace Pellix::Conversion {
namespace {

using To422 = void (*)(const uint8_t*, uint64_t, uint8_t*, uint32_t, uint32_t);
using To411 = void (*)(const uint8_t*, uint8_t*, uint64_t, uint32_t, uint32_t);

// Per layout: where U, V, Y0..Y3 sit in a 4:1:1 group, and U, V, Y, Y in a 4:2:2 pair.
struct Family {
    const char* name;
    To422 to422;
    To411 to411;
    int u411, v411, y411[4];
    int u422, v422, y422[2];
};
const Family kFamilies[] = {
    {"chroma first", Uyyvyy411ToUyvy, UyvyToUyyvyy411, 0, 3, {1, 2, 4, 5}, 0, 2, {1, 3}},
    {"luma first", Yyuyyv411ToYuyv, YuyvToYyuyyv411, 2, 5, {0, 1, 3, 4}, 1, 3, {0, 2}},
};

std::vector<uint8_t> Random(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(gen());
    return v;
}

TEST(Yuv411, WholeGroupsBothWays) {
    const uint32_t w = 8, h = 3, groups = w * h / 4;
    for (const Family& f : kFamilies) {
        const auto s411 = Random(6 * groups, 1);
        std::vector<uint8_t> s422(2 * w * h + 2, 0x5A);
        f.to422(s411.data(), s411.size(), s422.data(), w, h);
        for (uint32_t g = 0; g < groups; ++g)
            for (int pair = 0; pair < 2; ++pair) {
                const uint8_t* p = &s422[8 * g + 4 * pair];
                ASSERT_EQ(p[f.u422], s411[6 * g + f.u411]) << f.name;
                ASSERT_EQ(p[f.v422], s411[6 * g + f.v411]) << f.name;
                ASSERT_EQ(p[f.y422[0]], s411[6 * g + f.y411[2 * pair]]) << f.name;
                ASSERT_EQ(p[f.y422[1]], s411[6 * g + f.y411[2 * pair + 1]]) << f.name;
            }
        EXPECT_EQ(s422[2 * w * h], 0x5A) << f.name << ": wrote past the image";

        const auto t422 = Random(2 * w * h, 2);
        std::vector<uint8_t> t411(6 * groups + 2, 0x5A);
        f.to411(t422.data(), t411.data(), 6 * groups, w, h);
        for (uint32_t g = 0; g < groups; ++g) {
            const uint8_t* p = &t422[8 * g];
            ASSERT_EQ(t411[6 * g + f.u411], (p[f.u422] + p[4 + f.u422]) >> 1) << f.name;
            ASSERT_EQ(t411[6 * g + f.v411], (p[f.v422] + p[4 + f.v422]) >> 1) << f.name;
            for (int k = 0; k < 4; ++k) ASSERT_EQ(t411[6 * g + f.y411[k]], p[4 * (k / 2) + f.y422[k % 2]]) << f.name;
        }
        EXPECT_EQ(t411[6 * groups], 0x5A) << f.name << ": wrote past the image";
    }
}

TEST(Yuv411, ChromaSumIsHalvedRoundingDown) {
    const uint8_t uyvy[8] = {10, 50, 200, 51, 13, 52, 101, 53};
    uint8_t out[6] = {};
    UyvyToUyyvyy411(uyvy, out, 6, 4, 1);
    EXPECT_EQ(out[0], 11);   // (10 + 13) >> 1
    EXPECT_EQ(out[3], 150);  // (200 + 101) >> 1
    EXPECT_EQ(std::vector<uint8_t>({out[1], out[2], out[4], out[5]}), (std::vector<uint8_t>{50, 51, 52, 53}));
}

// Every count up to 40, so last groups of 1 to 3 pixels: the luma of the pixels present comes through, the
// 4:2:2 side gets two bytes a pixel, and the 4:1:1 side stays inside its length,
// rounded up or down.
TEST(Yuv411, LastGroupsStayInsideTheirLengths) {
    for (const Family& f : kFamilies)
        for (uint32_t count = 0; count <= 40; ++count)
            for (uint64_t length : {PackedBytes(count, 12), PackedBytesRoundedDown(count, 12)}) {
                const auto s422 = Random(2 * count, count);
                std::vector<uint8_t> s411(length + 4, 0x5A);
                f.to411(s422.data(), s411.data(), length, count, 1);
                for (size_t i = length; i < s411.size(); ++i) ASSERT_EQ(s411[i], 0x5A) << f.name << " " << count;
                std::vector<uint8_t> back(2 * count + 4, 0x5A);
                f.to422(s411.data(), length, back.data(), count, 1);
                for (size_t i = 2 * count; i < back.size(); ++i) ASSERT_EQ(back[i], 0x5A) << f.name << " " << count;
                for (uint32_t i = 0; i < count; ++i) {
                    const uint32_t g = i / 4, k = i % 4;
                    const size_t at411 = 6 * g + size_t(f.y411[k]);
                    const uint8_t luma = s422[4 * (i / 2) + size_t(f.y422[i % 2])];
                    if (at411 < length) {
                        ASSERT_EQ(s411[at411], luma) << f.name << " " << count << " pixel " << i;
                    }
                    ASSERT_EQ(back[4 * (i / 2) + size_t(f.y422[i % 2])], at411 < length ? luma : 0)
                        << f.name << " " << count << " pixel " << i;
                }
            }
}

}  // namespace
}  // namespace Pellix::Conversion
