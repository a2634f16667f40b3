/*
 * Collects the caller's buffer and geometry together with the source's remaining values in one
 * ImageValues, then hands it to the result in a single call.
 */
#include "sdk/pixelops/CopyImageProperties.h"

namespace Pellix {

void CopyImageProperties(IImage* source, Image* result, uint64_t pixelFormat, uint8_t* data, uint64_t length,
                         uint64_t width, uint64_t height) {
    ImageValues v;
    v.data = data;
    v.length = length;
    v.width = width;
    v.height = height;
    v.pixelFormat = pixelFormat;
    v.offsetX = source->GetOffsetX();
    v.offsetY = source->GetOffsetY();
    v.paddingX = source->GetPaddingX();
    v.paddingY = source->GetPaddingY();
    v.pixelEndianness = source->GetPixelEndianness();
    v.timestamp = source->GetTimestamp();
    v.customBufferInfo = source->GetCustomBufferInfo();
    v.frameId = source->GetFrameId();
    v.isIncomplete = source->IsIncomplete();
    v.imagePresent = source->IsImagePresent();
    v.dataLargerThanBuffer = source->IsDataLargerThanBuffer();
    // Comes after every query of the source, so a query that raises leaves the result without a
    // partial set of values.
    result->SetValues(v);
}

}  // namespace Pellix
