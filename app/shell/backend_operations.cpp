// Backend's operations on the camera, the streaming runs, history and the
// brightness searches. Those not yet in this build refuse: they log a warning
// and give the result that means "not done".
#include <QDebug>
#include <QMetaObject>
#include <QQuickItem>
#include <QThread>

#include "app/shell/backend.h"
#include "app/shell/camera_info.h"
#include "app/store/beam_data_container.h"
#include "app/store/beam_data_model.h"
#include "app/store/store_size.h"

namespace {

using mirstad_sdk::TavricCamera;

void NotInThisBuild(const char* operation) { qWarning().noquote() << operation << "is not available in this build."; }

}  // namespace

bool Backend::autoExposure() const { return brightnessThread != nullptr; }
bool Backend::autoGain() const { return brightnessThread != nullptr; }
QDateTime Backend::GetHistoryViewStartTime() const { return historyViewStartTime; }
QDateTime Backend::GetHistoryViewEndTime() const { return historyViewEndTime; }

void Backend::SetAutoExposure(bool) { NotInThisBuild("Automatic exposure"); }
void Backend::SetAutoGain(bool) { NotInThisBuild("Automatic gain"); }
void Backend::SetHistoryViewStartTime(QDateTime time) {
    if (time == historyViewStartTime) return;
    historyViewStartTime = time;
    emit historyViewStartTimeChanged();
}
void Backend::SetHistoryViewEndTime(QDateTime time) {
    if (time == historyViewEndTime) return;
    historyViewEndTime = time;
    emit historyViewEndTimeChanged();
}
void Backend::SetHistoryViewTimeRange(QDateTime start, QDateTime end) {
    SetHistoryViewStartTime(start);
    SetHistoryViewEndTime(end);
}

QObject* Backend::FindQmlObject(const QString& name) {
    // The QML tree belongs to the GUI thread; other threads ask it there.
    if (QThread::currentThread() != thread()) {
        QObject* found = nullptr;
        QMetaObject::invokeMethod(
            this, [&] { found = FindQmlObject(name); }, Qt::BlockingQueuedConnection);
        return found;
    }
    const QList<QObject*> roots = engine.rootObjects();
    if (roots.isEmpty()) return nullptr;
    return roots.first()->findChild<QObject*>(name);
}

void Backend::ChangeCameraBinning(int binning, TavricCamera::BinningMode binningModeX,
                                  TavricCamera::BinningMode binningModeY) {
    TavricCamera& camera = *cameras[0];
    if (binning < camera.GetMinBinning() || binning > camera.GetMaxBinning()) return;
    if (binning == camera.GetBinning() && binningModeX == camera.GetBinningModeX() &&
        binningModeY == camera.GetBinningModeY())
        return;
    const bool streaming = camera.GetIsStreaming();
    if (streaming) {
        emit startBusyWork(QStringLiteral("Changing binning..."));
        camera.SetStreaming(false);
    }
    camera.SetBinning(binning);
    camera.SetBinningModeX(binningModeX);
    camera.SetBinningModeY(binningModeY);
    if (streaming) {
        camera.SetStreaming(true);
        emit endBusyWork(true, QStringLiteral("Changing binning done."));
    }
}

void Backend::ChangeCameraRoi(int x, int y, int width, int height) {
    qDebug() << "ChangeCameraRoi called" << x << y << width << height;
    TavricCamera& camera = *cameras[0];
    const bool streaming = camera.GetIsStreaming();
    if (streaming) {
        emit startBusyWork(QStringLiteral("Changing ROI..."));
        camera.SetStreaming(false);
    }
    // The smallest region first, so that any offset fits.
    camera.SetWidth(camera.GetIncrementRoiWidth());
    camera.SetHeight(camera.GetIncrementRoiHeight());
    camera.SetOffsetX(x);
    camera.SetOffsetY(y);
    camera.SetWidth(width);
    camera.SetHeight(height);
    if (streaming) {
        camera.SetStreaming(true);
        emit endBusyWork(true, QStringLiteral("Changing ROI done."));
    }
}

void Backend::ResetAllModelData() {
    qInfo().noquote() << "Reset model data";
    for (const char* table : {"main"})
        if (mirstad_sdk::BeamDataModel* model = BeamDataContainer::GetDataModel(QString::fromLatin1(table)))
            model->Reset();
}

double Backend::GetDatabaseFilledSizeRatio() { return BeamDataContainer::GetDatabaseFilledSizeRatio(); }
bool Backend::SetDatabaseMaximumSizeBytes(double bytes) {
    return BeamDataContainer::SetDatabaseMaximumSizeBytes(bytes);
}
double Backend::GetDatabaseMaximumSizeBytes() { return BeamDataContainer::GetDatabaseMaximumSizeBytes(); }
double Backend::GetDatabaseCurrentBytes() { return BeamDataContainer::GetDatabaseCurrentBytes(); }
QDateTime Backend::GetFirstRecordedTime() { return BeamDataContainer::GetFirstRecordedTime(); }
QDateTime Backend::GetLastRecordedTime() { return BeamDataContainer::GetLastRecordedTime(); }

// Still to come: camera connection, streaming runs and frame routing, the
// start-up worker and the modes, history, database files and brightness.
void Backend::InitQml() {}
void Backend::SwitchAppToAutoAlignHistoryViewer() { NotInThisBuild("SwitchAppToAutoAlignHistoryViewer"); }
bool Backend::SwitchAppToHalometer(bool, bool) {
    NotInThisBuild("SwitchAppToHalometer");
    return false;
}
void Backend::RemoveHistory(QDateTime, QDateTime) { NotInThisBuild("RemoveHistory"); }
void Backend::RemoveHistoryByStreamingIndex(int) { NotInThisBuild("RemoveHistoryByStreamingIndex"); }
void Backend::ExportHistoryToCsv(QDateTime, QDateTime, QUrl) { NotInThisBuild("ExportHistoryToCsv"); }
void Backend::CopyDatabaseFileAs(QUrl) { NotInThisBuild("CopyDatabaseFileAs"); }
void Backend::LoadDatabaseFile(QUrl) { NotInThisBuild("LoadDatabaseFile"); }
int Backend::StartExposureOptimized() {
    NotInThisBuild("StartExposureOptimized");
    return 1;
}
int Backend::StartGainOptimized() {
    NotInThisBuild("StartGainOptimized");
    return 1;
}
void Backend::StopBrightnessOptimized() {}
void Backend::ViewHistory() { NotInThisBuild("ViewHistory"); }
void Backend::OnDatabaseInsertFailed() {}
