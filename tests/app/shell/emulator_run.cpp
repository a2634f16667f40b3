// A real Backend over the real SDK and producer against the camera emulator,
// run by backend_test's main when it is started with --emulator-child: the
// namespace pair and the emulator (2448 x 2048 Mono12, the beam centred at
// (700, 600), no background, no noise) are made before Backend, "conf.ini" names the camera,
// and Backend::exec runs with --start-streaming. While it streams one of two
// scenarios runs and prints what it found for the tests in
// emulator_child_test.cpp to judge:
// - "window" (under an X server): once "main" holds 10 rows, a screenshot of
//   the screen at the beam, at a far frame point and over the two plots; then
//   the window is closed;
// - "clipped" (under an X server): as "window" with the beam centred at
//   (250, 1024), where its integration area (3 x D4sigma, 1080 x 720 px)
//   reaches past the frame's left edge;
// - "capture" (offscreen): a profiled capture of the streamed frames, compared
//   with the frame it shows; then the program quits.
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSettings>
#include <QSqlQuery>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "app/shell/backend.h"
#include "app/shell/viewers/beam_image_viewer.h"
#include "app/shell/viewers/colormaps.h"
#include "app/store/beam_data_container.h"
#include "camemu/emulator.h"
#include "netns/netns_pair.h"
#include "tests/app/shell/backend_test_support.h"
#include "tests/support/camera_in_pair.h"

namespace tavric::testing {

namespace {

constexpr int kLiveBeamX = 700, kLiveBeamY = 600;
constexpr int kClippedBeamX = 250, kClippedBeamY = 1024;
// 20 frame pixels diagonally off the beam centre: on the beam, clear of the
// centroid axes, the profiles and the diameter ellipse.
constexpr int kOffBeam = 20;

struct CameraOnPair {
    std::unique_ptr<NetnsPair> pair;
    std::unique_ptr<camemu::Emulator> camera;
    ~CameraOnPair() {
        if (camera) camera->Stop();
    }
};

// The colour the image view's map gives an 12-bit frame value: the limits
// highlighted in black and white, the rest through the colour map.
cv::Vec3b ViewColour(int twelveBit, int colormap, bool highlight) {
    const int eight = cv::saturate_cast<uchar>(twelveBit * mirstad_sdk::QmltypeBeamImageViewer::kTwelveToEightBit);
    if (highlight && eight == 0) return {0, 0, 0};
    if (highlight && eight == 255) return {255, 255, 255};
    cv::Mat one(1, 1, CV_8UC1, cv::Scalar(eight)), coloured;
    mirstad_sdk::ApplyColormap(one, coloured, mirstad_sdk::ToColormapCode(colormap));
    if (coloured.channels() == 1) return {coloured.at<uchar>(0), coloured.at<uchar>(0), coloured.at<uchar>(0)};
    return coloured.at<cv::Vec3b>(0);
}

int FrameValue(const cv::Mat& frame, int x, int y) {
    if (x < 0 || y < 0 || x >= frame.cols || y >= frame.rows) return -1;
    return frame.depth() == CV_16U ? frame.at<ushort>(y, x) : frame.at<uchar>(y, x) * 16;
}

void PrintColour(const char* name, const cv::Vec3b& bgr) {
    std::printf("%s: %d %d %d\n", name, bgr[0], bgr[1], bgr[2]);
}

QQuickWindow* RootWindow(Backend& backend) {
    const QList<QObject*> roots = backend.Engine().rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
}

// The rows of "main" so far, and whether their times rise and one run is open.
struct RunState {
    int rows = 0;
    bool rising = true;
    int openRuns = 0;
};
RunState ReadRunState() {
    RunState state;
    BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
    locked->exec("SELECT time FROM main ORDER BY rowid");
    qint64 previous = 0;
    while (locked->next()) {
        const qint64 time = locked->value(0).toLongLong();
        if (state.rows > 0 && time <= previous) state.rising = false;
        previous = time;
        ++state.rows;
    }
    locked->exec("SELECT COUNT(*) FROM streaming_time WHERE end_time = 0");
    if (locked->next()) state.openRuns = locked->value(0).toInt();
    return state;
}

// Screen pixels within a colour's reach (32 a channel: a one-pixel curve is
// smoothed across two rows) inside an item.
int PixelsOfColour(const QImage& screen, QQuickItem* item, const QColor& colour) {
    if (item == nullptr || !colour.isValid()) return 0;
    const QPointF topLeft = item->mapToGlobal(QPointF(0, 0));
    int count = 0;
    for (int y = int(topLeft.y()); y < int(topLeft.y() + item->height()); ++y) {
        for (int x = int(topLeft.x()); x < int(topLeft.x() + item->width()); ++x) {
            if (!screen.valid(x, y)) continue;
            const QColor c = screen.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= 32 && std::abs(c.green() - colour.green()) <= 32 &&
                std::abs(c.blue() - colour.blue()) <= 32)
                ++count;
        }
    }
    return count;
}

QQuickItem* ChildOfClass(QQuickWindow* window, const char* objectName, const char* className) {
    QObject* view = window->findChild<QObject*>(QString::fromLatin1(objectName));
    if (view == nullptr) return nullptr;
    for (QQuickItem* item : view->findChildren<QQuickItem*>())
        if (QString::fromLatin1(item->metaObject()->className()).contains(QLatin1String(className))) return item;
    return nullptr;
}

// The plot-coloured pixels of the data plot and of the error plot (its two
// curves); -1 for a plot that is missing.
struct PlotPixels {
    int data = -1, error = -1;
};
PlotPixels CountPlotPixels(QQuickWindow* window, const QImage& screen) {
    PlotPixels pixels;
    if (QQuickItem* data = ChildOfClass(window, "dataGraph", "DataGraphViewer"))
        pixels.data = PixelsOfColour(screen, data, data->property("plotColor").value<QColor>());
    if (QQuickItem* error = ChildOfClass(window, "errorGraph", "ErrorGraphViewer"))
        pixels.error = PixelsOfColour(screen, error, error->property("xColor").value<QColor>()) +
                       PixelsOfColour(screen, error, error->property("yColor").value<QColor>());
    return pixels;
}

// Whether both plots have drawn their curves on the screen by now.
bool PlotsDrawn(QQuickWindow* window) {
    const PlotPixels plots = CountPlotPixels(window, QGuiApplication::primaryScreen()->grabWindow(0).toImage());
    return plots.data > 50 && plots.error > 50;
}

// Whether the item of this name is shown (0 when it is missing).
int ShownItem(QQuickWindow* window, const char* objectName) {
    auto* item = window->findChild<QQuickItem*>(QString::fromLatin1(objectName));
    return item != nullptr && item->isVisible() ? 1 : 0;
}

// The log lines of today that contain `text`.
int LogLinesWith(const QString& text) {
    QFile log(BeamDataContainer::DataFolder() + QStringLiteral("/logs/") +
              QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log"));
    if (!log.open(QIODevice::ReadOnly | QIODevice::Text)) return -1;
    int lines = 0;
    for (const QByteArray& line : log.readAll().split('\n')) lines += line.contains(text.toUtf8()) ? 1 : 0;
    return lines;
}

// The screenshot rows: the beam, a far frame point, the two plots, and the
// cut-beam warnings.
void ReportScreen(QQuickWindow* window, const QString& out) {
    auto* viewer = window->findChild<mirstad_sdk::QmltypeBeamImageViewer*>(QStringLiteral("imageViewer"));
    const std::shared_ptr<mirstad_sdk::MetaImage> shown = viewer != nullptr ? viewer->image() : nullptr;
    if (shown == nullptr) {
        std::printf("viewer: none\n");
        return;
    }
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    std::printf("viewer: visible %d, %dx%d\n", viewer->isVisible(), int(viewer->width()), int(viewer->height()));
    auto onScreen = [&](int x, int y) {
        const QPointF at = viewer->mapToGlobal(QPointF(viewer->GetImageToItemCoord(QPoint(x, y))));
        const QColor c = screen.pixelColor(at.toPoint());
        return cv::Vec3b(uchar(c.blue()), uchar(c.green()), uchar(c.red()));
    };
    const int beamX = kLiveBeamX + kOffBeam, beamY = kLiveBeamY + kOffBeam;
    const int farX = shown->frame.cols - 100, farY = shown->frame.rows - 100;
    PrintColour("beam expected", ViewColour(FrameValue(shown->frame, beamX, beamY), viewer->colormap(),
                                            viewer->highlightIntensityLimits()));
    PrintColour("beam shown", onScreen(beamX, beamY));
    PrintColour("far expected", ViewColour(FrameValue(shown->frame, farX, farY), viewer->colormap(),
                                           viewer->highlightIntensityLimits()));
    PrintColour("far shown", onScreen(farX, farY));
    const PlotPixels plots = CountPlotPixels(window, screen);
    std::printf("data plot pixels: %d\nerror plot pixels: %d\n", plots.data, plots.error);
    std::printf("clipped warning: %d\nclipped status: %d\n", ShownItem(window, "clippedWarning"),
                ShownItem(window, "clippedStatus"));
    screen.save(out + QStringLiteral("/screen.png"));
}

// The profiled capture of the streamed frames, against the frame it shows.
void ReportCapture(Backend& backend, const QString& out) {
    const QString path = out + QStringLiteral("/profiled.png");
    backend.CaptureProfiledImage(QUrl::fromLocalFile(path));
    // Written on the camera's thread with the next frame: read until it
    // decodes whole (at most 20 s).
    cv::Mat png;
    const qint64 until = QDateTime::currentMSecsSinceEpoch() + 20000;
    while (png.empty() && QDateTime::currentMSecsSinceEpoch() < until) {
        if (QFile::exists(path)) png = cv::imread(path.toStdString(), cv::IMREAD_UNCHANGED);
        if (png.empty()) QThread::msleep(20);
    }
    const std::shared_ptr<mirstad_sdk::MetaImage> recent = backend.Profiler()->GetRecentMetaImage();
    std::printf("capture: %dx%d channels %d depth %d\n", png.cols, png.rows, png.channels(), png.depth());
    if (png.empty() || recent == nullptr || png.type() != CV_8UC3) return;
    const int x = kLiveBeamX + kOffBeam, y = kLiveBeamY + kOffBeam;
    PrintColour("beam expected", ViewColour(FrameValue(recent->frame, x, y), mirstad_sdk::COLORMAP_TURBO, true));
    PrintColour("beam captured", png.at<cv::Vec3b>(y, x));
    PrintColour("middle row", png.at<cv::Vec3b>(png.rows / 2, png.cols - 300));
}

}  // namespace

std::shared_ptr<void> StartCameraForChild(const QString& dataFolder, const std::string& scenario, std::string* why) {
    auto holder = std::make_shared<CameraOnPair>();
    holder->pair = NetnsPair::Create(why);
    if (!holder->pair) return nullptr;
    camemu::EmulatorConfig config;
    config.interface_name = holder->pair->CameraInterface();
    config.sensor_width = 2448;
    config.sensor_height = 2048;
    config.beam.centre_x = scenario == "clipped" ? kClippedBeamX : kLiveBeamX;
    config.beam.centre_y = scenario == "clipped" ? kClippedBeamY : kLiveBeamY;
    // No background: the whole frame's moments are the beam's.
    config.beam.background = 0;
    config.beam.noise = 0;
    holder->camera = StartCameraInPair(*holder->pair, config, why);
    if (!holder->camera) return nullptr;
    QDir().mkpath(dataFolder);
    QSettings conf(dataFolder + QStringLiteral("/conf.ini"), QSettings::IniFormat);
    conf.setValue(QStringLiteral("lastConfigName"), QStringLiteral("default"));
    conf.setValue(QStringLiteral("config/default/devices/camera/1/serial"), QStringLiteral("EMU0001"));
    // The emulator's beam at its reference exposure: no pixel of it saturated.
    conf.setValue(QStringLiteral("config/default/devices/camera/1/exposure"), 10000);
    return holder;
}

int RunOnEmulator(Backend& backend, const std::string& scenario, const QString& out) {
    int polls = 0;
    bool reported = false;
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Bounded: 60 s of polls, then what was reached is reported.
        const RunState state = ReadRunState();
        QQuickWindow* window = RootWindow(backend);
        auto* viewer = window != nullptr
                           ? window->findChild<mirstad_sdk::QmltypeBeamImageViewer*>(QStringLiteral("imageViewer"))
                           : nullptr;
        // The window scenario waits for the view to show a frame too, when
        // the view is on the screen.
        const bool onScreen = scenario == "window" || scenario == "clipped";
        const bool shown = !onScreen || viewer == nullptr || !viewer->isVisible() || !viewer->FrontPicture().empty();
        bool enough = state.rows >= 10 && window != nullptr && window->isExposed() && shown;
        // And for the plots' curves (painted on the pool after the rows).
        if (enough && onScreen) enough = PlotsDrawn(window);
        if (!enough && ++polls < 600) return;
        if (reported) return;
        reported = true;
        poll.stop();
        std::printf("rows: %d\nrising: %d\nopen runs: %d\n", state.rows, state.rising, state.openRuns);
        std::printf("listed runs: %d\n", int(backend.GetDatabaseStartTimeList().size()));
        if (window == nullptr) {
            std::printf("window: none\n");
            QCoreApplication::exit(3);
            return;
        }
        if (onScreen) {
            ReportScreen(window, out);
            std::fflush(stdout);
            window->close();
        } else {
            ReportCapture(backend, out);
            std::fflush(stdout);
            QCoreApplication::exit(0);
        }
    });
    poll.start();
    const int code = backend.exec();
    std::printf("exec: %d\n", code);
    std::printf("clipped log lines: %d\n", LogLinesWith(QStringLiteral("Beam cut by the frame's edge")));
    std::printf("capture log lines: %d\n", LogLinesWith(QStringLiteral("Profiled image captured: ")));
    std::fflush(stdout);
    return code;
}

}  // namespace tavric::testing
