// Qt Quick Test over the camera type, registered as the camera system holder
// registers it (a holder without a system opens nothing).
#include <QtQuickTest>

#include "app/camera/camera_system.h"

namespace {

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() {
        holder_ = std::make_unique<CameraSystem>(nullptr, [](Pellix::ISystem*) {});
    }
    void cleanupTestCase() { holder_.reset(); }

private:
    std::unique_ptr<CameraSystem> holder_;
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(halometer_camera_qml, Setup)

#include "camera_qml_test_main.moc"
