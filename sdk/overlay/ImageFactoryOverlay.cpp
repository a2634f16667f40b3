// The image factory's overlay exports: the overlay information's creation and
// destruction, and the colour of a colour camera's image projected onto every
// point of a 3-D image.
#include <Pellix/ImageFactory.h>
#include <Pellix/OverlayInfo.h>

#include <opencv2/calib3d.hpp>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "sdk/foundation/GenTLError.h"
#include "sdk/image/ImageFactoryChecks.h"
#include "sdk/overlay/OverlayInfoBody.h"

namespace Pellix {

namespace {

// Bits 16 to 23 give the stored pixel size: 0x18 is 24 bits for the result, 0x40 is 64 bits, four
// 16-bit values a point.
constexpr uint64_t kRgb8 = 0x02180014, kCoord3dAbcy16 = 0x82400403;

[[noreturn]] void Refuse(const char* text, const char* function, int line) {
    ThrowOwnCheck(ExceptionClass::InvalidArgument, text, kImageFactoryFile, function, line);
}

// The colour image as RGB8 bytes.
std::vector<uint8_t> ColourBytes(IImage* colour, uint64_t* width, uint64_t* height) {
    IImage* rgb = ImageFactory::Convert(colour, kRgb8, BayerCfaInterpolation);
    // Convert hands over a new image, so the holder destroys it on return and also when building
    // the vector throws.
    std::unique_ptr<IImage, void (*)(IImage*)> hold(rgb, ImageFactory::Destroy);
    *width = rgb->GetWidth();
    *height = rgb->GetHeight();
    return std::vector<uint8_t>(rgb->GetData(), rgb->GetData() + *width * *height * 3);
}

// Nearest integer, halves away from zero; nothing for a position that is not finite
// or lies far outside any image.
std::optional<int64_t> Rounded(float v) {
    // The test precedes the cast because converting a NaN or a value beyond int64_t is undefined
    // behaviour. For finite input, 2.5 gives 3, -0.5 gives -1, and -0.4 gives 0, which still
    // counts as inside the image.
    if (!std::isfinite(v) || std::fabs(v) > 1e15f) return std::nullopt;
    return int64_t(std::round(double(v)));
}

}  // namespace

OverlayInfo* ImageFactory::CreateOverlayInfo(IDevice* colourDevice, IDevice* depthDevice) {
    constexpr const char* kFunction = "Pellix::ImageFactory::CreateOverlayInfo";
    CheckInit(kFunction);
    // SetDevicesAndLoad repeats this check under its own name; checking here first makes the
    // exception name the factory function.
    CheckOverlayDevices(colourDevice, depthDevice, kFunction);
    return new OverlayInfo(colourDevice, depthDevice);
}

void ImageFactory::DestroyOverlayInfo(OverlayInfo* info) {
    constexpr const char* kFunction = "Pellix::ImageFactory::DestroyOverlayInfo";
    CheckInit(kFunction);
    if (!info) Refuse("Overlay info is null", kFunction, __LINE__);
    delete info;
}

// Index k ties the stages together: point k, its projection and output pixel k belong to the same
// 3-D pixel, so no stage may drop or reorder entries.
IImage* ImageFactory::Overlay(IImage* depthImage, IImage* colourImage, OverlayInfo* info) {
    constexpr const char* kFunction = "Pellix::ImageFactory::Overlay";
    CheckInit(kFunction);
    if (!depthImage) Refuse("Depth image is null when overlaying image", kFunction, __LINE__);
    if (!colourImage) Refuse("RGB image is null when overlaying image", kFunction, __LINE__);
    if (!info) Refuse("Overlay info is null", kFunction, __LINE__);

    const uint64_t width = depthImage->GetWidth(), height = depthImage->GetHeight();
    // A format other than the four-value one is read as three values a point.
    const uint64_t values = depthImage->GetPixelFormat() == kCoord3dAbcy16 ? 4 : 3;
    uint64_t count = 0, needed = 0;
    // A wrapped product would pass the size test and let the loop read past the buffer. For
    // example, 640 x 480 points of three values need 307200 x 6 = 1843200 bytes.
    if (__builtin_mul_overflow(width, height, &count) || __builtin_mul_overflow(count, values * 2, &needed) ||
        depthImage->GetBufferSize() < needed)
        Refuse("Depth image holds fewer values than its size needs", kFunction, __LINE__);
    // Both binnings are divisors in the colour lookup.
    const uint64_t binH = info->GetBinningHorizointal(), binV = info->GetBinningVertical();
    if (binH == 0 || binV == 0) Refuse("Colour camera binning is 0", kFunction, __LINE__);

    const cv::Matx33d camera(info->GetFocalLengthX(), 0, info->GetOpticalCenterX(), 0, info->GetFocalLengthY(),
                             info->GetOpticalCenterY(), 0, 0, 1);
    const std::vector<double> distortion = info->GetLensDistortionValues();
    const std::vector<double> rotation = info->GetRotationValues(), translation = info->GetTranslationValues();
    const double s = info->GetScale(), oA = info->GetCoordinateOffsetA(), oB = info->GetCoordinateOffsetB(),
                 oC = info->GetCoordinateOffsetC();

    std::vector<cv::Point3f> points(count);
    const uint8_t* raw = depthImage->GetData();
    for (uint64_t k = 0; k < count; ++k) {
        uint16_t v[3];
        // Six bytes are copied, so a fourth value is stepped over unread; memcpy also avoids
        // assuming that the buffer is aligned for uint16_t.
        std::memcpy(v, raw + k * values * 2, sizeof v);
        points[k] = cv::Point3f(float(v[0] * s + oA), float(v[1] * s + oB), float(v[2] * s + oC));
    }
    uint64_t colourWidth = 0, colourHeight = 0;
    const std::vector<uint8_t> colour = ColourBytes(colourImage, &colourWidth, &colourHeight);

    std::vector<cv::Point2f> projected;
    // OpenCV takes the rotation as an axis-angle vector and applies its rational model when given
    // eight distortion values. Without points, projected stays empty and the loop below does
    // nothing.
    if (count) cv::projectPoints(points, rotation, translation, camera, distortion, projected, cv::noArray(), 0);
    // Pixels no colour reaches stay black.
    std::vector<uint8_t> out(count * 3, 0);
    for (uint64_t k = 0; k < projected.size(); ++k) {
        const std::optional<int64_t> rx = Rounded(projected[k].x), ry = Rounded(projected[k].y);
        // Negative positions must go before the conversion to uint64_t, which would wrap them to
        // huge values.
        if (!rx || !ry || *rx < 0 || *ry < 0) continue;
        // Integer division maps binH projected columns onto one image column: with binning 2, x =
        // 101.4 rounds to 101 and gives column 50.
        const uint64_t col = uint64_t(*rx) / binH, row = uint64_t(*ry) / binV;
        if (row < 1 || row >= colourHeight || col < 1 || col >= colourWidth) continue;
        // Both images are tightly packed RGB8: in a 640-wide colour image, row 2, column 5 starts
        // at byte (2 x 640 + 5) x 3 = 3855.
        std::memcpy(&out[k * 3], &colour[(row * colourWidth + col) * 3], 3);
    }
    // Create copies the bytes, so the local vector may go; the caller destroys the image.
    return Create(out.data(), out.size(), width, height, kRgb8);
}

}  // namespace Pellix
