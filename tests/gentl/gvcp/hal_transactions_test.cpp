// Register and memory transactions against a scripted peer on loopback: retries
// with the same request id, PENDING_ACKs, skipped foreign answers, refused
// acknowledges, time-out accounting, the size limits and the final error texts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <set>
#include <thread>

#include "gentl/api/raise.h"
#include "gentl/gvcp/gvcp_codes.h"
#include "gentl/gvcp/request_id.h"
#include "gentl/gvcp/transaction_packets.h"
#include "transaction_fixture.h"

namespace GenTL {
namespace {

using namespace std::chrono_literals;
using tavric::testing::Bytes;
using tavric::testing::PeerCommand;
using tavric::testing::PeerReply;
using P = tavric::testing::ScriptedGvcpPeer;

// Each test hands the fixture a script, a function from a received command and its index to a list
// of datagrams, and a device time-out in milliseconds; StartDevice sets up the peer and a device
// that talks to it. The test then calls the producer's register and memory methods through hal_,
// which share device_ with its request id, time-out count, connected state and socket. Results are
// judged from three sides: the returned code and value, the raw commands the peer recorded, and
// the error store and log of the calling side. StartDevice has to come before any call that uses
// device_ or peer_, and a test that calls it again starts counting commands from zero.
constexpr uint32_t kTransactionsCcp = 0x0A00;

// Answers every READREG with value for each address.
P::Script AnswerReads(uint32_t value) {
    // The acknowledge takes its id from the command, because an answer with any other id would be
    // skipped as belonging to another request.
    return [value](const PeerCommand& c, int) -> std::vector<PeerReply> {
        Bytes payload;
        // The addresses follow the 8-byte header, four bytes each. A command of 12 bytes holds one
        // address, so the loop runs once, with i = 8, and the payload is one word.
        for (size_t i = 8; i + 4 <= c.bytes.size(); i += 4) {
            const Bytes w = P::Words({value});
            payload.insert(payload.end(), w.begin(), w.end());
        }
        return {{P::Ack(0, 0x0081, P::RequestId(c.bytes), payload)}};
    };
}

// The class adds nothing of its own and exists to give the suite its name; hal_, device_, peer_
// and log_ come from the base.
class Transactions : public tavric::testing::LoopbackTest {};

// The peer stays silent on index 0, so the first attempt runs out its 100 ms and the second is
// answered. The whole call must look like a plain success afterwards.
TEST_F(Transactions, RetryResendsTheSameRequestAndClearsTheTimeOutCount) {
    StartDevice(
        [](const PeerCommand& c, int index) -> std::vector<PeerReply> {
            if (index == 0) return {};  // the first attempt goes unanswered
            return {{P::Ack(0, 0x0081, P::RequestId(c.bytes), P::Words({0xCAFE0001}))}};
        },
        100);
    uint32_t value = 0;
    ASSERT_EQ(hal_->ReadReg(device_.get(), kTransactionsCcp, &value), 0);
    EXPECT_EQ(value, 0xCAFE0001u);
    const auto sent = peer_->Commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes, sent[1].bytes);  // same command, same req_id
    // The first attempt counted one time-out; the answer to the second has to bring the count back
    // to 0, or single lost packets would add up over time until the device is taken for lost.
    EXPECT_EQ(device_->TimeoutCount(), 0u);
    EXPECT_TRUE(device_->GetConnected());
}

TEST_F(Transactions, PendingAckLengthensTheWaitOfTheAttemptAndTheTimeOutIsRestored) {
    // Announced 800 ms, answered after 400 ms: longer than the 100 ms device time-out.
    StartDevice(
        [](const PeerCommand& c, int) -> std::vector<PeerReply> {
            const uint16_t id = P::RequestId(c.bytes);
            // A reply's delay counts from the command, not from the reply before it. The
            // PENDING_ACK leaves at once and the answer at 400 ms, which is inside the announced
            // 800 ms but four times the device time-out.
            return {{P::PendingAck(id, 800)}, {P::Ack(0, 0x0081, id, P::Words({7})), 400ms}};
        },
        100);
    uint32_t value = 0;
    ASSERT_EQ(hal_->ReadReg(device_.get(), kTransactionsCcp, &value), 0);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(peer_->Commands().size(), 1u);  // no attempt was used up
    // The lengthened wait is set on the socket itself, so it has to be put back; otherwise every
    // later command on this device would wait 800 ms for a lost answer.
    EXPECT_EQ(SocketTimeout(*device_->socket), 100);
}

// The time-out to restore is saved at the first PENDING_ACK only. Were it saved again at the
// second, the value kept would be the 300 ms already set by the first, and the socket would end
// with 300 instead of 80.
TEST_F(Transactions, SecondPendingAckKeepsTheFirstSavedTimeOut) {
    StartDevice(
        [](const PeerCommand& c, int) -> std::vector<PeerReply> {
            const uint16_t id = P::RequestId(c.bytes);
            // The answer at 500 ms comes after the first announcement has run out at 300 ms, so it
            // is received only if the second one, sent at 100 ms for another 900 ms, lengthens the
            // wait again.
            return {{P::PendingAck(id, 300)},
                    {P::PendingAck(id, 900), 100ms},
                    {P::Ack(0, 0x0083, id, {0, 0, 0, 1}), 500ms}};
        },
        80);
    ASSERT_EQ(hal_->WriteReg(device_.get(), 0x0938, 5000), 0);
    EXPECT_EQ(peer_->Commands().size(), 1u);
    EXPECT_EQ(SocketTimeout(*device_->socket), 80);
}

// A PENDING_ACK prolongs an attempt but does not replace the answer. When nothing follows, the
// attempt ends as a time-out like any other and the same bytes are sent again.
TEST_F(Transactions, PendingAckThenSilenceTimesOutTheAttemptAndTheNextResends) {
    StartDevice(
        [](const PeerCommand& c, int index) -> std::vector<PeerReply> {
            const uint16_t id = P::RequestId(c.bytes);
            if (index == 0) return {{P::PendingAck(id, 400)}};
            return {{P::Ack(0, 0x0081, id, P::Words({9}))}};
        },
        100);
    uint32_t value = 0;
    ASSERT_EQ(hal_->ReadReg(device_.get(), kTransactionsCcp, &value), 0);
    const auto sent = peer_->Commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes, sent[1].bytes);
    // The 10 ms below the announced 400 ms allow for the two commands being stamped on arrival at
    // the peer, not when they were sent.
    EXPECT_GE(sent[1].at - sent[0].at, 390ms);  // the announced 400 ms, not the 100 ms time-out
    EXPECT_EQ(SocketTimeout(*device_->socket), 100);
}

// A camera that announces 0 ms must not leave the socket waiting without limit:
// the wait goes on with the device time-out.
TEST_F(Transactions, PendingAckOfZeroKeepsTheDeviceTimeOut) {
    StartDevice(
        [](const PeerCommand& c, int) -> std::vector<PeerReply> {
            const uint16_t id = P::RequestId(c.bytes);
            return {{P::PendingAck(id, 0)}, {P::Ack(0, 0x0081, id, P::Words({3})), 20ms}};
        },
        300);
    uint32_t value = 0;
    ASSERT_EQ(hal_->ReadReg(device_.get(), kTransactionsCcp, &value), 0);
    EXPECT_EQ(value, 3u);
    // One command shows that the zero did not end the attempt at once either: the answer at 20 ms
    // was still taken by the first attempt.
    EXPECT_EQ(peer_->Commands().size(), 1u);
    EXPECT_EQ(SocketTimeout(*device_->socket), 300);
}

// A camera answering every command with PENDING_ACK in time holds no transaction
// longer than attempts x (time-out + pending cap), and the device's lock is free
// again afterwards: a second thread's ReadReg, blocked meanwhile, then succeeds.
TEST_F(Transactions, ForeverPendingCameraEndsAtTheDeadlineAndReleasesTheDevice) {
    constexpr uint32_t kOther = 0x0938;
    StartDevice(
        [](const PeerCommand& c, int) -> std::vector<PeerReply> {
            const uint16_t id = P::RequestId(c.bytes);
            // Byte 10 is the third byte of the big-endian address: 0x09 for kOther (00 00 09 38)
            // and 0x0A for kTransactionsCcp (00 00 0A 00). So the second thread's read is answered
            // at once and only the first thread's command is kept pending.
            if (c.bytes.size() >= 12 && c.bytes[10] == 0x09) return {{P::Ack(0, 0x0081, id, P::Words({77}))}};
            std::vector<PeerReply> r;
            // Each PENDING_ACK asks for 90 ms and the next follows after 50 ms, so the wait does
            // not run out between them. The last leaves at 59 x 50 = 2950 ms, well past the 800 ms
            // the transaction may take, so only the deadline can end it.
            for (int i = 0; i < 60; ++i) r.push_back({P::PendingAck(id, 90), std::chrono::milliseconds(50 * i)});
            return r;
        },
        100);
    // The transaction is built by hand instead of through ReadReg, because the test needs its own
    // number of attempts and its own pending cap to keep the deadline short.
    GvcpCommand cmd;
    EncodeReadRegCommand(NextRequestId(device_->requestId), kTransactionsCcp, 1, &cmd);
    static constexpr TransactionTexts kTexts{"Test::ForeverPending", "send", "receive", "invalid", nullptr, "final "};
    GvcpTransaction t;
    t.command = cmd.bytes.data();
    t.commandSize = cmd.size;
    // The expected answer is a READREG acknowledge (0x0081) with 4 bytes of payload, one register.
    t.ack = {AckSender::kPeer, 0x0081, 4};
    // Two attempts of at most 100 ms + 300 ms each give the 800 ms that the checks below are built
    // on.
    t.attempts = 2;
    t.pendingCap = 300ms;
    t.texts = &kTexts;
    // This is the same lock that the other thread's ReadReg needs for the device, so the two calls
    // exclude each other although only one of them goes through hal_.
    t.lock = &device_->transactionLock;
    t.connection = device_.get();

    // It starts at 1, which is no success code, so a second thread that gave up early cannot be
    // mistaken for one whose read returned 0.
    std::atomic<GC_ERROR> second{1};
    std::atomic<uint32_t> secondValue{0};
    // Plain variables are enough here: secondEnd is written by the other thread and read only
    // after join, which orders the two accesses.
    tavric::testing::Clock::time_point firstEnd, secondEnd;
    std::thread other([&] {
        // Waiting for the first command at the peer makes sure that the main thread already holds
        // the device lock. Without it the second read could go first and the test would prove
        // nothing about waiting. A failed ASSERT leaves only this lambda, not the test.
        ASSERT_TRUE(peer_->WaitForCommands(1, 2s));
        uint32_t v = 0;
        second = hal_->ReadReg(device_.get(), kOther, &v);
        secondValue = v;
        secondEnd = tavric::testing::Clock::now();
    });
    const auto start = tavric::testing::Clock::now();
    uint8_t ack[kGvcpMaxPacketSize];
    const GC_ERROR rc = RunTransaction(*device_, t, ack, sizeof ack);
    firstEnd = tavric::testing::Clock::now();
    // The join must come before the checks, both for the values the thread writes and because
    // destroying a joinable std::thread ends the program.
    other.join();
    EXPECT_EQ(rc, GC_ERR_TIMEOUT);
    // Each attempt used its whole deadline (the PENDING_ACKs were believed) and no more.
    EXPECT_GE(firstEnd - start, 2 * (100ms + 300ms) - 20ms);
    // The peer keeps asking for 3 s; the slack only absorbs a loaded machine.
    EXPECT_LE(firstEnd - start, 2 * (100ms + 300ms) + 1000ms);
    EXPECT_EQ(second.load(), 0);
    EXPECT_EQ(secondValue.load(), 77u);
    // The second thread waited for the device lock until the first transaction's
    // deadline (it may return before the first thread reads the clock).
    EXPECT_GE(secondEnd - start, 2 * (100ms + 300ms) - 20ms);
    EXPECT_EQ(SocketTimeout(*device_->socket), 100);
}

// A PENDING_ACK asking for more than the producer's own time-out limit is capped
// at it, and the camera's wish is logged.
TEST_F(Transactions, PendingAckBeyondTheLimitIsCappedAndLogged) {
    // Ties the cap on the pending wait to the producer's time-out limit; the 10000 ms in the log
    // text below is this value.
    EXPECT_EQ(kMaxPendingExtension, std::chrono::milliseconds(kGvcpTimeoutLimitMs));
    StartDevice(
        [](const PeerCommand& c, int) -> std::vector<PeerReply> {
            const uint16_t id = P::RequestId(c.bytes);
            // 65535 is the largest time the 16-bit field can hold. The answer at 150 ms is later
            // than the 100 ms device time-out, so the capped wait must really have been set for it
            // to arrive.
            return {{P::PendingAck(id, 65535)}, {P::Ack(0, 0x0081, id, P::Words({6})), 150ms}};
        },
        100);
    uint32_t value = 0;
    ASSERT_EQ(hal_->ReadReg(device_.get(), kTransactionsCcp, &value), 0);
    EXPECT_EQ(value, 6u);
    EXPECT_TRUE(log_->Contains(hal_log::Level::kWarning,
                               "GenTL::HALGev::ReadReg PENDING_ACK asked for 65535 ms; waiting at most 10000 ms"));
    EXPECT_EQ(SocketTimeout(*device_->socket), 100);
}

// A socket whose time-out cannot be changed once the command is out.
class StuckTimeoutSocket : public CommSocket {
public:
    // Off while the socket is being opened and switched on afterwards, so that opening can still
    // set the initial time-out.
    bool stuck = false;
    GC_ERROR SetTimeout(int32_t timeoutMs, int32_t* previousMs) override {
        // Raises its own error, which lands in the error store below the transaction's line, and
        // returns GC_ERR_ABORT, the -1012 that the test looks for in the log.
        if (stuck) return GENTL_RAISE("StuckTimeoutSocket::SetTimeout", GC_ERR_ABORT, "refused");
        return CommSocket::SetTimeout(timeoutMs, previousMs);
    }
};

// Failing to lengthen the wait is no reason to give up the attempt: it goes on with the time-out
// the socket still has.
TEST_F(Transactions, PendingAckThatCannotLengthenTheWaitIsOnlyLogged) {
    StartDevice(
        [](const PeerCommand& c, int) -> std::vector<PeerReply> {
            const uint16_t id = P::RequestId(c.bytes);
            // The answer comes after 20 ms, well inside the unchanged 250 ms, so the call can
            // succeed without the longer wait.
            return {{P::PendingAck(id, 900)}, {P::Ack(0, 0x0081, id, P::Words({4})), 20ms}};
        },
        250);
    // The fixture's socket is replaced after StartDevice, because the new one needs the peer's
    // port.
    auto socket = std::make_unique<StuckTimeoutSocket>();
    ASSERT_EQ(socket->OpenAndBindSocket(Loopback(), "127.0.0.1", peer_->Endpoint().HostPort(), false, 250, 0, 0), 0);
    socket->stuck = true;
    device_->socket = std::move(socket);
    uint32_t value = 0;
    EXPECT_EQ(hal_->ReadReg(device_.get(), kTransactionsCcp, &value), 0);
    EXPECT_EQ(value, 4u);
    EXPECT_TRUE(log_->Contains(hal_log::Level::kError,
                               "GenTL::HALGev::ReadReg Couldn't set Ack pending Timeout, returned err: -1012"));
    // The ignorable line went on top of the socket's own error; the call succeeded.
    Error e{Error::EmptyTag{}};
    ASSERT_EQ(ErrorCache::GetInstance()->PeekError(e), 0);
    // The call returned 0, yet the store still holds two entries, so a caller has to go by the
    // return code and not by whether an error is stored.
    EXPECT_EQ(e.GetSize(), 2);
    EXPECT_NE(e.GetMessage().find(":IGNORABLE: failed to set timeout"), std::string::npos);
}

// Four datagrams arrive for one command and only the last is its answer. The first three must
// neither be delivered nor end the attempt, and each leaves its reason in the log.
TEST_F(Transactions, AnswersOfOtherRequestsAndOtherSendersAreSkipped) {
    StartDevice(
        [](const PeerCommand& c, int) -> std::vector<PeerReply> {
            const uint16_t id = P::RequestId(c.bytes);
            return {
                {P::Ack(0, 0x0081, uint16_t(id - 1), P::Words({1}))},  // late answer of an earlier request
                {P::Ack(0, 0x0081, id, P::Words({2})), 5ms, true},     // right id, wrong sender
                {P::PendingAck(uint16_t(id + 7), 90), 10ms},           // pending of another request
                {P::Ack(0, 0x0081, id, P::Words({0x12345678})), 20ms},
            };
        },
        200);
    // The id is counted up before use, so the request carries 0x42 = 66. The late answer then has
    // 65 and the foreign PENDING_ACK 66 + 7 = 73, the numbers expected in the log texts below.
    device_->requestId = 0x0041;  // the request goes out with id 0x42
    uint32_t value = 0;
    ASSERT_EQ(hal_->ReadReg(device_.get(), kTransactionsCcp, &value), 0);
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_EQ(peer_->Commands().size(), 1u);
    EXPECT_TRUE(log_->Contains(hal_log::Level::kError, "GenTL::HALGev::ReadReg Ack is invalid: -1019"));
    EXPECT_TRUE(log_->Contains(hal_log::Level::kError,
                               "address: 0xa00, ACK = 0x81, status = 0x0, ack_id = 0x41, length = 0x4"));
    EXPECT_TRUE(
        log_->Contains(hal_log::Level::kError, "GenTL::HALGev::ReadReg Ack is invalid: reqID Sent: 66 reqID Recv: 65"));
    EXPECT_EQ(SocketTimeout(*device_->socket), 200);  // the foreign PENDING_ACK's time-out was put back
    // Every skipped datagram is logged decoded at verbose level.
    EXPECT_TRUE(log_->ContainsAll(hal_log::Level::kVerbose,
                                  {"GenTL::HALGev::ReadReg skipped (another request) from 127.0.0.1:",
                                   ": READREG_ACK status=GEV_STATUS_SUCCESS len=4 id=65 [0x00000001]"}));
    EXPECT_TRUE(log_->ContainsAll(hal_log::Level::kVerbose, {"skipped (other sender)", "id=66 [0x00000002]"}));
    EXPECT_TRUE(log_->ContainsAll(hal_log::Level::kVerbose, {"skipped (PENDING_ACK of another request)", "id=73"}));
}

// A matching acknowledge that is refused ends the transaction at once with its code.
TEST_F(Transactions, RefusedAcknowledgesGiveTheirCodesWithoutRetry) {
    // The length field and the payload are given separately, so a row can claim 4 bytes and send
    // 2. A refusal is judged by its status even if its payload is missing or short; with status 0
    // the payload must be complete and the acknowledge code must match.
    const struct {
        const char* what;
        uint16_t status, answer, length;
        Bytes payload;
        GC_ERROR code;
    } cases[] = {
        {"invalid address", 0x8003, 0x0081, 4, P::Words({0}), GC_ERR_INVALID_ADDRESS},
        {"access denied", 0x8006, 0x0081, 4, P::Words({0}), GC_ERR_ACCESS_DENIED},
        {"busy", 0x8007, 0x0081, 4, P::Words({0}), GC_ERR_BUSY},
        {"refusal without payload: judged by its status", 0x8003, 0x0081, 0, {}, GC_ERR_INVALID_ADDRESS},
        {"refusal with a length field beyond the datagram", 0x8006, 0x0081, 4, {}, GC_ERR_ACCESS_DENIED},
        {"success without payload", 0, 0x0081, 0, {}, GC_ERR_INVALID_BUFFER},
        {"length field beyond the datagram", 0, 0x0081, 4, {0, 0}, GC_ERR_INVALID_BUFFER},
        {"another acknowledge code", 0, 0x0083, 4, {0, 0, 0, 1}, kGcErrUnexpectedAnswer},
        {"unknown status", 0x8abc, 0x0081, 4, P::Words({0}), GC_ERR_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting afresh for every row brings the command count back to zero, so one command
        // means no retry in that row.
        StartDevice(
            [&](const PeerCommand& cmd, int) -> std::vector<PeerReply> {
                return {{P::AckWithLength(c.status, c.answer, P::RequestId(cmd.bytes), c.length, c.payload)}};
            },
            250);
        // A recognisable pattern instead of 0: the refusals carry a payload word of 0, and writing
        // it through to the caller would otherwise go unnoticed.
        uint32_t value = 0xAAAAAAAA;
        EXPECT_EQ(hal_->ReadReg(device_.get(), kTransactionsCcp, &value), c.code);
        EXPECT_EQ(value, 0xAAAAAAAAu);  // nothing delivered
        EXPECT_EQ(peer_->Commands().size(), 1u);
        EXPECT_EQ(StoredCode(), c.code);
    }
}

// The final text describes the last acknowledge field by field. It quotes -1019 whatever the call
// returns, here GC_ERR_ACCESS_DENIED, so the number in the text is not the result.
TEST_F(Transactions, FinalErrorNamesTheOperationAndDescribesTheLastAcknowledge) {
    StartDevice(
        [](const PeerCommand& c, int) -> std::vector<PeerReply> {
            return {{P::Ack(0x8006, 0x0081, P::RequestId(c.bytes), P::Words({0}))}};
        },
        250);
    // The next request goes out with 0x11 + 1 = 0x12, the ack_id in the expected text.
    device_->requestId = 0x11;
    uint32_t value = 0;
    EXPECT_EQ(hal_->ReadReg(device_.get(), kTransactionsCcp, &value), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(StoredMessage(),
              "GenTL::HALGev::ReadReg Ack is invalid: -1019 : address: 0xa00, ACK = 0x81, status = 0x8006, "
              "ack_id = 0x12, length = 0x4");

    // WriteReg adds its description on top of what the thread holds, prefixed.
    StartDevice(
        [](const PeerCommand& c, int) -> std::vector<PeerReply> {
            // 0x8004 is a different status from the 0x8006 above but gives the same
            // GC_ERR_ACCESS_DENIED; only the text still tells the two apart.
            return {{P::Ack(0x8004, 0x0083, P::RequestId(c.bytes), {0, 0, 0, 0})}};
        },
        250);
    device_->requestId = 0x20;
    EXPECT_EQ(hal_->WriteReg(device_.get(), 0x0938, 1), GC_ERR_ACCESS_DENIED);
    const std::string m = StoredMessage();
    // rfind with position 0 looks for the text at the very start only, so this checks the prefix.
    EXPECT_EQ(m.rfind("GenTL::HALGev::WriteReg():", 0), 0u) << m;
    EXPECT_NE(m.find(": address: 0x938, ACK = 0x83, status = 0x8004, ack_id = 0x21, length = 0x4"), std::string::npos)
        << m;
}

// With no answer at all the default of 3 retries gives 4 attempts of 20 ms. Each one counts as a
// time-out, and using them all up marks the device as disconnected.
TEST_F(Transactions, TimeOutOfEveryAttemptMarksTheDeviceDisconnected) {
    StartDevice([](const PeerCommand&, int) -> std::vector<PeerReply> { return {}; }, 20);
    uint32_t value = 0;
    EXPECT_EQ(hal_->ReadReg(device_.get(), kTransactionsCcp, &value), GC_ERR_TIMEOUT);
    ASSERT_TRUE(peer_->WaitForCommands(4, 2s));  // the last, unanswered, may still be on its way
    EXPECT_EQ(peer_->Commands().size(), 4u);     // 3 retries
    EXPECT_FALSE(device_->GetConnected());
    EXPECT_EQ(device_->TimeoutCount(), 4u);
    // No acknowledge was received, so nothing follows the colon; in the refused cases the address
    // and status stand there.
    EXPECT_EQ(StoredMessage(), "GenTL::HALGev::ReadReg Ack is invalid: -1019 : ");
    EXPECT_TRUE(log_->Contains(hal_log::Level::kError, "GenTL::HALGev::ReadReg Receive Failed: -1011"));
}

// Lost, the device is sent nothing more until it is connected again: a
// teardown's commands end at once instead of waiting out every attempt.
TEST_F(Transactions, ALostDeviceIsSentNothingUntilConnectedAgain) {
    StartDevice([](const PeerCommand&, int) -> std::vector<PeerReply> { return {}; }, 20);
    uint32_t value = 0;
    EXPECT_EQ(hal_->ReadReg(device_.get(), kTransactionsCcp, &value), GC_ERR_TIMEOUT);
    ASSERT_TRUE(peer_->WaitForCommands(4, 2s));
    ASSERT_FALSE(device_->GetConnected());
    EXPECT_TRUE(device_->Lost());
    // If these 20 calls waited out their attempts they would take 20 x 4 x 20 ms = 1.6 s and send
    // 80 commands. The count below stays at 4.
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(hal_->WriteReg(device_.get(), kTransactionsCcp, 0), GC_ERR_TIMEOUT);
        EXPECT_EQ(hal_->ReadReg(device_.get(), kTransactionsCcp, &value), GC_ERR_TIMEOUT);
    }
    EXPECT_EQ(StoredMessage(), "GenTL::HALGev::ReadReg Ack is invalid: -1019 : ");  // as after the attempts
    EXPECT_EQ(peer_->Commands().size(), 4u);
    // Connecting again is what lifts the block; the next read then makes its full 4 attempts,
    // which brings the peer's total to 8.
    device_->SetConnected(true);
    EXPECT_FALSE(device_->Lost());
    EXPECT_EQ(hal_->ReadReg(device_.get(), kTransactionsCcp, &value), GC_ERR_TIMEOUT);
    EXPECT_TRUE(peer_->WaitForCommands(8, 2s));
}

// The fourth attempt is the last one allowed, and its answer still counts: the three time-outs
// before it are forgotten and the connection stays up.
TEST_F(Transactions, ThreeTimeOutsAndAnAnswerLeaveTheDeviceConnected) {
    StartDevice(
        [](const PeerCommand& c, int index) -> std::vector<PeerReply> {
            if (index < 3) return {};
            // A WRITEMEM acknowledge reports how many bytes were written, so the payload must say
            // 4 for the 4-byte write to succeed.
            return {{P::Ack(0, 0x0087, P::RequestId(c.bytes), {0, 0, 0, 4})}};
        },
        80);
    const uint32_t word = 0x01020304;
    EXPECT_EQ(hal_->WriteMem(device_.get(), 0x00E8, &word, 4), 0);
    EXPECT_EQ(peer_->Commands().size(), 4u);
    EXPECT_TRUE(device_->GetConnected());
    EXPECT_EQ(device_->TimeoutCount(), 0u);
}

// Most refusals end the transaction at once, but status 0x8016 leads to another attempt with the
// same request. The device did answer, so it must not come closer to being marked disconnected.
TEST_F(Transactions, LateActionStatusIsRetriedButIsNoTimeOutOfTheDevice) {
    StartDevice(
        [](const PeerCommand& c, int index) -> std::vector<PeerReply> {
            const uint16_t id = P::RequestId(c.bytes);
            if (index == 0) return {{P::Ack(0x8016, 0x0081, id, P::Words({0}))}};
            return {{P::Ack(0, 0x0081, id, P::Words({5}))}};
        },
        250);
    uint32_t value = 0;
    EXPECT_EQ(hal_->ReadReg(device_.get(), kTransactionsCcp, &value), 0);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(peer_->Commands().size(), 2u);
    EXPECT_EQ(device_->TimeoutCount(), 0u);
}

// A send that fails is not retried, unlike a missing answer: the error comes back at once as
// GC_ERR_IO and the device counts as disconnected straight away.
TEST_F(Transactions, FailedSendEndsAtOnceAndMarksTheDeviceDisconnected) {
    StartDevice([](const PeerCommand&, int) -> std::vector<PeerReply> { return {}; }, 20);
    // Only the socket is closed; the device handle stays valid, so the write gets as far as
    // sending and fails there.
    ASSERT_EQ(hal_->CloseSocket(device_.get()), 0);
    EXPECT_EQ(hal_->WriteReg(device_.get(), kTransactionsCcp, 2), GC_ERR_IO);
    EXPECT_FALSE(device_->GetConnected());
    EXPECT_TRUE(log_->Contains(hal_log::Level::kError, "GenTL::HALGev::WriteReg Send Failed: -1010"));
    // The ignorable line went on top of the socket's error, then the final one.
    Error e{Error::EmptyTag{}};
    ErrorCache::GetInstance()->PeekError(e);
    EXPECT_EQ(e.GetSize(), 3);
    // Needed before the second call, because a device marked as lost is sent nothing and the read
    // would return GC_ERR_TIMEOUT instead of the send error.
    device_->SetConnected(true);
    uint32_t value = 0;
    EXPECT_EQ(hal_->ReadReg(device_.get(), kTransactionsCcp, &value), GC_ERR_IO);
    EXPECT_FALSE(device_->GetConnected());
    EXPECT_EQ(StoredMessage(), "GenTL::HALGev::ReadReg Ack is invalid: -1019 : ");
}

// Larger than the answer can be (padded, or any datagram beyond the buffer): never
// the answer, and never the end of the wait.
TEST_F(Transactions, DatagramLargerThanTheAnswerIsSkipped) {
    // The expected answer is 12 bytes: 8 of header and 4 of payload. The peer first sends 20
    // bytes, then 16, then 1400 from another sender, and the right one after 10 ms.
    StartDevice(
        [](const PeerCommand& c, int) -> std::vector<PeerReply> {
            const uint16_t id = P::RequestId(c.bytes);
            Bytes padded = P::Ack(0, 0x0081, id, P::Words({1}));
            // Only the datagram grows; its length field still says 4. Id, status and field are all
            // right, so the size of the datagram itself has to give it away.
            padded.resize(padded.size() + 4, 0);
            return {{P::Ack(0, 0x0081, id, P::Words({1, 2, 3}))},
                    {padded},
                    {Bytes(1400, 0x55), 0ms, true},
                    {P::Ack(0, 0x0081, id, P::Words({0x0BADF00D})), 10ms}};
        },
        250);
    uint32_t value = 0;
    EXPECT_EQ(hal_->ReadReg(device_.get(), kTransactionsCcp, &value), 0);
    EXPECT_EQ(value, 0x0BADF00Du);
    EXPECT_EQ(peer_->Commands().size(), 1u);

    // Nothing but larger datagrams: every attempt times out.
    StartDevice(
        [](const PeerCommand& c, int) -> std::vector<PeerReply> {
            return {{P::Ack(0, 0x0081, P::RequestId(c.bytes), P::Words({1, 2, 3}))}};
        },
        50);
    EXPECT_EQ(hal_->ReadReg(device_.get(), kTransactionsCcp, &value), GC_ERR_TIMEOUT);
    EXPECT_EQ(peer_->Commands().size(), 4u);
}

// The 5 bytes are filled up with zeros to 8, and the device must confirm the rounded count. 8 is a
// success; 5, the count the caller gave, is not.
TEST_F(Transactions, WriteMemPadsToWholeWordsAndRequiresTheRoundedIndex) {
    const uint8_t data[5] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    for (uint16_t index : {uint16_t{8}, uint16_t{5}}) {
        SCOPED_TRACE(index);
        StartDevice(
            [index](const PeerCommand& c, int) -> std::vector<PeerReply> {
                return {{P::Ack(0, 0x0087, P::RequestId(c.bytes), {0, 0, 0, uint8_t(index)})}};
            },
            250);
        const GC_ERROR rc = hal_->WriteMem(device_.get(), 0x00E8, data, sizeof data);
        const auto sent = peer_->Commands();
        // One command in both rounds: the wrong count ends the transaction without a retry.
        ASSERT_EQ(sent.size(), 1u);
        const Bytes& b = sent[0].bytes;
        // 8 bytes of header, 4 of address and 8 of padded data.
        ASSERT_EQ(b.size(), 20u);
        EXPECT_EQ(b[1], 0x01);
        // The command code 0x0086 is followed by the payload length 0x000C = 12, which counts the
        // address and the padding but not the header.
        EXPECT_EQ((Bytes{b[2], b[3], b[4], b[5]}), (Bytes{0x00, 0x86, 0x00, 0x0C}));
        EXPECT_EQ((Bytes(b.begin() + 8, b.end())),
                  (Bytes{0x00, 0x00, 0x00, 0xE8, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x00, 0x00, 0x00}));
        if (index == 8) {
            EXPECT_EQ(rc, 0);
        } else {
            // Status 0 but not all bytes written: a failure, not a success.
            EXPECT_EQ(rc, GC_ERR_INVALID_VALUE);
            EXPECT_EQ(StoredMessage(),
                      "GenTL::HALGev::WriteMem is invalid: -1019 : address: 0xe8, ACK = 0x87, status = 0x0, ack_id = "
                      "0x2, length = 0x4");
        }
    }
}

// A read of 6 bytes asks the device for 8, since memory is read in whole words, but the caller's
// buffer must receive exactly 6.
TEST_F(Transactions, ReadMemRoundsTheCountAndCopiesOnlyTheAskedBytes) {
    StartDevice(
        [](const PeerCommand& c, int) -> std::vector<PeerReply> {
            // Bytes 14 and 15 hold the big-endian count. The peer returns as many bytes as it was
            // asked for, behind the repeated address, so a count that was not rounded would show
            // up in the answer.
            const uint16_t count = uint16_t(c.bytes[14] << 8 | c.bytes[15]);
            Bytes payload = {c.bytes[8], c.bytes[9], c.bytes[10], c.bytes[11]};
            for (uint16_t i = 0; i < count; ++i) payload.push_back(uint8_t(0x30 + i));
            return {{P::Ack(0, 0x0085, P::RequestId(c.bytes), payload)}};
        },
        250);
    uint8_t buf[8];
    // Marks the buffer so that the last two bytes show whether the padding was copied past the 6
    // bytes asked for.
    std::memset(buf, 0xEE, sizeof buf);
    ASSERT_EQ(hal_->ReadMem(device_.get(), 0x0200, buf, 6), 0);
    EXPECT_EQ((Bytes(buf, buf + 8)), (Bytes{0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0xEE, 0xEE}));
    auto sent = peer_->Commands();
    ASSERT_EQ(sent.size(), 1u);
    // A new device's first command carries id 2. After the header come the address 0x00000200, two
    // reserved bytes and the count 8.
    EXPECT_EQ(sent[0].bytes,
              (Bytes{0x42, 0x01, 0x00, 0x84, 0x00, 0x08, 0x00, 0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x08}));

    // One byte more than the limit, so that the calls with too large a count still name a buffer
    // of that size.
    std::vector<uint8_t> big(kGvcpMaxMemPayload + 1);
    EXPECT_EQ(hal_->ReadMem(device_.get(), 0x0200, big.data(), kGvcpMaxMemPayload), 0);
    // The peer's pattern wraps at 256, hence the cast; checking the last byte shows that the
    // largest read arrives whole.
    EXPECT_EQ(big[kGvcpMaxMemPayload - 1], uint8_t(0x30 + kGvcpMaxMemPayload - 1));
    EXPECT_EQ(hal_->ReadMem(device_.get(), 0x0200, big.data(), kGvcpMaxMemPayload + 1), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(hal_->WriteMem(device_.get(), 0x0200, big.data(), kGvcpMaxMemPayload + 1), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(StoredMessage(), ErrorCodeToText(GC_ERR_INVALID_PARAMETER));
    EXPECT_EQ(peer_->Commands().size(), 2u);  // the refused ones sent nothing
}

// A register block is one command and is not split up, so the packet size limits it: 135 registers
// for a read, 67 for a write, where each register takes address and value.
TEST_F(Transactions, RegisterBlocksFitOneCommandOrAreRefused) {
    StartDevice(
        [](const PeerCommand& c, int) -> std::vector<PeerReply> {
            const uint16_t id = P::RequestId(c.bytes);
            // Writes are told apart by their command code; the payload of their acknowledge does
            // not depend on how many registers were written.
            if (P::CommandCode(c.bytes) == 0x0082) return {{P::Ack(0, 0x0083, id, {0, 0, 0, 1})}};
            Bytes payload;  // each register reads as its own address + 1
            for (size_t i = 8; i + 4 <= c.bytes.size(); i += 4) {
                const uint32_t a =
                    uint32_t(c.bytes[i] << 24 | c.bytes[i + 1] << 16 | c.bytes[i + 2] << 8 | c.bytes[i + 3]);
                const Bytes w = P::Words({a + 1});
                payload.insert(payload.end(), w.begin(), w.end());
            }
            return {{P::Ack(0, 0x0081, id, payload)}};
        },
        250);
    uint32_t values[136] = {};
    // Three registers from 0x9000 are 0x9000, 0x9004 and 0x9008; with the peer's + 1 they read as
    // 0x9001, 0x9005 and 0x9009, so a swapped or repeated address would be seen.
    ASSERT_EQ(hal_->ReadRegBlock(device_.get(), 0x9000, values, 3), 0);
    EXPECT_EQ(values[0], 0x9001u);
    EXPECT_EQ(values[1], 0x9005u);
    EXPECT_EQ(values[2], 0x9009u);
    auto sent = peer_->Commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Bytes(sent[0].bytes.begin() + 4, sent[0].bytes.begin() + 6), (Bytes{0x00, 0x0C}));
    EXPECT_EQ(Bytes(sent[0].bytes.begin() + 8, sent[0].bytes.end()),
              (Bytes{0, 0, 0x90, 0x00, 0, 0, 0x90, 0x04, 0, 0, 0x90, 0x08}));

    // 135 addresses make 8 + 4 x 135 = 548 bytes. One more would make 552, and the call is refused
    // before anything is sent.
    EXPECT_EQ(hal_->ReadRegBlock(device_.get(), 0x9000, values, 135), 0);
    EXPECT_EQ(values[134], 0x9000u + 4 * 134 + 1);
    EXPECT_EQ(hal_->ReadRegBlock(device_.get(), 0x9000, values, 136), GC_ERR_INVALID_PARAMETER);

    // Value bytes go on the wire as they lie in memory.
    uint32_t raw[68];
    const uint8_t pattern[4] = {0x12, 0x34, 0x56, 0x78};
    // Copying bytes instead of assigning a number gives the same memory on any host, so the
    // expected wire bytes hold whatever the byte order.
    for (auto& r : raw) std::memcpy(&r, pattern, 4);
    ASSERT_EQ(hal_->WriteRegBlock(device_.get(), 0x0D00, raw, 2), 0);
    sent = peer_->Commands();
    // The two accepted reads and this write; the refused read of 136 is not among them.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(Bytes(sent[2].bytes.begin() + 8, sent[2].bytes.end()),
              (Bytes{0, 0, 0x0D, 0x00, 0x12, 0x34, 0x56, 0x78, 0, 0, 0x0D, 0x04, 0x12, 0x34, 0x56, 0x78}));
    // 67 pairs of address and value make 8 + 8 x 67 = 544 bytes; 68 pairs would make 552.
    EXPECT_EQ(hal_->WriteRegBlock(device_.get(), 0x0D00, raw, 67), 0);
    EXPECT_EQ(peer_->Commands().back().bytes.size(), 8u + 8 * 67);
    EXPECT_EQ(hal_->WriteRegBlock(device_.get(), 0x0D00, raw, 68), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(peer_->Commands().size(), 4u);
}

// Id 0 is left out when the 16-bit counter wraps: from 65534 the two reads carry 65535 and then 1.
TEST_F(Transactions, RequestIdAfter65535IsOne) {
    StartDevice(AnswerReads(1), 250);
    device_->requestId = 65534;
    uint32_t value = 0;
    ASSERT_EQ(hal_->ReadReg(device_.get(), kTransactionsCcp, &value), 0);
    ASSERT_EQ(hal_->ReadReg(device_.get(), kTransactionsCcp, &value), 0);
    const auto sent = peer_->Commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(P::RequestId(sent[0].bytes), 65535);
    EXPECT_EQ(P::RequestId(sent[1].bytes), 1);
}

TEST_F(Transactions, RetryCountsFromSetMaxRetries) {
    // A time-out of 1 ms keeps the 501 unanswered attempts short.
    StartDevice([](const PeerCommand&, int) -> std::vector<PeerReply> { return {}; }, 1);
    // The setting counts retries, so the first attempt comes on top: 500 retries are 501 commands.
    ASSERT_EQ(hal_->SetMaxRetries(500), 0);
    uint32_t value = 0;
    EXPECT_EQ(hal_->ReadReg(device_.get(), kTransactionsCcp, &value), GC_ERR_TIMEOUT);
    ASSERT_TRUE(peer_->WaitForCommands(501, 2s));
    EXPECT_EQ(peer_->Commands().size(), 501u);

    // The largest count does not wrap to no attempt at all.
    EXPECT_EQ(AttemptsForRetries(std::numeric_limits<uint64_t>::max()), std::numeric_limits<uint64_t>::max());
    StartDevice(
        [](const PeerCommand& c, int index) -> std::vector<PeerReply> {
            if (index < 2) return {};
            return {{P::Ack(0, 0x0081, P::RequestId(c.bytes), P::Words({11}))}};
        },
        100);
    // With practically unlimited retries the loop can end only by an answer, which the peer gives
    // to the third command.
    ASSERT_EQ(hal_->SetMaxRetries(std::numeric_limits<uint64_t>::max()), 0);
    EXPECT_EQ(hal_->ReadReg(device_.get(), kTransactionsCcp, &value), 0);
    EXPECT_EQ(value, 11u);
    EXPECT_EQ(peer_->Commands().size(), 3u);
}

// Transactions of several threads on one device take turns; resend requests of a
// stream thread go out meanwhile without waiting; every command has its own id.
TEST_F(Transactions, ThreadsTakeTurnsOnOneDevice) {
    StartDevice(
        [](const PeerCommand& c, int) -> std::vector<PeerReply> {
            // Resend requests get no answer, since SendPacketResend does not wait for one; only
            // register reads are served.
            if (P::CommandCode(c.bytes) != 0x0080) return {};
            // Echo the address as the value, so each thread can check its own answer.
            return {{P::Ack(0, 0x0081, P::RequestId(c.bytes), Bytes(c.bytes.begin() + 8, c.bytes.begin() + 12))}};
        },
        500);
    constexpr int kThreads = 3, kReads = 40;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kReads; ++i) {
                // Each thread has its own range, 0x1000 to 0x109C for the first and 0x2000 to
                // 0x209C for the second, so an answer that reached the wrong thread would not
                // match.
                const uint32_t address = 0x1000u * (t + 1) + 4u * i;
                uint32_t value = 0;
                // Results are counted and checked after the joins, which leaves a single check for
                // all the threads.
                if (hal_->ReadReg(device_.get(), address, &value) != 0 || value != address) ++wrong;
            }
        });
    // Runs beside the readers and draws ids from the same device counter, which is what makes the
    // check for distinct ids below worthwhile.
    std::thread resends([&] {
        for (int i = 0; i < kReads; ++i)
            if (hal_->SendPacketResend(device_.get(), 7, 1, 2, false) != 0) ++wrong;
    });
    for (auto& t : threads) t.join();
    resends.join();
    EXPECT_EQ(wrong.load(), 0);
    // (3 + 1) x 40 = 160 commands. The resend requests were sent without waiting for an answer, so
    // the last ones may not have reached the peer yet.
    ASSERT_TRUE(peer_->WaitForCommands(size_t{kThreads + 1} * kReads, 2s));
    std::set<uint16_t> ids;
    for (const auto& c : peer_->Commands()) ids.insert(P::RequestId(c.bytes));
    // A set keeps each id once, so 160 entries from 160 commands mean that no id was handed out
    // twice, even across threads.
    EXPECT_EQ(ids.size(), size_t{kThreads + 1} * kReads);
}

// Null arguments are refused before anything is sent. The wording differs between the methods, so
// each row names the text its own method stores.
TEST_F(Transactions, NullHandlesAndOutputsAreRefused) {
    uint32_t v = 0;
    uint8_t buf[4];
    // The lambdas capture by reference and read device_ only when called, so the table may be
    // built before StartDevice has set it.
    const struct {
        const char* what;
        std::function<GC_ERROR()> call;
        GC_ERROR code;
        const char* text;
    } cases[] = {
        {"ReadReg", [&] { return hal_->ReadReg(nullptr, 0, &v); }, GC_ERR_INVALID_HANDLE,
         ErrorCodeToText(GC_ERR_INVALID_HANDLE)},
        {"WriteReg", [&] { return hal_->WriteReg(nullptr, 0, 0); }, GC_ERR_INVALID_HANDLE,
         "failed to cast hDevice to DeviceHandle*"},
        {"ReadRegBlock", [&] { return hal_->ReadRegBlock(nullptr, 0, &v, 1); }, GC_ERR_INVALID_HANDLE,
         "failed to cast phDevice to DeviceHandle*"},
        {"WriteRegBlock", [&] { return hal_->WriteRegBlock(nullptr, 0, &v, 1); }, GC_ERR_INVALID_HANDLE,
         "failed to cast phDevice to DeviceHandle*"},
        {"ReadMem", [&] { return hal_->ReadMem(nullptr, 0, buf, 4); }, GC_ERR_INVALID_HANDLE,
         "failed to cast phDevice to DeviceHandle*"},
        {"WriteMem", [&] { return hal_->WriteMem(nullptr, 0, buf, 4); }, GC_ERR_INVALID_HANDLE,
         "failed to cast phDevice to DeviceHandle*"},
        {"ReadReg output", [&] { return hal_->ReadReg(device_.get(), 0, nullptr); }, GC_ERR_INVALID_PARAMETER,
         "null value pointer"},
        {"ReadMem buffer", [&] { return hal_->ReadMem(device_.get(), 0, nullptr, 4); }, GC_ERR_INVALID_PARAMETER,
         "null buffer"},
    };
    StartDevice([](const PeerCommand&, int) -> std::vector<PeerReply> { return {}; }, 20);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.code);
        const std::string m = StoredMessage();
        // Compares only the end of the message, because a prefix may stand before the text.
        EXPECT_EQ(m.substr(m.size() - std::strlen(c.text)), c.text);
    }
    EXPECT_EQ(peer_->Commands().size(), 0u);
}

}  // namespace
}  // namespace GenTL
