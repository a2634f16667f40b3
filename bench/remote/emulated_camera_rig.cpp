/*
 * Builds the benchmark's camera surroundings in a fixed order: namespace pair, scratch folder as
 * working directory, then the emulator started on the camera side. Start fills the rig step by
 * step, so an early return lets the destructor undo what was already set up. Open later picks the
 * emulated camera out of the discovered devices by the serial number in the stored configuration.
 */
#include "emulated_camera_rig.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

std::unique_ptr<EmulatedCameraRig> EmulatedCameraRig::Start(tavric::camemu::EmulatorConfig config,
                                                            const std::string& name, std::string* why, bool* skipped) {
    *skipped = false;
    std::unique_ptr<EmulatedCameraRig> rig(new EmulatedCameraRig());
    rig->pair_ = tavric::testing::NetnsPair::Create(why);
    if (!rig->pair_) {
        *skipped = true;
        return nullptr;
    }
    std::string pattern = "/tmp/" + name + ".XXXXXX";
    // mkdtemp overwrites the X characters in place, so it gets a writable, null-terminated copy.
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back('\0');
    if (mkdtemp(folder.data()) == nullptr) {
        *why = "no scratch folder";
        return nullptr;
    }
    rig->folder_ = folder.data();
    std::filesystem::current_path(rig->folder_);
    config.address = rig->pair_->CameraAddress();
    config.interface_name = rig->pair_->CameraInterface();
    rig->config_ = config;
    rig->emulator_ = std::make_unique<tavric::camemu::Emulator>(config);
    bool started = false;
    std::string error;
    rig->pair_->RunInCamera([&] { started = rig->emulator_->Start(&error); });
    if (!started) {
        *why = "the emulator did not start: " + error;
        return nullptr;
    }
    return rig;
}

EmulatedCameraRig::~EmulatedCameraRig() {
    if (emulator_) emulator_->Stop();
    if (folder_.empty()) return;
    // The working directory is process-wide and still the scratch folder, so it moves away before
    // the removal.
    std::filesystem::current_path("/");
    std::filesystem::remove_all(folder_);
}

bool EmulatedCameraRig::Open(CameraSystem& system, const std::shared_ptr<mirstad_sdk::TavricCamera>& camera,
                             std::string* why) const {
    Pellix::DeviceInfo found;
    bool listed = false;
    // At most 20 discovery rounds; a round that finds the serial still finishes its list, so the
    // last match wins.
    for (int round = 0; round < 20 && !listed; ++round) {
        for (const Pellix::DeviceInfo& info : system.GetDevices()) {
            if (std::string(info.SerialNumber().c_str()) != config_.serial) continue;
            found = info;
            listed = true;
        }
    }
    if (listed && system.CreateDevice(camera, found)) return true;
    *why = listed ? "the emulated camera was not opened" : "the emulated camera was not found";
    return false;
}
