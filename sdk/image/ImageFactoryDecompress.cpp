// The image factory's decompression of QOI frames into plain images.
#include <Pellix/ImageFactory.h>
#include <Pellix/PixelFormat.h>

#include <memory>

#include "sdk/foundation/GenTLError.h"
#include "sdk/image/Image.h"
#include "sdk/image/ImageFactoryChecks.h"
#include "sdk/image/QoiDecoder.h"

namespace Pellix {

namespace {

struct FormatPair {
    uint64_t compressed;
    uint64_t plain;
};

constexpr FormatPair kPlainFormats[] = {
    {0x81080A00, 0x01080001},  // QOI_Mono8 -> Mono8
    {0x81080B00, 0x01080008},  // QOI_BayerGR8 -> BayerGR8
    {0x81080B01, 0x01080009},  // QOI_BayerRG8 -> BayerRG8
    {0x81080B02, 0x0108000A},  // QOI_BayerGB8 -> BayerGB8
    {0x81080B03, 0x0108000B},  // QOI_BayerBG8 -> BayerBG8
    {0x82180A01, 0x02180014},  // QOI_RGB8 -> RGB8
    {0x82180A02, 0x02180015},  // QOI_BGR8 -> BGR8
    {0x82180A03, 0x0218005B},  // QOI_YCbCr8 -> YCbCr8
    {0x82180A04, 0x0218003A},  // QOI_YCbCr8_CbYCr -> YCbCr8_CbYCr
};

constexpr const char* kDecompress = PELLIX_ANONYMOUS_FUNCTION("QOIDecompressImage");

[[noreturn]] void Fail(const char* text, const char* function, int line) {
    ThrowOwnCheck(ExceptionClass::Runtime, text, kImageFactoryFile, function, line);
}

const FormatPair* FindCompressed(uint64_t pixelFormat) {
    for (const FormatPair& f : kPlainFormats)
        if (f.compressed == pixelFormat) return &f;
    return nullptr;
}

uint64_t UncompressedPixelFormat(uint64_t compressed) {
    const FormatPair* f = FindCompressed(compressed);
    if (!f)
        Fail("QOI decode error -- unsupported source pixel format!",
             PELLIX_ANONYMOUS_FUNCTION("UncompressedPixelFormat"), __LINE__);
    return f->plain;
}

// The new image takes the decoded pixels over; its values are the frame's size and
// the source's time stamp and frame id, so it never asks the producer.
Image* CreateDecompressedImage(std::unique_ptr<uint8_t[]> pixels, const QoiDescription& d, uint64_t plain,
                               ICompressedImage* source) {
    auto image = std::make_unique<Image>();
    ImageValues values;
    values.length = uint64_t(d.width) * d.height * d.channels;
    values.width = d.width;
    values.height = d.height;
    values.pixelFormat = plain;
    values.timestamp = source->GetTimestamp();
    values.frameId = source->GetFrameId();
    values.data = pixels.get();
    image->SetValues(values);
    pixels.release();
    return image.release();
}

Image* QOIDecompressImage(ICompressedImage* source) {
    const uint64_t size = source->GetSizeFilled();
    if (size < 4) Fail("QOI decode error -- buffer size too small!", kDecompress, __LINE__);
    const uint8_t* data = source->GetData();
    if (!(data[0] == 'q' && data[1] == 'o' && data[2] == 'i' && data[3] == 'f'))
        Fail("QOI decode error -- no QOI magic!", kDecompress, __LINE__);
    QoiDescription description;
    const int32_t length = static_cast<int32_t>(size);
    // The stream's own channel count is the request; below 22 bytes both refuse.
    const int32_t channels = size > 12 ? data[12] : 0;
    std::unique_ptr<uint8_t[]> pixels = QoiDecode(data, length, &description, channels);
    if (!pixels) pixels = QoiDecodeMono(data, length, &description, channels);
    if (!pixels) Fail("QOI decode error!", kDecompress, __LINE__);
    const uint64_t plain = UncompressedPixelFormat(source->GetPixelFormat());
    // A frame of fewer channels than its format would be an image shorter than its
    // width, height and format promise.
    const uint64_t decoded = uint64_t(description.width) * description.height * description.channels;
    if (decoded < *ExpectedImageLength(description.width, description.height, plain))
        Fail("QOI decode error!", kDecompress, __LINE__);
    try {
        return CreateDecompressedImage(std::move(pixels), description, plain, source);
    } catch (...) {
        Fail("QOI decode error -- create image failed!", kDecompress, __LINE__);
    }
}

}  // namespace

IImage* ImageFactory::DecompressImage(ICompressedImage* image) {
    constexpr const char* kFunction = "Pellix::ImageFactory::DecompressImage";
    CheckInit(kFunction);
    CheckParam(image, kFunction);
    if (!FindCompressed(image->GetPixelFormat())) Fail("Buffer provided is not of type QOI", kFunction, __LINE__);
    if (image->IsIncomplete()) Fail("Buffer provided is incomplete", kFunction, __LINE__);
    return QOIDecompressImage(image);
}

}  // namespace Pellix
