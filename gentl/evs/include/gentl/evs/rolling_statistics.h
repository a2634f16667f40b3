#pragma once
// GenTL::RollingStatistics: the block rate and link throughput of an event-sensor
// stream over its last 30 completed GVSP blocks, written to the stream's
// StreamInfo as m_evsGvspFrameRate (blocks per second) and m_evsLinkThroughput
// (bytes per second).
//
// Update(t, bytes) per completed block, t its timestamp in nanoseconds:
//   first block (not primed, no previous time): every sample = (t, bytes); nothing
//     is reported;
//   second block: every interval = t - previous; primed; its byte count is not
//     recorded and nothing is reported;
//   later blocks: interval[i mod 30] = t - previous; block rate = 1e9 / (mean
//     interval); sample[s mod 30] = (t, bytes); throughput = (sum of the 30 byte
//     counts) * 1e9 / (time of sample[s mod 30] - time of sample[(s + 1) mod 30]);
//     both indices grow by one.
// Until the sample ring has turned once, the throughput reaches back to the first
// block. Differences are unsigned 64-bit; sums and quotients double. When a span is
// zero (equal timestamps at the ring's two ends, or no time between the 30 blocks)
// the value it would divide is kept as it was.
//
// Threads: one owner thread calls Update; the two values it writes are atomics that
// register reads take at any time.

#include <array>
#include <cstdint>

#include "gentl/stream/stream_info.h"

namespace GenTL {

class RollingStatistics {
public:
    static constexpr uint32_t kWindow = 30;

    RollingStatistics() = default;

    void Update(uint64_t timestampNs, uint64_t byteCount, StreamInfo& info);

private:
    struct Sample {
        uint64_t timestampNs = 0;
        uint64_t bytes = 0;
    };
    std::array<uint64_t, kWindow> intervals_{};
    std::array<Sample, kWindow> samples_{};
    uint64_t latest_ = 0;
    uint64_t previous_ = 0;  // 0: no block seen yet
    uint64_t intervalIndex_ = 0;
    uint64_t sampleIndex_ = 0;
    bool primed_ = false;
};

}  // namespace GenTL
