#include "app/shell/camera_info.h"

#include <Pellix/DeviceInfo.h>

#include <utility>

CameraInfo::CameraInfo(QString alias_, QString modelName_, QString serialNumber_)
    : alias(std::move(alias_)), modelName(std::move(modelName_)), serialNumber(std::move(serialNumber_)) {}

CameraInfo CameraInfo::FromDeviceInfo(const Pellix::DeviceInfo& info) {
    return CameraInfo(QString::fromUtf8(info.UserDefinedName().c_str()), QString::fromUtf8(info.ModelName().c_str()),
                      QString::fromUtf8(info.SerialNumber().c_str()));
}

CameraInfo CameraInfo::FromVariant(const QVariant& value) {
    if (value.userType() == qMetaTypeId<CameraInfo>()) return value.value<CameraInfo>();
    QVariant copy = value;
    if (copy.canConvert<CameraInfo>() && copy.convert(qMetaTypeId<CameraInfo>())) return copy.value<CameraInfo>();
    return CameraInfo();
}

// The header's moc output, compiled here rather than in a file of its own
// that would parse the same headers again.
#include "moc_camera_info.cpp"
