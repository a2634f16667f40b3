// The camera's frames straight into the beam analysis, over the real SDK and
// producer with the camera emulator in a namespace pair: the Mono12 frames of
// a Gaussian beam give its D4-sigma widths, 2w of its 1/e^2 radii.
#include <gtest/gtest.h>

#include "app/analysis/value_index.h"
#include "app/profiler/beam_image_profiler.h"
#include "tests/app/camera/camera_on_emulator.h"

namespace {

using mirstad_sdk::BeamImageProfiler;
using mirstad_sdk::MetaImage;
using mirstad_sdk::TavricCamera;
using tavric::testing::Collector;
using tavric::testing::StreamingOnEmulator;

TEST_F(StreamingOnEmulator, Mono12FramesThroughTheProfilerGiveTheBeamsWidths) {
    Connect();
    Collector<std::shared_ptr<MetaImage>> results(20);
    BeamImageProfiler profiler;
    // A table of its own, kept in the model only: the results are not the run's.
    ASSERT_TRUE(profiler.dbSetTargetTable(QStringLiteral("analysis_end_to_end"), false));
    QObject::connect(
        camera_.get(), &TavricCamera::frameGrabbed, &profiler,
        [&](cv::Mat frame) { profiler.SetRawImage(frame, 0, 0, 1); }, Qt::DirectConnection);
    QObject::connect(
        &profiler, &BeamImageProfiler::newProfilingCompleted, &profiler,
        [&](std::shared_ptr<MetaImage> r) { results.Add(r); }, Qt::DirectConnection);
    camera_->SetPixelFormat(TavricCamera::PIXELFORMAT_MONO12);
    ASSERT_TRUE(camera_->SetStreaming(true));
    ASSERT_TRUE(results.WaitFor(20));
    ASSERT_TRUE(camera_->SetStreaming(false));
    profiler.dbDropTargetTable(true);
    for (const auto& r : results.Items()) {
        ASSERT_TRUE(r->beamFound);
        EXPECT_NEAR(r->data[mirstad_sdk::VALUE_D4SIG_MAJOR], 120, 1.2);
        EXPECT_NEAR(r->data[mirstad_sdk::VALUE_D4SIG_MINOR], 80, 0.8);
    }
}

}  // namespace
