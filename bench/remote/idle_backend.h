/*
 * Satisfies the backend interface with fixed answers, so the measurement service can run without
 * the application behind it. The class holds no state: getters return constants, and setters and
 * commands discard their arguments. Calls can therefore come in any order without influencing each
 * other.
 */
#pragma once
// The application object as the benchmark's measurement service sees it: no
// configurations, no cameras of its own, pixels shown in pixels.

#include "app/remote/backend_access.h"

class IdleBackend : public BackendAccess {
public:
    bool realMetric() const override { return false; }
    // Neutral factor: a length of 250 pixels times 1.0 stays 250.
    double pixelScale() const override { return 1.0; }
    bool ellipseMetricToDegree() const override { return false; }
    void ResetAllModelData() override {}
    QString productType() const override { return {}; }
    QStringList GetAvailableSettingsNameList() override { return {}; }
    QString GetLoadedSettingsName() override { return {}; }
    // Fails for any name, in keeping with the empty list of settings above.
    bool LoadConfigSettings(QString, bool) override { return false; }
    void SaveConfigSettings() override {}
    void SaveConfigSettings(QString) override {}
    void RemoveConfigSetting(QString) override {}
    QVariantList GetAvailableCameraInfo() override { return {}; }
    // Connecting through the backend fails; the benchmark opens its camera through the rig and
    // passes it to the service's Init.
    bool ConnectCamera(QString, int, bool) override { return false; }
    bool ConnectLastCameras() override { return false; }
    void DisconnectAllCameras() override {}
    bool GetExternalStreamRawAutoRun() override { return false; }
    bool GetExternalStreamProfiledAutoRun() override { return false; }
    void SetExternalStreamRawAutoRun(bool) override {}
    void SetExternalStreamProfiledAutoRun(bool) override {}
    bool isHistoryViewMode() const override { return false; }
    bool autoExposure() const override { return false; }
    bool autoGain() const override { return false; }
    int modelTimeRangeIndex() const override { return 0; }
    void SetRealMetric(bool) override {}
    void SetEllipseMetricToDegree(bool) override {}
    // The value is dropped: after SetPixelScale(2.5), pixelScale() still returns 1.0.
    void SetPixelScale(double) override {}
    void SetModelTimeRangeIndex(int) override {}
    int StartExposureOptimized() override { return 1; }
    int StartGainOptimized() override { return 1; }
    void StopBrightnessOptimized() override {}
    void RequestStartCameraStreaming() override {}
    void RequestStopCameraStreaming() override {}
    // Null for every name, so a caller has to check the result before using it.
    QObject* FindQmlObject(const QString&) override { return nullptr; }
};
