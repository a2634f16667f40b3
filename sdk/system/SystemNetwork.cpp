// Pellix::System: forcing a camera's IP address through every interface at once,
// and the producer's unicast discovery targets.
#include <GCBase/GCException.h>
#include <GenApi/Pointer.h>

#include <arpa/inet.h>

#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "platform/parallel_for.h"
#include "sdk/foundation/GenTLError.h"
#include "sdk/system/InterfaceSearch.h"
#include "sdk/system/System.h"

namespace Pellix {
namespace {

constexpr const char* kFile = "System";
constexpr const char* kForceIp = "Pellix::System::ForceIp";
constexpr uint32_t kAllTargets = 0xFFFFFFFF;
constexpr uint32_t kTargetsPerInterface = 256;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One field of a MAC text as hexadecimal formatted input reads it (blanks, then an
// optional sign and "0x", then digits), refused when it has no digit or does not
// fit one byte. Advances p past the field.
bool ReadMacField(const char*& p, uint8_t* byte) {
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigit(p[2]) >= 0) p += 2;
    unsigned value = 0;
    int digits = 0;
    for (; HexDigit(*p) >= 0; ++p, ++digits) {
        value = value * 16 + static_cast<unsigned>(HexDigit(*p));
        if (value > 0xFF) return false;  // another camera's byte, not this one's
    }
    if (digits == 0 || (negative && value != 0)) return false;
    *byte = static_cast<uint8_t>(value);
    return true;
}

// Six fields joined by single colons, nothing after the sixth; the first field is
// the most significant byte.
bool ParseMac(const char* text, uint64_t* mac) {
    if (!text) return false;
    const char* p = text;
    uint64_t value = 0;
    for (int field = 0; field < 6; ++field) {
        if (field > 0 && *p++ != ':') return false;
        uint8_t byte = 0;
        if (!ReadMacField(p, &byte)) return false;
        value = value << 8 | byte;
    }
    if (*p != '\0') return false;
    *mac = value;
    return true;
}

// A dotted IPv4 address in host order (first octet most significant).
uint32_t ParseAddress(const char* text, const char* refusal) {
    in_addr parsed{};
    if (!text || inet_pton(AF_INET, text, &parsed) != 1)
        ThrowOwnCheck(ExceptionClass::InvalidArgument, refusal, kFile, kForceIp, __LINE__);
    return ntohl(parsed.s_addr);
}

std::string UnicastOperation(const char* operation) { return std::string("Pellix::System::") + operation; }

[[noreturn]] void ThrowUnicastFailure(const char* operation, GenTL::GC_ERROR rc, int line) {
    ThrowOwnCheck(ExceptionClass::Runtime,
                  std::string("GenTL::System::") + operation + "() failed. Error: [" + std::to_string(rc) + "].", kFile,
                  UnicastOperation(operation).c_str(), line);
}

// The interface whose address is the one the host routes the target through (host
// order), or null. Caller holds the inner mutex.
Interface* TargetInterface(InterfaceList& list, uint32_t routeAddress, const char* operation) {
    const std::string function = UnicastOperation(operation);
    for (const auto& iface : list) {
        GenApi::CIntegerPtr address =
            InterfaceNodeMapOf(*iface, function.c_str())->GetNode("GevInterfaceSubnetIPAddress");
        if (static_cast<uint32_t>(address->GetValue(false, false)) == routeAddress) return iface.get();
    }
    return nullptr;
}

}  // namespace

void System::ForceIp(const char* mac, const char* ip, const char* subnet, const char* gateway) {
    uint64_t macValue = 0;
    if (!ParseMac(mac, &macValue))
        ThrowOwnCheck(ExceptionClass::InvalidArgument, "Bad MAC address", kFile, kForceIp, __LINE__);
    const uint32_t ipValue = ParseAddress(ip, "Bad IP address");
    const uint32_t maskValue = ParseAddress(subnet, "Bad subnet mask");
    const uint32_t gatewayValue = ParseAddress(gateway, "Bad default gateway");
    ForceIp(macValue, ipValue, maskValue, gatewayValue);
}

void System::ForceIp(uint64_t mac, uint32_t ip, uint32_t subnet, uint32_t gateway) {
    std::lock_guard<std::mutex> inner(inner_);
    RefreshInterfaces(kForceIp);
    GenTL::GC_ERROR result = GenTL::GC_ERR_SUCCESS;
    {
        std::vector<GenTL::GC_ERROR> outcomes(interfaces_.size(), GenTL::GC_ERR_SUCCESS);
        // Each task writes its own entry only; the caller runs index 0, so the
        // producer's text of its failure is on this thread afterwards.
        tavric::platform::ParallelFor(outcomes.size(), [&](size_t i) {
            outcomes[i] = interfaces_[i]->GetTLInterface()->IFForceIp(mac, ip, subnet, gateway);
        });
        for (const GenTL::GC_ERROR rc : outcomes) {
            result = rc;
            if (rc == GenTL::GC_ERR_SUCCESS) break;  // one interface reached the camera
        }
    }
    if (result != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(result, "Unable to force ip of device", kFile, kForceIp, "IFForceIP", __LINE__);
}

int System::AddUnicastDiscoveryDevice(const char* ip) {
    constexpr const char* kOperation = "AddUnicastDiscoveryDevice";
    const uint32_t route = ntohl(GetBestRouteInterface(ip));
    in_addr target{};
    inet_pton(AF_INET, ip, &target);  // the route lookup has parsed it already
    std::lock_guard<std::mutex> inner(inner_);
    Interface* iface = TargetInterface(interfaces_, route, kOperation);
    if (!iface) return 0;
    const GenTL::GC_ERROR rc = iface->GetTLInterface()->IFAddUnicastDiscoveryDevice(target.s_addr);
    if (rc != GenTL::GC_ERR_SUCCESS) ThrowUnicastFailure(kOperation, rc, __LINE__);
    return 0;
}

void System::RemoveUnicastDiscoveryDevice(const char* ip) {
    constexpr const char* kOperation = "RemoveUnicastDiscoveryDevice";
    if (!ip) {
        std::lock_guard<std::mutex> inner(inner_);
        for (const auto& iface : interfaces_)
            (void)iface->GetTLInterface()->IFRemoveUnicastDiscoveryDevice(kAllTargets);
        return;
    }
    const uint32_t route = ntohl(GetBestRouteInterface(ip));
    in_addr target{};
    inet_pton(AF_INET, ip, &target);
    std::lock_guard<std::mutex> inner(inner_);
    Interface* iface = TargetInterface(interfaces_, route, kOperation);
    if (!iface) return;
    const GenTL::GC_ERROR rc = iface->GetTLInterface()->IFRemoveUnicastDiscoveryDevice(target.s_addr);
    if (rc != GenTL::GC_ERR_SUCCESS) ThrowUnicastFailure(kOperation, rc, __LINE__);
}

std::vector<uint32_t> System::GetUnicastDiscoveryDevices() {
    std::vector<uint32_t> targets;
    std::array<uint32_t, kTargetsPerInterface> entries{};
    std::lock_guard<std::mutex> inner(inner_);
    for (const auto& iface : interfaces_) {
        uint32_t count = kTargetsPerInterface;
        const GenTL::GC_ERROR rc = iface->GetTLInterface()->IFGetUnicastDiscoveryDevices(entries.data(), &count);
        if (rc != GenTL::GC_ERR_SUCCESS) ThrowUnicastFailure("GetUnicastDiscoveryDevices", rc, __LINE__);
        targets.insert(targets.end(), entries.begin(), entries.begin() + std::min(count, kTargetsPerInterface));
    }
    return targets;
}

}  // namespace Pellix
