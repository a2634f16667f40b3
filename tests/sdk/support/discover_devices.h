#pragma once
// The cameras an SDK system finds, after at most five discovery rounds of 300 ms:
// the end-to-end tests' first step once their camera runs.

#include <Pellix/ISystem.h>

#include <vector>

namespace tavric::testing {

inline std::vector<Pellix::DeviceInfo> DiscoverDevices(Pellix::ISystem* system) {
    std::vector<Pellix::DeviceInfo> devices;
    for (int round = 0; round < 5 && devices.empty(); ++round) {
        system->UpdateDevices(300);
        devices = system->GetDevices();
    }
    return devices;
}

}  // namespace tavric::testing
