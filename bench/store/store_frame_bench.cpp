// What recording costs a full-size frame (2448 x 2048, 12-bit data in 16-bit
// pixels), each case beside its reference in the same run:
//   BM_Insert/frame:1/db:1     BeamDataContainer::Insert of a result that
//                              carries the full frame, as on the camera thread;
//   BM_Insert/frame:0/db:1     the same insert of a result without a frame
//                              (the reference: whatever the frame adds to an
//                              insert is the difference);
//   BM_Insert/frame:*/db:0     both into the data model only, without the
//                              database row (whose commit waits for the disk
//                              and hides small differences);
//   BM_FrameClone              one copy of the frame, what an insert that
//                              copied its frame would add;
//   BM_SetRawImage/recording:1 the profiler's default SetRawImage of a beam
//                              frame recording into a table, and
//   BM_SetRawImage/recording:0 the same with recording off (the reference).
// Run by hand: bin/store_frame_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <opencv2/core.hpp>

#include "app/analysis/meta_image.h"
#include "app/profiler/beam_image_profiler.h"
#include "app/store/beam_data_container.h"
#include "app/store/beam_data_model.h"
#include "beamgen/synthetic_beams.h"

namespace {

using mirstad_sdk::MetaImage;

constexpr int kWidth = 2448;
constexpr int kHeight = 2048;
// Frames in turn, so that no case reads one frame hot from the cache.
constexpr int kFramePool = 8;

std::int64_t g_next_time = 1'700'000'000'000;

const std::vector<cv::Mat>& Frames() {
    static const std::vector<cv::Mat> frames = [] {
        tavric::testing::Gaussian g;
        g.width = kWidth;
        g.height = kHeight;
        g.centreX = kWidth / 2.0;
        g.centreY = kHeight / 2.0;
        g.sigmaMajor = 120.0;
        g.sigmaMinor = 80.0;
        g.azimuth = 0.5;
        g.peak = 3500.0;
        std::vector<cv::Mat> pool;
        const cv::Mat beam = tavric::testing::MakeGaussian(g);
        for (int i = 0; i < kFramePool; ++i) pool.push_back(beam.clone());
        return pool;
    }();
    return frames;
}

// A result with every value set, carrying `frame` (shared, as the profiler
// hands its records on).
std::shared_ptr<MetaImage> Result(const cv::Mat& frame) {
    auto r = std::make_shared<MetaImage>();
    r->time = g_next_time++;
    for (int i = 0; i < MetaImage::kValueCount; ++i) r->data[i] = 1.0 + i;
    r->frame = frame;
    return r;
}

class Store {
public:
    Store() {
        BeamDataContainer::Init(QStringLiteral("bench_frames.sqlite"));
        BeamDataContainer::CreateTable(QStringLiteral("main"));
        BeamDataContainer::GetDataModel(QStringLiteral("main"))
            ->SetTimeRange(mirstad_sdk::BeamDataModel::TIMERANGE_ALL, 0, 0);
    }
    ~Store() {
        BeamDataContainer::DropTable(QStringLiteral("main"));
        BeamDataContainer::Close();
    }
};

void BM_Insert(benchmark::State& state) {
    const bool withFrame = state.range(0) != 0;
    const bool insertDb = state.range(1) != 0;
    Store store;
    const auto& frames = Frames();
    std::int64_t failed = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        auto r = Result(withFrame ? frames[next++ % frames.size()] : cv::Mat());
        if (!BeamDataContainer::Insert(std::move(r), QStringLiteral("main"), insertDb)) ++failed;
    }
    state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_Insert)
    ->ArgNames({"frame", "db"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0)
    ->UseRealTime();

void BM_FrameClone(benchmark::State& state) {
    const auto& frames = Frames();
    std::size_t next = 0;
    for (auto _ : state) {
        cv::Mat copy = frames[next++ % frames.size()].clone();
        benchmark::DoNotOptimize(copy.data);
    }
}
BENCHMARK(BM_FrameClone)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();

void BM_SetRawImage(benchmark::State& state) {
    const bool recording = state.range(0) != 0;
    Store store;
    mirstad_sdk::BeamImageProfiler profiler;
    profiler.recordingEnabled = recording;
    if (recording) profiler.dbSetTargetTable(QStringLiteral("main"));
    const auto& frames = Frames();
    std::size_t next = 0;
    for (auto _ : state) profiler.SetRawImage(frames[next++ % frames.size()], 0.0, 0.0, 1);
    if (recording) profiler.dbDropTargetTable();
}
BENCHMARK(BM_SetRawImage)
    ->ArgName("recording")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir folder;
    qputenv("XDG_DATA_HOME", folder.path().toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("HalometerStoreFrameBench"));
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
            fprintf(stderr, "%s\n", qPrintable(message));
    });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
