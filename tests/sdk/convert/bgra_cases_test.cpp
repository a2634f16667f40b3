// The BGRa8 converters' named cases as one table, their failures, their scratch
// use (the sizes they ask for, and nothing allocated after the first of equal
// conversions), and the 16- and 24-bit luma/chroma wrappers finishing (no second
// hold of the scratch lock) with the 8-bit result in their top bytes.

#include <gtest/gtest.h>

#include <GCBase/GCException.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "sdk/convert/FromFormat.h"
#include "sdk/convert/ToFormat.h"
#include "sdk/image/SdkInitialized.h"
#include "tests/sdk/convert/bgra_reference.h"
#include "tests/sdk/convert/scratch_fixture.h"

namespace Pellix::Conversion {
namespace {

using namespace reference;
using Fn = void (*)(const uint8_t*, uint8_t*, uint32_t, uint32_t);
using Bytes8 = std::vector<uint8_t>;

using scratch_testing::g_allocations;
using scratch_testing::ScratchMutexFree;
using BgraCases = scratch_testing::CountingScratch;

// Only GenICam::RuntimeException is turned into text; another exception type passes through and
// fails the test that called. The fixed text for a run that throws nothing lets a missing
// exception show up as an ordinary string mismatch.
std::string What(const std::function<void()>& run) {
    try {
        run();
    } catch (const GenICam::RuntimeException& e) {
        return e.what();
    }
    return "no exception";
}

// Pixels are in B, G, R, fourth byte order. The fourth byte is 0 because that is what the
// conversions into BGRa8 are expected to write there.
const Bytes8 kWhite = {255, 255, 255, 0}, kBlack = {0, 0, 0, 0};
// The second copy is read from b and not from out, because growing out may move its storage and
// invalidate iterators into it.
Bytes8 Twice(const Bytes8& b) {
    Bytes8 out = b;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

TEST_F(BgraCases, NamedCases) {
    // The size of expected also sets the size of the destination, so a row must list the whole
    // output for width x height pixels. For 2 x 2 pixels at 12 bits each, that is 4 * 12 / 8 = 6
    // bytes.
    struct Case {
        const char* what;
        Fn fn;
        Bytes8 src;
        uint32_t width, height;
        Bytes8 expected;
    };
    // Deep samples are little-endian and come down to their top 8 bits: Mono10 0x003 gives 3 >> 2
    // = 0, and Mono16 0x8000 gives 128. Going up, white becomes 255 << 2 = 0x3FC in Mono10 and 255
    // << 4 = 0xFF0 in Mono12. RGB16 differs from Mono16: its white is 0xFFFF, not 0xFF00. Grey
    // weighs the colours, so pure red gives 0.299 * 255, about 76, and pure blue 0.114 * 255,
    // about 29.
    const Case cases[] = {
        {"Mono10 0x3FF", fromMono10, {0xFF, 0x03}, 1, 1, kWhite},
        {"Mono12 0xFFF", fromMono12, {0xFF, 0x0F}, 1, 1, kWhite},
        {"Mono16 0xFFFF", fromMono16, {0xFF, 0xFF}, 1, 1, kWhite},
        {"Mono16 0x8000", fromMono16, {0x00, 0x80}, 1, 1, {128, 128, 128, 0}},
        {"Mono10 0x003", fromMono10, {0x03, 0x00}, 1, 1, kBlack},
        {"RGB8 (10, 20, 30)", fromRGB8, {10, 20, 30}, 1, 1, {30, 20, 10, 0}},
        {"BGR8 (10, 20, 30)", fromBGR8, {10, 20, 30}, 1, 1, {10, 20, 30, 0}},
        {"YCbCr8 (16, 128, 128)", fromYUV444, {16, 128, 128}, 1, 1, kBlack},
        {"YCbCr8 (235, 128, 128)", fromYUV444, {235, 128, 128}, 1, 1, kWhite},
        {"CbYCr8 (128, 235, 128)", fromUYV444, {128, 235, 128}, 1, 1, kWhite},
        // 0xABC, 0x123 in one group, then 0x45? with its second byte beyond the image.
        {"Mono12Packed 3 x 1",
         fromMono12Packed,
         {0xAB, 0x3C, 0x12, 0x45},
         3,
         1,
         {0xAB, 0xAB, 0xAB, 0, 0x12, 0x12, 0x12, 0, 0x45, 0x45, 0x45, 0}},
        {"Mono24 reads byte 2", fromMono24, {0x12, 0x34, 0x80}, 1, 1, {0x80, 0x80, 0x80, 0}},
        {"Mono24 reads byte 2 only", fromMono24, {0xFF, 0xFF, 0x80}, 1, 1, {0x80, 0x80, 0x80, 0}},
        {"CbYCr24 reads byte 2 only", fromUYV444_24, {0x00, 0x00, 128, 0x00, 0x00, 235, 0x00, 0x00, 128}, 1, 1, kWhite},
        {"CbYCr24 reads byte 2 only", fromUYV444_24, {0xFF, 0x7F, 128, 0xFF, 0x7F, 235, 0x01, 0xFF, 128}, 1, 1, kWhite},
        {"Mono8 of red", toMono8, {0, 0, 255, 0}, 1, 1, {76}},
        {"Mono8 of red, any fourth byte", toMono8, {0, 0, 255, 0xFF}, 1, 1, {76}},
        {"Mono8 of blue", toMono8, {255, 0, 0, 0x80}, 1, 1, {29}},
        {"Mono8 of white", toMono8, {255, 255, 255, 0x80}, 1, 1, {255}},
        {"Mono8 of black", toMono8, {0, 0, 0, 0xFF}, 1, 1, {0}},
        {"Mono10 of white", toMono10, kWhite, 1, 1, {0xFC, 0x03}},
        {"Mono12 of white", toMono12, kWhite, 1, 1, {0xF0, 0x0F}},
        {"Mono16 of white", toMono16, kWhite, 1, 1, {0x00, 0xFF}},
        {"Mono24 of white", toMono24, kWhite, 1, 1, {0x00, 0x00, 0xFF}},
        {"RGB16 of white", toRGB16, kWhite, 1, 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"Mono10Packed of two white", toMono10Packed, Twice(kWhite), 2, 1, {0xFF, 0x00, 0xFF}},
        {"Mono12Packed of two white", toMono12Packed, Twice(kWhite), 2, 1, {0xFF, 0x00, 0xFF}},
        {"BGR24 of (1, 2, 3, 0)", toBGR24, {1, 2, 3, 0}, 1, 1, {0, 0, 1, 0, 0, 2, 0, 0, 3}},
        {"RGB24 of (1, 2, 3, 0)", toRGB24, {1, 2, 3, 0}, 1, 1, {0, 0, 3, 0, 0, 2, 0, 0, 1}},
        {"YCbCr8 of black", toYUV444, kBlack, 1, 1, {16, 128, 128}},
        {"YCbCr8 of white", toYUV444, kWhite, 1, 1, {235, 128, 128}},
        {"CbYCr8 of black", toUYV444, kBlack, 1, 1, {128, 16, 128}},
        {"CbYCr8 of white", toUYV444, kWhite, 1, 1, {128, 235, 128}},
        {"YCbCr422 of black", toYUV422, Twice(kBlack), 2, 1, {16, 128, 16, 128}},
        {"CbYCrY422 of white", toUYV422, Twice(kWhite), 2, 1, {128, 235, 128, 235}},
        {"CbYYCrYY411 of white", toUYV411, Twice(Twice(kWhite)), 4, 1, {128, 235, 235, 128, 235, 235}},
        {"YYCbYYCr411 of black", toYUV411, Twice(Twice(kBlack)), 2, 2, {16, 16, 128, 16, 16, 128}},
    };
    for (const Case& c : cases) {
        // No expected row contains 0x5A, so a byte the converter leaves unwritten shows as a
        // difference.
        Bytes8 dst(c.expected.size(), 0x5A);  // over any old bytes
        c.fn(c.src.data(), dst.data(), c.width, c.height);
        EXPECT_EQ(dst, c.expected) << c.what;
    }
}

TEST_F(BgraCases, BayerAlgorithms) {
    // The constant seed gives the same generator sequence on each run, so a failure can be
    // repeated.
    std::mt19937 gen(67);
    const Bytes8 mosaic8 = RandomBytes(16 * 9, gen);
    Bytes8 dst(4 * 16 * 9, 0x77);
    // The whole message is compared, including the function named at its end, so a change of
    // wording in the converter breaks this test.
    EXPECT_EQ(What([&] { fromBayer8(mosaic8.data(), dst.data(), 16, 9, _EBayerAlgorithm(2), BayerRG); }),
              "RuntimeException: Conversion error, unknown algorithm (ImageFactoryConvert, "
              "`anonymous-namespace'::fromBayer8)");
    EXPECT_EQ(dst, Bytes8(dst.size(), 0x77)) << "refused before anything is written";
    // The exception must not leave the scratch lock held, or a later conversion that needs it
    // would wait without end.
    EXPECT_TRUE(ScratchMutexFree());

    // The deeper converters take any algorithm but 1 as CFA interpolation.
    const Bytes8 mosaic12 = RandomBytes(2 * 16 * 9, gen);
    // Equal sizes matter here, since the vectors are compared whole: 4 bytes for each of the 144
    // pixels.
    Bytes8 cfa(dst.size()), other(dst.size());
    fromBayer12(mosaic12.data(), cfa.data(), 16, 9, BayerCfaInterpolation, BayerGB);
    fromBayer12(mosaic12.data(), other.data(), 16, 9, _EBayerAlgorithm(2), BayerGB);
    EXPECT_EQ(other, cfa);

    // One pixel wide and eight high, at two bytes a sample. The algorithm passed below is one that
    // works elsewhere, so the refusal comes from the shape of the image.
    const Bytes8 column = RandomBytes(2 * 8, gen);
    Bytes8 out(4 * 8);
    // This message has no "unknown algorithm" part, which tells a failed conversion from the
    // refused algorithm above.
    EXPECT_EQ(What([&] { fromBayer10(column.data(), out.data(), 1, 8, BayerCfaInterpolation, BayerRG); }),
              "RuntimeException: Conversion error (ImageFactoryConvert, `anonymous-namespace'::fromBayer10)");
    EXPECT_TRUE(ScratchMutexFree());
}

// What each converter asks of the scratch buffers for a 16 x 9 image (n = 144),
// starting from none; the wrappers' own arrays are not scratch.
TEST_F(BgraCases, ScratchSizesAndNothingMoreForEqualImages) {
    constexpr uint64_t n = 144;
    struct Case {
        const char* name;
        std::function<void(const uint8_t*, uint8_t*)> run;
        // Sizes in bytes, in the order they are asked for. A 0 marks a request that needs no
        // memory and is filtered out before the comparison.
        std::vector<uint64_t> allocations;
    };
    // The function pointer is captured by value, because the returned closure is stored in the
    // table and runs long after this lambda has returned.
    auto plain = [](Fn fn) { return [fn](const uint8_t* s, uint8_t* d) { fn(s, d, 16, 9); }; };
    // The parameter is auto because the Bayer converters take an algorithm and a pattern as well,
    // and so do not fit Fn.
    auto bayer = [](auto fn, _EBayerAlgorithm a) {
        return [fn, a](const uint8_t* s, uint8_t* d) { fn(s, d, 16, 9, a, BayerBG); };
    };
    // Two entries mean two separate buffers, not one that grows: fromUYV444 asks for 432 bytes
    // twice. For fromUYV411_16 the first need is 3 * 144 / 2 + 1 = 217 bytes, one more than 144
    // pixels take at 12 bits each, and the second is 288.
    const Case cases[] = {
        {"fromMono8", plain(fromMono8), {}},
        {"fromMono10", plain(fromMono10), {n}},
        {"fromMono12p", plain(fromMono12p), {n}},
        {"fromMono16", plain(fromMono16), {n}},
        {"fromBayer8 AHD", bayer(fromBayer8, BayerAdaptiveHomogeneity), {3 * n}},
        {"fromBayer8 CFA", bayer(fromBayer8, BayerCfaInterpolation), {}},  // B, G, R, 0 in one pass
        {"fromBayer12Packed CFA", bayer(fromBayer12Packed, BayerCfaInterpolation), {n}},
        {"fromBayer12Packed AHD", bayer(fromBayer12Packed, BayerAdaptiveHomogeneity), {n, 3 * n}},
        {"fromBayer24", bayer(fromBayer24, BayerAdaptiveHomogeneity), {n, 3 * n}},
        {"fromRGB12p", plain(fromRGB12p), {3 * n}},
        {"fromRGB16", plain(fromRGB16), {8 * n}},
        {"fromUYV411", plain(fromUYV411), {0, 2 * n}},  // the second buffer
        {"fromYUV411", plain(fromYUV411), {2 * n}},
        {"fromUYV444", plain(fromUYV444), {3 * n, 3 * n}},
        {"fromUYV411_16", plain(fromUYV411_16), {3 * n / 2 + 1, 2 * n}},
        {"fromUYV422_24", plain(fromUYV422_24), {}},
        {"fromUYV444_16", plain(fromUYV444_16), {3 * n, 3 * n}},
        {"toMono8", plain(toMono8), {}},
        {"toMono12p", plain(toMono12p), {n}},
        {"toBGR12p", plain(toBGR12p), {3 * n}},
        {"toRGB16", plain(toRGB16), {8 * n}},
        {"toUYV422", plain(toUYV422), {}},
        {"toUYV411", plain(toUYV411), {2 * n}},
        {"toUYV444", plain(toUYV444), {3 * n, 3 * n}},
        {"toUYV411_24", plain(toUYV411_24), {2 * n}},
        {"toUYV422_16", plain(toUYV422_16), {2 * n}},
        {"toUYV444_24", plain(toUYV444_24), {3 * n, 3 * n}},
    };
    std::mt19937 gen(68);
    // The widest layout in the table has three samples of three bytes per pixel, hence 9 * n =
    // 1296 bytes; the destination needs the same for toUYV444_24.
    const Bytes8 src = RandomBytes(9 * n, gen);  // enough for every source layout
    Bytes8 dst(9 * n);
    for (const Case& c : cases) {
        // Starting again for each row keeps the rows independent: a large buffer left by one
        // converter would satisfy a smaller need of the next, and no allocation would be recorded.
        // The list is cleared last, so that nothing the restart itself allocates is counted.
        ClearSdkInitialized();
        SetSdkInitialized();
        g_allocations.clear();
        c.run(src.data(), dst.data());
        // The grow rule allocates only for a need above the capacity: a zero
        // need of an untouched buffer allocates nothing.
        std::vector<uint64_t> expected;
        // For fromUYV411, {0, 2 * n} becomes the single entry 288.
        for (uint64_t a : c.allocations)
            if (a) expected.push_back(a);
        EXPECT_EQ(g_allocations, expected) << c.name;
        // The log is not cleared before these runs, so its length must stay what the first run
        // made it.
        for (int again = 0; again < 3; ++again) c.run(src.data(), dst.data());
        EXPECT_EQ(g_allocations.size(), expected.size()) << c.name << ": equal conversions allocated";
    }
}

// Runs `work` on a thread of its own and fails the whole program when it has not
// finished within 10 s (a converter waiting on a lock its caller holds).
void WithinTenSeconds(const char* what, const std::function<void()>& work) {
    // The promise is shared with the thread because the thread is detached: this function can
    // return while set_value is still finishing, and the promise must outlive that call.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // The thread gets its own copy of work, but whatever work captured by reference still belongs
    // to the caller. Work must not throw, as an exception leaving the thread function ends the
    // program through std::terminate.
    std::thread([work, done] {
        work();
        done->set_value();
    }).detach();
    if (finished.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not finish within 10 s\n", what);
        // Returning is not possible here, because the stuck thread still refers to the caller's
        // buffers. _Exit ends the process without running destructors or exit handlers, which
        // might themselves wait for the held lock.
        std::_Exit(1);
    }
}

TEST_F(BgraCases, WideLumaChromaWrappersFinishWithTheNarrowResultOnTop) {
    // stride is the number of bytes per wide sample, and the two bit counts are per pixel, so
    // wideBits must equal narrowBits * stride: 12 * 3 = 36 for the 24-bit 411 layout.
    struct Wrapper {
        const char* name;
        Fn wide, narrow;
        unsigned stride, wideBits, narrowBits;
        bool toward;  // out of BGRa8
    };
    const Wrapper wrappers[] = {
        {"toUYV411_16", toUYV411_16, toUYV411, 2, 24, 12, true},
        {"toUYV411_24", toUYV411_24, toUYV411, 3, 36, 12, true},
        {"toUYV422_16", toUYV422_16, toUYV422, 2, 32, 16, true},
        {"toUYV422_24", toUYV422_24, toUYV422, 3, 48, 16, true},
        {"toUYV444_16", toUYV444_16, toUYV444, 2, 48, 24, true},
        {"toUYV444_24", toUYV444_24, toUYV444, 3, 72, 24, true},
        {"fromUYV411_16", fromUYV411_16, fromUYV411, 2, 24, 12, false},
        {"fromUYV411_24", fromUYV411_24, fromUYV411, 3, 36, 12, false},
        {"fromUYV422_16", fromUYV422_16, fromUYV422, 2, 32, 16, false},
        {"fromUYV422_24", fromUYV422_24, fromUYV422, 3, 48, 16, false},
        {"fromUYV444_16", fromUYV444_16, fromUYV444, 2, 48, 24, false},
        {"fromUYV444_24", fromUYV444_24, fromUYV444, 3, 72, 24, false},
    };
    std::mt19937 gen(69);
    for (const Wrapper& w : wrappers)
        for (Size size : {Size{16, 9}, Size{5, 3}}) {
            const uint64_t n = uint64_t(size.width) * size.height;
            // Away from BGRa8 the source has 4 bytes a pixel; towards it, the source is in the
            // wide layout. The 5 x 3 image has 15 pixels, which do not divide evenly into groups
            // of two or four.
            const Bytes8 src = RandomBytes(w.toward ? 4 * n : Bytes(size, w.wideBits), gen);
            // The filler makes the zero low bytes checked below something the wrapper has to
            // write.
            Bytes8 wide(w.toward ? Bytes(size, w.wideBits) : 4 * n, 0x5A), narrow;
            // Only the wide call is watched for a hang; the narrow converter runs afterwards on
            // the test's own thread, as the reference.
            WithinTenSeconds(w.name, [&] { w.wide(src.data(), wide.data(), size.width, size.height); });
            if (w.toward) {
                narrow.assign(Bytes(size, w.narrowBits), 0);
                w.narrow(src.data(), narrow.data(), size.width, size.height);
                for (uint64_t k = 0; k < narrow.size(); ++k) {
                    // Samples are little-endian, so the top byte comes last: with stride 3, sample
                    // 5 occupies bytes 15 to 17, and byte 17 must equal narrow[5].
                    ASSERT_EQ(wide[k * w.stride + w.stride - 1], narrow[k]) << Name(w.name, size) << " sample " << k;
                    for (unsigned b = 0; b + 1 < w.stride; ++b)
                        ASSERT_EQ(wide[k * w.stride + b], 0) << Name(w.name, size);
                }
            } else {
                Bytes8 top(Bytes(size, w.narrowBits));
                // Keeping just the top byte of each wide sample builds the narrow source. Since
                // the low bytes are random, equal results below also show that they have no
                // influence.
                for (uint64_t k = 0; k < top.size(); ++k) top[k] = src[k * w.stride + w.stride - 1];
                narrow.assign(4 * n, 0);
                w.narrow(top.data(), narrow.data(), size.width, size.height);
                ASSERT_EQ(wide, narrow) << Name(w.name, size);
            }
            // Checked after each size, so a lock left held is reported under the wrapper that left
            // it and not as a time-out in the next one.
            ASSERT_TRUE(ScratchMutexFree()) << w.name;
        }
}

}  // namespace
}  // namespace Pellix::Conversion
