// Qt Quick Test of the beam image viewer bound to a real profiler: the QML
// files beside this one instantiate "BeamImageViewer" as the views do, with
// the context properties `profiler` (a BeamImageProfiler) and `probe` (feeds
// the profiler a synthetic beam and reads pictures back).
#include <QColor>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "app/profiler/beam_image_profiler.h"
#include "app/profiler/qml_registration.h"
#include "app/shell/viewers/beam_image_viewer.h"
#include "app/shell/viewers/viewer_registration.h"
#include "beamgen/synthetic_beams.h"

namespace {

using mirstad_sdk::BeamImageProfiler;
using mirstad_sdk::QmltypeBeamImageViewer;

QVariantList Rgb(const QColor& c) { return {c.red(), c.green(), c.blue()}; }

class Probe : public QObject {
    Q_OBJECT
public:
    explicit Probe(BeamImageProfiler* profiler) : profiler_(profiler) {}

    // A 2448 x 2048 12-bit Gaussian centred at (700, 600).
    Q_INVOKABLE void feed() {
        tavric::testing::Gaussian g;
        g.width = 2448;
        g.height = 2048;
        g.centreX = 700;
        g.centreY = 600;
        g.sigmaMajor = 160;
        g.sigmaMinor = 120;
        g.peak = 4000;
        frame_ = tavric::testing::MakeGaussian(g);
        profiler_->SetRawImage(frame_, 0, 0, 1);
    }
    Q_INVOKABLE bool hasPicture(QObject* viewer) const {
        auto* v = qobject_cast<QmltypeBeamImageViewer*>(viewer);
        return v != nullptr && !v->FrontPicture().empty();
    }
    Q_INVOKABLE QVariantList pixel(const QImage& image, int x, int y) const { return Rgb(image.pixelColor(x, y)); }
    // The Turbo colour of the fed frame's 8-bit value at frame point (x, y).
    Q_INVOKABLE QVariantList turboAt(int x, int y) const {
        const double v = frame_.at<std::uint16_t>(y, x) * QmltypeBeamImageViewer::kTwelveToEightBit;
        cv::Mat grey(1, 1, CV_8UC1, cv::Scalar(cv::saturate_cast<uchar>(v))), colour;
        cv::applyColorMap(grey, colour, cv::COLORMAP_TURBO);
        const cv::Vec3b bgr = colour.at<cv::Vec3b>(0, 0);
        return {bgr[2], bgr[1], bgr[0]};
    }

private:
    BeamImageProfiler* profiler_;
    cv::Mat frame_;
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        mirstad_sdk::RegisterQmlTypes();
        mirstad_sdk::RegisterViewerQmlTypes();
        profiler_.recordingEnabled = false;  // no store in this test
        engine->rootContext()->setContextProperty(QStringLiteral("profiler"), &profiler_);
        engine->rootContext()->setContextProperty(QStringLiteral("probe"), &probe_);
    }

private:
    BeamImageProfiler profiler_;
    Probe probe_{&profiler_};
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(beam_viewer_quick, Setup)

#include "beam_viewer_quick_main.moc"
