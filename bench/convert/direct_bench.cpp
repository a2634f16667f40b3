// The direct converters on a 2448 x 2048 frame, one thread, each beside its
// reference in the same run (frame_bench.h); every row also gives its
// traffic_ratio (time over the traffic reference). Goals (time over the reference):
//   mono12p_mono16          traffic reference                         <= 1.5
//   mono16_mono12p          traffic reference                         <= 1.5
//   mono10_mono12p          traffic reference                         <= 1.5
//   rgb16_mono12p           traffic reference                         <= 1.5
//   bayerrg8_mono8, CFA     cvtColor BayerRGGB2GRAY                   <= 3
//   bayerrg16_mono16, CFA   the same on the 16-bit mosaic             <= 3
//   bayerrg12_mono12, CFA   the same on the 16-bit mosaic             <= 3
//   bayerrg12_rgb16, CFA    cvtColor BayerRGGB2RGB, 16-bit            <= 1.5
//   bayerrg12p_bgr16, CFA   the same                                  <= 2
//   mono12_rgb16            memcpy of its output                      <= 2
// The memcpy rows of the outputs stay for comparison.

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "bench/convert/frame_bench.h"
#include "sdk/convert/ConverterMaps.h"
#include "sdk/pixelformat/PixelFormatCodes.h"

namespace {

using namespace Pellix::Conversion;
using namespace Pellix::convert_bench;
namespace Code = Pellix::PixelFormatCode;

auto Mono(uint32_t source, uint32_t target) {
    const MonoConverterFn fn = MonoConverters().at(MakeConverterKey(source, target));
    return [fn](const uint8_t* s, uint8_t* d) { fn(s, d, kWidth, kHeight); };
}
auto Mosaic(uint32_t source, uint32_t target) {
    const BayerConverterFn fn = BayerConverters().at(MakeConverterKey(source, target));
    return [fn](const uint8_t* s, uint8_t* d) { fn(s, d, kWidth, kHeight, Pellix::BayerCfaInterpolation); };
}

const uint64_t k8 = kPixels, k12p = kPixels * 12 / 8, k16 = 2 * kPixels, k48 = 6 * kPixels;

void BM_mono12p_mono16(benchmark::State& s) { Converter(s, k12p, k16, false, Mono(Code::Mono12p, Code::Mono16)); }
void BM_mono16_mono12p(benchmark::State& s) { Converter(s, k16, k12p, false, Mono(Code::Mono16, Code::Mono12p)); }
void BM_mono10_mono12p(benchmark::State& s) { Converter(s, k16, k12p, false, Mono(Code::Mono10, Code::Mono12p)); }
void BM_mono12_rgb16(benchmark::State& s) { Converter(s, k16, k48, false, Mono(Code::Mono12, Code::RGB16)); }
void BM_rgb16_mono12p(benchmark::State& s) { Converter(s, k48, k12p, false, Mono(Code::RGB16, Code::Mono12p)); }
void BM_bayerrg8_mono8(benchmark::State& s) { Converter(s, k8, k8, true, Mosaic(Code::BayerRG8, Code::Mono8)); }
void BM_bayerrg16_mono16(benchmark::State& s) { Converter(s, k16, k16, true, Mosaic(Code::BayerRG16, Code::Mono16)); }
void BM_bayerrg12_mono12(benchmark::State& s) { Converter(s, k16, k16, true, Mosaic(Code::BayerRG12, Code::Mono12)); }
void BM_bayerrg12_rgb16(benchmark::State& s) { Converter(s, k16, k48, true, Mosaic(Code::BayerRG12, Code::RGB16)); }
void BM_bayerrg12p_bgr16(benchmark::State& s) { Converter(s, k12p, k48, true, Mosaic(Code::BayerRG12p, Code::BGR16)); }

void BM_MemcpyMono16(benchmark::State& s) { Memcpy(s, k16); }
void BM_MemcpyMono12p(benchmark::State& s) { Memcpy(s, k12p); }
void BM_MemcpyRgb16(benchmark::State& s) { Memcpy(s, k48); }
void BM_OpenCvBayerRggb2Gray8(benchmark::State& s) { OpenCv(s, CV_8UC1, cv::COLOR_BayerRGGB2GRAY, true); }
void BM_OpenCvBayerRggb2Gray16(benchmark::State& s) { OpenCv(s, CV_16UC1, cv::COLOR_BayerRGGB2GRAY, true); }
void BM_OpenCvBayerRggb2Rgb16(benchmark::State& s) { OpenCv(s, CV_16UC1, cv::COLOR_BayerRGGB2RGB, true); }

// Each converter beside its reference.
BENCHMARK(BM_mono12p_mono16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyMono16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mono16_mono12p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mono10_mono12p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rgb16_mono12p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyMono12p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mono12_rgb16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyRgb16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bayerrg8_mono8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvBayerRggb2Gray8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bayerrg16_mono16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bayerrg12_mono12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvBayerRggb2Gray16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bayerrg12_rgb16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bayerrg12p_bgr16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvBayerRggb2Rgb16)->Unit(benchmark::kMillisecond);

}  // namespace
