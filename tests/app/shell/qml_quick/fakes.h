#pragma once
// Recording fakes of the context properties the QML files use. Each fake
// declares, in its own class, exactly the names of the real class it stands
// for; FakeRecorder, their base, holds what only the tests use (the calls
// made, the answers to give), which the name check leaves out.
#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <thread>

#include "app/analysis/meta_image.h"
#include "app/store/beam_data_model.h"

class FakeRecorder : public QObject {
    Q_OBJECT
public:
    // The names of the calls so far, oldest first.
    Q_INVOKABLE QStringList callNames() const { return names_; }
    // The arguments of each call of `name`, one list per call.
    Q_INVOKABLE QVariantList callsOf(const QString& name) const {
        QVariantList out;
        for (int i = 0; i < names_.size(); ++i)
            if (names_[i] == name) out << QVariant(args_[i]);
        return out;
    }
    Q_INVOKABLE void clearCalls() {
        names_.clear();
        args_.clear();
    }
    // What the fake's call `name` returns from now on.
    Q_INVOKABLE void setAnswer(const QString& name, const QVariant& value) { answers_[name] = value; }

protected:
    void Record(const QString& name, const QVariantList& args = {}) {
        names_ << name;
        args_ << args;
    }
    QVariant Answer(const QString& name, const QVariant& fallback) const { return answers_.value(name, fallback); }

private:
    QStringList names_;
    QList<QVariantList> args_;
    QVariantMap answers_;
};

// `backend`.
class FakeBackend : public FakeRecorder {
    Q_OBJECT
    Q_PROPERTY(QString productType MEMBER productType NOTIFY productTypeChanged)
    Q_PROPERTY(QString appVersion MEMBER appVersion CONSTANT)
    Q_PROPERTY(QString loadedSettingsName MEMBER loadedSettingsName NOTIFY settingsLoaded)
    Q_PROPERTY(QString loadedLayoutPreset MEMBER loadedLayoutPreset NOTIFY layoutPresetLoaded)
    Q_PROPERTY(QStringList availableSettingsNameList MEMBER availableSettingsNameList NOTIFY
                   availableSettingsNameListChanged)
    Q_PROPERTY(bool isHistoryViewMode MEMBER isHistoryViewMode NOTIFY isHistoryViewModeChanged)
    Q_PROPERTY(bool realMetric MEMBER realMetric NOTIFY realMetricChanged)
    Q_PROPERTY(bool ellipseMetricToDegree MEMBER ellipseMetricToDegree NOTIFY ellipseMetricToDegreeChanged)
    Q_PROPERTY(double pixelScale MEMBER pixelScale NOTIFY pixelScaleChanged)
    Q_PROPERTY(bool cameraPtpEnabled MEMBER cameraPtpEnabled NOTIFY cameraPtpEnabledChanged)
    Q_PROPERTY(int modelTimeRangeIndex MEMBER modelTimeRangeIndex NOTIFY modelTimeRangeIndexChanged)
    Q_PROPERTY(QStringList availableLayoutPresetList MEMBER availableLayoutPresetList NOTIFY
                   availableLayoutPresetListChanged)
    Q_PROPERTY(bool autoExposure MEMBER autoExposure NOTIFY autoExposureChanged)
    Q_PROPERTY(bool autoGain MEMBER autoGain NOTIFY autoGainChanged)
    Q_PROPERTY(bool serverAutoRun MEMBER serverAutoRun NOTIFY optionsChanged)
    Q_PROPERTY(bool externalStreamRawAutoRun MEMBER externalStreamRawAutoRun NOTIFY optionsChanged)
    Q_PROPERTY(bool externalStreamProfiledAutoRun MEMBER externalStreamProfiledAutoRun NOTIFY optionsChanged)
    // What the database window reads.
    Q_PROPERTY(QStringList databaseStartTimeList MEMBER databaseStartTimeList NOTIFY databaseListChanged)
    Q_PROPERTY(QStringList databaseEndTimeList MEMBER databaseEndTimeList NOTIFY databaseListChanged)
    Q_PROPERTY(QDateTime historyViewStartTime MEMBER historyViewStartTime NOTIFY historyViewStartTimeChanged)
    Q_PROPERTY(QDateTime historyViewEndTime MEMBER historyViewEndTime NOTIFY historyViewEndTimeChanged)
    Q_PROPERTY(bool databaseAutoRemoveEnabled MEMBER databaseAutoRemoveEnabled NOTIFY databaseAutoRemoveEnabledChanged)

public:
    QString productType;
    QString appVersion = QStringLiteral("4.4.1");
    QString loadedSettingsName = QStringLiteral("default");
    QString loadedLayoutPreset = QStringLiteral("default");
    QStringList availableSettingsNameList{QStringLiteral("default"), QStringLiteral("bench"),
                                          QStringLiteral("line")};
    bool isHistoryViewMode = false;
    bool realMetric = false;
    bool ellipseMetricToDegree = false;
    double pixelScale = 1.0;
    bool cameraPtpEnabled = false;
    int modelTimeRangeIndex = 0;
    QStringList availableLayoutPresetList{QStringLiteral("default"), QStringLiteral("bench")};
    bool autoExposure = false;
    bool autoGain = false;
    bool serverAutoRun = false;
    bool externalStreamRawAutoRun = false;
    bool externalStreamProfiledAutoRun = false;
    QStringList databaseStartTimeList, databaseEndTimeList;
    QDateTime historyViewStartTime, historyViewEndTime;
    bool databaseAutoRemoveEnabled = false;

    Q_INVOKABLE void InitQml() { Record(QStringLiteral("InitQml")); }
    Q_INVOKABLE bool DisconnectCamera(int index) {
        Record(QStringLiteral("DisconnectCamera"), {index});
        return true;
    }
    Q_INVOKABLE bool LoadConfigSettings(const QString& name) {
        Record(QStringLiteral("LoadConfigSettings"), {name});
        return Answer(QStringLiteral("LoadConfigSettings"), true).toBool();
    }
    Q_INVOKABLE void SaveConfigSettings() { Record(QStringLiteral("SaveConfigSettings")); }
    Q_INVOKABLE void SaveConfigSettings(const QString& name) { Record(QStringLiteral("SaveConfigSettings"), {name}); }
    Q_INVOKABLE void SaveLayoutPreset(const QString& name, const QStringList& windows, const QVariantList& positions,
                                      const QVariantList& sizes) {
        Record(QStringLiteral("SaveLayoutPreset"), {name, windows, positions, sizes});
    }
    Q_INVOKABLE void SaveLayoutPreset(const QString& name) { Record(QStringLiteral("SaveLayoutPreset"), {name}); }
    // Loads as Backend does: the name becomes the loaded preset, the loaded
    // lists are what setAnswer gave for the three getters, then the news.
    Q_INVOKABLE void LoadLayoutPreset(const QString& name) {
        Record(QStringLiteral("LoadLayoutPreset"), {name});
        loadedLayoutPreset = name;
        emit layoutPresetLoaded(name);
    }
    Q_INVOKABLE void RemoveLayoutPreset(const QString& name) { Record(QStringLiteral("RemoveLayoutPreset"), {name}); }
    Q_INVOKABLE bool RenameLayoutPreset(const QString& before, const QString& after) {
        Record(QStringLiteral("RenameLayoutPreset"), {before, after});
        return true;
    }
    Q_INVOKABLE QString GetLayoutPresetDefaultName() { return QStringLiteral("default"); }
    Q_INVOKABLE QStringList GetLoadedLayoutPresetWindowNameList() {
        return Answer(QStringLiteral("GetLoadedLayoutPresetWindowNameList"), QStringList()).toStringList();
    }
    Q_INVOKABLE QVariantList GetLoadedLayoutPresetPositionList() {
        return Answer(QStringLiteral("GetLoadedLayoutPresetPositionList"), QVariantList()).toList();
    }
    Q_INVOKABLE QVariantList GetLoadedLayoutPresetSizeList() {
        return Answer(QStringLiteral("GetLoadedLayoutPresetSizeList"), QVariantList()).toList();
    }
    Q_INVOKABLE void RemoveConfigSetting(const QString& name) { Record(QStringLiteral("RemoveConfigSetting"), {name}); }
    Q_INVOKABLE void StartExposureOptimized() { Record(QStringLiteral("StartExposureOptimized")); }
    Q_INVOKABLE void StartGainOptimized() { Record(QStringLiteral("StartGainOptimized")); }
    Q_INVOKABLE void StopBrightnessOptimized() { Record(QStringLiteral("StopBrightnessOptimized")); }
    Q_INVOKABLE void ResetNoiseReductionSettings() { Record(QStringLiteral("ResetNoiseReductionSettings")); }
    Q_INVOKABLE void ResetProfilingSettings() { Record(QStringLiteral("ResetProfilingSettings")); }
    Q_INVOKABLE void ResetServerSettings() { Record(QStringLiteral("ResetServerSettings")); }
    Q_INVOKABLE bool SwitchAppToHalometer(bool connect_device, bool start_streaming) {
        Record(QStringLiteral("SwitchAppToHalometer"), {connect_device, start_streaming});
        return true;
    }
    Q_INVOKABLE void RemoveHistory(const QDateTime& start, const QDateTime& end) {
        Record(QStringLiteral("RemoveHistory"), {start, end});
    }
    Q_INVOKABLE void StartCameraStreaming() { Record(QStringLiteral("StartCameraStreaming")); }
    Q_INVOKABLE void StopCameraStreaming() { Record(QStringLiteral("StopCameraStreaming")); }
    Q_INVOKABLE void ResetAllModelData() { Record(QStringLiteral("ResetAllModelData")); }
    // The loaded settings' GUI values: what setAnswer("GUI/" + key) gave or
    // the views stored, undefined otherwise.
    Q_INVOKABLE QVariant GetConfigSettingsGUIValue(const QString& name, const QString& type, const QString& key) {
        Record(QStringLiteral("GetConfigSettingsGUIValue"), {name, type, key});
        return Answer(QStringLiteral("GUI/") + key, QVariant());
    }
    Q_INVOKABLE void AddConfigSettingsGUIKeyValue(const QString& name, const QString& key, const QVariant& value) {
        Record(QStringLiteral("AddConfigSettingsGUIKeyValue"), {name, key, value});
        setAnswer(QStringLiteral("GUI/") + key, value);
    }
    Q_INVOKABLE void CaptureRawImage(const QUrl& full_path) { Record(QStringLiteral("CaptureRawImage"), {full_path}); }
    Q_INVOKABLE void CaptureProfiledImage(const QUrl& full_path) {
        Record(QStringLiteral("CaptureProfiledImage"), {full_path});
    }
    // The database window's reads: an empty store of 2 GB at most.
    Q_INVOKABLE QDateTime GetFirstRecordedTime() { return {}; }
    Q_INVOKABLE QDateTime GetLastRecordedTime() { return {}; }
    Q_INVOKABLE double GetDatabaseCurrentBytes() { return 0; }
    Q_INVOKABLE double GetDatabaseMaximumSizeBytes() { return 2147483648.0; }
    Q_INVOKABLE bool SetDatabaseMaximumSizeBytes(double bytes) {
        Record(QStringLiteral("SetDatabaseMaximumSizeBytes"), {bytes});
        return true;
    }

signals:
    void productTypeChanged();
    void delegateQmlStartCameraStreaming();
    void delegateQmlStopCameraStreaming();
    void availableSettingsNameListChanged(QStringList list);
    void layoutPresetLoaded(QString preset);
    void settingsLoaded(QString name);
    void settingsSaved(QString name);
    void startExposureOptimization();
    void endExposureOptimization();
    void isHistoryViewModeChanged(bool mode);
    void realMetricChanged(bool flag);
    void ellipseMetricToDegreeChanged(bool flag);
    void pixelScaleChanged(double factor);
    void cameraPtpEnabledChanged(bool enabled);
    void startBusyWork(QString message);
    void endBusyWork(bool succeed, QString message);
    void modelTimeRangeIndexChanged(int index);
    void errorMessageInvoked(QString message);
    void infoMessageInvoked(QString message);
    void openExternalUrl(QUrl url);
    void delegateQmlOpenAddNewSettings();
    void availableLayoutPresetListChanged(QStringList list);
    void autoExposureChanged(bool enabled);
    void autoGainChanged(bool enabled);
    void optionsChanged();
    void databaseListChanged();
    void historyViewStartTimeChanged();
    void historyViewEndTimeChanged();
    void databaseAutoRemoveEnabledChanged();
};

// `cam1`.
class FakeCamera : public FakeRecorder {
    Q_OBJECT
    Q_PROPERTY(bool connected MEMBER connected NOTIFY connectedChanged)
    Q_PROPERTY(bool isStreaming MEMBER isStreaming NOTIFY streamingChanged)
    Q_PROPERTY(QString userName MEMBER userName NOTIFY userNameChanged)
    Q_PROPERTY(QString serialNumber MEMBER serialNumber NOTIFY connectedChanged)
    Q_PROPERTY(double physicalPixelSize MEMBER physicalPixelSize NOTIFY physicalPixelSizeChanged)
    Q_PROPERTY(int binning MEMBER binning NOTIFY binningChanged)
    Q_PROPERTY(double exposure MEMBER exposure NOTIFY exposureChanged)
    Q_PROPERTY(double gain MEMBER gain NOTIFY gainChanged)
    // What the device page shows; one notifier for all of them.
    Q_PROPERTY(double exposureMin MEMBER exposureMin NOTIFY valuesChanged)
    Q_PROPERTY(double exposureMax MEMBER exposureMax NOTIFY valuesChanged)
    Q_PROPERTY(double gainMin MEMBER gainMin NOTIFY valuesChanged)
    Q_PROPERTY(double gainMax MEMBER gainMax NOTIFY valuesChanged)
    Q_PROPERTY(double fps MEMBER fps NOTIFY valuesChanged)
    Q_PROPERTY(double fpsMax MEMBER fpsMax NOTIFY valuesChanged)
    Q_PROPERTY(bool triggerMode MEMBER triggerMode NOTIFY valuesChanged)
    Q_PROPERTY(int triggerActivation MEMBER triggerActivation NOTIFY valuesChanged)
    Q_PROPERTY(bool optoStrobeOutputEnabled MEMBER optoStrobeOutputEnabled NOTIFY valuesChanged)
    Q_PROPERTY(bool voltageExternalEnabled MEMBER voltageExternalEnabled NOTIFY valuesChanged)
    Q_PROPERTY(int sensorWidth MEMBER sensorWidth NOTIFY valuesChanged)
    Q_PROPERTY(int sensorHeight MEMBER sensorHeight NOTIFY valuesChanged)
    Q_PROPERTY(int roiOffsetX MEMBER roiOffsetX NOTIFY valuesChanged)
    Q_PROPERTY(int roiOffsetY MEMBER roiOffsetY NOTIFY valuesChanged)
    Q_PROPERTY(int roiWidth MEMBER roiWidth NOTIFY valuesChanged)
    Q_PROPERTY(int roiHeight MEMBER roiHeight NOTIFY valuesChanged)
    Q_PROPERTY(int roiWidthMin MEMBER roiWidthMin NOTIFY valuesChanged)
    Q_PROPERTY(int roiHeightMin MEMBER roiHeightMin NOTIFY valuesChanged)
    Q_PROPERTY(int binningMin MEMBER binningMin NOTIFY valuesChanged)
    Q_PROPERTY(int binningMax MEMBER binningMax NOTIFY valuesChanged)
    Q_PROPERTY(int binningModeX MEMBER binningModeX NOTIFY valuesChanged)
    Q_PROPERTY(int binningModeY MEMBER binningModeY NOTIFY valuesChanged)

public:
    bool connected = false;
    bool isStreaming = false;
    QString userName;
    QString serialNumber;
    double physicalPixelSize = 3.45;
    int binning = 1;
    double exposure = 0.0;
    double gain = 0.0;
    double exposureMin = 20.0;
    double exposureMax = 1000000.0;
    double gainMin = 0.0;
    double gainMax = 48.0;
    double fps = 30.0;
    double fpsMax = 65.4;
    bool triggerMode = false;
    int triggerActivation = 0;
    bool optoStrobeOutputEnabled = false;
    bool voltageExternalEnabled = false;
    int sensorWidth = 2448;
    int sensorHeight = 2048;
    int roiOffsetX = 0;
    int roiOffsetY = 0;
    int roiWidth = 2448;
    int roiHeight = 2048;
    int roiWidthMin = 64;
    int roiHeightMin = 64;
    int binningMin = 1;
    int binningMax = 4;
    int binningModeX = 0;
    int binningModeY = 0;

    Q_INVOKABLE void DeviceReset() { Record(QStringLiteral("DeviceReset")); }

signals:
    void connectedChanged(bool connected);
    void streamingChanged(bool streaming);
    void userNameChanged(QString user_name);
    void physicalPixelSizeChanged(double pixel_size);
    void binningChanged(int binning);
    void exposureChanged(double exposure);
    void gainChanged(double gain);
    void valuesChanged();
    void binningRangeChanged();
};

// `profiler1`: no picture, and a real data model of its own (no database)
// that tests fill with results.
class FakeProfiler : public FakeRecorder {
    Q_OBJECT
    Q_PROPERTY(std::shared_ptr<mirstad_sdk::MetaImage> image MEMBER image NOTIFY imageChanged)
    Q_PROPERTY(mirstad_sdk::BeamDataModel* model READ model CONSTANT)
    Q_PROPERTY(double clipLevel MEMBER clipLevel NOTIFY clipLevelChanged)
    Q_PROPERTY(bool firstOrderMomentOnly MEMBER firstOrderMomentOnly NOTIFY firstOrderMomentOnlyChanged)
    Q_PROPERTY(int averageCount MEMBER averageCount NOTIFY averageCountChanged)
    Q_PROPERTY(double realFps MEMBER realFps NOTIFY realFpsChanged)
    Q_PROPERTY(bool beamClipped MEMBER beamClipped NOTIFY beamClippedChanged)
    Q_PROPERTY(int beamSensorWidth MEMBER beamSensorWidth NOTIFY beamSensorWidthChanged)
    Q_PROPERTY(int beamSensorHeight MEMBER beamSensorHeight NOTIFY beamSensorHeightChanged)
    // What the analysis pages show; one notifier for all of them.
    Q_PROPERTY(double sensorThreshold MEMBER sensorThreshold NOTIFY optionsChanged)
    Q_PROPERTY(double ipX MEMBER ipX NOTIFY optionsChanged)
    Q_PROPERTY(double ipY MEMBER ipY NOTIFY optionsChanged)
    Q_PROPERTY(bool lowpassFilterEnabled MEMBER lowpassFilterEnabled NOTIFY optionsChanged)
    Q_PROPERTY(bool backgroundRemovalEnabled MEMBER backgroundRemovalEnabled NOTIFY optionsChanged)
    Q_PROPERTY(double backgroundRemovalFactor MEMBER backgroundRemovalFactor NOTIFY optionsChanged)
    Q_PROPERTY(bool medianFilterEnabled MEMBER medianFilterEnabled NOTIFY optionsChanged)
    Q_PROPERTY(int medianFilterKernelSize MEMBER medianFilterKernelSize NOTIFY optionsChanged)
    Q_PROPERTY(bool thresholdEnabled MEMBER thresholdEnabled NOTIFY optionsChanged)
    Q_PROPERTY(double thresholdGaussianSigma MEMBER thresholdGaussianSigma NOTIFY optionsChanged)

public:
    std::shared_ptr<mirstad_sdk::MetaImage> image;
    double clipLevel = 0.5;
    bool firstOrderMomentOnly = false;
    int averageCount = 1;
    double realFps = 0.0;
    bool beamClipped = false;
    int beamSensorWidth = 2448;
    int beamSensorHeight = 2048;
    double sensorThreshold = 0.1;
    double ipX = 0.0;
    double ipY = 0.0;
    bool lowpassFilterEnabled = false;
    bool backgroundRemovalEnabled = false;
    double backgroundRemovalFactor = 0.05;
    bool medianFilterEnabled = false;
    int medianFilterKernelSize = 3;
    bool thresholdEnabled = false;
    double thresholdGaussianSigma = 1.0;

    mirstad_sdk::BeamDataModel* model() { return &model_; }
    // Appends a result at `time_ms` with `values` by data index (the rest 0)
    // and refreshes the statistics; for the tests' probes. Append runs on a
    // thread of its own, as on the camera thread: the model announces under
    // its lock, so the GUI thread's bindings must get the news queued.
    bool AppendResult(qint64 time_ms, const QVariantList& values) {
        auto result = std::make_shared<mirstad_sdk::MetaImage>();
        result->time = time_ms;
        for (int i = 0; i < values.size() && i < static_cast<int>(result->data.size()); ++i)
            result->data[static_cast<size_t>(i)] = values[i].toDouble();
        bool appended = false;
        std::thread writer([&] {
            appended = model_.Append(result, true, false);
            model_.RefreshMeanStdev();
        });
        writer.join();
        return appended;
    }

public slots:
    void setInterestPoint(double x, double y) { Record(QStringLiteral("setInterestPoint"), {x, y}); }
    void resetRealFps() { Record(QStringLiteral("resetRealFps")); }

signals:
    void imageChanged();
    void clipLevelChanged(double level);
    void firstOrderMomentOnlyChanged(bool only);
    void averageCountChanged(int count);
    void realFpsChanged(double fps);
    void beamClippedChanged(bool clipped);
    void beamSensorWidthChanged(int width);
    void beamSensorHeightChanged(int height);
    void optionsChanged();

private:
    mirstad_sdk::BeamDataModel model_;
};

// `server`: stopped, on its default address.
class FakeServer : public FakeRecorder {
    Q_OBJECT
    Q_PROPERTY(QString ip MEMBER ip NOTIFY ipChanged)
    Q_PROPERTY(int port MEMBER port NOTIFY portChanged)
    Q_PROPERTY(bool running MEMBER running NOTIFY runningChanged)

public:
    QString ip = QStringLiteral("127.0.0.1");
    int port = 50051;
    bool running = false;

    Q_INVOKABLE void Start(const QString& ip, int port) { Record(QStringLiteral("Start"), {ip, port}); }
    Q_INVOKABLE void Stop() { Record(QStringLiteral("Stop")); }

signals:
    void ipChanged(QString ip);
    void portChanged(int port);
    void runningChanged(bool running);
};

// `pipes`: "Raw" and "Profiled" stopped, on their default addresses.
class FakePipes : public FakeRecorder {
    Q_OBJECT

public:
    Q_INVOKABLE QString GetNetworkIpAddress(const QString&) { return QStringLiteral("127.0.0.1"); }
    Q_INVOKABLE int GetNetworkPort(const QString& name) { return name == QLatin1String("Raw") ? 24576 : 24578; }
    Q_INVOKABLE int GetNetworkMtu(const QString&) { return 1316; }
    Q_INVOKABLE int GetSourceDownscaleLevel(const QString&) { return 1; }
    Q_INVOKABLE bool IsRunning(const QString&) { return false; }

signals:
    void started(QString name);
    void stopped(QString name);
    void ipChanged(QString name, QString ip);
    void portChanged(QString name, int port);
    void mtuChanged(QString name, int mtu);
    void sourceDownscaleLevelChanged(QString name, int downscale);
};

// `log`: the newest entry as the tests set it; they emit `changed`.
class FakeLog : public FakeRecorder {
    Q_OBJECT
    Q_PROPERTY(QDateTime time MEMBER time NOTIFY entryChanged)
    Q_PROPERTY(QString type MEMBER type NOTIFY entryChanged)
    Q_PROPERTY(QString message MEMBER message NOTIFY entryChanged)
    Q_PROPERTY(QString saveDir MEMBER saveDir NOTIFY saveDirChanged)
    Q_PROPERTY(QString saveFile MEMBER saveFile NOTIFY saveDirChanged)

public:
    QDateTime time;
    QString type;
    QString message;
    QString saveDir = QStringLiteral("/home/halo/logs");
    QString saveFile = QStringLiteral("/home/halo/logs/20261217.log");

signals:
    void changed(QDateTime time, QString type, QString message);
    void entryChanged();
    void saveDirChanged();
};

// Stand-ins of `event1` and `eventModel` for the name check only: the QML
// files get the real EventManager and EventModel (qml_quick_main.cpp).
class FakeUnused : public FakeRecorder {
    Q_OBJECT
};

// A camera fake that offers two names TavricCamera lacks: the name check
// must report both.
class FakeCameraWithStrayNames : public FakeCamera {
    Q_OBJECT
    Q_PROPERTY(double exposureTimeUs MEMBER exposureTimeUs NOTIFY exposureTimeUsChanged)

public:
    double exposureTimeUs = 0.0;
    Q_INVOKABLE void ResetDevice() {}

signals:
    void exposureTimeUsChanged();
};
