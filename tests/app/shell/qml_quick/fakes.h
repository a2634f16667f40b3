#pragma once
// Recording fakes of the context properties the QML files use (`backend` is the
// QML suites' one FakeBackend). Each fake declares, in its own class, exactly the
// names of the real class it stands for; FakeRecorder, their base, holds what only
// the tests use (the calls made, the answers to give), which the name check
// (tests/app/support/qml_contract.h) leaves out.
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
#include "tests/app/support/fake_backend.h"
#include "tests/app/support/fake_recorder.h"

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
    // What the device page shows.
    Q_PROPERTY(double exposureMin MEMBER exposureMin NOTIFY exposureRangeChanged)
    Q_PROPERTY(double exposureMax MEMBER exposureMax NOTIFY exposureRangeChanged)
    Q_PROPERTY(double gainMin MEMBER gainMin NOTIFY gainRangeChanged)
    Q_PROPERTY(double gainMax MEMBER gainMax NOTIFY gainRangeChanged)
    Q_PROPERTY(double fps MEMBER fps NOTIFY fpsChanged)
    Q_PROPERTY(double fpsMax MEMBER fpsMax NOTIFY fpsRangeChanged)
    Q_PROPERTY(bool triggerMode MEMBER triggerMode NOTIFY triggerModeChanged)
    Q_PROPERTY(int triggerActivation MEMBER triggerActivation NOTIFY triggerActivationChanged)
    Q_PROPERTY(bool optoStrobeOutputEnabled MEMBER optoStrobeOutputEnabled NOTIFY optoStrobeOutputEnabledChanged)
    Q_PROPERTY(bool voltageExternalEnabled MEMBER voltageExternalEnabled NOTIFY voltageExternalEnabledChanged)
    Q_PROPERTY(int sensorWidth MEMBER sensorWidth NOTIFY sensorWidthChanged)
    Q_PROPERTY(int sensorHeight MEMBER sensorHeight NOTIFY sensorHeightChanged)
    Q_PROPERTY(int roiOffsetX MEMBER roiOffsetX NOTIFY roiOffsetXChanged)
    Q_PROPERTY(int roiOffsetY MEMBER roiOffsetY NOTIFY roiOffsetYChanged)
    Q_PROPERTY(int roiWidth MEMBER roiWidth NOTIFY roiWidthChanged)
    Q_PROPERTY(int roiHeight MEMBER roiHeight NOTIFY roiHeightChanged)
    Q_PROPERTY(int roiWidthMin MEMBER roiWidthMin NOTIFY roiWidthRangeChanged)
    Q_PROPERTY(int roiHeightMin MEMBER roiHeightMin NOTIFY roiHeightRangeChanged)
    Q_PROPERTY(int binningMin MEMBER binningMin NOTIFY binningRangeChanged)
    Q_PROPERTY(int binningMax MEMBER binningMax NOTIFY binningRangeChanged)
    Q_PROPERTY(int binningModeX MEMBER binningModeX NOTIFY binningModeXChanged)
    Q_PROPERTY(int binningModeY MEMBER binningModeY NOTIFY binningModeYChanged)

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
    void binningModeXChanged();
    void binningModeYChanged();
    void exposureRangeChanged();
    void fpsChanged();
    void fpsRangeChanged();
    void gainRangeChanged();
    void optoStrobeOutputEnabledChanged();
    void roiHeightChanged();
    void roiHeightRangeChanged();
    void roiOffsetXChanged();
    void roiOffsetYChanged();
    void roiWidthChanged();
    void roiWidthRangeChanged();
    void sensorHeightChanged();
    void sensorWidthChanged();
    void triggerActivationChanged();
    void triggerModeChanged();
    void voltageExternalEnabledChanged();
    void binningRangeChanged();
};

// `profiler1`: no picture, and a real data model of its own (no database)
// that tests fill with results.
class FakeProfiler : public FakeRecorder {
    Q_OBJECT
    Q_PROPERTY(std::shared_ptr<mirstad_sdk::MetaImage> image MEMBER image NOTIFY imageChanged)
    Q_PROPERTY(mirstad_sdk::BeamDataModel* model READ model NOTIFY modelChanged)
    Q_PROPERTY(double clipLevel MEMBER clipLevel NOTIFY clipLevelChanged)
    Q_PROPERTY(bool firstOrderMomentOnly MEMBER firstOrderMomentOnly NOTIFY firstOrderMomentOnlyChanged)
    Q_PROPERTY(int averageCount MEMBER averageCount NOTIFY averageCountChanged)
    Q_PROPERTY(double realFps MEMBER realFps NOTIFY realFpsChanged)
    Q_PROPERTY(bool beamClipped MEMBER beamClipped NOTIFY beamClippedChanged)
    Q_PROPERTY(int beamSensorWidth MEMBER beamSensorWidth NOTIFY beamSensorWidthChanged)
    Q_PROPERTY(int beamSensorHeight MEMBER beamSensorHeight NOTIFY beamSensorHeightChanged)
    // What the analysis pages show.
    Q_PROPERTY(double sensorThreshold MEMBER sensorThreshold NOTIFY sensorThresholdChanged)
    Q_PROPERTY(double ipX MEMBER ipX NOTIFY ipXChanged)
    Q_PROPERTY(double ipY MEMBER ipY NOTIFY ipYChanged)
    Q_PROPERTY(bool lowpassFilterEnabled MEMBER lowpassFilterEnabled NOTIFY lowpassFilterEnabledChanged)
    Q_PROPERTY(bool backgroundRemovalEnabled MEMBER backgroundRemovalEnabled NOTIFY backgroundRemovalEnabledChanged)
    Q_PROPERTY(double backgroundRemovalFactor MEMBER backgroundRemovalFactor NOTIFY backgroundRemovalFactorChanged)
    Q_PROPERTY(bool medianFilterEnabled MEMBER medianFilterEnabled NOTIFY medianFilterEnabledChanged)
    Q_PROPERTY(int medianFilterKernelSize MEMBER medianFilterKernelSize NOTIFY medianFilterKernelSizeChanged)
    Q_PROPERTY(bool thresholdEnabled MEMBER thresholdEnabled NOTIFY thresholdEnabledChanged)
    Q_PROPERTY(double thresholdGaussianSigma MEMBER thresholdGaussianSigma NOTIFY thresholdGaussianSigmaChanged)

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
    void modelChanged();
    void backgroundRemovalEnabledChanged();
    void backgroundRemovalFactorChanged();
    void ipXChanged();
    void ipYChanged();
    void lowpassFilterEnabledChanged();
    void medianFilterEnabledChanged();
    void medianFilterKernelSizeChanged();
    void sensorThresholdChanged();
    void thresholdEnabledChanged();
    void thresholdGaussianSigmaChanged();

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
    // The test sets the three, then emits `changed` as the real log does once an
    // entry is complete.
    Q_PROPERTY(QDateTime time READ time WRITE setTime NOTIFY changed)
    Q_PROPERTY(QString type READ type WRITE setType NOTIFY changed)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY changed)
    Q_PROPERTY(QString saveDir MEMBER saveDir NOTIFY saveDirChanged)
    Q_PROPERTY(QString saveFile MEMBER saveFile NOTIFY saveFileChanged)

public:
    QString saveDir = QStringLiteral("/home/halo/logs");
    QString saveFile = QStringLiteral("/home/halo/logs/20261217.log");

    QDateTime time() const { return time_; }
    QString type() const { return type_; }
    QString message() const { return message_; }
    void setTime(const QDateTime& time) { time_ = time; }
    void setType(const QString& type) { type_ = type; }
    void setMessage(const QString& message) { message_ = message; }

signals:
    void changed(QDateTime time, QString type, QString message);
    void saveDirChanged();
    void saveFileChanged();

private:
    QDateTime time_;
    QString type_;
    QString message_;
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

// A backend fake with the three faults the name check must find in a notify
// signal: a notifier the real property lacks (productType is constant), one the
// real class has no signal of (optionsChanged for serverAutoRun), and none where
// the real property notifies (loadedSettingsName, on settingsLoaded).
class FakeBackendWithStrayNotifiers : public FakeBackend {
    Q_OBJECT
    Q_PROPERTY(QString productType MEMBER productType NOTIFY productTypeChanged)
    Q_PROPERTY(bool serverAutoRun MEMBER serverAutoRun NOTIFY optionsChanged)
    Q_PROPERTY(QString loadedSettingsName MEMBER loadedSettingsName CONSTANT)

signals:
    void productTypeChanged();
    void optionsChanged();
};
