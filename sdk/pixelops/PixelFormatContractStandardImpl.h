#pragma once
// PixelFormatContractStandardImpl: the base of the conversion contract, whose
// handlers all run the conversion engine; it adds nothing to the driver.

#include "sdk/pixelops/PixelFormatContractSelection.h"

namespace Pellix {

class PixelFormatContractStandardImpl : public PixelFormatContractSelection {
public:
    using PixelFormatContractSelection::PixelFormatContractSelection;
};

}  // namespace Pellix
