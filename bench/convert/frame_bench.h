#pragma once
// What the converters' rows share: a 2448 x 2048 frame, one thread, and the
// references measured in the same run, OpenCV's conversion of the same pixels
// (cv::setNumThreads(1), set in main) or a memcpy of the converter's output size
// between two buffers written beforehand. Every converter's row also times the
// traffic reference (MoveBytes) over the converter's own buffers, interleaved
// with it: traffic_ms, and traffic_ratio = the converter's time over it.

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstring>
#include <vector>

#include "sdk/image/SdkInitialized.h"

namespace Pellix::convert_bench {

inline constexpr uint32_t kWidth = 2448, kHeight = 2048;
inline constexpr uint64_t kPixels = uint64_t(kWidth) * kHeight;

// Noise from a small linear congruential generator (quick to make 20 MB of).
inline std::vector<uint8_t> Random(uint64_t bytes) {
    std::vector<uint8_t> v(bytes);
    uint32_t x = 7;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    return v;
}

// A smooth camera-like frame rather than noise, for the demosaics' sake.
inline std::vector<uint8_t> Smooth(uint64_t bytes) {
    std::vector<uint8_t> v(bytes);
    for (uint64_t i = 0; i < bytes; ++i) v[i] = uint8_t((i % 4096) / 16 + (i / 40960) % 64);
    return v;
}

struct Scratch {
    Scratch() { SetSdkInitialized(); }
    ~Scratch() { ClearSdkInitialized(); }
};

// The traffic reference: a converter's source bytes read and its output bytes
// written once, the same sizes, no arithmetic: 64 KB of source at a time with the
// matching share of the output, by the C library's fastest loops (a search for a
// byte the source does not hold, and memset) and no work between.
inline void MoveBytes(const uint8_t* src, uint64_t srcBytes, uint8_t* dst, uint64_t dstBytes) {
    constexpr uint64_t kStep = 65536;
    uint64_t written = 0;
    for (uint64_t at = 0; at < srcBytes; at += kStep) {
        const uint64_t n = srcBytes - at < kStep ? srcBytes - at : kStep;
        benchmark::DoNotOptimize(std::memchr(src + at, 0, size_t(n)));
        const uint64_t until = (at + n) * dstBytes / srcBytes;
        std::memset(dst + written, 2, size_t(until - written));
        written = until;
    }
}

// One converter over the frame; the first run grows the scratch buffers. Each
// iteration then moves as many bytes (MoveBytes) into the converter's output,
// untimed by the row.
template <typename Convert>
void Converter(benchmark::State& state, uint64_t srcBytes, uint64_t dstBytes, bool smooth, Convert convert) {
    using Clock = std::chrono::steady_clock;
    Scratch scratch;
    const std::vector<uint8_t> src = smooth ? Smooth(srcBytes) : Random(srcBytes);
    std::vector<uint8_t> dst(dstBytes, 1);
    const std::vector<uint8_t> bytes(srcBytes, 1);  // the traffic's source: no zero byte to stop the search
    convert(src.data(), dst.data());
    double converting = 0, moving = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        convert(src.data(), dst.data());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        state.PauseTiming();
        const auto t2 = Clock::now();
        MoveBytes(bytes.data(), srcBytes, dst.data(), dstBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        const auto t3 = Clock::now();
        converting += std::chrono::duration<double>(t1 - t0).count();
        moving += std::chrono::duration<double>(t3 - t2).count();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPixels));
    if (state.iterations() > 0 && moving > 0) {
        state.counters["traffic_ms"] = moving * 1e3 / double(state.iterations());
        state.counters["traffic_ratio"] = converting / moving;
    }
}

inline void Memcpy(benchmark::State& state, uint64_t bytes) {
    std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPixels));
}

// The traffic reference alone over buffers of a converter's shape, whose source
// holds no zero byte (so the search reads it all): what reading the source from
// memory costs beside a memcpy of the output, which stays in the cache.
inline void Traffic(benchmark::State& state, uint64_t srcBytes, uint64_t dstBytes) {
    const std::vector<uint8_t> src(srcBytes, 1);
    std::vector<uint8_t> dst(dstBytes, 1);
    for (auto _ : state) {
        MoveBytes(src.data(), srcBytes, dst.data(), dstBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPixels));
}

inline void OpenCv(benchmark::State& state, int srcType, int code, bool smooth) {
    const uint64_t bytes = kPixels * uint64_t(CV_ELEM_SIZE(srcType));
    const std::vector<uint8_t> data = smooth ? Smooth(bytes) : Random(bytes);
    const cv::Mat src(int(kHeight), int(kWidth), srcType, const_cast<uint8_t*>(data.data()));
    cv::Mat dst;
    cv::cvtColor(src, dst, code);
    for (auto _ : state) {
        cv::cvtColor(src, dst, code);
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPixels));
}

}  // namespace Pellix::convert_bench
