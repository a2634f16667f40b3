/*
 * Lets QML run against a backend that does no work: a call's arguments go into FakeRecorder's call
 * list, its result comes from a fixed value, a field or an answer the test gave with setAnswer,
 * and changed state goes back to QML through the notify signals. The public fields are the storage
 * of the MEMBER properties. A write through a property with a notifier compares, stores and
 * notifies by itself, but a method that assigns a field directly notifies nobody, so it must emit
 * the signal after the assignment.
 */
#pragma once
// `backend` of the QML suites: a recording stand-in for Backend (app/shell). It
// declares only names Backend has, each property notifying through Backend's own
// signal (or constant where Backend's is), which the suites check with
// ContractBreaks. Names starting with "fake" are the tests' own: the cameras
// GetAvailableCameraInfo lists (and how often it was asked), the database's recorded
// times and sizes, and setters for what the program never changes once running.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>

#include "tests/app/support/fake_recorder.h"

class FakeBackend : public FakeRecorder {
    Q_OBJECT
    Q_PROPERTY(QString productType MEMBER productType CONSTANT)
    Q_PROPERTY(QString appVersion MEMBER appVersion CONSTANT)
    Q_PROPERTY(QString loadedSettingsName MEMBER loadedSettingsName NOTIFY settingsLoaded)
    Q_PROPERTY(QString loadedLayoutPreset MEMBER loadedLayoutPreset NOTIFY layoutPresetLoaded)
    Q_PROPERTY(
        QStringList availableSettingsNameList MEMBER availableSettingsNameList NOTIFY availableSettingsNameListChanged)
    Q_PROPERTY(
        QStringList availableLayoutPresetList MEMBER availableLayoutPresetList NOTIFY availableLayoutPresetListChanged)
    Q_PROPERTY(bool isHistoryViewMode MEMBER isHistoryViewMode NOTIFY isHistoryViewModeChanged)
    Q_PROPERTY(bool realMetric MEMBER realMetric NOTIFY realMetricChanged)
    Q_PROPERTY(bool ellipseMetricToDegree MEMBER ellipseMetricToDegree NOTIFY ellipseMetricToDegreeChanged)
    Q_PROPERTY(double pixelScale MEMBER pixelScale NOTIFY pixelScaleChanged)
    Q_PROPERTY(bool cameraPtpEnabled MEMBER cameraPtpEnabled NOTIFY cameraPtpEnabledChanged)
    Q_PROPERTY(int modelTimeRangeIndex MEMBER modelTimeRangeIndex NOTIFY modelTimeRangeIndexChanged)
    Q_PROPERTY(bool autoExposure MEMBER autoExposure NOTIFY autoExposureChanged)
    Q_PROPERTY(bool autoGain MEMBER autoGain NOTIFY autoGainChanged)
    Q_PROPERTY(bool serverAutoRun MEMBER serverAutoRun NOTIFY serverAutoRunChanged)
    Q_PROPERTY(bool externalStreamRawAutoRun MEMBER externalStreamRawAutoRun NOTIFY externalStreamRawAutoRunChanged)
    Q_PROPERTY(bool externalStreamProfiledAutoRun MEMBER externalStreamProfiledAutoRun NOTIFY
                   externalStreamProfiledAutoRunChanged)
    Q_PROPERTY(QStringList databaseStartTimeList MEMBER databaseStartTimeList NOTIFY databaseListChanged)
    Q_PROPERTY(QStringList databaseEndTimeList MEMBER databaseEndTimeList NOTIFY databaseListChanged)
    Q_PROPERTY(QDateTime historyViewStartTime MEMBER historyViewStartTime NOTIFY historyViewStartTimeChanged)
    Q_PROPERTY(QDateTime historyViewEndTime MEMBER historyViewEndTime NOTIFY historyViewEndTimeChanged)
    Q_PROPERTY(bool databaseAutoRemoveEnabled MEMBER databaseAutoRemoveEnabled NOTIFY databaseAutoRemoveEnabledChanged)
    Q_PROPERTY(QVariantList fakeCameras MEMBER fakeCameras)
    Q_PROPERTY(int fakeListings MEMBER fakeListings)
    Q_PROPERTY(QDateTime fakeFirstRecorded MEMBER fakeFirstRecorded)
    Q_PROPERTY(QDateTime fakeLastRecorded MEMBER fakeLastRecorded)
    Q_PROPERTY(double fakeCurrentBytes MEMBER fakeCurrentBytes)
    Q_PROPERTY(double fakeMaximumBytes MEMBER fakeMaximumBytes)

public:
    // Empty until fakeSetProductType is called: a CONSTANT property cannot be written from QML, so
    // the test needs that method. As it has no notify signal, a binding that already read it keeps
    // the old text.
    QString productType;
    QString appVersion = QStringLiteral("4.4.1");
    QString loadedSettingsName = QStringLiteral("default");
    QString loadedLayoutPreset = QStringLiteral("default");
    // Both lists contain "default", the name loaded at the start. Saving, removing or renaming
    // leaves the lists alone; a test that needs other entries writes the property, which notifies.
    QStringList availableSettingsNameList{QStringLiteral("default"), QStringLiteral("bench"), QStringLiteral("line")};
    QStringList availableLayoutPresetList{QStringLiteral("default"), QStringLiteral("bench")};
    bool isHistoryViewMode = false;
    bool realMetric = false;
    bool ellipseMetricToDegree = false;
    double pixelScale = 1.0;
    bool cameraPtpEnabled = false;
    int modelTimeRangeIndex = 0;
    bool autoExposure = false;
    bool autoGain = false;
    bool serverAutoRun = false;
    bool externalStreamRawAutoRun = false;
    bool externalStreamProfiledAutoRun = false;
    QStringList databaseStartTimeList, databaseEndTimeList;
    QDateTime historyViewStartTime, historyViewEndTime;
    bool databaseAutoRemoveEnabled = false;
    QVariantList fakeCameras;
    // Counts calls of GetAvailableCameraInfo, which do not go into the call list; clearCalls
    // therefore leaves it, and fakeReset sets it back to 0.
    int fakeListings = 0;
    // Default-made QDateTime values are invalid, so GetFirstRecordedTime and GetLastRecordedTime
    // return invalid times until a test sets these.
    QDateTime fakeFirstRecorded, fakeLastRecorded;
    double fakeCurrentBytes = 0;
    // 2 GiB (2 x 1024 x 1024 x 1024). SetDatabaseMaximumSizeBytes replaces it, and fakeReset does
    // not restore it.
    double fakeMaximumBytes = 2147483648.0;

    // The product type is fixed when the program starts: windows made after this
    // call show the new one.
    Q_INVOKABLE void fakeSetProductType(const QString& type) { productType = type; }
    // The run list as "yyyyMMddhhmmsszzz" texts, announced once.
    Q_INVOKABLE void fakeSetRuns(const QStringList& starts, const QStringList& ends) {
        // Both properties notify through databaseListChanged, so both lists are in place before
        // the one signal; a signal between them would let a binding pair the new starts with the
        // old ends.
        databaseStartTimeList = starts;
        databaseEndTimeList = ends;
        emit databaseListChanged();
    }
    // No calls, no runs, no history view, no automatic corrections or server start.
    Q_INVOKABLE void fakeReset() {
        // Puts back only the state named here: answers from setAnswer, loaded names, the cameras
        // and the fake times and sizes stay as the test left them. Nothing below records a call,
        // so the list stays empty unless a handler of these signals calls back in.
        clearCalls();
        fakeSetRuns({}, {});
        historyViewStartTime = historyViewEndTime = QDateTime();
        // Assigned fields do not notify by themselves, so the signals are sent by hand, even when
        // the value was already the reset one. Both times are cleared first, so a handler of
        // either signal finds no half-cleared range.
        emit historyViewStartTimeChanged();
        emit historyViewEndTimeChanged();
        isHistoryViewMode = false;
        emit isHistoryViewModeChanged(false);
        fakeListings = 0;
        // The three flags are all off before the first of their signals goes out, so a handler
        // that reads the other two sees the reset values.
        serverAutoRun = false;
        autoExposure = false;
        autoGain = false;
        emit autoExposureChanged(false);
        emit autoGainChanged(false);
        emit serverAutoRunChanged();
    }

    Q_INVOKABLE void InitQml() { Record(QStringLiteral("InitQml")); }
    Q_INVOKABLE QVariantList GetAvailableCameraInfo() {
        ++fakeListings;
        return fakeCameras;
    }
    // Only the request is kept, as ["ConnectCamera", serialNumber, index] in calls; no connection
    // state changes and no signal but callsChanged follows.
    Q_INVOKABLE void ConnectCamera(const QString& serialNumber, int index) {
        Record(QStringLiteral("ConnectCamera"), {serialNumber, index});
    }
    Q_INVOKABLE bool DisconnectCamera(int index) {
        // Succeeds whatever the index; unlike LoadConfigSettings it does not ask Answer, so
        // setAnswer cannot make it fail.
        Record(QStringLiteral("DisconnectCamera"), {index});
        return true;
    }
    Q_INVOKABLE void ChangeCameraBinning(int binning, int binningModeX, int binningModeY) {
        Record(QStringLiteral("ChangeCameraBinning"), {binning, binningModeX, binningModeY});
    }
    Q_INVOKABLE void ChangeCameraRoi(int x, int y, int width, int height) {
        Record(QStringLiteral("ChangeCameraRoi"), {x, y, width, height});
    }
    Q_INVOKABLE bool LoadConfigSettings(const QString& name) {
        Record(QStringLiteral("LoadConfigSettings"), {name});
        // True unless the test chose otherwise: after setAnswer("LoadConfigSettings", false) each
        // load fails. Either way loadedSettingsName stays and settingsLoaded is not sent; a test
        // gets both by writing a new name to the property.
        return Answer(QStringLiteral("LoadConfigSettings"), true).toBool();
    }
    Q_INVOKABLE void SaveConfigSettings() { Record(QStringLiteral("SaveConfigSettings")); }
    // Both overloads record the same name; callsOf("SaveConfigSettings") tells them apart by the
    // arguments, [] for the plain one and [name] for this one.
    Q_INVOKABLE void SaveConfigSettings(const QString& name) { Record(QStringLiteral("SaveConfigSettings"), {name}); }
    Q_INVOKABLE void RemoveConfigSetting(const QString& name) { Record(QStringLiteral("RemoveConfigSetting"), {name}); }
    Q_INVOKABLE void SaveLayoutPreset(const QString& name, const QStringList& windows, const QVariantList& positions,
                                      const QVariantList& sizes) {
        // Each list is kept as one argument, so this overload records four arguments however many
        // windows there are, and the one below records one.
        Record(QStringLiteral("SaveLayoutPreset"), {name, windows, positions, sizes});
    }
    Q_INVOKABLE void SaveLayoutPreset(const QString& name) { Record(QStringLiteral("SaveLayoutPreset"), {name}); }
    // Loads as Backend does: the name becomes the loaded preset, the loaded lists are
    // what setAnswer gave for the three getters, then the news.
    Q_INVOKABLE void LoadLayoutPreset(const QString& name) {
        Record(QStringLiteral("LoadLayoutPreset"), {name});
        loadedLayoutPreset = name;
        // Sent on each call, even when the same preset is loaded again, where a write through the
        // property would stay silent. The name is set before it, because bindings on
        // loadedLayoutPreset read it during this signal.
        emit layoutPresetLoaded(name);
    }
    Q_INVOKABLE void RemoveLayoutPreset(const QString& name) { Record(QStringLiteral("RemoveLayoutPreset"), {name}); }
    Q_INVOKABLE bool RenameLayoutPreset(const QString& before, const QString& after) {
        Record(QStringLiteral("RenameLayoutPreset"), {before, after});
        return true;
    }
    Q_INVOKABLE QString GetLayoutPresetDefaultName() { return QStringLiteral("default"); }
    Q_INVOKABLE QStringList GetLoadedLayoutPresetWindowNameList() {
        // Not recorded, and empty until setAnswer gives a list under this method's name. The
        // position and size getters below work the same way, and nothing checks that the three
        // lists have equal lengths.
        return Answer(QStringLiteral("GetLoadedLayoutPresetWindowNameList"), QStringList()).toStringList();
    }
    Q_INVOKABLE QVariantList GetLoadedLayoutPresetPositionList() {
        return Answer(QStringLiteral("GetLoadedLayoutPresetPositionList"), QVariantList()).toList();
    }
    Q_INVOKABLE QVariantList GetLoadedLayoutPresetSizeList() {
        return Answer(QStringLiteral("GetLoadedLayoutPresetSizeList"), QVariantList()).toList();
    }
    // The loaded settings' GUI values: what setAnswer("GUI/" + key) gave or the views
    // stored, undefined otherwise.
    Q_INVOKABLE QVariant GetConfigSettingsGUIValue(const QString& name, const QString& type, const QString& key) {
        Record(QStringLiteral("GetConfigSettingsGUIValue"), {name, type, key});
        // Only key picks the value; name and type are just recorded. The prefix keeps settings
        // apart from answers stored under method names.
        return Answer(QStringLiteral("GUI/") + key, QVariant());
    }
    Q_INVOKABLE void AddConfigSettingsGUIKeyValue(const QString& name, const QString& key, const QVariant& value) {
        Record(QStringLiteral("AddConfigSettingsGUIKeyValue"), {name, key, value});
        // Makes later reads see the value: after storing 2 under "zoom" for "default", a read of
        // "zoom" gives 2 for any settings name. fakeReset does not forget it.
        setAnswer(QStringLiteral("GUI/") + key, value);
    }
    // The three optimization calls are only recorded: autoExposure and autoGain do not move and
    // endExposureOptimization is not sent, so a test does that itself to play the program's part.
    Q_INVOKABLE void StartExposureOptimized() { Record(QStringLiteral("StartExposureOptimized")); }
    Q_INVOKABLE void StartGainOptimized() { Record(QStringLiteral("StartGainOptimized")); }
    Q_INVOKABLE void StopBrightnessOptimized() { Record(QStringLiteral("StopBrightnessOptimized")); }
    Q_INVOKABLE void ResetNoiseReductionSettings() { Record(QStringLiteral("ResetNoiseReductionSettings")); }
    Q_INVOKABLE void ResetProfilingSettings() { Record(QStringLiteral("ResetProfilingSettings")); }
    Q_INVOKABLE void ResetServerSettings() { Record(QStringLiteral("ResetServerSettings")); }
    Q_INVOKABLE void SaveExternalStreamSdpFile(const QString& name, const QString& path) {
        Record(QStringLiteral("SaveExternalStreamSdpFile"), {name, path});
    }
    Q_INVOKABLE bool SwitchAppToHalometer(bool connect_device, bool start_streaming) {
        Record(QStringLiteral("SwitchAppToHalometer"), {connect_device, start_streaming});
        return true;
    }
    Q_INVOKABLE void SwitchAppToAutoAlignHistoryViewer() {
        Record(QStringLiteral("SwitchAppToAutoAlignHistoryViewer"));
    }
    Q_INVOKABLE void StartCameraStreaming() { Record(QStringLiteral("StartCameraStreaming")); }
    Q_INVOKABLE void StopCameraStreaming() { Record(QStringLiteral("StopCameraStreaming")); }
    Q_INVOKABLE void ResetAllModelData() { Record(QStringLiteral("ResetAllModelData")); }
    Q_INVOKABLE void CaptureRawImage(const QUrl& full_path) { Record(QStringLiteral("CaptureRawImage"), {full_path}); }
    Q_INVOKABLE void CaptureProfiledImage(const QUrl& full_path) {
        Record(QStringLiteral("CaptureProfiledImage"), {full_path});
    }
    // The database: the recorded times and sizes are the fake ones; the time range
    // and the maximum size are stored as they are set.
    Q_INVOKABLE void ViewHistory() { Record(QStringLiteral("ViewHistory")); }
    Q_INVOKABLE void SetHistoryViewTimeRange(const QDateTime& start, const QDateTime& end) {
        Record(QStringLiteral("SetHistoryViewTimeRange"), {start, end});
        // Both ends are stored before the first signal, so a handler sees the new range whole, not
        // a new start with an old end. isHistoryViewMode is left as it was.
        historyViewStartTime = start;
        historyViewEndTime = end;
        emit historyViewStartTimeChanged();
        emit historyViewEndTimeChanged();
    }
    Q_INVOKABLE void RemoveHistory(const QDateTime& start, const QDateTime& end) {
        Record(QStringLiteral("RemoveHistory"), {start, end});
    }
    Q_INVOKABLE void ExportHistoryToCsv(const QDateTime& start, const QDateTime& end, const QUrl& path) {
        Record(QStringLiteral("ExportHistoryToCsv"), {start, end, path});
    }
    Q_INVOKABLE QDateTime GetFirstRecordedTime() { return fakeFirstRecorded; }
    Q_INVOKABLE QDateTime GetLastRecordedTime() { return fakeLastRecorded; }
    Q_INVOKABLE double GetDatabaseCurrentBytes() { return fakeCurrentBytes; }
    Q_INVOKABLE double GetDatabaseMaximumSizeBytes() { return fakeMaximumBytes; }
    Q_INVOKABLE bool SetDatabaseMaximumSizeBytes(double bytes) {
        Record(QStringLiteral("SetDatabaseMaximumSizeBytes"), {bytes});
        // Kept to the byte: 10000 reads back as 10000, whereas BeamDataContainer works in whole
        // pages. A size below fakeCurrentBytes is accepted too.
        fakeMaximumBytes = bytes;
        return true;
    }
    Q_INVOKABLE void CopyDatabaseFileAs(const QUrl& path) { Record(QStringLiteral("CopyDatabaseFileAs"), {path}); }
    Q_INVOKABLE void LoadDatabaseFile(const QUrl& path) { Record(QStringLiteral("LoadDatabaseFile"), {path}); }

signals:
    // Signals that belong to no property, such as this one, startBusyWork or errorMessageInvoked,
    // are sent by no method here; a test emits them to play the program.
    void delegateQmlStartCameraStreaming();
    void delegateQmlStopCameraStreaming();
    void delegateQmlOpenAddNewSettings();
    void databaseListChanged();
    void availableSettingsNameListChanged(QStringList list);
    void availableLayoutPresetListChanged(QStringList list);
    void layoutPresetLoaded(QString preset);
    // Doubles as the notifier of loadedSettingsName: writing "bench" over "default" sends
    // settingsLoaded("bench"), and writing the same name again sends nothing.
    void settingsLoaded(QString name);
    void settingsSaved(QString name);
    // A notifier with a parameter gets the new value on a property write. ContractBreaks matches
    // signals by name alone, so the parameter list has to be kept in step with Backend by hand.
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
    void autoExposureChanged(bool autoExposure);
    void autoGainChanged(bool autoGain);
    void startExposureOptimization();
    void endExposureOptimization();
    void historyViewStartTimeChanged();
    void historyViewEndTimeChanged();
    void openExternalUrl(QUrl url);
    void databaseAutoRemoveEnabledChanged();
    void serverAutoRunChanged();
    void externalStreamRawAutoRunChanged();
    void externalStreamProfiledAutoRunChanged();
};
