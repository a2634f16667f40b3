#pragma once
// Backend: the application object of Halometer, one per process, made by main
// on its stack and published to QML as `backend`. It owns the Qt application
// and the QML engine, the settings ("conf.ini"), the run's database, camera
// channel 1 (camera and beam image profiler), the event managers and model,
// the video pipes and the gRPC server. Construction builds and wires them and
// publishes them to QML, starting nothing; exec runs the update check, loads
// "qrc:/main.qml" and the event loop; destruction stops the server and the
// pipes and deletes the run's database file.
//
// Threads: Backend lives on the GUI thread (main's). Long operations run on a
// worker thread, one task at a time (RunOnWorker); a task reports to QML only
// through signals. The camera's frames reach ProcessFrame directly on its
// acquisition thread. SIGINT and SIGTERM quit the event loop, so exec returns
// and Backend is destroyed normally.
// Lock order: settingsMutex, then the store mutex; never both in construction.
// Ownership: Backend owns every member; the camera and the profiler are shared
// with the remote services and may outlive its lists during destruction.
// Failures: none thrown; the parts it calls log their failures.

#include <QApplication>
#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QQmlApplicationEngine>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/analysis/cv_metatypes.h"
#include "app/camera/camera_system.h"
#include "app/camera/tavric_camera.h"
#include "app/profiler/beam_image_profiler.h"
#include "app/remote/external_stream_manager.h"
#include "app/remote/grpc_server.h"
#include "app/shell/application_log.h"
#include "app/store/event_manager.h"
#include "app/store/event_model.h"

class Backend : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString productType READ GetProductType CONSTANT)
    Q_PROPERTY(QString appVersion READ GetAppVersion CONSTANT)
    Q_PROPERTY(bool isBetaMode READ IsBetaMode CONSTANT)
    Q_PROPERTY(QStringList databaseStartTimeList READ GetDatabaseStartTimeList NOTIFY databaseListChanged)
    Q_PROPERTY(QStringList databaseEndTimeList READ GetDatabaseEndTimeList NOTIFY databaseListChanged)
    Q_PROPERTY(QString settingsRoot READ GetSettingsRoot NOTIFY settingsRootChanged)
    Q_PROPERTY(QString loadedSettingsName READ GetLoadedSettingsName NOTIFY settingsLoaded)
    Q_PROPERTY(QString loadedLayoutPreset READ GetLoadedLayoutPreset NOTIFY layoutPresetLoaded)
    Q_PROPERTY(bool isHistoryViewMode READ GetIsHistoryViewMode NOTIFY isHistoryViewModeChanged)

public:
    // The updater's longest run before it is killed and start-up goes on.
    static constexpr std::chrono::milliseconds kUpdaterTimeLimit{120000};

    Backend(int& argc, char** argv);
    ~Backend() override;

    // The update check, then "qrc:/main.qml" and the event loop; the exit code.
    int exec();
    // Runs the program HALOMETER_UPDATER names (none: no check, false) with the
    // four texts as its arguments and waits at most `limit` for it (then kills
    // it); true exactly when it ended with exit code 0.
    static bool LaunchUpdater(const std::string& url, const std::string& version, const std::string& dataFolder,
                              const std::string& programPath, std::chrono::milliseconds limit = kUpdaterTimeLimit);
    // "https://" + HALOMETER_UPDATE_HOST (default "localhost") + the version
    // file's path.
    static QString UpdateUrl();

    // Whether another running instance of this program holds the settings.
    bool IsSettingsInUse(const QString& name);
    // Connects channel 1's frames to ProcessFrame once (direct connection).
    void ConnectFrameProcessing();
    // Reads the streaming runs of the run's file into the two lists and emits
    // databaseListChanged.
    void RefreshDatabaseList();
    // Stores the event in "event" and appends it to the event model.
    void RecordNearFieldEvent(const QDateTime& time);
    // Deletes a file of the data folder; an empty name means the run's file,
    // for which the store is closed first.
    void RemoveDatabaseFile(const QString& name);
    // Runs task on a new worker thread once the previous task has ended
    // (waiting for it on the caller's thread); the ended thread is freed.
    void RunOnWorker(std::function<void()> task);

    // The receivers of the camera's and the profiler's signals; the later
    // operations give them their work.
    void ApplyCameraSettings(int index);
    void OnCameraConnectionLost(int index);
    void ProcessFrame(int index, cv::Mat frame);
    void PushToStreamPipes();
    void OnDatabaseInsertFailed();

    QString GetProductType() const { return productType; }
    QString GetAppVersion() const;
    bool IsBetaMode() const { return productType.contains(QStringLiteral("beta")); }
    QStringList GetDatabaseStartTimeList() const { return databaseStartTimeList; }
    QStringList GetDatabaseEndTimeList() const { return databaseEndTimeList; }
    QString GetSettingsRoot() const { return settingsRoot; }
    QString GetLoadedSettingsName() const { return loadedSettingsName; }
    QString GetLoadedLayoutPreset() const { return loadedLayoutPreset; }
    bool GetIsHistoryViewMode() const { return isHistoryViewMode; }

    QQmlApplicationEngine& Engine() { return engine; }
    std::shared_ptr<mirstad_sdk::TavricCamera> Camera() const { return cameras.at(0); }
    std::shared_ptr<mirstad_sdk::BeamImageProfiler> Profiler() const { return profilers.at(0); }
    ExternalStreamManager& Pipes() { return pipes; }
    QString DatabaseFileName() const { return databaseFileName; }

signals:
    void delegateQmlStartCameraStreaming();
    void delegateQmlStopCameraStreaming();
    void delegateQmlOpenAddNewSettings();
    void mountChannelChanged();
    void databaseListChanged();
    void settingsRootChanged(QString name);
    void availableSettingsNameListChanged(QStringList list);
    void availableLayoutPresetListChanged(QStringList list);
    void layoutPresetLoaded(QString preset);
    void settingsLoaded(QString name);
    void layoutPresetSaved(QString preset);
    void settingsSaved(QString name);
    void isHistoryViewModeChanged(bool mode);
    void realMetricChanged(bool flag);
    void ellipseMetricToDegreeChanged(bool flag);
    void pixelScaleChanged(double factor);
    void autoAlignFailedLostConnection();
    void cameraPtpEnabledChanged(bool enabled);
    void startBusyWork(QString message);
    void endBusyWork(bool succeed, QString message);
    void modelTimeRangeIndexChanged(int index);
    void errorMessageInvoked(QString message);
    void infoMessageInvoked(QString message);
    void autoExposureChanged(bool autoExposure);
    void autoGainChanged(bool autoGain);
    void autoExposureTargetPowerChanged(double power);
    void startExposureOptimization();
    void endExposureOptimization();
    void autoAlignErrorScalingChanged();
    void autoAlignNearStepScalingChanged();
    void autoAlignFarStepScalingChanged();
    void historyViewStartTimeChanged();
    void historyViewEndTimeChanged();
    void historyViewDataCountChanged();
    void historyViewFarDataCountChanged();
    void openExternalUrl(QUrl url);
    void databaseAutoRemoveEnabledChanged();
    void serverAutoRunChanged();
    void externalStreamRawAutoRunChanged();
    void externalStreamProfiledAutoRunChanged();

public slots:
    // Finishes start-up once the main window is complete.
    void InitQml();

private:
    // Step 13 of the construction: another free settings when the loaded one is
    // held, or none.
    void ChooseFreeSettings();
    void ConnectChannel();

    std::unique_ptr<QSettings> settings;
    std::mutex settingsMutex;  // guards every use of settings
    QString settingsFilePath;
    const QString lastSettingsKey = QStringLiteral("lastConfigName");
    const QString settingsRoot = QStringLiteral("config");
    QString loadedSettingsName;
    const QString defaultSettingsName = QStringLiteral("default");
    const QString cameraGroup = QStringLiteral("devices/camera");
    const QString profilerGroup = QStringLiteral("profiler");
    const QString lastLayoutKey = QStringLiteral("lastLayoutPreset");
    const QString layoutRoot = QStringLiteral("layout");
    QString loadedLayoutPreset;
    const QString defaultLayoutPresetName = QStringLiteral("default");
    QApplication application;
    QQmlApplicationEngine engine;
    GrpcServer server;
    QString productType;
    std::unique_ptr<mirstad_sdk::Logger> logger;
    CameraSystem cameraSystem;
    std::vector<std::shared_ptr<mirstad_sdk::TavricCamera>> cameras;
    std::vector<std::shared_ptr<mirstad_sdk::BeamImageProfiler>> profilers;
    std::vector<std::unique_ptr<EventManager>> eventManagers;
    EventModel eventModel;
    QList<QMetaObject::Connection> frameProcessingConnections;
    QList<QMetaObject::Connection> autoExposureConnections;
    QList<QMetaObject::Connection> autoGainConnections;
    bool isHistoryViewMode = false;
    std::mutex workerMutex;  // serialises RunOnWorker's hand-over
    QThread* workerThread = nullptr;
    QThread* brightnessThread = nullptr;
    bool realMetric = false;
    bool ellipseMetricToDegree = false;
    double pixelScale = 0.0;
    bool cameraPtpEnabled = false;
    int modelTimeRangeIndex = 0;
    int modelPolicyIndex = 0;
    double autoExposureTargetPower = -1.0;
    std::atomic<bool> rawCaptureRequested{false};
    std::atomic<bool> profiledCaptureRequested{false};
    QString rawCapturePath;
    QString profiledCapturePath;
    QString databaseFileName;
    const QString streamingTimeTable = QStringLiteral("streaming_time");
    const QString mainTable = QStringLiteral("main");
    const QString eventTable = QStringLiteral("event");
    QStringList databaseStartTimeList;
    QStringList databaseEndTimeList;
    bool databaseAutoRemoveEnabled = true;
    ExternalStreamManager pipes;
    bool serverAutoRun = false;
    bool externalStreamRawAutoRun = false;
    bool externalStreamProfiledAutoRun = false;
    QDateTime historyViewStartTime;
    QDateTime historyViewEndTime;
    int historyViewDataCount = 0;
    QStringList loadedLayoutWindowNames;
    QVariantList loadedLayoutPositions;
    QVariantList loadedLayoutSizes;
};
