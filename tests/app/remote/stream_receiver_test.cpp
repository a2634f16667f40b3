// The "Raw" pipe end to end: beam frames pushed into it reach a GStreamer
// receiver opened from the pipe's own SDP text, and ffprobe reads the stream
// from the same text; everything on 127.0.0.1 of the test's own namespace.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/remote/external_stream_manager.h"
#include "beamgen/synthetic_beams.h"
#include "support/scoped_work_dir.h"
#include "tests/app/remote/remote_test_support.h"
#include "tests/app/support/sdp_receiver.h"

namespace tavric::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kPort = 24576;
constexpr double kBeamX = 600;
constexpr double kBeamY = 300;

// Whether a UDP socket of this namespace is bound to the port.
bool UdpPortBound(int port) {
    std::ifstream udp("/proc/net/udp");
    std::string line;
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X ", port);
    while (std::getline(udp, line)) {
        if (line.find(hex) != std::string::npos) return true;
    }
    return false;
}

cv::Mat BeamFrame() {
    Gaussian g;
    g.width = 1024;
    g.height = 768;
    g.centreX = kBeamX;
    g.centreY = kBeamY;
    g.sigmaMajor = 20;
    g.sigmaMinor = 20;
    g.type = CV_8UC1;
    g.peak = 250;
    cv::Mat bgr;
    cv::cvtColor(MakeGaussian(g), bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

class StreamReceiver : public ::testing::Test {
protected:
    void SetUp() override {
        TAVRIC_REQUIRE_OWN_NETNS();
        ASSERT_TRUE(work.Ok());
        raw = QStringLiteral("Raw");
        pipes.GetPipe(raw) = ExternalStreamManager::Pipe();
        pipes.SetNetworkIpAddress(raw, QStringLiteral("127.0.0.1"));
        pipes.SetNetworkPort(raw, kPort);
        pipes.SetSourceSize(raw, QSize(1024, 768));
        pipes.SetSourceFrameRate(raw, 30);
    }
    void TearDown() override { pipes.StopAll(); }

    std::string WriteSdp() {
        const std::string path = QDir::currentPath().toStdString() + "/raw.sdp";
        std::ofstream(path) << pipes.GetSdpString(raw).toStdString();
        return path;
    }
    // Starts the peer, waits until it listens, then feeds the pipe beam frames
    // at the camera's pace until done() or the deadline.
    bool Feed(QProcess& peer, const std::function<bool()>& done, std::chrono::seconds deadline = 20s) {
        if (!peer.waitForStarted(5000)) return false;
        if (!PumpUntil([] { return UdpPortBound(kPort); }, 10s)) return false;
        if (!pipes.Start(raw)) return false;
        const cv::Mat frame = BeamFrame();
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (!done() && std::chrono::steady_clock::now() < until) {
            pipes.Push(raw, frame);
            peer.waitForFinished(10);  // the camera's pace: a frame every 10 ms, the pipe takes 30 a second
        }
        pipes.Stop(raw);
        return done();
    }

    ScopedWorkDir work;
    ExternalStreamManager pipes;
    QString raw;
};

TEST_F(StreamReceiver, AGStreamerReceiverDecodesTheBeamAtEachLevel) {
    struct Level {
        int level;
        int width, height;
    };
    for (const Level l : {Level{0, 1024, 768}, Level{1, 512, 384}}) {
        pipes.SetSourceDownscaleLevel(raw, l.level);
        const std::string sdp = WriteSdp();
        const QString frames = QDir::currentPath() + QStringLiteral("/level%1").arg(l.level);
        ASSERT_TRUE(QDir().mkpath(frames));
        QProcess receiver;
        StartSdpReceiver(receiver, QString::fromStdString(sdp), frames, SdpPictureFormat::kGray8);
        auto decoded = [&] { return QDir(frames).entryList({"*.png"}).size() >= 5; };
        EXPECT_TRUE(Feed(receiver, decoded)) << l.level << ": " << receiver.readAllStandardError().toStdString();
        receiver.kill();
        receiver.waitForFinished(5000);
        const QStringList pngs = QDir(frames).entryList({"*.png"}, QDir::Files, QDir::Name);
        ASSERT_GE(pngs.size(), 2) << l.level;
        // The one before the last: the last may be cut by the kill.
        const cv::Mat image = cv::imread((frames + "/" + pngs[pngs.size() - 2]).toStdString(), cv::IMREAD_GRAYSCALE);
        ASSERT_FALSE(image.empty()) << l.level;
        EXPECT_EQ(image.cols, l.width) << l.level;
        EXPECT_EQ(image.rows, l.height) << l.level;
        cv::Mat bright;
        cv::threshold(image, bright, 128, 255, cv::THRESH_BINARY);
        const cv::Moments m = cv::moments(bright, true);
        ASSERT_GT(m.m00, 0) << l.level;
        const double scale = double(l.width) / 1024;
        EXPECT_NEAR(m.m10 / m.m00, kBeamX * scale, 4) << l.level;
        EXPECT_NEAR(m.m01 / m.m00, kBeamY * scale, 4) << l.level;
    }
}

TEST_F(StreamReceiver, FfprobeReadsTheStreamFromTheSdpText) {
    const std::string sdp = WriteSdp();
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                QStringList{"-v", "error", "-protocol_whitelist", "file,udp,rtp", "-show_entries",
                            "stream=codec_name,width,height", "-of", "csv=p=0", QString::fromStdString(sdp)});
    EXPECT_TRUE(Feed(probe, [&] { return probe.state() == QProcess::NotRunning; }));
    probe.waitForFinished(5000);
    EXPECT_EQ(probe.readAllStandardOutput().trimmed().toStdString(), "h264,1024,768")
        << probe.readAllStandardError().toStdString();
}

}  // namespace
}  // namespace tavric::testing
