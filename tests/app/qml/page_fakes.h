#pragma once
// Recording stand-ins for `backend`, `server` and `pipes` (QML methods cannot
// be named in upper camel case, so these fakes are C++). Every slot the
// pages call appends [name, arguments...] to `fakeCalls`. Names starting
// with "fake" are the test's own; every other name must exist on the real
// class (see Contract).
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

// What each fake records.
class FakeCallLog : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList fakeCalls MEMBER fakeCalls NOTIFY fakeCallsChanged)

public:
    Q_INVOKABLE void fakeClearCalls() {
        fakeCalls.clear();
        emit fakeCallsChanged();
    }

signals:
    void fakeCallsChanged();

protected:
    void Record(const QVariantList& call) {
        fakeCalls.append(QVariant(call));
        emit fakeCallsChanged();
    }

private:
    QVariantList fakeCalls;
};

// `backend`: `fakeCameras` is what GetAvailableCameraInfo returns; the
// database slots answer from the `fake...` recorded times and sizes, and
// SetHistoryViewTimeRange and SetDatabaseMaximumSizeBytes store what they get.

class FakeBackend : public FakeCallLog {
    Q_OBJECT
    Q_PROPERTY(QVariantList fakeCameras MEMBER fakeCameras)
    Q_PROPERTY(int fakeListings MEMBER fakeListings)
    Q_PROPERTY(QString loadedSettingsName MEMBER loadedSettingsName CONSTANT)
    Q_PROPERTY(bool autoExposure MEMBER autoExposure NOTIFY autoExposureChanged)
    Q_PROPERTY(bool autoGain MEMBER autoGain NOTIFY autoGainChanged)
    Q_PROPERTY(bool isHistoryViewMode MEMBER isHistoryViewMode NOTIFY isHistoryViewModeChanged)
    Q_PROPERTY(bool realMetric MEMBER realMetric NOTIFY realMetricChanged)
    Q_PROPERTY(bool ellipseMetricToDegree MEMBER ellipseMetricToDegree NOTIFY ellipseMetricToDegreeChanged)
    Q_PROPERTY(double pixelScale MEMBER pixelScale NOTIFY pixelScaleChanged)
    Q_PROPERTY(int modelTimeRangeIndex MEMBER modelTimeRangeIndex NOTIFY modelTimeRangeIndexChanged)
    Q_PROPERTY(bool serverAutoRun MEMBER serverAutoRun NOTIFY serverAutoRunChanged)
    Q_PROPERTY(bool externalStreamRawAutoRun MEMBER externalStreamRawAutoRun NOTIFY externalStreamRawAutoRunChanged)
    Q_PROPERTY(bool externalStreamProfiledAutoRun MEMBER externalStreamProfiledAutoRun NOTIFY
                   externalStreamProfiledAutoRunChanged)
    Q_PROPERTY(QStringList databaseStartTimeList MEMBER databaseStartTimeList NOTIFY databaseListChanged)
    Q_PROPERTY(QStringList databaseEndTimeList MEMBER databaseEndTimeList NOTIFY databaseListChanged)
    Q_PROPERTY(QDateTime historyViewStartTime MEMBER historyViewStartTime NOTIFY historyViewStartTimeChanged)
    Q_PROPERTY(QDateTime historyViewEndTime MEMBER historyViewEndTime NOTIFY historyViewEndTimeChanged)
    Q_PROPERTY(bool databaseAutoRemoveEnabled MEMBER databaseAutoRemoveEnabled NOTIFY databaseAutoRemoveEnabledChanged)
    Q_PROPERTY(QDateTime fakeFirstRecorded MEMBER fakeFirstRecorded)
    Q_PROPERTY(QDateTime fakeLastRecorded MEMBER fakeLastRecorded)
    Q_PROPERTY(double fakeCurrentBytes MEMBER fakeCurrentBytes)
    Q_PROPERTY(double fakeMaximumBytes MEMBER fakeMaximumBytes)

public:
    Q_INVOKABLE QVariantList GetAvailableCameraInfo() {
        ++fakeListings;
        return fakeCameras;
    }
    Q_INVOKABLE void ConnectCamera(const QString& serialNumber, int index) {
        Record({QStringLiteral("ConnectCamera"), serialNumber, index});
    }
    Q_INVOKABLE void ChangeCameraBinning(int binning, int binningModeX, int binningModeY) {
        Record({QStringLiteral("ChangeCameraBinning"), binning, binningModeX, binningModeY});
    }
    Q_INVOKABLE void ChangeCameraRoi(int x, int y, int width, int height) {
        Record({QStringLiteral("ChangeCameraRoi"), x, y, width, height});
    }
    Q_INVOKABLE void SaveConfigSettings(const QString& name) { Record({QStringLiteral("SaveConfigSettings"), name}); }
    Q_INVOKABLE void StartExposureOptimized() { Record({QStringLiteral("StartExposureOptimized")}); }
    Q_INVOKABLE void StartGainOptimized() { Record({QStringLiteral("StartGainOptimized")}); }
    Q_INVOKABLE void StopBrightnessOptimized() { Record({QStringLiteral("StopBrightnessOptimized")}); }
    Q_INVOKABLE void ResetNoiseReductionSettings() { Record({QStringLiteral("ResetNoiseReductionSettings")}); }
    Q_INVOKABLE void ResetProfilingSettings() { Record({QStringLiteral("ResetProfilingSettings")}); }
    Q_INVOKABLE void ResetServerSettings() { Record({QStringLiteral("ResetServerSettings")}); }
    Q_INVOKABLE void SaveExternalStreamSdpFile(const QString& name, const QString& path) {
        Record({QStringLiteral("SaveExternalStreamSdpFile"), name, path});
    }
    Q_INVOKABLE void ExportHistoryToCsv(const QDateTime& start, const QDateTime& end, const QUrl& path) {
        Record({QStringLiteral("ExportHistoryToCsv"), start, end, path});
    }
    Q_INVOKABLE void ViewHistory() { Record({QStringLiteral("ViewHistory")}); }
    Q_INVOKABLE void SwitchAppToAutoAlignHistoryViewer() {
        Record({QStringLiteral("SwitchAppToAutoAlignHistoryViewer")});
    }
    Q_INVOKABLE void SetHistoryViewTimeRange(const QDateTime& start, const QDateTime& end) {
        Record({QStringLiteral("SetHistoryViewTimeRange"), start, end});
        historyViewStartTime = start;
        historyViewEndTime = end;
        emit historyViewStartTimeChanged();
        emit historyViewEndTimeChanged();
    }
    Q_INVOKABLE void RemoveHistory(const QDateTime& start, const QDateTime& end) {
        Record({QStringLiteral("RemoveHistory"), start, end});
    }
    Q_INVOKABLE QDateTime GetFirstRecordedTime() { return fakeFirstRecorded; }
    Q_INVOKABLE QDateTime GetLastRecordedTime() { return fakeLastRecorded; }
    Q_INVOKABLE double GetDatabaseCurrentBytes() { return fakeCurrentBytes; }
    Q_INVOKABLE double GetDatabaseMaximumSizeBytes() { return fakeMaximumBytes; }
    Q_INVOKABLE bool SetDatabaseMaximumSizeBytes(double bytes) {
        Record({QStringLiteral("SetDatabaseMaximumSizeBytes"), bytes});
        fakeMaximumBytes = bytes;
        return true;
    }
    Q_INVOKABLE void CopyDatabaseFileAs(const QUrl& path) { Record({QStringLiteral("CopyDatabaseFileAs"), path}); }
    Q_INVOKABLE void LoadDatabaseFile(const QUrl& path) { Record({QStringLiteral("LoadDatabaseFile"), path}); }
    // The run list as "yyyyMMddhhmmsszzz" texts, announced once.
    Q_INVOKABLE void fakeSetRuns(const QStringList& starts, const QStringList& ends) {
        databaseStartTimeList = starts;
        databaseEndTimeList = ends;
        emit databaseListChanged();
    }
    Q_INVOKABLE void fakeReset() {
        fakeClearCalls();
        fakeSetRuns({}, {});
        historyViewStartTime = historyViewEndTime = QDateTime();
        emit historyViewStartTimeChanged();
        emit historyViewEndTimeChanged();
        isHistoryViewMode = false;
        emit isHistoryViewModeChanged(false);
        fakeListings = 0;
        serverAutoRun = false;
        autoExposure = false;
        autoGain = false;
        emit autoExposureChanged(false);
        emit autoGainChanged(false);
        emit serverAutoRunChanged();
    }

signals:
    void autoExposureChanged(bool autoExposure);
    void autoGainChanged(bool autoGain);
    void serverAutoRunChanged();
    void isHistoryViewModeChanged(bool mode);
    void realMetricChanged(bool flag);
    void ellipseMetricToDegreeChanged(bool flag);
    void pixelScaleChanged(double factor);
    void modelTimeRangeIndexChanged(int index);
    void externalStreamRawAutoRunChanged();
    void externalStreamProfiledAutoRunChanged();
    void databaseListChanged();
    void historyViewStartTimeChanged();
    void historyViewEndTimeChanged();
    void databaseAutoRemoveEnabledChanged();

private:
    QVariantList fakeCameras;
    int fakeListings = 0;
    bool autoExposure = false;
    bool autoGain = false;
    bool isHistoryViewMode = false;
    bool realMetric = false;
    bool ellipseMetricToDegree = false;
    double pixelScale = 1.0;
    int modelTimeRangeIndex = 0;
    bool serverAutoRun = false;
    bool externalStreamRawAutoRun = false;
    bool externalStreamProfiledAutoRun = false;
    QString loadedSettingsName = QStringLiteral("default");
    QStringList databaseStartTimeList, databaseEndTimeList;
    QDateTime historyViewStartTime, historyViewEndTime;
    bool databaseAutoRemoveEnabled = false;
    QDateTime fakeFirstRecorded, fakeLastRecorded;
    double fakeCurrentBytes = 0;
    double fakeMaximumBytes = 2147483648.0;
};

// `server`: Start stores the address and the port and runs.
class FakeServer : public FakeCallLog {
    Q_OBJECT
    Q_PROPERTY(QString ip MEMBER ip NOTIFY ipChanged)
    Q_PROPERTY(int port MEMBER port NOTIFY portChanged)
    Q_PROPERTY(bool running MEMBER running NOTIFY runningChanged)

public:
    Q_INVOKABLE void Start(const QString& ip, int port) {
        Record({QStringLiteral("Start"), ip, port});
        this->ip = ip;
        this->port = port;
        running = true;
        emit ipChanged();
        emit portChanged();
        emit runningChanged();
    }
    Q_INVOKABLE void Stop() {
        Record({QStringLiteral("Stop")});
        running = false;
        emit runningChanged();
    }

signals:
    void ipChanged();
    void portChanged();
    void runningChanged();

private:
    QString ip = QStringLiteral("127.0.0.1");
    int port = 50051;
    bool running = false;
};

// `pipes`: the network values of "Raw" and "Profiled"; Start and Stop only
// record, the test emits started and stopped.
class FakePipes : public FakeCallLog {
    Q_OBJECT

public:
    Q_INVOKABLE QString GetNetworkIpAddress(const QString&) { return QStringLiteral("127.0.0.1"); }
    Q_INVOKABLE int GetNetworkPort(const QString& name) { return name == QLatin1String("Raw") ? 24576 : 24578; }
    Q_INVOKABLE int GetNetworkMtu(const QString&) { return 1316; }
    // Half size, as the settings start the pipes.
    Q_INVOKABLE int GetSourceDownscaleLevel(const QString&) { return 1; }
    Q_INVOKABLE void SetNetworkIpAddress(const QString& name, const QString& ip) {
        Record({QStringLiteral("SetNetworkIpAddress"), name, ip});
    }
    Q_INVOKABLE void SetNetworkPort(const QString& name, int port) {
        Record({QStringLiteral("SetNetworkPort"), name, port});
    }
    Q_INVOKABLE void SetNetworkMtu(const QString& name, int mtu) {
        Record({QStringLiteral("SetNetworkMtu"), name, mtu});
    }
    Q_INVOKABLE void SetSourceDownscaleLevel(const QString& name, int level) {
        Record({QStringLiteral("SetSourceDownscaleLevel"), name, level});
    }
    Q_INVOKABLE bool IsRunning(const QString& name) { return fakeRunning.contains(name); }
    Q_INVOKABLE bool Start(const QString& name, const QString& ip, int port) {
        Record({QStringLiteral("Start"), name, ip, port});
        return true;
    }
    Q_INVOKABLE void Stop(const QString& name) { Record({QStringLiteral("Stop"), name}); }
    Q_INVOKABLE void fakeSetRunning(const QString& name, bool running) {
        if (running) {
            fakeRunning.append(name);
            emit started(name);
        } else {
            fakeRunning.removeAll(name);
            emit stopped(name);
        }
    }

signals:
    void started(QString name);
    void stopped(QString name);
    void ipChanged(QString name, QString ip);
    void portChanged(QString name, int port);
    void mtuChanged(QString name, int mtu);
    void sourceDownscaleLevelChanged(QString name, int downscale);

private:
    QStringList fakeRunning;
};
