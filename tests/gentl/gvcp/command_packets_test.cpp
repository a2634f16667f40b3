// Wire bytes of the commands outside the register transactions, and of the
// register and memory commands' edge cases.
#include <gtest/gtest.h>

#include <vector>

#include "gentl/gvcp/command_packets.h"
#include "gentl/gvcp/transaction_packets.h"

namespace GenTL {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies just the first c.size bytes of the command's buffer, so a comparison with the expected
// list checks the encoded length along with the content.
template <typename C>
Bytes Wire(const C& c) {
    return Bytes(c.bytes.begin(), c.bytes.begin() + c.size);
}

TEST(PacketResendCommand, StandardIdsCarryTheLow16BitsOfTheBlock) {
    EXPECT_EQ(Wire(EncodePacketResendCommand(0x0102, 0x1234, 5, 9, false)),
              (Bytes{0x42, 0x00, 0x00, 0x40, 0x00, 0x0C, 0x01, 0x02, 0x00, 0x00,
                     0x12, 0x34, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x09}));
    // Block 0xABCD1234 must come out as 0x1234 at offset 10, its upper half dropped, while the
    // packet number 0xFFFFFF keeps its 24 bits in a four-byte field.
    const Bytes high = Wire(EncodePacketResendCommand(7, 0xABCD1234, 1, 0xFFFFFF, false));
    EXPECT_EQ(Bytes(high.begin() + 10, high.end()), (Bytes{0x12, 0x34, 0, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF}));
}

TEST(PacketResendCommand, ExtendedIdsCarryThe64BitBlockAtTheEnd) {
    // The flag byte 0x10 marks this form, and the payload grows from 12 to 20 bytes (0x14). The
    // 16-bit block field at offset 10 stays zero.
    EXPECT_EQ(Wire(EncodePacketResendCommand(0x0009, 0x0000000100000002ull, 5, 0xFFFFFFFF, true)),
              (Bytes{0x42, 0x10, 0x00, 0x40, 0x00, 0x14, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02}));
}

TEST(ForceIpCommand, SixtyFourBytesWithZeroReservedFields) {
    const Bytes b = Wire(EncodeForceIpCommand(0x0033, 0x0254, 0x41560001, 0xA9FE0A03, 0xFFFF0000, 0xA9FE0A01));
    // Eight header bytes plus a 56-byte payload (0x38) make 64. Starting from zeros lets the
    // comparison check the gaps at 16 to 27, 32 to 43 and 48 to 59 too.
    Bytes expected(64, 0);
    const Bytes head = {0x42, 0x11, 0x00, 0x04, 0x00, 0x38, 0x00, 0x33, 0x00, 0x00, 0x02, 0x54, 0x41, 0x56, 0x00, 0x01};
    std::copy(head.begin(), head.end(), expected.begin());
    const Bytes ip = {0xA9, 0xFE, 0x0A, 0x03}, mask = {0xFF, 0xFF, 0x00, 0x00}, gw = {0xA9, 0xFE, 0x0A, 0x01};
    std::copy(ip.begin(), ip.end(), expected.begin() + 28);
    std::copy(mask.begin(), mask.end(), expected.begin() + 44);
    std::copy(gw.begin(), gw.end(), expected.begin() + 60);
    EXPECT_EQ(b, expected);
}

TEST(ActionCommand, UnscheduledAndScheduledForms) {
    EXPECT_EQ(Wire(EncodeActionCommand(0x0005, 0x11223344, 0x55667788, 0x000000FF, 0)),
              (Bytes{0x42, 0x01, 0x01, 0x00, 0x00, 0x0C, 0x00, 0x05, 0x11, 0x22,
                     0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x00, 0x00, 0x00, 0xFF}));
    // A nonzero last argument turns the flag byte 0x01 into 0x81 and is appended as eight bytes,
    // so the length goes from 0x0C to 0x14.
    EXPECT_EQ(Wire(EncodeActionCommand(0x0006, 1, 2, 3, 0x0000000123456789ull)),
              (Bytes{0x42, 0x81, 0x01, 0x00, 0x00, 0x14, 0x00, 0x06, 0,    0,    0,    1,    0,    0,
                     0,    2,    0,    0,    0,    3,    0x00, 0x00, 0x00, 0x01, 0x23, 0x45, 0x67, 0x89}));
}

TEST(RegisterCommands, LimitsOfOneCommand) {
    GvcpCommand c;
    // Each address takes four bytes: 8 + 135 * 4 = 548, and one more would give 552.
    EXPECT_TRUE(EncodeReadRegCommand(1, 0, 135, &c));
    EXPECT_EQ(c.size, 548u);
    EXPECT_FALSE(EncodeReadRegCommand(1, 0, 136, &c));
    std::vector<uint32_t> v(68, 0);
    // Each register written takes an address and a value: 8 + 67 * 8 = 544, and 68 would need 552.
    EXPECT_TRUE(EncodeWriteRegCommand(1, 0, v.data(), 67, false, &c));
    EXPECT_EQ(c.size, 544u);
    EXPECT_FALSE(EncodeWriteRegCommand(1, 0, v.data(), 68, false, &c));
    std::vector<uint8_t> data(537, 0xAB);
    // Header, address and data add up to 8 + 4 + 536 = 548.
    EXPECT_TRUE(EncodeWriteMemCommand(1, 0, data.data(), 536, &c));
    EXPECT_EQ(c.size, 548u);
    EXPECT_FALSE(EncodeWriteMemCommand(1, 0, data.data(), 537, &c));
    // 540 is a multiple of four and fails on its size; 6 is small enough and fails because it is
    // not a multiple of four.
    EXPECT_FALSE(EncodeReadMemCommand(1, 0, 540, &c));
    EXPECT_FALSE(EncodeReadMemCommand(1, 0, 6, &c));
}

TEST(RegisterCommands, WriteRegConvertsTheValueToNetworkOrder) {
    GvcpCommand c;
    const uint32_t value = 0x00000BB8;
    ASSERT_TRUE(EncodeWriteRegCommand(0x0010, 0x0938, &value, 1, false, &c));
    EXPECT_EQ(Wire(c), (Bytes{0x42, 0x01, 0x00, 0x82, 0x00, 0x08, 0x00, 0x10, 0, 0, 0x09, 0x38, 0, 0, 0x0B, 0xB8}));
}

TEST(AckDescription, LowerCaseHexWithoutPadding) {
    GvcpAckHeader h;
    h.status = 0x8006;
    h.answer = 0x0081;
    h.length = 4;
    h.ackId = 0x0012;
    EXPECT_EQ(DescribeAck(0x0A00, h), "address: 0xa00, ACK = 0x81, status = 0x8006, ack_id = 0x12, length = 0x4");
}

}  // namespace
}  // namespace GenTL
