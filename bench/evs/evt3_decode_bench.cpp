// EVT 3.0 decoding speed on one thread: 64 MiB of the emulator's pattern words
// decoded (checked, as the CD decoder does) into batches of 1,000,000 EventCD
// records, beside memcpy of the same 64 MiB in the same run. Each is run five times,
// interleaved; the medians are printed with their ratio. Times are the thread's CPU
// time, so that other work on a shared machine does not count against either side
// (the wall-clock medians are printed beside them). A third row writes as many
// records into a batch of the same size as the decode hands on, with nothing to
// decode: what the output alone costs, in the same run. A fourth decodes into a sink
// that takes its events one by one (OnEvent only), for comparison.
// Run by hand: build/bin/evt3_decode_bench
// Goal: decoding at most 2 x the time of writing its records alone (the records
// row, the reference); memcpy's bytes per second stay beside it for comparison.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <vector>

#include "camemu/event_pattern.h"
#include "evscore/event_cd.h"
#include "gentl/evs/evt3_decoder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBytes = size_t(64) << 20;
constexpr size_t kBatch = 1000000;
constexpr int kRuns = 5;

// The decoder threads' batch: filled in place, handed on when full.
struct BatchSink {
    std::vector<tavric::evs::EventCD> batch = std::vector<tavric::evs::EventCD>(kBatch);
    size_t used = 0;
    uint64_t handed = 0, triggers = 0, check = 0;
    void OnEvent(uint16_t x, uint16_t y, int16_t p, uint64_t t) {
        batch[used++] = {x, y, p, int64_t(t)};
        if (used == kBatch) HandOn();
    }
    // As the CD decoder's sink: the decoder writes its records in place.
    tavric::evs::EventCD* RecordSpace(size_t& room) {
        room = kBatch - used;
        return batch.data() + used;
    }
    void RecordsWritten(size_t count) {
        used += count;
        if (used == kBatch) HandOn();
    }
    void OnTrigger(uint16_t word, uint64_t t) { triggers += word + t; }
    void HandOn() {
        if (used) check += uint64_t(batch[used - 1].t) + batch[used / 2].x;
        handed += used;
        used = 0;
    }
};

// The same batch taking each event through OnEvent.
struct OneByOneSink {
    BatchSink batch;
    void OnEvent(uint16_t x, uint16_t y, int16_t p, uint64_t t) { batch.OnEvent(x, y, p, t); }
    void OnTrigger(uint16_t word, uint64_t t) { batch.OnTrigger(word, t); }
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    tavric::camemu::EventPatternConfig pattern;
    std::vector<uint8_t> words;
    words.reserve(kBytes + (1 << 20));
    for (uint64_t k = 1; words.size() < kBytes; ++k) {
        const auto block = tavric::camemu::MakePatternBlock(pattern, k);
        words.insert(words.end(), block.bytes.begin(), block.bytes.end());
    }
    words.resize(kBytes);
    std::vector<uint8_t> copy(kBytes, 1);

    std::vector<double> decodeSeconds, copySeconds, decodeWall, copyWall, writeSeconds, oneByOneSeconds;
    uint64_t events = 0, check = 0;
    for (int run = 0; run < kRuns; ++run) {
        GenTL::Evt3Decoder decoder(pattern.width, pattern.height);
        BatchSink sink;
        auto t0 = Clock::now();
        double c0 = ThreadCpuSeconds();
        const auto r = decoder.Decode(words.data(), words.size(), sink);
        sink.HandOn();
        decodeSeconds.push_back(ThreadCpuSeconds() - c0);
        decodeWall.push_back(Seconds(Clock::now() - t0));
        if (r.verdict != GenTL::Evt3Decoder::Verdict::Done) {
            std::fprintf(stderr, "the pattern did not decode\n");
            return 1;
        }
        events = sink.handed;
        check += sink.check + sink.triggers;

        t0 = Clock::now();
        c0 = ThreadCpuSeconds();
        std::memcpy(copy.data(), words.data(), kBytes);
        copySeconds.push_back(ThreadCpuSeconds() - c0);
        copyWall.push_back(Seconds(Clock::now() - t0));
        check += copy[size_t(run) * 4099 % kBytes];

        c0 = ThreadCpuSeconds();
        BatchSink written;
        for (uint64_t e = 0; e < events; ++e)
            written.OnEvent(uint16_t(e & 0x3FF), uint16_t(e >> 10 & 0x1FF), int16_t(e & 1), e);
        written.HandOn();
        writeSeconds.push_back(ThreadCpuSeconds() - c0);
        check += written.check;

        GenTL::Evt3Decoder other(pattern.width, pattern.height);
        OneByOneSink oneByOne;
        c0 = ThreadCpuSeconds();
        other.Decode(words.data(), words.size(), oneByOne);
        oneByOne.batch.HandOn();
        oneByOneSeconds.push_back(ThreadCpuSeconds() - c0);
        if (oneByOne.batch.handed != events || oneByOne.batch.check != sink.check) {
            std::fprintf(stderr, "the two decodings differ\n");
            return 1;
        }
    }
    const double decode = Median(decodeSeconds), memcpySeconds = Median(copySeconds);
    const double decodeBps = double(kBytes) / decode, copyBps = double(kBytes) / memcpySeconds;
    std::printf("EVT 3.0 decode, one thread, median of %d, %zu MiB of pattern words (%llu events)\n", kRuns,
                kBytes >> 20, static_cast<unsigned long long>(events));
    std::printf("  decode   %8.2f ms CPU (%8.2f ms wall)  %10.3e events/s  %10.3e bytes/s\n", decode * 1e3,
                Median(decodeWall) * 1e3, double(events) / decode, decodeBps);
    std::printf("  memcpy   %8.2f ms CPU (%8.2f ms wall)  %10s           %10.3e bytes/s  (reference, same run)\n",
                memcpySeconds * 1e3, Median(copyWall) * 1e3, "", copyBps);
    std::printf("  ratio    %.3f of memcpy's bytes per second  [check %llu]\n", decodeBps / copyBps,
                static_cast<unsigned long long>(check % 1000));
    // The records written per byte read bound the ratio: a decode can go no faster
    // than writing its records alone.
    const double written = double(events) * sizeof(tavric::evs::EventCD), write = Median(writeSeconds);
    std::printf(
        "  records  %8.2f ms CPU to write the %llu records alone (%.1f bytes per input byte): the ratio can "
        "reach %.3f\n",
        write * 1e3, static_cast<unsigned long long>(events), written / double(kBytes),
        (double(kBytes) / write) / copyBps);
    std::printf("  decode / records  %.2f (goal: at most 2)\n", decode / write);
    const double oneByOne = Median(oneByOneSeconds);
    std::printf("  one by one %8.2f ms CPU decoding into OnEvent alone: / records %.2f, / decode %.2f\n",
                oneByOne * 1e3, oneByOne / write, oneByOne / decode);
    return 0;
}
