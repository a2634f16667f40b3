#pragma once
// The camera emulator started inside a namespace pair's camera namespace, serving the
// pair's camera address: the stand-in camera of the end-to-end tests.

#include <memory>
#include <string>

#include "camemu/emulator.h"
#include "netns/netns_pair.h"

namespace tavric::testing {

// Builds an emulator with the given settings on the pair's camera address and starts it
// in the camera namespace. Null, with the emulator's reason in *error, when it does not
// start.
inline std::unique_ptr<camemu::Emulator> StartCameraInPair(const NetnsPair& pair, camemu::EmulatorConfig config,
                                                           std::string* error) {
    config.address = pair.CameraAddress();
    auto camera = std::make_unique<camemu::Emulator>(config);
    bool started = false;
    pair.RunInCamera([&] { started = camera->Start(error); });
    if (!started) return nullptr;
    return camera;
}

}  // namespace tavric::testing
