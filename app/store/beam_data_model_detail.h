// Helpers shared by the data model's sources (beam_data_model*.cpp); private
// to app/store.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include <QVariant>

#include "app/store/beam_data_model.h"

namespace mirstad_sdk::data_model_detail {

constexpr int kFirstStatisticIndex = BeamDataModel::INDEX_CENTROID_X;  // 0 to 2 have none
constexpr int kReloadAttempts = 6;
constexpr std::int64_t kAllStartMs = std::numeric_limits<std::int64_t>::min();

// Seconds covered by the relative ranges TIMERANGE_LAST30SECS .. LAST24HOURS.
inline constexpr std::int64_t kRangeSeconds[] = {30, 300, 900, 1800, 3600, 10800, 21600, 43200, 86400};

inline bool ValidIndex(int index) { return index >= 0 && index < BeamDataModel::kDataCount; }

inline int GroupSize(int policy, int custom) {
    switch (policy) {
        case BeamDataModel::POLICY_ONLY_FIFTH:
        case BeamDataModel::POLICY_FIVE_AVER_TO_ONE:
            return 5;
        case BeamDataModel::POLICY_ONLY_TENTH:
        case BeamDataModel::POLICY_TEN_AVER_TO_ONE:
            return 10;
        case BeamDataModel::POLICY_ONLY_CUSTOMTH:
        case BeamDataModel::POLICY_CUSTOM_AVER_TO_ONE:
            return custom;
        default:
            return 1;
    }
}

inline bool IsAveraging(int policy) {
    return policy == BeamDataModel::POLICY_FIVE_AVER_TO_ONE || policy == BeamDataModel::POLICY_TEN_AVER_TO_ONE ||
           policy == BeamDataModel::POLICY_CUSTOM_AVER_TO_ONE;
}

inline bool IsDecimating(int policy) {
    return policy == BeamDataModel::POLICY_ONLY_FIFTH || policy == BeamDataModel::POLICY_ONLY_TENTH ||
           policy == BeamDataModel::POLICY_ONLY_CUSTOMTH;
}

// Orders a width pair in place: the major entry the larger. An undecided
// comparison (a NaN) leaves the pair as it came.
inline void OrderPair(std::vector<double>& v, int major) {
    if (v[major] < v[major + 1]) std::swap(v[major], v[major + 1]);
}

inline void ZeroMetrics(MetaImage& m) { std::fill(m.data.begin(), m.data.end(), 0.0); }

inline QVariant Ms(std::int64_t ms) { return QVariant(static_cast<qlonglong>(ms)); }

}  // namespace mirstad_sdk::data_model_detail
