/*
 * Maps each sample of an image through a caller's table into a new image of the same format. The
 * routines are generated from one list and differ only in a constant LutRoutine record; Map does
 * the work for all of them. It checks the table, reads samples by index through a SampleReader,
 * picks the table and entry, and writes through a SampleWriter at the same index.
 * CreateOutputImage then wraps the finished bytes. No state is kept between calls.
 */
#include "sdk/pixelops/ProcessSoftwareLUTImpl.h"

#include <Pellix/PixelFormat.h>

#include <memory>
#include <string>

#include "sdk/foundation/GenTLError.h"
#include "sdk/foundation/SdkLog.h"
#include "sdk/pixelformat/PixelFormatCodes.h"
#include "sdk/pixelops/CopyImageProperties.h"
#include "sdk/pixelops/SampleStream.h"

namespace Pellix {

namespace {

constexpr const char* kFile = "ProcessSoftwareLUTImpl";

enum class ChannelMap { One, Two, Three, Four, Yuv411, Yuv422 };

// The table of sample k: its position in the pixel, or for the luma/chroma
// layouts luma 0, Cb 1, Cr 2 where the format stores them.
unsigned TableOf(ChannelMap map, uint64_t pixelFormat, uint64_t k) {
    // Each array is one repeating group of samples in stored order, indexed by k modulo its
    // length. For k = 8 the six-sample groups give 8 % 6 = 2, which is Cb (1) in the luma-first
    // order but luma (0) in the Cb-first order.
    static constexpr unsigned kCbYYCrYY[] = {1, 0, 0, 2, 0, 0}, kYYCbYYCr[] = {0, 0, 1, 0, 0, 2};
    static constexpr unsigned kCbYCrY[] = {1, 0, 2, 0}, kYCbYCr[] = {0, 1, 0, 2};
    switch (map) {
        case ChannelMap::One:
            return 0;
        case ChannelMap::Two:
            return unsigned(k % 2);
        case ChannelMap::Three:
            return unsigned(k % 3);
        case ChannelMap::Four:
            return unsigned(k % 4);
        case ChannelMap::Yuv411:
            // Only the luma-first format is named; any other format sent to this map is read as Cb
            // first.
            return pixelFormat == PixelFormatCode::YCbCr411_8 ? kYYCbYYCr[k % 6] : kCbYYCrYY[k % 6];
        case ChannelMap::Yuv422:
            return pixelFormat == PixelFormatCode::YCbCr422_8 || pixelFormat == PixelFormatCode::YUV422_8
                       ? kYCbYCr[k % 4]
                       : kCbYCrY[k % 4];
    }
    return 0;
}

// One routine's constants. Here, same is both the length of a single table and the distance
// between tables, and a differ of 0 means the routine has no per-channel form. The text ends in an
// open bracket that Map closes after the given length.
struct LutRoutine {
    const char* function;
    SampleLayout layout;
    unsigned storedBits;
    unsigned entryBytes;
    uint32_t mask;
    ChannelMap map;
    uint64_t same, differ;
    const char* text;
};

IImage* Map(const LutRoutine& r, IImage* image, const uint8_t* lut, size_t lutLength) {
    if (!lut) ThrowOwnCheck(ExceptionClass::InvalidArgument, "LUT is null", kFile, r.function, __LINE__);
    // The test for a differ of 0 matters: without it an empty table would match that 0 and be
    // accepted by a single-table routine.
    if (lutLength != r.same && (r.differ == 0 || lutLength != r.differ))
        ThrowOwnCheck(ExceptionClass::InvalidArgument, r.text + std::to_string(lutLength) + " input)", kFile,
                      r.function, __LINE__);
    const bool perChannel = lutLength != r.same;
    const uint64_t pixelFormat = image->GetPixelFormat();
    const uint64_t length = ProcessSoftwareLUTImpl::OutputLength(image);
    // Counts samples, not pixels: 640 x 480 at 24 bits per pixel with 8-bit samples is 921600. At
    // 12 bits per pixel, four pixels hold six samples.
    const uint64_t samples = image->GetWidth() * image->GetHeight() * image->GetBitsPerPixel() / r.storedBits;
    auto out = std::make_unique<uint8_t[]>(length);  // zeroed: packed entries are OR-ed in
    const SampleReader in{r.layout, image->GetData(), image->GetBufferSize()};
    const SampleWriter to{r.layout, out.get(), length};
    for (uint64_t k = 0; k < samples; ++k) {
        const uint64_t table = perChannel ? TableOf(r.map, pixelFormat, k) : 0;
        // The mask keeps the index inside one table, since same equals (mask + 1) x entry bytes.
        // With three 8-bit channels, k = 4 and a sample of 10 select table 1 and byte 256 + 10 =
        // 266. A change to the mask or entry size must change same too.
        const uint8_t* e = lut + table * r.same + uint64_t(in[k] & r.mask) * r.entryBytes;
        // Entries are put together byte by byte, low byte first, so the table needs no alignment:
        // 0x34, 0x12 becomes 0x1234.
        uint32_t entry = e[0];
        if (r.entryBytes > 1) entry |= uint32_t(e[1]) << 8;
        if (r.entryBytes > 2) entry |= uint32_t(e[2]) << 16;
        to.Put(k, entry);
    }
    Image* result = ProcessSoftwareLUTImpl::CreateOutputImage(image, out.get());
    // The buffer is let go only once the image exists; if creating it throws, the pointer still
    // frees the bytes.
    out.release();
    return result;
}

}  // namespace

uint64_t ProcessSoftwareLUTImpl::OutputLength(IImage* image) {
    // Dividing last keeps packed depths exact: 4 x 2 at 12 bits is 96 / 8 = 12 bytes, while 12 / 8
    // taken first would give 1 per pixel.
    return image->GetHeight() * image->GetWidth() * image->GetBitsPerPixel() / 8;
}

Image* ProcessSoftwareLUTImpl::CreateOutputImage(IImage* image, uint8_t* data) {
    auto result = std::make_unique<Image>();
    CopyImageProperties(image, result.get(), image->GetPixelFormat(), data, OutputLength(image), image->GetWidth(),
                        image->GetHeight());
    return result.release();
}

#define PELLIX_LUT_ROUTINE(name, layout, bits, entry, mask, channels, same, differ, text)                      \
    IImage* ProcessSoftwareLUTImpl::ProcessSoftwareLUT_##name(IImage* image, uint8_t* lut, size_t lutLength) { \
        static const LutRoutine r{"Pellix::ProcessSoftwareLUTImpl::ProcessSoftwareLUT_" #name,                 \
                                  SampleLayout::layout,                                                        \
                                  bits,                                                                        \
                                  entry,                                                                       \
                                  mask,                                                                        \
                                  ChannelMap::channels,                                                        \
                                  same,                                                                        \
                                  differ,                                                                      \
                                  text};                                                                       \
        return Map(r, image, lut, lutLength);                                                                  \
    }
PELLIX_LUT_ROUTINES(PELLIX_LUT_ROUTINE)
#undef PELLIX_LUT_ROUTINE

IImage* ProcessSoftwareLUTImpl::ProcessSoftwareLUT_NoImpl(IImage* image) {
    const std::string name = GetPixelFormatName(static_cast<uint32_t>(image->GetPixelFormat()));
    // Only the log names the format; the exception's text does not.
    LogWarning(("Process software LUT attempted but unavailable on pixel format " + name).c_str());
    ThrowOwnCheck(ExceptionClass::InvalidArgument, "Process software LUT not available", kFile,
                  "Pellix::ProcessSoftwareLUTImpl::ProcessSoftwareLUT_NoImpl", __LINE__);
}

}  // namespace Pellix
