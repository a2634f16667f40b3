// The acquisition thread: starting and stopping the stream, the start-up
// report, and the loop that shows every image as a cv::Mat over the SDK's
// buffer and gives the buffer back. Frames the loop passes over (the producer
// overwrites the oldest frame not yet taken when the receivers fall behind) are
// counted from the images' frame ids and logged at most once a minute.
//
// Every image taken is requeued exactly once, whatever its receivers did; an
// image larger than its buffer (the format changed behind the application)
// goes back unshown. The loop holds the device lock only around its own
// device calls, never while a receiver runs, so receivers may use the camera.
#include "app/camera/system_warning.h"
#include "app/camera/tavric_camera.h"

#include <Pellix/GenApiCustom.h>
#include <Pellix/IImage.h>

#include <GCBase/GCException.h>

#include <QDebug>

#include <chrono>
#include <string>

namespace mirstad_sdk {

namespace {

constexpr size_t kStreamBuffers = 20;
constexpr uint64_t kImageTimeoutMs = 5000;
// The image wait runs in slices of this: between two the loop sees a stop or a
// device that reports itself gone, instead of after the whole time-out.
constexpr uint64_t kImageSliceMs = 250;

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// A boolean of the transport-layer stream node map; a failure reads as false.
bool StreamFeature(Pellix::IDevice* device, const char* name) {
    try {
        return Pellix::GetNodeValue<bool>(device->GetTLStreamNodeMap(), name);
    } catch (const std::exception& e) {
        qCritical().noquote() << QStringLiteral("Stream feature %1 unreadable: %2").arg(name, e.what());
    } catch (...) {
        qCritical().noquote() << QStringLiteral("Stream feature %1 unreadable").arg(name);
    }
    return false;
}

}  // namespace

bool TavricCamera::DeviceReportsConnected() {
    ReleaseGuard::Use use(releaseGuard);
    Pellix::IDevice* const current = device;
    if (!use || current == nullptr) return false;
    try {
        return current->IsConnected();
    } catch (...) {
        return false;
    }
}

bool TavricCamera::SetStreaming(bool flag) {
    if (!connected) {
        qCritical().noquote() << "SetStreaming error: Object has disconnected.";
        return false;
    }
    if (!flag) {
        if (!streaming) return false;
        streaming = false;
        wait();
        return true;
    }
    if (streaming) return false;
    if (!DeviceReportsConnected()) {
        qCritical().noquote() << "SetStreaming failed: Device connection lost";
        emit deviceLostExceptionThrown(QString());
        return false;
    }
    if (!StartStreamOnCaller()) return false;
    streaming = true;
    start(QThread::TimeCriticalPriority);
    return true;
}

bool TavricCamera::StartStreamOnCaller() {
    ReleaseGuard::Use use(releaseGuard);
    Pellix::IDevice* const current = device;
    if (!use || current == nullptr) return false;
    try {
        current->StartStream(kStreamBuffers);
        return true;
    } catch (const GenICam::GenericException& e) {
        qCritical().noquote() << e.GetDescription();
    } catch (const std::exception& e) {
        qCritical().noquote() << e.what();
    } catch (...) {
        qCritical().noquote() << "SetStreaming failed: unknown exception from StartStream";
    }
    return false;
}

void TavricCamera::LogStartReport(bool mono12) {
    const bool ptpEnable = GetPtpEnable();
    const QString ptpStatus = QString::fromUtf8(GetNodeValue<GenICam::gcstring>("PtpStatus").c_str());
    const int64_t reserve = GetNodeValue<int64_t>("DeviceLinkThroughputReserve");
    const int startMode = GetAcquisitionStartMode();
    const double frameRate = GetNodeValue<double>("AcquisitionFrameRate");
    const double ptpRate = ptpEnable ? GetNodeValue<double>("PTPSyncFrameRate") : -1.0;
    const int packetSize = GetStreamChannelPacketSize();
    const int packetDelay = static_cast<int>(GetNodeValue<int64_t>("GevSCPD"));
    const int frameDelay = static_cast<int>(GetNodeValue<int64_t>("GevSCFTD"));
    bool resend = false;
    bool autoPacketSize = false;
    {
        std::lock_guard<std::mutex> node(nodeMutex);
        ReleaseGuard::Use use(releaseGuard);
        Pellix::IDevice* const current = device;
        if (use && current != nullptr) {
            resend = StreamFeature(current, "StreamPacketResendEnable");
            autoPacketSize = StreamFeature(current, "StreamAutoNegotiatePacketSize");
        }
    }
    // The camera by its user name, else by its serial number.
    const QString userName = GetUserName();
    const QString cameraName = userName.isEmpty() ? GetSerialNumber() : userName;

    QString report = QStringLiteral("\n[Start Stream - ") + cameraName + "]";
    report += QStringLiteral(" \n PTP enable=") + TrueFalse(ptpEnable);
    report += QStringLiteral(" \n PTP status=") + ptpStatus;
    report += QStringLiteral(" \n Acquisition start mode=") + QString::number(startMode);
    report += QStringLiteral(" \n Acquisition frame rate=") + QString::number(frameRate, 'g', 6);
    report += QStringLiteral(" \n PTP sync frame rate=") + QString::number(ptpRate, 'g', 6);
    report += QStringLiteral(" \n Trigger mode=") + TrueFalse(triggerMode);
    report += QStringLiteral(" \n Packet resend enable=") + TrueFalse(resend);
    report += QStringLiteral(" \n Auto negotiate packet size=") + TrueFalse(autoPacketSize);
    report += QStringLiteral(" \n Packet size=") + QString::number(packetSize);
    report += QStringLiteral(" \n Stream channel packet delay=") + QString::number(packetDelay);
    report += QStringLiteral(" \n Stream channel frame transmission delay=") + QString::number(frameDelay);
    report += QStringLiteral(" \n Pixel format=") + (mono12 ? "Mono12" : "Mono8");
    report += QStringLiteral(" \n Link throughput reserve=") + QString::number(reserve);
    report += QStringLiteral(" \n");
    qInfo().noquote() << report;
}

TavricCamera::Pass TavricCamera::AcquireOne(bool mono12, bool& oversizeLogged) {
    Pellix::IImage* image = nullptr;
    bool failed = false;
    QString failure;
    const auto fail = [&](const QString& text) {
        if (!failed) failure = text;
        failed = true;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kImageTimeoutMs);
    for (;;) {
        {
            ReleaseGuard::Use use(releaseGuard);
            Pellix::IDevice* const current = device;
            if (!use || current == nullptr) return Pass::Failed;
            const auto asked = std::chrono::steady_clock::now();
            try {
                image = current->GetImage(kImageSliceMs);
            } catch (const GenICam::TimeoutException& e) {
                // The whole time-out gone, or a time-out the device gave before
                // the slice was over: its own failure, reported as one.
                const auto now = std::chrono::steady_clock::now();
                if (now >= until || now - asked < std::chrono::milliseconds(kImageSliceMs / 2))
                    fail(QString::fromUtf8(e.what()));
            } catch (const std::exception& e) {
                fail(QString::fromUtf8(e.what()));
            } catch (...) {
                fail(QStringLiteral("unknown exception"));
            }
        }
        if (image != nullptr || failed) break;
        if (!streaming) return Pass::Next;  // the loop stops
        if (!DeviceReportsConnected()) fail(QStringLiteral("Device connection lost"));
    }
    if (image != nullptr) {
        try {
            if (const auto gaps = frameGaps.Take(image->GetFrameId(), FrameGapCounter::Clock::now()))
                SystemWarning().noquote()
                    << QStringLiteral("Acquisition passed over %1 frames in the last %2 s (%3 taken)")
                           .arg(gaps->passedOver)
                           .arg(gaps->seconds, 0, 'f', 0)
                           .arg(gaps->taken);
            const int rows = static_cast<int>(image->GetHeight());
            const int cols = static_cast<int>(image->GetWidth());
            const size_t sample = mono12 ? 2 : 1;
            const uint64_t needed = uint64_t(rows) * uint64_t(cols) * sample;
            if (needed > image->GetBufferSize()) {
                if (!oversizeLogged)
                    qCritical().noquote()
                        << QStringLiteral("Acquisition image skipped: %1 x %2 %3 exceeds its buffer of %4 bytes")
                               .arg(cols)
                               .arg(rows)
                               .arg(mono12 ? "Mono12" : "Mono8")
                               .arg(image->GetBufferSize());
                oversizeLogged = true;
            } else if (!framesHeld) {
                // A header over the SDK's buffer: the pixels are never copied and
                // are valid until the requeue below.
                cv::Mat frame(rows, cols, mono12 ? CV_16UC1 : CV_8UC1, const_cast<uint8_t*>(image->GetData()));
                emit frameGrabbed(frame);
            }
        } catch (const std::exception& e) {
            fail(QString::fromUtf8(e.what()));
        } catch (...) {
            fail(QStringLiteral("unknown exception"));
        }
        ReleaseGuard::Use use(releaseGuard);
        Pellix::IDevice* const current = device;
        try {
            if (use && current != nullptr) current->RequeueBuffer(image);
        } catch (const std::exception& e) {
            fail(QString::fromUtf8(e.what()));
        } catch (...) {
            fail(QStringLiteral("unknown exception"));
        }
    }
    if (!failed) return Pass::Next;
    const bool reachable = DeviceReportsConnected();
    // A camera that still answers but no longer grants its control has
    // stopped streaming for good (a link down until its heartbeat expired):
    // lost as well, so that the run ends and the operator is told.
    if (reachable && !ControlPrivilegeLost()) {
        qCritical().noquote() << QStringLiteral("Acquisition image failed: ") + failure;
        return Pass::Next;
    }
    qCritical().noquote() << (reachable ? "Camera streaming failed: the camera no longer grants its control (its "
                                          "heartbeat expired)"
                                        : "Camera streaming failed: Device connection lost");
    streaming = false;
    SetConnected(false);
    emit deviceLostExceptionThrown(QString());
    return Pass::Lost;
}

void TavricCamera::StopPath(bool deviceLost) {
    emit beforeStreamingFinished();
    // A lost camera answers nothing: its stream goes with its device.
    if (!deviceLost) {
        ReleaseGuard::Use use(releaseGuard);
        Pellix::IDevice* const current = device;
        try {
            if (use && current != nullptr) current->StopStream();
        } catch (...) {
            // A stream that cannot be stopped goes with its device.
        }
    }
    emit afterStreamingFinished();
    emit streamingChanged(false);
}

void TavricCamera::FailurePath() {
    qCritical().noquote() << "Camera run error: Object has disconnected.";
    streaming = false;
    emit beforeStreamingFinished();
    emit streamingFailed();
    emit streamingChanged(false);
}

void TavricCamera::run() {
    emit beforeStreamingStarted();
    emit streamingChanged(true);
    const bool mono12 = GetPixelFormat() != PIXELFORMAT_MONO8;
    LogStartReport(mono12);
    frameGaps.Start(FrameGapCounter::Clock::now());
    bool oversizeLogged = false;
    for (;;) {
        if (!streaming) return StopPath(false);
        if (!connected) return FailurePath();
        switch (AcquireOne(mono12, oversizeLogged)) {
            case Pass::Next:
                break;
            case Pass::Lost:
                return StopPath(true);
            case Pass::Failed:
                return FailurePath();
        }
    }
}

}  // namespace mirstad_sdk
