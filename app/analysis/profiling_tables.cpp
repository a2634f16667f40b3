/*
 * Builds both level tables once, at construction, so that later passes look up a normalised value
 * by its level.
 */
#include "app/analysis/profiling_tables.h"

#include <numeric>

#include <opencv2/core.hpp>

namespace mirstad_sdk {

namespace {

std::vector<double> NormalizedLevels(int levels) {
    std::vector<double> table(levels);
    std::iota(table.begin(), table.end(), 0.0);
    // A header over the vector's own memory, so normalising fills the returned table.
    cv::Mat view(1, levels, CV_64F, table.data());
    cv::normalize(view, view, 0.0, 1.0, cv::NORM_MINMAX);
    return table;
}

}  // namespace

ProfilingTables::ProfilingTables() : normalized8(NormalizedLevels(256)), normalized12(NormalizedLevels(4096)) {}

}  // namespace mirstad_sdk
