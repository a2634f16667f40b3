// halometer-measure on image files written by the test itself.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include <QTemporaryDir>
#include <opencv2/imgcodecs.hpp>

#include "synthetic_beams.h"
#include "support/tsan_suppressions.h"

namespace {

struct Result {
  int status = -1;
  std::string output;
};

// Runs halometer-measure on path; in ThreadSanitizer builds the program gets
// the suppressions of the test programs (written next to the file).
Result Measure(const std::string& path) {
  Result run;
  const std::string suppressions = path + ".tsan";
  if (FILE* f = fopen(suppressions.c_str(), "w")) {
    fputs(tavric::testing::kTsanSuppressions, f);
    fclose(f);
  }
  const std::string command = "TSAN_OPTIONS=suppressions='" + suppressions + "' '" + HALOMETER_MEASURE_PATH +
                              "' '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 512> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) run.output += buffer.data();
  run.status = pclose(pipe);
  return run;
}

TEST(HalometerMeasure, MeasuresImageFiles) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const cv::Mat disc = analysis_test::MakeDisc(64, 48, 32, 24, 6, 255, CV_8UC1);
  const std::string png = dir.filePath("disc.png").toStdString();
  ASSERT_TRUE(cv::imwrite(png, disc));
  Result run = Measure(png);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("frame: 64 x 48, 8-bit"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("beam found: yes"), std::string::npos) << run.output;
  // Default settings: the disc centred on the frame centre, its peak at full scale.
  EXPECT_NE(run.output.find("centroid x: 0\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("centroid y: 0\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("peak: 1\n"), std::string::npos) << run.output;

  analysis_test::Gaussian g;  // 12-bit values in a 16-bit TIFF
  const std::string tiff = dir.filePath("beam.tif").toStdString();
  ASSERT_TRUE(cv::imwrite(tiff, analysis_test::MakeGaussian(g)));
  run = Measure(tiff);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("16-bit (12-bit data)"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("beam found: yes"), std::string::npos) << run.output;

  const std::string text = dir.filePath("notes.txt").toStdString();
  FILE* f = fopen(text.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("not an image\n", f);
  fclose(f);
  run = Measure(text);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("cannot read a grey image"), std::string::npos) << run.output;
}

}  // namespace
