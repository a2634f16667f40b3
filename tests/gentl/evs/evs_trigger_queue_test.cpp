// The trigger queue: its capacity rule, FIFO order across the ring's wrap, every
// path of Pop with its stored error text, Kill, and Close freeing waiters that
// outlive the stream's share of the queue.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "gentl/evs/evs_trigger_queue.h"
#include "tests/gentl/modules/stored_error.h"

namespace GenTL {
namespace {

using tavric::testing::StoredEntries;

constexpr uint64_t kInfinite = 0xFFFFFFFFFFFFFFFFull;

EvsTriggerRecord Record(uint64_t n) {
    EvsTriggerRecord r;
    r.triggerWord = uint16_t(0xA000 | (n & 1) << 8 | (n & 1));
    r.timeUs = 1000 * n;
    r.blockId = n;
    return r;
}

// The calling thread's stored error: one entry with the code and its standard text.
void ExpectStored(GC_ERROR code, const char* text) {
    const auto entries = StoredEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].code, code);
    EXPECT_EQ(entries[0].message, text);
}

TEST(EvsTriggerQueue, HoldsOneRecordFewerThanItsCapacity) {
    const std::pair<uint64_t, int> cases[] = {{0, 0}, {1, 0}, {2, 1}, {4, 3}};
    for (const auto& [capacity, fits] : cases) {
        EvsTriggerQueue q(capacity);
        int taken = 0;
        for (int i = 0; i < 6; ++i) taken += q.TryPush(Record(i)) ? 1 : 0;
        EXPECT_EQ(taken, fits) << capacity;
    }
}

TEST(EvsTriggerQueue, RecordsComeOutInOrderAcrossTheWrap) {
    EvsTriggerQueue q(4);
    uint64_t pushed = 0, popped = 0;
    for (int round = 0; round < 5; ++round) {
        while (q.TryPush(Record(pushed))) ++pushed;
        EvsTriggerRecord r;
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(q.TryPop(r));
            EXPECT_EQ(r.blockId, popped);
            EXPECT_EQ(r.timeUs, popped * 1000);
            ++popped;
        }
    }
    EvsTriggerRecord r;
    while (q.TryPop(r)) EXPECT_EQ(r.blockId, popped++);
    EXPECT_EQ(popped, pushed);
    EXPECT_FALSE(q.TryPop(r));
}

struct PopCase {
    const char* name;
    uint64_t timeout;
    bool holding;
    GC_ERROR code;
    const char* text;
};

class PopPaths : public ::testing::TestWithParam<PopCase> {};

TEST_P(PopPaths, ReturnsTheRecordOrItsError) {
    const PopCase& c = GetParam();
    EvsTriggerQueue q(4);
    if (c.holding) {
        ASSERT_TRUE(q.TryPush(Record(7)));
    }
    tavric::testing::ClearStoredError();
    EvsTriggerRecord r;
    EXPECT_EQ(q.Pop(r, c.timeout), c.code);
    if (c.code == GC_ERR_SUCCESS) {
        EXPECT_EQ(r.blockId, 7u);
        EXPECT_TRUE(StoredEntries().empty());
    } else {
        ExpectStored(c.code, c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(Timeouts, PopPaths,
                         ::testing::Values(PopCase{"ZeroEmpty", 0, false, GC_ERR_TIMEOUT, "Operation Timed Out"},
                                           PopCase{"ZeroHolding", 0, true, GC_ERR_SUCCESS, ""},
                                           PopCase{"ShortEmpty", 20, false, GC_ERR_TIMEOUT, "Operation Timed Out"},
                                           PopCase{"NegativeEmpty", 0xFFFFFFFFFFFFFFFEull, false,
                                                   GC_ERR_INVALID_PARAMETER, "Invalid Parameter"},
                                           PopCase{"NegativeHolding", 0xFFFFFFFFFFFFFFFEull, true, GC_ERR_SUCCESS, ""},
                                           PopCase{"InfiniteHolding", kInfinite, true, GC_ERR_SUCCESS, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A kill outranks waiting records: one Pop fails, the next returns the oldest.
TEST(EvsTriggerQueue, KillFailsTheNextPopOnly) {
    EvsTriggerQueue q(4);
    ASSERT_TRUE(q.TryPush(Record(1)));
    ASSERT_TRUE(q.TryPush(Record(2)));
    q.Kill();
    EvsTriggerRecord r;
    EXPECT_EQ(q.Pop(r, 0), GC_ERR_ABORT);
    ExpectStored(GC_ERR_ABORT, "Operation Aborted");
    ASSERT_EQ(q.Pop(r, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(r.blockId, 1u);
}

// An endless wait ends with -1012 when the queue is killed (before or during the
// wait: the flag waits for it), and a finite wait ends with a record pushed meanwhile.
TEST(EvsTriggerQueue, WaitsEndByKillOrByARecord) {
    EvsTriggerQueue q(4);
    GC_ERROR killed = 0;
    std::thread waiter([&] {
        EvsTriggerRecord r;
        killed = q.Pop(r, kInfinite);
    });
    q.Kill();
    waiter.join();
    EXPECT_EQ(killed, GC_ERR_ABORT);

    GC_ERROR got = -1;
    EvsTriggerRecord record;
    std::thread taker([&] { got = q.Pop(record, 60000); });
    ASSERT_TRUE(q.TryPush(Record(9)));
    taker.join();
    EXPECT_EQ(got, GC_ERR_SUCCESS);
    EXPECT_EQ(record.blockId, 9u);
}

// Close frees every waiter, each still holding its share of the queue after the
// stream let go of its own; later calls are refused.
TEST(EvsTriggerQueue, CloseFreesEveryWaiter) {
    auto stream = std::make_shared<EvsTriggerQueue>(4);
    std::vector<GC_ERROR> results(3, 0);
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([queue = stream, &results, i] {
            EvsTriggerRecord r;
            results[i] = queue->Pop(r, kInfinite);
        });
    stream->Close();
    std::weak_ptr<EvsTriggerQueue> watch = stream;
    stream.reset();  // the stream's StopAcquisition
    for (auto& t : waiters) t.join();
    for (GC_ERROR rc : results) EXPECT_EQ(rc, GC_ERR_ABORT);
    EXPECT_TRUE(watch.expired());

    EvsTriggerQueue q(4);
    ASSERT_TRUE(q.TryPush(Record(1)));
    q.Close();
    EvsTriggerRecord r;
    EXPECT_EQ(q.Pop(r, 0), GC_ERR_ABORT);
    EXPECT_EQ(q.Pop(r, kInfinite), GC_ERR_ABORT);
    EXPECT_FALSE(q.TryPush(Record(2)));
}

}  // namespace
}  // namespace GenTL
