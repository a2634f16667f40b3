// The driver's runtime: the pool's ledger and failure injection, the lock order,
// one-shot timers on the manual clock (their own callback freeing them, a free
// racing a run), requests completed once under a racing cancel, event references,
// and regions shared by a handle.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/runtime/cancel_safe_queue.h"
#include "driver/runtime/caller_memory.h"
#include "driver/runtime/irql.h"
#include "driver/runtime/net_buffer.h"
#include "driver/runtime/pool.h"
#include "driver/runtime/request.h"
#include "driver/runtime/spin_lock.h"
#include "driver/runtime/timer.h"
#include "tests/support/sealed_memory_file.h"

namespace lwf::rt {
namespace {

using namespace std::chrono_literals;

// Drives the runtime's primitives directly, without a driver loaded on top, and judges them by
// their return values and by the counters they expose. Those counters, such as outstanding pool
// blocks, held locks, queued timers and locked ranges, belong to the process and not to one test,
// so tests bring back to zero what they raise. Timers run on a clock that moves only when a test
// advances it, while the races use real threads and check that each request ends exactly once.
// Injected failures are counted from the moment they are requested.
constexpr uint32_t kTag = PoolTag("Tst1");
// Timer objects are allocated under this tag, which lets the fixture find one that was not freed.
constexpr uint32_t kTimerTag = PoolTag("LWFt");

// Two live blocks of 100 and 28 bytes make the ledger show 2 blocks and 128 bytes. Freeing
// everything under the same tag has to bring both figures back to zero.
TEST(Pool, TheLedgerCountsPerTagAndTheNthAllocationFails) {
    EXPECT_EQ(PoolTagText(kTag), "Tst1");
    void* a = AllocatePool(PoolType::kNonPagedNx, 100, kTag, PoolPriority::kLow);
    void* b = AllocatePoolZeroed(PoolType::kNonPaged, 28, kTag, PoolPriority::kNormal);
    ASSERT_TRUE(a && b);
    // The last of the 28 bytes is read, so zeroing that stops short would show.
    EXPECT_EQ(static_cast<uint8_t*>(b)[27], 0);
    EXPECT_EQ(PoolLedger::Outstanding(kTag).blocks, 2u);
    EXPECT_EQ(PoolLedger::Outstanding(kTag).bytes, 128u);
    // The type reported is that of the latest allocation, b, and not that of a.
    EXPECT_EQ(PoolLedger::LastType(kTag), PoolType::kNonPaged);

    // The count starts here, so a and b do not matter: c is the first, the next one fails, and d
    // succeeds again.
    PoolLedger::FailAllocation(kTag, 2);
    void* c = AllocatePool(PoolType::kNonPaged, 1, kTag, PoolPriority::kLow);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(AllocatePool(PoolType::kNonPaged, 1, kTag, PoolPriority::kLow), nullptr) << "the second from then on";
    void* d = AllocatePool(PoolType::kNonPaged, 1, kTag, PoolPriority::kLow);
    EXPECT_NE(d, nullptr) << "only that one";
    for (void* p : {a, b, c, d}) FreePool(p, kTag);
    EXPECT_EQ(PoolLedger::Outstanding(kTag).blocks, 0u);
    EXPECT_EQ(PoolLedger::Outstanding(kTag).bytes, 0u);
}

TEST(PoolDeathTest, FreeingWithAnotherTagAborts) {
    void* a = AllocatePool(PoolType::kNonPaged, 8, kTag, PoolPriority::kLow);
    // The death statement runs in a child process, so the block is still allocated in this one and
    // is freed below with its right tag.
    EXPECT_DEATH(FreePool(a, PoolTag("Tst2")), "allocated without");
    FreePool(a, kTag);
}

// Two nested locks raise the level once and count as two. Passive level returns only when both
// guards are gone.
TEST(SpinLock, HoldingALockRaisesToDispatchLevel) {
    SpinLock outer(LockRank::kInstanceList);
    SpinLock inner(LockRank::kLog);
    EXPECT_EQ(CurrentIrql(), Irql::kPassive);
    {
        SpinLockGuard a(outer);
        SpinLockGuard b(inner);
        EXPECT_EQ(CurrentIrql(), Irql::kDispatch);
        EXPECT_EQ(HeldSpinLocks(), 2);
    }
    EXPECT_EQ(CurrentIrql(), Irql::kPassive);
    EXPECT_EQ(HeldSpinLocks(), 0);
}

// The order is checked by rank, not by lock: kRecord is 30 and kInstanceChild is 20, and a lower
// rank may not be taken under a higher one.
TEST(SpinLockDeathTest, TakingALockOutOfOrderAborts) {
    SpinLock record(LockRank::kRecord);
    SpinLock list(LockRank::kInstanceChild);
    SpinLock log(LockRank::kLog);
    EXPECT_DEATH(
        {
            SpinLockGuard a(record);
            SpinLockGuard b(list);
        },
        "rank 20 taken while holding rank 30");
    // An equal rank is refused too. Here it is the very same lock, on which the thread would
    // otherwise spin forever.
    EXPECT_DEATH(
        {
            SpinLockGuard a(log);
            SpinLockGuard b(log);
        },
        "taken while holding");
}

class TimerTest : public ::testing::Test {
protected:
    // With the manual clock nothing runs until a test calls Advance, so due times are exact and no
    // test has to sleep.
    void SetUp() override { TimerClock::UseManual(); }
    // Runs after each timer test, so each of them has to free the timers it made.
    void TearDown() override { EXPECT_EQ(PoolLedger::Outstanding(kTimerTag).blocks, 0u); }

    // Uses EXPECT because a gtest ASSERT cannot return from a function with a result. After a
    // failed allocation the caller gets whatever t then holds.
    TimerObject* Make(TimerFunction fn, void* context) {
        TimerObject* t = nullptr;
        EXPECT_EQ(AllocateTimerObject({kTimerTag, fn, context}, &t), STATUS_SUCCESS);
        return t;
    }
    // Checks that timer functions run at dispatch level, then counts the run in the int passed as
    // context.
    static void Count(void* context) {
        EXPECT_EQ(CurrentIrql(), Irql::kDispatch);
        ++*static_cast<int*>(context);
    }
};

TEST_F(TimerTest, ATimerRunsOnceAtItsDueTimeAndCancelSaysWhetherItWasQueued) {
    int runs = 0;
    TimerObject* t = Make(Count, &runs);
    // A negative due time is relative and counted in units of 100 ns, so 10000 of them make 1 ms.
    // False means the timer was not queued before.
    EXPECT_FALSE(SetTimerObject(t, -10 * 10000));  // 10 ms
    TimerClock::Advance(9ms);
    EXPECT_EQ(runs, 0);
    TimerClock::Advance(1ms);
    EXPECT_EQ(runs, 1);
    TimerClock::Advance(100ms);
    EXPECT_EQ(runs, 1) << "one-shot";

    EXPECT_FALSE(SetTimerObject(t, -5 * 10000));
    EXPECT_TRUE(SetTimerObject(t, -20 * 10000)) << "already queued: the new due time replaces the old";
    // Passes the replaced due time of 5 ms but not the new one of 20 ms, so a run here would mean
    // the old entry survived.
    TimerClock::Advance(10ms);
    EXPECT_EQ(runs, 1);
    // The first cancel takes the queued run away; the second finds nothing queued and says so.
    EXPECT_TRUE(CancelTimerObject(t));
    EXPECT_FALSE(CancelTimerObject(t));
    TimerClock::Advance(100ms);
    EXPECT_EQ(runs, 1);

    int other = 0;
    EXPECT_FALSE(SetTimerObject(t, -1 * 10000, &other));
    TimerClock::Advance(1ms);
    EXPECT_EQ(other, 1) << "a context given to Set replaces the characteristics' one";
    SetTimerObject(t, -1 * 10000);
    FreeTimerObject(t);  // cancels the queued run
    TimerClock::Advance(10ms);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(TimerClock::Queued(), 0u);
}

TEST_F(TimerTest, AnAllocationRefusedByThePoolFails) {
    PoolLedger::FailAllocation(kTimerTag, 1);
    // Starts as a non-null value, so the null seen afterwards must have been written by the
    // failing call.
    TimerObject* t = reinterpret_cast<TimerObject*>(1);
    EXPECT_EQ(AllocateTimerObject({kTimerTag, Count, nullptr}, &t), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(t, nullptr);
}

// A period is a timer set again from its own function; the last run frees it.
struct SelfFreeing {
    // Filled in after the timer is made and before it is first set, because the function needs it
    // to set the timer again.
    TimerObject* timer = nullptr;
    int runs = 0;
};

// Runs one and two queue the next run 10 ms later. The third queues once more and then frees, and
// must not touch the timer after that.
void RunAndFreeOnThird(void* context) {
    auto* s = static_cast<SelfFreeing*>(context);
    if (++s->runs < 3) {
        SetTimerObject(s->timer, -10 * 10000);
        return;
    }
    SetTimerObject(s->timer, -10 * 10000);  // queued again, then freed: no run may follow
    FreeTimerObject(s->timer);
}

TEST_F(TimerTest, ACallbackMayFreeItsOwnTimer) {
    SelfFreeing s;
    s.timer = Make(RunAndFreeOnThird, &s);
    SetTimerObject(s.timer, -10 * 10000);
    // One Advance has to pick up timers queued while it is running: the runs fall at 10, 20 and 30
    // ms, and the remaining 70 ms bring no fourth.
    TimerClock::Advance(100ms);
    EXPECT_EQ(s.runs, 3);
    EXPECT_EQ(TimerClock::Queued(), 0u);
}

struct Blocking {
    // Guards the three flags, which the timer function and the test thread pass back and forth.
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;
    // Set by the test just before it frees the timer, which is what lets the function finish.
    bool freeing = false;
    bool done = false;
};

void RunUntilFreeing(void* context) {
    auto* b = static_cast<Blocking*>(context);
    std::unique_lock<std::mutex> l(b->mutex);
    b->running = true;
    b->changed.notify_all();
    // The limit of 5 s keeps a failing test from hanging. The mutex is released during the wait,
    // so the test can set freeing.
    b->changed.wait_for(l, 5s, [b] { return b->freeing; });
    b->done = true;
}

// The second thread runs the timer function inside Advance while this one frees the timer. If the
// free really waits, done is already set when it returns.
TEST_F(TimerTest, AFreeWaitsForARunOnAnotherThread) {
    Blocking b;
    TimerObject* t = Make(RunUntilFreeing, &b);
    SetTimerObject(t, -1 * 10000);
    std::thread clock([] { TimerClock::Advance(1ms); });
    {
        std::unique_lock<std::mutex> l(b.mutex);
        // Waits until the function has started; a free before that would merely cancel the queued
        // run and prove nothing.
        ASSERT_TRUE(b.changed.wait_for(l, 5s, [&] { return b.running; }));
        b.freeing = true;
        b.changed.notify_all();
    }
    // Called with the mutex released. The function needs the mutex to wake and finish, so holding
    // it here would block both threads.
    FreeTimerObject(t);
    {
        std::lock_guard<std::mutex> l(b.mutex);
        EXPECT_TRUE(b.done) << "Free returned while the function still ran";
    }
    clock.join();
}

// Exactly one of a completer and a canceller completes a request, however they meet.
struct Race {
    // Atomic because the completion callback may run on either of the two threads.
    std::atomic<int> completions{0};
    std::atomic<int> cancelled{0};
};

// Sets the status before completing, since the completion callback reads it to tell a cancel from
// a success.
void CompleteAsCancelled(DeviceObject*, Request* r) {
    r->IoStatus = {STATUS_CANCELLED, 0};
    CompleteRequest(r);
}

// Repeats the race 200 times so that both outcomes get a chance, with a new request and new
// counters in each round.
TEST(Requests, ACancelRacingACompletionCompletesOnce) {
    for (int i = 0; i < 200; ++i) {
        Race race;
        auto r = Request::DeviceControl(nullptr, 0x1703F2, {}, 0, [&race](Request& done) {
            ++race.completions;
            if (done.IoStatus.status == STATUS_CANCELLED) ++race.cancelled;
        });
        MarkRequestPending(r.get());
        // The routine is in place before the second thread starts, so both sides compete for the
        // same one.
        SetCancelRoutine(r.get(), CompleteAsCancelled);
        // Holds the completer back until its thread exists, so that completion and cancel start
        // close together.
        std::atomic<bool> go{false};
        std::thread completer([&] {
            while (!go) {
            }
            // Taking the routine out decides who owns the request. A non-null result means this
            // thread completes it; null means the canceller already took the routine and will
            // complete it.
            if (SetCancelRoutine(r.get(), nullptr)) {
                r->IoStatus = {STATUS_SUCCESS, 368};
                CompleteRequest(r.get());
            }
        });
        go = true;
        const bool tookRoutine = CancelRequest(r.get());
        // Joined before the counters are read and before the request and its race go out of scope.
        completer.join();
        ASSERT_EQ(race.completions, 1);
        EXPECT_EQ(race.cancelled == 1, tookRoutine);
        // The request is marked as cancelled even when the completer won; only the completion
        // status tells who did.
        EXPECT_TRUE(r->Cancelled());
    }
}

TEST(RequestsDeathTest, ASecondCompletionAborts) {
    auto r = Request::DeviceControl(nullptr, 0, {}, 0, nullptr);
    CompleteRequest(r.get());
    // The first completion happens in this process and the second in the death test's child. A
    // request without a completion callback can be completed as well.
    EXPECT_DEATH(CompleteRequest(r.get()), "completed twice");
}

class Flag : public EventObject {
public:
    // Counts the calls, so the test can tell one signal from several.
    void Set() override { ++sets; }
    int sets = 0;
};

// The number 0x1000 means nothing by itself: it is refused until NameEvent ties it to an event on
// this request, and a neighbouring value stays refused.
TEST(Requests, OnlyAnInputMarkedByItsSourceIsReferencedAsAnEvent) {
    auto event = std::make_shared<Flag>();
    auto r = Request::DeviceControl(nullptr, 0, std::vector<uint8_t>(8), 0, nullptr);
    EventReference* ref = nullptr;
    EXPECT_EQ(ReferenceEventByHandle(r.get(), 0x1000, EVENT_MODIFY_STATE, &ref), STATUS_INVALID_HANDLE);
    r->NameEvent(0x1000, event);
    EXPECT_EQ(ReferenceEventByHandle(r.get(), 0x1004, EVENT_MODIFY_STATE, &ref), STATUS_INVALID_HANDLE)
        << "another value than the one marked";
    ASSERT_EQ(ReferenceEventByHandle(r.get(), 0x1000, EVENT_MODIFY_STATE | SYNCHRONIZE, &ref), STATUS_SUCCESS);
    EXPECT_EQ(LiveEventReferences(), 1u);
    SetEvent(ref);
    EXPECT_EQ(event->sets, 1);
    // Each reference obtained has to be given back, and the live count shows whether it was.
    DereferenceEvent(ref);
    EXPECT_EQ(LiveEventReferences(), 0u);
}

// The caller's mapping and the driver's view are two mappings of one file, so bytes written
// through one appear in the other at a different address.
TEST(FileObjects, ASharedRegionIsTheCallersMemoryInTheDriversView) {
    const int fd = tavric::testing::SealedMemoryFile("region", 8192);
    ASSERT_GE(fd, 0);
    auto* caller = static_cast<uint8_t*>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(caller, MAP_FAILED);
    // Regions are looked up by the caller's address, so this number is the key and is not used as
    // the driver's pointer.
    const auto base = reinterpret_cast<uint64_t>(caller);
    {
        FileObject file({0, 0, 0});
        // An empty region is refused, as is one longer than its file.
        EXPECT_EQ(file.AttachRegion(fd, base, 0), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(file.AttachRegion(fd, base, 8193), STATUS_INVALID_PARAMETER) << "longer than the file";
        ASSERT_EQ(file.AttachRegion(fd, base, 8192), STATUS_SUCCESS);
        EXPECT_EQ(file.AttachRegion(fd, base + 4096, 4096), STATUS_INVALID_PARAMETER) << "overlapping";
        uint8_t* view = file.FindRegion(base + 100, 50);
        ASSERT_NE(view, nullptr);
        EXPECT_NE(view, caller + 100) << "a mapping of the driver's own";
        std::memcpy(view, "frame", 5);
        EXPECT_EQ(std::memcmp(caller + 100, "frame", 5), 0);
        // Eight bytes that end exactly at the region's end are found; the ninth would lie outside.
        EXPECT_NE(file.FindRegion(base + 8192 - 8, 8), nullptr);
        EXPECT_EQ(file.FindRegion(base + 8192 - 8, 9), nullptr) << "past the end";
        EXPECT_EQ(file.FindRegion(base - 1, 2), nullptr);
        // The end of this range wraps: 2^64 - 3 plus 8 gives 5. A plain comparison of end
        // addresses would be misled by the small result.
        EXPECT_EQ(file.FindRegion(~0ULL - 2, 8), nullptr);
    }
    munmap(caller, 8192);
    close(fd);
}

// The first n bytes of a frame split into segments: a pointer into a segment that
// holds them all, a copy otherwise, nothing past the data.
// A queue of the test's own over a vector, with completions counted.
struct VectorQueue : CancelSafeQueue {
    // Kept in order of insertion, so the first match is the oldest.
    std::vector<Request*> items;
    SpinLock lock{LockRank::kBuffer};
    std::vector<Request*> cancelled;
};

// The cast holds because these callbacks are installed on a VectorQueue only.
VectorQueue* QueueOf(CancelSafeQueue* csq) { return static_cast<VectorQueue*>(csq); }

// Supplies the callbacks in the order insert, remove, find next, lock, unlock and complete a
// cancelled request. They capture nothing and reach their state through QueueOf.
void InitializeVectorQueue(VectorQueue* q) {
    CsqInitialize(
        q, [](CancelSafeQueue* c, Request* r) { QueueOf(c)->items.push_back(r); },
        [](CancelSafeQueue* c, Request* r) {
            auto& v = QueueOf(c)->items;
            // The request must be in the queue, since erasing the end iterator is undefined.
            v.erase(std::find(v.begin(), v.end(), r));
        },
        [](CancelSafeQueue* c, Request* after, void* context) -> Request* {
            // Starts behind the given request, or at the oldest when there is none. The context is
            // the handle to match, and null matches every request.
            auto& v = QueueOf(c)->items;
            auto it = after ? std::find(v.begin(), v.end(), after) + 1 : v.begin();
            for (; it != v.end(); ++it)
                if (!context || (*it)->File() == context) return *it;
            return nullptr;
        },
        [](CancelSafeQueue* c) { QueueOf(c)->lock.Acquire(); }, [](CancelSafeQueue* c) { QueueOf(c)->lock.Release(); },
        [](CancelSafeQueue* c, Request* r) {
            QueueOf(c)->cancelled.push_back(r);
            r->IoStatus = {STATUS_CANCELLED, 0};
            CompleteRequest(r);
        });
}

TEST(CancelSafeQueues, RemoveNextTakesTheOldestOfAHandleOrOfAllAndACancelTakesOnlyItsRequest) {
    VectorQueue q;
    InitializeVectorQueue(&q);
    FileObject a{{}}, b{{}};
    std::vector<std::unique_ptr<Request>> r;
    // Requests 0, 2 and 4 belong to a, and 1 and 3 to b, which gives the order of removals
    // expected below.
    for (FileObject* f : {&a, &b, &a, &b, &a}) r.push_back(Request::DeviceControl(f, 0x001703F2, {}, 368, nullptr));
    for (auto& x : r) CsqInsertIrp(&q, x.get());
    for (auto& x : r) EXPECT_TRUE(x->Pending());

    // Takes a request from the middle, so the neighbours of the same handle must still come out in
    // order.
    EXPECT_TRUE(CancelRequest(r[2].get()));
    EXPECT_EQ(q.cancelled, std::vector<Request*>{r[2].get()});
    EXPECT_EQ(r[2]->IoStatus.status, STATUS_CANCELLED);

    EXPECT_EQ(CsqRemoveNextIrp(&q, &b), r[1].get()) << "the oldest of that handle";
    EXPECT_EQ(CsqRemoveNextIrp(&q, &a), r[0].get());
    EXPECT_EQ(CsqRemoveNextIrp(&q, &a), r[4].get()) << "the cancelled one is gone";
    EXPECT_EQ(CsqRemoveNextIrp(&q, &a), nullptr);
    EXPECT_EQ(CsqRemoveNextIrp(&q, nullptr), r[3].get()) << "without a context the oldest of all";
    EXPECT_FALSE(CancelRequest(r[0].get())) << "a request handed out has no cancel routine";
    EXPECT_EQ(q.cancelled.size(), 1u);
    EXPECT_EQ(HeldSpinLocks(), 0);
}

// The early cancel only leaves its mark on the request. The insert has to notice it and complete
// the request, or it would wait in the queue with nobody left to cancel it.
TEST(CancelSafeQueues, ARequestCancelledBeforeItIsQueuedCompletesAtOnce) {
    VectorQueue q;
    InitializeVectorQueue(&q);
    FileObject a{{}};
    auto r = Request::DeviceControl(&a, 0x001703F2, {}, 368, nullptr);
    EXPECT_FALSE(CancelRequest(r.get())) << "no routine yet";
    CsqInsertIrp(&q, r.get());
    EXPECT_TRUE(r->Completed());
    EXPECT_EQ(r->IoStatus.status, STATUS_CANCELLED);
    EXPECT_TRUE(q.items.empty());
}

// Each request ends either in the canceller's list or in the count of those taken, so the two add
// up to 200 whichever thread wins.
TEST(CancelSafeQueues, CancelsRacingRemovalsHandEachRequestOutOnce) {
    VectorQueue q;
    InitializeVectorQueue(&q);
    FileObject a{{}};
    constexpr int kRequests = 200;
    std::vector<std::unique_ptr<Request>> r;
    for (int i = 0; i < kRequests; ++i) {
        r.push_back(Request::DeviceControl(&a, 0x001703F2, {}, 368, nullptr));
        CsqInsertIrp(&q, r.back().get());
    }
    std::atomic<int> taken{0};
    std::thread canceller([&] {
        // The vector r owns the requests until the test ends, so cancelling one that is already
        // completed still touches live memory.
        for (auto& x : r) CancelRequest(x.get());
    });
    // No request is added during the loop, so null means an empty queue and 200 attempts are
    // enough to drain it.
    for (int i = 0; i < kRequests; ++i)
        if (Request* x = CsqRemoveNextIrp(&q, nullptr)) {
            ++taken;
            x->IoStatus = {STATUS_SUCCESS, 0};
            CompleteRequest(x);
        }
    canceller.join();
    EXPECT_EQ(taken.load() + static_cast<int>(q.cancelled.size()), kRequests);
    for (auto& x : r) EXPECT_TRUE(x->Completed());
}

TEST(CallerMemory, OnlyAWritableSharedRangeIsLockedAndMappingsFailOnRequest) {
    const int fd = tavric::testing::SealedMemoryFile("caller", 8192);
    ASSERT_GE(fd, 0);
    FileObject file{{}};
    // A made-up caller address: it serves only as the key for lookups and is never dereferenced.
    constexpr uint64_t base = 0x10000;
    ASSERT_EQ(file.AttachRegion(fd, base, 8192), STATUS_SUCCESS);
    // Opening the descriptor through /proc gives a second one for the same file with read access
    // only, so its region can be found but not locked for writing.
    const int readOnly = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY);
    ASSERT_EQ(file.AttachRegion(readOnly, 0x40000, 4096), STATUS_SUCCESS);
    EXPECT_NE(file.FindRegion(0x40000, 16), nullptr) << "readable";

    struct Case {
        uint64_t address;
        size_t length;
        NTSTATUS status;
    };
    // The first range fits. The second ends at 8400, past the region's 8192 bytes, the third is
    // read-only, and the last lies in no region.
    for (const Case& c : {Case{base + 100, 4000, STATUS_SUCCESS}, Case{base + 8000, 400, STATUS_ACCESS_VIOLATION},
                          Case{0x40000, 16, STATUS_ACCESS_VIOLATION}, Case{0x90000, 1, STATUS_ACCESS_VIOLATION}}) {
        SCOPED_TRACE(c.address);
        // Describing a range does not check it: even a bad one gets a descriptor, and the lock
        // below is what refuses it.
        MemoryDescriptor* mdl = AllocateMdl(&file, c.address, c.length);
        ASSERT_NE(mdl, nullptr);
        EXPECT_EQ(ProbeAndLockPagesForWrite(mdl, RequestorMode::kUser), c.status);
        if (c.status == STATUS_SUCCESS) {
            EXPECT_EQ(LockedCallerRanges(), 1u);
            uint8_t* view = MapLockedPages(mdl);
            ASSERT_EQ(view, file.FindRegion(c.address, c.length));
            view[0] = 0x5A;
            // Makes the next mapping fail, counted from here; the one after it works again.
            FailMapping(1);
            EXPECT_EQ(MapLockedPages(mdl), nullptr);
            EXPECT_NE(MapLockedPages(mdl), nullptr) << "only the n-th fails";
            // Only a range that was locked is unlocked, and this happens before its descriptor is
            // freed.
            UnlockPages(mdl);
        }
        EXPECT_EQ(LockedCallerRanges(), 0u);
        FreeMdl(mdl);
    }
    uint8_t byte = 0;
    // The write went to base + 100, which is offset 100 in the file.
    ASSERT_EQ(pread(fd, &byte, 1, 100), 1);
    EXPECT_EQ(byte, 0x5A) << "the write reached the caller's memory";
    PoolLedger::FailAllocation(kTagMemoryDescriptor, 1);
    EXPECT_EQ(AllocateMdl(&file, base, 1), nullptr);
    // Clears the injection settings so that none carries over into a later test.
    PoolLedger::ResetInjections();
    close(readOnly);
    close(fd);
}

TEST(NetBuffers, GetDataBufferPointsIntoOneSegmentOrCopies) {
    uint8_t bytes[100];
    // Each byte holds its own index, so the contents show which offset was read.
    for (int i = 0; i < 100; ++i) bytes[i] = static_cast<uint8_t>(i);
    // Built from the last segment to the first, because each needs the address of the next. The
    // boundaries fall at bytes 20 and 60.
    MemorySegment third{bytes + 60, 40, nullptr};
    MemorySegment second{bytes + 20, 40, &third};
    MemorySegment first{bytes, 20, &second};
    NetBuffer nb;
    nb.segments = &first;
    uint8_t storage[100] = {};
    struct Case {
        const char* what;
        size_t offset, n;
        bool withStorage;
        const uint8_t* pointer;  // into bytes, or storage, or null
    };
    // From offset 4, 16 bytes end exactly at the first boundary and need no copy, 17 cross it, and
    // 70 reach byte 74 in the third segment.
    const Case cases[] = {
        {"inside the first segment", 4, 16, false, bytes + 4},
        {"across two segments, no storage", 4, 17, false, nullptr},
        {"across two segments", 4, 17, true, storage},
        {"across three", 4, 70, true, storage},
        {"in a later segment", 24, 30, false, bytes + 24},
        {"more than the data", 4, 91, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nb.dataOffset = c.offset;
        // At offset 4 this leaves 90 bytes, so a request for 91 fails even though the segments
        // hold 100.
        nb.dataLength = 94 - c.offset;  // the frame's bytes end at byte 94
        uint8_t* p = GetDataBuffer(&nb, c.n, c.withStorage ? storage : nullptr);
        EXPECT_EQ(p, c.pointer);
        if (p) {
            for (size_t i = 0; i < c.n; ++i) ASSERT_EQ(p[i], c.offset + i);
        }
    }
    NetBufferList a, b, c;
    a.next = &b;
    b.next = &c;
    EXPECT_EQ(CountNetBufferLists(&a), 3u);
    EXPECT_EQ(CountNetBufferLists(nullptr), 0u);
}

// Both copies place exactly the bytes asked for, whatever the alignment of source
// and destination and wherever the segments end, and leave the bytes around alone.
TEST(NetBuffers, CopiesPlaceExactlyTheBytesAskedForAtAnyAlignment) {
    constexpr size_t kData = 20000;
    std::vector<uint8_t> bytes(kData + 64);
    // The pattern repeats only every 256 bytes, so data shifted by a whole 64-byte line would not
    // match.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    struct Case {
        const char* what;
        // A value of kData leaves the second segment empty.
        size_t firstSegment;  // the rest of the data in a second segment
        size_t sourceOffset, destOffset, length;
        bool fits;
    };
    // Crossing at 5000 from offset 4990 takes 10 bytes from the first segment and 7990 from the
    // second. The last case would need 20010 of 20000 bytes.
    const Case cases[] = {
        {"short, one segment", kData, 3, 5, 40, true},
        {"a jumbo payload, both unaligned", kData, 50, 17, 8964, true},
        {"a jumbo payload, destination on a line", kData, 50, 64, 8964, true},
        {"whole lines only", kData, 0, 0, 4096, true},
        {"across the segment end, unaligned", 5000, 4990, 33, 8000, true},
        {"the segment end inside a line", 4097, 1, 63, 9000, true},
        {"below the streaming size", 100, 90, 7, 1023, true},
        {"more than the data", kData, 10, 0, kData, false},
    };
    for (const bool streaming : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (streaming ? ", streaming" : ", plain"));
            MemorySegment second{bytes.data() + c.firstSegment, kData - c.firstSegment, nullptr};
            MemorySegment first{bytes.data(), c.firstSegment, &second};
            NetBuffer nb;
            nb.segments = &first;
            nb.dataLength = kData;
            // Offsets from a 64-byte line, so "on a line" is one.
            std::vector<uint8_t> storage(c.destOffset + c.length + 192, 0xEE);
            // Distance to the next 64-byte line: an address 16 past a line gives 48. The outer
            // remainder turns 64 into 0 when the storage is already aligned.
            const size_t skip = (64 - reinterpret_cast<uintptr_t>(storage.data()) % 64) % 64;
            uint8_t* dest = storage.data() + skip;
            const size_t size = storage.size() - skip;
            const bool copied = streaming
                                    ? CopyNetBufferDataStreaming(&nb, c.sourceOffset, c.length, dest + c.destOffset)
                                    : CopyNetBufferData(&nb, c.sourceOffset, c.length, dest + c.destOffset);
            FenceStreamingCopies();
            ASSERT_EQ(copied, c.fits);
            // After a refused copy the destination is not examined, so the test makes no promise
            // about its contents.
            if (!c.fits) continue;
            for (size_t i = 0; i < c.destOffset; ++i) ASSERT_EQ(dest[i], 0xEE) << "before, at " << i;
            for (size_t i = 0; i < c.length; ++i)
                ASSERT_EQ(dest[c.destOffset + i], bytes[c.sourceOffset + i]) << "at " << i;
            // The skip uses at most 63 of the 192 spare bytes, so at least 129 filler bytes follow
            // the copy to reveal a write past its end.
            for (size_t i = c.destOffset + c.length; i < size; ++i) ASSERT_EQ(dest[i], 0xEE) << "after, at " << i;
        }
    }
}

}  // namespace
}  // namespace lwf::rt
