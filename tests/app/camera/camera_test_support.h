#pragma once
// Test support for the camera object: a camera over a FakeCameraDevice, and a
// recorder of the order in which the camera's signals arrive.

#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <QStringList>

#include <mutex>

#include "app/camera/tavric_camera.h"
#include "tests/app/camera/fake_camera_device.h"

namespace tavric::testing {

// Under ThreadSanitizer a QThread's start, wake-up and wait hand over inside
// uninstrumented Qt and GLib, so every test that starts the camera's thread
// would report Qt's own bookkeeping; such tests skip themselves there.
#if defined(__SANITIZE_THREAD__)
#define TAVRIC_SKIP_QTHREAD_UNDER_TSAN() GTEST_SKIP() << "QThread's hand-overs are not visible to ThreadSanitizer"
#else
#define TAVRIC_SKIP_QTHREAD_UNDER_TSAN() (void)0
#endif

// Starts the camera's acquisition over the fake device, whose GetImage waits
// idle for scripted images until the camera stops or is disconnected, and
// returns once the loop has announced streaming (false after five seconds).
// Make every connection to the camera before: Qt's connection lists are not
// visible to ThreadSanitizer.
bool StartStreaming(mirstad_sdk::TavricCamera& camera, FakeCameraDevice& device);

// Records the names of the signals it tracks, in emission order (any thread).
class SignalOrder {
public:
    explicit SignalOrder(mirstad_sdk::TavricCamera* camera) : camera_(camera) {}

    template <class... A>
    void Track(void (mirstad_sdk::TavricCamera::*signal)(A...), const char* name) {
        QObject::connect(
            camera_, signal, camera_, [this, name](A...) { Add(QString::fromLatin1(name)); }, Qt::DirectConnection);
    }
    // Every signal the setters emit.
    void TrackSettings();
    // The 31 signals of the connection announcement.
    void TrackConnection();
    QStringList Names() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return names_;
    }
    // Adds an event of the test's own (a device call, say) to the order.
    void Add(const QString& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        names_ << name;
    }

private:
    mirstad_sdk::TavricCamera* camera_;
    mutable std::mutex mutex_;
    QStringList names_;
};

}  // namespace tavric::testing
