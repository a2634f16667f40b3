#pragma once
// What the producer says about itself: the texts GCGetInfo answers and the defaults
// of every module's port-information record. Written once, here.

namespace GenTL {

inline constexpr const char* kProducerId = "TAVRIC_GenTL_1_5";
inline constexpr const char* kProducerVendor = "Tavric Optics";
inline constexpr const char* kProducerModel = "GenTL Producer";
inline constexpr const char* kProducerVersion = "1.0.65.17";
inline constexpr const char* kProducerTlType = "GEV";
inline constexpr const char* kProducerDisplayName = "Tavric Optics GenTL Module";

}  // namespace GenTL
