#pragma once
// How ImageFactory::SplitChannels makes each plane's image: ImageFactory::Create,
// unless a test puts a function of its own in its place (to fail a plane midway).
// Returns the function it replaces; null restores Create.

#include <Pellix/IImage.h>

#include <cstddef>
#include <cstdint>

namespace Pellix {

using PlaneMaker = IImage* (*)(const uint8_t* data, size_t length, size_t width, size_t height, uint64_t pixelFormat);

PlaneMaker SetPlaneMakerForTesting(PlaneMaker maker);

}  // namespace Pellix
