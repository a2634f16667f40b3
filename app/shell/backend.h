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
// acquisition thread. SIGINT and SIGTERM close the main window (its closing
// sequence stops streaming, saves and quits), or without one quit the event
// loop; exec then returns and Backend is destroyed normally.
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
#include <QSet>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/analysis/cv_metatypes.h"
#include "app/camera/camera_system.h"
#include "app/camera/tavric_camera.h"
#include "app/profiler/beam_image_profiler.h"
#include "app/remote/backend_access.h"
#include "app/remote/external_stream_manager.h"
#include "app/remote/grpc_server.h"
#include "app/shell/application_log.h"
#include "app/shell/viewers/profiled_image.h"
#include "app/store/event_manager.h"
#include "app/store/store_task_result.h"
#include "app/store/event_model.h"

class QQuickWindow;

class Backend : public QObject, public BackendAccess {
    Q_OBJECT
    // The camera's enumerations as the slots and QML name them.
    using TavricCamera = mirstad_sdk::TavricCamera;

    Q_PROPERTY(QString productType READ GetProductType CONSTANT)
    Q_PROPERTY(QString appVersion READ GetAppVersion CONSTANT)
    Q_PROPERTY(bool isBetaMode READ IsBetaMode CONSTANT)
    Q_PROPERTY(QStringList databaseStartTimeList READ GetDatabaseStartTimeList NOTIFY databaseListChanged)
    Q_PROPERTY(QStringList databaseEndTimeList READ GetDatabaseEndTimeList NOTIFY databaseListChanged)
    Q_PROPERTY(QString settingsRoot READ GetSettingsRoot NOTIFY settingsRootChanged)
    Q_PROPERTY(QString loadedSettingsName READ GetLoadedSettingsName NOTIFY settingsLoaded)
    Q_PROPERTY(QString loadedLayoutPreset READ GetLoadedLayoutPreset NOTIFY layoutPresetLoaded)
    Q_PROPERTY(
        QStringList availableSettingsNameList READ GetAvailableSettingsNameList NOTIFY availableSettingsNameListChanged)
    Q_PROPERTY(
        QStringList availableLayoutPresetList READ GetAvailableLayoutPresetList NOTIFY availableLayoutPresetListChanged)
    Q_PROPERTY(bool isHistoryViewMode READ GetIsHistoryViewMode NOTIFY isHistoryViewModeChanged)
    Q_PROPERTY(bool realMetric READ realMetric WRITE SetRealMetric NOTIFY realMetricChanged)
    Q_PROPERTY(bool ellipseMetricToDegree READ ellipseMetricToDegree WRITE SetEllipseMetricToDegree NOTIFY
                   ellipseMetricToDegreeChanged)
    Q_PROPERTY(double pixelScale READ pixelScale WRITE SetPixelScale NOTIFY pixelScaleChanged)
    Q_PROPERTY(bool cameraPtpEnabled READ GetCameraPtpEnabled WRITE SetCameraPtpEnabled NOTIFY cameraPtpEnabledChanged)
    Q_PROPERTY(
        int modelTimeRangeIndex READ modelTimeRangeIndex WRITE SetModelTimeRangeIndex NOTIFY modelTimeRangeIndexChanged)
    Q_PROPERTY(bool autoExposure READ autoExposure WRITE SetAutoExposure NOTIFY autoExposureChanged)
    Q_PROPERTY(bool autoGain READ autoGain WRITE SetAutoGain NOTIFY autoGainChanged)
    Q_PROPERTY(double autoExposureTargetPower READ GetAutoExposureTargetPower NOTIFY autoExposureTargetPowerChanged)
    Q_PROPERTY(QDateTime historyViewStartTime READ GetHistoryViewStartTime WRITE SetHistoryViewStartTime NOTIFY
                   historyViewStartTimeChanged)
    Q_PROPERTY(QDateTime historyViewEndTime READ GetHistoryViewEndTime WRITE SetHistoryViewEndTime NOTIFY
                   historyViewEndTimeChanged)
    Q_PROPERTY(int historyViewDataCount READ GetHistoryViewDataCount NOTIFY historyViewDataCountChanged)
    Q_PROPERTY(bool databaseAutoRemoveEnabled READ GetDatabaseAutoRemoveEnabled WRITE SetDatabaseAutoRemoveEnabled
                   NOTIFY databaseAutoRemoveEnabledChanged)
    Q_PROPERTY(bool serverAutoRun READ GetServerAutoRun WRITE SetServerAutoRun NOTIFY serverAutoRunChanged)
    Q_PROPERTY(bool externalStreamRawAutoRun READ GetExternalStreamRawAutoRun WRITE SetExternalStreamRawAutoRun NOTIFY
                   externalStreamRawAutoRunChanged)
    Q_PROPERTY(bool externalStreamProfiledAutoRun READ GetExternalStreamProfiledAutoRun WRITE
                   SetExternalStreamProfiledAutoRun NOTIFY externalStreamProfiledAutoRunChanged)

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
    // Called from the worker itself, the task runs after the current one.
    void RunOnWorker(std::function<void()> task);

    // The receivers of the camera's and the profiler's signals; the later
    // operations give them their work.
    // Applies the loaded settings' camera entries (defaults of their own) to
    // a camera that has just connected; a disconnection is ignored.
    void ApplyCameraSettings(int index, bool connected);
    // Stops streaming, destroys the device and tells the operator, once per
    // lost device.
    void OnCameraConnectionLost(int index, const QString& message);
    void ProcessFrame(int index, cv::Mat frame);
    void PushToStreamPipes();
    // Gives the closed video pipes the camera's current frame rate (rounded,
    // at least 1) as the rate they declare, and keeps it for a pipe that
    // stops later; a running pipe keeps its own.
    void SetPipesFrameRate(double rate);
    // The profiled picture of a result (its frame made 8-bit) with the image
    // view's options and the ruler's scale; 3-channel 8-bit.
    void RenderProfiledImage(const mirstad_sdk::MetaImage& meta, cv::Mat& out);
    void OnDatabaseInsertFailed();

    // The continuous corrections, fed by the profiler's results while
    // autoExposure (autoGain) is on; GUI thread. A result arriving while a
    // step runs is dropped.
    void AutoExposureStep(std::shared_ptr<mirstad_sdk::MetaImage> result);
    void AutoGainStep(std::shared_ptr<mirstad_sdk::MetaImage> result);
    // One bisection pass of a running search (search thread), with recording
    // off and frames held between probes: the largest probed exposure (gain)
    // whose metric stayed below limit, or the lower bound minus one step when
    // none did; -1 when refused (camera number not 0, metric outside 0 to 31,
    // not streaming). A negative upper bound means the camera's maximum. The
    // camera keeps the last probe; streaming stopping ends the pass.
    double OptimizeBrightness(int camera_number, int metric_index, double limit, double upper, bool gain);

    // Read accessors of the properties and BackendAccess.
    QString GetProductType() const { return productType_; }
    QString productType() const override { return productType_; }
    QString GetAppVersion() const;
    bool IsBetaMode() const { return productType_.contains(QStringLiteral("beta")); }
    QStringList GetDatabaseStartTimeList() const { return databaseStartTimeList; }
    QStringList GetDatabaseEndTimeList() const { return databaseEndTimeList; }
    QString GetSettingsRoot() const { return settingsRoot; }
    QString GetLoadedSettingsName() override;
    QString GetLoadedLayoutPreset();
    QStringList GetAvailableSettingsNameList() override;
    QStringList GetAvailableLayoutPresetList();
    bool GetIsHistoryViewMode() const { return isHistoryViewMode_; }
    bool isHistoryViewMode() const override { return isHistoryViewMode_; }
    bool realMetric() const override { return realMetric_; }
    bool ellipseMetricToDegree() const override { return ellipseMetricToDegree_; }
    double pixelScale() const override { return pixelScale_; }
    bool GetCameraPtpEnabled() const { return cameraPtpEnabled; }
    int modelTimeRangeIndex() const override { return modelTimeRangeIndex_; }
    bool autoExposure() const override;
    bool autoGain() const override;
    double GetAutoExposureTargetPower() const { return autoExposureTargetPower; }
    QDateTime GetHistoryViewStartTime() const;
    QDateTime GetHistoryViewEndTime() const;
    int GetHistoryViewDataCount() const { return historyViewDataCount; }
    bool GetDatabaseAutoRemoveEnabled() const { return databaseAutoRemoveEnabled; }
    bool GetServerAutoRun() const { return serverAutoRun; }
    bool GetExternalStreamRawAutoRun() override { return externalStreamRawAutoRun; }
    bool GetExternalStreamProfiledAutoRun() override { return externalStreamProfiledAutoRun; }

    // Write accessors; an equal value changes and emits nothing (pixelScale's
    // NaN always differs).
    void SetRealMetric(bool flag) override;
    void SetEllipseMetricToDegree(bool flag) override;
    void SetPixelScale(double scale) override;
    void SetCameraPtpEnabled(bool enabled);
    // Rebuilds the live model for the new range on the worker, after the
    // current task, with frame processing disconnected meanwhile.
    void SetModelTimeRangeIndex(int index) override;
    void SetAutoExposure(bool flag);
    void SetAutoGain(bool flag);
    void SetHistoryViewStartTime(QDateTime time);
    void SetHistoryViewEndTime(QDateTime time);
    void SetDatabaseAutoRemoveEnabled(bool enabled);
    // True starts the server when it is not running.
    void SetServerAutoRun(bool flag);
    void SetExternalStreamRawAutoRun(bool flag) override;
    void SetExternalStreamProfiledAutoRun(bool flag) override;

    // The rest of BackendAccess.
    bool ConnectLastCameras() override;
    void DisconnectAllCameras() override;
    void RequestStartCameraStreaming() override { emit delegateQmlStartCameraStreaming(); }
    void RequestStopCameraStreaming() override { emit delegateQmlStopCameraStreaming(); }
    QObject* FindQmlObject(const QString& name) override;

    // The writer behind both SaveConfigSettings; `announce` emits the new
    // name list.
    void WriteConfigSettings(const QString& name, bool announce);
    // Layout presets: the writer behind the SaveLayoutPreset slots.
    void WriteLayoutPreset(const QString& name, const QStringList& window_names, const QVariantList& positions,
                           const QVariantList& sizes);

    // A test seam: one pass as a running search makes it.
    double RunBrightnessPassForTest(int metric_index, double limit, double upper, bool gain);
    // A test seam: the product type the build would carry.
    void SetProductTypeForTest(const QString& type) { productType_ = type; }

    QQmlApplicationEngine& Engine() { return engine; }
    std::shared_ptr<mirstad_sdk::TavricCamera> Camera() const { return cameras.at(0); }
    std::shared_ptr<mirstad_sdk::BeamImageProfiler> Profiler() const { return profilers.at(0); }
    ExternalStreamManager& Pipes() { return pipes; }
    GrpcServer& Server() { return server; }
    QString DatabaseFileName() const { return databaseFileName; }
    // Runs a task queued on the worker, then returns (tests).
    void WaitForWorker();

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
    QVariantList GetAvailableCameraInfo() override;
    bool ConnectCamera(QString serial_number, int index, bool registering = true) override;
    bool DisconnectCamera(int index);
    bool LoadConfigSettings(QString name, bool including_server = true) override;
    void SaveConfigSettings() override;
    void SaveConfigSettings(QString name) override;
    void LoadLayoutPreset(QString name);
    void SaveLayoutPreset(QStringList window_names = QStringList(), QVariantList positions = QVariantList(),
                          QVariantList sizes = QVariantList());
    void SaveLayoutPreset(QString name, QStringList window_names = QStringList(),
                          QVariantList positions = QVariantList(), QVariantList sizes = QVariantList());
    QStringList GetLoadedLayoutPresetWindowNameList();
    QVariantList GetLoadedLayoutPresetPositionList();
    QVariantList GetLoadedLayoutPresetSizeList();
    void AddConfigSettingsGUIKeyValue(QString config_set_register, QString key, QVariant value);
    QVariant GetConfigSettingsGUIValue(QString config_set_register, QString type, QString key);
    void SwitchAppToAutoAlignHistoryViewer();
    bool SwitchAppToHalometer(bool connect_device = true, bool start_streaming = true);
    void RemoveHistory(QDateTime start, QDateTime end);
    void RemoveHistoryByStreamingIndex(int idx);
    void ExportHistoryToCsv(QDateTime start, QDateTime end, QUrl full_path);
    void StartCameraStreaming();
    void StopCameraStreaming();
    void RemoveConfigSetting(QString name) override;
    void RemoveLayoutPreset(QString name);
    bool RenameLayoutPreset(QString before, QString after);
    void ResetAllModelData() override;
    QString GetLayoutPresetDefaultName();
    QString GetConfigSettingsDefaultName();
    double GetDatabaseFilledSizeRatio();
    bool SetDatabaseMaximumSizeBytes(double bytes);
    double GetDatabaseMaximumSizeBytes();
    double GetDatabaseCurrentBytes();
    void CopyDatabaseFileAs(QUrl full_path);
    void LoadDatabaseFile(QUrl full_path);
    int StartExposureOptimized() override;
    int StartGainOptimized() override;
    void StopBrightnessOptimized() override;
    void ViewHistory();
    QDateTime GetFirstRecordedTime();
    QDateTime GetLastRecordedTime();
    void SetHistoryViewTimeRange(QDateTime start, QDateTime end);
    void CaptureRawImage(QUrl full_path);
    void CaptureProfiledImage(QUrl full_path);
    void SaveExternalStreamSdpFile(QString name, QUrl full_path);
    void ResetNoiseReductionSettings();
    void ResetProfilingSettings();
    void ResetServerSettings();
    void ChangeCameraBinning(int binning, TavricCamera::BinningMode binningModeX,
                             TavricCamera::BinningMode binningModeY);
    void ChangeCameraRoi(int x, int y, int width, int height);

private:
    // Stops the stream and stamps the run's end now, or (a lost camera) at
    // its last recorded result.
    void StopStreamingRun(bool atLastResult);
    // Step 13 of the construction: another free settings when the loaded one is
    // held, or none (settingsHeldNotice then says why).
    void ChooseFreeSettings();
    // The process id of the other running instance that holds `name`; 0 when
    // none does.
    qint64 SettingsHolder(const QString& name);
    // Told once the start-up has loaded no settings because every one is held.
    QString settingsHeldNotice;
    // Counts the rows of "main" in the history range into historyViewDataCount.
    void CountHistoryViewData();
    // A result refused for lack of room, with its storage-full episode and
    // the time the store refused it.
    void OnStorageFull(std::uint64_t episode, qint64 refusedAt);
    // Stops streaming (closing its run) and tells the operator once an episode.
    void StopStreamingForFullStore();
    // Stores one end of the history range on the worker and counts its rows.
    void SetHistoryViewTimeOnWorker(const QDateTime& time, bool end);
    // The end of a file task: the folder to open or the message, then the
    // end of the busy state.
    void FinishFileTask(const BeamDataContainer::TaskResult& result);
    // The start-up worker: the model, the remembered camera, the settings and
    // (optionally) streaming.
    void InitializeProfilerMode(bool start_streaming);
    void SetLoadedSettingsName(const QString& name);
    // A pipe's destination and downscale level as the settings keep them.
    struct PipeEndpoint {
        QString ip;
        int port = 0;
        int mtu = 0;
        int downscale = 0;
    };
    void ApplyPipeEndpoint(const QString& name, const PipeEndpoint& endpoint);
    void ConnectChannel();
    // Automatic exposure and gain (backend_brightness.cpp).
    void SwitchAutoCorrection(bool flag, bool gain);
    void AutoCorrectionStep(const std::shared_ptr<mirstad_sdk::MetaImage>& result, bool gain);
    int StartBrightnessSearch(bool gain);
    void RunBrightnessSearch(const mirstad_sdk::MetaImage& start, bool gain);
    // Stops a running search and joins its thread (destruction).
    void EndBrightnessSearch();
    // Stops every camera's stream and joins its acquisition thread, which
    // runs the profiler and feeds the store and the pipes (the end).
    void EndCameraThreads();

    // The construction's first look at "conf.ini": a file it cannot read is
    // kept under another name before anything rewrites it.
    void KeepUnreadableSettingsFile();
    // The settings and layout names the file remembers, or the defaults for
    // an empty, overlong or unknown one (each said in the log).
    void ChooseRememberedNames();
    // Gives the settings lock of the loaded settings back as the start found
    // it (the program's end), so that a run leaves "conf.ini" as it was when
    // nothing else changed.
    void GiveBackSettingsLock();

    std::unique_ptr<QSettings> settings;
    std::mutex settingsMutex;  // guards every use of settings
    // Set once a settings has been loaded: until then the state holds the
    // defaults, not the operator's values, and nothing is saved.
    std::atomic<bool> settingsApplied{false};
    // The camera's frame rate as last read or signalled: what a pipe that
    // stops takes as the rate it declares at its next start.
    std::atomic<double> cameraFrameRate{0};
    // Set once a load's settingsLoaded reached the GUI thread, where the
    // views take their values from it: before, what they hold and would
    // write back are their defaults.
    std::atomic<bool> viewsHaveSettings{false};
    // The settings whose lock this process took, and the lock's value before
    // (invalid when there was none); guarded by settingsMutex.
    QString lockTakenName;
    QVariant lockFoundValue;
    QString settingsFilePath;
    const QString lastSettingsKey = QStringLiteral("lastConfigName");
    const QString settingsRoot = QStringLiteral("config");
    QString loadedSettingsName;    // guarded by nameMutex
    mutable std::mutex nameMutex;  // guards the two loaded names
    const QString defaultSettingsName = QStringLiteral("default");
    const QString cameraGroup = QStringLiteral("devices/camera");
    const QString profilerGroup = QStringLiteral("profiler");
    const QString lastLayoutKey = QStringLiteral("lastLayoutPreset");
    const QString layoutRoot = QStringLiteral("layout");
    QString loadedLayoutPreset;  // guarded by nameMutex
    const QString defaultLayoutPresetName = QStringLiteral("default");
    QApplication application;
    QQmlApplicationEngine engine;
    GrpcServer server;
    QString productType_;
    std::unique_ptr<mirstad_sdk::Logger> logger;
    CameraSystem cameraSystem;
    std::vector<std::shared_ptr<mirstad_sdk::TavricCamera>> cameras;
    std::vector<std::shared_ptr<mirstad_sdk::BeamImageProfiler>> profilers;
    std::vector<std::unique_ptr<EventManager>> eventManagers;
    EventModel eventModel;
    QList<QMetaObject::Connection> frameProcessingConnections;
    QList<QMetaObject::Connection> autoExposureConnections;
    QList<QMetaObject::Connection> autoGainConnections;
    std::atomic<bool> isHistoryViewMode_{false};
    // Program options: stream once started; keep the run's file at the end.
    bool startStreamingAtStart = false;
    bool keepDatabase = false;
    // Set when the main window's closing sequence has run (GUI thread).
    std::atomic<bool> mainWindowClosing{false};  // read by the start-up worker too
    QQuickWindow* MainWindow() const;
    // A termination signal, on the GUI thread.
    void EndOnTerminationSignal();
    std::mutex workerMutex;  // serialises RunOnWorker's hand-over
    QThread* workerThread = nullptr;
    // Tasks handed over from the worker itself, run after its current task.
    std::vector<std::function<void()>> queuedTasks;  // guarded by queueMutex
    std::mutex queueMutex;
    // The brightness search: the thread of the last one started and whether
    // it still runs (both guarded by brightnessMutex; brightnessEnded tells
    // its end), and its flag, whose clearing asks it to stop.
    std::mutex brightnessMutex;
    std::condition_variable brightnessEnded;
    std::thread brightnessThread;
    bool searchRunning = false;
    std::atomic<bool> brightnessSearching{false};
    // The continuous corrections: their switches, and on the GUI thread their
    // result counters and busy flags.
    std::atomic<bool> autoExposure_{false};
    std::atomic<bool> autoGain_{false};
    int exposureStepCount = 0;
    int gainStepCount = 0;
    std::atomic<bool> exposureStepBusy{false};
    std::atomic<bool> gainStepBusy{false};
    bool realMetric_ = false;
    bool ellipseMetricToDegree_ = true;
    double pixelScale_ = 1.0;
    bool cameraPtpEnabled = false;
    int modelTimeRangeIndex_ = 0;
    int modelPolicyIndex = 0;
    // Shared by exposure and gain; negative: no target.
    std::atomic<double> autoExposureTargetPower{-1.0};
    std::atomic<bool> rawCaptureRequested{false};
    std::atomic<bool> profiledCaptureRequested{false};
    // The image view's options the profiled picture follows.
    mirstad_sdk::ImagingOptions imagingOptions;
    std::mutex imagingOptionsMutex;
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
    mutable std::mutex historyMutex;  // guards the two history times and their write counts
    // Writes of each end of the history range, counted when asked for: a
    // worker's pending write stands back for a later one.
    std::uint64_t historyStartWrites = 0;
    std::uint64_t historyEndWrites = 0;
    // The storage-full episode handled last: its one removal (or the stop when
    // nothing could go) ended at storageFullRemovalEnded; results refused
    // before that are its echo, later ones show that it freed too little.
    std::uint64_t storageFullEpisode = 0;
    qint64 storageFullRemovalEnded = 0;
    bool storageFullReported = false;  // the message was shown in this episode
    // The stop of the newest run could not be written (a full disk): the run
    // is closed by the next removal or start that the store can write.
    bool stopNotWritten = false;
    // The reasons the operator was told why results cannot be stored: each
    // once a process (asked on the camera thread).
    bool StoreUnwritableToBeTold(const QString& why);
    std::mutex storeUnwritableMutex;
    QSet<QString> storeUnwritableTold;
    QDateTime historyViewStartTime;
    QDateTime historyViewEndTime;
    int historyViewDataCount = 0;
    QStringList loadedLayoutWindowNames;
    QVariantList loadedLayoutPositions;
    QVariantList loadedLayoutSizes;
};
