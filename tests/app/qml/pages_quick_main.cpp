// Qt Quick Test of the settings pages and windows against recording fakes of
// their context properties. `contract` checks each fake against the class it
// stands in for, so a fake offering a name the real object lacks fails the
// test instead of hiding a binding that would break in the program.
#include <QColor>
#include <QDir>
#include <QImage>
#include <QMetaObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickWindow>
#include <QtQuickTest>

#include "app/camera/tavric_camera.h"
#include "app/profiler/beam_image_profiler.h"
#include "app/remote/external_stream_manager.h"
#include "app/remote/grpc_server.h"
#include "app/store/beam_data_model.h"
#include "app/shell/backend.h"
#include "app/shell/viewers/viewer_registration.h"
#include "tests/app/qml/page_fakes.h"
#include "tests/app/support/fake_backend.h"
#include "tests/app/support/qml_contract.h"

namespace {

class Contract : public QObject {
    Q_OBJECT
public:
    // Publishes a fake under the context property name the pages use
    // ("backend", "cam1", "profiler1", ...), as the program publishes the real
    // object.
    Q_INVOKABLE void publish(const QString& name, QObject* fake) {
        engine->rootContext()->setContextProperty(name, fake);
    }

    // What `fake` breaks of the real class (`Backend`, `TavricCamera`,
    // `BeamImageProfiler`, `BeamDataModel`, `GrpcServer` or
    // `ExternalStreamManager`): ContractBreaks below the fake's book-keeping
    // base (a QML fake's is QtObject).
    Q_INVOKABLE QStringList foreign(QObject* fake, const QString& realClass) const {
        const QMetaObject* real = RealClass(realClass);
        if (fake == nullptr || real == nullptr) return {QStringLiteral("<unknown class %1>").arg(realClass)};
        const QMetaObject* base = &QObject::staticMetaObject;
        if (fake->inherits("FakeRecorder")) base = &FakeRecorder::staticMetaObject;
        if (fake->inherits("FakeCallLog")) base = &FakeCallLog::staticMetaObject;
        return ContractBreaks(*fake, *real, *base);
    }

    // Where a test saves a screenshot called `name`: the folder named by
    // HALOMETER_SCREENSHOT_DIR, or the temporary folder.
    Q_INVOKABLE QString screenshotPath(const QString& name) const {
        const QString dir = qEnvironmentVariableIsSet("HALOMETER_SCREENSHOT_DIR")
                                ? qEnvironmentVariable("HALOMETER_SCREENSHOT_DIR")
                                : QDir::tempPath();
        return QDir(dir).filePath(name);
    }

    // Saves what `window` (a QQuickWindow) shows as the image file `path`.
    Q_INVOKABLE bool saveWindow(QObject* window, const QString& path) const {
        auto* quick = qobject_cast<QQuickWindow*>(window);
        return quick != nullptr && quick->grabWindow().save(path);
    }
    // The colour at (x, y) of the image file at `path`; invalid outside it.
    Q_INVOKABLE QColor pixel(const QString& path, int x, int y) const { return QImage(path).pixelColor(x, y); }

    QQmlEngine* engine = nullptr;

private:
    static const QMetaObject* RealClass(const QString& name) {
        if (name == QLatin1String("Backend")) return &Backend::staticMetaObject;
        if (name == QLatin1String("TavricCamera")) return &mirstad_sdk::TavricCamera::staticMetaObject;
        if (name == QLatin1String("BeamImageProfiler")) return &mirstad_sdk::BeamImageProfiler::staticMetaObject;
        if (name == QLatin1String("GrpcServer")) return &GrpcServer::staticMetaObject;
        if (name == QLatin1String("ExternalStreamManager")) return &ExternalStreamManager::staticMetaObject;
        if (name == QLatin1String("BeamDataModel")) return &mirstad_sdk::BeamDataModel::staticMetaObject;
        return nullptr;
    }
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        mirstad_sdk::RegisterViewerQmlTypes();
        // A QML warning (a name that is not there, a type error) ends the
        // run: the pages must load and bind without any.
        QObject::connect(engine, &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
            for (const QQmlError& w : warnings) qFatal("QML warning: %s", qPrintable(w.toString()));
        });
        contract.engine = engine;
        engine->rootContext()->setContextProperty("contract", &contract);
        engine->rootContext()->setContextProperty("fakeBackend", &backend);
        engine->rootContext()->setContextProperty("backend", &backend);
        engine->rootContext()->setContextProperty("server", &server);
        engine->rootContext()->setContextProperty("pipes", &pipes);
    }

private:
    Contract contract;
    FakeBackend backend;
    FakeServer server;
    FakePipes pipes;
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(halometer_pages, Setup)

#include "pages_quick_main.moc"
// The fakes' moc output, compiled here rather than in a file of its own.
#include "moc_page_fakes.cpp"
