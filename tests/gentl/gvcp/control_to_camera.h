#pragma once
// The control channel (HALGev) to the one camera of a namespace pair: the host
// interface with the pair's host address opened, the camera discovered on it and
// opened. Used from the test thread, inside the pair's host namespace.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gentl/gvcp/hal_gev.h"
#include "netns/netns_pair.h"
#include "platform/ipv4.h"

namespace tavric::testing {

struct ControlToCamera {
    std::unique_ptr<GenTL::HALGev> gev;
    GenTL::AdapterHandle* adapter = nullptr;
    GenTL::DeviceHandle* device = nullptr;
    uint32_t hostNbo = 0, cameraNbo = 0;

    void Open(const NetnsPair& pair) {
        gev = std::make_unique<GenTL::HALGev>();
        std::vector<std::string> ids;
        ASSERT_EQ(gev->GetInterfaces(ids), 0);
        platform::ParseIpv4(pair.HostAddress(), &hostNbo);
        platform::ParseIpv4(pair.CameraAddress(), &cameraNbo);
        for (const auto& e : gev->Interfaces()) {
            if (e.address.addressNbo == hostNbo) {
                ASSERT_EQ(gev->OpenInterface(e.id, &adapter), 0);
            }
        }
        ASSERT_NE(adapter, nullptr) << "no interface with the host address";
        GenTL::DiscoveredDevices found;
        ASSERT_EQ(gev->GetDevices(adapter, found, 300), 0);
        ASSERT_EQ(found.size(), 1u);
        ASSERT_EQ(gev->OpenDevice(adapter, found[0].second, &device), 0);
    }
    void Close() {
        if (device) gev->CloseDevice(device);
        if (adapter) gev->CloseInterface(adapter);
        device = nullptr;
        adapter = nullptr;
        gev.reset();
    }
};

}  // namespace tavric::testing
