// Speed of the beam measurement on a full-size camera frame: a 2448 x 2048
// 12-bit Gaussian beam. Each case reports frames per second ("fps") and its
// time per frame as a multiple of one cv::sum pass over the same frame
// ("x_cv_sum"), which makes the figures comparable across machines.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "app/profiler/beam_image_profiler.h"
#include "app/analysis/measure_beam.h"
#include "beamgen/synthetic_beams.h"

namespace {

using Clock = std::chrono::steady_clock;

const cv::Mat& Frame() {
  static const cv::Mat frame = [] {
    analysis_test::Gaussian g;
    g.width = 2448;
    g.height = 2048;
    g.centreX = 1230.3;
    g.centreY = 1010.6;
    g.sigmaMajor = 150;
    g.sigmaMinor = 90;
    g.azimuth = 30 * analysis_test::kPi / 180;
    g.peak = 3800;
    return analysis_test::MakeGaussian(g);
  }();
  return frame;
}

// Seconds of one cv::sum over the frame (the best of several runs).
double SumSeconds() {
  static const double seconds = [] {
    double best = 1e9;
    for (int i = 0; i < 30; ++i) {
      const auto t0 = Clock::now();
      benchmark::DoNotOptimize(cv::sum(Frame()));
      best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
  }();
  return seconds;
}

void Report(benchmark::State& state, double seconds) {
  const double perFrame = seconds / static_cast<double>(state.iterations());
  state.counters["fps"] = 1.0 / perFrame;
  state.counters["x_cv_sum"] = perFrame / SumSeconds();
}

void BM_CvSum(benchmark::State& state) {
  const cv::Mat& frame = Frame();
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(cv::sum(frame));
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  Report(state, seconds);
}

void BM_MeasureBeam(benchmark::State& state) {
  mirstad_sdk::ProfilingTables tables;
  const cv::Mat& frame = Frame();
  double seconds = 0;
  for (auto _ : state) {
    auto record = std::make_shared<mirstad_sdk::MetaImage>();
    record->frame = frame;
    record->data[mirstad_sdk::VALUE_CLIP_LEVEL] = 0.135;
    const auto t0 = Clock::now();
    const bool found = mirstad_sdk::MeasureBeam(tables, record, false, 1);
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    if (!found) state.SkipWithError("beam not measured");
  }
  Report(state, seconds);
}

// Default settings: 9 x 9 Gaussian blur, threshold, detection, measurement,
// coordinates and history. Recording is off: the store is not measured here.
void BM_SetRawImage(benchmark::State& state) {
  mirstad_sdk::BeamImageProfiler profiler;
  profiler.recordingEnabled = false;
  const cv::Mat& frame = Frame();
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    profiler.SetRawImage(frame, 0, 0, 1);
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  if (!profiler.GetRecentMetaImage()->beamFound) state.SkipWithError("beam not found");
  Report(state, seconds);
}

BENCHMARK(BM_CvSum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeasureBeam)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetRawImage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
