// Backend's operations on the camera's region and binning, the QML tree and
// the store's size.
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

}  // namespace

// Looks up QML objects from any thread, changes the first camera's binning and region, clears the
// model's data and passes store sizes and times through from BeamDataContainer. The two camera
// changes share one pattern: remember whether the camera streams, stop it, apply the values, and
// start it again only if it was streaming. Their busy signals are likewise sent only when a stream
// is interrupted.
QObject* Backend::FindQmlObject(const QString& name) {
    // The QML tree belongs to the GUI thread; other threads ask it there.
    if (QThread::currentThread() != thread()) {
        QObject* found = nullptr;
        // The call blocks until the GUI thread has run the lambda, so capturing the local by
        // reference is valid. That thread must be free to process events: if it were waiting for
        // the calling thread, both would stand still.
        QMetaObject::invokeMethod(
            this, [&] { found = FindQmlObject(name); }, Qt::BlockingQueuedConnection);
        return found;
    }
    const QList<QObject*> roots = engine.rootObjects();
    if (roots.isEmpty()) return nullptr;
    // Searches all descendants of the first root object but does not match the root itself.
    // Without a match the result is null.
    return roots.first()->findChild<QObject*>(name);
}

void Backend::ChangeCameraBinning(int binning, TavricCamera::BinningMode binningModeX,
                                  TavricCamera::BinningMode binningModeY) {
    TavricCamera& camera = *cameras[0];
    // Both limits are allowed values: with a range of 1 to 4, 4 is applied and 5 is ignored
    // without a message.
    if (binning < camera.GetMinBinning() || binning > camera.GetMaxBinning()) return;
    // Unchanged values return here, so that a running stream is not interrupted for nothing.
    if (binning == camera.GetBinning() && binningModeX == camera.GetBinningModeX() &&
        binningModeY == camera.GetBinningModeY())
        return;
    // Read before the stop, because afterwards the camera could no longer tell whether it has to
    // be restarted.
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
    // The offsets go between the two size changes. On a sensor 1000 pixels wide and fully in use,
    // an offset of 200 would not fit; at the smallest width it does, and a width of up to 800 can
    // follow.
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
    // A table without a model is passed over.
    for (const char* table : {"main"})
        if (mirstad_sdk::BeamDataModel* model = BeamDataContainer::GetDataModel(QString::fromLatin1(table)))
            model->Reset();
}

double Backend::GetDatabaseFilledSizeRatio() { return BeamDataContainer::GetDatabaseFilledSizeRatio(); }
// Byte counts travel as double, which holds whole numbers exactly up to 2^53, well beyond a 32-bit
// int. The result is the store's own answer.
bool Backend::SetDatabaseMaximumSizeBytes(double bytes) {
    return BeamDataContainer::SetDatabaseMaximumSizeBytes(bytes);
}
double Backend::GetDatabaseMaximumSizeBytes() { return BeamDataContainer::GetDatabaseMaximumSizeBytes(); }
double Backend::GetDatabaseCurrentBytes() { return BeamDataContainer::GetDatabaseCurrentBytes(); }
QDateTime Backend::GetFirstRecordedTime() { return BeamDataContainer::GetFirstRecordedTime(); }
QDateTime Backend::GetLastRecordedTime() { return BeamDataContainer::GetLastRecordedTime(); }
