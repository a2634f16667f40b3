#pragma once
// The two opaque handle records of the control-protocol layer: AdapterHandle (an
// opened host interface) and DeviceHandle (an opened device). Both begin with the ID
// text, the control socket and the request-id counter, so operations that only need
// the socket accept either kind.
//
// Ownership: a handle owns its socket (deleted with the handle or when replaced).
// HALGev creates handles in OpenInterface/OpenDevice and destroys them in
// CloseInterface/CloseDevice; callers hold them as opaque pointers.
//
// Lock order: a device's transactionLock before its stateLock, never the reverse.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gentl/gvcp/comm_socket.h"

namespace GenTL {

inline constexpr size_t kDiscoveryPayloadSize = 248;
inline constexpr size_t kDiscoveryExtensionSize = 88;

// One host interface: its IPv4 address (port 0) and its interface ID.
struct InterfaceEntry {
    Ipv4Endpoint address;
    std::string id;
    int adapterIndex = 0;  // the system's index of the adapter carrying the address
};

struct HandleBase {
    std::string id;
    std::unique_ptr<CommSocket> socket;
    std::atomic<uint16_t> requestId{1};
};

// One answer of a discovery (the device ID is the payload's serial number).
struct DiscoveryRecord {
    Ipv4Endpoint interfaceAddress;  // the host side
    std::string id;
    std::array<uint8_t, kDiscoveryPayloadSize> payload{};
    bool foundByUnicast = false;
    std::array<uint8_t, kDiscoveryExtensionSize> extension{};  // all zero when none came
};

struct AdapterHandle : HandleBase {
    InterfaceEntry entry;

    // The devices of the last discovery, in order of arrival. Guarded by devicesLock:
    // a discovery rewrites them while other threads answer queries from them.
    std::mutex devicesLock;
    std::vector<DiscoveryRecord> devices;

    // The unicast discovery list (network-order addresses) and the unicast phase of
    // discovery. Never taken while devicesLock is held.
    std::mutex unicastLock;
    std::set<uint32_t> unicastAddresses;
};

class DeviceHandle : public HandleBase {
public:
    std::array<uint8_t, kDiscoveryPayloadSize> discovery{};
    std::array<uint8_t, kDiscoveryExtensionSize> extension{};
    // Held for the whole of each acknowledged command on this device.
    std::mutex transactionLock;

    // Connection state; each operation takes stateLock for its whole duration.
    bool GetConnected();
    void SetConnected(bool connected);
    // A connected device that stopped answering (time-outs, a failed send) is
    // lost for good on this handle: nothing it is sent is waited for again.
    void Lose();
    bool Lost();
    void ResetTimeoutCount();
    // Counts one acknowledge time-out; at timeoutLimit consecutive ones the device
    // is no longer connected.
    void CountTimeout();
    void SetTimeoutLimit(uint64_t limit);
    uint64_t TimeoutCount();

private:
    std::mutex stateLock_;
    bool connected_ = false;     // guarded by stateLock_
    bool lost_ = false;          // guarded by stateLock_
    uint64_t timeoutCount_ = 0;  // guarded by stateLock_
    uint64_t timeoutLimit_ = 3;  // guarded by stateLock_
};

}  // namespace GenTL
