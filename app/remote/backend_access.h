#pragma once
// BackendAccess: what the remote services need of the application object.
// Remote access sits below the shell, so the services reach `Backend` only
// through this interface, which `Backend` implements; the methods carry the
// names of the application's own operations and properties.
//
// Threads: every method is called on gRPC handler threads, several at a time,
// and must be safe there; the application decides how it serialises them with
// its GUI thread.
// Failures: none thrown; a refusal is a result or the application's own log.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

class BackendAccess {
public:
    virtual ~BackendAccess() = default;

    // Shown in physical units: lengths of the beam profile are scaled by the
    // camera's pixel size times pixelScale.
    virtual bool realMetric() const = 0;
    virtual double pixelScale() const = 0;
    // The ellipse angle of the beam profile is shown in degrees.
    virtual bool ellipseMetricToDegree() const = 0;
    // Logs "Reset model data" and resets the data model of every measurement
    // table, each under its own lock.
    virtual void ResetAllModelData() = 0;

    // The product type (empty in this build); a version is shown with it.
    virtual QString productType() const = 0;

    // Stored configurations ("config/<name>" groups of "conf.ini"), under the
    // application's settings mutex. Names in the file's stored order.
    virtual QStringList GetAvailableSettingsNameList() = 0;
    // Empty when none is loaded; a plain read.
    virtual QString GetLoadedSettingsName() = 0;
    virtual bool LoadConfigSettings(QString name, bool including_server) = 0;
    // Saves the loaded configuration under its own name (nothing when none is).
    virtual void SaveConfigSettings() = 0;
    // Saves the current settings as `name` (nothing for an empty name).
    virtual void SaveConfigSettings(QString name) = 0;
    virtual void RemoveConfigSetting(QString name) = 0;

    // One CameraInfo gadget (properties alias, modelName, serialNumber) per
    // camera found, sorted by serial number read as a decimal integer.
    virtual QVariantList GetAvailableCameraInfo() = 0;
    virtual bool ConnectCamera(QString serial_number, int index, bool registering) = 0;
    virtual bool ConnectLastCameras() = 0;
    virtual void DisconnectAllCameras() = 0;

    // Whether the pipe starts whenever camera streaming starts; setting a
    // flag neither starts nor stops a pipe.
    virtual bool GetExternalStreamRawAutoRun() = 0;
    virtual bool GetExternalStreamProfiledAutoRun() = 0;
    virtual void SetExternalStreamRawAutoRun(bool flag) = 0;
    virtual void SetExternalStreamProfiledAutoRun(bool flag) = 0;

    // Values the measurement service reads and writes.
    virtual bool isHistoryViewMode() const = 0;
    // As read: true while a brightness optimisation runs or the automatic
    // exposure (gain) is on.
    virtual bool autoExposure() const = 0;
    virtual bool autoGain() const = 0;
    // The data model's time range (TimeRange of the data model).
    virtual int modelTimeRangeIndex() const = 0;
    virtual void SetRealMetric(bool flag) = 0;
    virtual void SetEllipseMetricToDegree(bool flag) = 0;
    virtual void SetPixelScale(double scale) = 0;
    // Rebuilds the model on the application's worker; returns at once.
    virtual void SetModelTimeRangeIndex(int index) = 0;

    // 0 started; 1 camera not connected, 2 not streaming, 3 an optimisation
    // runs already, 4 the newest result found no beam.
    virtual int StartExposureOptimized() = 0;
    virtual int StartGainOptimized() = 0;
    virtual void StopBrightnessOptimized() = 0;
    // Ask the GUI to start (stop) camera streaming: emit
    // delegateQmlStartCameraStreaming (delegateQmlStopCameraStreaming), whose
    // QML handlers run on the GUI thread; return at once.
    virtual void RequestStartCameraStreaming() = 0;
    virtual void RequestStopCameraStreaming() = 0;

    // The main window's image view (object name "imaging"), searched
    // recursively below the QML engine's first root object; null when there is
    // no window or no such item. Called on the GUI thread only.
    virtual QObject* FindQmlObject(const QString& name) = 0;
};
