/*
 * Cuts the column and row through one pixel out of an image, scales each by its own extremes, and
 * measures widths outwards from a centre sample.
 */
#include "app/analysis/beam_profiles.h"

namespace mirstad_sdk {

namespace {

std::vector<double> Normalised(const cv::Mat& line) {
    cv::Mat values;
    line.convertTo(values, CV_64F);
    cv::normalize(values, values, 0.0, 1.0, cv::NORM_MINMAX);
    // Flattens a column into one row; reshape can do so because convertTo allocated continuous
    // data.
    values = values.reshape(1, 1);
    return std::vector<double>(values.begin<double>(), values.end<double>());
}

}  // namespace

void NormaliseProfile(std::vector<double>& profile) {
    if (profile.empty()) return;
    // Wraps the vector's own memory, so normalising writes straight into it.
    cv::Mat view(1, static_cast<int>(profile.size()), CV_64F, profile.data());
    cv::normalize(view, view, 0.0, 1.0, cv::NORM_MINMAX);
}

bool ExtractProfiles(const cv::Mat& image, int ix, int iy, BeamProfiles& profiles) {
    if (ix < 0 || iy < 0 || ix >= image.cols || iy >= image.rows) return false;
    profiles.vertical = Normalised(image.col(ix).clone());
    profiles.horizontal = Normalised(image.row(iy));
    return true;
}

int MeasureProfileWidth(const std::vector<double>& profile, int centre, double factor) {
    const int n = static_cast<int>(profile.size());
    if (centre < 0 || centre >= n) return 0;
    const double level = factor * profile[centre];
    // A side that never falls to level keeps the profile's end. For {0, 0.2, 1, 0.6, 0.1}, centre
    // 2, factor 0.5: left 1, right 4, width 3.
    int left = 0;
    for (int j = centre - 1; j >= 0; --j) {
        if (profile[j] <= level) {
            left = j;
            break;
        }
    }
    int right = n - 1;
    for (int k = centre + 1; k < n; ++k) {
        if (profile[k] <= level) {
            right = k;
            break;
        }
    }
    return right - left;
}

}  // namespace mirstad_sdk
