/*
 * Converts an image to one byte per sample by multiplying each sample by a power-of-two gain and
 * clamping at 255. The routines generated from the header's table supply layout, depth and sample
 * count to Scale, which reads through a SampleReader and fills a new buffer. CreateOutputImage
 * then wraps that buffer in the resulting Image.
 */
#include "sdk/pixelops/SelectBitsAndScaleImpl.h"

#include <Pellix/PixelFormat.h>

#include <cmath>
#include <memory>
#include <string>

#include "sdk/foundation/GenTLError.h"
#include "sdk/foundation/SdkLog.h"
#include "sdk/pixelformat/PixelFormatCodes.h"
#include "sdk/pixelops/CopyImageProperties.h"
#include "sdk/pixelops/SampleStream.h"

namespace Pellix {

namespace {

uint8_t Scaled(uint32_t v, double f) {
    const double p = v * f;
    // A zero sample times an infinite gain is NaN; converting that, or a value too large for
    // uint8_t, would be undefined, so both are settled before the cast.
    if (std::isnan(p)) return 0;
    return p > 255 ? 255 : uint8_t(p);
}

IImage* Scale(IImage* image, double scale, uint64_t outputFormat, SampleLayout layout, int depth, uint64_t num,
              uint64_t den) {
    // Multiplying before dividing makes a 3/2 ratio give 6 samples for 4 pixels and 7 for 5.
    const uint64_t pixels = image->GetWidth() * image->GetHeight();
    // 0 per pixel: every byte of the image, whatever it holds per pixel.
    const uint64_t n = num == 0 ? pixels * (image->GetBitsPerPixel() / 8) : pixels * num / den;
    // Depth 12 and scale 0 give f = 1/16, so 2048 becomes 128; scale 1 gives 1/8, and 2048 clamps
    // to 255.
    const double f = std::pow(2.0, 7.0 - (double(depth - 1) - scale));
    auto out = std::make_unique<uint8_t[]>(n);
    const SampleReader in{layout, image->GetData(), image->GetBufferSize()};
    for (uint64_t k = 0; k < n; ++k) out[k] = Scaled(in[k], f);
    Image* result = SelectBitsAndScaleImpl::CreateOutputImage(image, outputFormat, n, out.get());
    // The image owns the buffer by now; keeping it here too would delete it twice.
    out.release();
    return result;
}

}  // namespace

Image* SelectBitsAndScaleImpl::CreateOutputImage(IImage* image, uint64_t outputFormat, uint64_t n, uint8_t* data) {
    auto result = std::make_unique<Image>();
    CopyImageProperties(image, result.get(), outputFormat, data, n, image->GetWidth(), image->GetHeight());
    return result.release();
}

// A nonzero fixed format overrides the caller's outputFormat, and the size_t argument is ignored.
#define PELLIX_SCALE_ROUTINE(name, layout, depth, num, den, fixed)                                                   \
    IImage* SelectBitsAndScaleImpl::SelectBitsAndScale_##name(IImage* image, size_t, double scale,                   \
                                                              uint64_t outputFormat) {                               \
        return Scale(image, scale, (fixed) ? uint64_t(fixed) : outputFormat, SampleLayout::layout, depth, num, den); \
    }
PELLIX_SCALE_ROUTINES(PELLIX_SCALE_ROUTINE)
#undef PELLIX_SCALE_ROUTINE

IImage* SelectBitsAndScaleImpl::SelectBitsAndScale_NoImpl(IImage* image) {
    const std::string name = GetPixelFormatName(static_cast<uint32_t>(image->GetPixelFormat()));
    LogWarning(("Bit selection attempted but unavailable on pixel format " + name).c_str());
    ThrowOwnCheck(ExceptionClass::InvalidArgument, "Bit selection not available", "SelectBitsAndScaleImpl",
                  "Pellix::SelectBitsAndScaleImpl::SelectBitsAndScale_NoImpl", __LINE__);
}

}  // namespace Pellix
