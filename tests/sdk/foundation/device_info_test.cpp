// Pellix::DeviceInfo as a value: independent deep copies, safe self-assignment,
// and the address texts.
#include <gtest/gtest.h>

#include <Pellix/DeviceInfo.h>

#include "sdk/foundation/AddressText.h"
#include "sdk/foundation/DeviceInfoBody.h"

namespace {

using Pellix::DeviceInfo;
using Pellix::DeviceInfoAccess;

// Fills a DeviceInfo by writing to its internal body through DeviceInfoAccess, while the tests
// read it back through the public getters. Copies are then reassigned or altered to show that no
// two values share a body. The address texts are checked both through the free functions and
// through the getters built on the same integers.
DeviceInfo Made(const char* model, uint32_t ip, uint64_t mac) {
    DeviceInfo info;
    auto& b = DeviceInfoAccess::Body(info);
    b.modelName = model;
    b.ipAddress = ip;
    b.macAddress = mac;
    b.deviceGroupMemberCount = 3;
    b.dhcp = true;
    return info;
}

TEST(DeviceInfo, CopiesAreIndependent) {
    DeviceInfo source = Made("A", 0xC0A80A05, 0x02AB0C0D0E0F);
    DeviceInfo copy(source);
    EXPECT_EQ(copy.ModelName(), "A");
    // The right-hand side is a temporary that dies with this statement, so the copy needs a body
    // of its own.
    copy = Made("B", 1, 2);
    EXPECT_EQ(copy.ModelName(), "B");
    EXPECT_EQ(source.ModelName(), "A");
    EXPECT_EQ(source.IpAddress(), 0xC0A80A05u);
    // Changing a copy's body leaves the source's alone.
    DeviceInfoAccess::Body(copy).modelName = "C";
    EXPECT_EQ(source.ModelName(), "A");
    EXPECT_EQ(source.DeviceGroupMemberCount(), 3);
    EXPECT_TRUE(source.IsDHCPConfigurationEnabled());
}

TEST(DeviceInfo, SelfAssignmentKeepsTheValue) {
    DeviceInfo info = Made("Self", 0x0A000001, 7);
    DeviceInfo& same = info;
    // Assigning through a reference avoids the compiler's self-assignment warning. An assignment
    // that released its body before copying would lose "Self" here.
    info = same;
    EXPECT_EQ(info.ModelName(), "Self");
    EXPECT_EQ(info.IpAddressStr(), "10.0.0.1");
}

TEST(DeviceInfo, DefaultsAreEmpty) {
    const DeviceInfo info;
    for (const GenICam::gcstring& text :
         {info.ModelName(), info.VendorName(), info.SerialNumber(), info.UserDefinedName(), info.DeviceVersion(),
          info.DeviceGroupSerial(), info.DeviceGroupName()})
        EXPECT_TRUE(text.empty());
    EXPECT_EQ(info.IpAddress(), 0u);
    EXPECT_EQ(info.MacAddress(), 0u);
    EXPECT_FALSE(info.DeviceGroupEnable());
    EXPECT_EQ(info.IpAddressStr(), "0.0.0.0");
    EXPECT_EQ(info.MacAddressStr(), "00:00:00:00:00:00");
}

TEST(AddressText, DottedAndColonForms) {
    // The highest byte comes first: C0, A8, 0A and 05 are 192, 168, 10 and 5.
    EXPECT_EQ(Pellix::IpAddressToString(0xC0A80A05), "192.168.10.5");
    EXPECT_EQ(Pellix::IpAddressToString(0x0A000001), "10.0.0.1");
    EXPECT_EQ(Pellix::IpAddressToString(0xFFFFFFFF), "255.255.255.255");
    const uint64_t mac = 0xFFFF02AB0C0D0E0Full;  // bits above 47 are not shown
    EXPECT_EQ(Pellix::MacAddressToString(&mac), "02:ab:0c:0d:0e:0f");
    // A null pointer gives an empty text, unlike a zero address, which gives six zero pairs.
    EXPECT_EQ(Pellix::MacAddressToString(nullptr), "");
    DeviceInfo info = Made("M", 0, mac);
    EXPECT_EQ(info.MacAddressStr(), "02:ab:0c:0d:0e:0f");
    // The getter returns all 64 bits; the upper 16 are dropped only in the text.
    EXPECT_EQ(info.MacAddress(), mac);
}

}  // namespace
