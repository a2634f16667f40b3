// Intensity profiles through the beam centroid and the widths measured on
// them (half value and 1/e^2 of the value at the centroid).
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace mirstad_sdk {

struct BeamProfiles {
    std::vector<double> vertical;    // column ix, one value per row
    std::vector<double> horizontal;  // row iy, one value per column
};

// Column ix and row iy of image as doubles, each min-max normalised to [0, 1].
// Returns false (profiles untouched) when (ix, iy) lies outside the image.
bool ExtractProfiles(const cv::Mat& image, int ix, int iy, BeamProfiles& profiles);

// Min-max normalises profile to [0, 1] in place (a constant one becomes 0).
void NormaliseProfile(std::vector<double>& profile);

// Distance between the nearest samples on either side of centre that are at
// or below factor * profile[centre]; 0 when centre lies outside the profile.
int MeasureProfileWidth(const std::vector<double>& profile, int centre, double factor);

}  // namespace mirstad_sdk
