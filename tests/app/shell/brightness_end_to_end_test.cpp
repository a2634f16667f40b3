// The exposure search end to end: Backend's camera on the camera emulator in
// a namespace pair over the real SDK and producer, a Gaussian beam whose
// peak is 3000 levels at 10000 us and grows with the exposure, started
// saturated at 20000 us. The brightest sample reaches 0.95 of full scale
// near 12975 us, where the search must leave the camera.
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
    bool onEmulator_ = false;
};

TEST_F(BackendOnEmulator, TheExposureSearchLeavesASaturatedBeamJustBelowFullScale) {
    const std::shared_ptr<TavricCamera> camera = g_backend->Camera();
    ASSERT_TRUE(system_->CreateDevice(camera, Find()));
    onEmulator_ = true;
    camera->SetPixelFormat(TavricCamera::PIXELFORMAT_MONO12);
    camera->SetWidth(tavric::testing::kWidth);
    camera->SetHeight(tavric::testing::kHeight);
    camera->SetOffsetX(tavric::testing::kOffsetX);
    camera->SetOffsetY(tavric::testing::kOffsetY);
    camera->SetExposure(20000);
    camera->SetFrameRate(20);
    ASSERT_TRUE(camera->SetStreaming(true));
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

}  // namespace
