/*
 * Copies analysed records and averages them: Accumulate adds records onto a running sum, and
 * DivideBy turns that sum into a mean. Both split data at the same index, so the entries before it
 * hold the latest source's values and are never scaled. No count is kept here, so the caller has
 * to pass the number of records summed.
 */
#include "app/analysis/meta_image.h"

#include <algorithm>
#include <cstddef>

namespace mirstad_sdk {

namespace {

constexpr int kFirstMeasuredValue = VALUE_CENTROID_X;

// Lists of different lengths are skipped whole, so an empty sum stays empty; starting from a copy
// of the first record gives it matching lengths.
void AddPoints(std::vector<cv::Point2d>& sum, const std::vector<cv::Point2d>& add) {
    if (sum.size() != add.size()) return;
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += add[i];
}

void AddValues(std::vector<double>& sum, const std::vector<double>& add) {
    if (sum.size() != add.size()) return;
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += add[i];
}

}  // namespace

// Written out because the atomic valid flag rules out the implicit copy; a new field must be added
// by hand here and in operator=.
MetaImage::MetaImage(const MetaImage& other)
    : time(other.time),
      frame(other.frame),
      valid(other.valid.load()),
      beamFound(other.beamFound),
      beamClipped(other.beamClipped),
      exposure(other.exposure),
      gain(other.gain),
      data(other.data),
      majorAxis(other.majorAxis),
      minorAxis(other.minorAxis),
      verticalProfile(other.verticalProfile),
      horizontalProfile(other.horizontalProfile) {}

MetaImage& MetaImage::operator=(const MetaImage& other) {
    if (this == &other) return *this;
    time = other.time;
    frame = other.frame;
    valid = other.valid.load();
    beamFound = other.beamFound;
    beamClipped = other.beamClipped;
    exposure = other.exposure;
    gain = other.gain;
    data = other.data;
    majorAxis = other.majorAxis;
    minorAxis = other.minorAxis;
    verticalProfile = other.verticalProfile;
    horizontalProfile = other.horizontalProfile;
    return *this;
}

void MetaImage::AssignResults(const MetaImage& source) {
    if (this == &source) return;
    time = source.time;
    data = source.data;
    majorAxis = source.majorAxis;
    minorAxis = source.minorAxis;
    verticalProfile = source.verticalProfile;
    horizontalProfile = source.horizontalProfile;
}

void MetaImage::Accumulate(const MetaImage& source) {
    time = source.time;
    const std::size_t n = std::min(data.size(), source.data.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (static_cast<int>(i) < kFirstMeasuredValue) {
            data[i] = source.data[i];
        } else {
            data[i] += source.data[i];
        }
    }
    AddPoints(majorAxis, source.majorAxis);
    AddPoints(minorAxis, source.minorAxis);
    AddValues(verticalProfile, source.verticalProfile);
    AddValues(horizontalProfile, source.horizontalProfile);
}

// Centroids 10, 11 and 12 sum to 33, and n = 3 gives 11. With n == 0 the sums stay undivided.
void MetaImage::DivideBy(double n) {
    if (n == 0.0) return;
    for (std::size_t i = kFirstMeasuredValue; i < data.size(); ++i) data[i] /= n;
    for (auto& p : majorAxis) p /= n;
    for (auto& p : minorAxis) p /= n;
    for (auto& v : verticalProfile) v /= n;
    for (auto& v : horizontalProfile) v /= n;
}

}  // namespace mirstad_sdk
