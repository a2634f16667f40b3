// Positions of the measured values in MetaImage::data. The measurement table's
// column enumeration (BeamDataModel::DataIndex) uses the same order; the
// profiler checks at compile time that both agree.
#pragma once

namespace mirstad_sdk {

enum ValueIndex : int {
  VALUE_CLIP_LEVEL = 0,
  VALUE_TARGET_POSITION_X = 1,
  VALUE_TARGET_POSITION_Y = 2,
  VALUE_CENTROID_X = 3,
  VALUE_CENTROID_Y = 4,
  VALUE_ERROR_X = 5,
  VALUE_ERROR_Y = 6,
  VALUE_DIAMETER = 7,
  VALUE_D4SIG_MAJOR = 8,
  VALUE_D4SIG_MINOR = 9,
  VALUE_FWHM_MAJOR = 10,
  VALUE_FWHM_MINOR = 11,
  VALUE_1E2_MAJOR = 12,
  VALUE_1E2_MINOR = 13,
  VALUE_ELLIPSE = 14,
  VALUE_ELLIPTICITY = 15,
  VALUE_ECCENTRICITY = 16,
  VALUE_POWER = 17,
  VALUE_MAX_POWER_DENSITY = 18,
  VALUE_CLIP_LEVEL_IRRADIATION_AREA = 19,
  VALUE_CLIP_LEVEL_AVERAGE_POWER_DENSITY = 20,
  VALUE_FLATNESS = 21,
  VALUE_UNIFORMITY = 22,
  VALUE_PLATEAU_UNIFORMITY = 23,
  VALUE_CROSS_SECTIONAL_AREA = 24,
  VALUE_PEAK = 25,
  VALUE_PEAK_COUNT = 26,
  VALUE_PEAK_X = 27,
  VALUE_PEAK_Y = 28,
  VALUE_PEAK_ERROR_X = 29,
  VALUE_PEAK_ERROR_Y = 30,
  VALUE_EDGE_STEEPNESS = 31,
  VALUE_COUNT = 32
};

}  // namespace mirstad_sdk
