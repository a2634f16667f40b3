// Backend's persisted properties: their writers, the live model's time range,
// the three resets and a pipe's SDP file.
#include <QDebug>
#include <QFile>
#include <QTextStream>

#include <cmath>

#include "app/shell/backend.h"
#include "app/store/beam_data_container.h"
#include "app/store/beam_data_model.h"
#include "app/store/store_task_result.h"

namespace {

// A stored flag or value replaced and announced only when it changes.
template <class T, class Emit>
void Change(T& member, T value, Emit emit_changed) {
    if (member == value) return;
    // Set before the callback runs, so a slot that reads the property sees the new value, and one
    // that sets the same value again ends at the comparison above.
    member = value;
    emit_changed();
}

}  // namespace

void Backend::SetRealMetric(bool flag) {
    Change(realMetric_, flag, [&] { emit realMetricChanged(flag); });
}

void Backend::SetEllipseMetricToDegree(bool flag) {
    Change(ellipseMetricToDegree_, flag, [&] { emit ellipseMetricToDegreeChanged(flag); });
}

void Backend::SetPixelScale(double scale) {
    if (pixelScale_ == scale) return;  // a NaN never compares equal
    pixelScale_ = scale;
    emit pixelScaleChanged(scale);
}

void Backend::SetCameraPtpEnabled(bool enabled) {
    Change(cameraPtpEnabled, enabled, [&] {
        // The flag is kept and announced even with no camera connected; only the call to the
        // device depends on the connection.
        if (cameras[0]->GetConnected()) cameras[0]->SetPtpEnable(enabled);
        emit cameraPtpEnabledChanged(enabled);
    });
}

void Backend::SetDatabaseAutoRemoveEnabled(bool enabled) {
    Change(databaseAutoRemoveEnabled, enabled, [&] { emit databaseAutoRemoveEnabledChanged(); });
}

void Backend::SetServerAutoRun(bool flag) {
    Change(serverAutoRun, flag, [&] {
        emit serverAutoRunChanged();
        // Reached only when the flag changes: setting true again does not start a stopped server,
        // and setting false leaves a running one alone.
        if (flag && !server.running()) server.Start();
    });
}

void Backend::SetExternalStreamRawAutoRun(bool flag) {
    Change(externalStreamRawAutoRun, flag, [&] { emit externalStreamRawAutoRunChanged(); });
}

void Backend::SetExternalStreamProfiledAutoRun(bool flag) {
    Change(externalStreamProfiledAutoRun, flag, [&] { emit externalStreamProfiledAutoRunChanged(); });
}

void Backend::SetModelTimeRangeIndex(int index) {
    if (index == modelTimeRangeIndex_) return;
    emit startBusyWork(QStringLiteral("Construct model..."));
    // From the worker itself (a load at start-up) the rebuild runs after the
    // current task; elsewhere RunOnWorker waits for that task first.
    RunOnWorker([this, index] {
        // The frame handlers are disconnected while the model is rebuilt, so that they do not work
        // on it halfway through. ConnectFrameProcessing restores them.
        for (const QMetaObject::Connection& connection : frameProcessingConnections) disconnect(connection);
        frameProcessingConnections.clear();
        modelTimeRangeIndex_ = index;
        if (mirstad_sdk::BeamDataModel* model = BeamDataContainer::GetDataModel(mainTable))
            model->SetTimeRange(index, 0, 0);
        // Also runs when the table has no model, so frame handling resumes in either case.
        ConnectFrameProcessing();
        // Announced after the rebuild, so listeners find the model already on the new range.
        emit modelTimeRangeIndexChanged(index);
        emit endBusyWork(true, QStringLiteral("Done"));
    });
}

void Backend::ResetNoiseReductionSettings() {
    mirstad_sdk::BeamImageProfiler& profiler = *profilers[0];
    profiler.SetLowpassFilterEnabled(false);
    profiler.SetBackgroundRemovalEnabled(false);
    profiler.SetMedianFilterEnabled(false);
    profiler.SetThresholdEnabled(true);
    // The factor and the kernel size are reset although their filters were just switched off, so
    // that enabling them later starts from these values.
    profiler.SetBackgroundRemovalFactor(0.05);
    profiler.SetMedianFilterKernelSize(3);
    profiler.SetThresholdGaussianSigma(0.5);
    profiler.SetSensorThreshold(0.05);
}

void Backend::ResetProfilingSettings() {
    mirstad_sdk::BeamImageProfiler& profiler = *profilers[0];
    profiler.SetClipLevel(0.135);
    profiler.SetAverageCount(1);
    profiler.SetIpX(0);
    profiler.SetIpY(0);
    // From here on the values go through Backend's own setters, which announce real changes only.
    // With the index already at 0, no rebuild of the model is started.
    SetModelTimeRangeIndex(0);
    SetRealMetric(false);
    SetEllipseMetricToDegree(true);
    SetPixelScale(1.0);
}

void Backend::ApplyPipeEndpoint(const QString& name, const PipeEndpoint& endpoint) {
    pipes.SetNetworkIpAddress(name, endpoint.ip);
    pipes.SetNetworkPort(name, endpoint.port);
    pipes.SetNetworkMtu(name, endpoint.mtu);
    pipes.SetSourceDownscaleLevel(name, endpoint.downscale);
}

void Backend::ResetServerSettings() {
    server.SetIp(QStringLiteral("127.0.0.1"));
    server.SetPort(50051);
    // Clears the stored choice only; a server that is running keeps running.
    SetServerAutoRun(false);
    ApplyPipeEndpoint(QStringLiteral("Raw"), {QStringLiteral("127.0.0.1"), 24576, 1316, 1});
    SetExternalStreamRawAutoRun(false);
    // Differs from "Raw" only in its port, 24578 instead of 24576, so both streams can go to the
    // same address.
    ApplyPipeEndpoint(QStringLiteral("Profiled"), {QStringLiteral("127.0.0.1"), 24578, 1316, 1});
    SetExternalStreamProfiledAutoRun(false);
}

void Backend::SaveExternalStreamSdpFile(QString name, QUrl full_path) {
    const QString sdp = pipes.GetSdpString(name);
    const QString path = BeamDataContainer::LocalPathOf(full_path);
    // An existing file is replaced, not appended to.
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qWarning() << "Failed to open file for writing:" << path;
        // The failure goes to the log only; the caller gets no result to check.
        return;
    }
    // The temporary stream flushes when it is destroyed at the end of this statement, while the
    // file is still open. The file then closes as it goes out of scope.
    QTextStream(&file) << sdp;
}
