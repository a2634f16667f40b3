// The camera object over the real SDK and producer, with the camera emulator in
// a namespace pair: identity, PTP, clamped settings, the strobe line, the pixel
// format and the user name as the emulated camera ends up holding them.
#include <gtest/gtest.h>

#include <Pellix/Pellix.h>

#include <QList>

#include <memory>
#include <string>
#include <vector>

#include "app/camera/tavric_camera.h"
#include "camemu/emulator.h"
#include "netns/netns_pair.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/scoped_work_dir.h"

namespace {

using mirstad_sdk::TavricCamera;
using tavric::camemu::Emulator;
using tavric::camemu::EmulatorConfig;
using tavric::testing::NetnsPair;

// The NUL-terminated text of a bootstrap string register (big-endian words).
std::string BootstrapText(const Emulator& camera, uint32_t address, size_t length) {
    std::string text;
    for (uint32_t at = address; at < address + length; at += 4) {
        const uint32_t word = camera.ReadRegister(at);
        for (int shift = 24; shift >= 0; shift -= 8) {
            const char c = static_cast<char>((word >> shift) & 0xff);
            if (c == '\0') return text;
            text += c;
        }
    }
    return text;
}

class CameraOnEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        cwd_ = std::make_unique<tavric::testing::ScopedWorkDir>();
        EmulatorConfig cfg;
        cfg.interface_name = pair_->CameraInterface();
        cfg.sensor_width = 1280;
        cfg.sensor_height = 1024;
        std::string error;
        emulator_ = tavric::testing::StartCameraInPair(*pair_, cfg, &error);
        ASSERT_TRUE(emulator_) << error;
        system_ = Pellix::OpenSystem();
        std::vector<Pellix::DeviceInfo> devices;
        for (int round = 0; round < 5 && devices.empty(); ++round) {
            system_->UpdateDevices(300);
            devices = system_->GetDevices();
        }
        ASSERT_EQ(devices.size(), 1u);
        device_ = system_->CreateDevice(devices[0]);
        ASSERT_NE(device_, nullptr);
    }
    void TearDown() override {
        if (device_) {
            camera_.ReleaseDevice();
            system_->DestroyDevice(device_);
        }
        if (system_) Pellix::CloseSystem(system_);
        if (emulator_) emulator_->Stop();
        emulator_.reset();
        cwd_.reset();
        pair_.reset();
    }

    std::unique_ptr<NetnsPair> pair_;
    std::unique_ptr<tavric::testing::ScopedWorkDir> cwd_;
    std::unique_ptr<Emulator> emulator_;
    Pellix::ISystem* system_ = nullptr;
    Pellix::IDevice* device_ = nullptr;
    TavricCamera camera_;
};

TEST_F(CameraOnEmulator, SettingsReachTheCamera) {
    camera_.SetDevice(device_);
    EXPECT_EQ(camera_.GetSerialNumber(), QStringLiteral("EMU0001"));
    EXPECT_EQ(camera_.GetModelName(), QStringLiteral("Emulated GigE Camera"));
    EXPECT_EQ(camera_.GetMacAddress(), QStringLiteral("2560896663553"));
    EXPECT_EQ(camera_.GetPhysicalPixelSize(), 5.5);
    EXPECT_EQ(camera_.GetSensorWidth(), 1280);

    camera_.SetExposure(10000);
    camera_.SetPtpEnable(true);
    double rate = 0;
    ASSERT_TRUE(emulator_->FeatureFloat("AcquisitionFrameRate", &rate));
    EXPECT_DOUBLE_EQ(rate, 100.0);  // 1e6 / the exposure of 10000
    std::string status;
    ASSERT_TRUE(emulator_->FeatureEnum("PtpStatus", &status));
    EXPECT_EQ(status, "Master");

    camera_.SetExposure(5e6);
    double exposure = 0;
    ASSERT_TRUE(emulator_->FeatureFloat("ExposureTime", &exposure));
    EXPECT_EQ(exposure, 1000000.0);
    camera_.SetGain(-3);
    double gain = -1;
    ASSERT_TRUE(emulator_->FeatureFloat("Gain", &gain));
    EXPECT_EQ(gain, 0.0);
    camera_.SetWidth(1000);
    int64_t width = 0;
    ASSERT_TRUE(emulator_->FeatureInt("Width", &width));
    EXPECT_EQ(width, 992);

    camera_.SetOptoStrobeOutputEnabled(true);
    std::string line, source;
    ASSERT_TRUE(emulator_->FeatureEnum("LineSelector", &line));
    ASSERT_TRUE(emulator_->FeatureEnum("LineSource", &source));
    EXPECT_EQ(line, "Line1");
    EXPECT_EQ(source, "ExposureActive");
    EXPECT_TRUE(camera_.GetOptoStrobeOutputEnabled());

    camera_.SetPixelFormat(TavricCamera::PIXELFORMAT_MONO12);
    std::string format;
    ASSERT_TRUE(emulator_->FeatureEnum("PixelFormat", &format));
    EXPECT_EQ(format, "Mono12");

    camera_.SetUserName(QStringLiteral("Bench 3"));
    EXPECT_EQ(BootstrapText(*emulator_, 0x00E8, 16), "Bench 3");
    EXPECT_EQ(camera_.GetUserName(), QStringLiteral("Bench 3"));
}

// The emulated camera lowers its frame rate to fit a long exposure, as real
// cameras do; the frame rate asked for comes back as soon as an exposure
// allows it, and every change of the rate is announced.
TEST_F(CameraOnEmulator, TheRequestedFrameRateComesBackAfterALongExposure) {
    camera_.SetDevice(device_);
    camera_.SetExposure(3000);
    camera_.SetFrameRate(10);
    QList<double> announced;
    QObject::connect(&camera_, &TavricCamera::fpsChanged, [&](double fps) { announced << fps; });
    auto rate = [&] {
        double value = 0;
        EXPECT_TRUE(emulator_->FeatureFloat("AcquisitionFrameRate", &value));
        return value;
    };
    struct Step {
        double exposure;
        double rate;
    };
    // 1e6 / exposure is the camera's largest rate.
    const Step steps[] = {{500000, 2.0}, {250000, 4.0}, {12800, 10.0}, {770000, 1e6 / 770000}, {3000, 10.0}};
    for (const Step& step : steps) {
        announced.clear();
        camera_.SetExposure(step.exposure);
        EXPECT_NEAR(rate(), step.rate, 1e-6) << step.exposure;
        EXPECT_NEAR(camera_.GetFrameRate(), step.rate, 1e-6) << step.exposure;
        ASSERT_FALSE(announced.isEmpty()) << step.exposure;
        EXPECT_NEAR(announced.last(), step.rate, 1e-6) << step.exposure;
    }
    // A rate asked for above what the exposure allows is the largest allowed.
    camera_.SetExposure(200000);
    camera_.SetFrameRate(8);
    EXPECT_NEAR(rate(), 5.0, 1e-6);
    camera_.SetExposure(100000);
    EXPECT_NEAR(rate(), 8.0, 1e-6);
}

}  // namespace
