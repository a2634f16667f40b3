// Measures one beam frame with the beam image profiler at its default
// settings and prints the result, one value per line.
//
//   halometer-measure            a synthetic 12-bit Gaussian beam, 640 x 480
//   halometer-measure FILE       an 8-bit or 16-bit (12-bit data) grey PNG/TIFF
//
// Exit codes: 0 measured (beam found or not), 1 bad arguments or unreadable file.

#include <QCoreApplication>
#include <cmath>
#include <cstdio>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/profiler/beam_image_profiler.h"
#include "app/analysis/meta_image.h"
#include "app/analysis/value_index.h"
#include "app/profiler/cli/value_names.h"

namespace {

constexpr double kPi = 3.141592653589793;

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
  std::printf("major axis: (%.3f, %.3f) - (%.3f, %.3f)\n", r.majorAxis[0].x, r.majorAxis[0].y,
              r.majorAxis[1].x, r.majorAxis[1].y);
  std::printf("minor axis: (%.3f, %.3f) - (%.3f, %.3f)\n", r.minorAxis[0].x, r.minorAxis[0].y,
              r.minorAxis[1].x, r.minorAxis[1].y);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [beam image (PNG or TIFF, 8-bit or 16-bit grey)]\n", argv[0]);
    return 1;
  }

  cv::Mat frame;
  if (argc == 2) {
    frame = cv::imread(argv[1], cv::IMREAD_ANYDEPTH | cv::IMREAD_GRAYSCALE);
    if (frame.empty()) {
      std::fprintf(stderr, "cannot read a grey image from \"%s\"\n", argv[1]);
      return 1;
    }
    if (frame.depth() != CV_8U && frame.depth() != CV_16U) {
      std::fprintf(stderr, "\"%s\" is neither 8-bit nor 16-bit\n", argv[1]);
      return 1;
    }
    std::printf("image: %s\n", argv[1]);
  } else {
    const SyntheticBeam beam;
    frame = MakeGaussian(beam);
    std::printf("image: synthetic Gaussian, sigma %.1f x %.1f px, azimuth %.1f deg, centre (%.1f, %.1f)\n",
                beam.sigmaMajor, beam.sigmaMinor, beam.azimuthDegrees, beam.centreX, beam.centreY);
    std::printf("expected: D4sigma %.1f x %.1f px, azimuth %.4f rad, centroid (%.1f, %.1f) centred y-up\n",
                4 * beam.sigmaMajor, 4 * beam.sigmaMinor, beam.azimuthDegrees * kPi / 180.0,
                beam.centreX - beam.width / 2.0, beam.height - beam.centreY - beam.height / 2.0);
  }

  mirstad_sdk::BeamImageProfiler profiler;
  profiler.recordingEnabled = false;  // measure only; no measurement table
  const int format = frame.depth() == CV_16U ? 1 : 0;
  profiler.SetRawImage(frame, 0.0, 0.0, format);
  Print(*profiler.GetRecentMetaImage());
  return 0;
}
