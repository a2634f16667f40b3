#pragma once
// The camera emulator started inside a namespace pair's camera namespace, serving the
// pair's camera address: the stand-in camera of the end-to-end tests.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "camemu/emulator.h"
#include "netns/netns_pair.h"
#include "support/eventually.h"

namespace tavric::testing {

// Builds an emulator with the given settings, runs beforeStart (when given) on it in
// the camera namespace and starts it there, on the address the settings name (one the
// camera namespace has). Null, with the emulator's reason in *error, when it does not
// start.
inline std::unique_ptr<camemu::Emulator> StartCameraInNamespace(
    const NetnsPair& pair, const camemu::EmulatorConfig& config, std::string* error,
    const std::function<void(camemu::Emulator&)>& beforeStart = {}) {
    auto camera = std::make_unique<camemu::Emulator>(config);
    bool started = false;
    pair.RunInCamera([&] {
        if (beforeStart) beforeStart(*camera);
        started = camera->Start(error);
    });
    if (!started) return nullptr;
    return camera;
}

// The same on the pair's camera address.
inline std::unique_ptr<camemu::Emulator> StartCameraInPair(
    const NetnsPair& pair, camemu::EmulatorConfig config, std::string* error,
    const std::function<void(camemu::Emulator&)>& beforeStart = {}) {
    config.address = pair.CameraAddress();
    return StartCameraInNamespace(pair, config, error, beforeStart);
}

// The register behind a feature of the emulator's description (its "<Feature>Reg"
// node's address); 0 when it has none.
inline uint32_t EmulatorFeatureRegister(const std::string& xml, const std::string& feature) {
    const size_t at = xml.find("Name=\"" + feature + "Reg\"");
    if (at == std::string::npos) return 0;
    const size_t open = xml.find("<Address>", at);
    if (open == std::string::npos) return 0;
    return static_cast<uint32_t>(std::stoul(xml.substr(open + 9, 12), nullptr, 16));
}

}  // namespace tavric::testing
