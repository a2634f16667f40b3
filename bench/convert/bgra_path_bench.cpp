// The converters through BGRa8 on a 2448 x 2048 frame, one thread, each beside
// its reference in the same run: OpenCV's conversion of the same pixels
// (cv::setNumThreads(1), set in main), a memcpy of the converter's output size
// between two buffers written beforehand, and the traffic reference of every
// converter's row (traffic_ratio, frame_bench.h). Goals (time over the reference):
//   from-converters  traffic reference            <= 1.5 (AHD: reported beside
//                                                  cvtColor BayerRGGB2BGR_EA)
//   fromMono8    cvtColor GRAY2BGRA               <= 1
//   fromBayer8   cvtColor BayerRGGB2BGR (CFA)     <= 1.5
//   fromBayer12  the same on the 8-bit mosaic     <= 2
//   fromUYV422   cvtColor YUV2BGRA_UYVY           <= 1.5
//   toMono8      cvtColor BGRA2GRAY               <= 1.5
//   toRGB8       cvtColor BGRA2RGB                <= 1.5
//   toMono12p    traffic reference                <= 1.5
//   toUYV422     traffic reference                <= 1.5
// Beside the last two, the memcpy of their output and the earlier traffic rows of
// their shape (the C library's search and fill), for comparison.

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "bench/convert/frame_bench.h"
#include "sdk/convert/FromFormat.h"
#include "sdk/convert/ToFormat.h"

namespace {

using namespace Pellix::Conversion;
using namespace Pellix::convert_bench;

auto Plain(void (*fn)(const uint8_t*, uint8_t*, uint32_t, uint32_t)) {
    return [fn](const uint8_t* s, uint8_t* d) { fn(s, d, kWidth, kHeight); };
}
auto Bayer(void (*fn)(const uint8_t*, uint8_t*, uint32_t, uint32_t, Pellix::_EBayerAlgorithm, BayerGrid),
           Pellix::_EBayerAlgorithm algorithm) {
    return [fn, algorithm](const uint8_t* s, uint8_t* d) { fn(s, d, kWidth, kHeight, algorithm, BayerRG); };
}

const uint64_t kBgra = 4 * kPixels, kMono12pBytes = kPixels * 12 / 8, kUyvyBytes = 2 * kPixels;

void BM_fromMono12p(benchmark::State& s) { Converter(s, kMono12pBytes, kBgra, false, Plain(fromMono12p)); }
void BM_fromMono8(benchmark::State& s) { Converter(s, kPixels, kBgra, false, Plain(fromMono8)); }
void BM_fromMono16(benchmark::State& s) { Converter(s, 2 * kPixels, kBgra, false, Plain(fromMono16)); }
void BM_fromBayer8Cfa(benchmark::State& s) {
    Converter(s, kPixels, kBgra, true, Bayer(fromBayer8, Pellix::BayerCfaInterpolation));
}
void BM_fromBayer12Cfa(benchmark::State& s) {
    Converter(s, 2 * kPixels, kBgra, true, Bayer(fromBayer12, Pellix::BayerCfaInterpolation));
}
void BM_fromBayer8Ahd(benchmark::State& s) {
    Converter(s, kPixels, kBgra, true, Bayer(fromBayer8, Pellix::BayerAdaptiveHomogeneity));
}
void BM_fromUYV422(benchmark::State& s) { Converter(s, kUyvyBytes, kBgra, false, Plain(fromUYV422)); }
void BM_toMono8(benchmark::State& s) { Converter(s, kBgra, kPixels, false, Plain(toMono8)); }
void BM_toRGB8(benchmark::State& s) { Converter(s, kBgra, 3 * kPixels, false, Plain(toRGB8)); }
void BM_toMono12p(benchmark::State& s) { Converter(s, kBgra, kMono12pBytes, false, Plain(toMono12p)); }
void BM_toUYV422(benchmark::State& s) { Converter(s, kBgra, kUyvyBytes, false, Plain(toUYV422)); }

void BM_MemcpyBgra(benchmark::State& s) { Memcpy(s, kBgra); }
void BM_MemcpyMono12p(benchmark::State& s) { Memcpy(s, kMono12pBytes); }
void BM_MemcpyUyvy(benchmark::State& s) { Memcpy(s, kUyvyBytes); }
void BM_TrafficBgraToMono12p(benchmark::State& s) { Traffic(s, kBgra, kMono12pBytes); }
void BM_TrafficBgraToUyvy(benchmark::State& s) { Traffic(s, kBgra, kUyvyBytes); }
void BM_OpenCvGray2Bgra(benchmark::State& s) { OpenCv(s, CV_8UC1, cv::COLOR_GRAY2BGRA, false); }
void BM_OpenCvBayerRggb2Bgr(benchmark::State& s) { OpenCv(s, CV_8UC1, cv::COLOR_BayerRGGB2BGR, true); }
void BM_OpenCvBayerRggb2BgrEa(benchmark::State& s) { OpenCv(s, CV_8UC1, cv::COLOR_BayerRGGB2BGR_EA, true); }
void BM_OpenCvUyvy2Bgra(benchmark::State& s) { OpenCv(s, CV_8UC2, cv::COLOR_YUV2BGRA_UYVY, false); }
void BM_OpenCvBgra2Gray(benchmark::State& s) { OpenCv(s, CV_8UC4, cv::COLOR_BGRA2GRAY, false); }
void BM_OpenCvBgra2Rgb(benchmark::State& s) { OpenCv(s, CV_8UC4, cv::COLOR_BGRA2RGB, false); }

// Each converter beside its reference.
BENCHMARK(BM_fromMono12p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyBgra)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fromMono8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvGray2Bgra)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fromMono16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fromBayer8Cfa)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fromBayer12Cfa)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvBayerRggb2Bgr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fromBayer8Ahd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvBayerRggb2BgrEa)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fromUYV422)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvUyvy2Bgra)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_toMono8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvBgra2Gray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_toRGB8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvBgra2Rgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_toMono12p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyMono12p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrafficBgraToMono12p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_toUYV422)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyUyvy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrafficBgraToUyvy)->Unit(benchmark::kMillisecond);

}  // namespace
