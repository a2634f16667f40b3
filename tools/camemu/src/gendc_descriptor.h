#pragma once
// The GenDC container descriptor of a one-component image, as the camera sends it
// ahead of each frame in GenDC mode and offers it as memory: container header,
// one component header with one 2D image part header, all little-endian (GenDC
// 1.1 layout):
//
//   0   signature "GNDC", version 1.1.0, header type 0x1000, flags, header size
//   16  id (the block id, 8)                 32 data size (8)   40 data offset (8)
//   48  descriptor size (4)                  52 component count (4) = 1
//   56  component offset (8) = 64
//   64  component: header type 0x2000, flags, header size, reserved, group id,
//       source id, region id; 80 region offset x (4), 84 offset y (4),
//       88 timestamp (8), 96 type id (8) = 1 intensity, 104 format (4),
//       108 reserved, 110 part count (2) = 1, 112 part offset (8) = 120
//   120 part: header type 0x4200 (2D image), flags, header size; 128 format (4),
//       132 reserved, 134 flow id, 136 flow offset (8), 144 data size (8),
//       152 data offset (8), 160 size x (4), 164 size y (4), 168 padding x (2),
//       170 padding y (2), 172 reserved (4)

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavric::camemu {

constexpr size_t kGenDcDescriptorSize = 176;

struct GenDcImage {
    uint64_t id = 0;
    uint64_t timestamp = 0;
    uint32_t pixel_format = 0;
    uint32_t width = 0, height = 0, offset_x = 0, offset_y = 0;
    uint16_t padding_x = 0, padding_y = 0;
    uint64_t data_size = 0;
};

std::vector<uint8_t> GenDcDescriptor(const GenDcImage& image);

}  // namespace tavric::camemu
