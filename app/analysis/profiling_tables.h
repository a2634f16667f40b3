// Work object of the measurement core. The profiler owns exactly one and
// passes it to every measurement; it is used only on the frame-processing
// thread, and within a pass each pool thread touches only its own stripe.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace mirstad_sdk {

struct ProfilingTables {
    ProfilingTables();

    // Level i of an 8-bit pixel as i/255 and of a 12-bit pixel as i/4095
    // (levels min-max normalised to [0, 1]); read-only after construction.
    std::vector<double> normalized8;
    std::vector<double> normalized12;

    // Sums of one row stripe of the moment pass, gathered by one thread.
    struct MomentStripe {
        std::vector<std::uint64_t> columnSums;
        std::vector<std::uint64_t> columnYSums;
        std::vector<std::uint32_t> chunkColumnSums;
        std::vector<std::uint32_t> chunkColumnYSums;
        std::vector<std::uint32_t> levels;  // four partial level histograms
    };

    // Scratch space of the moment pass, reused from frame to frame so that no
    // pass allocates: per-column sums of v and of y*v, per-row sums of v, and
    // the sums of each row stripe before they are added up.
    std::vector<std::uint64_t> columnSums;
    std::vector<std::uint64_t> columnYSums;
    std::vector<std::uint64_t> rowSums;
    std::vector<std::uint16_t> rowMaxima;  // largest value of each row
    std::vector<MomentStripe> stripes;
    // Level histogram of the power metrics (one bin per level up to full scale).
    std::vector<std::int64_t> levelCounts;
};

}  // namespace mirstad_sdk
