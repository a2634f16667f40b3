// Qt Quick Test of the measurement views against the QML shell's recording
// fakes of `backend`, `cam1` and `profiler1` (tests/app/shell/qml_quick, whose
// test checks their names against the real classes); the fake profiler's data
// model is real, and so are `event1` (watching that model) and `eventModel`.
// `probe` fills the model and the event list and makes the player's folders.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/profiler/qml_registration.h"
#include "app/shell/viewers/viewer_registration.h"
#include "app/store/event_manager.h"
#include "app/store/event_model.h"
#include "tests/app/shell/qml_quick/fakes.h"

namespace {

class Probe : public QObject {
    Q_OBJECT
public:
    Probe(FakeProfiler* profiler, EventModel* events) : profiler_(profiler), events_(events) {}

    // One result at `time_ms` with the values `values` by data index.
    Q_INVOKABLE bool appendResult(qint64 time_ms, const QVariantList& values) {
        return profiler_->AppendResult(time_ms, values);
    }
    Q_INVOKABLE void resetModel() { profiler_->model()->Reset(); }
    // The profiler's picture: a mid-grey 8-bit frame of that size, or none.
    Q_INVOKABLE void showFrame(int width, int height) {
        if (width > 0 && height > 0) {
            auto meta = std::make_shared<mirstad_sdk::MetaImage>();
            meta->frame = cv::Mat(height, width, CV_8UC1, cv::Scalar(128));
            profiler_->image = meta;
            shown_.push_back(meta);
        } else {
            profiler_->image.reset();
        }
        emit profiler_->imageChanged();
    }
    // How many of the frames shown since the last call are still held by
    // anyone (the profiler holds the newest).
    Q_INVOKABLE int shownFramesHeld() {
        const auto held = std::count_if(shown_.begin(), shown_.end(), [](const auto& f) { return !f.expired(); });
        return static_cast<int>(held);
    }
    Q_INVOKABLE void forgetShownFrames() { shown_.clear(); }

    // Where the picture of the views goes when a person wants to look at it
    // (VIEWS_SCREENSHOT), or "".
    Q_INVOKABLE QString screenshotPath() const { return qEnvironmentVariable("VIEWS_SCREENSHOT"); }

    Q_INVOKABLE void appendEvent(qint64 time_ms) { events_->Append(time_ms, QStringLiteral("event")); }
    Q_INVOKABLE void clearEvents() { events_->Clear(); }

    // A folder of `count` PNG files "00.png" ... (grey level 20 × i) and a
    // text file the player must skip; its path ends in "/".
    Q_INVOKABLE QString pngFolder(int count) {
        dirs_.push_back(std::make_unique<QTemporaryDir>());
        const QString path = dirs_.back()->path() + QStringLiteral("/");
        for (int i = 0; i < count; ++i) {
            QImage image(16, 12, QImage::Format_RGB32);
            image.fill(QColor(20 * i, 20 * i, 20 * i));
            image.save(path + QStringLiteral("%1.png").arg(i, 2, 10, QLatin1Char('0')));
        }
        QFile note(path + QStringLiteral("notes.txt"));
        note.open(QIODevice::WriteOnly);
        return path;
    }

    // Makes `path` the working folder; returns the one before.
    Q_INVOKABLE QString enterFolder(const QString& path) {
        const QString before = QDir::currentPath();
        QDir::setCurrent(path);
        return before;
    }

private:
    FakeProfiler* profiler_;
    EventModel* events_;
    std::vector<std::unique_ptr<QTemporaryDir>> dirs_;
    std::vector<std::weak_ptr<mirstad_sdk::MetaImage>> shown_;
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        mirstad_sdk::RegisterQmlTypes();
        mirstad_sdk::RegisterViewerQmlTypes();
        QQmlContext* context = engine->rootContext();
        manager_.SetModel(profiler_.model());
        manager_.SetFileSaveRoot(saveRoot_.path().toStdString());
        context->setContextProperty(QStringLiteral("backend"), &backend_);
        context->setContextProperty(QStringLiteral("cam1"), &camera_);
        context->setContextProperty(QStringLiteral("profiler1"), &profiler_);
        context->setContextProperty(QStringLiteral("event1"), &manager_);
        context->setContextProperty(QStringLiteral("eventModel"), &events_);
        context->setContextProperty(QStringLiteral("probe"), &probe_);
    }

private:
    FakeBackend backend_;
    FakeCamera camera_;
    FakeProfiler profiler_;
    QTemporaryDir saveRoot_;
    EventManager manager_;
    EventModel events_;
    Probe probe_{&profiler_, &events_};
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(halometer_views_quick, Setup)

#include "views_quick_main.moc"
