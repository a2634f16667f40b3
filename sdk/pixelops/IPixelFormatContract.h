#pragma once
// IPixelFormatContract: one image-factory operation (convert, select bits,
// deinterleave channels) as a contract. For a source image it tells what the
// result is (byte length, pixel format, width, height) and holds one handler per
// source format of ContractFormats.h, in that order, each reading the source's
// pixels and writing the result's. A format the operation does not support goes to
// implNone. PixelFormatContractSelection runs a contract.
//
// Ownership: a contract owns nothing and lives on the stack of one export call.
// Threads: one call at a time per contract object.

#include <Pellix/IImage.h>

#include <cstdint>

#include "sdk/pixelops/ContractFormats.h"

namespace Pellix {

class IPixelFormatContract {
public:
    virtual uint64_t Len(IImage* source) = 0;
    virtual uint64_t PixelFormat(IImage* source) = 0;
    virtual uint64_t Width(IImage* source) = 0;
    virtual uint64_t Height(IImage* source) = 0;

#define PELLIX_CONTRACT_HANDLER(name) virtual void impl##name(IImage* source, IImage* result) = 0;
    PELLIX_CONTRACT_FORMATS(PELLIX_CONTRACT_HANDLER)
#undef PELLIX_CONTRACT_HANDLER

    virtual ~IPixelFormatContract() = default;
    // The operation's name in messages ("select bits").
    virtual const char* AlgorithmName() = 0;
    // Raises the operation's "not available" failure for the source's format.
    virtual void implNone(IImage* source, IImage* result) = 0;
};

// In a contract's class: declares every handler as an override.
#define PELLIX_CONTRACT_HANDLER_OVERRIDE(name) void impl##name(IImage* source, IImage* result) override;

}  // namespace Pellix
