#include "tests/app/camera/camera_test_support.h"

#include <chrono>
#include <future>
#include <memory>

namespace tavric::testing {

using mirstad_sdk::TavricCamera;

bool StartCameraThread(TavricCamera& camera) {
    auto started = std::make_shared<std::promise<void>>();
    std::future<void> done = started->get_future();
    QObject::connect(
        &camera, &QThread::started, &camera, [started] { started->set_value(); }, Qt::DirectConnection);
    camera.start();
    return done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

void SignalOrder::TrackSettings() {
    Track(&TavricCamera::exposureChanged, "exposureChanged");
    Track(&TavricCamera::gainChanged, "gainChanged");
    Track(&TavricCamera::fpsChanged, "fpsChanged");
    Track(&TavricCamera::exposureRangeChanged, "exposureRangeChanged");
    Track(&TavricCamera::fpsRangeChanged, "fpsRangeChanged");
    Track(&TavricCamera::roiOffsetXChanged, "roiOffsetXChanged");
    Track(&TavricCamera::roiOffsetXRangeChanged, "roiOffsetXRangeChanged");
    Track(&TavricCamera::roiOffsetYChanged, "roiOffsetYChanged");
    Track(&TavricCamera::roiOffsetYRangeChanged, "roiOffsetYRangeChanged");
    Track(&TavricCamera::roiWidthChanged, "roiWidthChanged");
    Track(&TavricCamera::roiWidthRangeChanged, "roiWidthRangeChanged");
    Track(&TavricCamera::roiHeightChanged, "roiHeightChanged");
    Track(&TavricCamera::roiHeightRangeChanged, "roiHeightRangeChanged");
    Track(&TavricCamera::binningChanged, "binningChanged");
    Track(&TavricCamera::triggerModeChanged, "triggerModeChanged");
    Track(&TavricCamera::triggerSourceChanged, "triggerSourceChanged");
    Track(&TavricCamera::triggerActivationChanged, "triggerActivationChanged");
    Track(&TavricCamera::deviceLostExceptionThrown, "deviceLostExceptionThrown");
    Track(&TavricCamera::userNameChanged, "userNameChanged");
    Track(&TavricCamera::pixelFormatChanged, "pixelFormatChanged");
    Track(&TavricCamera::voltageExternalEnabledChanged, "voltageExternalEnabledChanged");
    Track(&TavricCamera::optoStrobeOutputEnabledChanged, "optoStrobeOutputEnabledChanged");
    Track(&TavricCamera::binningModeXChanged, "binningModeXChanged");
    Track(&TavricCamera::binningModeYChanged, "binningModeYChanged");
}

}  // namespace tavric::testing
