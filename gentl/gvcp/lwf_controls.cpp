/*
 * Converts the channel set-up record to and from its 288-byte form at fixed offsets, independent
 * of struct padding; encoder and decoder must keep the same offsets.
 */
#include "gentl/gvcp/lwf_controls.h"

#include <cstring>

namespace GenTL {
namespace {

void PutLe64(uint8_t* out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetLe64(const uint8_t* in) {
    uint64_t v = 0;
    // Starts at the last byte so in[0] ends lowest: 02 01 then six zeros gives 0x0102.
    for (int i = 7; i >= 0; --i) v = (v << 8) | in[i];
    return v;
}

}  // namespace

std::array<uint8_t, kGvcpCommChannelParamsSize> EncodeGvcpCommChannelParams(const GvcpCommChannelParams& p) {
    // Zero-filling covers the gaps at 14-15 and 30-31 and everything from 32 on.
    std::array<uint8_t, kGvcpCommChannelParamsSize> r{};
    PutLe64(r.data() + 0, p.hostMac);
    // Already in network order, so the bytes are copied unswapped.
    std::memcpy(r.data() + 8, &p.host.addressNbo, 4);
    std::memcpy(r.data() + 12, &p.host.portNbo, 2);
    PutLe64(r.data() + 16, p.deviceMac);
    std::memcpy(r.data() + 24, &p.device.addressNbo, 4);
    std::memcpy(r.data() + 28, &p.device.portNbo, 2);
    return r;
}

bool DecodeGvcpCommChannelParams(const uint8_t* data, size_t size, GvcpCommChannelParams* p) {
    // On refusal p stays untouched.
    if (!data || size != kGvcpCommChannelParamsSize) return false;
    p->hostMac = GetLe64(data + 0);
    std::memcpy(&p->host.addressNbo, data + 8, 4);
    std::memcpy(&p->host.portNbo, data + 12, 2);
    p->deviceMac = GetLe64(data + 16);
    std::memcpy(&p->device.addressNbo, data + 24, 4);
    std::memcpy(&p->device.portNbo, data + 28, 2);
    return true;
}

}  // namespace GenTL
