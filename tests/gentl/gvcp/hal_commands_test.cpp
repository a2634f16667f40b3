// Packet resend, ForceIP and action commands of the control-protocol layer against
// a scripted peer on loopback.
#include <gtest/gtest.h>

#include <functional>

#include "transaction_fixture.h"

namespace GenTL {
namespace {

using namespace std::chrono_literals;
using tavric::testing::Bytes;
using tavric::testing::PeerCommand;
using tavric::testing::PeerReply;
using P = tavric::testing::ScriptedGvcpPeer;

// Drives the resend, ForceIP and action commands over real sockets against a peer whose script
// decides, for each command received, which datagrams to send back and when. A test starts a
// device or adapter with its script, makes the call, then checks the return code, the bytes the
// peer received, the stored error text and the state left on the handle. The script here never
// answers, which suits resends, since they expect no reply, and the time-out cases. Several tests
// measure real time, so their delays must stay clearly on one side of the time-outs.
P::Script Silent() {
    return [](const PeerCommand&, int) -> std::vector<PeerReply> { return {}; };
}

class Commands : public tavric::testing::LoopbackTest {};

TEST_F(Commands, PacketResendGoesOutOnceWithTheNextRequestId) {
    StartDevice(Silent(), 50);
    // The counter holds the last id used, so the two resends carry 0x0102 and 0x0103.
    device_->requestId = 0x0101;
    ASSERT_EQ(hal_->SendPacketResend(device_.get(), 0x1234, 5, 9, false), 0);
    // This block id needs more than 32 bits, which only the longer packet form chosen by the last
    // argument can carry.
    ASSERT_EQ(hal_->SendPacketResend(device_.get(), 0x0000000100000002ull, 5, 0xFFFFFFFF, true), 0);
    // A resend returns without waiting for an answer, so the test has to wait until the peer has
    // received both.
    ASSERT_TRUE(peer_->WaitForCommands(2, 2s));
    const auto sent = peer_->Commands();
    // The flags byte is 0, so no acknowledge is requested. The length 0x000C covers the 12 bytes
    // after the header: block 0x1234, first packet 5, last packet 9.
    EXPECT_EQ(sent[0].bytes, (Bytes{0x42, 0x00, 0x00, 0x40, 0x00, 0x0C, 0x01, 0x02, 0x00, 0x00,
                                    0x12, 0x34, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x09}));
    // The long form has 20 payload bytes instead of 12, and flag 0x10 tells the receiver that the
    // ids are extended.
    ASSERT_EQ(sent[1].bytes.size(), 28u);
    EXPECT_EQ(sent[1].bytes[1], 0x10);
    EXPECT_EQ(P::RequestId(sent[1].bytes), 0x0103);
}

TEST_F(Commands, PacketResendThatCannotBeSentReportsItsCodeAndTheNextOneWorks) {
    StartDevice(Silent(), 50);
    EXPECT_EQ(hal_->SendPacketResend(nullptr, 1, 1, 1, false), GC_ERR_INVALID_HANDLE);
    EXPECT_NE(StoredMessage().find("GenTL::HALGev::SendPacketResend():"), std::string::npos);
    // Set beforehand so that the check after the failure shows the flag was left alone.
    device_->SetConnected(true);
    // With the socket closed the next send must fail at once.
    device_->socket->Close();
    EXPECT_EQ(hal_->SendPacketResend(device_.get(), 1, 1, 1, false), GC_ERR_IO);
    EXPECT_EQ(StoredMessage(), "GenTL::HALGev::SendPacketResend failed: -1010");
    EXPECT_TRUE(log_->Contains(hal_log::Level::kError, "GenTL::HALGev::SendPacketResend Failed: -1010"));
    EXPECT_TRUE(device_->GetConnected());  // no connection bookkeeping for resends
    // The same socket object is opened again towards the same peer, to show that a failed resend
    // leaves the handle usable.
    ASSERT_EQ(
        device_->socket->OpenAndBindSocket(Loopback(), "127.0.0.1", peer_->Endpoint().HostPort(), false, 50, 0, 0), 0);
    EXPECT_EQ(hal_->SendPacketResend(device_.get(), 1, 1, 1, false), 0);
    EXPECT_TRUE(peer_->WaitForCommands(1, 2s));
}

TEST_F(Commands, ForceIpIsAcknowledgedAfterAPendingAckBeyondItsTwoSeconds) {
    StartAdapter([](const PeerCommand& c, int) -> std::vector<PeerReply> {
        const uint16_t id = P::RequestId(c.bytes);
        // The acknowledge at 2200 ms would miss the normal 2000 ms, but it arrives within the 2600
        // ms the pending acknowledge announced.
        return {{P::PendingAck(id, 2600)}, {P::Ack(0, 0x0005, id), 2200ms}};
    });
    ASSERT_EQ(hal_->ForceIP(adapter_.get(), 0x0254, 0x41560001, 0xA9FE0A03, 0xFFFF0000, 0), 0);
    const auto sent = peer_->Commands();
    // One command only: waiting longer must not turn into sending again.
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].bytes.size(), 64u);
    EXPECT_EQ(sent[0].bytes[1], 0x11);
    EXPECT_EQ(SocketTimeout(*adapter_->socket), 2000);  // the pending time applied only until the answer
}

TEST_F(Commands, ForceIpBelievesOnlyItsOwnAcknowledge) {
    const struct {
        const char* what;
        uint16_t status, answer;
        // The status appears in decimal in the message, so 0x8002 is looked for as 32770.
        const char* description;  // ack_id left out: it depends on the request
    } cases[] = {
        {"invalid parameter", 0x8002, 0x0005, ", ACK = 5, status = 32770, ack_id = "},
        {"another answer", 0, 0x0003, ", ACK = 3, status = 0, ack_id = "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartAdapter([&](const PeerCommand& cmd, int) -> std::vector<PeerReply> {
            const uint16_t id = P::RequestId(cmd.bytes);
            // The right acknowledge follows, too late: the first datagram decides.
            return {{P::Ack(c.status, c.answer, id)}, {P::Ack(0, 0x0005, id), 20ms}};
        });
        // Both a bad status and a wrong answer code end in the same error, so the stored
        // description is what tells them apart.
        EXPECT_EQ(hal_->ForceIP(adapter_.get(), 1, 2, 3, 4, 5), GC_ERR_INVALID_VALUE);
        EXPECT_NE(StoredMessage().find(c.description), std::string::npos) << StoredMessage();
        EXPECT_TRUE(log_->Contains(hal_log::Level::kError, "GenTL::HALGev::ForceIp Ack is invalid: -1019"));
    }
    EXPECT_EQ(hal_->ForceIP(nullptr, 1, 2, 3, 4, 5), GC_ERR_INVALID_HANDLE);
    EXPECT_NE(StoredMessage().find("failed to cast phAdapter to AdapterHandle*"), std::string::npos);
}

// The acknowledge rules of the one wait every acknowledged command goes through,
// for a register transaction (100 ms, 3 retries), an action command and ForceIP
// (one attempt of 2000 ms each). Each row sends its datagrams first; when answered,
// the right acknowledge follows 40 ms after the command.
TEST_F(Commands, AcknowledgeRulesHoldForTransactionsActionAndForceIp) {
    // The values index the codes array of each row, so their order must match the order of the
    // three codes there.
    enum Kind { kReadReg, kAction, kForceIp };
    using Before = std::function<std::vector<PeerReply>(uint16_t id, const Bytes& rightAck)>;
    // Bytes 2 and 3 hold the answer code, high byte first. The acknowledge is taken by value, so
    // the caller's correct one stays intact.
    const auto withCode = [](Bytes ack, uint16_t answer) {
        ack[2] = uint8_t(answer >> 8);
        ack[3] = uint8_t(answer);
        return ack;
    };
    // Bytes 6 and 7 hold the id of the request being answered.
    const auto withId = [](Bytes ack, uint16_t id) {
        ack[6] = uint8_t(id >> 8);
        ack[7] = uint8_t(id);
        return ack;
    };
    // Datagrams that are short, oversized, from a stranger or with another id are skipped, and the
    // wait goes on to the right acknowledge. One from the device with the matching id but a wrong
    // answer code ends the wait with an error, even though the right one would follow.
    const struct {
        const char* rule;
        Before before;
        bool answered;
        GC_ERROR codes[3];  // ReadReg, action, ForceIP
    } rows[] = {
        {"foreign sender",
         [](uint16_t, const Bytes& right) -> std::vector<PeerReply> {
             // The third field makes the datagram come from another sender; its bytes are entirely
             // correct, so only the address can rule it out.
             return {{right, 0ms, true}};
         },
         true,
         {0, 0, 0}},
        {"stale acknowledge of the previous request",
         [&](uint16_t id, const Bytes& right) -> std::vector<PeerReply> { return {{withId(right, uint16_t(id - 1))}}; },
         true,
         {0, 0, 0}},
        {"wrong answer code",
         [&](uint16_t, const Bytes& right) -> std::vector<PeerReply> { return {{withCode(right, 0x0003)}}; },
         true,
         {kGcErrUnexpectedAnswer, GC_ERR_INVALID_VALUE, GC_ERR_INVALID_VALUE}},
        {"short datagram",
         [](uint16_t, const Bytes& right) -> std::vector<PeerReply> {
             // Six bytes are less than the 8-byte header.
             return {{Bytes(right.begin(), right.begin() + 6)}};
         },
         true,
         {0, 0, 0}},
        {"oversized datagram",
         [](uint16_t, const Bytes&) -> std::vector<PeerReply> { return {{Bytes(1400, 0x55)}}; },
         true,
         {0, 0, 0}},
        {"flood of stray datagrams",
         [&](uint16_t id, const Bytes& right) -> std::vector<PeerReply> {
             std::vector<PeerReply> r;
             // 300 datagrams leave between 0 and 14 ms, half with ids that were not requested and
             // half from another sender, all ahead of the right answer at 40 ms.
             for (int i = 0; i < 150; ++i) {
                 r.push_back({withId(right, uint16_t(id + 1 + i)), std::chrono::milliseconds(i / 10)});
                 r.push_back({right, std::chrono::milliseconds(i / 10), true});
             }
             return r;
         },
         true,
         {0, 0, 0}},
        {"PENDING_ACK of another request",
         [](uint16_t id, const Bytes&) -> std::vector<PeerReply> { return {{P::PendingAck(uint16_t(id + 1), 6000)}}; },
         false,
         {GC_ERR_TIMEOUT, GC_ERR_TIMEOUT, GC_ERR_TIMEOUT}},
        {"PENDING_ACK from another sender",
         [](uint16_t id, const Bytes&) -> std::vector<PeerReply> {
             // The id is right and only the sender is wrong. Were it believed, the wait would
             // stretch to 6000 ms and break the upper bound below.
             return {{P::PendingAck(id, 6000), 0ms, true}};
         },
         false,
         {GC_ERR_TIMEOUT, GC_ERR_TIMEOUT, GC_ERR_TIMEOUT}},
        {"time-out counting",
         [](uint16_t, const Bytes&) -> std::vector<PeerReply> { return {}; },
         false,
         {GC_ERR_TIMEOUT, GC_ERR_TIMEOUT, GC_ERR_TIMEOUT}},
    };
    for (const auto& row : rows) {
        for (Kind kind : {kReadReg, kAction, kForceIp}) {
            SCOPED_TRACE(std::string(row.rule) + (kind == kReadReg  ? " / ReadReg"
                                                  : kind == kAction ? " / action"
                                                                    : " / ForceIP"));
            const P::Script script = [&](const PeerCommand& c, int) -> std::vector<PeerReply> {
                const uint16_t id = P::RequestId(c.bytes);
                const uint16_t code = P::CommandCode(c.bytes);
                // A register read is answered by 0x0081 with one data word, 0x600D; the other
                // commands get their code plus one and no payload.
                const Bytes right =
                    code == 0x0080 ? P::Ack(0, 0x0081, id, P::Words({0x600D})) : P::Ack(0, uint16_t(code + 1), id);
                auto replies = row.before(id, right);
                // 40 ms lies well inside the shortest time-out used, 100 ms, so an answered row
                // needs no second attempt.
                if (row.answered) replies.push_back({right, 40ms});
                return replies;
            };
            if (kind == kForceIp)
                StartAdapter(script);
            else
                StartDevice(script, 100);
            // Timing starts after the peer and handle are set up, so that work is not counted.
            const auto start = tavric::testing::Clock::now();
            GC_ERROR rc = 0;
            uint32_t value = 0;
            switch (kind) {
                case kReadReg:
                    rc = hal_->ReadReg(device_.get(), 0x0A00, &value);
                    break;
                case kAction:
                    rc = hal_->SendActionCommand(device_.get(), 1, 2, 3, 0);
                    break;
                case kForceIp:
                    rc = hal_->ForceIP(adapter_.get(), 1, 2, 3, 4, 5);
                    break;
            }
            const auto took = tavric::testing::Clock::now() - start;
            EXPECT_EQ(rc, row.codes[kind]);
            if (kind == kReadReg && rc == 0) {
                EXPECT_EQ(value, 0x600Du);
            }
            // Unanswered: every attempt ends at its own time-out; nothing stray
            // lengthens it.
            const auto bound = kind == kReadReg ? 4 * 100ms : 2000ms;
            if (!row.answered) {
                // Timers may fire slightly early, hence the 20 ms. The upper margin tolerates a
                // slow machine but is far below the 6000 ms of the stray pending acknowledges.
                EXPECT_GE(took, bound - 20ms);
                EXPECT_LE(took, bound + 1000ms);
            }
            // Only time-outs are retried: the wrong answer code ends a read after its first
            // command.
            const size_t attempts = !row.answered && kind == kReadReg ? 4 : 1;
            // An unanswered last attempt may still be on its way to the peer.
            ASSERT_TRUE(peer_->WaitForCommands(attempts, 2s));
            EXPECT_EQ(peer_->Commands().size(), attempts);
            if (kind == kReadReg) {
                // Consecutive time-outs count; any datagram of the device starts
                // the count again. Four in a row disconnect.
                const bool silent = std::string(row.rule) == "time-out counting" ||
                                    std::string(row.rule) == "PENDING_ACK from another sender";
                // With a pending acknowledge for another request, each attempt first clears the
                // count and then adds its own time-out, so 1 remains after four attempts. One from
                // another sender clears nothing, and the count reaches 4.
                EXPECT_EQ(device_->TimeoutCount(), silent ? 4u : row.answered ? 0u : 1u);
                EXPECT_EQ(device_->GetConnected(), !silent);
            }
            // A time-out of an action command is not counted and never disconnects.
            if (kind == kAction) {
                EXPECT_EQ(device_->TimeoutCount(), 0u);
                EXPECT_TRUE(device_->GetConnected());
            }
        }
    }
}

TEST_F(Commands, ActionCommandIsAcknowledgedAndTheDeviceTimeOutComesBack) {
    StartDevice(
        [](const PeerCommand& c, int) -> std::vector<PeerReply> {
            const uint16_t id = P::RequestId(c.bytes);
            // The script tells the two commands apart by size: only the one with an action time
            // has 28 bytes. Its acknowledge at 2100 ms depends on the pending one having extended
            // the wait past 2000 ms.
            if (c.bytes.size() == 28) return {{P::PendingAck(id, 2500)}, {P::Ack(0, 0x0101, id), 2100ms}};
            // The first acknowledge comes from another sender and must be passed over for the one
            // at 10 ms.
            return {{P::Ack(0, 0x0101, id, {}), 5ms, true}, {P::Ack(0, 0x0101, id), 10ms}};
        },
        150);
    EXPECT_EQ(hal_->SendActionCommand(device_.get(), 0x11223344, 0x55667788, 0xFF, 0), 0);
    EXPECT_EQ(hal_->SendActionCommand(device_.get(), 1, 2, 3, 0x0000000123456789ull), 0);
    const auto sent = peer_->Commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes.size(), 20u);
    EXPECT_EQ(sent[1].bytes.size(), 28u);
    // Flag 0x80 marks the action time as present, and 0x01 asks for an acknowledge.
    EXPECT_EQ(sent[1].bytes[1], 0x81);
    // Both the 2000 ms of the command and the 2500 ms of the pending acknowledge must be gone from
    // the socket, or later register reads would wait too long.
    EXPECT_EQ(SocketTimeout(*device_->socket), 150);
}

TEST_F(Commands, LateActionIsRefusedWithItsNames) {
    StartDevice([](const PeerCommand& c,
                   int) -> std::vector<PeerReply> { return {{P::Ack(0x8016, 0x0101, P::RequestId(c.bytes))}}; },
                150);
    // The call reports a general invalid value, not the -1011 that the status table gives for
    // 0x8016; the status survives only in the message.
    EXPECT_EQ(hal_->SendActionCommand(device_.get(), 1, 2, 3, 5), GC_ERR_INVALID_VALUE);
    const std::string m = StoredMessage();
    // The id is 2 because a fresh handle sends that one first.
    EXPECT_NE(m.find("received an invalid action command acknowledgment.\n\tACK    = ACTION_ACK\n\tstatus = "
                     "GEV_STATUS_ACTION_LATE\n\tack_id = 2\n\nlength = 0"),
              std::string::npos)
        << m;
    EXPECT_TRUE(device_->GetConnected());
}

TEST_F(Commands, UnansweredActionTimesOutWithoutDisconnecting) {
    StartDevice(Silent(), 100);
    const auto start = tavric::testing::Clock::now();
    EXPECT_EQ(hal_->SendActionCommand(device_.get(), 1, 2, 3, 0), GC_ERR_TIMEOUT);
    // The single attempt lasts about 2000 ms although the device's own time-out is 100 ms; the
    // check leaves 100 ms of slack.
    EXPECT_GE(tavric::testing::Clock::now() - start, 1900ms);
    EXPECT_NE(StoredMessage().find("receiving action command acknowledgment via socket failed"), std::string::npos);
    EXPECT_TRUE(device_->GetConnected());
    EXPECT_EQ(device_->TimeoutCount(), 0u);
    EXPECT_EQ(peer_->Commands().size(), 1u);
    // The socket's time-out must also be put back when the command fails.
    EXPECT_EQ(SocketTimeout(*device_->socket), 100);
}

}  // namespace
}  // namespace GenTL
