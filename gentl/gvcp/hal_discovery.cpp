// Device discovery on one interface: the broadcast phase, then one unicast request
// per address of the interface's unicast list.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "gentl/api/raise.h"
#include "gentl/gvcp/discovery_packet.h"
#include "gentl/gvcp/gvcp_codes.h"
#include "gentl/gvcp/gvcp_packet.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/gvcp/request_id.h"
#include "gentl/log/format_string.h"

namespace GenTL {

namespace {

using Clock = std::chrono::steady_clock;

int32_t ToSocketTimeout(uint64_t ms) {
    return ms > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                           : static_cast<int32_t>(ms);
}

void SetDiscoveryTimeout(AdapterHandle* h, uint64_t timeoutMs) {
    int32_t previous = 0;
    const GC_ERROR rc = h->socket->SetTimeout(ToSocketTimeout(timeoutMs), &previous);
    if (rc != GC_ERR_SUCCESS)
        hal_log::ErrorWithCode(FormatString("GenTL::HALGev::GetDevices SetTimeout Failed setting timout {0} with err",
                                            {std::to_string(timeoutMs).c_str()}),
                               rc);
}

// A unicast answer is believed only when it is the DISCOVERY_ACK of this request,
// from the asked device's GVCP port, with its whole payload.
bool IsUnicastAnswer(const uint8_t* buf, const ReceivedDatagram& got, uint32_t addressNbo, uint16_t reqId) {
    GvcpAckHeader h;
    const Ipv4Endpoint device{addressNbo, Ipv4Endpoint::FromHostOrder(0, kGvcpPort).portNbo};
    if (CheckAckDatagram(buf, got.length, got.from, device, &h) != AckVerdict::kAccepted) return false;
    return h.answer == kGvcpDiscoveryAck && h.ackId == reqId && h.length >= kDiscoveryPayloadSize;
}

}  // namespace

GC_ERROR HALGev::GetDevices(AdapterHandle* h, DiscoveredDevices& devices, uint64_t timeoutMs) {
    if (!h) return GENTL_RAISE("GenTL::HALGev::GetDevices", GC_ERR_INVALID_HANDLE, "failed to cast phAdapter to AdapterHandle*");
    // A time-out of 0 would be an unbounded wait on the socket: wait the shortest time.
    if (timeoutMs == 0) timeoutMs = 1;

    const uint16_t reqId = NextRequestId(h->requestId);
    const auto cmd = BuildDiscoveryCommand(reqId, true);
    GC_ERROR rc = h->socket->Send(cmd.data(), static_cast<uint32_t>(cmd.size()), 0);
    if (rc != GC_ERR_SUCCESS) {
        hal_log::ErrorWithCode("GenTL::HALGev::GetDevices Send Failed", rc);
        return GENTL_CHAIN("GenTL::HALGev::GetDevices", rc, "discovery command sent and returned with err");
    }
    int32_t previousTimeout = 0;
    rc = h->socket->SetTimeout(ToSocketTimeout(timeoutMs), &previousTimeout);
    if (rc != GC_ERR_SUCCESS) {
        hal_log::ErrorWithCode(FormatString("GenTL::HALGev::GetDevices SetTimeout Failed setting timout {0} with err",
                                            {std::to_string(timeoutMs).c_str()}),
                               rc);
        return GENTL_CHAIN("GenTL::HALGev::GetDevices", rc, ErrorCodeToName(rc));
    }

    {
        std::lock_guard<std::mutex> g(h->devicesLock);
        h->devices.clear();
    }
    const auto start = Clock::now();
    bool haveRecord = false;
    uint16_t lastAckId = 0;
    uint8_t buf[kDiscoveryReceiveSize];

    // Broadcast phase.
    for (;;) {
        std::memset(buf, 0, sizeof buf);
        ReceivedDatagram got;
        rc = h->socket->Receive(buf, sizeof buf, true, &got);
        if (rc != GC_ERR_SUCCESS && !got.oversized) {
            hal_log::ErrorWithCode("GenTL::HALGev::GetDevices Receive Failed", rc);
            break;
        }
        if (rc == GC_ERR_SUCCESS) {
            // A foreign datagram too large for the buffer (got.oversized) is skipped.
            uint16_t answer = 0, ackId = 0;
            ReadBe16(buf, got.length, 2, &answer);
            ReadBe16(buf, got.length, 6, &ackId);
            if (got.length >= kGvcpHeaderSize && answer == kGvcpDiscoveryAck) {
                DiscoveryRecord r = MakeDiscoveryRecord(h->entry.address, buf, got.length, false);
                uint32_t ipNbo = 0;
                std::memcpy(&ipNbo, r.payload.data() + discovery_field::kCurrentIp, 4);
                devices.emplace_back(ipNbo, r.id);
                {
                    std::lock_guard<std::mutex> g(h->devicesLock);
                    h->devices.push_back(std::move(r));
                }
                haveRecord = true;
                lastAckId = ackId;
            } else if (IsDiscoveryExtension(buf, got.length) && haveRecord && got.length >= kGvcpHeaderSize &&
                       ackId == lastAckId) {
                std::lock_guard<std::mutex> g(h->devicesLock);
                auto& ext = h->devices.back().extension;
                std::memcpy(ext.data(), buf, std::min<size_t>(got.length, ext.size()));
            } else {
                hal_log::Verbose("GenTL::HALGev::GetDevices ignored from " + got.from.ToString() + ": " +
                                 GvcpPacketToString(buf, got.length));
            }
        }
        const uint64_t elapsed =
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        if (elapsed >= timeoutMs || timeoutMs - elapsed < 1) break;
        SetDiscoveryTimeout(h, timeoutMs - elapsed);
    }
    SetDiscoveryTimeout(h, static_cast<uint64_t>(previousTimeout > 0 ? previousTimeout : 1));

    // Unicast phase.
    std::lock_guard<std::mutex> unicast(h->unicastLock);
    if (h->unicastAddresses.empty()) return GC_ERR_SUCCESS;
    CommSocket s;
    rc = s.OpenAndBindSocket(h->entry.address, "", kGvcpPort, false, ToSocketTimeout(timeoutMs), 0, 0);
    if (rc != GC_ERR_SUCCESS) {
        hal_log::ErrorWithCode("GenTL::HALGev::GetDevices failed to open and bind unicast socket", rc);
        return GENTL_CHAIN("GenTL::HALGev::GetDevices", rc, "failed to open and bind unicast socket.");
    }
    const auto unicastCmd = BuildDiscoveryCommand(reqId, false);
    for (uint32_t address : h->unicastAddresses) {
        const std::string dotted = Ipv4ToString(address);
        rc = s.Send(unicastCmd.data(), static_cast<uint32_t>(unicastCmd.size()), address);
        if (rc != GC_ERR_SUCCESS) {
            hal_log::ErrorWithCode(FormatString("GenTL::HALGev::GetDevices(): Unicast discovery send failed. Remote IP: [{0}]",
                                                {dotted.c_str()}),
                                   rc);
            continue;
        }
        // Wait up to timeoutMs for this device's answer, skipping anything else.
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left < 1) {
                rc = GC_ERR_TIMEOUT;
            } else {
                int32_t unused = 0;
                s.SetTimeout(ToSocketTimeout(static_cast<uint64_t>(left)), &unused);
                std::memset(buf, 0, sizeof buf);
                ReceivedDatagram got;
                rc = s.Receive(buf, sizeof buf, true, &got);
                if (rc == GC_ERR_SUCCESS && !IsUnicastAnswer(buf, got, address, reqId)) {
                    hal_log::Verbose("GenTL::HALGev::GetDevices ignored from " + got.from.ToString() + ": " +
                                     GvcpPacketToString(buf, got.length));
                    continue;
                }
                if (rc != GC_ERR_SUCCESS && got.oversized) continue;
                if (rc == GC_ERR_SUCCESS) {
                    DiscoveryRecord r = MakeDiscoveryRecord(h->entry.address, buf, got.length, true);
                    uint32_t ipNbo = 0;
                    std::memcpy(&ipNbo, r.payload.data() + discovery_field::kCurrentIp, 4);
                    devices.emplace_back(ipNbo, r.id);
                    std::lock_guard<std::mutex> g(h->devicesLock);
                    h->devices.push_back(std::move(r));
                    break;
                }
            }
            hal_log::ErrorWithCode(FormatString(
                                       "GenTL::HALGev::GetDevices(): Unicast discovery receive failed. Remote IP: [{0}]",
                                       {dotted.c_str()}),
                                   rc);
            break;
        }
    }
    s.Close();
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL
