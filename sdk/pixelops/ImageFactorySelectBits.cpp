/*
 * Reduces samples to an 8-bit window by looking up the source format in one rule table and running
 * the routine for that rule's layout. The driver first calls Len, Height, Width and PixelFormat to
 * build the result, then the handler of the format, and each handler generated at the end forwards
 * to Select. Len, PixelFormat and Select read the same table, which keeps a result's size, format
 * and routine in step.
 */
#include "sdk/pixelops/ImageFactorySelectBits.h"

#include <Pellix/PixelFormat.h>

#include <optional>
#include <string>

#include "sdk/foundation/GenTLError.h"
#include "sdk/image/ImageFactoryChecks.h"
#include "sdk/pixelformat/PixelFormatCodes.h"
#include "sdk/pixelops/RuleLookup.h"
#include "sdk/pixelops/SelectBitsRoutines.h"
#include "sdk/pixelops/SelectBitsRules.h"

namespace Pellix {

namespace {

constexpr const char* kFile = "ImageFactorySelectBits";

struct Rule {
    uint32_t source;
    uint32_t result;
    SelectBitsLayout layout;
};

constexpr Rule kRules[] = {
#define PELLIX_SELECT_BITS_RULE(source, result, layout) \
    {PixelFormatCode::source, PixelFormatCode::result, SelectBitsLayout::layout},
    PELLIX_SELECT_BITS_RULES(PELLIX_SELECT_BITS_RULE)
#undef PELLIX_SELECT_BITS_RULE
};

const Rule& RuleOf(uint64_t pixelFormat, const char* function) {
    return FindRule(kRules, pixelFormat, kFile, function);
}

}  // namespace

ImageFactorySelectBits::ImageFactorySelectBits(uint64_t bits, int32_t offset) : bits_(bits), offset_(offset) {}

ImageFactorySelectBits::ImageFactorySelectBits(uint8_t* destination, size_t destinationLength, uint64_t bits,
                                               int32_t offset)
    : PixelFormatContractSelection(destination, destinationLength), bits_(bits), offset_(offset) {}

ImageFactorySelectBits::~ImageFactorySelectBits() = default;

const char* ImageFactorySelectBits::AlgorithmName() { return "select bits"; }

uint64_t ImageFactorySelectBits::Len(IImage* source) {
    const Rule& rule = RuleOf(source->GetPixelFormat(), "ImageFactorySelectBits::Len");
    // Bits 16 to 23 of the format code hold the bits per pixel: 0x01080001 gives 8, so 640 x 480
    // needs 307200 bytes. The division comes last so that depths that are not whole bytes are not
    // cut early.
    return source->GetWidth() * source->GetHeight() * ((rule.result >> 16) & 0xFF) / 8;
}

uint64_t ImageFactorySelectBits::PixelFormat(IImage* source) {
    return RuleOf(source->GetPixelFormat(), "ImageFactorySelectBits::PixelFormat").result;
}

uint64_t ImageFactorySelectBits::Width(IImage* source) { return source->GetWidth(); }
uint64_t ImageFactorySelectBits::Height(IImage* source) { return source->GetHeight(); }

void ImageFactorySelectBits::Select(uint32_t pixelFormat, const char* handler, IImage* source, IImage* result) {
    const std::string function = std::string("ImageFactorySelectBits::") + handler;
    const Rule& rule = RuleOf(pixelFormat, function.c_str());
    // This leaves before the offset is looked at, so an unsupported format is reported as such
    // even when the offset is also out of range.
    if (rule.layout == SelectBitsLayout::None) return implNone(source, result);
    // The limit depends on the layout, so it can only be tested once the rule is known. A Copy
    // layout accepts any offset.
    if (rule.layout != SelectBitsLayout::Copy && (offset_ < 0 || offset_ > MaxSelectBitsOffset(rule.layout)))
        ThrowOwnCheck(ExceptionClass::OutOfRange,
                      "bit offset " + std::to_string(offset_) + " out of range for " + GetPixelFormatName(pixelFormat),
                      kFile, function.c_str(), __LINE__);
    const uint64_t width = source->GetWidth(), height = source->GetHeight();
    const std::optional<uint64_t> needed = ExpectedImageLength(width, height, pixelFormat);
    const uint64_t available = source->GetBufferSize();
    if (!needed || available < *needed)
        ThrowOwnCheck(ExceptionClass::OutOfRange, "invalid pixel format", kFile, function.c_str(), __LINE__);
    // Len is passed instead of the result's own size, because in shallow mode that size is the
    // whole destination, which may be longer.
    SelectBits(rule.layout, source->GetData(), available, const_cast<uint8_t*>(result->GetData()), Len(source),
               offset_);
}

#define PELLIX_SELECT_BITS_HANDLER(name)                                      \
    void ImageFactorySelectBits::impl##name(IImage* source, IImage* result) { \
        Select(PixelFormatCode::name, "impl" #name, source, result);          \
    }
PELLIX_CONTRACT_FORMATS(PELLIX_SELECT_BITS_HANDLER)
#undef PELLIX_SELECT_BITS_HANDLER

}  // namespace Pellix
