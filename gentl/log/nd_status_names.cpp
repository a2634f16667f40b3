/*
 * Turns 32-bit status codes into names for log text. A constant array of code and name pairs is
 * copied into a hash map the first time a lookup needs it, and the map is only read after that.
 * The text function tries the name first and falls back to the code in hexadecimal.
 */
#include "gentl/log/nd_status_names.h"

#include <cstdio>

namespace GenTL {
namespace {

struct NdStatusEntry {
    uint32_t code;
    const char* name;
};

// The provider interface's status codes (NT status values) and their constant names.
constexpr NdStatusEntry kNdStatus[] = {
    {0x00000000, "ND_SUCCESS"},
    {0x00000102, "ND_TIMEOUT"},
    {0x00000103, "ND_PENDING"},
    {0x80000005, "ND_BUFFER_OVERFLOW"},
    {0x80000011, "ND_DEVICE_BUSY"},
    {0x8000001A, "ND_NO_MORE_ENTRIES"},
    {0xC0000001, "ND_UNSUCCESSFUL"},
    {0xC0000005, "ND_ACCESS_VIOLATION"},
    {0xC0000008, "ND_INVALID_HANDLE"},
    {0xC000000D, "ND_INVALID_PARAMETER"},
    {0xC0000010, "ND_INVALID_DEVICE_REQUEST"},
    {0xC0000017, "ND_NO_MEMORY"},
    {0xC0000030, "ND_INVALID_PARAMETER_MIX"},
    {0xC000003C, "ND_DATA_OVERRUN"},
    {0xC0000043, "ND_SHARING_VIOLATION"},
    {0xC000009A, "ND_INSUFFICIENT_RESOURCES"},
    {0xC00000A3, "ND_DEVICE_NOT_READY"},
    {0xC00000B5, "ND_IO_TIMEOUT"},
    {0xC00000BB, "ND_NOT_SUPPORTED"},
    {0xC00000E5, "ND_INTERNAL_ERROR"},
    {0xC00000EF, "ND_INVALID_PARAMETER_1"},
    {0xC00000F0, "ND_INVALID_PARAMETER_2"},
    {0xC00000F1, "ND_INVALID_PARAMETER_3"},
    {0xC00000F2, "ND_INVALID_PARAMETER_4"},
    {0xC00000F3, "ND_INVALID_PARAMETER_5"},
    {0xC00000F4, "ND_INVALID_PARAMETER_6"},
    {0xC00000F5, "ND_INVALID_PARAMETER_7"},
    {0xC00000F6, "ND_INVALID_PARAMETER_8"},
    {0xC00000F7, "ND_INVALID_PARAMETER_9"},
    {0xC00000F8, "ND_INVALID_PARAMETER_10"},
    {0xC0000120, "ND_CANCELED"},
    {0xC000013C, "ND_REMOTE_ERROR"},
    {0xC0000141, "ND_INVALID_ADDRESS"},
    {0xC0000184, "ND_INVALID_DEVICE_STATE"},
    {0xC0000206, "ND_INVALID_BUFFER_SIZE"},
    {0xC0000209, "ND_TOO_MANY_ADDRESSES"},
    {0xC000020A, "ND_ADDRESS_ALREADY_EXISTS"},
    {0xC0000236, "ND_CONNECTION_REFUSED"},
    {0xC000023A, "ND_CONNECTION_INVALID"},
    {0xC000023B, "ND_CONNECTION_ACTIVE"},
    {0xC000023C, "ND_NETWORK_UNREACHABLE"},
    {0xC000023D, "ND_HOST_UNREACHABLE"},
    {0xC0000241, "ND_CONNECTION_ABORTED"},
    {0xC00002B6, "ND_DEVICE_REMOVED"},
};

}  // namespace

const std::unordered_map<int32_t, const char*>& NdStatusNames() {
    // A function-local static is initialised once, even when several threads call at the same
    // time, and the returned reference stays good until static destruction at exit.
    static const std::unordered_map<int32_t, const char*> table = [] {
        std::unordered_map<int32_t, const char*> t;
        // The cast keeps the bits and changes the sign: 0xC0000005 is stored under -1073741819,
        // which is the value a caller holding an int32_t asks for.
        for (const auto& e : kNdStatus) t.emplace(static_cast<int32_t>(e.code), e.name);
        return t;
    }();
    return table;
}

// Gives nullptr for a code without an entry; a returned name is a string literal, so nobody frees
// it.
const char* FindNdStatusName(int32_t code) {
    const auto& t = NdStatusNames();
    const auto it = t.find(code);
    return it == t.end() ? nullptr : it->second;
}

std::string NdStatusText(int32_t code) {
    if (const char* name = FindNdStatusName(code)) return name;
    // Eight digits and the terminator are the most a 32-bit value needs. No prefix or leading
    // zeros are written: 0x1234 gives "1234" and -1 gives "FFFFFFFF".
    char hex[9];
    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(static_cast<uint32_t>(code)));
    return hex;
}

}  // namespace GenTL
