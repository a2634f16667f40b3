#pragma once
// What the end-to-end tests of the remote services share: the process's one
// Backend, serving on 127.0.0.1 in the host side of a namespace pair, with its
// main window loaded offscreen, and the camera emulator on the other side.
// Made by the program's main (remote_backend_test_main.cpp) before the tests.

#include <functional>
#include <string>

class Backend;
namespace tavric::camemu {
class Emulator;
}

namespace tavric::testing {

struct BackendOnEmulator {
    Backend* backend = nullptr;
    camemu::Emulator* emulator = nullptr;
    std::string skipReason;  // set when no namespace pair can be made here
    // Stops the emulator (a camera gone mid-run; `emulator` is then null), and
    // starts a new one, the same camera back (false when it did not start).
    std::function<void()> stopEmulator;
    std::function<bool()> startEmulator;
};

BackendOnEmulator& TheBackendOnEmulator();

// The emulated camera's serial number and sensor.
constexpr char kEmulatorSerial[] = "EMU0001";
constexpr int kEmulatorSensorWidth = 1280, kEmulatorSensorHeight = 1024;

}  // namespace tavric::testing
