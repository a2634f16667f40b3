// The "Profiled" pipe fed by Backend: each frame through the profiler pushes
// the profiled picture (the colour map and overlays of the imaging view), and
// a GStreamer receiver opened from the pipe's own SDP text decodes that
// picture, not the grey frame; on 127.0.0.1 of the test's own namespace.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <fstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/shell/backend.h"
#include "tests/app/shell/backend_test_support.h"
#include "tests/app/support/sdp_receiver.h"

namespace {

using namespace std::chrono_literals;

constexpr int kProfiledPort = 24590;
constexpr int kPipeWidth = 320, kPipeHeight = 240;

// A 12-bit Gaussian spot left of the centre.
cv::Mat SpotFrame() {
    cv::Mat frame(kPipeHeight, kPipeWidth, CV_16UC1);
    for (int y = 0; y < frame.rows; ++y)
        for (int x = 0; x < frame.cols; ++x) {
            const double r2 =
                (x - 110.0) * (x - 110.0) / (2 * 25.0 * 25.0) + (y - 120.0) * (y - 120.0) / (2 * 18.0 * 18.0);
            frame.at<ushort>(y, x) = static_cast<ushort>(3000 * std::exp(-r2));
        }
    return frame;
}

// Whether a UDP socket of this namespace listens on the port (iproute2's ss).
bool ListeningOn(int port) {
    QProcess ss;
    ss.start("ss", {"-Hlun", QString("sport = :%1").arg(port)});
    return ss.waitForFinished(5000) && !ss.readAllStandardOutput().trimmed().isEmpty();
}

TEST(ProfiledPipe, CarriesTheProfiledPictureOfEachFrame) {
    ExternalStreamManager& pipes = g_backend->Pipes();
    const tavric::testing::PipeEndpointsKept endpoints;
    const QString name = "Profiled";
    pipes.SetNetworkIpAddress(name, "127.0.0.1");
    pipes.SetNetworkPort(name, kProfiledPort);
    pipes.SetSourceDownscaleLevel(name, 0);
    pipes.SetSourceSize(name, QSize(kPipeWidth, kPipeHeight));
    pipes.SetSourceFrameRate(name, 30);
    g_backend->Profiler()->SetAverageCount(1);
    // The pictures only: the store keeps what the other tests left.
    g_backend->Profiler()->recordingEnabled = false;

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString sdp = folder.filePath("profiled.sdp");
    std::ofstream(sdp.toStdString()) << pipes.GetSdpString(name).toStdString();
    QProcess receiver;
    tavric::testing::StartSdpReceiver(receiver, sdp, folder.path(), tavric::testing::SdpPictureFormat::kRgb);
    ASSERT_TRUE(receiver.waitForStarted(5000));
    const auto listenBy = std::chrono::steady_clock::now() + 10s;
    while (!ListeningOn(kProfiledPort) && std::chrono::steady_clock::now() < listenBy) receiver.waitForFinished(20);
    ASSERT_TRUE(ListeningOn(kProfiledPort)) << receiver.readAllStandardError().toStdString();

    ASSERT_TRUE(pipes.Start(name));
    const cv::Mat frame = SpotFrame();
    auto decoded = [&] { return QDir(folder.path()).entryList({"*.png"}).size() >= 5; };
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!decoded() && std::chrono::steady_clock::now() < until) {
        g_backend->ProcessFrame(0, frame);
        receiver.waitForFinished(10);  // a camera's pace; the pipe takes 30 a second
    }
    pipes.Stop(name);
    receiver.kill();
    receiver.waitForFinished(5000);
    g_backend->Profiler()->SetAverageCount(2);
    g_backend->Profiler()->recordingEnabled = true;
    const QStringList pngs = QDir(folder.path()).entryList({"*.png"}, QDir::Files, QDir::Name);
    ASSERT_GE(pngs.size(), 2) << receiver.readAllStandardError().toStdString();

    // The one before the last: the last may be cut by the kill.
    const cv::Mat shown = cv::imread(folder.filePath(pngs[pngs.size() - 2]).toStdString(), cv::IMREAD_COLOR);
    ASSERT_EQ(shown.size(), cv::Size(kPipeWidth, kPipeHeight));
    const auto recent = g_backend->Profiler()->GetRecentMetaImage();
    ASSERT_NE(recent, nullptr);
    cv::Mat expected;
    g_backend->RenderProfiledImage(*recent, expected);
    ASSERT_EQ(expected.size(), shown.size());
    // Close to the picture all over (H.264 smooths the overlays' thin lines),
    // and far from the grey frame the "Raw" pipe sends.
    cv::Mat grey8, grey;
    frame.convertTo(grey8, CV_8U, 255.0 / 4095.0);
    cv::cvtColor(grey8, grey, cv::COLOR_GRAY2BGR);
    cv::Mat fromPicture, fromGrey;
    cv::absdiff(shown, expected, fromPicture);
    cv::absdiff(shown, grey, fromGrey);
    const double offPicture = cv::mean(fromPicture)[0] + cv::mean(fromPicture)[1] + cv::mean(fromPicture)[2];
    const double offGrey = cv::mean(fromGrey)[0] + cv::mean(fromGrey)[1] + cv::mean(fromGrey)[2];
    EXPECT_LT(offPicture, 20) << offPicture << " " << offGrey;
    EXPECT_GT(offGrey, 3 * offPicture) << offPicture << " " << offGrey;
    // The beam's flank in the map's colour.
    const cv::Vec3b at = shown.at<cv::Vec3b>(130, 125), want = expected.at<cv::Vec3b>(130, 125);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(at[c], want[c], 24) << c;
}

}  // namespace
