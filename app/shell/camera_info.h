#pragma once
// CameraInfo: a detectable camera as QML and the remote services see it, the
// user-defined name (alias, may be empty), the model name and the serial
// number. A gadget of three read-only properties, registered as "CameraInfo".

#include <QMetaType>
#include <QString>
#include <QVariant>

namespace Pellix {
class DeviceInfo;
}

class CameraInfo {
    Q_GADGET
    Q_PROPERTY(QString alias READ GetAlias)
    Q_PROPERTY(QString modelName READ GetModelName)
    Q_PROPERTY(QString serialNumber READ GetSerialNumber)

public:
    CameraInfo() = default;
    CameraInfo(QString alias, QString modelName, QString serialNumber);
    // From the SDK's device information (each text UTF-8).
    static CameraInfo FromDeviceInfo(const Pellix::DeviceInfo& info);
    // The CameraInfo a variant holds or converts to; otherwise an empty one.
    static CameraInfo FromVariant(const QVariant& value);

    QString GetAlias() const { return alias; }
    QString GetModelName() const { return modelName; }
    QString GetSerialNumber() const { return serialNumber; }

    QString alias;
    QString modelName;
    QString serialNumber;
};

Q_DECLARE_METATYPE(CameraInfo)
