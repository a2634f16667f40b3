#pragma once
// The conversion entry: every conversion of the SDK is one `convert` call, which
// holds ConversionMutex from start to end, starts the image primitives once, and
// takes the first road that fits (source format, target format):
//   1. equal formats (all 64 bits): width x height x bits / 8 bytes copied;
//   2. target BGRa8: fromPixelFormat into the destination;
//   3. a direct converter of the two maps (FindDirectConverter), up to 16 bits a
//      sample from source to target;
//   4. through a temporary BGRa8 image: fromPixelFormat, then toPixelFormat.
// The destination is the contract's result image: the source's size, its bytes
// ready (owned or the caller's).
//
// Failures (file "ImageFactoryConvert", function "convert"): RuntimeException
// "Error initializing conversion engine" when the primitives do not start (the next
// call tries again); before any byte is read or written, InvalidArgumentException
// "Image of <w> x <h> pixels is too large to convert" from 2^29 pixels on (their
// BGRa8 image would not fit 31 bits) and OutOfRangeException "invalid pixel format"
// for a source whose buffer is shorter than its width, height and format need.
// The roads' own LogicalErrorException and the converters' RuntimeException pass
// through, the temporary image freed once.
// Threads: any; conversions of the process run one after the other.

#include <Pellix/BayerAlgorithm.h>
#include <Pellix/IImage.h>

#include <cstdint>

#include "sdk/image/Image.h"

namespace Pellix::Conversion {

void convert(IImage* source, Image* destination, uint64_t target, _EBayerAlgorithm algorithm);

// Runs the direct converter of (source, target) and is true, or is false without
// writing anything when neither map has the pair. The 32 standard Bayer mosaics
// look in the Bayer map, every other source in the mono map.
bool FindDirectConverter(uint32_t source, uint32_t target, const uint8_t* src, uint8_t* dst, uint32_t width,
                         uint32_t height, _EBayerAlgorithm algorithm);

// Test hooks: how often the primitives' start-up and fromPixelFormat have run, and
// a function every conversion calls under its lock before it takes its road.
uint64_t EngineStartsForTesting();
uint64_t FromPixelFormatRunsForTesting();
void SetConversionProbeForTesting(void (*probe)());

}  // namespace Pellix::Conversion
