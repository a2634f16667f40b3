// Start and stop of the event stream's default buffer pool (500 MiB in blocks of 9000
// bytes: 58,254 buffers) on one buffer state machine, as the event stream does them:
// start announces and queues every buffer, stop discards them all and revokes each in
// announce order. The reference, in the same run, is a pool of a hundredth the size,
// scaled by 100: what the pool costs when every buffer costs the same. Each is run
// five times, interleaved; the medians are printed.
// Run by hand: build/bin/buffer_pool_bench
// Goal: start and stop each at most 100 ms (and so about 1 x the scaled reference).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "gentl/stream/buffer_state_machine.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBlockBytes = 9000;
constexpr size_t kPoolBytes = size_t(500) << 20;
constexpr size_t kCount = kPoolBytes / kBlockBytes;
constexpr size_t kScale = 100;
constexpr int kRuns = 5;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Thread CPU time, so that other work on a shared machine counts against neither
// side; wall time beside it.
struct StartStop {
    double startMs = 0, stopMs = 0, startWallMs = 0, stopWallMs = 0;
};

// One start and stop of `count` buffers on `pool` (never written).
StartStop RunPool(uint8_t* pool, size_t count) {
    GenTL::BufferStateMachineGev machine;
    std::vector<GenTL::BUFFER_HANDLE> handles(count);
    StartStop r;
    auto t0 = Clock::now();
    double c0 = ThreadCpuMs();
    for (size_t i = 0; i < count; ++i) {
        if (machine.AnnounceBuffer(pool + i * kBlockBytes, kBlockBytes, nullptr, &handles[i]) != 0 ||
            machine.QueueBufferToInput(handles[i]) != 0) {
            std::fprintf(stderr, "announcing buffer %zu failed\n", i);
            std::exit(1);
        }
    }
    r.startMs = ThreadCpuMs() - c0;
    r.startWallMs = Ms(Clock::now() - t0);
    t0 = Clock::now();
    c0 = ThreadCpuMs();
    (void)machine.FlushQueue(GenTL::ACQ_QUEUE_ALL_DISCARD, GenTL::kOldestFirst, false);
    for (GenTL::BUFFER_HANDLE h : handles)
        if (machine.RevokeBuffer(h, nullptr, nullptr) != 0) {
            std::fprintf(stderr, "revoking a buffer failed\n");
            std::exit(1);
        }
    r.stopMs = ThreadCpuMs() - c0;
    r.stopWallMs = Ms(Clock::now() - t0);
    return r;
}

}  // namespace

int main() {
    std::unique_ptr<uint8_t[]> pool(new uint8_t[kCount * kBlockBytes]);
    std::vector<double> start, stop, smallStart, smallStop, startWall, stopWall;
    for (int run = 0; run < kRuns; ++run) {
        const StartStop big = RunPool(pool.get(), kCount);
        start.push_back(big.startMs);
        stop.push_back(big.stopMs);
        startWall.push_back(big.startWallMs);
        stopWall.push_back(big.stopWallMs);
        double s = 0, t = 0;
        for (size_t k = 0; k < kScale; ++k) {  // the same number of buffers, in small pools
            const StartStop small = RunPool(pool.get(), kCount / kScale);
            s += small.startMs;
            t += small.stopMs;
        }
        smallStart.push_back(s);
        smallStop.push_back(t);
    }
    std::printf("Event buffer pool of %zu buffers of %zu bytes, median of %d\n", kCount, kBlockBytes, kRuns);
    const struct {
        const char* name;
        double figure, wall, reference;
    } rows[] = {{"start", Median(start), Median(startWall), Median(smallStart)},
                {"stop", Median(stop), Median(stopWall), Median(smallStop)}};
    for (const auto& row : rows)
        std::printf(
            "  %-5s  %8.2f ms CPU (%8.2f ms wall)   reference %8.2f ms CPU (%zu pools of %zu)   ratio %.2f   (goal: <= "
            "100 ms)\n",
            row.name, row.figure, row.wall, row.reference, kScale, kCount / kScale, row.figure / row.reference);
    return 0;
}
