// The system-wide action command: one ACTION_CMD datagram from each IPv4 address of
// the host to the target, on a short-lived socket bound to that address, so that a
// broadcast reaches every attached network. Send and forget: no acknowledge is read.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "gentl/api/raise.h"
#include "gentl/gvcp/command_packets.h"
#include "gentl/log/format_string.h"
#include "gentl/log/glogger.h"
#include "gentl/modules/system.h"
#include "platform/udp_socket.h"

namespace GenTL {
namespace {

namespace plat = tavric::platform;

constexpr uint16_t kGvcpPort = 3956;
constexpr uint16_t kActionRequestId = 0xFFFF;

std::mutex& SourceLock() {
    static std::mutex lock;
    return lock;
}

plat::HostAdapterSource& Source() {
    static plat::HostAdapterSource source;
    return source;
}

plat::HostAdapterSource CurrentSource() {
    std::lock_guard<std::mutex> lock(SourceLock());
    if (Source()) return Source();
    return plat::ListHostAdapters;
}

bool IsLoopback(uint32_t addressNbo) { return (plat::Ipv4Endpoint{addressNbo, 0}.HostAddress() >> 24) == 127; }

void LogFailure(const char* text, long error) {
    const std::string number = std::to_string(error);
    GLogger::LogError("", FormatString(text, {number.c_str()}).c_str());
}

}  // namespace

plat::HostAdapterSource System::SetActionCommandAdapterSource(plat::HostAdapterSource source) {
    std::lock_guard<std::mutex> lock(SourceLock());
    return std::exchange(Source(), std::move(source));
}

GC_ERROR System::SendActionCommand(uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask, uint32_t targetIp,
                                   uint64_t executeTime) {
    std::vector<plat::HostAdapter> adapters;
    const uint32_t listError = CurrentSource()(&adapters);
    if (listError != 0) {
        LogFailure("GenTL::System::SendActionCommand getaddrinfo() failed: {0}", static_cast<long>(listError));
        return StoreBareError(GC_ERR_ERROR);
    }
    const SmallGvcpCommand command = EncodeActionCommand(kActionRequestId, deviceKey, groupKey, groupMask, executeTime);
    const plat::Ipv4Endpoint target = plat::Ipv4Endpoint::FromHostOrder(targetIp, kGvcpPort);
    size_t addresses = 0, sent = 0;
    for (const plat::HostAdapter& adapter : adapters) {
        for (const plat::HostAdapter::Ipv4& address : adapter.ipv4) {
            // The host's own loopback reaches no camera (and the host name never
            // resolved to it): only the addresses of its networks send.
            if (IsLoopback(address.addressNbo)) continue;
            ++addresses;
            plat::UdpSocket socket;
            if (socket.Open() != 0) {
                LogFailure("GenTL::System::SendActionCommand socket() failed: {0}", socket.LastSystemError());
                return StoreBareError(GC_ERR_ERROR);
            }
            if (socket.Bind(plat::Ipv4Endpoint{address.addressNbo, 0}) != 0) {
                LogFailure("GenTL::System::SendActionCommand bind() failed: {0}", socket.LastSystemError());
                return StoreBareError(GC_ERR_ERROR);
            }
            socket.SetBroadcast(true);
            size_t taken = 0;
            if (socket.SendTo(command.bytes.data(), command.size, target, &taken) == 0 && taken == command.size)
                ++sent;
            else
                LogFailure("GenTL::System::SendActionCommand sendto() failed: {0}", socket.LastSystemError());
        }
    }
    // A datagram the stack refused from one address is logged; when it refused
    // every one, nothing went out and the caller must not be told otherwise.
    if (addresses > 0 && sent == 0) return StoreBareError(GC_ERR_ERROR);
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL
