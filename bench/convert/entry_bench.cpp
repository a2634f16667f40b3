// Whole conversions through the image factory's ConvertShallow into one reused
// buffer, 2448 x 2048, one thread, each beside a reference measured in the same
// run (goals as ratios to the reference):
//   Mono12 to Mono12              memcpy of the output                  <= 1.2
//   Mono12p to BGRa8              fromMono12p alone                     <= 1.1
//   Mono12p to Mono8              fromMono12p + toMono8 alone           <= 1.3
//   BayerRG8 to RGB8, CFA         cvtColor BayerRGGB2RGB                <= 2.5

#include <Pellix/ImageFactory.h>

#include "bench/convert/frame_bench.h"
#include "sdk/convert/FromFormat.h"
#include "sdk/convert/ToFormat.h"

namespace Pellix::convert_bench {
namespace {

using namespace Pellix::Conversion;

// Bits 16 to 23 of each code hold its bits per pixel, which BytesOf reads: 0x0C is 12 for kMono12p
// and 0x20 is 32 for kBgra8.
constexpr uint32_t kMono8 = 0x01080001, kMono12 = 0x01100005, kMono12p = 0x010C0047, kBgra8 = 0x02200017,
                   kRgb8 = 0x02180014, kBayerRG8 = 0x01080009;

// Multiplies before dividing so packed formats keep their fraction: 5013504 pixels at 12 bits give
// 7520256 bytes, where 12 / 8 taken first would truncate to 1.
uint64_t BytesOf(uint32_t format) { return kPixels * ((format >> 16) & 0xFF) / 8; }

// Only the conversion and the destruction of its result are timed; the source image is made once,
// before the loop.
void Entry(benchmark::State& state, uint32_t source, uint32_t target, bool smooth) {
    // Declared first, so the initialised state is cleared last, after the image and both buffers
    // are gone.
    Scratch scratch;
    const std::vector<uint8_t> src = smooth ? Smooth(BytesOf(source)) : Random(BytesOf(source));
    IImage* image = ImageFactory::Shallow(src.data(), src.size(), kWidth, kHeight, source);
    std::vector<uint8_t> dst(BytesOf(target), 1);
    // Each call yields a new image that is destroyed at once, while the pixels go to dst, which
    // this function owns and reuses.
    auto once = [&] {
        ImageFactory::Destroy(
            ImageFactory::ConvertShallow(dst.data(), dst.size(), image, target, BayerCfaInterpolation));
    };
    // One untimed run keeps first-call costs out of the measurement, as Converter does for the
    // reference rows.
    once();
    for (auto _ : state) {
        once();
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    ImageFactory::Destroy(image);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPixels));
}

void BM_ConvertMono12ToMono12(benchmark::State& s) { Entry(s, kMono12, kMono12, false); }
void BM_MemcpyMono12(benchmark::State& s) { Memcpy(s, BytesOf(kMono12)); }

void BM_ConvertMono12pToBgra8(benchmark::State& s) { Entry(s, kMono12p, kBgra8, false); }
void BM_fromMono12pAlone(benchmark::State& s) {
    // 4 * kPixels equals BytesOf(kBgra8), and the noise comes from a fixed seed, so this row
    // converts the same bytes as the one above.
    Converter(s, BytesOf(kMono12p), 4 * kPixels, false,
              [](const uint8_t* a, uint8_t* b) { fromMono12p(a, b, kWidth, kHeight); });
}

void BM_ConvertMono12pToMono8(benchmark::State& s) { Entry(s, kMono12p, kMono8, false); }
void BM_fromMono12pToMono8Alone(benchmark::State& s) {
    // Allocated once outside the timed lambda, which holds it by reference, so the row pays for
    // the two steps and not for the allocation between them.
    std::vector<uint8_t> bgra(4 * kPixels);
    Converter(s, BytesOf(kMono12p), kPixels, false, [&](const uint8_t* a, uint8_t* b) {
        fromMono12p(a, bgra.data(), kWidth, kHeight);
        toMono8(bgra.data(), b, kWidth, kHeight);
    });
}

void BM_ConvertBayerRG8ToRgb8Cfa(benchmark::State& s) { Entry(s, kBayerRG8, kRgb8, true); }
// One byte per pixel and the smooth frame give OpenCV the same mosaic that Entry builds for
// kBayerRG8.
void BM_OpenCvBayerRGGB2RGB(benchmark::State& s) { OpenCv(s, CV_8UC1, cv::COLOR_BayerRGGB2RGB, true); }

BENCHMARK(BM_ConvertMono12ToMono12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyMono12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertMono12pToBgra8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fromMono12pAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertMono12pToMono8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fromMono12pToMono8Alone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertBayerRG8ToRgb8Cfa)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvBayerRGGB2RGB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Pellix::convert_bench
