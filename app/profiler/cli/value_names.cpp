#include "app/profiler/cli/value_names.h"

#include "app/analysis/value_index.h"

namespace mirstad_sdk {

namespace {

constexpr const char* kValueNames[VALUE_COUNT] = {
    "clip level",
    "target position x",
    "target position y",
    "centroid x",
    "centroid y",
    "error x",
    "error y",
    "diameter",
    "D4sigma major",
    "D4sigma minor",
    "FWHM major",
    "FWHM minor",
    "1/e2 major",
    "1/e2 minor",
    "ellipse azimuth",
    "ellipticity",
    "eccentricity",
    "power",
    "max power density",
    "clip level irradiation area",
    "clip level average power density",
    "flatness",
    "uniformity",
    "plateau uniformity",
    "cross-sectional area",
    "peak",
    "peak count",
    "peak x",
    "peak y",
    "peak error x",
    "peak error y",
    "edge steepness",
};

}  // namespace

const char* ValueName(int index) {
  if (index < 0 || index >= VALUE_COUNT) return "";
  return kValueNames[index];
}

}  // namespace mirstad_sdk
