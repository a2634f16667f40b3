// The SDK example (examples/sdk/stream_images.cpp) as the README runs it: the
// program built by the normal build, started on the host side of a namespace pair,
// finds the emulated camera, streams 100 whole images and prints their size and
// the frame rate; without a camera it says so and exits 2.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "netns/child_process.h"
#include "netns/netns_pair.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/scoped_work_dir.h"

namespace {

using namespace std::chrono_literals;
using tavric::testing::ChildProcess;

class StreamImagesExample : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pair_ = tavric::testing::NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        ASSERT_TRUE(work_.Ok());  // the files the SDK writes stay out of the build
    }
    void StartCamera() {
        tavric::camemu::EmulatorConfig config;
        config.sensor_width = 640;
        config.sensor_height = 480;
        std::string error;
        camera_ = tavric::testing::StartCameraInPair(*pair_, config, &error);
        ASSERT_NE(camera_, nullptr) << error;
    }
    std::unique_ptr<tavric::testing::NetnsPair> pair_;
    tavric::testing::ScopedWorkDir work_;
    std::unique_ptr<tavric::camemu::Emulator> camera_;
};

TEST_F(StreamImagesExample, Streams100ImagesFromTheEmulatedCameraAndPrintsTheirSizeAndRate) {
    StartCamera();
    if (HasFatalFailure()) return;
    // 100 images at the emulator's 10 frames/s take 10 s; a busy machine may need more.
    const ChildProcess::Captured run = ChildProcess::RunCapturing(STREAM_IMAGES_PROGRAM, {}, 90s);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::istringstream lines(run.output);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "camera EMU0001 (Emulated GigE Camera) at " + pair_->CameraAddress());
    const std::regex image(R"(image (\d+): frame (\d+), 640 x 480, 307200 bytes)");
    int images = 0;
    std::smatch m;
    while (std::getline(lines, line) && std::regex_match(line, m, image)) {
        ++images;
        EXPECT_EQ(std::stoi(m[1]), images);
    }
    EXPECT_EQ(images, 100) << run.output;
    EXPECT_TRUE(std::regex_match(line, m, std::regex(R"(100 images, (\d+\.\d) frames/s)"))) << line;
    if (!m.empty()) {
        const double rate = std::stod(m[1]);
        EXPECT_GT(rate, 0);
        EXPECT_LT(rate, 200) << "the emulator sends at most 200 frames/s";
    }
    EXPECT_GE(camera_->Stats().frames_sent, 100u);
}

TEST_F(StreamImagesExample, SaysSoWhenNoCameraAnswers) {
    const ChildProcess::Captured run = ChildProcess::RunCapturing(STREAM_IMAGES_PROGRAM, {"5"}, 60s);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find("no camera found"), std::string::npos) << run.output;
}

}  // namespace
