// Speed of the beam analysis on a full-size camera frame: a 2448 x 2048
// 12-bit Gaussian beam. Every case runs with the thread count given as its
// argument (OpenCV's pool, which the analysis' own row stripes share), and
// reports frames per second ("fps", from the mean time) and its best time per
// frame as multiples of the best time of cv::moments ("x_cv_moments") and of
// one cv::sum ("x_cv_sum") over the same frame at the same thread count,
// measured in the same run, which makes the figures comparable across
// machines and loads.
//
// Run by hand: bin/analysis_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "app/profiler/beam_image_profiler.h"
#include "app/analysis/measure_beam.h"
#include "app/analysis/noise_filters.h"
#include "beamgen/synthetic_beams.h"

namespace {

using Clock = std::chrono::steady_clock;

const cv::Mat& Frame() {
    static const cv::Mat frame = [] {
        tavric::testing::Gaussian g;
        g.width = 2448;
        g.height = 2048;
        g.centreX = 1230.3;
        g.centreY = 1010.6;
        g.sigmaMajor = 150;
        g.sigmaMinor = 90;
        g.azimuth = 30 * tavric::testing::kPi / 180;
        g.peak = 3800;
        return tavric::testing::MakeGaussian(g);
    }();
    return frame;
}

// The same beam on a dark level of 60 counts, as a real camera gives it.
const cv::Mat& FrameOnBackground() {
    static const cv::Mat frame = [] {
        cv::Mat f;
        cv::add(Frame(), cv::Scalar(60), f);
        return f;
    }();
    return frame;
}

// The beam on that dark level with camera noise (sigma 8 counts).
const cv::Mat& NoisyFrame() {
    static const cv::Mat frame = [] {
        cv::Mat noise(Frame().size(), CV_16S);
        cv::RNG(11).fill(noise, cv::RNG::NORMAL, 60, 8);
        cv::Mat f;
        Frame().convertTo(f, CV_16S);
        f += noise;
        f.convertTo(f, CV_16U);
        return f;
    }();
    return frame;
}

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Best time of a few runs of fn at the current thread count.
template <typename Fn>
double BestSeconds(Fn&& fn) {
    double best = 1e9;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = Clock::now();
        fn();
        best = std::min(best, Seconds(t0));
    }
    return best;
}

struct References {
    double moments;
    double sum;
};

// The references for one thread count, measured once per run.
const References& ReferencesFor(int threads) {
    static std::map<int, References> measured;
    auto it = measured.find(threads);
    if (it == measured.end()) {
        const cv::Mat& frame = Frame();
        References r;
        r.moments = BestSeconds([&] { benchmark::DoNotOptimize(cv::moments(frame)); });
        r.sum = BestSeconds([&] { benchmark::DoNotOptimize(cv::sum(frame)); });
        it = measured.emplace(threads, r).first;
    }
    return it->second;
}

int UseThreads(const benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    cv::setNumThreads(threads);
    return threads;
}

// fps from the mean time; the ratios from the best iteration against the
// references' best, which keeps them steady on a shared machine.
void Report(benchmark::State& state, int threads, double seconds, double best) {
    const References& ref = ReferencesFor(threads);
    const double perFrame = seconds / static_cast<double>(state.iterations());
    state.counters["fps"] = 1.0 / perFrame;
    state.counters["x_cv_moments"] = best / ref.moments;
    state.counters["x_cv_sum"] = best / ref.sum;
}

// Times fn once per iteration.
template <typename Fn>
void Run(benchmark::State& state, Fn&& fn) {
    const int threads = UseThreads(state);
    ReferencesFor(threads);
    double seconds = 0;
    double best = 1e9;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        fn();
        const double s = Seconds(t0);
        seconds += s;
        best = std::min(best, s);
    }
    Report(state, threads, seconds, best);
}

void BM_CvMoments(benchmark::State& state) {
    const cv::Mat& frame = Frame();
    Run(state, [&] { benchmark::DoNotOptimize(cv::moments(frame)); });
}

void BM_CvSum(benchmark::State& state) {
    const cv::Mat& frame = Frame();
    Run(state, [&] { benchmark::DoNotOptimize(cv::sum(frame)); });
}

void BM_MeasureBeam(benchmark::State& state) {
    mirstad_sdk::ProfilingTables tables;
    const cv::Mat& frame = Frame();
    bool found = true;
    Run(state, [&] {
        auto record = std::make_shared<mirstad_sdk::MetaImage>();
        record->frame = frame;
        record->data[mirstad_sdk::VALUE_CLIP_LEVEL] = 0.135;
        found = found && mirstad_sdk::MeasureBeam(tables, record, false);
    });
    if (!found) state.SkipWithError("beam not measured");
}

// Default settings (9 x 9 Gaussian blur of sigma 0.5, threshold, detection,
// measurement, coordinates and history) on the clean frame, or on the frame
// with a 60-count background (background removal off, the default).
// Recording is off: the store is not measured here.
// The profiler is first run until its history is full, as on a camera
// session: from then on frames reuse the buffers of the records leaving it.
void SetRawImageCase(benchmark::State& state, const cv::Mat& frame) {
    mirstad_sdk::BeamImageProfiler profiler;
    profiler.recordingEnabled = false;
    cv::setNumThreads(static_cast<int>(state.range(0)));
    for (int i = 0; i < mirstad_sdk::BeamImageProfiler::kHistorySize + 2; ++i) profiler.SetRawImage(frame, 0, 0, 1);
    Run(state, [&] { profiler.SetRawImage(frame, 0, 0, 1); });
    if (!profiler.GetRecentMetaImage()->beamFound) state.SkipWithError("beam not found");
}

void BM_SetRawImage(benchmark::State& state) { SetRawImageCase(state, Frame()); }

void BM_SetRawImageBackground60(benchmark::State& state) { SetRawImageCase(state, FrameOnBackground()); }

void BM_FftLowpass(benchmark::State& state) {
    const cv::Mat& frame = Frame();
    Run(state, [&] { benchmark::DoNotOptimize(mirstad_sdk::FftLowpass(frame)); });
}

// The floor under FftLowpass: OpenCV's forward and inverse 2-D transform of
// the frame padded to the same DFT size, as floats, nothing else.
void BM_CvDftRoundTrip(benchmark::State& state) {
    const cv::Mat& frame = Frame();
    const int m = cv::getOptimalDFTSize(frame.rows);
    int n = cv::getOptimalDFTSize(frame.cols);
    while (n % 2 != 0) n = cv::getOptimalDFTSize(n + 1);
    cv::Mat padded(m, n, CV_32F, cv::Scalar(0));
    frame.convertTo(padded(cv::Rect(0, 0, frame.cols, frame.rows)), CV_32F);
    cv::Mat spectrum;
    cv::Mat back;
    Run(state, [&] {
        cv::dft(padded, spectrum);
        cv::dft(spectrum, back, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
        benchmark::DoNotOptimize(back.data);
    });
}

void MedianCase(benchmark::State& state, const cv::Mat& frame, int ksize) {
    cv::Mat out;
    Run(state, [&] {
        mirstad_sdk::MedianFilter12Bit(frame, out, ksize);
        benchmark::DoNotOptimize(out.data);
    });
}

void BM_Median7(benchmark::State& state) { MedianCase(state, Frame(), 7); }

// Kernels up to 9 run on sorting networks, whose time does not depend on the
// values; larger ones on histograms, whose time does not grow with the kernel,
// and where noise (the median moving between histogram bins) costs little.
void BM_Median31(benchmark::State& state) { MedianCase(state, Frame(), 31); }

void BM_Median7Noisy(benchmark::State& state) { MedianCase(state, NoisyFrame(), 7); }

#define ANALYSIS_CASE(fn) BENCHMARK(fn)->Arg(8)->Arg(1)->ArgName("threads")->Unit(benchmark::kMillisecond)
ANALYSIS_CASE(BM_CvMoments);
ANALYSIS_CASE(BM_CvSum);
ANALYSIS_CASE(BM_MeasureBeam);
ANALYSIS_CASE(BM_SetRawImage);
ANALYSIS_CASE(BM_SetRawImageBackground60);
ANALYSIS_CASE(BM_FftLowpass);
ANALYSIS_CASE(BM_CvDftRoundTrip);
ANALYSIS_CASE(BM_Median7);
ANALYSIS_CASE(BM_Median31);
ANALYSIS_CASE(BM_Median7Noisy);
#undef ANALYSIS_CASE

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
