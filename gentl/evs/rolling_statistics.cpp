/*
 * Keeps two 30-slot rings, one of intervals and one of (time, bytes) samples, both filled from the
 * first blocks so that later sums can run over every slot without counting the valid ones.
 */
#include "gentl/evs/rolling_statistics.h"

namespace GenTL {

void RollingStatistics::Update(uint64_t t, uint64_t bytes, StreamInfo& info) {
    latest_ = t;
    if (!primed_ && previous_ == 0) {
        previous_ = t;
        samples_.fill({t, bytes});
        return;
    }
    if (!primed_) {
        intervals_.fill(t - previous_);
        previous_ = t;
        primed_ = true;
        return;
    }
    intervals_[intervalIndex_ % kWindow] = t - previous_;
    double intervalSum = 0;
    for (uint64_t v : intervals_) intervalSum += double(v);
    // Thirty intervals of 1,000,000 ns give 1e9 / 1e6 = 1000 blocks per second.
    if (intervalSum > 0) info.m_evsGvspFrameRate = 1e9 / (intervalSum / kWindow);
    previous_ = t;

    samples_[sampleIndex_ % kWindow] = {t, bytes};
    double byteSum = 0;
    for (const Sample& s : samples_) byteSum += double(s.bytes);
    // At index 30 the write went to slot 0, so slot 1 is the oldest sample.
    const uint64_t span =
        samples_[sampleIndex_ % kWindow].timestampNs - samples_[(sampleIndex_ + 1) % kWindow].timestampNs;
    if (span != 0) info.m_evsLinkThroughput = byteSum * 1e9 / double(span);
    ++intervalIndex_;
    ++sampleIndex_;
}

}  // namespace GenTL
