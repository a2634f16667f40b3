// The 4:2:2 converters against a real peer: Debian's ffmpeg decodes what
// toUYV422/toYUV422 make of a smooth colour image, and fromUYV422/fromYUV422
// decode what ffmpeg makes of it, each within 4 of the original per channel, as
// BT.601 studio range (the bt470bg matrix, tv range). Decoding with the wrong
// byte order or the full-range matrix misses by far more, so the check can fail.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sdk/convert/FromFormat.h"
#include "sdk/convert/ToFormat.h"
#include "sdk/image/SdkInitialized.h"
#include "tests/support/scoped_work_dir.h"

namespace Pellix::Conversion {
namespace {

using tavric::testing::ReadFile;
using tavric::testing::WriteFile;

constexpr uint32_t kWidth = 64, kHeight = 32;
constexpr uint64_t kPixels = uint64_t(kWidth) * kHeight;
const std::string kSize = std::to_string(kWidth) + "x" + std::to_string(kHeight);
const std::string kFlags = " -sws_flags accurate_rnd+bitexact+full_chroma_int ";

// B, G and R change slowly across the image and reach both ends of their range.
std::string SmoothBgr() {
    std::string bgr;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            bgr.push_back(char(x * 4));
            bgr.push_back(char(y * 8));
            bgr.push_back(char(255 - x * 2 - y * 4));
        }
    return bgr;
}

std::string ToBgra(const std::string& bgr) {
    std::string bgra;
    for (size_t i = 0; i < bgr.size(); i += 3) bgra += bgr.substr(i, 3) + '\0';
    return bgra;
}

int MaxError(const std::string& bgr, const std::string& other, size_t otherStride) {
    if (other.size() != bgr.size() / 3 * otherStride) return 256;
    int worst = 0;
    for (size_t i = 0; i < bgr.size() / 3; ++i)
        for (size_t c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(int(uint8_t(bgr[3 * i + c])) - int(uint8_t(other[otherStride * i + c]))));
    return worst;
}

bool RunFfmpeg(const std::string& args) { return std::system(("ffmpeg -nostdin -v error -y " + args).c_str()) == 0; }

// ffmpeg's decoding of a 4:2:2 file to bgr24, read as `format` in `range`.
std::string Decoded(const std::string& file, const char* format, const char* range) {
    const bool ok =
        RunFfmpeg("-f rawvideo -pix_fmt " + std::string(format) + " -s " + kSize + " -color_range " + range +
                  " -colorspace bt470bg -i " + file + kFlags + "-f rawvideo -pix_fmt bgr24 decoded.bgr");
    return ok ? ReadFile("decoded.bgr") : std::string();
}

class FfmpegPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
        ASSERT_TRUE(dir_.Ok());
        SetSdkInitialized();
    }
    void TearDown() override { ClearSdkInitialized(); }
    tavric::testing::ScopedWorkDir dir_;
};

struct Order {
    const char* format;   // ffmpeg's name
    const char* swapped;  // the other byte order
    void (*to)(const uint8_t*, uint8_t*, uint32_t, uint32_t);
    void (*from)(const uint8_t*, uint8_t*, uint32_t, uint32_t);
};
const Order kOrders[] = {{"uyvy422", "yuyv422", toUYV422, fromUYV422}, {"yuyv422", "uyvy422", toYUV422, fromYUV422}};

TEST_F(FfmpegPeer, DecodesOurs) {
    const std::string bgr = SmoothBgr(), bgra = ToBgra(bgr);
    for (const Order& o : kOrders) {
        std::string ours(2 * kPixels, '\0');
        o.to(reinterpret_cast<const uint8_t*>(bgra.data()), reinterpret_cast<uint8_t*>(ours.data()), kWidth, kHeight);
        WriteFile("ours.yuv", ours);
        EXPECT_LE(MaxError(bgr, Decoded("ours.yuv", o.format, "tv"), 3), 4) << o.format;
        EXPECT_GT(MaxError(bgr, Decoded("ours.yuv", o.swapped, "tv"), 3), 4) << o.format << " read swapped";
        EXPECT_GT(MaxError(bgr, Decoded("ours.yuv", o.format, "pc"), 3), 4) << o.format << " read full range";
    }
}

TEST_F(FfmpegPeer, WeDecodeTheirs) {
    const std::string bgr = SmoothBgr();
    WriteFile("original.bgr", bgr);
    for (const Order& o : kOrders) {
        ASSERT_TRUE(RunFfmpeg("-f rawvideo -pix_fmt bgr24 -s " + kSize +
                              " -i original.bgr -color_range tv -colorspace bt470bg" + kFlags +
                              "-f rawvideo -pix_fmt " + o.format + " theirs.yuv"));
        const std::string theirs = ReadFile("theirs.yuv");
        ASSERT_EQ(theirs.size(), 2 * kPixels);
        std::string bgra(4 * kPixels, '\x5A');
        o.from(reinterpret_cast<const uint8_t*>(theirs.data()), reinterpret_cast<uint8_t*>(bgra.data()), kWidth,
               kHeight);
        EXPECT_LE(MaxError(bgr, bgra, 4), 4) << o.format;
        const Order& other = &o == &kOrders[0] ? kOrders[1] : kOrders[0];
        other.from(reinterpret_cast<const uint8_t*>(theirs.data()), reinterpret_cast<uint8_t*>(bgra.data()), kWidth,
                   kHeight);
        EXPECT_GT(MaxError(bgr, bgra, 4), 4) << o.format << " read swapped";
    }
}

}  // namespace
}  // namespace Pellix::Conversion
