/*
 * Finds the host network adapter that owns a given IPv4 address and derives its subnet mask, its
 * MAC as text or as a number, and the interface ids built on that MAC. The three getters go
 * through Find, which asks the adapter source for a fresh list on each call and keeps nothing
 * between calls. Find raises failures of the source itself but returns GC_ERR_INVALID_ADDRESS
 * silently, so each getter raises that one with its own text. Outputs are written only on success.
 */
#include "gentl/gvcp/adapter_lookup.h"

#include <arpa/inet.h>

#include <cstdio>

#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_handles.h"
#include "platform/system_error.h"

namespace GenTL {

namespace plat = tavric::platform;

// Two lowercase digits per byte, high half first, without separators: the bytes 0x0A 0xF3 give
// "0af3". A six-byte MAC therefore gives the 12 characters that the interface id functions count
// on.
std::string BytesToHexString(const uint8_t* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * count);
    for (size_t i = 0; i < count; ++i) {
        s += kDigits[bytes[i] >> 4];
        s += kDigits[bytes[i] & 0x0F];
    }
    return s;
}

std::string Ipv4ToString(uint32_t addressNbo) { return plat::Ipv4ToString(addressNbo); }

std::string SockaddrToString(const plat::Ipv4Endpoint& address) { return plat::Ipv4ToString(address.addressNbo); }

// The first interface on a MAC is named by the bare MAC and later ones get a running number. With
// mac "001122334455", an empty lastId gives "001122334455", that id gives "001122334455:1", and
// "001122334455:1" gives "001122334455:2". The fixed offsets hold only for a 12-character MAC.
std::string MakeInterfaceId(const std::string& lastId, const std::string& mac) {
    if (lastId.empty()) return mac;
    if (lastId.size() == 12) return mac + ":1";
    // "<mac>:<n>": the number starts at the 14th character.
    const unsigned long n = std::strtoul(lastId.c_str() + 13, nullptr, 10);
    return mac + ":" + std::to_string(n + 1);
}

// Returns the match latest in list order, not the one with the highest number, so MakeInterfaceId
// continues correctly only if entries are kept in the order their ids were made. No match gives an
// empty string, which MakeInterfaceId takes as "first interface".
std::string FindLastInterfaceId(const std::vector<InterfaceEntry>& interfaces, const std::string& mac) {
    std::string last;
    for (const auto& e : interfaces)
        if (e.id.compare(0, 12, mac) == 0 && e.id.size() >= 12) last = e.id;
    return last;
}

// Only two of the cases set code; in the others the caller's value stands, so code must be
// initialised before the call. An unlisted error gets its decimal number as its name.
void GetAdapterErrorName(uint32_t error, std::string& name, GC_ERROR& code) {
    switch (error) {
        case plat::kSysBufferOverflow:
            name = "ERROR_BUFFER_OVERFLOW";
            break;
        case plat::kSysInvalidData:
            name = "ERROR_INVALID_DATA";
            break;
        case plat::kSysInvalidParameter:
            name = "ERROR_INVALID_PARAMETER";
            code = GC_ERR_INVALID_PARAMETER;
            break;
        case plat::kSysNoData:
            name = "ERROR_NO_DATA";
            code = GC_ERR_NO_DATA;
            break;
        case plat::kSysNotSupported:
            name = "ERROR_NOT_SUPPORTED";
            break;
        default:
            name = std::to_string(error);
            break;
    }
}

AdapterLookup::AdapterLookup(plat::HostAdapterSource source) : source_(std::move(source)) {}

GC_ERROR AdapterLookup::Find(const char* function, const std::string& address, plat::HostAdapter* adapter,
                             uint32_t* maskNbo) const {
    std::vector<plat::HostAdapter> adapters;
    const uint32_t err = source_(&adapters);
    if (err != 0) {
        std::string name;
        // Buffer overflow is mapped here because GetAdapterErrorName names that error without
        // touching the code.
        GC_ERROR code = err == plat::kSysBufferOverflow ? GC_ERR_BUFFER_TOO_SMALL : GC_ERR_ERROR;
        GetAdapterErrorName(err, name, code);
        return RaiseError(code, function, __LINE__, "GetAdaptersInfo() function returned with " + name);
    }
    uint32_t wanted = 0;
    // Not raised here: the getters test for this code and raise it with a text that says what was
    // being looked up.
    if (!plat::ParseIpv4(address, &wanted)) return GC_ERR_INVALID_ADDRESS;
    // Every IPv4 address of an adapter is compared, so the second and further
    // addresses of an adapter find it too.
    for (const auto& a : adapters)
        for (const auto& v4 : a.ipv4)
            if (v4.addressNbo == wanted) {
                *adapter = a;
                *maskNbo = v4.maskNbo;
                return GC_ERR_SUCCESS;
            }
    return GC_ERR_INVALID_ADDRESS;
}

GC_ERROR AdapterLookup::GetSubnetMaskAddr(const std::string& address, uint64_t& mask) const {
    plat::HostAdapter a;
    uint32_t m = 0;
    GC_ERROR rc = Find("GenTL::GetSubnetMaskAddr", address, &a, &m);
    if (rc == GC_ERR_INVALID_ADDRESS)
        return GENTL_RAISE("GenTL::GetSubnetMaskAddr", GC_ERR_INVALID_ADDRESS,
                           "failed to find subnet mask for " + address);
    // Any other failure was already raised inside Find, so it is passed on without a second
    // report.
    if (rc != GC_ERR_SUCCESS) return rc;
    mask = ntohl(m);
    return GC_ERR_SUCCESS;
}

namespace {
// An adapter without a hardware address is named like loopback, never with an
// empty text.
std::vector<uint8_t> HardwareBytes(const plat::HostAdapter& a) {
    return a.hardwareAddress.empty() ? std::vector<uint8_t>(6, 0) : a.hardwareAddress;
}
}  // namespace

// The text form replaces a missing hardware address with six zero bytes, so the result is then
// "000000000000" and still has the length interface ids need.
GC_ERROR AdapterLookup::GetMacAddress(const std::string& address, std::string& macText) const {
    plat::HostAdapter a;
    uint32_t m = 0;
    GC_ERROR rc = Find("GenTL::GetMacAddress", address, &a, &m);
    if (rc == GC_ERR_INVALID_ADDRESS)
        return GENTL_RAISE("GenTL::GetMacAddress", GC_ERR_INVALID_ADDRESS, "failed to find MAC address for " + address);
    if (rc != GC_ERR_SUCCESS) return rc;
    const auto hw = HardwareBytes(a);
    macText = BytesToHexString(hw.data(), hw.size());
    return GC_ERR_SUCCESS;
}

GC_ERROR AdapterLookup::GetMacAddress(const std::string& address, uint64_t& macKey) const {
    plat::HostAdapter a;
    uint32_t m = 0;
    GC_ERROR rc = Find("GenTL::GetMacAddress", address, &a, &m);
    if (rc == GC_ERR_INVALID_ADDRESS)
        return GENTL_RAISE("GenTL::GetMacAddress", GC_ERR_INVALID_ADDRESS, "failed to get MAC address for " + address);
    if (rc != GC_ERR_SUCCESS) return rc;
    // The first byte ends up highest: 00:11:22:33:44:55 becomes 0x001122334455. An empty address,
    // or one of more than 8 bytes that would not fit the key, gives 0, which
    // DriverCommSocket::OpenAndBindSocket treats as an unknown MAC.
    uint64_t key = 0;
    if (a.hardwareAddress.size() <= 8)
        for (uint8_t b : a.hardwareAddress) key = (key << 8) | b;
    macKey = key;
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL
