// The homogeneity-directed demosaic through BGRa8 (fromBayer8, 2448 x 2048, on the
// process's threads) beside OpenCV's edge-aware demosaic of the same mosaic
// (cvtColor BayerRGGB2BGR_EA, one thread as set in main), timed in turns in each
// iteration: ea_ms, and ea_ratio = the converter's time over it. Goal: <= 20.

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <vector>

#include "bench/convert/frame_bench.h"
#include "sdk/convert/FromFormat.h"

namespace Pellix::convert_bench {
namespace {

void BM_fromBayer8AhdBesideEa(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Scratch scratch;
    const std::vector<uint8_t> mosaic = Smooth(kPixels);
    std::vector<uint8_t> bgra(4 * kPixels, 1);
    const cv::Mat src(int(kHeight), int(kWidth), CV_8UC1, const_cast<uint8_t*>(mosaic.data()));
    cv::Mat bgr;
    auto convert = [&] {
        Conversion::fromBayer8(mosaic.data(), bgra.data(), kWidth, kHeight, BayerAdaptiveHomogeneity,
                               Conversion::BayerRG);
    };
    convert();
    cv::cvtColor(src, bgr, cv::COLOR_BayerRGGB2BGR_EA);
    double converting = 0, reference = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        convert();
        benchmark::DoNotOptimize(bgra.data());
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        state.PauseTiming();
        const auto t2 = Clock::now();
        cv::cvtColor(src, bgr, cv::COLOR_BayerRGGB2BGR_EA);
        benchmark::DoNotOptimize(bgr.data);
        benchmark::ClobberMemory();
        const auto t3 = Clock::now();
        converting += std::chrono::duration<double>(t1 - t0).count();
        reference += std::chrono::duration<double>(t3 - t2).count();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPixels));
    if (state.iterations() > 0 && reference > 0) {
        state.counters["ea_ms"] = reference * 1e3 / double(state.iterations());
        state.counters["ea_ratio"] = converting / reference;
    }
}
BENCHMARK(BM_fromBayer8AhdBesideEa)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace Pellix::convert_bench
