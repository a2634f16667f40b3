// Speed of the live beam picture: one analysed 2448 x 2048 12-bit beam shown
// in a 1224 x 1024 item. Cases, each at OpenCV's default thread count and at
// one thread (the argument; 0 is the default):
//   PlainQImage     the reference: the frame made 8-bit (convertTo x 255/4095),
//                   wrapped as a Grayscale8 QImage, converted to RGB32 and
//                   scaled to 1224 x 1024 with Qt::SmoothTransformation;
//   ViewerWhole     the beam image viewer's Prepare plus paint into a QImage
//                   of the item, the whole frame, Turbo, every overlay on;
//   ViewerZoomed    the same zoomed 2x (a 1224 x 1024 viewport);
//   ProfiledImage   the full-size profiled picture (RenderProfiledImage) at one
//                   thread and at the default count in turns, a few pictures
//                   at each count in every turn (which count goes first
//                   alternates), so both see the same load: the times of a
//                   picture ("one_thread_ms", "default_ms"), the default
//                   count's speed as a multiple of one thread's in the median
//                   pair of turns ("x_one_thread"; the goal: 1 or more, loaded
//                   or idle: a load that comes and goes sways single turns)
//                   and over all turns ("x_one_thread_sum"). Before the
//                   turns, a few pictures at each count are not timed: the
//                   drawing's choosers take each way first for a few calls.
// The others report pictures per second ("pictures_per_s") and the rate as a
// multiple of the reference's at the same thread count, measured in the same
// run ("x_plain_qimage"; the reference runs first).
//
// Run by hand: bin/viewer_render_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "app/profiler/beam_image_profiler.h"
#include "app/shell/viewers/beam_image_viewer.h"
#include "app/shell/viewers/profiled_image.h"
#include "beamgen/synthetic_beams.h"

namespace {

using Clock = std::chrono::steady_clock;
using mirstad_sdk::MetaImage;
using mirstad_sdk::QmltypeBeamImageViewer;

constexpr int kItemWidth = 1224;
constexpr int kItemHeight = 1024;

int defaultThreads = 0;
std::map<int, double> referenceSecondsPerPicture;  // by thread count

std::shared_ptr<MetaImage> Result() {
    static const std::shared_ptr<MetaImage> result = [] {
        tavric::testing::Gaussian g;
        g.width = 2448;
        g.height = 2048;
        g.centreX = 1230.3;
        g.centreY = 1010.6;
        g.sigmaMajor = 150;
        g.sigmaMinor = 90;
        g.azimuth = 0.5;
        g.peak = 3800;
        mirstad_sdk::BeamImageProfiler profiler;
        profiler.recordingEnabled = false;
        profiler.SetRawImage(tavric::testing::MakeGaussian(g), 0, 0, 1);
        return profiler.GetRecentMetaImage();
    }();
    return result;
}

int Threads(const benchmark::State& state) { return state.range(0) == 0 ? defaultThreads : int(state.range(0)); }

// Runs `picture` once per iteration and reports the rates.
template <typename Picture>
void Measure(benchmark::State& state, bool reference, Picture picture) {
    const int threads = Threads(state);
    cv::setNumThreads(threads);
    picture();  // warm: buffers, decorator settings
    const Clock::time_point start = Clock::now();
    for (auto _ : state) picture();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double perPicture = seconds / double(state.iterations());
    if (reference) referenceSecondsPerPicture[threads] = perPicture;
    state.counters["pictures_per_s"] = 1.0 / perPicture;
    state.counters["threads"] = threads;
    const auto it = referenceSecondsPerPicture.find(threads);
    if (it != referenceSecondsPerPicture.end()) state.counters["x_plain_qimage"] = it->second / perPicture;
    cv::setNumThreads(defaultThreads);
}

void PlainQImage(benchmark::State& state) {
    const cv::Mat& frame = Result()->frame;
    cv::Mat eight;
    Measure(state, true, [&] {
        frame.convertTo(eight, CV_8U, 255.0 / 4095.0);
        const QImage grey(eight.data, eight.cols, eight.rows, int(eight.step), QImage::Format_Grayscale8);
        const QImage shown = grey.convertToFormat(QImage::Format_RGB32)
                                 .scaled(kItemWidth, kItemHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(shown.constBits());
    });
}

void Viewer(benchmark::State& state, bool zoomed) {
    QmltypeBeamImageViewer viewer;
    viewer.setVisible(false);  // no pool task: the benchmark runs Prepare itself
    viewer.setSize(QSizeF(kItemWidth, kItemHeight));
    viewer.SetColormap(mirstad_sdk::COLORMAP_TURBO);
    viewer.SetImage(Result());
    if (zoomed) viewer.SetViewport({612, 512}, {1224, 1024});
    QImage item(kItemWidth, kItemHeight, QImage::Format_RGB32);
    Measure(state, false, [&] {
        viewer.Prepare();
        QPainter painter(&item);
        viewer.paint(&painter);
    });
}

void ViewerWhole(benchmark::State& state) { Viewer(state, false); }
void ViewerZoomed(benchmark::State& state) { Viewer(state, true); }

void ProfiledImage(benchmark::State& state) {
    const std::shared_ptr<MetaImage> meta = Result();
    cv::Mat eight, out;
    Result()->frame.convertTo(eight, CV_8U, QmltypeBeamImageViewer::kTwelveToEightBit);
    MetaImage shown(*meta);
    shown.frame = eight;
    const auto picture = [&] { mirstad_sdk::RenderProfiledImage(shown, {}, 1.0f, out); };
    // Seconds for `count` pictures at `threads`.
    const auto pictures = [&](int threads, int count) {
        cv::setNumThreads(threads);
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < count; ++i) picture();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    constexpr int kUntimed = 8;  // more than the choosers' first calls of both ways
    constexpr int kPerTurn = 4;
    pictures(1, kUntimed);
    pictures(defaultThreads, kUntimed);
    double oneSeconds = 0, defaultSeconds = 0;
    std::vector<double> ratios;  // of each pair of turns, one thread's time over the default's
    bool oneFirst = true;
    for (auto _ : state) {
        double one = 0, many = 0;
        if (oneFirst) {
            one = pictures(1, kPerTurn);
            many = pictures(defaultThreads, kPerTurn);
        } else {
            many = pictures(defaultThreads, kPerTurn);
            one = pictures(1, kPerTurn);
        }
        oneFirst = !oneFirst;
        oneSeconds += one;
        defaultSeconds += many;
        ratios.push_back(one / many);
    }
    cv::setNumThreads(defaultThreads);
    const double count = double(state.iterations()) * kPerTurn;
    std::sort(ratios.begin(), ratios.end());
    const std::size_t half = ratios.size() / 2;
    state.counters["threads"] = defaultThreads;
    state.counters["one_thread_ms"] = 1e3 * oneSeconds / count;
    state.counters["default_ms"] = 1e3 * defaultSeconds / count;
    state.counters["x_one_thread"] =
        ratios.size() % 2 == 1 ? ratios[half] : (ratios[half - 1] + ratios[half]) / 2;  // the median pair
    state.counters["x_one_thread_sum"] = oneSeconds / defaultSeconds;
}

void Args(benchmark::internal::Benchmark* b) { b->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime(); }

BENCHMARK(PlainQImage)->Apply(Args);
BENCHMARK(ViewerWhole)->Apply(Args);
BENCHMARK(ViewerZoomed)->Apply(Args);
BENCHMARK(ProfiledImage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    defaultThreads = cv::getNumThreads();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
