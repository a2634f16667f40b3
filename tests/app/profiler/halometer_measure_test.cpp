// halometer-measure on image files written by the test itself.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <QTemporaryDir>
#include <opencv2/imgcodecs.hpp>

#include "beamgen/synthetic_beams.h"
#include "support/tsan_suppressions.h"

namespace {

struct Result {
    int status = -1;
    std::string output;
};

// Runs halometer-measure with the shell words `arguments` (after the shell
// commands in prefix); in ThreadSanitizer builds the program gets the
// suppressions of the test programs (written to `suppressions`).
Result RunMeasure(const std::string& arguments, const std::string& suppressions, const std::string& prefix = "") {
    Result run;
    if (FILE* f = fopen(suppressions.c_str(), "w")) {
        fputs(tavric::testing::kTsanSuppressions, f);
        fclose(f);
    }
    const std::string command = prefix + "TSAN_OPTIONS=suppressions='" + suppressions + "' '" + HALOMETER_MEASURE_PATH +
                                "' " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 512> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) run.output += buffer.data();
    run.status = pclose(pipe);
    return run;
}

// halometer-measure on path (next to which the suppressions go).
Result Measure(const std::string& path, const std::string& prefix = "") {
    return RunMeasure("'" + path + "'", path + ".tsan", prefix);
}

// The number printed after "name: " in a run's output; NaN when absent.
double Value(const Result& run, const std::string& name) {
    const std::size_t at = run.output.find("\n" + name + ": ");
    if (at == std::string::npos) return std::nan("");
    return std::strtod(run.output.c_str() + at + name.size() + 3, nullptr);
}

TEST(HalometerMeasure, MeasuresImageFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const cv::Mat disc = tavric::testing::MakeDisc(64, 48, 32, 24, 6, 255, CV_8UC1);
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

    tavric::testing::Gaussian g;  // 12-bit values in a 16-bit TIFF
    const std::string tiff = dir.filePath("beam.tif").toStdString();
    ASSERT_TRUE(cv::imwrite(tiff, tavric::testing::MakeGaussian(g)));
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

// A raw capture as the demo camera gives it: a 12-bit beam (D4sigma 240 x 160
// px, peak 3000 levels) on a black level of 40. The application's default
// threshold (0.5 % of full scale) leaves the black level in the frame, whose
// moments then widen the diameters or lose the beam; the background removal
// the demo's settings choose (1 % of full scale) takes it, and the diameters
// read within the threshold's own bias (-1.7 % at this peak, docs/halometer.md).
TEST(HalometerMeasure, AppliesTheApplicationsNoiseReduction) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    tavric::testing::Gaussian g;
    g.width = 1000;
    g.height = 800;
    g.centreX = 480.3;
    g.centreY = 410.6;
    g.sigmaMajor = 60;
    g.sigmaMinor = 40;
    g.azimuth = 0.5;
    g.peak = 3000;
    cv::Mat frame = tavric::testing::MakeGaussian(g) + cv::Scalar(40);
    const std::string tiff = dir.filePath("capture.tif").toStdString();
    ASSERT_TRUE(cv::imwrite(tiff, frame));
    const std::string suppressions = tiff + ".tsan";

    const Result plain = RunMeasure("'" + tiff + "'", suppressions);
    EXPECT_EQ(plain.status, 0) << plain.output;
    EXPECT_NE(plain.output.find("background removal: off\nthreshold: 0.5 % of full scale, Gaussian sigma 0.5 px"),
              std::string::npos)
        << plain.output;
    const bool found = plain.output.find("beam found: yes") != std::string::npos;
    if (found) {
        EXPECT_GT(Value(plain, "D4sigma major"), 1.2 * 240) << plain.output;
    }

    struct Case {
        const char* name;
        std::string arguments;
        const char* settings;
        double tolerance;  // of the D4sigma widths
    };
    const std::vector<Case> cases = {
        {"background removal", "--background-removal 0.01 '" + tiff + "'",
         "background removal: 1 % of full scale\nthreshold: 0.5 % of full scale, Gaussian sigma 0.5 px", 0.025},
        {"written with =", "'" + tiff + "' --background-removal=0.01 --threshold=0.002 --threshold-sigma=1",
         "background removal: 1 % of full scale\nthreshold: 0.2 % of full scale, Gaussian sigma 1 px", 0.012},
        {"no threshold", "--background-removal 0.01 --threshold 0 '" + tiff + "'",
         "background removal: 1 % of full scale\nthreshold: off", 0.005},
    };
    for (const Case& c : cases) {
        const Result run = RunMeasure(c.arguments, suppressions);
        EXPECT_EQ(run.status, 0) << c.name << run.output;
        EXPECT_NE(run.output.find(c.settings), std::string::npos) << c.name << run.output;
        EXPECT_NE(run.output.find("beam found: yes"), std::string::npos) << c.name << run.output;
        EXPECT_NEAR(Value(run, "D4sigma major"), 240, c.tolerance * 240) << c.name << run.output;
        EXPECT_NEAR(Value(run, "D4sigma minor"), 160, c.tolerance * 160) << c.name << run.output;
        EXPECT_NEAR(Value(run, "centroid x"), g.centreX - g.width / 2.0, 0.5) << c.name << run.output;
    }
    // The synthetic beam with the default threshold reads its bias too.
    const Result synthetic = RunMeasure("", suppressions);
    EXPECT_NEAR(Value(synthetic, "D4sigma major"), 80 * 0.986, 0.1) << synthetic.output;
    EXPECT_NEAR(Value(RunMeasure("--threshold 0", suppressions), "D4sigma major"), 80, 0.2);
}

// --help says how to call it; a wrong command line says what is wrong and
// the usage, and measures nothing.
TEST(HalometerMeasure, SaysItsUsage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string suppressions = dir.filePath("run.tsan").toStdString();
    for (const char* help : {"--help", "-h", "--threshold 0.01 --help"}) {
        const Result run = RunMeasure(help, suppressions);
        EXPECT_EQ(run.status, 0) << help << run.output;
        EXPECT_EQ(run.output.rfind("usage: ", 0), 0u) << help << run.output;
        EXPECT_NE(run.output.find("--background-removal"), std::string::npos) << help << run.output;
        EXPECT_EQ(run.output.find("cannot read \""), std::string::npos) << help << run.output;
        EXPECT_EQ(run.output.find("beam found: "), std::string::npos) << help << run.output;
    }
    struct Case {
        const char* arguments;
        const char* message;
    };
    const Case wrong[] = {
        {"--bogus", "unknown option \"--bogus\""},
        {"--threshold", "--threshold takes a number from 0 to 1, not \"\""},
        {"--threshold 1.5", "--threshold takes a number from 0 to 1, not \"1.5\""},
        {"--background-removal x", "--background-removal takes a number from 0 to 1, not \"x\""},
        {"--clip-level=-0.1", "--clip-level takes a number from 0 to 1, not \"-0.1\""},
        {"a.png b.png", "more than one image file"},
    };
    for (const Case& c : wrong) {
        const Result run = RunMeasure(c.arguments, suppressions);
        ASSERT_TRUE(WIFEXITED(run.status)) << c.arguments;
        EXPECT_EQ(WEXITSTATUS(run.status), 1) << c.arguments << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << run.output;
        EXPECT_NE(run.output.find("usage: "), std::string::npos) << c.arguments << run.output;
        EXPECT_EQ(run.output.find("beam found: "), std::string::npos) << c.arguments << run.output;
    }
}

using Bytes = std::vector<unsigned char>;

void Put32(Bytes& b, std::uint32_t v, bool big) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (big ? 24 - 8 * i : 8 * i)));
}
void Put16(Bytes& b, std::uint32_t v, bool big) {
    b.push_back(static_cast<unsigned char>(big ? v >> 8 : v));
    b.push_back(static_cast<unsigned char>(big ? v : v >> 8));
}

// A PNG that states its size in its header chunk and ends there (68 bytes
// with a data chunk of 24 zero bytes and the end chunk; the CRCs are left 0).
Bytes PngClaiming(std::uint32_t width, std::uint32_t height, int bits) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Put32(b, 13, true);
    for (char c : {'I', 'H', 'D', 'R'}) b.push_back(c);
    Put32(b, width, true);
    Put32(b, height, true);
    for (int v : {bits, 0, 0, 0, 0}) b.push_back(static_cast<unsigned char>(v));
    Put32(b, 0, true);
    Put32(b, 8, true);
    for (char c : {'I', 'D', 'A', 'T'}) b.push_back(c);
    for (int i = 0; i < 8; ++i) b.push_back(0);
    Put32(b, 0, true);
    return b;
}

// A TIFF of one strip of one row whose directory states the size, in either
// byte order, width and height as LONG or SHORT.
Bytes TiffClaiming(std::uint32_t width, std::uint32_t height, bool big, bool shortSizes) {
    Bytes b;
    if (big)
        b = {'M', 'M', 0, 42};
    else
        b = {'I', 'I', 42, 0};
    Put32(b, 8, big);
    const std::uint32_t entries[][3] = {{256, 0, width}, {257, 0, height}, {258, 3, 16}, {259, 3, 1}, {262, 3, 1},
                                        {273, 4, 150},   {277, 3, 1},      {278, 4, 1},  {279, 4, 0}};
    Put16(b, 9, big);
    for (const auto& e : entries) {
        const bool size = e[0] == 256 || e[0] == 257;
        const std::uint32_t type = size ? (shortSizes ? 3 : 4) : e[1];
        Put16(b, e[0], big);
        Put16(b, type, big);
        Put32(b, 1, big);
        if (type == 3) {
            Put16(b, e[2], big);
            Put16(b, 0, big);
        } else {
            Put32(b, e[2], big);
        }
    }
    Put32(b, 0, big);
    while (b.size() < 150) b.push_back(0);
    return b;
}

std::string WriteFile(const QTemporaryDir& dir, const std::string& name, const Bytes& bytes) {
    const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
}

// Hostile headers: each file is refused with exit code 1 and a message saying
// it cannot be read, without an abort and without decoding a huge frame.
TEST(HalometerMeasure, RefusesHostileImageHeaders) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string pgmHeader = "P5\n100000 100000\n65535\n";
    struct Case {
        const char* name;
        Bytes bytes;
        bool tooLarge;  // refused from the header's stated size
    };
    const Case cases[] = {
        {"huge.png", PngClaiming(100000, 100000, 8), true},
        {"huge16.png", PngClaiming(30000, 30000, 16), true},
        {"one-past.png", PngClaiming(8193, 8192, 16), true},
        {"huge-le.tif", TiffClaiming(100000, 100000, false, false), true},
        {"huge-be.tif", TiffClaiming(100000, 100000, true, false), true},
        {"wide-short.tif", TiffClaiming(65535, 65535, false, true), true},
        // Not refused by size (2^26 pixels is allowed), but holding no pixels.
        {"largest.png", PngClaiming(8192, 8192, 16), false},
        // A format whose header the program does not read: the decoder's own
        // limit refuses it (an exception inside the decoder).
        {"huge.pgm", Bytes(pgmHeader.begin(), pgmHeader.end()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result run = Measure(WriteFile(dir, c.name, c.bytes));
        ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
        EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.output;
        EXPECT_NE(run.output.find("cannot read"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("larger than the largest measured (67108864 pixels)") != std::string::npos,
                  c.tooLarge)
            << run.output;
        EXPECT_EQ(run.output.find("beam found"), std::string::npos) << run.output;
    }
}

// A frame that was read but could not be measured is reported as such, never
// printed as a measured frame without a beam. Memory is made short by an
// address-space limit on the program, stepped through a range so that some
// limit lets the 32 MB frame be decoded and then fails the profiler's own
// allocations. Whatever a run ends with, it never claims a result it did not
// measure. (Sanitizer builds reserve terabytes of address space: skipped.)
TEST(HalometerMeasure, FrameThatCannotBeMeasuredIsAnError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "address-space limits do not apply to sanitizer builds";
#endif
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string png = dir.filePath("large.png").toStdString();
    ASSERT_TRUE(cv::imwrite(png, tavric::testing::MakeDisc(4096, 4096, 2048, 2048, 400, 3000, CV_16UC1)));
    int dropped = 0;
    bool measured = false;  // larger limits measure too
    for (int limitMb = 150; limitMb <= 600 && !measured; limitMb += 25) {
        SCOPED_TRACE(limitMb);
        // One OpenCV thread: no worker thread start fails under the limit.
        const Result run = Measure(png, "ulimit -v " + std::to_string(limitMb * 1024) + "; OPENCV_FOR_THREADS_NUM=1 ");
        // The shell reports a program killed under the limit outside its own code
        // (a library's thread start-up aborting) as 128 + the signal, and one it
        // could not start as 127: neither claims a result.
        if (!WIFEXITED(run.status)) continue;
        switch (WEXITSTATUS(run.status)) {
            case 0:
                EXPECT_NE(run.output.find("beam found: yes"), std::string::npos) << run.output;
                measured = true;
                break;
            case 1:
                EXPECT_NE(run.output.find("cannot read"), std::string::npos) << run.output;
                break;
            case 2:
                EXPECT_NE(run.output.find("cannot measure the frame (4096 x 4096)"), std::string::npos) << run.output;
                EXPECT_EQ(run.output.find("beam found"), std::string::npos) << run.output;
                ++dropped;
                break;
            default:
                break;
        }
    }
    EXPECT_GT(dropped, 0) << "no limit made the profiler drop the frame";
    EXPECT_TRUE(measured) << "no limit let the frame be measured";
}

}  // namespace
