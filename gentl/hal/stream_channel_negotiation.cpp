/*
 * Settles how a camera's stream channel will run by reading and writing its registers: packet
 * size, firewall opening, resend timing, block id width and resend support. Results go back
 * through the caller's parameters, and no state is kept here between calls. The resend timing is
 * layered: GetInterPacketTimeout derives a packet time-out from registers, and
 * ComputeResendTimeouts builds the buffer expiry and the attempt count on it. A failed register
 * read is logged and ends the call with its code, except in the packet time-out, which carries on
 * with zero for that register.
 */
#include "gentl/hal/stream_channel_negotiation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "gentl/api/kept_error.h"
#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_handles.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/gvcp/ihal_gev.h"
#include "gentl/log/format_string.h"

namespace GenTL {
namespace {

namespace log = hal_log;
using namespace gvsp_reg;

constexpr const char* kTestFn = "GenTL::TestPacketSize";
// Floor for an expiry derived from a frame rate: two frames at 100 frames per second last only
// about 20 ms and are raised to 50.
constexpr uint32_t kMinBufferExpiryMs = 50;
constexpr uint32_t kMinResendAttemptsWithWindow = 3;

// The negated test also catches NaN, which a plain comparison with zero would let through to an
// undefined conversion. Fractions are cut, so 66.67 becomes 66 and 0.9 becomes 0; huge and
// infinite values give the largest uint32_t.
uint32_t ToMs(double ms) {
    if (!(ms > 0)) return 0;
    if (ms >= double(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
    return uint32_t(ms);
}

// Zero, negative, NaN and infinite rates count as unknown, so the divisions by the rate below are
// reached only with a positive finite number.
bool IsUsableRate(double frameRate) { return std::isfinite(frameRate) && frameRate > 0; }

// One test packet of the size in SCPS: any datagram within 100 ms counts.
GC_ERROR AwaitTestPacket(ChannelSocket& channel, uint32_t size) {
    // At least one byte, because the data pointer of an empty vector may be null.
    std::vector<uint8_t> buffer(std::max<uint32_t>(size, 1));
    int32_t count = 0;
    return channel.m_pSocket->GetNextResult(buffer.data(), uint32_t(buffer.size()), &count, kTestPacketTimeoutMs);
}

}  // namespace

// Tests a packet size by having the camera send one packet of it and waiting for that on the
// stream socket. Without automatic, the configured size is tried once and a time-out is an error.
// With automatic, the candidates are tried in list order, so that order sets the preference: the
// first one to come through ends the search and is stored in config.
GC_ERROR TestPacketSize(IHALGev* hal, DeviceHandle* device, ChannelSocket& channel, StreamStartConfig& config,
                        bool automatic) {
    if (!hal || !channel.m_pSocket) return StoreBareError(GC_ERR_INVALID_HANDLE);
    if (!automatic) {
        // Only the size bits are kept, so that stray bits in the configured value cannot mix with
        // the flags added to the register.
        const uint32_t size = config.packetSize & kScpsSizeMask;
        // Do-not-fragment makes the test meaningful: a packet too large for the path is dropped
        // instead of arriving in pieces.
        if (const GC_ERROR rc = hal->WriteReg(device, kScps, size | kScpsFireTestPacket | kScpsDoNotFragment); rc)
            return ChainError(rc, kTestFn, __LINE__, "sending a test packet to device failed");
        if (const GC_ERROR rc = AwaitTestPacket(channel, size); rc)
            return ChainError(rc, kTestFn, __LINE__,
                              "test packet failed. Could be because mtu is < than that of the device");
        return GC_ERR_SUCCESS;
    }
    // A candidate that does not come through stores its receive time-out; once the
    // negotiation has ended with a size, those entries describe no failure.
    KeptError stored;
    for (const uint32_t s : kNegotiatedPacketSizes) {
        // A failed register write ends the whole search with an error, while a packet that stays
        // away only moves it on to the next candidate.
        if (const GC_ERROR rc = hal->WriteReg(device, kScps, s | kScpsFireTestPacket | kScpsDoNotFragment); rc)
            return ChainError(rc, kTestFn, __LINE__,
                              "auto packet size test sent a test packet to device but it failed. Sent packet size "
                              "was " +
                                  std::to_string(s));
        if (AwaitTestPacket(channel, s) != GC_ERR_SUCCESS) continue;
        config.packetSize = s;
        // The same size is written again without the fire bit, which leaves it as the working
        // setting and requests no further test packet.
        if (const GC_ERROR rc = hal->WriteReg(device, kScps, s | kScpsDoNotFragment); rc)
            return ChainError(rc, kTestFn, __LINE__,
                              "failed to set the datastream register to the max packetsize of " + std::to_string(s));
        stored.Restore();
        return GC_ERR_SUCCESS;
    }
    // No candidate came through. The camera holds the last candidate now; the record
    // keeps the size from before, and so must the camera, or its packets would no
    // longer match the payload offsets the receiver computes from the record.
    const uint32_t previous = config.packetSize & kScpsSizeMask;
    if (const GC_ERROR rc = hal->WriteReg(device, kScps, previous | kScpsDoNotFragment); rc)
        return ChainError(
            rc, kTestFn, __LINE__,
            "failed to set the datastream register back to the packetsize of " + std::to_string(previous));
    stored.Restore();
    // Success here means only that the old size is back in place; a caller that needs to know
    // whether a candidate was found must compare config.packetSize.
    return GC_ERR_SUCCESS;
}

// Sends a small datagram from the stream socket to the camera's stream source port, so that a
// stateful firewall on the host sees an outgoing flow and lets the camera's packets in as its
// replies. A camera without the capability bit is no error: the call succeeds with a source port
// of 0.
GC_ERROR TraverseFirewall(IHALGev* hal, DeviceHandle* device, ChannelSocket& channel, uint32_t gvspCapability,
                          uint16_t* sourcePort) {
    if (sourcePort) *sourcePort = 0;
    if (!(gvspCapability & kCapabilityScsp)) return GC_ERR_SUCCESS;
    if (!hal) return StoreBareError(GC_ERR_INVALID_HANDLE);
    uint32_t scsp = 0;
    if (const GC_ERROR rc = hal->ReadReg(device, kScsp, &scsp); rc) {
        log::ErrorWithCode("anonymous::TraverseFirewall ReadReg " + std::to_string(kScsp) + " with err", rc);
        return rc;
    }
    // Stored before the remaining checks, so the caller has the port even if the send below fails.
    if (sourcePort) *sourcePort = uint16_t(scsp);
    if (!device || !device->socket || !channel.m_pSocket) return StoreBareError(GC_ERR_INVALID_HANDLE);
    // The address is the one the control socket talks to; only the port differs, and it is
    // converted to network byte order.
    const Ipv4Endpoint camera{device->socket->Remote().addressNbo,
                              Ipv4Endpoint::FromHostOrder(0, uint16_t(scsp)).portNbo};
    const uint8_t zeros[4] = {};
    if (const GC_ERROR rc = channel.m_pSocket->Send(zeros, sizeof zeros, camera); rc) {
        log::ErrorWithCode("anonymous::TraverseFirewall stream.m_pSocket->Send failed with err", rc);
        return rc;
    }
    // Gives the host firewall time to take in the new flow before the camera sends.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return GC_ERR_SUCCESS;
}

void ResendTimingWithoutWindow(uint32_t interPacketTimeoutMs, double frameRate, uint32_t& bufferExpiryMs,
                               uint32_t& resendAttempts) {
    // At 30 frames per second two frames last 66.67 ms, so the expiry is 66 ms; with a packet
    // time-out of 20 ms that leaves 3 attempts. Without a usable rate the expiry is twice the
    // packet time-out, computed in 64 bits so that doubling cannot wrap.
    if (IsUsableRate(frameRate))
        bufferExpiryMs = std::max(kMinBufferExpiryMs, ToMs(((1.0 / frameRate) * 1000.0) * 2.0));
    else
        bufferExpiryMs =
            uint32_t(std::min<uint64_t>(2ull * interPacketTimeoutMs, std::numeric_limits<uint32_t>::max()));
    const uint32_t per = std::max<uint32_t>(interPacketTimeoutMs, 1);
    resendAttempts = std::max<uint32_t>(1, bufferExpiryMs / per);
}

// The packet time-out must be read first, since both branches divide the expiry by it. With a
// usable rate the expiry covers the resend window: 4 frames at 10 frames per second give 400 ms,
// and a packet time-out of 20 ms then allows 20 attempts. A window of 0 frames ends at the floors
// of 50 ms and 3 attempts.
void ComputeResendTimeouts(IHALGev* hal, DeviceHandle* device, uint64_t resendWindowFrames, double frameRate,
                           uint32_t& bufferExpiryMs, uint32_t& interPacketTimeoutMs, uint32_t& resendAttempts) {
    HALGvsp::GetInterPacketTimeout(hal, device, interPacketTimeoutMs);
    if (!IsUsableRate(frameRate)) {
        ResendTimingWithoutWindow(interPacketTimeoutMs, frameRate, bufferExpiryMs, resendAttempts);
        return;
    }
    bufferExpiryMs = std::max(kMinBufferExpiryMs, ToMs(double(resendWindowFrames) / frameRate * 1000.0));
    resendAttempts =
        std::max(kMinResendAttemptsWithWindow, bufferExpiryMs / std::max<uint32_t>(interPacketTimeoutMs, 1));
}

namespace HALGvsp {

// Returns no error: a null HAL or a failed read leaves zeros behind, and a zero delay or tick
// frequency selects the minimum time-out.
void GetInterPacketTimeout(IHALGev* hal, DeviceHandle* device, uint32_t& interPacketTimeoutMs) {
    uint32_t values[3] = {};
    const uint32_t addresses[3] = {kScpd, kTickFrequencyHigh, kTickFrequencyLow};
    for (int i = 0; i < 3; ++i) {
        if (!hal) break;
        uint32_t v = 0;
        if (const GC_ERROR rc = hal->ReadReg(device, addresses[i], &v); rc) {
            const std::string a = std::to_string(addresses[i]);
            log::ErrorWithCode(FormatString("GenTL::HALGvsp::Start(): ReadReg {0} with err", {a.c_str()}), rc);
            continue;
        }
        values[i] = v;
    }
    const uint64_t delay = values[0];
    const uint64_t frequency = uint64_t(values[1]) << 32 | values[2];
    interPacketTimeoutMs = kMinInterPacketTimeoutMs;
    if (frequency != 0 && delay != 0) {
        const double ms = (1.0 / double(frequency)) * 1000.0 * double(delay);
        // Three times the packet delay in whole milliseconds. At 1,000,000,000 ticks per second a
        // delay of 20,500,000 ticks is 20.5 ms, cut to 20 and tripled to 60; the minimum applies
        // if it is higher. Delays below 1 ms become 0 and so end at the minimum.
        const uint64_t three = 3ull * ToMs(ms);
        interPacketTimeoutMs =
            uint32_t(std::clamp<uint64_t>(three, kMinInterPacketTimeoutMs, std::numeric_limits<uint32_t>::max()));
    }
}

GC_ERROR ConfigureExtendedId(IHALGev* hal, DeviceHandle* device, bool legacyRequested, bool& extendedId,
                             uint32_t& versionCache, uint32_t& capabilityCache) {
    if (!hal) return StoreBareError(GC_ERR_INVALID_HANDLE);
    // Zero in either cache means not read yet, so later calls with the same caches skip these
    // register reads.
    if (versionCache == 0) {
        if (const GC_ERROR rc = hal->ReadReg(device, kVersion, &versionCache); rc) {
            log::ErrorWithCode("GenTL::HALGvsp::ConfigureExtendedId ReadReg m_gevVersion = " +
                                   std::to_string(versionCache) + " with err",
                               rc);
            return rc;
        }
    }
    if (capabilityCache == 0) {
        if (const GC_ERROR rc = hal->ReadReg(device, kGvspCapability, &capabilityCache); rc) {
            log::ErrorWithCode("GenTL::HALGvsp::ConfigureExtendedId ReadReg sk_addrGvspCaps = " +
                                   std::to_string(kGvspCapability) + " with err",
                               rc);
            return rc;
        }
    }
    const bool legacyOffered = (capabilityCache & kCapabilityLegacyBlockId) != 0;
    // The major version is in the upper 16 bits: 0x00020001 shifted by 16 gives 2, which qualifies
    // for extended ids.
    extendedId = (versionCache >> 16) >= 2 && !(legacyOffered && legacyRequested);
    if (!legacyOffered) return GC_ERR_SUCCESS;
    uint32_t configuration = 0;
    if (const GC_ERROR rc = hal->ReadReg(device, kGvspConfiguration, &configuration); rc) {
        log::ErrorWithCode(
            "GenTL::HALGvsp::ConfigureExtendedId ReadReg sk_addrGvspCofig = " + std::to_string(kGvspConfiguration), rc);
        return rc;
    }
    // A GigE Vision 1 camera has no 64-bit block ids, whatever the bit says.
    extendedId = (versionCache >> 16) >= 2 && (configuration & kConfigExtendedId) != 0;
    return GC_ERR_SUCCESS;
}

// Can only switch resending off: if the camera supports it, resendEnable keeps the caller's value,
// and each failing path clears it.
GC_ERROR GetCameraPacketResendSupport(IHALGev* hal, DeviceHandle* device, bool& resendEnable) {
    if (!hal) {
        resendEnable = false;
        return StoreBareError(GC_ERR_INVALID_HANDLE);
    }
    uint32_t caps = 0;
    if (const GC_ERROR rc = hal->ReadReg(device, kGvcpCapability, &caps); rc) {
        resendEnable = false;
        log::ErrorWithCode("GenTL::HALGvsp::GetCameraPacketResendSupport ReadReg sk_addrGvcpCaps = " +
                               std::to_string(kGvcpCapability) + " with err",
                           rc);
        return rc;
    }
    if (caps & kGvcpCapabilityPacketResend) return GC_ERR_SUCCESS;
    resendEnable = false;
    log::Error("GenTL::HALGvsp::GetCameraPacketResendSupport PACKETRESEND_CMD is not supported");
    return GC_ERR_NOT_IMPLEMENTED;
}

}  // namespace HALGvsp
}  // namespace GenTL
