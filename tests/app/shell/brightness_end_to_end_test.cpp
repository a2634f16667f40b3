// The exposure search end to end: Backend's camera on the camera emulator in
// a namespace pair over the real SDK and producer, a Gaussian beam whose
// peak is 3000 levels at 10000 us and grows with the exposure, started
// saturated at 20000 us, or dim at 3000 us. The brightest sample reaches
// 0.95 of full scale near 12975 us, where the search must leave the camera.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "app/shell/backend.h"
#include "app/store/beam_data_model.h"
#include "tests/app/camera/camera_on_emulator.h"
#include "tests/app/shell/backend_test_support.h"

namespace {

using mirstad_sdk::BeamDataModel;
using mirstad_sdk::TavricCamera;
using tavric::testing::Eventually;

// Backend's own camera object on the emulated camera, through the fixture's
// camera system (Backend's holder is the fake one).
class BackendOnEmulator : public tavric::testing::StreamingOnEmulator {
protected:
    void TearDown() override {
        if (onEmulator_) {
            g_backend->StopBrightnessOptimized();
            g_backend->Camera()->SetStreaming(false);
            system_->DestroyDevice(g_backend->Camera());
        }
        StreamingOnEmulator::TearDown();
    }
    // Backend's camera on the emulator, streaming its 12-bit region at this
    // exposure and frame rate.
    void Stream(double exposureUs, double fps) {
        const std::shared_ptr<TavricCamera> camera = g_backend->Camera();
        ASSERT_TRUE(system_->CreateDevice(camera, Find()));
        onEmulator_ = true;
        camera->SetPixelFormat(TavricCamera::PIXELFORMAT_MONO12);
        camera->SetWidth(tavric::testing::kWidth);
        camera->SetHeight(tavric::testing::kHeight);
        camera->SetOffsetX(tavric::testing::kOffsetX);
        camera->SetOffsetY(tavric::testing::kOffsetY);
        camera->SetExposure(exposureUs);
        camera->SetFrameRate(fps);
        ASSERT_TRUE(camera->SetStreaming(true));
    }
    bool onEmulator_ = false;
};

TEST_F(BackendOnEmulator, TheExposureSearchLeavesASaturatedBeamJustBelowFullScale) {
    const std::shared_ptr<TavricCamera> camera = g_backend->Camera();
    ASSERT_NO_FATAL_FAILURE(Stream(20000, 20));
    ASSERT_TRUE(Eventually(
        [] {
            const auto recent = g_backend->Profiler()->GetRecentMetaImage();
            return recent->beamFound && recent->data[BeamDataModel::INDEX_PEAK] >= 0.95;
        },
        std::chrono::seconds(20)));

    std::atomic<int> ended{0};
    const QMetaObject::Connection ending =
        QObject::connect(g_backend, &Backend::endExposureOptimization, [&] { ++ended; });
    ASSERT_EQ(g_backend->StartExposureOptimized(), 0);
    const bool done = Eventually([&] { return ended > 0; }, std::chrono::seconds(60));
    QObject::disconnect(ending);
    ASSERT_TRUE(done);

    double exposure = 0;
    ASSERT_TRUE(emulator_->FeatureFloat("ExposureTime", &exposure));
    RecordProperty("exposure_us", std::to_string(exposure));
    EXPECT_GE(exposure, 12800);
    EXPECT_LE(exposure, 13000);
    // Noise-free frames at the exposure the camera kept: every result since
    // the search shows the same power.
    const double power = g_backend->Profiler()->GetRecentMetaImage()->data[BeamDataModel::INDEX_POWER];
    EXPECT_GT(power, 0);
    EXPECT_DOUBLE_EQ(g_backend->GetAutoExposureTargetPower(), power);
}

// From a dim beam the search probes up to the camera's longest exposure, for
// which the camera lowers its frame rate. Each probe is judged on frames
// taken at its own exposure, so the search still ends just below 0.95 of
// full scale, and the operator's 10 fps are back once the exposure allows
// them: the results keep coming at that rate. Results average two frames
// (the settings' default), so a probe must not be judged on an average that
// still holds a frame of the previous value.
TEST_F(BackendOnEmulator, TheExposureSearchFromADimBeamEndsInItsAimAtTheOperatorsFrameRate) {
    const std::shared_ptr<TavricCamera> camera = g_backend->Camera();
    const int averageCount = g_backend->Profiler()->averageCount();
    g_backend->Profiler()->SetAverageCount(2);
    const std::shared_ptr<void> restore(nullptr, [&](void*) { g_backend->Profiler()->SetAverageCount(averageCount); });
    ASSERT_NO_FATAL_FAILURE(Stream(3000, 10));
    ASSERT_TRUE(Eventually(
        [] {
            const auto recent = g_backend->Profiler()->GetRecentMetaImage();
            return recent->beamFound && recent->data[BeamDataModel::INDEX_PEAK] < 0.5;
        },
        std::chrono::seconds(20)));

    std::atomic<int> ended{0};
    double slowest = 1e9;
    const QMetaObject::Connection ending =
        QObject::connect(g_backend, &Backend::endExposureOptimization, [&] { ++ended; });
    const QMetaObject::Connection rates = QObject::connect(camera.get(), &TavricCamera::fpsChanged,
                                                           [&](double fps) { slowest = std::min(slowest, fps); });
    ASSERT_EQ(g_backend->StartExposureOptimized(), 0);
    const bool done = Eventually([&] { return ended > 0; }, std::chrono::seconds(120));
    QObject::disconnect(ending);
    QObject::disconnect(rates);
    ASSERT_TRUE(done);
    // The probes did run long enough to slow the camera down.
    EXPECT_LT(slowest, 5.0);

    double exposure = 0, rate = 0;
    ASSERT_TRUE(emulator_->FeatureFloat("ExposureTime", &exposure));
    ASSERT_TRUE(emulator_->FeatureFloat("AcquisitionFrameRate", &rate));
    RecordProperty("exposure_us", std::to_string(exposure));
    EXPECT_GE(exposure, 12800);
    EXPECT_LE(exposure, 13000);
    EXPECT_DOUBLE_EQ(rate, 10.0);
    EXPECT_DOUBLE_EQ(camera->GetFrameRate(), 10.0);
    const auto last = g_backend->Profiler()->GetRecentMetaImage();
    EXPECT_LT(last->data[BeamDataModel::INDEX_PEAK], 0.95);
    EXPECT_GT(last->data[BeamDataModel::INDEX_PEAK], 0.93);

    // Results at the camera's 10 fps again: 20 of them arrive well within the
    // 2 s they take (at the 1 to 2 fps of the probes they would take 10 s).
    std::atomic<int> results{0};
    const QMetaObject::Connection counting = QObject::connect(
        g_backend->Profiler().get(), &mirstad_sdk::BeamImageProfiler::newProfilingCompleted, [&] { ++results; });
    const bool arrived = Eventually([&] { return results >= 20; }, std::chrono::seconds(6));
    QObject::disconnect(counting);
    EXPECT_TRUE(arrived) << results;
}

}  // namespace
