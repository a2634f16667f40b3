// Control devices and events: the not-found road on a machine without the driver,
// a backend plugged in, event handles.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/control_device.h"
#include "platform/event.h"

namespace tavric::platform {
namespace {

TEST(ControlDevice, WithoutABackendOpeningFailsWithNotFound) {
    // The setter returns the backend it replaces. It is kept and put back at the end, so this
    // test's null backend does not stay in force for the tests after it.
    auto previous = SetControlDeviceBackend(nullptr);
    uint32_t err = 0;
    EXPECT_EQ(OpenControlDevice("\\\\.\\Global\\TavricLWF", &err), nullptr);
    EXPECT_EQ(err, kSysFileNotFound);
    SetControlDeviceBackend(previous);
}

class EchoDevice : public ControlDevice {
public:
    uint32_t IoControl(uint32_t code, const void* in, size_t inLength, void* out, size_t outCapacity,
                       size_t* returned) override {
        // The smaller length bounds the copy on both sides: 3 bytes into a capacity of 8 copy 3.
        // The copy and the returned length are the same for a failing code.
        const size_t n = inLength < outCapacity ? inLength : outCapacity;
        std::memcpy(out, in, n);
        *returned = n;
        return code == 1 ? kSysOk : kSysInvalidParameter;
    }
};

class EchoBackend : public ControlDeviceBackend {
public:
    std::unique_ptr<ControlDevice> Open(const std::string& name, uint32_t* error) override {
        // Only a refusal writes the error; the success path leaves the caller's value as it was.
        if (name != "echo") {
            *error = kSysFileNotFound;
            return nullptr;
        }
        return std::make_unique<EchoDevice>();
    }
};

TEST(ControlDevice, AnInstalledBackendServesItsNames) {
    auto previous = SetControlDeviceBackend(std::make_shared<EchoBackend>());
    uint32_t err = 0;
    auto d = OpenControlDevice("echo", &err);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(err, kSysOk);
    // The zeros supply the terminator that EXPECT_STREQ needs, since the 3 bytes sent do not
    // include one.
    char out[8] = {};
    size_t returned = 0;
    EXPECT_EQ(d->IoControl(1, "abc", 3, out, sizeof out, &returned), kSysOk);
    EXPECT_EQ(returned, 3u);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(OpenControlDevice("other", &err), nullptr);
    EXPECT_EQ(err, kSysFileNotFound);
    EXPECT_NE(SetControlDeviceBackend(previous), nullptr);
}

TEST(Event, AutoResetLetsOneWaitThroughPerSet) {
    auto e = Event::Create();
    EXPECT_EQ(e->Wait(std::chrono::milliseconds(1)), WaitResult::kTimedOut);
    e->Set();
    EXPECT_EQ(e->Wait(std::chrono::milliseconds(1)), WaitResult::kSignalled);
    EXPECT_EQ(e->Wait(std::chrono::milliseconds(1)), WaitResult::kTimedOut);

    WaitResult r = WaitResult::kTimedOut;
    // Set may run before or after this thread starts to wait. Both orders must end signalled,
    // because a set with no waiter stays pending until a wait takes it.
    std::thread t([&] { r = e->Wait(std::chrono::seconds(5)); });
    e->Set();
    t.join();
    EXPECT_EQ(r, WaitResult::kSignalled);
}

TEST(Event, HandleValuesFindLiveEventsOnly) {
    auto e = Event::Create();
    const uint64_t h = e->HandleValue();
    EXPECT_NE(h, 0u);
    EXPECT_EQ(Event::FromHandleValue(h), e);
    EXPECT_EQ(Event::FromHandleValue(h + 1), nullptr);
    // This drops the test's last reference. The lookup after it finds nothing only if finding
    // events by value does not keep them alive.
    e.reset();
    EXPECT_EQ(Event::FromHandleValue(h), nullptr);
}

}  // namespace
}  // namespace tavric::platform
