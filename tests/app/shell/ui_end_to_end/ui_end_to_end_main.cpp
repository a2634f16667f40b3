// The user interface end to end (Qt Quick Test, offscreen): a real Backend
// in this process with the camera emulator (2448 x 2048) in a namespace pair
// the program makes before anything else, its eight context properties
// published to the test's QML engine. `peer` is the test's side: the
// emulator's features, the run database read with the sqlite3 program, the
// lines of an exported file, and the colour the image view's map gives a
// point of the frame it shows. Without namespaces the program exits with 77,
// which CTest counts as skipped.
#include <Pellix/Pellix.h>

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QtQuickTest>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/analysis/meta_image.h"
#include "app/camera/camera_system.h"
#include "app/shell/backend.h"
#include "app/shell/viewers/beam_image_viewer.h"
#include "app/shell/viewers/colormaps.h"
#include "app/store/beam_data_container.h"
#include "camemu/emulator.h"
#include "netns/netns_pair.h"
#include "tests/support/camera_in_pair.h"

namespace {

using tavric::camemu::Emulator;

class Peer : public QObject {
    Q_OBJECT
public:
    Peer(Backend* backend, Emulator* camera, QString folder)
        : backend_(backend), camera_(camera), folder_(std::move(folder)) {}

    Q_INVOKABLE double featureFloat(const QString& name) const {
        double value = -1;
        return camera_->FeatureFloat(name.toStdString(), &value) ? value : -1;
    }
    Q_INVOKABLE qint64 featureInt(const QString& name) const {
        int64_t value = -1;
        return camera_->FeatureInt(name.toStdString(), &value) ? value : -1;
    }
    // A folder of this run for the test's files.
    Q_INVOKABLE QString folder() const { return folder_; }
    // Where a picture for a person to look at goes: HALOMETER_SCREENSHOT_DIR,
    // else the run's folder.
    Q_INVOKABLE QString screenshotPath(const QString& name) const {
        const QString dir = qEnvironmentVariableIsSet("HALOMETER_SCREENSHOT_DIR")
                                ? qEnvironmentVariable("HALOMETER_SCREENSHOT_DIR")
                                : folder_;
        return QDir(dir).filePath(name);
    }

    // Rows of "main" in the run database with start <= time <= end, as the
    // sqlite3 program counts them; -1 when it fails.
    Q_INVOKABLE int rowsInMain(double startMs, double endMs) const {
        const QString path = BeamDataContainer::DataFolder() + '/' + backend_->DatabaseFileName();
        const QString sql = QStringLiteral("SELECT COUNT(*) FROM main WHERE time >= %1 AND time <= %2;")
                                .arg(static_cast<qint64>(startMs))
                                .arg(static_cast<qint64>(endMs));
        QProcess sqlite;
        sqlite.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), path, sql});
        if (!sqlite.waitForFinished(10000) || sqlite.exitCode() != 0) return -1;
        bool ok = false;
        const int rows = sqlite.readAllStandardOutput().trimmed().toInt(&ok);
        return ok ? rows : -1;
    }
    // Non-empty lines of a text file; -1 when it cannot be read.
    Q_INVOKABLE int lines(const QString& path) const {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return -1;
        int count = 0;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.trimmed().isEmpty()) ++count;
        return count;
    }

    // The file dialog on screen as the operator sees it: its title, the
    // folder it shows and the file it proposes (folder and typed name); empty
    // without one.
    Q_INVOKABLE QVariantMap fileDialog() const {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            if (dialog == nullptr || !dialog->isVisible()) continue;
            return {{QStringLiteral("title"), dialog->windowTitle()},
                    {QStringLiteral("folder"), dialog->directory().absolutePath()},
                    {QStringLiteral("file"), dialog->selectedFiles().value(0)}};
        }
        return {};
    }

    // The colour of pixel (x, y) of an image file; invalid outside it.
    Q_INVOKABLE QColor pixel(const QString& path, int x, int y) const { return QImage(path).pixelColor(x, y); }
    // What the image view's map `colormapType` gives the profiler's newest
    // frame at the frame point (x, y): its value made 8-bit as the viewer
    // makes it, through the map's table. Invalid without a frame.
    Q_INVOKABLE QColor mapColour(int x, int y, int colormapType) const {
        const auto meta = backend_->Profiler()->property("image").value<std::shared_ptr<mirstad_sdk::MetaImage>>();
        if (!meta || meta->frame.empty() || x < 0 || y < 0 || x >= meta->frame.cols || y >= meta->frame.rows) return {};
        cv::Mat eightBit;
        meta->frame(cv::Rect(x, y, 1, 1))
            .convertTo(eightBit, CV_8U,
                       meta->frame.type() == CV_16UC1 ? mirstad_sdk::QmltypeBeamImageViewer::kTwelveToEightBit : 1.0);
        const cv::Mat table = mirstad_sdk::ColormapTable(mirstad_sdk::ToColormapCode(colormapType));
        const cv::Vec3b bgr = table.at<cv::Vec3b>(0, eightBit.at<uint8_t>(0, 0));
        return QColor(bgr[2], bgr[1], bgr[0]);
    }

private:
    Backend* backend_;
    Emulator* camera_;
    QString folder_;
};

class Setup : public QObject {
    Q_OBJECT
public:
    Setup(Backend* backend, Peer* peer) : backend_(backend), peer_(peer) {}

public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        // A QML warning (a name that is not there, a type error) ends the run.
        QObject::connect(engine, &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
            for (const QQmlError& w : warnings) qFatal("QML warning: %s", qPrintable(w.toString()));
        });
        QQmlContext* from = backend_->Engine().rootContext();
        for (const char* name : {"backend", "log", "pipes", "server", "cam1", "profiler1", "event1", "eventModel"})
            engine->rootContext()->setContextProperty(QString::fromLatin1(name), from->contextProperty(name));
        engine->rootContext()->setContextProperty(QStringLiteral("peer"), peer_);
    }

private:
    Backend* backend_;
    Peer* peer_;
};

}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/halometer-ui-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 2;
    const std::string folder = pattern;
    setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    setenv("HOME", folder.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_QUICK_BACKEND", "software", 1);
    unsetenv("HALOMETER_UPDATER");

    // First: this thread (and every thread made after it) in the host
    // namespace of the pair.
    std::string why;
    std::unique_ptr<tavric::testing::NetnsPair> pair = tavric::testing::NetnsPair::Create(&why);
    if (!pair) {
        std::fprintf(stderr, "skipped: no namespace pair: %s\n", why.c_str());
        return 77;
    }
    tavric::camemu::EmulatorConfig config;
    config.interface_name = pair->CameraInterface();
    config.sensor_width = 2448;
    config.sensor_height = 2048;
    config.beam.peak = 1500;  // below saturation at twice the reference exposure
    config.beam.noise = 0;
    std::unique_ptr<Emulator> camera = tavric::testing::StartCameraInPair(*pair, config, &why);
    if (!camera) {
        std::fprintf(stderr, "emulator did not start: %s\n", why.c_str());
        return 1;
    }

    int result = 0;
    {
        CameraSystem holder(Pellix::OpenSystem(), [](Pellix::ISystem* s) { Pellix::CloseSystem(s); });
        CameraSystem::SetInstance(&holder);
        Backend backend(argc, argv);
        Peer peer(&backend, camera.get(), QString::fromStdString(folder));
        Setup setup(&backend, &peer);
        result = quick_test_main_with_setup(argc, argv, "halometer_ui_end_to_end", QUICK_TEST_SOURCE_DIR, &setup);
        backend.DisconnectCamera(1);
    }
    camera->Stop();
    [[maybe_unused]] const int removed = std::system(("rm -rf '" + folder + "'").c_str());
    return result;
}

#include "ui_end_to_end_main.moc"
