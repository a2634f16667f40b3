#include "gentl/hal/lwf/lwf_records.h"

#include <algorithm>
#include <cstring>

namespace GenTL {
namespace {

template <typename T>
void Put(std::array<uint8_t, kStreamEnableAssemblyParamsSize>& r, size_t at, T v) {
    for (size_t i = 0; i < sizeof v; ++i) r[at + i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
}

void PutText(std::array<uint8_t, kStreamEnableAssemblyParamsSize>& r, size_t at, const std::string& text) {
    const size_t n = std::min(text.size(), kLwfTextBytes - 1);
    std::memcpy(r.data() + at, text.data(), n);
    r[at + n] = 0;
}

}  // namespace

std::array<uint8_t, kStreamEnableAssemblyParamsSize> EncodeStreamEnableAssemblyParams(
    const StreamEnableAssemblyParams& p) {
    using namespace enable_record;
    std::array<uint8_t, kStreamEnableAssemblyParamsSize> r{};
    Put(r, kHostPort, p.hostPort);
    Put(r, kDeviceIp, p.deviceIp);
    Put(r, kAdapterMac, p.adapterMac);
    Put(r, kPacketSize, p.packetSize);
    Put(r, kNumPackets, p.numPackets);
    Put(r, kDeviceMac, p.deviceMac);
    Put(r, kHostIp, p.hostIp);
    Put(r, kHostControlPort, p.hostControlPort);
    Put(r, kDeviceControlPort, p.deviceControlPort);
    Put(r, kPacketResendEnabled, p.packetResendEnabled);
    Put(r, kMaxResendRequests, p.maxResendRequests);
    Put(r, kInterPacketExpiryMs, p.interPacketExpiryMs);
    Put(r, kBufferExpiryMs, p.bufferExpiryMs);
    Put(r, kNumResendAttempts, p.numResendAttempts);
    Put(r, kResendExpiryMs, p.resendExpiryMs);
    PutText(r, kSerialNumber, p.serialNumber);
    PutText(r, kFirmwareVersion, p.firmwareVersion);
    return r;
}

}  // namespace GenTL
