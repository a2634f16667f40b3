// Automatic exposure and gain over the fake camera and the real profiler: a
// fake device whose Gaussian beam brightens with the exposure (10 levels a
// microsecond), the start slots' codes, the search's bounds, a pass, its
// stop, the continuous correction's interval and rescaling, and Backend
// destroyed while a search runs (a child process of this program).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcessEnvironment>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/backend.h"
#include "app/store/beam_data_model.h"
#include "sdk/foundation/DeviceInfoBody.h"
#include "tests/app/camera/fake_camera_system.h"
#include "tests/app/shell/backend_test_support.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/emulator_sensor.h"

namespace tavric::testing {

namespace {

using mirstad_sdk::BeamDataModel;
using mirstad_sdk::MetaImage;

constexpr uint32_t kBeamFrameWidth = 64, kBeamFrameHeight = 48;
constexpr double kLevelsPerMicrosecond = 10;
constexpr double kFakeMinExposure = 10, kFakeMaxExposure = 800;
// Not a probe of any search over the fake's range.
constexpr double kRestingExposure = 300;

Pellix::DeviceInfo BrightnessCamera() {
    Pellix::DeviceInfo info;
    Pellix::DeviceInfo_t& body = Pellix::DeviceInfoAccess::Body(info);
    body.serialNumber = "55";
    body.modelName = "Fake";
    return info;
}

// The fake's frame at an exposure: Mono12, the beam's peak 10 levels a
// microsecond (clamped to 4095); dark, all zero.
std::vector<uint8_t> FakeBeamFrame(double exposure, bool dark) {
    camemu::BeamParams beam;
    beam.width_x = 12;
    beam.width_y = 8;
    beam.background = 0;
    beam.peak = dark ? 0 : kLevelsPerMicrosecond * exposure;
    return EmulatorBeamFrame(beam, kBeamFrameWidth, kBeamFrameHeight, 2);
}

// The fake's exposure range and resting exposure, and its frames rendered
// at its current exposure, about 100 a second (dark while *dark is set).
void RenderTheBeam(FakeCameraDevice& device, const std::atomic<bool>* dark) {
    device.SetRange("ExposureTime", kFakeMinExposure, kFakeMaxExposure);
    device.SetFloat("ExposureTime", kRestingExposure);
    device.imageSource = [&device, dark](uint32_t& width, uint32_t& height, std::vector<uint8_t>& pixels) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the frame period
        width = kBeamFrameWidth;
        height = kBeamFrameHeight;
        pixels = FakeBeamFrame(device.Float("ExposureTime"), dark != nullptr && *dark);
        return true;
    };
}

std::vector<double> Numbers(const std::vector<std::string>& texts) {
    std::vector<double> out;
    for (const std::string& t : texts) out.push_back(std::stod(t));
    return out;
}

// Backend's signals of a search, counted as they come (from any thread).
struct SearchSignals {
    explicit SearchSignals(Backend& backend) {
        connections = {
            QObject::connect(&backend, &Backend::startExposureOptimization, [this] { ++started; }),
            QObject::connect(&backend, &Backend::endExposureOptimization, [this] { ++ended; }),
            QObject::connect(&backend, &Backend::autoExposureTargetPowerChanged,
                             [this](double power) {
                                 target = power;
                                 ++targets;
                             }),
        };
    }
    ~SearchSignals() {
        for (const QMetaObject::Connection& c : connections) QObject::disconnect(c);
    }
    std::atomic<int> started{0}, ended{0}, targets{0};
    std::atomic<double> target{0};
    std::vector<QMetaObject::Connection> connections;
};

// Camera channel 1 on the fake device that renders the beam, streaming at an
// average of 1; each test leaves
// no search, both corrections off, no target and the camera disconnected.
class BackendBrightness : public ::testing::Test {
protected:
    void SetUp() override {
        g_cameraSystem->devices = {BrightnessCamera()};
        ASSERT_TRUE(g_backend->ConnectCamera("55", 1, false));
        device_ = g_cameraSystem->Made().back();
        RenderTheBeam(*device_, &dark_);
        device_->SetFloat("AcquisitionFrameRate", 10);
        g_backend->Profiler()->SetAverageCount(1);
        ASSERT_TRUE(g_backend->Camera()->SetStreaming(true));
        device_->ClearRecord();
    }
    void TearDown() override {
        g_backend->StopBrightnessOptimized();
        g_backend->SetAutoExposure(false);
        g_backend->SetAutoGain(false);
        g_backend->Camera()->SetStreaming(false);
        // A search keeps its target for a later correction; switching the
        // correction off clears it, so the next test starts without one.
        g_backend->SetAutoExposure(true);
        g_backend->SetAutoExposure(false);
        g_backend->DisconnectAllCameras();
        g_cameraSystem->devices.clear();
        g_backend->Profiler()->SetAverageCount(2);
    }

    // The newest result, once it shows a beam at this exposure.
    std::shared_ptr<MetaImage> ResultAt(double exposure) {
        device_->SetFloat("ExposureTime", exposure);
        std::shared_ptr<MetaImage> recent;
        const bool came = Eventually(
            [&] {
                recent = g_backend->Profiler()->GetRecentMetaImage();
                return recent->beamFound && recent->exposure == exposure;
            },
            std::chrono::seconds(5));
        EXPECT_TRUE(came) << "no result at " << exposure;
        return recent;
    }
    std::vector<double> Probes() const { return Numbers(device_->WritesTo("ExposureTime")); }
    bool WaitForProbe() {
        return Eventually([&] { return !device_->WritesTo("ExposureTime").empty(); }, std::chrono::seconds(5));
    }
    static std::shared_ptr<MetaImage> Crafted(double power, double exposure) {
        auto r = std::make_shared<MetaImage>();
        r->beamFound = true;
        r->exposure = exposure;
        r->data[BeamDataModel::INDEX_POWER] = power;
        return r;
    }

    FakeCameraDevice* device_ = nullptr;
    std::atomic<bool> dark_{false};
};

TEST_F(BackendBrightness, TheStartSlotsSayWhyTheyRefuse) {
    ResultAt(kRestingExposure);
    ASSERT_EQ(g_backend->StartExposureOptimized(), 0);
    EXPECT_EQ(g_backend->StartExposureOptimized(), 3);
    EXPECT_EQ(g_backend->StartGainOptimized(), 3);
    EXPECT_TRUE(g_backend->autoExposure());
    EXPECT_TRUE(g_backend->autoGain());
    g_backend->StopBrightnessOptimized();
    EXPECT_FALSE(g_backend->autoExposure());

    dark_ = true;
    ASSERT_TRUE(Eventually([] { return !g_backend->Profiler()->GetRecentMetaImage()->beamFound; }));
    EXPECT_EQ(g_backend->StartExposureOptimized(), 4);
    EXPECT_EQ(g_backend->StartGainOptimized(), 4);
    g_backend->Camera()->SetStreaming(false);
    EXPECT_EQ(g_backend->StartExposureOptimized(), 2);
    EXPECT_EQ(g_backend->StartGainOptimized(), 2);
    g_backend->DisconnectAllCameras();
    EXPECT_EQ(g_backend->StartExposureOptimized(), 1);
    EXPECT_EQ(g_backend->StartGainOptimized(), 1);
}

// A saturated start bounds the search by the current exposure, any other by
// the camera's maximum: the first probe lies half-way to the minimum.
TEST_F(BackendBrightness, OnlyASaturatedStartBoundsTheSearchByTheCurrentExposure) {
    struct Case {
        double exposure, peak, upper;
    };
    for (const Case& c : {Case{402, 0.97, 402}, Case{207, 0.5, kFakeMaxExposure}}) {
        SCOPED_TRACE(c.exposure);
        EXPECT_NEAR(ResultAt(c.exposure)->data[BeamDataModel::INDEX_PEAK], c.peak, 0.01);
        device_->ClearRecord();
        ASSERT_EQ(g_backend->StartExposureOptimized(), 0);
        ASSERT_TRUE(WaitForProbe());
        g_backend->StopBrightnessOptimized();
        ASSERT_FALSE(Probes().empty());
        EXPECT_DOUBLE_EQ(Probes().front(), (c.upper + kFakeMinExposure) * 0.5);
    }
}

TEST_F(BackendBrightness, APassEndsAtTheBrightestProbeBelowTheLimitAndAnnouncesNoProbe) {
    ResultAt(kRestingExposure);
    std::mutex mutex;
    std::vector<double> announced;
    const QMetaObject::Connection listening =
        QObject::connect(g_backend->Profiler().get(), &mirstad_sdk::BeamImageProfiler::newProfilingCompleted,
                         [&](std::shared_ptr<MetaImage> r) {
                             std::lock_guard<std::mutex> lock(mutex);
                             announced.push_back(r->exposure);
                         });
    const double below = g_backend->RunBrightnessPassForTest(BeamDataModel::INDEX_PEAK, 0.95, -1, false);
    const std::vector<double> probes = Probes();
    ASSERT_GE(probes.size(), 5u);
    EXPECT_TRUE(g_backend->Profiler()->recordingEnabled);
    EXPECT_FALSE(g_backend->Camera()->framesHeld);
    // Recording was off while the probes ran: only the resting exposure and
    // the last probe, which the camera keeps, are ever announced.
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (double e : announced) EXPECT_TRUE(e == kRestingExposure || e == probes.back()) << e;
    }
    QObject::disconnect(listening);

    EXPECT_NE(std::find(probes.begin(), probes.end(), below), probes.end());
    // Bisection to one step: the next step up is saturated.
    EXPECT_LT(ResultAt(below)->data[BeamDataModel::INDEX_PEAK], 0.95);
    EXPECT_GE(ResultAt(below + 20)->data[BeamDataModel::INDEX_PEAK], 0.95);

    EXPECT_EQ(g_backend->OptimizeBrightness(1, BeamDataModel::INDEX_PEAK, 0.95, -1, false), -1.0);
    EXPECT_EQ(g_backend->OptimizeBrightness(0, 32, 0.95, -1, false), -1.0);
}

TEST_F(BackendBrightness, AStopEndsTheSearchAfterItsProbeAndStillSetsTheTarget) {
    ResultAt(kRestingExposure);
    SearchSignals seen(*g_backend);
    ASSERT_EQ(g_backend->StartExposureOptimized(), 0);
    ASSERT_TRUE(WaitForProbe());
    const auto before = std::chrono::steady_clock::now();
    g_backend->StopBrightnessOptimized();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    EXPECT_EQ(seen.started, 1);
    EXPECT_EQ(seen.ended, 2);  // the stop's and the search's own
    EXPECT_EQ(seen.targets, 1);
    EXPECT_GT(seen.target, 0);
    EXPECT_EQ(g_backend->GetAutoExposureTargetPower(), seen.target);
    EXPECT_EQ(Probes().size(), 1u);
    // The search has ended: another one may start.
    EXPECT_EQ(g_backend->StartExposureOptimized(), 0);
    g_backend->StopBrightnessOptimized();  // before its signals' counters go
}

TEST_F(BackendBrightness, StoppingStreamingEndsTheProbesWait) {
    ResultAt(kRestingExposure);
    SearchSignals seen(*g_backend);
    ASSERT_EQ(g_backend->StartGainOptimized(), 0);
    ASSERT_TRUE(Eventually([&] { return !device_->WritesTo("Gain").empty(); }, std::chrono::seconds(5)));
    g_backend->Camera()->SetStreaming(false);
    EXPECT_TRUE(Eventually([&] { return seen.ended == 1; }, std::chrono::milliseconds(1500)));
    EXPECT_FALSE(g_backend->autoGain());
    EXPECT_TRUE(g_backend->Profiler()->recordingEnabled);
    EXPECT_FALSE(g_backend->Camera()->framesHeld);
    g_backend->StopBrightnessOptimized();  // the thread's last emission over
}

// Every (N+1)-th result is considered, N the frame rate over the average
// (at least 1); a power off the target by more than 5 % rescales the
// exposure; no power, or none measured, changes nothing.
TEST_F(BackendBrightness, TheCorrectionRescalesTowardsTheTargetOnEveryNthResult) {
    ResultAt(kRestingExposure);
    ASSERT_EQ(g_backend->StartExposureOptimized(), 0);
    ASSERT_TRUE(WaitForProbe());
    g_backend->StopBrightnessOptimized();
    g_backend->Camera()->SetStreaming(false);
    const double target = g_backend->GetAutoExposureTargetPower();
    ASSERT_GT(target, 0);
    device_->SetRange("ExposureTime", kFakeMinExposure, 5000);
    g_backend->SetAutoExposure(true);

    struct Case {
        double fps;
        int average, interval;
    };
    for (const Case& c : {Case{10, 2, 5}, Case{1, 5, 1}}) {
        SCOPED_TRACE(c.fps);
        device_->SetFloat("AcquisitionFrameRate", c.fps);
        g_backend->Profiler()->SetAverageCount(c.average);
        device_->ClearRecord();
        for (int i = 0; i < c.interval; ++i) g_backend->AutoExposureStep(Crafted(1.06 * target, 2000));
        EXPECT_TRUE(Probes().empty());
        g_backend->AutoExposureStep(Crafted(1.06 * target, 2000));
        ASSERT_EQ(Probes().size(), 1u);
        EXPECT_NEAR(Probes().front(), 2000 / 1.06, 1e-6);  // 1886.79...
        for (double power : {1.04 * target, 0.0, std::nan("")})
            for (int i = 0; i <= c.interval; ++i) g_backend->AutoExposureStep(Crafted(power, 2000));
        EXPECT_EQ(Probes().size(), 1u);
    }
}

// A beam lost during the search leaves a power of 0 as its target: the
// correction searches again rather than steering the exposure to nothing.
TEST_F(BackendBrightness, ATargetWithoutPowerIsNoTargetToSteerTo) {
    ResultAt(kRestingExposure);
    ASSERT_EQ(g_backend->StartExposureOptimized(), 0);
    ASSERT_TRUE(WaitForProbe());
    dark_ = true;
    ASSERT_TRUE(Eventually([] { return !g_backend->Profiler()->GetRecentMetaImage()->beamFound; }));
    g_backend->StopBrightnessOptimized();
    ASSERT_FALSE(g_backend->GetAutoExposureTargetPower() > 0);
    g_backend->SetAutoExposure(true);
    device_->ClearRecord();
    for (int i = 0; i < 12; ++i) g_backend->AutoExposureStep(Crafted(5, 2000));
    EXPECT_TRUE(Probes().empty());  // the new search is refused (code 4): no beam
}

TEST_F(BackendBrightness, WithoutATargetTheCorrectionStartsOneSearchAndSwitchingOffClearsIt) {
    ResultAt(kRestingExposure);
    SearchSignals seen(*g_backend);
    std::atomic<int> exposureOn{0}, gainOff{0};
    const QMetaObject::Connection exposure =
        QObject::connect(g_backend, &Backend::autoExposureChanged, [&](bool on) { exposureOn += on ? 1 : 0; });
    const QMetaObject::Connection gain =
        QObject::connect(g_backend, &Backend::autoGainChanged, [&](bool on) { gainOff += on ? 0 : 1; });
    ASSERT_LT(g_backend->GetAutoExposureTargetPower(), 0);
    g_backend->SetAutoExposure(true);
    g_backend->SetAutoExposure(true);
    EXPECT_EQ(exposureOn, 1);
    EXPECT_TRUE(g_backend->autoExposure());
    // 10 fps over an average of 1: the eleventh result starts the search, the
    // later ones find it running (code 3).
    for (int i = 0; i < 14; ++i) g_backend->AutoExposureStep(Crafted(1, kRestingExposure));
    g_backend->StopBrightnessOptimized();
    EXPECT_EQ(seen.started, 1);
    ASSERT_GT(g_backend->GetAutoExposureTargetPower(), 0);
    EXPECT_TRUE(g_backend->autoExposure());  // the switch outlives the search

    g_backend->SetAutoGain(true);
    const int targets = seen.targets;
    g_backend->SetAutoGain(false);
    EXPECT_EQ(g_backend->GetAutoExposureTargetPower(), -1.0);
    EXPECT_EQ(seen.targets, targets + 1);
    EXPECT_EQ(seen.target, -1.0);
    EXPECT_EQ(gainOff, 1);
    QObject::disconnect(exposure);
    QObject::disconnect(gain);
}

TEST(BackendBrightnessLifetime, BackendDestroyedWhileSearchingEndsCleanly) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const ProgramRun run = RunProgram(QCoreApplication::applicationFilePath(), {"--brightness-child"}, env);
    ASSERT_TRUE(run.finished) << run.err.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("searching")) << run.out.toStdString();
    EXPECT_FALSE(run.err.contains("Sanitizer")) << run.err.toStdString();
}

}  // namespace

int RunBrightnessChild(Backend& backend, FakeCameraSystem& system) {
    system.devices = {BrightnessCamera()};
    if (!backend.ConnectCamera("55", 1, false)) return 3;
    FakeCameraDevice& device = *system.Made().back();
    RenderTheBeam(device, nullptr);
    if (!backend.Camera()->SetStreaming(true)) return 4;
    if (!Eventually([&] { return backend.Profiler()->GetRecentMetaImage()->beamFound; }, std::chrono::seconds(10)))
        return 5;
    device.ClearRecord();
    if (backend.StartExposureOptimized() != 0) return 6;
    if (!Eventually([&] { return !device.WritesTo("ExposureTime").empty(); }, std::chrono::seconds(5))) return 7;
    std::printf("searching\n");
    std::fflush(stdout);
    return 0;  // Backend goes with the search in its probe
}

}  // namespace tavric::testing
