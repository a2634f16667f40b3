// CameraInfo from the SDK's device information and out of variants.
#include <gtest/gtest.h>

#include <QMetaProperty>

#include "app/shell/camera_info.h"
#include "app/shell/qml_types.h"
#include "sdk/foundation/DeviceInfoBody.h"

namespace {

TEST(CameraInfoValue, ComesFromTheDeviceInfoAndOutOfVariants) {
    // The lookups by name further down need this first: QMetaType::type knows only names
    // registered at run time.
    RegisterShellValueTypes();
    Pellix::DeviceInfo info;
    // A reference into info, so the fields set through it are what FromDeviceInfo reads.
    Pellix::DeviceInfo_t& body = Pellix::DeviceInfoAccess::Body(info);
    body.userDefinedName = "Bench 3";
    body.modelName = "Emulated GigE Camera";
    body.serialNumber = "EMU0001";
    const CameraInfo camera = CameraInfo::FromDeviceInfo(info);
    EXPECT_EQ(camera.alias, "Bench 3");
    EXPECT_EQ(camera.modelName, "Emulated GigE Camera");
    EXPECT_EQ(camera.serialNumber, "EMU0001");

    const CameraInfo back = CameraInfo::FromVariant(QVariant::fromValue(camera));
    EXPECT_EQ(back.serialNumber, "EMU0001");
    // A variant holding an int has no CameraInfo in it; the result is then three empty strings.
    const CameraInfo none = CameraInfo::FromVariant(QVariant(5));
    EXPECT_TRUE(none.alias.isEmpty() && none.modelName.isEmpty() && none.serialNumber.isEmpty());

    EXPECT_EQ(QMetaType::type("CameraInfo"), qMetaTypeId<CameraInfo>());
    EXPECT_NE(QMetaType::type("TavricCamera::BinningMode"), QMetaType::UnknownType);
    const QMetaObject& meta = CameraInfo::staticMetaObject;
    // Asserted, since the indices 0 to 2 below follow the declaration order and must exist.
    ASSERT_EQ(meta.propertyCount(), 3);
    EXPECT_STREQ(meta.property(0).name(), "alias");
    EXPECT_STREQ(meta.property(2).name(), "serialNumber");
    EXPECT_FALSE(meta.property(0).isWritable());
    // A gadget is no QObject, so its property is read through a plain pointer.
    EXPECT_EQ(meta.property(1).readOnGadget(&camera).toString(), "Emulated GigE Camera");
}

}  // namespace
