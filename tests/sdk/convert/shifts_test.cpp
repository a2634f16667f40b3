// The depth shifts against their per-sample rules, on runs below and above the
// vector step (so the vector and the sample-by-sample paths must agree), with a
// guard after the destination, and in place.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "sdk/convert/DepthShift.h"

namespace Pellix::Conversion {
namespace {

// Runs table rows that pair a converter with the shift or rule predicting its output. The first
// two tests take each length in kCounts as a width with height 1 and fill the source from Samples.
// Destinations are longer than the image and prefilled with a fixed pattern, so a write past the
// last sample shows. The last test alone splits the count over two dimensions.
struct Narrow {
    const char* name;
    void (*f)(const uint16_t*, uint8_t*, uint32_t, uint32_t);
    int shift;
};
struct Same {
    const char* name;
    void (*f)(const uint16_t*, uint16_t*, uint32_t, uint32_t);
    std::function<uint16_t(uint16_t)> rule;
};

// Every count up to 40 (below, at and above one and two vector steps) and a long run.
std::vector<uint32_t> Counts() {
    std::vector<uint32_t> counts;
    for (uint32_t n = 0; n <= 40; ++n) counts.push_back(n);
    // An odd length leaves a tail after any even vector step: with 8 samples a step, 1001 is 125
    // steps and one sample over.
    counts.push_back(1001);
    return counts;
}
const std::vector<uint32_t> kCounts = Counts();

std::vector<uint16_t> Samples(uint32_t n) {
    // Seeding from n makes a failure at one length repeatable. The samples use all 16 bits, so
    // they also exceed the 10- and 12-bit ranges.
    std::mt19937 gen(n + 1);
    std::vector<uint16_t> s(n);
    for (auto& v : s) v = uint16_t(gen());
    return s;
}

TEST(DepthShift, NarrowingToEightBitsKeepsTheLowByteOfTheShift) {
    const Narrow cases[] = {{"Narrow10To8", Narrow10To8, 2}, {"Narrow12To8", Narrow12To8, 4}};
    for (const Narrow& c : cases)
        for (uint32_t n : kCounts) {
            const auto src = Samples(n);
            std::vector<uint8_t> dst(n + 4, 0x77);
            c.f(src.data(), dst.data(), n, 1);
            // The result wraps and does not saturate: Narrow10To8 turns 0x0400 into 0x100 by the
            // shift and stores 0x00.
            for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(dst[i], uint8_t(src[i] >> c.shift)) << c.name << " n " << n;
            for (uint32_t i = n; i < n + 4; ++i) ASSERT_EQ(dst[i], 0x77) << c.name << " wrote past " << n;
        }
}

TEST(DepthShift, SixteenBitShiftsApartAndInPlace) {
    const Same cases[] = {
        {"Widen10To16", Widen10To16, [](uint16_t s) { return uint16_t(s << 6); }},
        {"Widen12To16", Widen12To16, [](uint16_t s) { return uint16_t(s << 4); }},
        {"Narrow16To10", Narrow16To10, [](uint16_t s) { return uint16_t(s >> 6); }},
        {"Narrow16To12", Narrow16To12, [](uint16_t s) { return uint16_t(s >> 4); }},
    };
    for (const Same& c : cases)
        for (uint32_t n : kCounts) {
            const auto src = Samples(n);
            std::vector<uint16_t> dst(n + 4, 0x7777);
            c.f(src.data(), dst.data(), n, 1);
            for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(dst[i], c.rule(src[i])) << c.name << " n " << n << " at " << i;
            for (uint32_t i = n; i < n + 4; ++i) ASSERT_EQ(dst[i], 0x7777) << c.name << " wrote past " << n;
            // The call overwrites its own input here, so src stays apart as the reference.
            std::vector<uint16_t> in_place = src;
            c.f(in_place.data(), in_place.data(), n, 1);
            for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(in_place[i], c.rule(src[i])) << c.name << " in place, n " << n;
        }
}

TEST(DepthShift, TheCountIsWidthTimesHeight) {
    const auto src = Samples(6 * 7);
    std::vector<uint16_t> dst(6 * 7 + 1, 0x7777);
    Widen12To16(src.data(), dst.data(), 6, 7);
    // A sample shifted left by 4 ends in four zero bits, so an element left at 0x7777 cannot pass;
    // converting the width alone would fail at index 6.
    for (int i = 0; i < 42; ++i) ASSERT_EQ(dst[size_t(i)], uint16_t(src[size_t(i)] << 4));
    EXPECT_EQ(dst[42], 0x7777);
}

}  // namespace
}  // namespace Pellix::Conversion
