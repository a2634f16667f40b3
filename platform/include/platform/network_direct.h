#pragma once
// Network Direct: the host's RDMA service providers, reached through three
// provider-support routines (start-up, opening the adapter that owns a local
// address, clean-up).
//
// A machine's RDMA stack makes itself reachable by installing a
// NetworkDirectProvider; tests install their own. With none installed, which is
// the normal case on this platform, NdStartup succeeds and NdOpenAdapter answers
// kNdInvalidAddress: no adapter offers RDMA on any address.
//
// Threads: all functions may be called from any thread. A provider counts its own
// start-ups: every successful NdStartup is matched by one NdCleanup.

#include <array>
#include <cstdint>
#include <memory>

#include "platform/ipv4.h"

namespace tavric::platform {

// A provider status: 0 success, values with the top bit set are failures (the
// names are those of the provider interface, e.g. 0xC0000141 ND_INVALID_ADDRESS).
using NdStatus = int32_t;
inline constexpr NdStatus kNdSuccess = 0;
inline constexpr NdStatus kNdInvalidAddress = static_cast<NdStatus>(0xC0000141u);
inline bool NdFailed(NdStatus s) { return s < 0; }

// An interface identifier, in its 16-byte binary form.
struct NdInterfaceId {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};
    bool operator==(const NdInterfaceId&) const = default;
};

// {D89C798C-4823-4D69-846C-DFDCCFF9E5F3}: the adapter interface.
inline constexpr NdInterfaceId kNdAdapterInterfaceId{
    0xD89C798C, 0x4823, 0x4D69, {0x84, 0x6C, 0xDF, 0xDC, 0xCF, 0xF9, 0xE5, 0xF3}};

// An opened RDMA adapter; destroying it releases it.
class NdAdapter {
public:
    virtual ~NdAdapter() = default;
};

class NetworkDirectProvider {
public:
    virtual ~NetworkDirectProvider() = default;
    virtual NdStatus Startup() = 0;
    virtual NdStatus Cleanup() = 0;
    // Opens the adapter that owns the local address (port ignored).
    virtual NdStatus OpenAdapter(const NdInterfaceId& iid, const Ipv4Endpoint& local,
                                 std::unique_ptr<NdAdapter>* adapter) = 0;
};

// Installs provider (null removes it) and returns the one installed before.
std::shared_ptr<NetworkDirectProvider> SetNetworkDirectProvider(std::shared_ptr<NetworkDirectProvider> provider);

NdStatus NdStartup();
NdStatus NdCleanup();
// On success *adapter holds the opened adapter; on failure it is left null.
NdStatus NdOpenAdapter(const NdInterfaceId& iid, const Ipv4Endpoint& local, std::unique_ptr<NdAdapter>* adapter);

}  // namespace tavric::platform
