#pragma once
// How a conversion demosaics a Bayer source (Pellix::ImageFactory's conversions):
// bilinear CFA interpolation, or adaptive homogeneity-directed interpolation.

namespace Pellix {

enum _EBayerAlgorithm { BayerCfaInterpolation = 0, BayerAdaptiveHomogeneity = 1 };

}  // namespace Pellix
