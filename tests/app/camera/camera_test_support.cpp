/*
 * Starts a camera's acquisition for a test and waits until it is announced, and connects the sets
 * of signals whose order tests compare. Both parts use direct connections, so a slot runs on
 * whichever thread emits and needs no event loop. The start is handed from the emitting thread to
 * the waiting one through a promise. The two signal sets overlap, so a recorder that connects both
 * notes a shared signal such as exposureChanged twice for one emission.
 */
#include "tests/app/camera/camera_test_support.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace tavric::testing {

using mirstad_sdk::TavricCamera;

bool StartStreaming(TavricCamera& camera, FakeCameraDevice& device) {
    // Set before the start because the fake device may ask it as soon as the acquisition runs. It
    // holds the camera by reference, so the camera must outlive the device's waiting.
    device.idleUntil = [&camera] { return !camera.streaming || !camera.connected; };
    // Shared between this function and the slot. On a timeout this function returns while the slot
    // may still be running on the other thread; the slot's own copy of the pointer keeps the
    // promise alive.
    struct Started {
        // Lets only the first announcement through, since a second set_value on a promise throws.
        std::atomic<bool> done{false};
        std::promise<void> promise;
    };
    auto started = std::make_shared<Started>();
    std::future<void> running = started->promise.get_future();
    // Connected before SetStreaming so that an early announcement isn't missed. It has to be
    // direct: this thread blocks in wait_for below and could not process a queued call.
    const QMetaObject::Connection connection = QObject::connect(
        &camera, &TavricCamera::streamingChanged, &camera,
        [started](bool on) {
            if (on && !started->done.exchange(true)) started->promise.set_value();
        },
        Qt::DirectConnection);
    // A refused start returns false at once, without the five-second wait. A timeout returns false
    // too but doesn't stop the camera, which is left to the caller.
    const bool ok = camera.SetStreaming(true) && running.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Later starts and stops of the same camera then no longer reach this slot.
    QObject::disconnect(connection);
    return ok;
}

// Listed in the order in which the camera emits them, though the recorded order comes from the
// emissions and not from the order of these calls. A signal left out here would be missing from
// the names without any other sign, so the list has to grow with the announcement.
void SignalOrder::TrackConnection() {
    Track(&TavricCamera::exposureRangeChanged, "exposureRangeChanged");
    Track(&TavricCamera::gainRangeChanged, "gainRangeChanged");
    Track(&TavricCamera::exposureChanged, "exposureChanged");
    Track(&TavricCamera::gainChanged, "gainChanged");
    Track(&TavricCamera::binningRangeChanged, "binningRangeChanged");
    Track(&TavricCamera::binningChanged, "binningChanged");
    Track(&TavricCamera::binningModeXChanged, "binningModeXChanged");
    Track(&TavricCamera::binningModeYChanged, "binningModeYChanged");
    Track(&TavricCamera::sensorWidthChanged, "sensorWidthChanged");
    Track(&TavricCamera::sensorHeightChanged, "sensorHeightChanged");
    Track(&TavricCamera::roiOffsetXRangeChanged, "roiOffsetXRangeChanged");
    Track(&TavricCamera::roiOffsetYRangeChanged, "roiOffsetYRangeChanged");
    Track(&TavricCamera::roiOffsetXChanged, "roiOffsetXChanged");
    Track(&TavricCamera::roiOffsetYChanged, "roiOffsetYChanged");
    Track(&TavricCamera::roiWidthRangeChanged, "roiWidthRangeChanged");
    Track(&TavricCamera::roiHeightRangeChanged, "roiHeightRangeChanged");
    Track(&TavricCamera::roiWidthChanged, "roiWidthChanged");
    Track(&TavricCamera::roiHeightChanged, "roiHeightChanged");
    Track(&TavricCamera::streamingChanged, "streamingChanged");
    Track(&TavricCamera::triggerModeChanged, "triggerModeChanged");
    Track(&TavricCamera::triggerSourceChanged, "triggerSourceChanged");
    Track(&TavricCamera::triggerActivationChanged, "triggerActivationChanged");
    Track(&TavricCamera::userNameChanged, "userNameChanged");
    Track(&TavricCamera::physicalPixelSizeChanged, "physicalPixelSizeChanged");
    Track(&TavricCamera::roiOffsetXIncrementChanged, "roiOffsetXIncrementChanged");
    Track(&TavricCamera::roiOffsetYIncrementChanged, "roiOffsetYIncrementChanged");
    Track(&TavricCamera::roiWidthIncrementChanged, "roiWidthIncrementChanged");
    Track(&TavricCamera::roiHeightIncrementChanged, "roiHeightIncrementChanged");
    Track(&TavricCamera::fpsRangeChanged, "fpsRangeChanged");
    Track(&TavricCamera::fpsChanged, "fpsChanged");
    Track(&TavricCamera::connectedChanged, "connectedChanged");
}

// Unlike the connection's set, this one has the pixel format, the two output switches and the lost
// device, and leaves out connectedChanged, streamingChanged and gainRangeChanged. A test that
// expects one of those has to track it separately.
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
