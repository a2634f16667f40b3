/*
 * Lays out a fixed-size GenDC descriptor for one image: a container header, one component header
 * and one 2D part header, back to back. Fields are written little-endian at fixed offsets into a
 * zeroed buffer, so whatever is not written reads 0.
 */
#include "gendc_descriptor.h"

namespace tavric::camemu {
namespace {

class LittleEndianWriter {
public:
    explicit LittleEndianWriter(std::vector<uint8_t>* out) : out_(*out) {}
    // Writes the low `bytes` bytes of value, lowest first: 0x1000 in two bytes becomes 00 10. The
    // buffer must already have its full size, since at() throws past the end.
    void Put(size_t offset, uint64_t value, size_t bytes) {
        for (size_t i = 0; i < bytes; ++i) out_.at(offset + i) = uint8_t(value >> (8 * i));
    }

private:
    std::vector<uint8_t>& out_;
};

constexpr uint32_t kSignature = 0x43444E47;  // "GNDC" read as a little-endian word
constexpr uint16_t kContainerHeader = 0x1000, kComponentHeader = 0x2000, kImagePartHeader = 0x4200;
// Each header starts where the previous one ends, so these offsets also give the header sizes: 64
// for the container and 120 - 64 = 56 for the component.
constexpr size_t kComponentAt = 64, kPartAt = 120;
constexpr uint64_t kTypeIntensity = 1;

}  // namespace

std::vector<uint8_t> GenDcDescriptor(const GenDcImage& image) {
    std::vector<uint8_t> d(kGenDcDescriptorSize, 0);
    LittleEndianWriter w(&d);
    // Container header.
    w.Put(0, kSignature, 4);
    w.Put(4, 1, 1);  // version 1.1.0
    w.Put(5, 1, 1);
    w.Put(8, kContainerHeader, 2);
    w.Put(12, kComponentAt, 4);
    w.Put(16, image.id, 8);
    // The same size is written again in the part header, as the single part holds all the data.
    w.Put(32, image.data_size, 8);
    w.Put(40, 0, 8);  // the data follows in its own transfer
    w.Put(48, kGenDcDescriptorSize, 4);
    w.Put(52, 1, 4);
    w.Put(56, kComponentAt, 8);
    // Component header.
    w.Put(kComponentAt, kComponentHeader, 2);
    w.Put(kComponentAt + 4, kPartAt - kComponentAt, 4);
    w.Put(80, image.offset_x, 4);
    w.Put(84, image.offset_y, 4);
    w.Put(88, image.timestamp, 8);
    w.Put(96, kTypeIntensity, 8);
    w.Put(104, image.pixel_format, 4);
    w.Put(110, 1, 2);
    w.Put(112, kPartAt, 8);
    // 2D image part header.
    w.Put(kPartAt, kImagePartHeader, 2);
    w.Put(kPartAt + 4, kGenDcDescriptorSize - kPartAt, 4);
    w.Put(128, image.pixel_format, 4);
    w.Put(144, image.data_size, 8);
    w.Put(152, 0, 8);
    w.Put(160, image.width, 4);
    w.Put(164, image.height, 4);
    w.Put(168, image.padding_x, 2);
    w.Put(170, image.padding_y, 2);
    return d;
}

}  // namespace tavric::camemu
