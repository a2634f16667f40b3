// The conversion engine's primitives on camera-sized images, each beside a
// reference measured in the same run: the depth shift beside the same loop built
// without vectorisation (on a frame that stays in the cache, so the arithmetic
// shows, not the memory), an unpacker beside a plain copy of its bytes, and the
// demosaics beside OpenCV's bilinear demosaicing (one thread, as in every row of
// this program; the converters' rows are in bgra_path_bench.cpp).

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <random>
#include <vector>

#include "imageprim/demosaic.h"
#include "sdk/convert/DepthShift.h"
#include "sdk/convert/MonoPacking.h"

namespace {

using namespace Pellix::Conversion;

constexpr uint32_t kWidth = 2048, kHeight = 2048;  // a 4-megapixel sensor
constexpr uint32_t kFrameWidth = 640, kFrameHeight = 480;

std::vector<uint16_t> Samples(size_t n) {
    std::mt19937 gen(1);
    std::vector<uint16_t> s(n);
    for (auto& v : s) v = uint16_t(gen());
    return s;
}

void BM_Narrow16To12(benchmark::State& state) {
    const auto src = Samples(size_t(kFrameWidth) * kFrameHeight);
    std::vector<uint16_t> dst(src.size());
    for (auto _ : state) {
        Narrow16To12(src.data(), dst.data(), kFrameWidth, kFrameHeight);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrameWidth * kFrameHeight);
}
BENCHMARK(BM_Narrow16To12)->Unit(benchmark::kMicrosecond);

// Reference: the rule one sample at a time, not vectorised.
__attribute__((noinline, optimize("no-tree-vectorize"))) void ScalarNarrow16To12(const uint16_t* src, uint16_t* dst,
                                                                                 size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = uint16_t(src[i] >> 4);
}

void BM_Narrow16To12Scalar(benchmark::State& state) {
    const auto src = Samples(size_t(kFrameWidth) * kFrameHeight);
    std::vector<uint16_t> dst(src.size());
    for (auto _ : state) {
        ScalarNarrow16To12(src.data(), dst.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrameWidth * kFrameHeight);
}
BENCHMARK(BM_Narrow16To12Scalar)->Unit(benchmark::kMicrosecond);

void BM_Unpack12pTo16(benchmark::State& state) {
    const uint64_t count = uint64_t(kWidth) * kHeight, bytes = PackedBytesRoundedDown(count, 12);
    std::vector<uint8_t> packed(bytes, 0x5A);
    std::vector<uint16_t> out(count);
    for (auto _ : state) {
        Unpack12pTo16(packed.data(), bytes, out.data(), kWidth, kHeight);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_Unpack12pTo16)->Unit(benchmark::kMicrosecond);

// Reference: copying the packed bytes.
void BM_CopyPackedBytes(benchmark::State& state) {
    const uint64_t bytes = PackedBytesRoundedDown(uint64_t(kWidth) * kHeight, 12);
    std::vector<uint8_t> packed(bytes, 0x5A), out(bytes);
    for (auto _ : state) {
        std::memcpy(out.data(), packed.data(), bytes);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_CopyPackedBytes)->Unit(benchmark::kMicrosecond);

cv::Mat Mosaic() {
    cv::Mat m(int(kFrameHeight), int(kFrameWidth), CV_8UC1);
    cv::randu(m, 0, 256);
    return m;
}

void BM_CfaToRgb8(benchmark::State& state) {
    const cv::Mat m = Mosaic();
    cv::Mat rgb(int(kFrameHeight), int(kFrameWidth), CV_8UC3);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            imageprim::CfaToRgb8(m.ptr(), rgb.ptr(), int(kFrameWidth), int(kFrameHeight), imageprim::BayerGrid::RG));
}
BENCHMARK(BM_CfaToRgb8)->Unit(benchmark::kMicrosecond);

void BM_AhdToRgb8(benchmark::State& state) {
    const cv::Mat m = Mosaic();
    cv::Mat rgb(int(kFrameHeight), int(kFrameWidth), CV_8UC3);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            imageprim::AhdToRgb8(m.ptr(), rgb.ptr(), int(kFrameWidth), int(kFrameHeight), imageprim::BayerGrid::RG));
}
BENCHMARK(BM_AhdToRgb8)->Unit(benchmark::kMicrosecond);

// Reference: OpenCV's bilinear demosaicing of the same mosaic.
void BM_OpenCvBilinear(benchmark::State& state) {
    const cv::Mat m = Mosaic();
    cv::Mat rgb;
    for (auto _ : state) {
        cv::demosaicing(m, rgb, cv::COLOR_BayerRGGB2RGB);
        benchmark::DoNotOptimize(rgb.data);
    }
}
BENCHMARK(BM_OpenCvBilinear)->Unit(benchmark::kMicrosecond);

}  // namespace

// One thread for OpenCV, so every reference runs as the converters do.
int main(int argc, char** argv) {
    cv::setNumThreads(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
