// QSignalSpy needs the camera's enumerations registered, and the camera's own
// thread a core application.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/camera/tavric_camera.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qRegisterMetaType<mirstad_sdk::TavricCamera::PixelFormat>();
    qRegisterMetaType<mirstad_sdk::TavricCamera::BinningMode>();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
