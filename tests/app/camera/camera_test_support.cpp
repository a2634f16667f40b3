#include "tests/app/camera/camera_test_support.h"

namespace tavric::testing {

using mirstad_sdk::TavricCamera;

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
