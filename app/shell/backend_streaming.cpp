// Streaming runs and frame routing: starting and stopping acquisition with
// its row in "streaming_time", every frame through the profiler into the
// store, the raw and profiled captures, the video pipes, and a full store.
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <cmath>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/shell/backend.h"
#include "app/shell/viewers/profiled_image.h"
#include "app/store/beam_data_container.h"
#include "app/store/run_closing.h"
#include "app/store/store_task_result.h"

namespace {

using mirstad_sdk::MetaImage;
using mirstad_sdk::TavricCamera;

constexpr int kPtpSyncStartMode = 2;

// An 8-bit copy of a frame: 12-bit samples scaled by 255/4095.
cv::Mat EightBit(const cv::Mat& frame) {
    cv::Mat out;
    frame.convertTo(out, CV_8U, frame.depth() == CV_16U ? 255.0 / 4095.0 : 1.0);
    return out;
}

// A capture's line in the log: where it went, or that it could not be written.
void LogCapture(const char* kind, const QString& path, bool written, const cv::Mat& picture) {
    if (written) {
        qInfo().noquote() << QStringLiteral("%1 image captured: %2 (%3 x %4)")
                                 .arg(QLatin1String(kind), path)
                                 .arg(picture.cols)
                                 .arg(picture.rows);
    } else {
        qCritical().noquote()
            << QStringLiteral("%1 image capture failed: cannot write %2").arg(QLatin1String(kind), path);
    }
}

}  // namespace

void Backend::StartCameraStreaming() {
    qInfo().noquote() << "Start camera streaming";
    TavricCamera& camera = *cameras[0];
    if (!camera.GetConnected()) return;
    if (cameraPtpEnabled) {
        if (!camera.GetPtpEnable()) camera.SetPtpEnable(true);
        const std::int64_t bits = static_cast<std::int64_t>(camera.GetStreamChannelPacketSize()) * 8;
        camera.SetStreamChannelPacketDelay(
            static_cast<int>(static_cast<double>(bits) * 0.1 + static_cast<double>(bits)));
        camera.SetStreamChannelFrameTransmissionDelay(0);
        if (!camera.GetTriggerMode() && camera.GetAcquisitionStartMode() != kPtpSyncStartMode)
            camera.SetAcquisitionStartMode(kPtpSyncStartMode);
        const QString status = camera.GetPtpStatus();
        if (status == QLatin1String("Listening") || status == QLatin1String("Uncalibrated")) {
            const QString text =
                QStringLiteral("PTP settings are not yet complete. Please try again in a few seconds.");
            qInfo().noquote() << " > " + text;
            emit errorMessageInvoked(text);
            return;
        }
    }
    const QDateTime start = QDateTime::currentDateTime();
    profilers[0]->BeginRun();
    const bool wasStreaming = camera.GetIsStreaming();
    if (camera.GetConnected() && !wasStreaming && !camera.SetStreaming(true)) return;
    // A run that a crash, a full disk or a failed stop left open ends at its
    // last row before the new one begins.
    if (!wasStreaming && BeamDataContainer::CloseOpenRuns(mainTable, false) >= 0) stopNotWritten = false;
    {
        BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
        QSqlQuery& query = locked.query();
        query.prepare(QStringLiteral("INSERT INTO ") + streamingTimeTable +
                      QStringLiteral(" (start_time, end_time, count) VALUES(:start, :end, :count)"));
        query.bindValue(QStringLiteral(":start"), start.toMSecsSinceEpoch());
        query.bindValue(QStringLiteral(":end"), QStringLiteral("0"));
        query.bindValue(QStringLiteral(":count"), QStringLiteral("0"));
        if (!query.exec()) qCritical().noquote() << "Failed to record the streaming run";
    }
    // Listed while it streams (as open), not only once it has ended.
    RefreshDatabaseList();
    const QSize size(camera.GetRoiWidth(), camera.GetRoiHeight());
    for (const char* name : {"Raw", "Profiled"}) pipes.SetSourceSize(QString::fromLatin1(name), size);
    // The rate the camera runs at, not its maximum: a player reading the SDP
    // would otherwise expect frames the camera never sends.
    SetPipesFrameRate(camera.GetFrameRate());
    if (externalStreamRawAutoRun && !pipes.IsRunning(QStringLiteral("Raw"))) pipes.Start(QStringLiteral("Raw"));
    if (externalStreamProfiledAutoRun && !pipes.IsRunning(QStringLiteral("Profiled")))
        pipes.Start(QStringLiteral("Profiled"));
}

void Backend::StopCameraStreaming() { StopStreamingRun(false); }

void Backend::StopStreamingRun(bool atLastResult) {
    qInfo().noquote() << "Stop camera streaming";
    TavricCamera& camera = *cameras[0];
    bool stopped = true;
    if (camera.GetConnected() && camera.GetIsStreaming()) stopped = camera.SetStreaming(false);
    if (stopped) {
        const qint64 end = QDateTime::currentDateTime().toMSecsSinceEpoch();
        BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
        QSqlQuery& query = locked.query();
        const QString newest = QStringLiteral("(SELECT MAX(id) FROM ") + streamingTimeTable + QStringLiteral(")");
        // A lost camera's run ends with its last result, not when the loss was
        // seen (seconds later); a run without results then at the stop.
        const QString lastResult = QStringLiteral("(SELECT MAX(time) FROM ") + mainTable +
                                   QStringLiteral(" WHERE time >= ") + streamingTimeTable +
                                   QStringLiteral(".start_time)");
        query.prepare(QStringLiteral("UPDATE ") + streamingTimeTable + QStringLiteral(" SET end_time = ") +
                      (atLastResult ? QStringLiteral("COALESCE(") + lastResult + QStringLiteral(", :end)")
                                    : QStringLiteral(":end")) +
                      QStringLiteral(" WHERE id = ") + newest);
        query.bindValue(QStringLiteral(":end"), end);
        bool written = query.exec();
        // The first refusal's reason: a later statement's clears it.
        QString why = written ? QString() : query.lastError().text();
        written = query.exec(QStringLiteral("UPDATE ") + streamingTimeTable +
                             QStringLiteral(" SET count = (SELECT COUNT(*) FROM ") + mainTable +
                             QStringLiteral(" WHERE time BETWEEN ") + streamingTimeTable +
                             QStringLiteral(".start_time AND ") + streamingTimeTable +
                             QStringLiteral(".end_time) WHERE id = ") + newest) &&
                  written;
        if (why.isEmpty()) why = query.lastError().text();
        // Said once while one is pending: a later stop's refusal has its cause.
        if (!written && !stopNotWritten)
            qCritical().noquote() << "The end of the streaming run could not be recorded:" << why
                                  << "- it is recorded once the store can write";
        stopNotWritten = !written;
        locked.Release();
        pipes.StopAll();
    }
    RefreshDatabaseList();
}

void Backend::ProcessFrame(int index, cv::Mat frame) {
    TavricCamera& camera = *cameras[static_cast<size_t>(index)];
    const bool mono12 = camera.GetPixelFormat() == TavricCamera::PIXELFORMAT_MONO12;
    if (rawCaptureRequested) {
        const cv::Mat picture(frame.rows, frame.cols, mono12 ? CV_16UC1 : CV_8UC1, frame.data, frame.step);
        const bool written = cv::imwrite(rawCapturePath.toStdString(), picture, {cv::IMWRITE_TIFF_COMPRESSION, 1});
        LogCapture("Raw", rawCapturePath, written, picture);
        rawCaptureRequested = false;
    }
    const double gain = camera.GetGain();
    const double exposure = camera.GetExposure();
    profilers[static_cast<size_t>(index)]->SetRawImage(frame, exposure, gain, mono12 ? 1 : 0);
    if (profiledCaptureRequested) {
        const std::shared_ptr<MetaImage> recent = profilers[static_cast<size_t>(index)]->GetRecentMetaImage();
        if (recent != nullptr) {
            cv::Mat picture;
            RenderProfiledImage(*recent, picture);
            const bool written =
                cv::imwrite(profiledCapturePath.toStdString(), picture, {cv::IMWRITE_PNG_COMPRESSION, 0});
            LogCapture("Profiled", profiledCapturePath, written, picture);
        }
        profiledCaptureRequested = false;
    }
}

void Backend::RenderProfiledImage(const MetaImage& meta, cv::Mat& out) {
    MetaImage copy(meta);
    copy.frame = EightBit(meta.frame);
    mirstad_sdk::ImagingOptions options;
    {
        std::lock_guard<std::mutex> lock(imagingOptionsMutex);
        options = imagingOptions;
    }
    const float scale = mirstad_sdk::ProfiledPixelScale(realMetric_, pixelScale_, cameras[0]->GetPhysicalPixelSize());
    mirstad_sdk::RenderProfiledImage(copy, options, scale, out);
}

void Backend::CaptureRawImage(QUrl full_path) {
    if (rawCaptureRequested) return;
    rawCapturePath = BeamDataContainer::LocalPathOf(full_path);
    rawCaptureRequested = true;
}

void Backend::CaptureProfiledImage(QUrl full_path) {
    if (profiledCaptureRequested) return;
    profiledCapturePath = BeamDataContainer::LocalPathOf(full_path);
    profiledCaptureRequested = true;
}

// On the camera's thread: each pipe makes its picture of the newest result on
// its own sender thread, when it is free to send one (the result, held here,
// keeps its frame until then).
void Backend::SetPipesFrameRate(double rate) {
    if (!(rate > 0)) return;  // not connected, or not readable
    cameraFrameRate = rate;
    const int fps = std::max(1, static_cast<int>(std::lround(rate)));
    for (const char* name : {"Raw", "Profiled"}) pipes.SetSourceFrameRate(QString::fromLatin1(name), fps);
}

void Backend::PushToStreamPipes() {
    const std::shared_ptr<MetaImage> recent = profilers[0]->GetRecentMetaImage();
    if (recent == nullptr || !recent->valid) return;
    if (pipes.IsRunning(QStringLiteral("Raw"))) {
        pipes.PushMade(QStringLiteral("Raw"), [recent] {
            cv::Mat colour;
            cv::cvtColor(EightBit(recent->frame), colour, cv::COLOR_GRAY2BGR);
            return colour;
        });
    }
    if (pipes.IsRunning(QStringLiteral("Profiled"))) {
        pipes.PushMade(QStringLiteral("Profiled"), [this, recent] {
            cv::Mat picture;
            RenderProfiledImage(*recent, picture);
            return picture;
        });
    }
}
