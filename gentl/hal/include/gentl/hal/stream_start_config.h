#pragma once
// StreamStartConfig: the start record a data stream fills and hands to its
// stream-channel HAL's Start. Some fields go in, some come back (marked "out"); the
// two RDMA depths come last and only the RDMA transport reads them.
//
// Every field starts at zero (the texts empty), so a field the stream leaves alone
// is never read uninitialised.

#include <cstdint>
#include <string>

namespace GenTL {

struct StreamStartConfig {
    uint32_t packetSize = 0;               // in; out: the negotiated size
    bool autoNegotiatePacketSize = false;  // negotiate by test packets
    bool extendedId = false;               // 64-bit block ids
    uint64_t bufferSize = 0;               // announced buffer size, bytes
    bool packetResendEnable = false;
    uint32_t interPacketTimeoutMs = 0;  // in and out
    uint32_t bufferExpiryMs = 0;        // out
    uint32_t maxResendRequestsPerImage = 0;
    uint32_t resendAttempts = 0;      // out
    bool multicast = false;           // deliver to the multicast group
    uint32_t deviceAccessMode = 0;    // DEVICE_ACCESS value of the open (3, 4: control)
    uint64_t resendWindowFrames = 0;  // 0: none given
    double frameRate = 0.0;           // frames per second
    std::string serialNumber;
    std::string firmwareVersion;
    uint32_t rdmaCompletionQueueDepth = 0;
    uint32_t rdmaQueuePairDepth = 0;
};

}  // namespace GenTL
