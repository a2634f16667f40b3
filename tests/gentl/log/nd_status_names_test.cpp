/*
 * Compares the library's table of provider status names with a second, complete list kept here,
 * and checks the text for codes outside it. A known code must give its constant's name from both
 * the lookup and the text function. An unknown code gives a null name from the lookup and hex
 * digits as text.
 */
#include "gentl/log/nd_status_names.h"

#include <gtest/gtest.h>

namespace {

struct NdCase {
    // Unsigned, because codes from 0x80000000 up do not fit int32_t; the tests cast them for the
    // call.
    uint32_t code;
    const char* name;
};

// The provider interface's whole table, so a typo or a missing entry shows by name.
constexpr NdCase kAll[] = {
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

TEST(NdStatusNames, EveryProviderStatusHasItsConstantName) {
    // Equal sizes catch an entry that only the library has; the loop below catches one that is
    // missing or misnamed there.
    EXPECT_EQ(GenTL::NdStatusNames().size(), std::size(kAll));
    // Guards the list itself: a row dropped from both tables would still pass the comparison
    // above.
    EXPECT_EQ(std::size(kAll), 44u);
    for (const auto& c : kAll) {
        // The cast keeps the bit pattern, so 0xC00000B5 is looked up as -1073741643.
        const auto code = static_cast<int32_t>(c.code);
        const char* name = GenTL::FindNdStatusName(code);
        ASSERT_NE(name, nullptr) << std::hex << c.code;
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(GenTL::NdStatusText(code), c.name);
    }
}

TEST(NdStatusNames, UnknownCodesPrintAsUpperCaseHexWithoutPrefix) {
    const std::pair<uint32_t, const char*> cases[] = {
        {0x12AB, "12AB"}, {0x1, "1"}, {0xC0000002, "C0000002"}, {0xFFFFFFFF, "FFFFFFFF"}, {0x80000000, "80000000"}};
    for (const auto& [code, text] : cases) {
        // The lookup has to match exactly: 0xC0000002 is unknown although 0xC0000001 is in the
        // table.
        EXPECT_EQ(GenTL::FindNdStatusName(static_cast<int32_t>(code)), nullptr);
        // Digits come from the 32-bit pattern without leading zeros: 0x1 prints as "1", and
        // 0xFFFFFFFF, which is -1 once cast, as "FFFFFFFF" and not with a minus sign.
        EXPECT_EQ(GenTL::NdStatusText(static_cast<int32_t>(code)), text);
    }
}

}  // namespace
