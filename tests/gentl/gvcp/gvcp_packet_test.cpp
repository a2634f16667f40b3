// GVCP framing: headers, the acknowledge size-and-sender check, trace texts.
#include <gtest/gtest.h>

#include <vector>

#include "gentl/gvcp/gvcp_codes.h"
#include "gentl/gvcp/gvcp_packet.h"

namespace GenTL {
namespace {

using tavric::platform::Ipv4Endpoint;

// Pins the bytes of GVCP commands and acknowledges by comparing them with literal arrays. Commands
// are built, compared and, for the bare header, decoded again; acknowledges go through
// CheckAckDatagram, which weighs the received size and the sender before the caller looks at the
// header. The bounded readers and the trace text are tested with truncated data, since datagrams
// may end anywhere.
TEST(GvcpHeader, CommandHeaderIsBigEndianWithTheKeyFirst) {
    GvcpCommandHeader h{0x11, kGvcpDiscoveryCmd, 0, 0x1234};
    uint8_t out[8];
    EncodeCommandHeader(h, out);
    const uint8_t expected[8] = {0x42, 0x11, 0x00, 0x02, 0x00, 0x00, 0x12, 0x34};
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), std::vector<uint8_t>(expected, expected + 8));

    GvcpCommandHeader back;
    ASSERT_TRUE(DecodeCommandHeader(out, 8, &back));
    EXPECT_EQ(back.flags, 0x11);
    EXPECT_EQ(back.command, kGvcpDiscoveryCmd);
    EXPECT_EQ(back.reqId, 0x1234);
    // Seven bytes are one short of a header. The next check has the full length but a wrong key
    // byte, so each refusal has a single cause.
    EXPECT_FALSE(DecodeCommandHeader(out, 7, &back));
    out[0] = 0x43;
    EXPECT_FALSE(DecodeCommandHeader(out, 8, &back));
}

TEST(GvcpHeader, ReadRegCommandCarriesTheAddresses) {
    auto p = BuildReadRegCommand(2, {0x0938, 0x093C});
    // The length field says 8, the two four-byte addresses, and leaves out the eight header bytes;
    // the whole packet is 16 bytes.
    const std::vector<uint8_t> expected = {0x42, 0x01, 0x00, 0x80, 0x00, 0x08, 0x00, 0x02,
                                           0x00, 0x00, 0x09, 0x38, 0x00, 0x00, 0x09, 0x3C};
    EXPECT_EQ(p, expected);
}

// An acknowledge is believed only when it came from the device and holds its whole
// payload; the id and answer are checked by the caller.
TEST(GvcpAck, SizeAndSenderDecideWhetherADatagramIsAnAcknowledge) {
    const Ipv4Endpoint device = Ipv4Endpoint::FromHostOrder(0xA9FE0A02, 3956);
    const Ipv4Endpoint otherPort = Ipv4Endpoint::FromHostOrder(0xA9FE0A02, 3957);
    const Ipv4Endpoint otherHost = Ipv4Endpoint::FromHostOrder(0xA9FE0A03, 3956);
    // READREG_ACK, id 2, one value.
    const std::vector<uint8_t> ack = {0x00, 0x00, 0x00, 0x81, 0x00, 0x04, 0x00, 0x02, 0x00, 0x00, 0x0B, 0xB8};
    // The received size is passed apart from the buffer, so one array stands for every cut
    // datagram: 11 fails because the header's 8 bytes plus the stated length of 4 need 12.
    const struct {
        const char* what;
        size_t received;
        Ipv4Endpoint from;
        AckVerdict verdict;
    } cases[] = {
        {"whole acknowledge from the device", 12, device, AckVerdict::kAccepted},
        {"from another port of the device's host", 12, otherPort, AckVerdict::kForeignSender},
        {"from another host", 12, otherHost, AckVerdict::kForeignSender},
        {"payload cut short", 11, device, AckVerdict::kTooShort},
        {"header only, length says 4", 8, device, AckVerdict::kTooShort},
        {"not even a header", 7, device, AckVerdict::kTooShort},
        {"nothing", 0, device, AckVerdict::kTooShort},
    };
    for (const auto& c : cases) {
        GvcpAckHeader h{};
        EXPECT_EQ(CheckAckDatagram(ack.data(), c.received, c.from, device, &h), c.verdict) << c.what;
        // The header is examined only after acceptance; for refused datagrams the test demands
        // nothing of its contents.
        if (c.verdict == AckVerdict::kAccepted) {
            EXPECT_EQ(h.answer, kGvcpReadRegAck);
            EXPECT_EQ(h.ackId, 2);
            EXPECT_EQ(h.length, 4);
        }
    }
}

TEST(GvcpAck, BoundedReadsNeverPassTheReceivedLength) {
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    uint32_t v32 = 0xDEAD;
    uint16_t v16 = 0xBEEF;
    EXPECT_TRUE(ReadBe32(data, 6, 2, &v32));
    EXPECT_EQ(v32, 0x03040506u);
    // Four bytes from offset 3 would end at 7, past the 6 received.
    EXPECT_FALSE(ReadBe32(data, 6, 3, &v32));
    EXPECT_FALSE(ReadBe16(data, 6, 5, &v16));
    // An offset beyond the end must fail too; a check that subtracts it from the length in
    // unsigned arithmetic would wrap to a huge remainder and pass.
    EXPECT_FALSE(ReadBe16(data, 6, 100, &v16));
    EXPECT_FALSE(ReadBe16(nullptr, 6, 0, &v16));
    // Failed reads leave the output alone, so the starting value is still there.
    EXPECT_EQ(v16, 0xBEEF);
}

TEST(GvcpTrace, DecodedTextsNameTheFields) {
    auto cmd = BuildReadRegCommand(2, {0x0938});
    EXPECT_EQ(GvcpPacketToString(cmd.data(), cmd.size()), "READREG_CMD flags=0x01 len=4 id=2 [0x00000938]");
    // The length field promises four payload bytes but one is present, so the text gives both
    // figures.
    const uint8_t ack[] = {0x80, 0x06, 0x00, 0x83, 0x00, 0x04, 0x00, 0x07, 0x00};
    EXPECT_EQ(GvcpPacketToString(ack, sizeof ack),
              "WRITEREG_ACK status=GEV_STATUS_ACCESS_DENIED len=4 id=7 (payload cut: 1 bytes present)");
    // Three bytes are less than a header, so no field is decoded.
    EXPECT_EQ(GvcpPacketToString(ack, 3), "GVCP datagram of 3 bytes (short)");
}

}  // namespace
}  // namespace GenTL
