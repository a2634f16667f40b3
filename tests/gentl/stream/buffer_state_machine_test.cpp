// The buffer state machine: every consumer and engine operation from every state,
// the flush operations, the four field resets, announce and revoke with the user
// memory registry, the wait with its kill and time-outs, the handling modes and the
// spare buffer.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "stream_fixture.h"

using namespace GenTL;
using namespace tavric::testing;

namespace {

constexpr const char* kMachine = "GenTL::BufferStateMachine::";

std::string Fn(const char* op) { return std::string(kMachine) + op; }

// The one stored entry, as (code, message).
void ExpectOnly(GC_ERROR code, const std::string& function, const std::string& text) {
    auto stored = StoredEntries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].code, code);
    if (function.empty())
        EXPECT_EQ(stored[0].message, text);
    else
        EXPECT_TRUE(IsErrorLine(stored[0].message, function, text)) << stored[0].message;
}

// ---- (state x operation) -> code, text, new state ----

enum class Op { QueueToInput, QueueToOutput, Revoke };

// A flush that discards, applied after the buffer reached `from`: the buffer is then
// Announced again (as a consumer finds it after DSFlushQueue).
enum class Discard : int32_t {
    None = -1,
    Output = ACQ_QUEUE_OUTPUT_DISCARD,
    All = ACQ_QUEUE_ALL_DISCARD,
    Fill = ACQ_QUEUE_FILL_DISCARD,
};

struct Transition {
    BufferState from;
    Op op;
    GC_ERROR code;
    const char* text;  // message after "<function>():<line>: ", empty on success
    int32_t to;        // state afterwards; -1: revoked
    Discard discard = Discard::None;
};

class StateByOperation : public ::testing::TestWithParam<Transition> {};

const char* StateName(BufferState s) {
    switch (s) {
        case BufferState::Announced:
            return "Announced";
        case BufferState::Queued:
            return "Queued";
        case BufferState::Output:
            return "Output";
        case BufferState::User:
            return "User";
        case BufferState::Fill:
            return "Fill";
        case BufferState::Discarded:
            return "Discarded";
    }
    return "Unknown";
}

// "<state>_<operation>", with the discarding flush between them when there is one:
// "Output_OutputDiscard_QueueToInput".
std::string TransitionName(const ::testing::TestParamInfo<Transition>& i) {
    const Transition& t = i.param;
    const char* op = t.op == Op::QueueToInput ? "QueueToInput" : t.op == Op::QueueToOutput ? "QueueToOutput" : "Revoke";
    const char* discard = t.discard == Discard::Output ? "_OutputDiscard"
                          : t.discard == Discard::All  ? "_AllDiscard"
                          : t.discard == Discard::Fill ? "_FillDiscard"
                                                       : "";
    return std::string(StateName(t.from)) + discard + "_" + op;
}

TEST_P(StateByOperation, AnswersAndMovesAsTheLifeCycleSays) {
    const Transition& t = GetParam();
    BufferStateMachine m;
    AnnouncedBuffers buffers(m, 1);
    const BUFFER_HANDLE h = buffers[0];
    DriveTo(m, h, t.from);
    BufferState before = t.from;
    if (t.discard != Discard::None) {
        ASSERT_EQ(m.FlushQueue(static_cast<int32_t>(t.discard), kOldestFirstOverwrite, false), 0);
        before = BufferState::Announced;
        ASSERT_EQ(m.GetQueuedCount() + m.GetOutputQueueCount(), 0u) << "the discarded buffer is in no queue";
    }
    ASSERT_EQ(StateOf(h), static_cast<int32_t>(before));
    StreamLogCapture log;
    ClearStoredError();
    const uint64_t outputBefore = m.GetOutputQueueCount(), queuedBefore = m.GetQueuedCount();
    GC_ERROR rc = 0;
    const char* function = "";
    switch (t.op) {
        case Op::QueueToInput:
            rc = m.QueueBufferToInput(h);
            function = "QueueBufferToInput";
            break;
        case Op::QueueToOutput:
            rc = m.QueueBufferToOutput(h);
            function = "QueueBufferToOutput";
            break;
        case Op::Revoke:
            rc = m.RevokeBuffer(h, nullptr, nullptr);
            function = "RevokeBuffer";
            break;
    }
    EXPECT_EQ(rc, t.code);
    if (t.code != 0) {
        ExpectOnly(t.code, Fn(function), t.text);
        // A refusal moves nothing.
        EXPECT_EQ(StateOf(h), static_cast<int32_t>(before));
        EXPECT_EQ(m.GetOutputQueueCount(), outputBefore);
        EXPECT_EQ(m.GetQueuedCount(), queuedBefore);
        if (t.op == Op::Revoke) {
            EXPECT_TRUE(
                log.Contains("GenTL::DataStream::RevokeBuffer(): Buffer not in announced state. Current state: " +
                             std::to_string(static_cast<int32_t>(before))));
            EXPECT_EQ(m.GetAnnouncedCount(), 1u);
        }
        return;
    }
    if (t.to < 0) {
        EXPECT_EQ(m.GetAnnouncedCount(), 0u);
        return;
    }
    EXPECT_EQ(StateOf(h), t.to);
    // Where the buffer now is.
    EXPECT_EQ(m.GetInputQueueCount(), t.to == 1 ? 1u : 0u);
    EXPECT_EQ(m.GetOutputQueueCount(), t.to == 2 ? 1u : 0u);
    EXPECT_EQ(m.GetQueuedCount(), t.to == 1 ? 1u : 0u);  // a Fill buffer left the fill list
}

constexpr const char* kNotInputState = "buffer is not in the announced, fill or user state";
constexpr const char* kNotFill = "buffer is not in the fill state";
constexpr const char* kNotAnnounced = "Buffer not in announced state";

INSTANTIATE_TEST_SUITE_P(EveryState, StateByOperation,
                         ::testing::Values(Transition{BufferState::Announced, Op::QueueToInput, 0, "", 1},
                                           Transition{BufferState::Queued, Op::QueueToInput, -1013, kNotInputState, 1},
                                           Transition{BufferState::Output, Op::QueueToInput, -1013, kNotInputState, 2},
                                           Transition{BufferState::User, Op::QueueToInput, 0, "", 1},
                                           Transition{BufferState::Fill, Op::QueueToInput, 0, "", 1},
                                           Transition{BufferState::Announced, Op::QueueToOutput, -1013, kNotFill, 0},
                                           Transition{BufferState::Queued, Op::QueueToOutput, -1013, kNotFill, 1},
                                           Transition{BufferState::Output, Op::QueueToOutput, -1013, kNotFill, 2},
                                           Transition{BufferState::User, Op::QueueToOutput, -1013, kNotFill, 3},
                                           Transition{BufferState::Fill, Op::QueueToOutput, 0, "", 2},
                                           Transition{BufferState::Announced, Op::Revoke, 0, "", -1},
                                           Transition{BufferState::Queued, Op::Revoke, -1022, kNotAnnounced, 1},
                                           Transition{BufferState::Output, Op::Revoke, -1022, kNotAnnounced, 2},
                                           Transition{BufferState::User, Op::Revoke, -1022, kNotAnnounced, 3},
                                           Transition{BufferState::Fill, Op::Revoke, -1022, kNotAnnounced, 4}),
                         TransitionName);

// Every discarding flush leaves the buffer announced and unqueued: the consumer queues
// it again or revokes it, and it is no filled buffer.
INSTANTIATE_TEST_SUITE_P(
    Discarded, StateByOperation,
    ::testing::Values(Transition{BufferState::Output, Op::QueueToInput, 0, "", 1, Discard::Output},
                      Transition{BufferState::Output, Op::Revoke, 0, "", -1, Discard::Output},
                      Transition{BufferState::Output, Op::QueueToOutput, -1013, kNotFill, 0, Discard::Output},
                      Transition{BufferState::Queued, Op::QueueToInput, 0, "", 1, Discard::All},
                      Transition{BufferState::User, Op::QueueToInput, 0, "", 1, Discard::All},
                      Transition{BufferState::Fill, Op::Revoke, 0, "", -1, Discard::All},
                      Transition{BufferState::Output, Op::QueueToOutput, -1013, kNotFill, 0, Discard::All},
                      Transition{BufferState::Fill, Op::QueueToInput, 0, "", 1, Discard::Fill},
                      Transition{BufferState::Fill, Op::Revoke, 0, "", -1, Discard::Fill}),
    TransitionName);

TEST(BufferStateMachine, HandleChecksComeBeforeTheState) {
    BufferStateMachine m;
    Buffer notAnnounced;  // a module that is a buffer but has no handle
    GenTLHandle* strayHandle = nullptr;
    ASSERT_EQ(CreateHandle(&strayHandle, static_cast<IBaseModule*>(static_cast<BaseModule*>(&notAnnounced))), 0);
    struct Case {
        std::function<GC_ERROR()> call;
        GC_ERROR code;
        std::string message;
    };
    int foreign = 0;
    const std::vector<Case> cases = {
        {[&] { return m.QueueBufferToInput(nullptr); }, -1006, "Buffer handle is null"},
        {[&] { return m.QueueBufferToOutput(nullptr); }, -1006, "Buffer handle is null"},
        {[&] { return m.QueueBufferToInput(&foreign); }, -1006, "received a non-GenTL handle"},
        {[&] { return m.QueueBufferToOutput(&foreign); }, -1006, "received a non-GenTL handle"},
    };
    for (const auto& c : cases) {
        ClearStoredError();
        EXPECT_EQ(c.call(), c.code);
        ExpectOnly(c.code, "", c.message);
    }
    // A handle whose module is not a GenTL::Buffer.
    Device device;
    GenTLHandle* deviceHandle = nullptr;
    ASSERT_EQ(CreateHandle(&deviceHandle, static_cast<IDevice*>(&device)), 0);
    for (auto call : {&BufferStateMachine::QueueBufferToInput, &BufferStateMachine::QueueBufferToOutput}) {
        ClearStoredError();
        EXPECT_EQ((m.*call)(deviceHandle), -1006);
        ExpectOnly(-1006, "", "pBuffer==nullptr");
    }
    // Revoke: null, then a live buffer handle this machine never announced.
    ClearStoredError();
    EXPECT_EQ(m.RevokeBuffer(nullptr, nullptr, nullptr), -1009);
    ExpectOnly(-1009, Fn("RevokeBuffer"), "hBuffer==nullptr");
    notAnnounced.state = BufferState::Announced;
    StreamLogCapture log;
    EXPECT_EQ(m.RevokeBuffer(strayHandle, nullptr, nullptr), -1006);
    ExpectOnly(-1006, Fn("RevokeBuffer"), "buffer was not found in announced buffers");
    EXPECT_TRUE(log.Contains("GenTL::DataStream::RevokeBuffer Buffer was not announced"));
    EXPECT_EQ(m.RevokeBuffer(&foreign, nullptr, nullptr), -1006);
    EXPECT_TRUE(log.Contains("GenTL::DataStream::RevokeBuffer(): Buffer handle is not valid GenTL handle"));
    DeleteHandle(strayHandle);
    DeleteHandle(deviceHandle);
}

// ---- Announce and revoke ----

TEST(BufferStateMachine, AnnounceRefusesBadArgumentsInOrder) {
    BufferStateMachine m;
    uint8_t memory[16];
    BUFFER_HANDLE h = nullptr;
    ClearStoredError();
    EXPECT_EQ(m.AnnounceBuffer(nullptr, 0, nullptr, nullptr), -1015);
    ExpectOnly(-1015, Fn("AnnounceBuffer"), "User buffer cannot be null");
    EXPECT_EQ(m.AnnounceBuffer(memory, 0, nullptr, nullptr), -1006);
    ExpectOnly(-1006, Fn("AnnounceBuffer"), "Buffer handle cannot be null");
    EXPECT_EQ(m.AnnounceBuffer(memory, 0, nullptr, &h), -1009);
    ExpectOnly(-1009, Fn("AnnounceBuffer"), "Buffer size cannot be zero");
    EXPECT_EQ(m.AllocAndAnnounceBuffer(8, nullptr, nullptr), -1006);
    ExpectOnly(-1006, Fn("AllocAndAnnounceBuffer"), "Buffer handle cannot be null");
    EXPECT_EQ(m.GetAnnouncedCount(), 0u);
    // After the refusals the memory is still free to announce.
    ASSERT_EQ(m.AnnounceBuffer(memory, sizeof memory, nullptr, &h), 0);
    EXPECT_EQ(m.RevokeBuffer(h, nullptr, nullptr), 0);
}

TEST(BufferStateMachine, SameMemoryAnnouncedTwiceIsRefusedUntilRevoked) {
    BufferStateMachine m;
    std::vector<uint8_t> memory(32);
    BUFFER_HANDLE first = nullptr, second = nullptr;
    ASSERT_EQ(m.AnnounceBuffer(memory.data(), memory.size(), nullptr, &first), 0);
    ClearStoredError();
    EXPECT_EQ(m.AnnounceBuffer(memory.data(), memory.size(), nullptr, &second), -1004);
    ExpectOnly(-1004, "", "The Resource is in use");
    EXPECT_EQ(m.GetAnnouncedCount(), 1u);
    // A refused revoke (the buffer is queued) keeps the memory registered.
    ASSERT_EQ(m.QueueBufferToInput(first), 0);
    EXPECT_EQ(m.RevokeBuffer(first, nullptr, nullptr), -1022);
    EXPECT_EQ(m.AnnounceBuffer(memory.data(), memory.size(), nullptr, &second), -1004);
    // Flush 4 discards it (back to Announced); then it can be revoked and the memory
    // announced again.
    ASSERT_EQ(m.FlushQueue(ACQ_QUEUE_ALL_DISCARD, 1, false), 0);
    EXPECT_EQ(StateOf(first), 0);
    ASSERT_EQ(m.RevokeBuffer(first, nullptr, nullptr), 0);
    ASSERT_EQ(m.AnnounceBuffer(memory.data(), memory.size(), nullptr, &second), 0);
    EXPECT_EQ(m.RevokeBuffer(second, nullptr, nullptr), 0);
}

TEST(BufferStateMachine, RevokeHandsBackWhatWasAnnounced) {
    BufferStateMachine m;
    std::vector<uint8_t> memory(32);
    void* const priv = reinterpret_cast<void*>(0xBEEF);
    BUFFER_HANDLE user = nullptr, owned = nullptr;
    ASSERT_EQ(m.AnnounceBuffer(memory.data(), memory.size(), priv, &user), 0);
    ASSERT_EQ(m.AllocAndAnnounceBuffer(48, priv, &owned), 0);
    {
        Buffer& b = BufferAt(owned);
        EXPECT_EQ(b.size, 48u);
        EXPECT_FALSE(b.consumerMemory);
        ASSERT_NE(b.base, nullptr);
        const std::vector<uint8_t> zeros(48, 0);
        EXPECT_EQ(std::memcmp(b.base, zeros.data(), 48), 0);
        EXPECT_TRUE(BufferAt(user).consumerMemory);
    }
    void* memoryOut = reinterpret_cast<void*>(1);
    void* privOut = nullptr;
    ASSERT_EQ(m.RevokeBuffer(owned, &memoryOut, &privOut), 0);
    EXPECT_EQ(memoryOut, nullptr);  // the machine's own memory is freed
    EXPECT_EQ(privOut, priv);
    ASSERT_EQ(m.RevokeBuffer(user, &memoryOut, &privOut), 0);
    EXPECT_EQ(memoryOut, memory.data());
    EXPECT_EQ(privOut, priv);
    // A zero-length allocation is accepted.
    BUFFER_HANDLE empty = nullptr;
    ASSERT_EQ(m.AllocAndAnnounceBuffer(0, nullptr, &empty), 0);
    EXPECT_EQ(m.RevokeBuffer(empty, nullptr, nullptr), 0);
}

// A stream may move a buffer's data pointer over a header area in front of the
// data (the TCP streams do): revoking hands back, and releasing and revoking free,
// the memory from its start all the same, on the plain machine and on the driver's
// (whose shared memory a wrong pointer would not unmap). AddressSanitizer checks
// the frees.
TEST(BufferStateMachine, RevokeAndReleaseGoByTheStartOfTheMemory) {
    constexpr uint64_t kHeaderArea = 60;
    auto shift = [](BUFFER_HANDLE h) {
        Buffer& b = BufferAt(h);
        std::lock_guard<std::mutex> g(b.infoLock);
        b.base = static_cast<uint8_t*>(b.base) + kHeaderArea;
    };
    const std::vector<std::pair<const char*, std::function<std::unique_ptr<BufferStateMachine>()>>> machines = {
        {"plain", [] { return std::make_unique<BufferStateMachine>(); }},
        {"driver", [] { return std::make_unique<BufferStateMachineGevLwf>(); }},
    };
    for (const auto& [name, make] : machines) {
        SCOPED_TRACE(name);
        const auto m = make();
        std::vector<uint8_t> memory(kHeaderArea + 32);
        BUFFER_HANDLE user = nullptr, owned = nullptr, left = nullptr;
        ASSERT_EQ(m->AnnounceBuffer(memory.data(), memory.size(), nullptr, &user), 0);
        ASSERT_EQ(m->AllocAndAnnounceBuffer(kHeaderArea + 48, nullptr, &owned), 0);
        ASSERT_EQ(m->AllocAndAnnounceBuffer(kHeaderArea + 48, nullptr, &left), 0);
        for (BUFFER_HANDLE h : {user, owned, left}) shift(h);
        void* memoryOut = reinterpret_cast<void*>(1);
        ASSERT_EQ(m->RevokeBuffer(user, &memoryOut, nullptr), 0);
        EXPECT_EQ(memoryOut, memory.data());
        ASSERT_EQ(m->RevokeBuffer(owned, &memoryOut, nullptr), 0);
        EXPECT_EQ(memoryOut, nullptr);
        // The consumer's memory can be announced again: its start left the registry.
        ASSERT_EQ(m->AnnounceBuffer(memory.data(), memory.size(), nullptr, &user), 0);
        shift(user);
        EXPECT_EQ(m->ReleaseAnnouncedBuffers(), 2u);
    }
}

// The driver writes into what the driver-assisted machine allocates: shared memory,
// one region a buffer, gone with the revoke; the consumer's memory stays its own.
TEST(BufferStateMachine, TheDriverMachineAllocatesSharedMemory) {
    BufferStateMachineGevLwf m;
    std::vector<uint8_t> memory(32);
    BUFFER_HANDLE user = nullptr, a = nullptr, b = nullptr, empty = nullptr;
    ASSERT_EQ(m.AnnounceBuffer(memory.data(), memory.size(), nullptr, &user), 0);
    ASSERT_EQ(m.AllocAndAnnounceBuffer(4096, nullptr, &a), 0);
    ASSERT_EQ(m.AllocAndAnnounceBuffer(100, nullptr, &b), 0);
    ASSERT_EQ(m.AllocAndAnnounceBuffer(0, nullptr, &empty), 0);
    const auto region = tavric::platform::SharedMemory::Find(BufferAt(a).base, 4096);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->Data(), BufferAt(a).base);
    EXPECT_NE(tavric::platform::SharedMemory::Find(BufferAt(b).base, 100), region) << "a region of its own";
    const std::vector<uint8_t> zeros(4096, 0);
    EXPECT_EQ(std::memcmp(BufferAt(a).base, zeros.data(), zeros.size()), 0);
    EXPECT_EQ(tavric::platform::SharedMemory::Find(memory.data(), memory.size()), nullptr);
    void* const bBase = BufferAt(b).base;
    ASSERT_EQ(m.RevokeBuffer(b, nullptr, nullptr), 0);
    EXPECT_EQ(tavric::platform::SharedMemory::Find(bBase, 100), nullptr) << "released with the revoke";
    void* out = nullptr;
    ASSERT_EQ(m.RevokeBuffer(user, &out, nullptr), 0);
    EXPECT_EQ(out, memory.data());
    EXPECT_EQ(m.RevokeBuffer(empty, nullptr, nullptr), 0);
    EXPECT_EQ(m.RevokeBuffer(a, nullptr, nullptr), 0);
}

TEST(BufferStateMachine, RevokeMovesLaterBuffersUpAndRenumbers) {
    BufferStateMachine m;
    AnnouncedBuffers buffers(m, 3);
    EXPECT_EQ(m.GetAnnouncedCount(), 3u);
    EXPECT_EQ(m.GetAnnouncedBuffer(3), nullptr);
    ASSERT_EQ(m.RevokeBuffer(buffers[0], nullptr, nullptr), 0);
    EXPECT_EQ(m.GetAnnouncedBuffer(0), buffers[1]);
    EXPECT_EQ(m.GetAnnouncedBuffer(1), buffers[2]);
    EXPECT_EQ(m.GetAnnouncedBuffer(2), nullptr);
    EXPECT_EQ(m.GetAnnouncedBufferSize(), 64u);
    m.RenumberAnnouncedBuffers();
    EXPECT_EQ(BufferAt(buffers[1]).announcedIndex, 0u);
    EXPECT_EQ(BufferAt(buffers[2]).announcedIndex, 1u);
}

// Two machines with buffers at the same places: neither revokes the other's, and both
// keep theirs in announce order.
TEST(BufferStateMachine, ABufferOfAnotherMachineIsNotRevokedThere) {
    BufferStateMachine m, other;
    AnnouncedBuffers mine(m, 3), theirs(other, 3);
    StreamLogCapture log;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m.RevokeBuffer(theirs[i], nullptr, nullptr), -1006) << i;
        EXPECT_EQ(other.RevokeBuffer(mine[i], nullptr, nullptr), -1006) << i;
    }
    ASSERT_EQ(other.RevokeBuffer(theirs[1], nullptr, nullptr), 0);
    EXPECT_EQ(other.GetAnnouncedBuffer(1), theirs[2]);
    EXPECT_EQ(m.RevokeBuffer(theirs[2], nullptr, nullptr), -1006) << "moved up to a place m has";
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(m.GetAnnouncedBuffer(uint32_t(i)), mine[i]);
    EXPECT_EQ(other.GetAnnouncedBuffer(0), theirs[0]);
    EXPECT_EQ(other.GetAnnouncedCount(), 2u);
}

// Revokes in any order keep the others in announce order at their new indices, and a
// revoked handle is no longer found (nor its memory registered).
TEST(BufferStateMachine, RevokesInAnyOrderKeepTheRestInAnnounceOrder) {
    const std::vector<std::vector<size_t>> orders = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                                                     {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
                                                     {4, 5, 0, 9, 2, 7, 1, 8, 3, 6},
                                                     {1, 3, 5, 7, 9}};
    for (const auto& order : orders) {
        BufferStateMachine m;
        AnnouncedBuffers buffers(m, 10);
        std::vector<BUFFER_HANDLE> left;
        for (size_t i = 0; i < 10; ++i) left.push_back(buffers[i]);
        for (size_t victim : order) {
            ASSERT_EQ(m.RevokeBuffer(buffers[victim], nullptr, nullptr), 0);
            left.erase(std::find(left.begin(), left.end(), buffers[victim]));
            ASSERT_EQ(m.GetAnnouncedCount(), left.size());
            for (size_t i = 0; i < left.size(); ++i) EXPECT_EQ(m.GetAnnouncedBuffer(uint32_t(i)), left[i]);
            EXPECT_EQ(m.GetAnnouncedBuffer(uint32_t(left.size())), nullptr);
            BUFFER_HANDLE again = nullptr;
            EXPECT_EQ(m.AnnounceBuffer(buffers.Memory(victim), 64, nullptr, &again), 0);
            ASSERT_EQ(m.RevokeBuffer(again, nullptr, nullptr), 0);
        }
        // Flushes see only the buffers left.
        ASSERT_EQ(m.FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT, 0, false), 0);
        EXPECT_EQ(m.GetInputQueueCount(), left.size());
    }
}

// The event stream's pool of 9000-byte blocks in 512 MiB: announced, queued,
// discarded and revoked as a start and stop do; each buffer is found by its handle at
// once, so this takes a fraction of a second, not seconds.
TEST(BufferStateMachine, SixtyThousandBuffersStartAndStop) {
    constexpr size_t kCount = 60000, kBytes = 9000;
    BufferStateMachine m;
    // Never written: the machine does not touch the consumer's memory.
    std::unique_ptr<uint8_t[]> pool(new uint8_t[kCount * kBytes]);
    std::vector<BUFFER_HANDLE> handles(kCount);
    for (size_t i = 0; i < kCount; ++i) {
        ASSERT_EQ(m.AnnounceBuffer(pool.get() + i * kBytes, kBytes, nullptr, &handles[i]), 0);
        ASSERT_EQ(m.QueueBufferToInput(handles[i]), 0);
    }
    EXPECT_EQ(m.GetAnnouncedCount(), kCount);
    EXPECT_EQ(m.GetInputQueueCount(), kCount);
    ASSERT_EQ(m.FlushQueue(ACQ_QUEUE_ALL_DISCARD, 0, false), 0);
    // Half from the front, half from the back, the way the pool goes at stop and the
    // way a consumer might revoke.
    for (size_t i = 0; i < kCount / 2; ++i) ASSERT_EQ(m.RevokeBuffer(handles[i], nullptr, nullptr), 0);
    EXPECT_EQ(m.GetAnnouncedBuffer(0), handles[kCount / 2]);
    for (size_t i = kCount; i-- > kCount / 2;) ASSERT_EQ(m.RevokeBuffer(handles[i], nullptr, nullptr), 0);
    EXPECT_EQ(m.GetAnnouncedCount(), 0u);
}

// ---- Flush operations ----

struct FlushCase {
    int32_t operation;
    uint64_t mode;
    bool grabbing;
    GC_ERROR code;
    const char* text;
};

class FlushRefusal : public ::testing::TestWithParam<FlushCase> {};

// "Flush<operation>_Mode<mode>[_Grabbing]"; a negative operation as "Minus1".
std::string FlushCaseName(const ::testing::TestParamInfo<FlushCase>& i) {
    const FlushCase& c = i.param;
    const std::string op =
        c.operation < 0 ? "Minus" + std::to_string(-int64_t{c.operation}) : std::to_string(c.operation);
    return "Flush" + op + "_Mode" + std::to_string(c.mode) + (c.grabbing ? "_Grabbing" : "");
}

TEST_P(FlushRefusal, RefusesWithItsTextAndMovesNothing) {
    const FlushCase& c = GetParam();
    BufferStateMachine m;
    AnnouncedBuffers buffers(m, 5);
    // One buffer in each of the states 0..4, made in an order that keeps each one
    // alone at the head of the queue it is driven through.
    DriveTo(m, buffers[3], BufferState::User);
    DriveTo(m, buffers[1], BufferState::Fill);
    DriveTo(m, buffers[2], BufferState::Output);
    ASSERT_EQ(m.QueueBufferToInput(buffers[4]), 0);
    const std::vector<int32_t> before = {StateOf(buffers[0]), StateOf(buffers[1]), StateOf(buffers[2]),
                                         StateOf(buffers[3]), StateOf(buffers[4])};
    ASSERT_EQ(before, (std::vector<int32_t>{0, 4, 2, 3, 1}));
    ClearStoredError();
    EXPECT_EQ(m.FlushQueue(c.operation, c.mode, c.grabbing), c.code);
    if (c.code)
        ExpectOnly(c.code, Fn("FlushQueue"), c.text);
    else
        EXPECT_TRUE(StoredEntries().empty());
    const std::vector<int32_t> after = {StateOf(buffers[0]), StateOf(buffers[1]), StateOf(buffers[2]),
                                        StateOf(buffers[3]), StateOf(buffers[4])};
    EXPECT_EQ(after, before);
    EXPECT_EQ(m.GetInputQueueCount(), 1u);
    EXPECT_EQ(m.GetQueuedCount(), 2u);
    EXPECT_EQ(m.GetOutputQueueCount(), 1u);
}

constexpr const char* kAllToInputGrabbing =
    "Cannot flush all buffers to input queue while the engine is grabbing. Call GenTL::DSStopAcquisition() to stop "
    "engine";
constexpr const char* kDiscardGrabbing =
    "Cannot discard all buffers while the engine is grabbing. Call GenTL::DSStopAcquisition() to stop engine";

INSTANTIATE_TEST_SUITE_P(
    Refusals, FlushRefusal,
    ::testing::Values(FlushCase{0, 1, false, -1009, "Only applies to OldestFirst buffer handling mode"},
                      FlushCase{0, 2, false, -1009, "Only applies to OldestFirst buffer handling mode"},
                      FlushCase{2, 0, true, -1022, kAllToInputGrabbing}, FlushCase{4, 0, true, -1022, kDiscardGrabbing},
                      FlushCase{1003, 0, true, -1022, kDiscardGrabbing},
                      FlushCase{1001, 1, false, -1009, "Only applies to NewestOnly buffer handling mode"},
                      FlushCase{1001, 0, false, -1009, "Only applies to NewestOnly buffer handling mode"},
                      // Unknown operations do nothing and succeed.
                      FlushCase{7, 0, false, 0, ""}, FlushCase{-1, 2, true, 0, ""}, FlushCase{1000, 1, false, 0, ""},
                      FlushCase{1004, 1, false, 0, ""}),
    FlushCaseName);

// Every flush body on one buffer in each of the states 0..5: the states afterwards and
// the container contents, in order.
struct FlushEffect {
    int32_t operation;
    uint64_t mode;
    std::vector<int32_t> states;  // of buffers 0..5 (made Announced, Fill, Output, User, Queued, and
                                  // discarded from the output, which is Announced again)
    std::vector<size_t> input;    // input queue, head first, as buffer numbers
    std::vector<size_t> output;
    size_t fill;
};

class FlushBody : public ::testing::TestWithParam<FlushEffect> {};

std::string FlushEffectName(const ::testing::TestParamInfo<FlushEffect>& i) {
    return "Flush" + std::to_string(i.param.operation) + "_Mode" + std::to_string(i.param.mode);
}

TEST_P(FlushBody, MovesExactlyTheStatesItNames) {
    const FlushEffect& e = GetParam();
    BufferStateMachine m;
    AnnouncedBuffers buffers(m, 6);
    DriveTo(m, buffers[5], BufferState::Output);
    ASSERT_EQ(m.FlushQueue(ACQ_QUEUE_OUTPUT_DISCARD, e.mode, false), 0);
    DriveTo(m, buffers[1], BufferState::Fill);
    DriveTo(m, buffers[3], BufferState::User);
    DriveTo(m, buffers[2], BufferState::Output);
    ASSERT_EQ(m.QueueBufferToInput(buffers[4]), 0);
    ASSERT_EQ(m.FlushQueue(e.operation, e.mode, false), 0);
    std::vector<int32_t> states;
    for (size_t i = 0; i < 6; ++i) states.push_back(StateOf(buffers[i]));
    EXPECT_EQ(states, e.states);
    std::vector<size_t> input, output;
    for (BUFFER_HANDLE h; (h = m.PopInputToFill());)
        for (size_t i = 0; i < 6; ++i)
            if (buffers[i] == h) input.push_back(i);
    EXPECT_EQ(input, e.input);
    EXPECT_EQ(m.GetQueuedCount(), e.fill + input.size());  // popped buffers are on the fill list now
    for (BUFFER_HANDLE h; m.WaitOnNewBuffer(&h, 0) == 0;)
        for (size_t i = 0; i < 6; ++i)
            if (buffers[i] == h) output.push_back(i);
    EXPECT_EQ(output, e.output);
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, FlushBody,
                         ::testing::Values(
                             // 0: input to the output tail (mode 0).
                             FlushEffect{0, 0, {0, 4, 2, 3, 2, 0}, {}, {2, 4}, 1},
                             // 1: output discarded, back to Announced.
                             FlushEffect{1, 1, {0, 4, 0, 3, 1, 0}, {4}, {}, 1},
                             // 2: Announced (the discarded one too), Output, User and Fill to the
                             // input tail in announce order; the queued buffer keeps its place.
                             FlushEffect{2, 1, {1, 1, 1, 1, 1, 1}, {4, 0, 1, 2, 3, 5}, {}, 0},
                             // 3: only Announced (the discarded one too) to the input tail.
                             FlushEffect{3, 1, {1, 4, 2, 3, 1, 1}, {4, 0, 5}, {2}, 1},
                             // 4: Queued, Output, User and Fill back to Announced.
                             FlushEffect{4, 1, {0, 0, 0, 0, 0, 0}, {}, {}, 0},
                             // 1001: output back to the input tail (mode 2).
                             FlushEffect{1001, 2, {0, 4, 1, 3, 1, 0}, {4, 2}, {}, 1},
                             // 1002: the fill list to the output tail.
                             FlushEffect{1002, 1, {0, 2, 2, 3, 1, 0}, {4}, {2, 1}, 0},
                             // 1003: Fill buffers back to Announced.
                             FlushEffect{1003, 1, {0, 0, 2, 3, 1, 0}, {4}, {2}, 0}),
                         FlushEffectName);

// ---- The four resets, field by field ----

void Dirty(Buffer& b) {
    b.newData = b.queued = b.acquiring = b.incomplete = true;
    b.sizeFilled = b.width = b.height = b.xOffset = b.yOffset = b.xPadding = b.yPadding = b.frameId = 7;
    b.imagePresent = true;
    b.imageOffset = b.payloadType = b.pixelFormat = b.pixelFormatNamespace = 7;
    b.deliveredImageHeight = b.deliveredChunkPayloadSize = b.chunkLayoutId = 7;
    b.fileName = "f";
    b.pixelEndianness = 7;
    b.dataSize = b.timestamp = 7;
    b.dataLargerThanBuffer = b.containsChunkData = true;
    b.receivedBytes = b.nextPacketId = 7;
    b.resendRequestCount = 7;
    b.missingPackets = 7;
    b.leaderSeen = b.trailerSeen = b.packetSeen = true;
    b.trailerHeight = 7;
    static uint8_t bitmap[1];
    b.packetBitmap = bitmap;
    b.packetBitmapSize = b.trailerPacketId = 7;
    b.hostReceiveTime = 7;
}

// Each field as a number: 7 (or true) when unchanged from Dirty().
std::vector<std::pair<std::string, uint64_t>> Fields(const Buffer& b) {
    return {{"state", uint64_t(b.state.load())},
            {"newData", b.newData},
            {"queued", b.queued},
            {"acquiring", b.acquiring},
            {"incomplete", b.incomplete},
            {"sizeFilled", b.sizeFilled},
            {"width", b.width},
            {"height", b.height},
            {"xOffset", b.xOffset},
            {"yOffset", b.yOffset},
            {"xPadding", b.xPadding},
            {"yPadding", b.yPadding},
            {"frameId", b.frameId},
            {"imagePresent", b.imagePresent},
            {"imageOffset", b.imageOffset},
            {"payloadType", b.payloadType},
            {"pixelFormat", b.pixelFormat},
            {"pixelFormatNamespace", b.pixelFormatNamespace},
            {"deliveredImageHeight", b.deliveredImageHeight},
            {"deliveredChunkPayloadSize", b.deliveredChunkPayloadSize},
            {"chunkLayoutId", b.chunkLayoutId},
            {"fileName", b.fileName.size()},
            {"pixelEndianness", uint64_t(b.pixelEndianness)},
            {"dataSize", b.dataSize},
            {"timestamp", b.timestamp},
            {"dataLargerThanBuffer", b.dataLargerThanBuffer},
            {"containsChunkData", b.containsChunkData},
            {"receivedBytes", b.receivedBytes},
            {"nextPacketId", b.nextPacketId},
            {"resendRequestCount", b.resendRequestCount},
            {"missingPackets", uint64_t(b.missingPackets)},
            {"leaderSeen", b.leaderSeen},
            {"trailerSeen", b.trailerSeen},
            {"packetSeen", b.packetSeen},
            {"trailerHeight", b.trailerHeight},
            {"packetBitmap", b.packetBitmap != nullptr},
            {"packetBitmapSize", b.packetBitmapSize},
            {"trailerPacketId", b.trailerPacketId},
            {"hostReceiveTime", b.hostReceiveTime}};
}

TEST(BufferResets, EachResetSetsItsFieldsAndKeepsTheRest) {
    // Per field: the value after ResetBufferInfo, PrepareBufferForInput, the fill
    // preparation and SetBufferUserState; K = kept (7, or 1 for flags).
    constexpr uint64_t K = 99;
    const std::map<std::string, std::array<uint64_t, 4>> expected = {
        {"state", {0, 1, 4, 3}},
        {"newData", {0, 0, K, K}},
        {"queued", {0, 1, 1, 0}},
        {"acquiring", {0, 0, 1, 0}},
        {"incomplete", {0, 0, 1, K}},
        {"sizeFilled", {0, 0, 0, K}},
        {"width", {0, 0, K, K}},
        {"height", {0, 0, K, K}},
        {"xOffset", {0, 0, K, K}},
        {"yOffset", {0, 0, K, K}},
        {"xPadding", {0, 0, K, K}},
        {"yPadding", {0, 0, K, K}},
        {"frameId", {0, 0, 0, K}},
        {"imagePresent", {0, 0, 0, K}},
        {"imageOffset", {0, 0, K, K}},
        {"payloadType", {0, 0, K, K}},
        {"pixelFormat", {0, 0, K, K}},
        {"pixelFormatNamespace", {4, K, K, K}},
        {"deliveredImageHeight", {0, 0, K, K}},
        {"deliveredChunkPayloadSize", {0, 0, K, K}},
        {"chunkLayoutId", {0, 0, K, K}},
        {"fileName", {0, 0, K, K}},
        {"pixelEndianness", {1, K, K, K}},
        {"dataSize", {0, 0, K, K}},
        {"timestamp", {0, 0, K, K}},
        {"dataLargerThanBuffer", {0, 0, 0, K}},
        {"containsChunkData", {0, 0, 0, K}},
        {"receivedBytes", {0, K, 0, K}},
        {"nextPacketId", {0, K, 0, K}},
        {"resendRequestCount", {0, K, 0, K}},
        {"missingPackets", {0, K, 0, K}},
        {"leaderSeen", {0, K, 0, K}},
        {"trailerSeen", {0, K, 0, K}},
        {"packetSeen", {0, K, K, K}},
        {"trailerHeight", {0, K, K, K}},
        {"packetBitmap", {0, K, 0, K}},
        {"packetBitmapSize", {0, K, 0, K}},
        {"trailerPacketId", {0, 0, 0, K}},
        {"hostReceiveTime", {0, 0, K, K}},
    };
    BufferStateMachine m;
    AnnouncedBuffers buffers(m, 1);
    Buffer& b = BufferAt(buffers[0]);
    const std::array<std::function<void()>, 4> resets = {
        [&] { BufferStateMachine::ResetBufferInfo(b); }, [&] { BufferStateMachine::PrepareBufferForInput(b); },
        [&] { BufferStateMachine::PrepareBufferForFill(b); }, [&] { m.SetBufferUserState(buffers[0]); }};
    for (size_t r = 0; r < resets.size(); ++r) {
        Dirty(b);
        b.state = BufferState::Output;
        const auto dirty = Fields(b);
        resets[r]();
        const auto now = Fields(b);
        ASSERT_EQ(now.size(), expected.size());
        for (size_t f = 0; f < now.size(); ++f) {
            const uint64_t want = expected.at(now[f].first)[r];
            EXPECT_EQ(now[f].second, want == K ? dirty[f].second : want) << "reset " << r << " field " << now[f].first;
        }
    }
    b.state = BufferState::Announced;
}

// ---- Waiting ----

TEST(BufferStateMachine, WaitTimeoutsAndKill) {
    BufferStateMachine m;
    AnnouncedBuffers buffers(m, 2);
    BUFFER_HANDLE h = reinterpret_cast<BUFFER_HANDLE>(1);
    ClearStoredError();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m.WaitOnNewBuffer(&h, 0), -1011);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(h, nullptr);
    ExpectOnly(-1011, "", "Operation Timed Out");
    EXPECT_EQ(m.WaitOnNewBuffer(&h, uint64_t{1} << 63), -1009);
    ExpectOnly(-1009, "", "Invalid Parameter");
    EXPECT_EQ(m.WaitOnNewBuffer(&h, ~uint64_t{0} - 1), -1009);
    EXPECT_EQ(m.WaitOnNewBuffer(&h, 20), -1011);

    // A kill with nobody waiting fails the next wait even with a buffer waiting.
    DriveTo(m, buffers[0], BufferState::Output);
    m.KillWaitOnNewBuffer();
    EXPECT_EQ(m.WaitOnNewBuffer(&h, GENTL_INFINITE), -1012);
    ExpectOnly(-1012, "", "WaitOnNewBuffer interrupted by kill.");
    EXPECT_EQ(m.GetOutputQueueCount(), 1u);
    // A kill that says why stores its reason; the next plain kill does not repeat it.
    m.KillWaitOnNewBuffer("WaitOnNewBuffer ended: filter driver lost.");
    EXPECT_EQ(m.WaitOnNewBuffer(&h, GENTL_INFINITE), -1012);
    ExpectOnly(-1012, "", "WaitOnNewBuffer ended: filter driver lost.");
    m.KillWaitOnNewBuffer();
    EXPECT_EQ(m.WaitOnNewBuffer(&h, GENTL_INFINITE), -1012);
    ExpectOnly(-1012, "", "WaitOnNewBuffer interrupted by kill.");
    ASSERT_EQ(m.WaitOnNewBuffer(&h, 0), 0);
    EXPECT_EQ(h, buffers[0]);
    const Buffer& b = BufferAt(h);
    EXPECT_EQ(StateOf(h), 3);
    EXPECT_FALSE(b.queued);
    EXPECT_FALSE(b.acquiring);

    // An unlimited wait ends with a kill from another thread.
    // (A kill that comes before the wait has begun ends it just the same.)
    std::thread killer([&] { m.KillWaitOnNewBuffer(); });
    EXPECT_EQ(m.WaitOnNewBuffer(&h, GENTL_INFINITE), -1012);
    killer.join();
}

TEST(BufferStateMachine, WaitEndsWhenAnEngineDeliversOldestFirst) {
    BufferStateMachine m;
    AnnouncedBuffers buffers(m, 2);
    ASSERT_EQ(m.QueueBufferToInput(buffers[0]), 0);
    ASSERT_EQ(m.QueueBufferToInput(buffers[1]), 0);
    std::thread engine([&] {
        for (int i = 0; i < 2; ++i) {
            BUFFER_HANDLE f = m.PopInputToFill();
            m.QueueBufferToOutput(f);
        }
    });
    BUFFER_HANDLE h = nullptr;
    ASSERT_EQ(m.WaitOnNewBuffer(&h, 10000), 0);
    EXPECT_EQ(h, buffers[0]);
    ASSERT_EQ(m.WaitOnNewBuffer(&h, 10000), 0);
    EXPECT_EQ(h, buffers[1]);
    engine.join();
}

// ---- Handling modes and the engine side ----

TEST(BufferStateMachine, NewestOnlyKeepsOnlyTheNewestInOutput) {
    BufferStateMachine m;
    AnnouncedBuffers buffers(m, 4);
    for (size_t i = 0; i < 4; ++i) ASSERT_EQ(m.QueueBufferToInput(buffers[i]), 0);
    for (size_t i = 0; i < 2; ++i) ASSERT_EQ(m.QueueBufferToOutput(m.PopInputToFill()), 0);
    BUFFER_HANDLE third = m.PopInputToFill();
    ASSERT_EQ(third, buffers[2]);
    // The engine's completion in mode 2.
    ASSERT_EQ(m.FlushQueue(ACQ_QUEUE_OUTPUT_TO_INPUT, kNewestOnly, true), 0);
    ASSERT_EQ(m.QueueBufferToOutput(third), 0);
    EXPECT_EQ(m.GetOutputQueueCount(), 1u);
    // Input: the fourth, then the first two in their old order.
    EXPECT_EQ(m.PopInputToFill(), buffers[3]);
    EXPECT_EQ(m.PopInputToFill(), buffers[0]);
    EXPECT_EQ(m.PopInputToFill(), buffers[1]);
    BUFFER_HANDLE h = nullptr;
    ASSERT_EQ(m.WaitOnNewBuffer(&h, 0), 0);
    EXPECT_EQ(h, third);
}

TEST(BufferStateMachine, RecyclingOnlyWithInputAndFillEmpty) {
    BufferStateMachine m;
    AnnouncedBuffers buffers(m, 4);
    for (size_t i = 0; i < 4; ++i) ASSERT_EQ(m.QueueBufferToInput(buffers[i]), 0);
    for (size_t i = 0; i < 3; ++i) ASSERT_EQ(m.QueueBufferToOutput(m.PopInputToFill()), 0);
    // Input not empty: nothing moves; nor in modes 0 and 2.
    EXPECT_EQ(m.RecycleOldestOutputBuffer(kOldestFirstOverwrite), 0);
    EXPECT_EQ(m.GetOutputQueueCount(), 3u);
    BUFFER_HANDLE filling = m.PopInputToFill();
    ASSERT_EQ(filling, buffers[3]);
    // Fill list not empty: nothing moves.
    EXPECT_EQ(m.RecycleOldestOutputBuffer(kOldestFirstOverwrite), 0);
    EXPECT_EQ(m.GetOutputQueueCount(), 3u);
    ASSERT_EQ(m.QueueBufferToOutput(filling), 0);
    for (uint64_t mode : {kOldestFirst, kNewestOnly}) {
        EXPECT_EQ(m.RecycleOldestOutputBuffer(mode), 0);
        EXPECT_EQ(m.GetOutputQueueCount(), 4u);
    }
    // Both empty in mode 1: only the oldest goes back.
    EXPECT_EQ(m.RecycleOldestOutputBuffer(kOldestFirstOverwrite), 0);
    EXPECT_EQ(m.GetOutputQueueCount(), 3u);
    EXPECT_EQ(m.GetInputQueueCount(), 1u);
    EXPECT_EQ(StateOf(buffers[0]), 1);
    EXPECT_EQ(m.PopInputToFill(), buffers[0]);
}

TEST(BufferStateMachine, SpareFrameIsDeliveredInALateBufferOrCountedLost) {
    BufferStateMachine m;
    AnnouncedBuffers buffers(m, 1, 32);
    // The engine's own spare: a buffer module with a handle, never announced.
    std::vector<uint8_t> spareMemory(32);
    Buffer spareBuffer;
    spareBuffer.base = spareMemory.data();
    spareBuffer.size = 32;
    GenTLHandle* hSpare = nullptr;
    ASSERT_EQ(CreateHandle(&hSpare, static_cast<IBuffer*>(&spareBuffer)), 0);

    // Starved: the spare is handed out, not on the fill list.
    bool used = false;
    ASSERT_EQ(m.TakeInputBufferForFill(hSpare, &used), hSpare);
    EXPECT_TRUE(used);
    EXPECT_EQ(m.GetQueuedCount(), 0u);
    EXPECT_EQ(static_cast<int32_t>(spareBuffer.state.load()), 4);
    // The frame completes with nothing queued: lost, the spare again.
    std::memset(spareMemory.data(), 0xA5, spareMemory.size());
    spareBuffer.frameId = 41;
    uint64_t lost = 0;
    EXPECT_EQ(m.ReplaceSpareBuffer(hSpare, hSpare, &used, &lost), hSpare);
    EXPECT_EQ(lost, 1u);
    EXPECT_TRUE(used);
    EXPECT_EQ(m.GetOutputQueueCount(), 0u);

    // The consumer queues a buffer before the next frame completes: it gets the frame.
    ASSERT_EQ(m.QueueBufferToInput(buffers[0]), 0);
    spareBuffer.frameId = 42;
    spareBuffer.width = 4;
    spareBuffer.receivedBytes = 32;
    BUFFER_HANDLE real = m.ReplaceSpareBuffer(hSpare, hSpare, &used, &lost);
    ASSERT_EQ(real, buffers[0]);
    EXPECT_FALSE(used);
    EXPECT_EQ(lost, 1u);
    EXPECT_EQ(StateOf(real), 4);
    ASSERT_EQ(m.QueueBufferToOutput(real), 0);
    BUFFER_HANDLE h = nullptr;
    ASSERT_EQ(m.WaitOnNewBuffer(&h, 0), 0);
    EXPECT_EQ(h, buffers[0]);
    EXPECT_EQ(BufferAt(h).frameId, 42u);
    EXPECT_EQ(BufferAt(h).width, 4u);
    EXPECT_EQ(BufferAt(h).receivedBytes, 32u);
    EXPECT_EQ(std::memcmp(buffers.Memory(0), spareMemory.data(), 32), 0);
    // Not spare-used: the current buffer comes back as it is.
    EXPECT_EQ(m.ReplaceSpareBuffer(hSpare, h, &used, &lost), h);
    DeleteHandle(hSpare);
}

TEST(BufferStateMachine, SpareCopyStopsAtTheSmallerImageAreaBehindTheTcpHeader) {
    BufferStateMachineGev m(kTcpHeaderAreaBytes);
    std::vector<uint8_t> realMemory(kTcpHeaderAreaBytes + 8 + 4, 0);  // image area 8, plus 4 guard bytes
    BUFFER_HANDLE real = nullptr;
    ASSERT_EQ(m.AnnounceBuffer(realMemory.data(), kTcpHeaderAreaBytes + 8, nullptr, &real), 0);
    ASSERT_EQ(m.QueueBufferToInput(real), 0);
    std::vector<uint8_t> spareMemory(kTcpHeaderAreaBytes + 16, 0x5A);
    Buffer spare;
    spare.base = spareMemory.data();
    spare.size = spareMemory.size();
    GenTLHandle* hSpare = nullptr;
    ASSERT_EQ(CreateHandle(&hSpare, static_cast<IBuffer*>(&spare)), 0);
    bool used = true;
    uint64_t lost = 0;
    ASSERT_EQ(m.ReplaceSpareBuffer(hSpare, hSpare, &used, &lost), real);
    for (size_t i = 0; i < realMemory.size(); ++i) EXPECT_EQ(realMemory[i], i < 8 ? 0x5A : 0) << i;
    DeleteHandle(hSpare);
    ASSERT_EQ(m.FlushQueue(ACQ_QUEUE_ALL_DISCARD, 0, false), 0);
    ASSERT_EQ(m.RevokeBuffer(real, nullptr, nullptr), 0);
}

TEST(BufferStateMachine, WaitForInputBufferReturnsOnAQueuedBufferOrAfterItsDeadline) {
    BufferStateMachine m;
    AnnouncedBuffers buffers(m, 1);
    auto start = std::chrono::steady_clock::now();
    m.WaitForInputBuffer();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    std::thread consumer([&] { m.QueueBufferToInput(buffers[0]); });
    m.WaitForInputBuffer();  // returns at the latest after its deadline
    consumer.join();
    EXPECT_EQ(m.PopInputToFill(), buffers[0]);
    EXPECT_EQ(m.PopInputToFill(), nullptr);
}

TEST(BufferStateMachine, SubclassesAreTheirOwnTypes) {
    std::unique_ptr<BufferStateMachine> machines[] = {
        std::make_unique<BufferStateMachineGev>(), std::make_unique<BufferStateMachineGevLwf>(),
        std::make_unique<BufferStateMachineGevEvsLwf>(), std::make_unique<BufferStateMachineGevRdma>()};
    EXPECT_NE(dynamic_cast<BufferStateMachineGev*>(machines[0].get()), nullptr);
    EXPECT_EQ(dynamic_cast<BufferStateMachineGev*>(machines[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<BufferStateMachineGevLwf*>(machines[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<BufferStateMachineGevEvsLwf*>(machines[2].get()), nullptr);
    EXPECT_NE(dynamic_cast<BufferStateMachineGevRdma*>(machines[3].get()), nullptr);
}

}  // namespace

namespace {

TEST(BufferStateMachine, MemoryThatCannotBeHadIsOutOfMemoryAndAnnouncesNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators report an impossible size instead of failing it";
#endif
    BufferStateMachine m;
    BUFFER_HANDLE h = nullptr;
    ClearStoredError();
    EXPECT_EQ(m.AllocAndAnnounceBuffer(uint64_t{1} << 62, nullptr, &h), -1021);
    auto stored = StoredEntries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].code, -1021);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(m.GetAnnouncedCount(), 0u);
}

}  // namespace

// ---- A buffer the engine holds ----

// Every engine family's machine (the socket, driver and RDMA streams'): a buffer an
// engine took to fill stays the engine's while the stream grabs, whatever the
// consumer moves it to, until the engine hands it on or the stream stops.
TEST(BufferStateMachine, ABufferTheEngineHoldsIsNotRevokedWhileGrabbing) {
    const struct {
        const char* what;
        // After the engine took the buffer: what the consumer or the engine does.
        std::function<void(BufferStateMachine&, BUFFER_HANDLE)> then;
        GC_ERROR revokeWhileGrabbing;
    } cases[] = {
        {"taken back, input to output, output discarded",
         [](BufferStateMachine& m, BUFFER_HANDLE h) {
             EXPECT_EQ(m.QueueConsumerBuffer(h, false), 0);
             EXPECT_EQ(m.FlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT, kOldestFirst, true), 0);
             EXPECT_EQ(m.FlushQueue(ACQ_QUEUE_OUTPUT_DISCARD, kOldestFirst, true), 0);
         },
         GC_ERR_BUSY},
        {"refused to a consumer whose engine keeps its buffers",
         [](BufferStateMachine& m, BUFFER_HANDLE h) { EXPECT_EQ(m.QueueConsumerBuffer(h, true), GC_ERR_BUSY); },
         GC_ERR_BUSY},
        {"fill to output refused while grabbing",
         [](BufferStateMachine& m, BUFFER_HANDLE) {
             EXPECT_EQ(m.FlushQueue(ACQ_QUEUE_FILL_TO_OUTPUT, kOldestFirst, true), GC_ERR_BUSY);
         },
         GC_ERR_BUSY},
        {"delivered by the engine, then discarded",
         [](BufferStateMachine& m, BUFFER_HANDLE h) {
             EXPECT_EQ(m.QueueBufferToOutput(h), 0);
             EXPECT_EQ(m.FlushQueue(ACQ_QUEUE_OUTPUT_DISCARD, kOldestFirst, true), 0);
         },
         GC_ERR_SUCCESS},
        {"given back by the engine, input to output, output discarded",
         [](BufferStateMachine& m, BUFFER_HANDLE h) {
             EXPECT_EQ(m.QueueBufferToInput(h), 0);
             EXPECT_EQ(m.FlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT, kOldestFirst, true), 0);
             EXPECT_EQ(m.FlushQueue(ACQ_QUEUE_OUTPUT_DISCARD, kOldestFirst, true), 0);
         },
         GC_ERR_SUCCESS},
    };
    std::vector<std::unique_ptr<BufferStateMachine>> machines;
    machines.push_back(std::make_unique<BufferStateMachineGev>());
    machines.push_back(std::make_unique<BufferStateMachineGevLwf>());
    machines.push_back(std::make_unique<BufferStateMachineGevRdma>());
    for (auto& machine : machines)
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            BufferStateMachine& m = *machine;
            AnnouncedBuffers buffers(m, 1);
            const BUFFER_HANDLE h = buffers[0];
            DriveTo(m, h, BufferState::Fill);
            c.then(m, h);
            if (StateOf(h) == static_cast<int32_t>(BufferState::Announced)) {
                EXPECT_EQ(m.RevokeBuffer(h, nullptr, nullptr, true), c.revokeWhileGrabbing);
            }
            if (ValidateHandle(h) != GC_ERR_SUCCESS) continue;  // revoked above
            // Once the stream stops (its flush tells the machine), the engine holds nothing.
            EXPECT_EQ(m.FlushQueue(ACQ_QUEUE_ALL_DISCARD, kOldestFirst, false), 0);
            EXPECT_EQ(m.RevokeBuffer(h, nullptr, nullptr, true), GC_ERR_SUCCESS);
        }
}
