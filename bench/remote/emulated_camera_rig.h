#pragma once
// The remote benchmarks' camera: a namespace pair, a scratch folder as the
// working directory (the producer's and the store's files), the camera
// emulator serving on the pair's camera side, and the emulated camera found
// and opened through a camera system.
//
// Ownership: the rig owns the pair, the emulator and the folder; its
// destruction stops the emulator and removes the folder.
// Failures: Start gives null with the reason; `skipped` tells a machine
// without network namespaces (not a failure) from the rest.

#include <memory>
#include <string>

#include "app/camera/camera_system.h"
#include "app/camera/tavric_camera.h"
#include "camemu/emulator.h"
#include "netns/netns_pair.h"

class EmulatedCameraRig {
public:
    // config's address and interface are the pair's; the sensor and beam the caller's.
    static std::unique_ptr<EmulatedCameraRig> Start(tavric::camemu::EmulatorConfig config, const std::string& name,
                                                    std::string* why, bool* skipped);
    ~EmulatedCameraRig();
    EmulatedCameraRig(const EmulatedCameraRig&) = delete;
    EmulatedCameraRig& operator=(const EmulatedCameraRig&) = delete;

    // Discovery (bounded) until the emulated camera is listed, then opens it
    // for camera; false with the reason.
    bool Open(CameraSystem& system, const std::shared_ptr<mirstad_sdk::TavricCamera>& camera, std::string* why) const;

private:
    EmulatedCameraRig() = default;
    std::unique_ptr<tavric::testing::NetnsPair> pair_;
    tavric::camemu::EmulatorConfig config_;
    std::unique_ptr<tavric::camemu::Emulator> emulator_;
    std::string folder_;
};
