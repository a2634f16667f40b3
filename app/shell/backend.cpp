// Backend's construction, its event loop and its destruction, the worker rule,
// and the receivers that the later operations fill in.
#include "app/shell/backend.h"

#include <QDebug>
#include <QIcon>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>

#include "app/profiler/qml_registration.h"
#include "app/shell/qml_types.h"
#include "app/shell/scene_graph_choice.h"
#include "app/shell/termination_signals.h"
#include "app/store/beam_data_container.h"
#include "app/store/run_closing.h"

namespace {

using mirstad_sdk::BeamImageProfiler;
using mirstad_sdk::TavricCamera;

const char kVersion[] = "4.4.1";
// The four pipes' common values: address, port, RTP packet size, downscale.
const char kPipeAddress[] = "127.0.0.1";
constexpr int kPipePort = 5000;
constexpr int kPipeMtu = 1316;

// Set on the worker thread: a task handed over from there is queued.
thread_local bool inWorkerTask = false;

// Notes that a window gets its close event, whose handler runs the window's
// closing sequence (the main window's accepts it).
class ClosingWatch : public QObject {
public:
    ClosingWatch(QObject* parent, std::atomic<bool>* closing) : QObject(parent), closing_(closing) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::Close) *closing_ = true;
        return false;
    }

private:
    std::atomic<bool>* closing_;
};

QString DataFolder() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

}  // namespace

Backend::Backend(int& argc, char** argv)
    : QObject(nullptr), application(argc, argv), cameraSystem(std::move(CameraSystem::Instance())) {
    QCoreApplication::setOrganizationName(QStringLiteral("Mirstad Works"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("mirstad-works.example"));
    QCoreApplication::setApplicationName(QStringLiteral("Halo Meter"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/icon.ico")));

    const QStringList arguments = QCoreApplication::arguments();
    startStreamingAtStart = arguments.contains(QStringLiteral("--start-streaming"));
    keepDatabase = arguments.contains(QStringLiteral("--keep-database"));

    logger = mirstad_sdk::InitLog(true, IsBetaMode());
    qInfo().noquote() << (IsBetaMode() ? "Initialized log, with debug messages." : "Initialized log.");

    // On the GUI thread, after the views' receivers: Qt runs QML's handlers of
    // a signal before its connections, whichever thread emitted it. Said in
    // the log: from here an end saves the views' values too.
    connect(this, &Backend::settingsLoaded, this, [this](const QString& name) {
        viewsHaveSettings = true;
        qInfo().noquote() << "Settings" << ('"' + name + '"') << "taken by the views";
    });

    RegisterShellValueTypes();
    // The viewers register between the profiler's types, which the first
    // profiler's construction registers.
    InstallViewerRegistration();

    settingsFilePath = DataFolder() + QStringLiteral("/conf.ini");
    settings = std::make_unique<QSettings>(settingsFilePath, QSettings::IniFormat);
    KeepUnreadableSettingsFile();

    databaseFileName = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz")) + ".sqlite";
    BeamDataContainer::Init(databaseFileName);
    qDebug() << "Backend::Backend database init done";

    cameras.push_back(std::make_shared<TavricCamera>());
    profilers.push_back(std::make_shared<BeamImageProfiler>());
    autoExposureConnections.push_back(QMetaObject::Connection());
    autoGainConnections.push_back(QMetaObject::Connection());
    ConnectChannel();

    profilers[0]->dbSetTargetTable(mainTable, true);

    eventManagers.push_back(std::make_unique<EventManager>());
    eventManagers.push_back(std::make_unique<EventManager>());
    eventManagers[0]->SetModel(BeamDataContainer::GetDataModel(mainTable));
    eventManagers[0]->SetFileSaveRoot((DataFolder() + QStringLiteral("/events/near")).toStdString());
    connect(eventManagers[0].get(), &EventManager::eventHandled, this,
            [this](QDateTime time) { RecordNearFieldEvent(time); });

    ChooseRememberedNames();

    ChooseSceneGraph();
    QQuickStyle::setStyle(QStringLiteral("Universal"));
    mirstad_sdk::RegisterQmlTypes();

    QQmlContext* context = engine.rootContext();
    context->setContextProperty(QStringLiteral("backend"), this);
    context->setContextProperty(QStringLiteral("log"), mirstad_sdk::LogEmitterInstance());
    context->setContextProperty(QStringLiteral("pipes"), &pipes);
    context->setContextProperty(QStringLiteral("server"), &server);
    context->setContextProperty(QStringLiteral("cam") + QString::number(1), cameras[0].get());
    context->setContextProperty(QStringLiteral("profiler") + QString::number(1), profilers[0].get());
    context->setContextProperty(QStringLiteral("event1"), eventManagers[0].get());
    context->setContextProperty(QStringLiteral("eventModel"), &eventModel);

    BeamDataContainer::CreateRunTables();
    BeamDataContainer::CloseOpenRuns(mainTable, false);

    server.SetIp(QStringLiteral("127.0.0.1"));
    server.SetPort(50051);
    server.Init(this, cameras[0], profilers[0], &pipes, mirstad_sdk::LogEmitterInstance());

    // Only a refusal for lack of room is storage full; any other failed
    // insert is logged by the store with SQLite's message and loses only its
    // row. Stamped when the store refused the result, with its episode, so
    // that reports queued before the episode's removal ended can be told apart.
    connect(
        profilers[0].get(), &BeamImageProfiler::dbInsertFailed, this,
        [this] {
            const std::uint64_t episode = BeamDataContainer::StoreFullEpisode();
            if (episode == 0) {
                // Not for lack of room: a store that cannot be written at all
                // (a read-only data folder) is told once for each reason; the
                // log counts the rest.
                const QString why = BeamDataContainer::UnwritableReason();
                if (!why.isEmpty() && StoreUnwritableToBeTold(why)) {
                    const QString text = QStringLiteral("Results cannot be stored: ") + why + QLatin1Char('.');
                    QMetaObject::invokeMethod(
                        this, [this, text] { emit errorMessageInvoked(text); }, Qt::QueuedConnection);
                }
                return;
            }
            const qint64 at = QDateTime::currentMSecsSinceEpoch();
            QMetaObject::invokeMethod(
                this, [this, episode, at] { OnStorageFull(episode, at); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    connect(
        profilers[0].get(), &BeamImageProfiler::imageChanged, this, [this] { PushToStreamPipes(); },
        Qt::DirectConnection);

    for (const char* name : {"Raw", "Profiled"}) {
        ExternalStreamManager::Pipe& pipe = pipes.GetPipe(QString::fromLatin1(name));
        ExternalStreamManager::SourceConfig source;
        source.downscaleLevel = 0;
        source.imageType = CV_8UC3;
        pipe.SetSourceConfig(source);
        ExternalStreamManager::NetworkConfig network;
        network.ip = kPipeAddress;
        network.port = kPipePort;
        network.mtu = kPipeMtu;
        pipe.SetNetworkConfig(network);
    }

    RefreshDatabaseList();
}

bool Backend::StoreUnwritableToBeTold(const QString& why) {
    std::lock_guard<std::mutex> lock(storeUnwritableMutex);
    if (storeUnwritableTold.contains(why)) return false;
    storeUnwritableTold.insert(why);
    return true;
}

void Backend::ConnectChannel() {
    TavricCamera* camera = cameras[0].get();
    // On the connecting thread, before it goes on: queued to the GUI thread,
    // the connection's values would land after the settings that the start-up
    // worker loads next, and replace them (a full region by the minimum).
    connect(
        camera, &TavricCamera::connectedChanged, this, [this](bool connected) { ApplyCameraSettings(0, connected); },
        Qt::DirectConnection);
    connect(camera, &TavricCamera::beforeStreamingFinished, profilers[0].get(), &BeamImageProfiler::FlushImage,
            Qt::DirectConnection);
    // A closed pipe declares the rate the camera runs at when it next opens;
    // one that ran through a change takes the new rate when it stops.
    connect(camera, &TavricCamera::fpsChanged, this, [this](double fps) { SetPipesFrameRate(fps); });
    connect(&pipes, &ExternalStreamManager::stopped, this, [this] { SetPipesFrameRate(cameraFrameRate); });
    connect(camera, &TavricCamera::deviceLostExceptionThrown, this,
            [this](const QString& message) { OnCameraConnectionLost(0, message); });
    ConnectFrameProcessing();
}

Backend::~Backend() {
    // The search touches the camera, the profiler and Backend itself.
    EndBrightnessSearch();
    {
        // No task outlives Backend, nor uses the store while it goes.
        std::lock_guard<std::mutex> lock(workerMutex);
        if (workerThread != nullptr) {
            workerThread->wait();
            delete workerThread;
            workerThread = nullptr;
        }
    }
    server.Stop();
    // Before the pipes and the store go: a frame still processed would push
    // to them (and, past main, find the libraries' statics gone).
    EndCameraThreads();
    pipes.StopAll();
    // A kept file is closed all the same: the close folds the log into it, so
    // that the file alone holds every row.
    if (keepDatabase)
        BeamDataContainer::Close();
    else
        RemoveDatabaseFile(QString());
}

void Backend::EndCameraThreads() {
    for (const auto& camera : cameras) {
        // A camera still streaming here would stop its stream after its device
        // is gone (the server's references outlive the camera system).
        if (camera->GetIsStreaming() && camera->GetConnected()) camera->SetStreaming(false);
        // A loop that ends on a lost camera may still be in its last frame.
        camera->wait();
    }
}

QString Backend::GetAppVersion() const { return QCoreApplication::applicationVersion(); }

int Backend::exec() {
    const bool updated =
        LaunchUpdater(UpdateUrl().toStdString(), GetAppVersion().toStdString(), DataFolder().toStdString(),
                      QCoreApplication::applicationFilePath().toStdString());
    if (updated) return 0;
    OnTerminationSignals(application, [this] { EndOnTerminationSignal(); });
    engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
    QQuickWindow* window = MainWindow();
    if (window == nullptr) {
        // Nothing to close and nothing recorded: the run's file goes with Backend.
        qCritical().noquote() << "The main window could not be loaded.";
        return 1;
    }
    window->installEventFilter(new ClosingWatch(window, &mainWindowClosing));
    const int code = QApplication::exec();
    WaitForWorker();
    if (!mainWindowClosing) {
        // Ended without the main window's closing sequence: the run is closed
        // and the settings kept as it would have done.
        StopCameraStreaming();
        SaveConfigSettings();
    } else if (cameras[0]->GetIsStreaming()) {
        // A stream that the start-up worker began after the closing had stopped one.
        StopCameraStreaming();
    }
    // Whichever way the loop ended, no frame is processed from here on.
    EndCameraThreads();
    // A run whose end the store refused (a full disk, since freed) ends at its
    // last row before the file is closed, rather than left open in it.
    BeamDataContainer::CloseOpenRuns(mainTable, false);
    GiveBackSettingsLock();
    return code;
}

QQuickWindow* Backend::MainWindow() const {
    for (QObject* root : engine.rootObjects())
        if (auto* window = qobject_cast<QQuickWindow*>(root)) return window;
    return nullptr;
}

void Backend::EndOnTerminationSignal() {
    // With the main window loaded the signal closes it, and its closing
    // sequence stops, saves and quits; a signal during that sequence, a
    // window that refuses to close or no window at all only quit.
    QQuickWindow* window = mainWindowClosing ? nullptr : MainWindow();
    if (window != nullptr && window->close()) return;
    QCoreApplication::quit();
}

void Backend::RunOnWorker(std::function<void()> task) {
    if (inWorkerTask) {
        std::lock_guard<std::mutex> queued(queueMutex);
        queuedTasks.push_back(std::move(task));
        return;
    }
    std::lock_guard<std::mutex> lock(workerMutex);
    if (workerThread != nullptr) {
        workerThread->wait();
        delete workerThread;
    }
    workerThread = QThread::create([this, first = std::move(task)]() mutable {
        inWorkerTask = true;
        first();
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard<std::mutex> queued(queueMutex);
                if (queuedTasks.empty()) return;
                next = std::move(queuedTasks.front());
                queuedTasks.erase(queuedTasks.begin());
            }
            next();
        }
    });
    workerThread->start();
}

void Backend::WaitForWorker() {
    if (inWorkerTask) return;
    std::lock_guard<std::mutex> lock(workerMutex);
    if (workerThread != nullptr) workerThread->wait();
}

void Backend::ConnectFrameProcessing() {
    if (!frameProcessingConnections.isEmpty()) return;
    frameProcessingConnections.append(connect(
        cameras[0].get(), &TavricCamera::frameGrabbed, this, [this](cv::Mat frame) { ProcessFrame(0, frame); },
        Qt::DirectConnection));
}

// The header's moc output, compiled here rather than in a file of its own
// that would parse the same headers again.
#include "moc_backend.cpp"
