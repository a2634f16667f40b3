// GenTL::ErrorCache: one error per thread, entries of ended threads purged, a
// race-free singleton that can be made again after the library closed.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "gentl/api/error_cache.h"
#include "gentl/api/raise.h"

namespace GenTL {
namespace {

class ErrorCacheTest : public ::testing::Test {
protected:
    void SetUp() override { ErrorCache::Destroy(); }
    void TearDown() override { ErrorCache::Destroy(); }
};

TEST_F(ErrorCacheTest, TakeAndPeekOnAnEmptyThreadChangeNothing) {
    ErrorCache* cache = ErrorCache::GetInstance();
    Error out(GC_ERR_BUSY, "kept");
    EXPECT_EQ(cache->PeekError(out), GC_ERR_NO_DATA);
    EXPECT_EQ(cache->TakeError(out), GC_ERR_NO_DATA);
    EXPECT_EQ(out.GetMessage(), "kept");

    cache->SetError(Error(GC_ERR_IO));
    EXPECT_EQ(cache->Count(), 1);
    EXPECT_EQ(cache->PeekError(out), GC_ERR_SUCCESS);
    EXPECT_EQ(cache->Count(), 1);
    EXPECT_EQ(cache->TakeError(out), GC_ERR_SUCCESS);
    EXPECT_EQ(out.GetCode(), GC_ERR_IO);
    EXPECT_EQ(cache->Count(), 0);
}

TEST_F(ErrorCacheTest, TwoThreadsEachSeeOnlyTheirOwnError) {
    std::atomic<int> ready{0};
    std::string seen[2];
    auto worker = [&](int i) {
        RaiseError(i == 0 ? GC_ERR_IO : GC_ERR_TIMEOUT, "GenTL::Worker", i, "thread " + std::to_string(i));
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();  // both stored before either reads
        Error e{Error::EmptyTag{}};
        ErrorCache::GetInstance()->PeekError(e);
        seen[i] = e.GetMessage();
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    EXPECT_EQ(seen[0], "GenTL::Worker():0: thread 0");
    EXPECT_EQ(seen[1], "GenTL::Worker():1: thread 1");
    // A third thread (this one) has nothing stored.
    EXPECT_EQ(ErrorCache::GetInstance()->Count(), 0);
}

TEST_F(ErrorCacheTest, DoesNotGrowAcrossAThousandShortLivedThreads) {
    ErrorCache::GetInstance()->SetError(Error(GC_ERR_IO));  // this thread's entry stays
    for (int i = 0; i < 1000; ++i) {
        std::thread t([] { RaiseError(GC_ERR_TIMEOUT, "GenTL::Short", 1, "lived"); });
        t.join();
    }
    EXPECT_EQ(ErrorCache::GetInstance()->StoredThreadCount(), 1u);
    EXPECT_EQ(ErrorCache::GetInstance()->Count(), 1);
}

TEST_F(ErrorCacheTest, ConcurrentFirstUseMakesOneInstanceAndLosesNoRaise) {
    constexpr int kThreads = 16;
    std::atomic<bool> go{false};
    std::vector<ErrorCache*> seen(kThreads);
    std::vector<int64_t> counts(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            RaiseError(GC_ERR_IO, "GenTL::First", i, "use");
            seen[i] = ErrorCache::GetInstance();
            counts[i] = seen[i]->Count();
        });
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<ErrorCache*>(seen.begin(), seen.end()).size(), 1u);
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(counts[i], 1) << i;
}

TEST_F(ErrorCacheTest, CloseDeletesEverythingAndTheNextRaiseStartsAfresh) {
    RaiseError(GC_ERR_IO, "GenTL::Before", 1, "close");
    std::thread holder([] { RaiseError(GC_ERR_IO, "GenTL::Other", 1, "thread"); });
    holder.join();

    ErrorCache::Destroy();  // what GCCloseLib does
    Error out{Error::EmptyTag{}};
    EXPECT_EQ(ErrorCache::GetInstance()->PeekError(out), GC_ERR_NO_DATA);
    EXPECT_EQ(ErrorCache::GetInstance()->StoredThreadCount(), 0u);

    RaiseError(GC_ERR_BUSY, "GenTL::After", 2, "close");
    ASSERT_EQ(ErrorCache::GetInstance()->PeekError(out), GC_ERR_SUCCESS);
    EXPECT_EQ(out.GetCode(), GC_ERR_BUSY);
}

// A call refused while GCCloseLib runs has fetched the instance before the close
// empties it and stores into it after: the instance it holds is still the live one
// (under ASan a freed one shows as a use after free).
TEST_F(ErrorCacheTest, AnInstanceFetchedBeforeCloseStaysUsable) {
    ErrorCache* fetched = ErrorCache::GetInstance();
    RaiseError(GC_ERR_IO, "GenTL::Before", 1, "close");
    ErrorCache::Destroy();
    fetched->SetError(Error(GC_ERR_NOT_INITIALIZED, "refused"));
    Error out{Error::EmptyTag{}};
    ASSERT_EQ(ErrorCache::GetInstance()->PeekError(out), GC_ERR_SUCCESS);
    EXPECT_EQ(out.GetMessage(), "refused");
    EXPECT_EQ(ErrorCache::GetInstance()->StoredThreadCount(), 1u);
}

TEST_F(ErrorCacheTest, ThreadEndingAfterCloseIsHarmless) {
    std::atomic<int> step{0};
    std::thread t([&] {
        RaiseError(GC_ERR_IO, "GenTL::Late", 1, "ender");
        step = 1;
        while (step.load() != 2) std::this_thread::yield();
    });
    while (step.load() != 1) std::this_thread::yield();
    ErrorCache::Destroy();
    ErrorCache::GetInstance();  // a new instance exists when the thread ends
    step = 2;
    t.join();
    EXPECT_EQ(ErrorCache::GetInstance()->StoredThreadCount(), 0u);
}

}  // namespace
}  // namespace GenTL
