// Opening and closing devices found by discovery.
#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "gentl/api/kept_error.h"
#include "gentl/api/raise.h"
#include "gentl/gvcp/discovery_packet.h"
#include "gentl/gvcp/driver_comm_socket.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/log/format_string.h"

namespace GenTL {

namespace df = discovery_field;

namespace {
constexpr const char* kNullAdapter = "failed to cast phAdapter to AdapterHandle*";
constexpr const char* kNullDevice = "failed to cast phDevice to DeviceHandle*";

uint64_t AttemptsFor(uint64_t maxRetries) {
    return maxRetries == std::numeric_limits<uint64_t>::max() ? maxRetries : maxRetries + 1;
}
}  // namespace

GC_ERROR HALGev::OpenDevice(AdapterHandle* h, const std::string& id, DeviceHandle** device) {
    if (!h) return GENTL_RAISE("GenTL::HALGev::OpenDevice", GC_ERR_INVALID_HANDLE, kNullAdapter);
    if (!device) return GENTL_RAISE("GenTL::HALGev::OpenDevice", GC_ERR_INVALID_PARAMETER, "null device handle output");

    // The first record of that ID; a device that answered both the broadcast and a
    // unicast request is listed twice, and when the broadcast answer came from another
    // subnet the unicast one is the record to open.
    DiscoveryRecord record;
    bool found = false;
    std::vector<DiscoveryRecord> laterByUnicast;
    {
        std::lock_guard<std::mutex> g(h->devicesLock);
        for (const auto& r : h->devices) {
            if (r.id != id) continue;
            if (!found) {
                record = r;
                found = true;
            } else if (r.foundByUnicast) {
                laterByUnicast.push_back(r);
            }
        }
    }
    if (!found)
        return GENTL_RAISE("GenTL::HALGev::OpenDevice", GC_ERR_INVALID_ID,
                           "failed to open device ID=" + id + " because device is not found");

    // Subnet check: a device reached only by broadcast from another subnet cannot be
    // spoken to.
    uint64_t hostMask = 0;
    if (lookup_.GetSubnetMaskAddr(SockaddrToString(h->entry.address), hostMask) != GC_ERR_SUCCESS) hostMask = 0;
    const uint32_t hostMaskNbo = htonl(static_cast<uint32_t>(hostMask));
    auto networks = [&](const DiscoveryRecord& r, uint32_t* hostNet, uint32_t* deviceNet) {
        uint32_t ip = 0, mask = 0;
        std::memcpy(&ip, r.payload.data() + df::kCurrentIp, 4);
        std::memcpy(&mask, r.payload.data() + df::kSubnetMask, 4);
        *hostNet = hostMaskNbo & r.interfaceAddress.addressNbo;
        *deviceNet = mask & ip;
    };
    uint32_t hostNet = 0, deviceNet = 0;
    networks(record, &hostNet, &deviceNet);
    if (hostNet != deviceNet && !record.foundByUnicast && !laterByUnicast.empty()) {
        record = laterByUnicast.front();
        networks(record, &hostNet, &deviceNet);
    }
    uint32_t devIpNbo = 0;
    std::memcpy(&devIpNbo, record.payload.data() + df::kCurrentIp, 4);
    if (hostNet != deviceNet && !record.foundByUnicast) {
        hal_log::Error(
            FormatString("GenTL::HALGev::OpenDevice cannot open device on different subnet. Host: {0} Device: {1}",
                         {Ipv4ToString(hostNet).c_str(), Ipv4ToString(deviceNet).c_str()}));
        return GENTL_RAISE("GenTL::HALGev::OpenDevice", GC_ERR_INVALID_ADDRESS,
                           "failed to open device ID=" + id + " because device is on a different subnet");
    }

    uint64_t maxRetries = 3;
    GetMaxRetries(maxRetries);
    auto d = std::make_unique<DeviceHandle>();
    d->id = record.id;
    d->discovery = record.payload;
    d->extension = record.extension;
    d->SetTimeoutLimit(AttemptsFor(maxRetries));
    d->requestId.store(h->requestId.load());

    // MAC keys for the driver path; 0 means the driver is not tried. Neither a failed
    // lookup nor the fall-back to a plain socket fails the open: once it succeeds the
    // thread's stored error is what it was before.
    KeptError stored;
    uint64_t hostMac = 0, deviceMac = 0;
    if (!h->socket || lookup_.GetMacAddress(SockaddrToString(h->socket->Local()), hostMac) != GC_ERR_SUCCESS) {
        hostMac = 0;
        hal_log::Info(FormatString("GenTL::CommSocket::OpenAndBindSocket(): GVCP will not use filter driver,  err {0}",
                                   {std::to_string(errno).c_str()}));
    }
    if (GetDevMACAddress(d.get(), deviceMac) != GC_ERR_SUCCESS) {
        deviceMac = 0;
        hal_log::Info(FormatString("GenTL::CommSocket::OpenAndBindSocket(): GVCP will not use filter driver,  err {0}",
                                   {std::to_string(errno).c_str()}));
    }

    const GC_ERROR rc = OpenDeviceControlSocket(record.interfaceAddress, Ipv4ToString(devIpNbo), timeoutMs_, hostMac,
                                                deviceMac, &d->socket);
    if (rc != GC_ERR_SUCCESS) {
        hal_log::ErrorWithCode("GenTL::HALGev::OpenDevice failed to open and bind socket", rc);
        return rc;
    }
    stored.Restore();
    *device = d.release();
    hal_log::Info(FormatString("GenTL::HALGev Using GVCP numRetries: {0}, GVCP timeout: {1}",
                               {std::to_string(maxRetries).c_str(), std::to_string(timeoutMs_).c_str()}));
    return GC_ERR_SUCCESS;
}

GC_ERROR HALGev::SetDeviceTimeout(DeviceHandle* d, uint32_t timeoutMs) {
    if (!d) return GENTL_RAISE("GenTL::HALGev::SetDeviceTimeout", GC_ERR_INVALID_HANDLE, kNullDevice);
    if (timeoutFixed_) return GC_ERR_SUCCESS;
    // A camera time-out of 0 would mean an unbounded wait on the socket; the socket
    // takes it as its shortest wait.
    const int32_t t = timeoutMs > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())
                          ? std::numeric_limits<int32_t>::max()
                          : static_cast<int32_t>(timeoutMs);
    int32_t previous = 0;
    GC_ERROR rc;
    {
        // A transaction of another thread (the heartbeat) reads the time-out and, after
        // a pending acknowledge, restores the one it found: never change it under one.
        std::lock_guard<std::mutex> transaction(d->transactionLock);
        rc = d->socket->SetTimeout(t, &previous);
    }
    if (rc != GC_ERR_SUCCESS) return GENTL_CHAIN("GenTL::HALGev::SetDeviceTimeout", rc, ErrorCodeToName(rc));
    return GC_ERR_SUCCESS;
}

GC_ERROR HALGev::CloseSocket(DeviceHandle* d) {
    if (!d) return GENTL_RAISE("GenTL::HALGev::CloseSocket", GC_ERR_INVALID_HANDLE, kNullDevice);
    if (d->socket) d->socket->Close();
    return GC_ERR_SUCCESS;
}

GC_ERROR HALGev::CloseDevice(DeviceHandle* d) {
    if (!d) return GENTL_RAISE("GenTL::HALGev::CloseDevice", GC_ERR_INVALID_HANDLE, kNullDevice);
    if (d->socket) d->socket->Close();
    delete d;
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL
