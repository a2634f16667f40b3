// Qt Quick Test of the application's QML files against recording fakes of the
// eight context properties (fakes.h). `probe`
// checks every fake against the meta-object of the class it stands for, so a
// QML file cannot come to rely on a name the real object lacks.
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QQmlContext>
#include <QQmlError>
#include <QQmlEngine>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QtQuickTest>
#include <grpcpp/grpcpp.h>
#include <opencv2/core/utility.hpp>

#include "app/camera/tavric_camera.h"
#include "app/profiler/beam_image_profiler.h"
#include "app/profiler/qml_registration.h"
#include "app/remote/external_stream_manager.h"
#include "app/remote/grpc_server.h"
#include "app/shell/application_log.h"
#include "app/shell/backend.h"
#include "app/shell/viewers/viewer_registration.h"
#include "app/store/event_manager.h"
#include "app/store/event_model.h"
#include "fakes.h"
#include "tests/app/support/qml_contract.h"

namespace {

struct FakedProperty {
    const char* contextName;
    FakeRecorder* (*make)();
    const QMetaObject* real;
};

template <typename Fake>
FakeRecorder* Make() {
    return new Fake;
}

const FakedProperty kFakes[] = {
    {"backend", &Make<FakeBackend>, &Backend::staticMetaObject},
    {"cam1", &Make<FakeCamera>, &mirstad_sdk::TavricCamera::staticMetaObject},
    {"profiler1", &Make<FakeProfiler>, &mirstad_sdk::BeamImageProfiler::staticMetaObject},
    {"log", &Make<FakeLog>, &mirstad_sdk::LogEmitter::staticMetaObject},
    {"pipes", &Make<FakePipes>, &ExternalStreamManager::staticMetaObject},
    {"server", &Make<FakeServer>, &GrpcServer::staticMetaObject},
    {"event1", &Make<FakeUnused>, &EventManager::staticMetaObject},
    {"eventModel", &Make<FakeUnused>, &EventModel::staticMetaObject},
    {"strayCamera", &Make<FakeCameraWithStrayNames>, &mirstad_sdk::TavricCamera::staticMetaObject},
    {"strayBackend", &Make<FakeBackendWithStrayNotifiers>, &Backend::staticMetaObject},
};

class Probe : public QObject {
    Q_OBJECT
public:
    // What the fake published as `contextName` breaks of the real class's
    // meta-object (ContractBreaks): "property x", "signal y", "method z", or a
    // property that notifies otherwise than the real one.
    Q_INVOKABLE QStringList missingNames(const QString& contextName) const {
        QObject* fake = fakes.value(contextName);
        const QMetaObject* real = nullptr;
        for (const FakedProperty& f : kFakes)
            if (contextName == QLatin1String(f.contextName)) real = f.real;
        if (fake == nullptr || real == nullptr) return {QStringLiteral("no fake named ") + contextName};
        return ContractBreaks(*fake, *real, FakeRecorder::staticMetaObject);
    }
    // The versions of Qt, OpenCV and gRPC this program runs with.
    Q_INVOKABLE QStringList linkedVersions() const {
        return {QString::fromLatin1(qVersion()), QString::fromStdString(cv::getVersionString()),
                QString::fromStdString(grpc::Version())};
    }

    // `count` results 100 ms apart up to now in the fake profiler's model.
    Q_INVOKABLE void fillModel(int count) {
        auto* profiler = static_cast<FakeProfiler*>(fakes.value(QStringLiteral("profiler1")));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (int i = 0; i < count; ++i) profiler->AppendResult(now - 100 * (count - i), {0, 0, 0, i, i, i, i});
    }
    // Where a test saves a screenshot called `name`: the folder named by
    // HALOMETER_SCREENSHOT_DIR, or the temporary folder.
    Q_INVOKABLE QString screenshotPath(const QString& name) const {
        const QString dir = qEnvironmentVariableIsSet("HALOMETER_SCREENSHOT_DIR")
                                ? qEnvironmentVariable("HALOMETER_SCREENSHOT_DIR")
                                : QDir::tempPath();
        return QDir(dir).filePath(name);
    }
    // Saves the whole screen as the X server shows it as the file `path`.
    Q_INVOKABLE bool grabScreen(const QString& path) const {
        QScreen* screen = QGuiApplication::primaryScreen();
        return screen != nullptr && screen->grabWindow(0).save(path);
    }
    // The colour at (x, y) of the image file at `path`; invalid outside it.
    Q_INVOKABLE QColor pixel(const QString& path, int x, int y) const { return QImage(path).pixelColor(x, y); }

    // Between the two calls, every message is also kept.
    Q_INVOKABLE void captureMessages() {
        captured().clear();
        previousHandler() = qInstallMessageHandler(&Capture);
    }
    Q_INVOKABLE QStringList capturedMessages() {
        qInstallMessageHandler(previousHandler());
        return captured();
    }
    QHash<QString, QObject*> fakes;

private:
    static QStringList& captured() {
        static QStringList messages;
        return messages;
    }
    static QtMessageHandler& previousHandler() {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void Capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        captured() << message;
        if (previousHandler() != nullptr) previousHandler()(type, context, message);
    }
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable() {
        // The QML settings facility writes into a folder of this run only.
        static QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        QCoreApplication::setOrganizationName(QStringLiteral("Mirstad Works"));
        QCoreApplication::setApplicationName(QStringLiteral("Halo Meter qml test"));
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        mirstad_sdk::RegisterQmlTypes();
        mirstad_sdk::RegisterViewerQmlTypes();
        // A QML warning (a binding to a name that is not there, a type
        // error) ends the run: the files must load and run without any.
        engine->setOutputWarningsToStandardError(true);
        QObject::connect(engine, &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
            for (const QQmlError& w : warnings) qFatal("QML warning: %s", qPrintable(w.toString()));
        });
        auto* probe = new Probe;
        probe->setParent(engine);
        QQmlContext* context = engine->rootContext();
        context->setContextProperty(QStringLiteral("probe"), probe);
        // The engine deletes its children in the order they came: the event
        // manager, which wakes its model's waiters as it goes, comes before
        // the fake profiler that owns the model (as Backend's managers go
        // before its profilers).
        auto* manager = new EventManager(engine);
        for (const FakedProperty& f : kFakes) {
            FakeRecorder* fake = f.make();
            fake->setParent(engine);
            probe->fakes.insert(QString::fromLatin1(f.contextName), fake);
            context->setContextProperty(QString::fromLatin1(f.contextName), fake);
        }
        // The event views get the real event manager, watching the fake
        // profiler's real model, and the real event list.
        static QTemporaryDir eventFolder;
        auto* profiler = static_cast<FakeProfiler*>(probe->fakes.value(QStringLiteral("profiler1")));
        manager->SetModel(profiler->model());
        manager->SetFileSaveRoot(eventFolder.path().toStdString());
        context->setContextProperty(QStringLiteral("event1"), manager);
        context->setContextProperty(QStringLiteral("eventModel"), new EventModel(engine));
    }
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(halometer_qml_quick, Setup)

#include "qml_quick_main.moc"
// The fakes' moc output, compiled here rather than in a file of its own.
#include "moc_fakes.cpp"
