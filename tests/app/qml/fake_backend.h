#pragma once
// A recording stand-in for `backend` (QML methods cannot be named in upper
// camel case, so the fake is C++). Every slot the pages call appends
// [name, arguments...] to `fakeCalls`; `fakeCameras` is what
// GetAvailableCameraInfo returns. Names starting with "fake" are the test's
// own; every other name must exist on the real Backend (see Contract).
#include <QObject>
#include <QString>
#include <QVariantList>

class FakeBackend : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList fakeCalls MEMBER fakeCalls NOTIFY fakeCallsChanged)
    Q_PROPERTY(QVariantList fakeCameras MEMBER fakeCameras)
    Q_PROPERTY(int fakeListings MEMBER fakeListings)
    Q_PROPERTY(QString loadedSettingsName MEMBER loadedSettingsName CONSTANT)
    Q_PROPERTY(bool autoExposure MEMBER autoExposure NOTIFY autoExposureChanged)
    Q_PROPERTY(bool autoGain MEMBER autoGain NOTIFY autoGainChanged)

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
    Q_INVOKABLE void fakeReset() {
        fakeCalls.clear();
        fakeListings = 0;
        autoExposure = false;
        autoGain = false;
        emit autoExposureChanged(false);
        emit autoGainChanged(false);
        emit fakeCallsChanged();
    }

signals:
    void fakeCallsChanged();
    void autoExposureChanged(bool autoExposure);
    void autoGainChanged(bool autoGain);

private:
    void Record(const QVariantList& call) {
        fakeCalls.append(QVariant(call));
        emit fakeCallsChanged();
    }

    QVariantList fakeCalls;
    QVariantList fakeCameras;
    int fakeListings = 0;
    bool autoExposure = false;
    bool autoGain = false;
    QString loadedSettingsName = QStringLiteral("default");
};
