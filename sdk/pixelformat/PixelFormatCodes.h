/*
 * Gives pixel-format codes one shared spelling, from which PFNCCustom.cpp builds its property
 * table. The values carry meaning beyond being distinct, since GetBitsPerPixel reads the pixel
 * size straight out of bits 16 to 23.
 */
#pragma once
// The pixel-format codes the SDK names, as constants, and the name table.

#include <cstddef>
#include <cstdint>

namespace Pellix::PixelFormatCode {

inline constexpr uint32_t Mono8 = 0x01080001;
// Mono12 and Mono16 both carry 0x10, 16 stored bits; only the low half tells them apart.
inline constexpr uint32_t Mono12 = 0x01100005;
inline constexpr uint32_t Mono16 = 0x01100007;
inline constexpr uint32_t BayerGR8 = 0x01080008;
inline constexpr uint32_t BayerRG8 = 0x01080009;
inline constexpr uint32_t BayerGB8 = 0x0108000A;
inline constexpr uint32_t BayerBG8 = 0x0108000B;
inline constexpr uint32_t RGB8 = 0x02180014;
inline constexpr uint32_t BGR8 = 0x02180015;
inline constexpr uint32_t YCbCr8_CbYCr = 0x0218003A;
inline constexpr uint32_t YCbCr8 = 0x0218005B;
inline constexpr uint32_t Coord3D_ABC16 = 0x023000B9;
inline constexpr uint32_t Coord3D_ABCY16 = 0x82400403;
inline constexpr uint32_t TavricXYTP128f = 0x82804556;
// The size bits match the plain format, 0x08 here and 0x18 for QOI_RGB8, and say nothing about the
// compressed length.
inline constexpr uint32_t QOI_Mono8 = 0x81080A00;
inline constexpr uint32_t QOI_BayerGR8 = 0x81080B00;
inline constexpr uint32_t QOI_BayerRG8 = 0x81080B01;
inline constexpr uint32_t QOI_BayerGB8 = 0x81080B02;
inline constexpr uint32_t QOI_BayerBG8 = 0x81080B03;
inline constexpr uint32_t QOI_RGB8 = 0x82180A01;
inline constexpr uint32_t QOI_BGR8 = 0x82180A02;
inline constexpr uint32_t QOI_YCbCr8 = 0x82180A03;
inline constexpr uint32_t QOI_YCbCr8_CbYCr = 0x82180A04;

}  // namespace Pellix::PixelFormatCode
