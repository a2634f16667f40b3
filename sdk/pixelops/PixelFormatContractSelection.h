#pragma once
// PixelFormatContractSelection: the driver of every pixel-format contract. It
// makes the result image (new owned pixels, or over the caller's destination in
// shallow mode), runs the handler for the source's exact 64-bit pixel format, and
// frees what it made when anything fails.
//
// Result image: a Pellix::Image of the contract's width, height and format; its
// three sizes are Len (Process) or the whole destination length (Shallow); the
// source's offsets, paddings, endianness, time stamp, custom information, frame id
// and incomplete, image-present and larger-than-buffer flags; payload type 1, no
// chunk data, no buffer handle. It belongs to the caller (ImageFactory::Destroy).
//
// Failures (source "ImageFactoryInternal"): InvalidArgumentException "Image is
// null" (Process), "Unexpected pixel format" for a format without a handler,
// "<AlgorithmName> algorithm not available for pixel format <name>" (implNone);
// AccessException "insufficient buffer" for a destination shorter than Len. The
// contract's own and its handlers' exceptions pass unchanged; a failed run leaves
// no result (a shallow run may have written part of the destination).
// Threads: no lock, no shared state.

#include <cstddef>
#include <cstdint>

#include "sdk/image/Image.h"
#include "sdk/pixelops/IPixelFormatContract.h"

namespace Pellix {

class PixelFormatContractSelection : public IPixelFormatContract {
public:
    PixelFormatContractSelection() = default;
    // Shallow mode: results are written to `destination`, which the caller owns.
    PixelFormatContractSelection(uint8_t* destination, size_t destinationLength);
    ~PixelFormatContractSelection() override;

    IImage* Process(IImage* source);
    IImage* Shallow(IImage* source);
    Image* createImage(IImage* source);
    Image* createShallow(IImage* source, uint8_t* buffer, uint64_t length);
    void implNone(IImage* source, IImage* result) override;

protected:
    uint8_t* destination_ = nullptr;
    size_t destinationLength_ = 0;

private:
    // Calls the handler of the format; false when it has none.
    bool RunHandler(uint64_t pixelFormat, IImage* source, IImage* result);
};

}  // namespace Pellix
