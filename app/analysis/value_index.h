// The measured values of an analysed frame, written once. Every other list of
// them is derived from HALOMETER_VALUES: the positions in MetaImage::data
// (VALUE_<NAME>), the measurement table's column enumeration
// (BeamDataModel::INDEX_<NAME>), the table's columns (measurement_table::
// kColumns) and the printed names of halometer-measure.
//
// One row per value, in MetaImage::data order:
//   X(value, index, column, place, source, printed)
//   value    its enumerator in ValueIndex
//   index    its enumerator in BeamDataModel::DataIndex (written out rather than
//            pasted from one name: moc, which reads the enumeration, cannot
//            paste "1E2_MAJOR")
//   column   the value's column in a measurement table
//   place    that column's place in the table's statements (0 is "time"); the
//            statements keep the column order of existing run files, which is
//            not the value order
//   source   how the column takes its value (measurement_table::Source):
//            Metric the value itself, PairMax / PairMin the larger / smaller of
//            a width pair (the pair's first row is its PairMax)
//   printed  the value's name for people
#pragma once

// clang-format off
#define HALOMETER_VALUES(X)                                                              \
  X(VALUE_CLIP_LEVEL,                       INDEX_CLIP_LEVEL,                            \
    "clip_level",                        1, Metric,  "clip level")                       \
  X(VALUE_TARGET_POSITION_X,                INDEX_TARGET_POSITION_X,                     \
    "ip_x",                              2, Metric,  "target position x")                \
  X(VALUE_TARGET_POSITION_Y,                INDEX_TARGET_POSITION_Y,                     \
    "ip_y",                              3, Metric,  "target position y")                \
  X(VALUE_CENTROID_X,                       INDEX_CENTROID_X,                            \
    "centroid_x",                        4, Metric,  "centroid x")                       \
  X(VALUE_CENTROID_Y,                       INDEX_CENTROID_Y,                            \
    "centroid_y",                        5, Metric,  "centroid y")                       \
  X(VALUE_ERROR_X,                          INDEX_ERROR_X,                               \
    "error_x",                           6, Metric,  "error x")                          \
  X(VALUE_ERROR_Y,                          INDEX_ERROR_Y,                               \
    "error_y",                           7, Metric,  "error y")                          \
  X(VALUE_DIAMETER,                         INDEX_DIAMETER,                              \
    "diameter",                          8, Metric,  "diameter")                         \
  X(VALUE_D4SIG_MAJOR,                      INDEX_D4SIG_MAJOR,                           \
    "d4sig_major_axis",                  9, PairMax, "D4sigma major")                    \
  X(VALUE_D4SIG_MINOR,                      INDEX_D4SIG_MINOR,                           \
    "d4sig_minor_axis",                 10, PairMin, "D4sigma minor")                    \
  X(VALUE_FWHM_MAJOR,                       INDEX_FWHM_MAJOR,                            \
    "fwhm_major_axis",                  13, PairMax, "FWHM major")                       \
  X(VALUE_FWHM_MINOR,                       INDEX_FWHM_MINOR,                            \
    "fwhm_minor_axis",                  14, PairMin, "FWHM minor")                       \
  X(VALUE_1E2_MAJOR,                        INDEX_1E2_MAJOR,                             \
    "e2_major_axis",                    15, PairMax, "1/e2 major")                       \
  X(VALUE_1E2_MINOR,                        INDEX_1E2_MINOR,                             \
    "e2_minor_axis",                    16, PairMin, "1/e2 minor")                       \
  X(VALUE_ELLIPSE,                          INDEX_ELLIPSE,                               \
    "ellipse",                          11, Metric,  "ellipse azimuth")                  \
  X(VALUE_ELLIPTICITY,                      INDEX_ELLIPTICITY,                           \
    "ellipticity",                      24, Metric,  "ellipticity")                      \
  X(VALUE_ECCENTRICITY,                     INDEX_ECCENTRICITY,                          \
    "eccentricity",                     12, Metric,  "eccentricity")                     \
  X(VALUE_POWER,                            INDEX_POWER,                                 \
    "power",                            17, Metric,  "power")                            \
  X(VALUE_MAX_POWER_DENSITY,                INDEX_MAX_POWER_DENSITY,                     \
    "max_power_density",                18, Metric,  "max power density")                \
  X(VALUE_CLIP_LEVEL_IRRADIATION_AREA,      INDEX_CLIP_LEVEL_IRRADIATION_AREA,           \
    "clip_level_irradiation_area",      19, Metric,  "clip level irradiation area")      \
  X(VALUE_CLIP_LEVEL_AVERAGE_POWER_DENSITY, INDEX_CLIP_LEVEL_AVERAGE_POWER_DENSITY,      \
    "clip_level_average_power_density", 20, Metric,  "clip level average power density") \
  X(VALUE_FLATNESS,                         INDEX_FLATNESS,                              \
    "flatness",                         21, Metric,  "flatness")                         \
  X(VALUE_UNIFORMITY,                       INDEX_UNIFORMITY,                            \
    "beam_uniformity",                  22, Metric,  "uniformity")                       \
  X(VALUE_PLATEAU_UNIFORMITY,               INDEX_PLATEAU_UNIFORMITY,                    \
    "plateau_uniformity",               23, Metric,  "plateau uniformity")               \
  X(VALUE_CROSS_SECTIONAL_AREA,             INDEX_CROSS_SECTIONAL_AREA,                  \
    "cross_sectional_area",             25, Metric,  "cross-sectional area")             \
  X(VALUE_PEAK,                             INDEX_PEAK,                                  \
    "peak",                             26, Metric,  "peak")                             \
  X(VALUE_PEAK_COUNT,                       INDEX_PEAK_COUNT,                            \
    "peak_count",                       27, Metric,  "peak count")                       \
  X(VALUE_PEAK_X,                           INDEX_PEAK_X,                                \
    "peak_x",                           28, Metric,  "peak x")                           \
  X(VALUE_PEAK_Y,                           INDEX_PEAK_Y,                                \
    "peak_y",                           29, Metric,  "peak y")                           \
  X(VALUE_PEAK_ERROR_X,                     INDEX_PEAK_ERROR_X,                          \
    "peak_error_x",                     30, Metric,  "peak error x")                     \
  X(VALUE_PEAK_ERROR_Y,                     INDEX_PEAK_ERROR_Y,                          \
    "peak_error_y",                     31, Metric,  "peak error y")                     \
  X(VALUE_EDGE_STEEPNESS,                   INDEX_EDGE_STEEPNESS,                        \
    "edge_steepness",                   32, Metric,  "edge steepness")
// clang-format on

namespace mirstad_sdk {

enum ValueIndex : int {
#define HALOMETER_VALUE_INDEX(value, index, column, place, source, printed) value,
    HALOMETER_VALUES(HALOMETER_VALUE_INDEX)
#undef HALOMETER_VALUE_INDEX
        VALUE_COUNT
};

static_assert(VALUE_COUNT == 32);

}  // namespace mirstad_sdk
