/*
 * Turns the command line into a MeasureOptions in one left-to-right pass and builds the usage
 * text. Each numeric option is a table row that ties its name to a field and its bounds, so one
 * piece of parsing code serves them all. The pass stops at the first error or help request; fields
 * not named by then keep the values they came in with.
 */
#include "app/profiler/cli/measure_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mirstad_sdk {

namespace {

// The member pointer lets the parser store into whichever field the row names. Both bounds are
// themselves accepted.
struct NumberOption {
    const char* name;
    double MeasureOptions::*field;
    double least;
    double most;
};

// The bounds of the application's settings pages.
const NumberOption kNumberOptions[] = {
    {"--background-removal", &MeasureOptions::backgroundRemoval, 0.0, 1.0},
    {"--threshold", &MeasureOptions::threshold, 0.0, 1.0},
    {"--threshold-sigma", &MeasureOptions::thresholdSigma, 0.0, 10.0},
    {"--clip-level", &MeasureOptions::clipLevel, 0.0, 1.0},
};

// Succeeds only if strtod consumes the whole text, so "0.5x" fails at the x. *value may be
// overwritten even on failure.
bool ParseNumber(const char* text, double* value) {
    if (text == nullptr || *text == '\0') return false;
    // strtod sets errno on a range error but does not clear it, so a stale value would reject a
    // good number.
    errno = 0;
    char* end = nullptr;
    *value = std::strtod(text, &end);
    // isfinite turns away "nan" and "inf", which strtod parses without error; a NaN would also
    // pass the caller's bounds test, as both comparisons are false.
    return errno == 0 && end != nullptr && *end == '\0' && std::isfinite(*value);
}

}  // namespace

bool ParseMeasureOptions(int argc, char** argv, MeasureOptions* options, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            options->help = true;
            return true;
        }
        if (arg.rfind("-", 0) != 0 || arg == "-") {
            if (!options->path.empty()) {
                *error = "more than one image file: \"" + options->path + "\" and \"" + arg + "\"";
                return false;
            }
            options->path = arg;
            continue;
        }
        // "--threshold=0.01" splits into the name "--threshold" and the text "0.01". Without '=',
        // substr takes the whole argument.
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const NumberOption* option = nullptr;
        for (const NumberOption& o : kNumberOptions)
            if (name == o.name) option = &o;
        if (option == nullptr) {
            *error = "unknown option \"" + arg + "\"";
            return false;
        }
        const char* text = nullptr;
        if (equals != std::string::npos) {
            text = argv[i] + equals + 1;
        } else if (i + 1 < argc) {
            // Advancing i consumes the value, even one with a leading dash, so the loop does not
            // read it again as a path or option.
            text = argv[++i];
        }
        double value = 0.0;
        // A missing value leaves text null, which ParseNumber refuses.
        if (!ParseNumber(text, &value) || value < option->least || value > option->most) {
            char bounds[64];
            std::snprintf(bounds, sizeof bounds, " takes a number from %g to %g, not \"", option->least, option->most);
            *error = name + bounds + (text != nullptr ? text : "") + "\"";
            return false;
        }
        // A repeated option overwrites the earlier value.
        options->*(option->field) = value;
    }
    return true;
}

std::string MeasureUsage(const char* program) {
    return std::string("usage: ") + program +
           " [options] [beam image]\n"
           "Measures one beam frame as Halometer does and prints every value. Without an image it measures\n"
           "a synthetic 12-bit Gaussian beam (640 x 480); an image is an 8-bit or 16-bit (12-bit data) grey\n"
           "PNG or TIFF, such as a raw capture.\n"
           "Before measuring it applies the noise reduction of the \"Noise Reduction\" page, with the\n"
           "application's defaults:\n"
           "  --background-removal F  subtract F x full scale from every pixel (0 = off; default 0).\n"
           "                          Set at least the camera's black level, e.g. 0.01 for the demo camera.\n"
           "  --threshold F           after a Gaussian blur, set pixels below F x full scale to zero\n"
           "                          (0 = off; default 0.005)\n"
           "  --threshold-sigma S     the blur's sigma in pixels (default 0.5)\n"
           "  --clip-level F          the clip level as a share of the peak (default 0.135)\n"
           "  -h, --help              this text\n"
           "Exit codes: 0 measured (beam found or not), 1 a wrong command line or an image that cannot be\n"
           "read, 2 an image that was read but could not be measured.\n";
}

}  // namespace mirstad_sdk
