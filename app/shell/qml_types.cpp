/*
 * Registers two value types with Qt's meta-type system and hands the viewers' registration to the
 * profiler's step as a callback, to run when that step calls it.
 */
#include "app/shell/qml_types.h"

#include <QMetaType>

#include "app/camera/tavric_camera.h"
#include "app/profiler/qml_registration.h"
#include "app/shell/camera_info.h"
#include "app/shell/viewers/viewer_registration.h"

namespace {

// The painted viewers' QML types, between BeamImageProfiler and BeamDataModel.
void RegisterViewerTypes() { mirstad_sdk::RegisterViewerQmlTypes(); }

}  // namespace

void RegisterShellValueTypes() {
    qRegisterMetaType<CameraInfo>("CameraInfo");
    // The registered name leaves out the namespace.
    qRegisterMetaType<mirstad_sdk::TavricCamera::BinningMode>("TavricCamera::BinningMode");
}

void InstallViewerRegistration() { mirstad_sdk::SetQmlTypesHook(&RegisterViewerTypes); }
