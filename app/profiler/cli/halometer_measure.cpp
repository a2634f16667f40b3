// Measures one beam frame with the beam image profiler after the noise
// reduction of the application (its defaults, or the options given) and
// prints the result, one value per line.
//
//   halometer-measure [options]          a synthetic 12-bit Gaussian beam, 640 x 480
//   halometer-measure [options] FILE     an 8-bit or 16-bit (12-bit data) grey PNG/TIFF
//   halometer-measure --help             the options (measure_options.h)
//
// Exit codes: 0 measured (beam found or not), 1 bad arguments or a file that
// cannot be read (also a frame larger than kMaxFramePixels), 2 a frame that
// was read but could not be measured.

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/profiler/beam_image_profiler.h"
#include "app/analysis/meta_image.h"
#include "app/analysis/value_index.h"
#include "app/profiler/cli/measure_options.h"
#include "app/profiler/cli/value_names.h"

namespace {

constexpr double kPi = 3.141592653589793;

// The largest frame measured: 2^26 pixels, more than any GigE Vision sensor
// delivers. Larger files are refused from their header, before decoding.
constexpr std::uint64_t kMaxFramePixels = std::uint64_t{1} << 26;

struct FrameSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

std::uint32_t Big32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Reads the frame size a PNG or TIFF header states; nothing for other files
// (or a header too short to state it), which the decoder's own limit covers.
std::optional<FrameSize> HeaderFrameSize(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    unsigned char head[24] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    const std::streamsize got = in.gcount();
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (got >= 24 && std::equal(kPng, kPng + 8, head) && std::equal(head + 12, head + 16, "IHDR")) {
        return FrameSize{Big32(head + 16), Big32(head + 20)};
    }
    if (got < 8) return std::nullopt;
    const bool little = head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0;
    const bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42;
    if (!little && !big) return std::nullopt;
    auto u16 = [little](const unsigned char* p) -> std::uint32_t {
        return little ? p[0] | p[1] << 8 : p[0] << 8 | p[1];
    };
    auto u32 = [little](const unsigned char* p) -> std::uint32_t {
        return little ? std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                            std::uint32_t{p[3]} << 24
                      : Big32(p);
    };
    // The first image directory: ImageWidth (256) and ImageLength (257), each a
    // SHORT (3) or LONG (4) held in the entry itself.
    in.clear();
    in.seekg(u32(head + 4));
    unsigned char countBytes[2];
    if (!in.read(reinterpret_cast<char*>(countBytes), 2)) return std::nullopt;
    FrameSize size;
    bool haveWidth = false, haveHeight = false;
    for (std::uint32_t i = 0, n = u16(countBytes); i < n; ++i) {
        unsigned char e[12];
        if (!in.read(reinterpret_cast<char*>(e), sizeof e)) return std::nullopt;
        const std::uint32_t tag = u16(e), type = u16(e + 2);
        if (tag != 256 && tag != 257) continue;
        const std::uint32_t value = type == 3 ? u16(e + 8) : u32(e + 8);
        (tag == 256 ? size.width : size.height) = value;
        (tag == 256 ? haveWidth : haveHeight) = true;
        if (haveWidth && haveHeight) return size;
    }
    return std::nullopt;
}

struct SyntheticBeam {
    int width = 640;
    int height = 480;
    double centreX = 330.3;  // frame coordinates, y downwards
    double centreY = 250.5;
    double sigmaMajor = 20.0;
    double sigmaMinor = 10.0;
    double azimuthDegrees = 30.0;  // counter-clockwise, y upwards
    double peak = 4000.0;
};

// A rotated elliptical Gaussian, 12-bit values in a 16-bit frame.
cv::Mat MakeGaussian(const SyntheticBeam& b) {
    cv::Mat frame(b.height, b.width, CV_16UC1);
    const double a = b.azimuthDegrees * kPi / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    for (int y = 0; y < b.height; ++y) {
        auto* row = frame.ptr<std::uint16_t>(y);
        for (int x = 0; x < b.width; ++x) {
            const double dx = x - b.centreX;
            const double up = b.centreY - y;  // y upwards
            const double u = dx * c + up * s;
            const double v = -dx * s + up * c;
            const double e = 0.5 * (u * u / (b.sigmaMajor * b.sigmaMajor) + v * v / (b.sigmaMinor * b.sigmaMinor));
            row[x] = static_cast<std::uint16_t>(std::lround(b.peak * std::exp(-e)));
        }
    }
    return frame;
}

void Print(const mirstad_sdk::MetaImage& r) {
    std::printf("frame: %d x %d, %s\n", r.frame.cols, r.frame.rows,
                r.frame.depth() == CV_16U ? "16-bit (12-bit data)" : "8-bit");
    std::printf("beam found: %s\n", r.beamFound ? "yes" : "no");
    for (int i = 0; i < mirstad_sdk::VALUE_COUNT; ++i) {
        std::printf("%s: %.6g\n", mirstad_sdk::ValueName(i), r.data[i]);
    }
    std::printf("major axis: (%.3f, %.3f) - (%.3f, %.3f)\n", r.majorAxis[0].x, r.majorAxis[0].y, r.majorAxis[1].x,
                r.majorAxis[1].y);
    std::printf("minor axis: (%.3f, %.3f) - (%.3f, %.3f)\n", r.minorAxis[0].x, r.minorAxis[0].y, r.minorAxis[1].x,
                r.minorAxis[1].y);
}

// Reads the grey frame of path into *frame; prints why not and returns false
// when the file cannot be read or is too large.
bool ReadFrame(const char* path, cv::Mat* frame) {
    if (const auto size = HeaderFrameSize(path); size && size->width * size->height > kMaxFramePixels) {
        std::fprintf(stderr,
                     "cannot read \"%s\": its frame of %llu x %llu pixels is larger than the largest measured "
                     "(%llu pixels)\n",
                     path, static_cast<unsigned long long>(size->width), static_cast<unsigned long long>(size->height),
                     static_cast<unsigned long long>(kMaxFramePixels));
        return false;
    }
    try {
        *frame = cv::imread(path, cv::IMREAD_ANYDEPTH | cv::IMREAD_GRAYSCALE);
    } catch (const std::exception& e) {  // cv::Exception, std::bad_alloc
        std::fprintf(stderr, "cannot read \"%s\": %s\n", path, e.what());
        return false;
    }
    if (frame->empty()) {
        std::fprintf(stderr, "cannot read a grey image from \"%s\"\n", path);
        return false;
    }
    if (frame->depth() != CV_8U && frame->depth() != CV_16U) {
        std::fprintf(stderr, "\"%s\" is neither 8-bit nor 16-bit\n", path);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The decoder's own limit, for formats whose header is not read above.
    setenv("OPENCV_IO_MAX_IMAGE_PIXELS", std::to_string(kMaxFramePixels).c_str(), 1);
    QCoreApplication app(argc, argv);
    mirstad_sdk::MeasureOptions options;
    std::string error;
    if (!mirstad_sdk::ParseMeasureOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "%s: %s\n%s", argv[0], error.c_str(), mirstad_sdk::MeasureUsage(argv[0]).c_str());
        return 1;
    }
    if (options.help) {
        std::printf("%s", mirstad_sdk::MeasureUsage(argv[0]).c_str());
        return 0;
    }

    cv::Mat frame;
    if (!options.path.empty()) {
        if (!ReadFrame(options.path.c_str(), &frame)) return 1;
        std::printf("image: %s\n", options.path.c_str());
    } else {
        const SyntheticBeam beam;
        frame = MakeGaussian(beam);
        std::printf("image: synthetic Gaussian, sigma %.1f x %.1f px, azimuth %.1f deg, centre (%.1f, %.1f)\n",
                    beam.sigmaMajor, beam.sigmaMinor, beam.azimuthDegrees, beam.centreX, beam.centreY);
        std::printf("expected: D4sigma %.1f x %.1f px, azimuth %.4f rad, centroid (%.1f, %.1f) centred y-up\n",
                    4 * beam.sigmaMajor, 4 * beam.sigmaMinor, beam.azimuthDegrees * kPi / 180.0,
                    beam.centreX - beam.width / 2.0, beam.height - beam.centreY - beam.height / 2.0);
    }

    try {
        mirstad_sdk::BeamImageProfiler profiler;
        profiler.recordingEnabled = false;  // measure only; no measurement table
        profiler.SetBackgroundRemovalEnabled(options.backgroundRemoval > 0.0);
        profiler.SetBackgroundRemovalFactor(options.backgroundRemoval);
        profiler.SetThresholdEnabled(options.threshold > 0.0);
        profiler.SetSensorThreshold(options.threshold);
        profiler.SetThresholdGaussianSigma(options.thresholdSigma);
        profiler.SetClipLevel(options.clipLevel);
        if (options.backgroundRemoval > 0.0) {
            std::printf("background removal: %g %% of full scale\n", options.backgroundRemoval * 100.0);
        } else {
            std::printf("background removal: off\n");
        }
        if (options.threshold > 0.0) {
            std::printf("threshold: %g %% of full scale, Gaussian sigma %g px\n", options.threshold * 100.0,
                        options.thresholdSigma);
        } else {
            std::printf("threshold: off\n");
        }
        const int format = frame.depth() == CV_16U ? 1 : 0;
        profiler.SetRawImage(frame, 0.0, 0.0, format);
        // A frame the profiler could not process leaves no record (it logs why);
        // every processed record holds its frame.
        const std::shared_ptr<mirstad_sdk::MetaImage> record = profiler.GetRecentMetaImage();
        if (!record || record->frame.empty()) {
            std::fprintf(stderr, "cannot measure the frame (%d x %d): the profiler dropped it\n", frame.cols,
                         frame.rows);
            return 2;
        }
        Print(*record);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot measure the frame (%d x %d): %s\n", frame.cols, frame.rows, e.what());
        return 2;
    }
    return 0;
}
