// The command line of halometer-measure: the image file and the noise
// reduction the application applies before it measures, with the
// application's own defaults (the settings a new "conf.ini" starts with).
#pragma once

#include <string>

namespace mirstad_sdk {

struct MeasureOptions {
    std::string path;                // empty: the synthetic beam
    double backgroundRemoval = 0.0;  // share of full scale subtracted; 0: off
    double threshold = 0.005;        // share of full scale set to zero below; 0: off
    double thresholdSigma = 0.5;     // the Gaussian blur ahead of the threshold
    double clipLevel = 0.135;        // share of the peak
    bool help = false;
};

// The options of argv, or false with *error saying what is wrong.
bool ParseMeasureOptions(int argc, char** argv, MeasureOptions* options, std::string* error);

// The usage text, for --help and after a wrong command line.
std::string MeasureUsage(const char* program);

}  // namespace mirstad_sdk
