#pragma once
// mirstad_sdk::TavricCamera: the application's camera, one object per camera
// channel over one opened Pellix::IDevice (QML's cam1). Every setting is a GenApi
// feature of the device's remote node map, read and written by name through the
// node accessors below; the object caches only the trigger mode.
//
// Node access rule (every accessor, in this order): not connected, or the device
// released -> the default, silently; no device -> "<prefix><name> failed: Camera
// is not specified." logged critical; the device reports itself disconnected ->
// "Camera <Accessor> ' <name> ' failed: Device connection lost" logged critical
// and deviceLostExceptionThrown("") emitted (connected stays true); otherwise the
// SDK node helper on GetNodeMap(). A standard or GenICam exception is logged
// critical with its text; no exception leaves an accessor.
//
// Threads: the object lives on the GUI thread; slots and accessors are called
// from the GUI thread, the shell's worker, the brightness search, the remote
// handlers and the object's own thread, the acquisition loop (run), which
// emits frameGrabbed and beforeStreamingFinished for direct receivers on that
// thread. connected, streaming, triggerMode and framesHeld are atomic. Only the LineSelector sequences are serialised
// (lineMutex); the line helpers take no lock, their callers hold lineMutex.
// Ownership: the device is borrowed; CameraSystem creates and destroys it and
// calls ReleaseDevice() before it does.
// Lock order: lineMutex, then nodeMutex (one node access at a time: the node
// map serialises them anyway, and callers queue here, outside the release
// guard), then a use of the release guard (every device call is one; a release
// waits only for the uses already admitted). No lock is held while a signal is
// emitted.
// Failures: none thrown; a critical log line and the accessor's default.

#include <Pellix/IDevice.h>

#include <GCBase/GCString.h>

#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "app/analysis/cv_metatypes.h"
#include "app/camera/frame_gap_counter.h"
#include "app/camera/release_guard.h"

namespace mirstad_sdk {

class TavricCamera : public QThread {
    Q_OBJECT
    Q_PROPERTY(bool connected READ GetConnected WRITE SetConnected NOTIFY connectedChanged)
    Q_PROPERTY(QString userName READ GetUserName WRITE SetUserName NOTIFY userNameChanged)
    Q_PROPERTY(QString serialNumber READ GetSerialNumber NOTIFY connectedChanged)
    Q_PROPERTY(QString modelName READ GetModelName NOTIFY connectedChanged)
    Q_PROPERTY(double exposure READ GetExposure WRITE SetExposure NOTIFY exposureChanged)
    Q_PROPERTY(double gain READ GetGain WRITE SetGain NOTIFY gainChanged)
    Q_PROPERTY(double fps READ GetFrameRate WRITE SetFrameRate NOTIFY fpsChanged)
    Q_PROPERTY(bool triggerMode READ GetTriggerMode WRITE SetTriggerMode NOTIFY triggerModeChanged)
    Q_PROPERTY(int triggerSource READ GetTriggerSource WRITE SetTriggerSource NOTIFY triggerSourceChanged)
    Q_PROPERTY(
        int triggerActivation READ GetTriggerActivation WRITE SetTriggerActivation NOTIFY triggerActivationChanged)
    Q_PROPERTY(mirstad_sdk::TavricCamera::PixelFormat pixelFormat READ GetPixelFormat WRITE SetPixelFormat NOTIFY
                   pixelFormatChanged)
    Q_PROPERTY(double physicalPixelSize READ GetPhysicalPixelSize NOTIFY physicalPixelSizeChanged)
    Q_PROPERTY(bool voltageExternalEnabled READ GetVoltageExternalEnabled WRITE SetVoltageExternalEnabled NOTIFY
                   voltageExternalEnabledChanged)
    Q_PROPERTY(bool optoStrobeOutputEnabled READ GetOptoStrobeOutputEnabled WRITE SetOptoStrobeOutputEnabled NOTIFY
                   optoStrobeOutputEnabledChanged)
    Q_PROPERTY(double exposureMin READ GetMinExposure NOTIFY exposureRangeChanged)
    Q_PROPERTY(double exposureMax READ GetMaxExposure NOTIFY exposureRangeChanged)
    Q_PROPERTY(double gainMin READ GetMinGain NOTIFY gainRangeChanged)
    Q_PROPERTY(double gainMax READ GetMaxGain NOTIFY gainRangeChanged)
    Q_PROPERTY(double fpsMin READ GetMinFrameRate NOTIFY fpsRangeChanged)
    Q_PROPERTY(double fpsMax READ GetMaxFrameRate NOTIFY fpsRangeChanged)
    Q_PROPERTY(int roiOffsetX READ GetRoiOffsetX WRITE SetOffsetX NOTIFY roiOffsetXChanged)
    Q_PROPERTY(int roiOffsetXMin READ GetMinRoiOffsetX NOTIFY roiOffsetXRangeChanged)
    Q_PROPERTY(int roiOffsetXMax READ GetMaxRoiOffsetX NOTIFY roiOffsetXRangeChanged)
    Q_PROPERTY(int roiOffsetXIncrement READ GetIncrementRoiOffsetX NOTIFY roiOffsetXIncrementChanged)
    Q_PROPERTY(int roiOffsetY READ GetRoiOffsetY WRITE SetOffsetY NOTIFY roiOffsetYChanged)
    Q_PROPERTY(int roiOffsetYMin READ GetMinRoiOffsetY NOTIFY roiOffsetYRangeChanged)
    Q_PROPERTY(int roiOffsetYMax READ GetMaxRoiOffsetY NOTIFY roiOffsetYRangeChanged)
    Q_PROPERTY(int roiOffsetYIncrement READ GetIncrementRoiOffsetY NOTIFY roiOffsetYIncrementChanged)
    Q_PROPERTY(int roiWidth READ GetRoiWidth WRITE SetWidth NOTIFY roiWidthChanged)
    Q_PROPERTY(int roiWidthMin READ GetMinRoiWidth NOTIFY roiWidthRangeChanged)
    Q_PROPERTY(int roiWidthMax READ GetMaxRoiWidth NOTIFY roiWidthRangeChanged)
    Q_PROPERTY(int roiWidthIncrement READ GetIncrementRoiWidth NOTIFY roiWidthIncrementChanged)
    Q_PROPERTY(int roiHeight READ GetRoiHeight WRITE SetHeight NOTIFY roiHeightChanged)
    Q_PROPERTY(int roiHeightMin READ GetMinRoiHeight NOTIFY roiHeightRangeChanged)
    Q_PROPERTY(int roiHeightMax READ GetMaxRoiHeight NOTIFY roiHeightRangeChanged)
    Q_PROPERTY(int roiHeightIncrement READ GetIncrementRoiHeight NOTIFY roiHeightIncrementChanged)
    Q_PROPERTY(int binning READ GetBinning WRITE SetBinning NOTIFY binningChanged)
    Q_PROPERTY(int binningMin READ GetMinBinning NOTIFY binningRangeChanged)
    Q_PROPERTY(int binningMax READ GetMaxBinning NOTIFY binningRangeChanged)
    Q_PROPERTY(int sensorWidth READ GetSensorWidth NOTIFY sensorWidthChanged)
    Q_PROPERTY(int sensorHeight READ GetSensorHeight NOTIFY sensorHeightChanged)
    Q_PROPERTY(mirstad_sdk::TavricCamera::BinningMode binningModeX READ GetBinningModeX WRITE SetBinningModeX NOTIFY
                   binningModeXChanged)
    Q_PROPERTY(mirstad_sdk::TavricCamera::BinningMode binningModeY READ GetBinningModeY WRITE SetBinningModeY NOTIFY
                   binningModeYChanged)
    Q_PROPERTY(bool isStreaming READ GetIsStreaming NOTIFY streamingChanged)

public:
    enum TriggerSource {
        TRIGGERSOURCE_UNDEFINED = -1,
        TRIGGERSOURCE_SOFTWARE = 0,
        TRIGGERSOURCE_LINE0 = 1,
        TRIGGERSOURCE_LINE2 = 3,
        TRIGGERSOURCE_LINE3 = 4,
        TRIGGERSOURCE_ACTION0 = 10,
    };
    Q_ENUM(TriggerSource)
    enum TriggerActivation {
        TRIGGERACTIVATION_UNDEFINED = -1,
        TRIGGERACTIVATION_RISINGEDGE = 0,
        TRIGGERACTIVATION_FALLINGEDGE = 1,
        TRIGGERACTIVATION_ANYEDGE = 2,
        TRIGGERACTIVATION_LEVELHIGH = 3,
        TRIGGERACTIVATION_LEVELLOW = 4,
    };
    Q_ENUM(TriggerActivation)
    enum LineSelector {
        LINESELECTOR_UNDEFINED = -1,
        LINESELECTOR_LINE0 = 0,
        LINESELECTOR_LINE1 = 1,
        LINESELECTOR_LINE2 = 2,
        LINESELECTOR_LINE3 = 3,
        LINESELECTOR_LINE4 = 4,
    };
    Q_ENUM(LineSelector)
    enum LineMode {
        LINEMODE_UNDEFINED = -1,
        LINEMODE_INPUT = 0,
        LINEMODE_OUTPUT = 1,
    };
    Q_ENUM(LineMode)
    enum PixelFormat {
        PIXELFORMAT_MONO8 = 0,
        PIXELFORMAT_MONO12 = 1,
    };
    Q_ENUM(PixelFormat)
    enum BinningMode {
        BINNINGMODE_SUM = 0,
        BINNINGMODE_AVERAGE = 1,
    };
    Q_ENUM(BinningMode)
    // Codes 1 to 3 and 10 to 12 are not assigned.
    enum LineSource {
        LINESOURCE_OFF = 0,
        LINESOURCE_EXPOSUREACTIVE = 4,
        LINESOURCE_USEROUTPUT0 = 5,
        LINESOURCE_USEROUTPUT1 = 6,
        LINESOURCE_USEROUTPUT2 = 7,
        LINESOURCE_USEROUTPUT3 = 8,
        LINESOURCE_SERIALTRANSMIT = 9,
        LINESOURCE_TIMER0ACTIVE = 13,
        LINESOURCE_COUNTER0ACTIVE = 14,
        LINESOURCE_TIMER1ACTIVE = 15,
        LINESOURCE_COUNTER1ACTIVE = 16,
    };
    Q_ENUM(LineSource)

    explicit TavricCamera(QObject* parent = nullptr);
    // Ends a running acquisition thread first; never touches the device.
    ~TavricCamera() override;

    // Node accessors (the rule in the header comment). T: bool, int64_t, double,
    // GenICam::gcstring for values; int64_t, double for Min/Max; int64_t for Inc.
    template <class T>
    T GetNodeValue(const std::string& name);
    template <class T>
    T GetNodeMin(const std::string& name);
    template <class T>
    T GetNodeMax(const std::string& name);
    template <class T>
    T GetNodeInc(const std::string& name);
    template <class T>
    void SetNodeValue(const std::string& name, const T& value);
    void ExecuteNode(const std::string& name);

    // Stores the device, announces the connection and logs the "Initial Camera
    // Info" block; a receiver's exception clears connected without a signal.
    void SetDevice(Pellix::IDevice* device);
    // A change of the flag re-announces the 31 connection values (the camera's
    // or the defaults), connectedChanged last; the same value emits nothing.
    void SetConnected(bool connected);
    // The connected flag, as the property reads it.
    bool GetConnected() const { return connected; }
    // For the device's holder before it destroys the device: marks it gone and
    // returns once the device calls already in flight have ended; calls made
    // after it began give the defaults without waiting.
    void ReleaseDevice();

    // Line helpers; callers hold lineMutex for the whole sequence.
    void SetLineSelector(LineSelector line);
    LineMode GetLineMode();
    void SetLineMode(LineMode mode);
    int GetLineSource();
    void SetLineSource(int code);

    std::atomic<bool> connected{false};
    std::atomic<bool> streaming{false};
    std::atomic<bool> triggerMode{false};
    std::atomic<bool> framesHeld{false};
    // Set by SetDevice; read for a device call only inside a use of the guard.
    std::atomic<Pellix::IDevice*> device{nullptr};
    std::mutex lineMutex;

signals:
    void exposureChanged(double exposure);
    void gainChanged(double gain);
    void fpsChanged(double fps);
    void exposureRangeChanged(double min, double max);
    void gainRangeChanged(double min, double max);
    void fpsRangeChanged(double min, double max);
    void roiOffsetXChanged(int value);
    void roiOffsetXRangeChanged(int min, int max);
    void roiOffsetXIncrementChanged(int increment);
    void roiOffsetYChanged(int value);
    void roiOffsetYRangeChanged(int min, int max);
    void roiOffsetYIncrementChanged(int increment);
    void roiWidthChanged(int value);
    void roiWidthRangeChanged(int min, int max);
    void roiWidthIncrementChanged(int increment);
    void roiHeightChanged(int value);
    void roiHeightRangeChanged(int min, int max);
    void roiHeightIncrementChanged(int increment);
    void binningChanged(int binnding);
    void binningRangeChanged(int min, int max);
    void streamingChanged(bool streaming);
    void triggerModeChanged(bool mode);
    void triggerSourceChanged(int source);
    void triggerActivationChanged(int activation);
    void frameGrabbed(cv::Mat frame);
    void streamingFailed();
    void beforeStreamingStarted();
    void beforeStreamingFinished();
    void afterStreamingFinished();
    void deviceLostExceptionThrown(QString);
    void userNameChanged(QString user_name);
    void connectedChanged(bool connected);
    void pixelFormatChanged(mirstad_sdk::TavricCamera::PixelFormat format);
    void physicalPixelSizeChanged(double pixel_size);
    void voltageExternalEnabledChanged(bool enabled);
    void optoStrobeOutputEnabledChanged(bool enabled);
    void sensorWidthChanged(int width);
    void sensorHeightChanged(int height);
    void binningModeXChanged(mirstad_sdk::TavricCamera::BinningMode mode);
    void binningModeYChanged(mirstad_sdk::TavricCamera::BinningMode mode);

public slots:
    Pellix::IDevice* GetDevice();
    QString GetModelName();
    QString GetSerialNumber();
    QString GetMacAddress();
    QString GetUserName();
    double GetMaxExposure();
    double GetMinExposure();
    double GetMaxGain();
    double GetMinGain();
    double GetExposure();
    double GetGain();
    double GetMinFrameRate();
    double GetMaxFrameRate();
    double GetFrameRate();
    int GetRoiWidth();
    int GetMaxRoiWidth();
    int GetMinRoiWidth();
    int GetIncrementRoiWidth();
    int GetRoiHeight();
    int GetMaxRoiHeight();
    int GetMinRoiHeight();
    int GetIncrementRoiHeight();
    int GetRoiOffsetX();
    int GetMaxRoiOffsetX();
    int GetIncrementRoiOffsetX();
    int GetMinRoiOffsetX();
    int GetRoiOffsetY();
    int GetMaxRoiOffsetY();
    int GetIncrementRoiOffsetY();
    int GetMinRoiOffsetY();
    int GetBinning();
    int GetMinBinning();
    int GetMaxBinning();
    int GetSensorWidth();
    int GetSensorHeight();
    bool GetIsStreaming();
    bool GetTriggerMode();
    int GetTriggerSource();
    int GetTriggerActivation();
    bool GetPtpEnable();
    QString GetPtpStatus();
    int GetAcquisitionStartMode();
    int GetStreamChannelPacketDelay();
    int GetStreamChannelFrameTransmissionDelay();
    int GetStreamChannelPacketSize();
    mirstad_sdk::TavricCamera::PixelFormat GetPixelFormat();
    double GetPhysicalPixelSize();
    bool GetVoltageExternalEnabled();
    bool GetOptoStrobeOutputEnabled();
    mirstad_sdk::TavricCamera::BinningMode GetBinningModeX();
    mirstad_sdk::TavricCamera::BinningMode GetBinningModeY();
    // Start: StartStream on the caller's thread, then the acquisition thread.
    // Stop: clears the run flag and returns once the thread has ended.
    bool SetStreaming(bool flag);
    bool SetTriggerMode(bool flag);
    void SoftwareTrigger();
    void DeviceReset();
    void SetUserName(QString value);
    void SetTriggerSource(int trigger_source_type);
    void SetTriggerActivation(int trigger_activation_type);
    void ZoomRoi(int zoom_factor);
    void SetExposure(double Value);
    void SetGain(double Value);
    void SetFrameRate(double Value);
    void SetWidth(int Value);
    void SetHeight(int Value);
    void SetOffsetX(int Value);
    void SetOffsetY(int Value);
    void SetBinning(int Value);
    void SetPtpEnable(bool flag);
    void SetAcquisitionStartMode(int mode);
    void SetStreamChannelPacketDelay(int value);
    void SetStreamChannelFrameTransmissionDelay(int value);
    void SetStreamChannelPacketSize(int value);
    void SetPixelFormat(mirstad_sdk::TavricCamera::PixelFormat format);
    void SetVoltageExternalEnabled(bool enabled);
    void SetOptoStrobeOutputEnabled(bool enabled);
    void SetBinningModeX(mirstad_sdk::TavricCamera::BinningMode mode);
    void SetBinningModeY(mirstad_sdk::TavricCamera::BinningMode mode);

protected:
    // The acquisition loop: the start-up report, then GetImage, frameGrabbed and
    // RequeueBuffer per image until the run flag clears or the camera goes.
    void run() override;

private:
    enum class Access { Value, Min, Max, Inc, Set, Execute };
    // Runs call(nodeMap) by the node access rule; false when it gave the default.
    template <class Call>
    bool Reach(Access access, const std::string& name, Call&& call);
    // Clamps Value into the feature's range, switches its auto feature off and
    // writes it; gives the value written.
    double WriteClamped(const std::string& feature, const std::string& autoFeature, double Value);
    // The shared region rule: clamp into [min, max], snap down onto the grid.
    void SetRegionValue(const char* setter, const std::string& feature, int Value);
    void EmitFpsRange();
    // Writes the frame rate by SetFrameRate's rules without taking it as the
    // operator's request.
    void ApplyFrameRate(double Value);
    // After an exposure write: a frame rate the camera lowered to fit a long
    // exposure goes back towards the requested one as far as the new exposure
    // allows; a rate the camera changed itself is announced.
    void FollowRequestedFrameRate(double rateBefore);
    // The frame rate last asked for by SetFrameRate; negative: none yet.
    std::atomic<double> requestedFrameRate{-1.0};
    // Emits the 31 connection values in their order, connectedChanged last.
    void AnnounceConnection(bool flag);

    // The acquisition thread's parts (camera_acquisition.cpp).
    // Next: go on; Lost: the camera went (streaming and connected cleared);
    // Failed: the device was released under the loop.
    enum class Pass { Next, Lost, Failed };
    // IsConnected of the device in a use of the guard; a device that cannot
    // answer, or a released one, counts as gone.
    bool DeviceReportsConnected();
    // Whether the camera says it no longer grants this program its control
    // (its heartbeat expired, as over a link that was down for seconds): its
    // privilege register reads open access. False when it cannot be read.
    bool ControlPrivilegeLost();
    bool StartStreamOnCaller();
    void LogStartReport(bool mono12);
    // One GetImage, frameGrabbed and RequeueBuffer; every image taken goes back.
    Pass AcquireOne(bool mono12, bool& oversizeLogged);
    // The signals of a stop; the stream is stopped unless the device was lost.
    void StopPath(bool deviceLost);
    void FailurePath();
    // The frames the loop passed over, logged at most once a minute (acquisition
    // thread only).
    FrameGapCounter frameGaps;

    std::mutex nodeMutex;       // held by one node access at a time
    ReleaseGuard releaseGuard;  // every device call is a use of it
};

}  // namespace mirstad_sdk
