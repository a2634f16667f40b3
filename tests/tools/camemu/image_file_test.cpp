// Hostile image files given to the emulator (--image, LoadImage): each is refused
// with "cannot read image file: <path> (...)", never by an uncaught exception, and
// one whose header declares more than 2^26 pixels is refused from its header
// before anything is decoded. The files are made here, a few bytes each.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "camemu/emulator.h"
#include "image_file.h"
#include "netns/netns_pair.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

void Put32(Bytes* b, uint32_t v, bool little = false) {
    for (int i = 0; i < 4; ++i) b->push_back(uint8_t(v >> (little ? 8 * i : 24 - 8 * i)));
}
void Put16(Bytes* b, uint16_t v, bool little = false) {
    b->push_back(uint8_t(little ? v : v >> 8));
    b->push_back(uint8_t(little ? v >> 8 : v));
}
void PutChunk(Bytes* png, const char* type, const Bytes& data) {
    Put32(png, uint32_t(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png->insert(png->end(), body.begin(), body.end());
    Put32(png, uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

// A PNG whose header claims width x height 16-bit grey pixels, with a few
// bytes of image data that do not hold them.
Bytes Png(uint32_t width, uint32_t height) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    Put32(&ihdr, width);
    Put32(&ihdr, height);
    ihdr.insert(ihdr.end(), {16, 0, 0, 0, 0});  // 16-bit grey, no interlace
    PutChunk(&png, "IHDR", ihdr);
    PutChunk(&png, "IDAT", Bytes{0x78, 0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00});
    PutChunk(&png, "IEND", {});
    return png;
}

// A classic TIFF (one strip, 16-bit grey) whose directory claims the size, in
// either byte order and with SHORT or LONG size fields.
Bytes Tiff(uint32_t width, uint32_t height, bool little, bool short_sizes) {
    Bytes t = little ? Bytes{'I', 'I', 42, 0} : Bytes{'M', 'M', 0, 42};
    Put32(&t, 8, little);
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    const uint16_t size_type = short_sizes ? 3 : 4;
    const Entry entries[] = {{256, size_type, width},
                             {257, size_type, height},
                             {258, 3, 16},
                             {259, 3, 1},
                             {262, 3, 1},
                             {273, 4, 140},
                             {277, 3, 1},
                             {278, 4, height},
                             {279, 4, 10},
                             {284, 3, 1}};
    Put16(&t, uint16_t(std::size(entries)), little);
    for (const auto& e : entries) {
        Put16(&t, e.tag, little);
        Put16(&t, e.type, little);
        Put32(&t, 1, little);
        if (e.type == 3) {  // a SHORT sits in the first two bytes of the value field
            Put16(&t, uint16_t(e.value), little);
            Put16(&t, 0, little);
        } else {
            Put32(&t, e.value, little);
        }
    }
    Put32(&t, 0, little);           // no further directory
    t.resize(t.size() + 16, 0x55);  // 16 bytes of "image data"
    return t;
}

// A BigTIFF declaring a width of 2^33 pixels (LONG8) and a height of 1.
Bytes BigTiffWide() {
    Bytes t = {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
    auto put64 = [&](uint64_t v) {
        for (int i = 0; i < 8; ++i) t.push_back(uint8_t(v >> (8 * i)));
    };
    put64(2);
    for (auto [tag, value] : {std::pair<uint16_t, uint64_t>{256, uint64_t(1) << 33}, {257, 1}}) {
        Put16(&t, tag, true);
        Put16(&t, 16, true);  // LONG8
        put64(1);
        put64(value);
    }
    put64(0);
    return t;
}

class ImageFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Nothing is expected to open a socket, but if it did it stays in here.
        std::string why;
        if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
        dir_ = fs::temp_directory_path() / ("camemu-img-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    fs::path dir_;
};

TEST_F(ImageFile, HostileFilesAreRefusedWithAClearError) {
    const std::string text = "not an image at all\n";
    struct Case {
        const char* what;
        std::string path;
        bool too_large;  // refused from the header's size
    };
    const Case cases[] = {
        {"68-byte PNG claiming 100000 x 100000", Write("huge.png", Png(100000, 100000)), true},
        {"150-byte TIFF claiming 100000 x 100000", Write("huge.tif", Tiff(100000, 100000, true, false)), true},
        {"PNG of 30000 x 30000 16-bit pixels", Write("wide.png", Png(30000, 30000)), true},
        {"PNG one row past 2^26 pixels", Write("over.png", Png(8193, 8192)), true},
        {"big-endian TIFF with SHORT sizes, 9000 x 9000", Write("be.tif", Tiff(9000, 9000, false, true)), true},
        {"BigTIFF 2^33 pixels wide", Write("big.tif", BigTiffWide()), true},
        {"PNG of exactly 2^26 pixels with broken data", Write("limit.png", Png(8192, 8192)), false},
        {"PNG of 64 x 64 with broken data", Write("small.png", Png(64, 64)), false},
        {"TIFF of 64 x 64 with broken data", Write("small.tif", Tiff(64, 64, true, true)), false},
        {"PNG without a size", Write("empty.png", Png(0, 0)), false},
        {"text file", Write("text.png", Bytes(text.begin(), text.end())), false},
        {"empty file", Write("nothing.tif", {}), false},
        {"missing file", (dir_ / "missing.png").string(), false},
    };
    ASSERT_EQ(fs::file_size(dir_ / "huge.png"), 68u);
    ASSERT_EQ(fs::file_size(dir_ / "huge.tif"), 150u);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        tavric::camemu::EmulatorConfig cfg;
        cfg.image_path = k.path;
        tavric::camemu::Emulator cam(cfg);
        std::string error;
        EXPECT_FALSE(cam.Start(&error));
        EXPECT_EQ(error.rfind("cannot read image file: " + k.path, 0), 0u) << error;
        EXPECT_EQ(error.find("2^26") != std::string::npos, k.too_large) << error;
        EXPECT_FALSE(cam.IsRunning());
    }
}

// Well-formed files decode to the samples OpenCV's own codecs write and read back:
// grey and colour, 8 and 16 bits, PNG and TIFF (strips and tiles), alpha dropped.
TEST_F(ImageFile, DecodesWhatAnotherCodecWrote) {
    const int w = 37, h = 23;  // odd sizes: no row is a multiple of a vector
    struct Case {
        const char* name;
        int type;
        std::vector<int> params;
    };
    const Case cases[] = {
        {"grey8.png", CV_8UC1, {}},
        {"grey16.png", CV_16UC1, {}},
        {"bgr8.png", CV_8UC3, {}},
        {"bgr16.png", CV_16UC3, {}},
        {"bgra8.png", CV_8UC4, {}},
        {"bgra16.png", CV_16UC4, {}},
        {"grey8.tif", CV_8UC1, {cv::IMWRITE_TIFF_COMPRESSION, 1}},
        {"grey16.tif", CV_16UC1, {cv::IMWRITE_TIFF_COMPRESSION, 5}},
        {"bgr8.tif", CV_8UC3, {}},
        {"bgr16.tif", CV_16UC3, {cv::IMWRITE_TIFF_COMPRESSION, 1}},
        {"bgra16.tif", CV_16UC4, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        cv::Mat image(h, w, k.type);
        cv::randu(image, 0, CV_MAT_DEPTH(k.type) == CV_8U ? 256 : 65536);
        const std::string path = (dir_ / k.name).string();
        ASSERT_TRUE(cv::imwrite(path, image, k.params));
        const cv::Mat expected = cv::imread(path, cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR);
        ASSERT_FALSE(expected.empty());
        cv::Mat got;
        std::string why;
        ASSERT_TRUE(tavric::camemu::ReadImageFile(path, &got, &why)) << why;
        ASSERT_EQ(got.type(), expected.type());
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0);
    }
}

// The program says so on standard error and exits with 1.
TEST_F(ImageFile, TheProgramExitsWithOneOnAHostileImage) {
    const std::string path = Write("huge.png", Png(100000, 100000));
    const std::string log = (dir_ / "stderr.txt").string();
    const std::string cmd =
        std::string("timeout 20 ") + CAMEMU_PROGRAM + " --image " + path + " 2>" + log + " >/dev/null";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 1);
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("cannot read image file: " + path), std::string::npos) << text;
}

}  // namespace
