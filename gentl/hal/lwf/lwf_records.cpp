/*
 * Turns the two stream parameter structs into fixed-size byte records with a layout that depends
 * on neither the host's byte order nor the compiler's padding. Each encoder starts from a zeroed
 * array and writes every field at the offset its record namespace names, integers through one
 * helper and texts through another. Bytes that no field covers therefore stay zero, and the order
 * of the writes does not matter as long as the fields do not overlap.
 */
#include "gentl/hal/lwf/lwf_records.h"

#include <algorithm>

namespace GenTL {
namespace {

// Writes the low byte first: a 16-bit 0x1234 becomes 0x34, 0x12. The width comes from the type of
// the struct member passed in, so changing that type changes how many bytes are written. Nothing
// checks the bounds here; offset plus width must stay within the record.
template <size_t N, typename T>
void Put(std::array<uint8_t, N>& r, size_t at, T v) {
    for (size_t i = 0; i < sizeof v; ++i) r[at + i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
}

template <size_t N>
void PutText(std::array<uint8_t, N>& r, size_t at, const std::string& text) {
    // One byte of the text field is kept for the terminator, so a longer text is cut to
    // kLwfTextBytes - 1 characters.
    const size_t n = std::min(text.size(), kLwfTextBytes - 1);
    for (size_t i = 0; i < n; ++i) r.at(at + i) = static_cast<uint8_t>(text[i]);
    r.at(at + n) = 0;
}

}  // namespace

std::array<uint8_t, kStreamEnableAssemblyParamsSize> EncodeStreamEnableAssemblyParams(
    const StreamEnableAssemblyParams& p) {
    using namespace enable_record;
    std::array<uint8_t, kStreamEnableAssemblyParamsSize> r{};
    Put(r, kHostPort, p.hostPort);
    Put(r, kDeviceStreamPort, p.deviceStreamPort);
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

std::array<uint8_t, kTcpStreamEnableParamsSize> EncodeTcpStreamEnableParams(const TcpStreamEnableParams& p) {
    using namespace tcp_enable_record;
    std::array<uint8_t, kTcpStreamEnableParamsSize> r{};
    Put(r, kHostIp, p.hostIp);
    Put(r, kHostPort, p.hostPort);
    Put(r, kAdapterMac, p.adapterMac);
    Put(r, kDeviceIp, p.deviceIp);
    Put(r, kDevicePort, p.devicePort);
    Put(r, kDeviceMac, p.deviceMac);
    Put(r, kReserved0, p.reserved0);
    Put(r, kReserved1, p.reserved1);
    PutText(r, kSerialNumber, p.serialNumber);
    PutText(r, kFirmwareVersion, p.firmwareVersion);
    return r;
}

}  // namespace GenTL
