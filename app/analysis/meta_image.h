// One analysed camera frame: the frame as it was measured, when it was taken,
// whether a beam was found, and the 32 measured values.
//
// Ownership: records are always handed around as std::shared_ptr<MetaImage>;
// the record lives as long as its last holder. `frame` follows cv::Mat sharing
// rules (a copied record shares the pixels of its source).
//
// Threads: a record is filled on the frame-processing thread before it is
// published; afterwards only `valid` changes (when the record leaves the
// profiler's history), so `valid` is atomic and every other field may be read
// from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <QMetaType>
#include <opencv2/core.hpp>

#include "app/analysis/value_index.h"

namespace mirstad_sdk {

struct MetaImage {
    static constexpr int kValueCount = VALUE_COUNT;

    std::int64_t time = 0;          // capture time, ms since 1970-01-01 UTC
    cv::Mat frame;                  // CV_8UC1, or CV_16UC1 with 12-bit values
    std::atomic<bool> valid{true};  // false once evicted from the history
    bool beamFound = false;
    // The beam's integration area (three times its D4σ widths about the
    // centroid, along its principal axes) reaches past the frame's edge: the
    // values are of a cut beam, not the whole one ISO 11146 measures.
    bool beamClipped = false;
    double exposure = 0.0;
    double gain = 0.0;
    std::vector<double> data = std::vector<double>(kValueCount, 0.0);
    std::vector<cv::Point2d> majorAxis{{-1.0, -1.0}, {-1.0, -1.0}};
    std::vector<cv::Point2d> minorAxis{{-1.0, -1.0}, {-1.0, -1.0}};
    std::vector<double> verticalProfile;    // one entry per frame row
    std::vector<double> horizontalProfile;  // one entry per frame column

    MetaImage() = default;
    MetaImage(const MetaImage& other);
    MetaImage& operator=(const MetaImage& other);

    // Copies time, data, axes and profiles; leaves frame, valid, beamFound,
    // exposure and gain as they are.
    void AssignResults(const MetaImage& source);
    // Adds source into this record for averaging: values 0 to 2 (clip level and
    // target) are replaced, values 3 to 31 summed; axes and profiles are summed
    // element-wise when their lengths agree.
    void Accumulate(const MetaImage& source);
    // Divides values 3 to 31, every axis point and every profile value by n;
    // n == 0 changes nothing.
    void DivideBy(double n);
};

}  // namespace mirstad_sdk

// Queued connections and QML carry records under this name (registered by
// RegisterQmlTypes, also as "std::shared_ptr<mirstad_sdk::MetaImage>").
Q_DECLARE_METATYPE(std::shared_ptr<mirstad_sdk::MetaImage>)
