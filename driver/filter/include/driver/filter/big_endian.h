#pragma once
// Network byte order of the frames the driver reads and builds: readers of bytes
// the caller knows to hold the field, writers into a frame, and a MAC key written
// as its six address bytes.

#include <cstdint>

namespace lwf {

inline uint16_t ReadBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t ReadBe32(const uint8_t* p) { return static_cast<uint32_t>(ReadBe16(p)) << 16 | ReadBe16(p + 2); }
inline uint64_t ReadBe64(const uint8_t* p) { return static_cast<uint64_t>(ReadBe32(p)) << 32 | ReadBe32(p + 4); }

inline void WriteBe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void WriteBe32(uint8_t* p, uint32_t v) {
    WriteBe16(p, v >> 16);
    WriteBe16(p + 2, v);
}
inline void WriteMac(uint8_t* p, uint64_t key) {
    for (int i = 0; i < 6; ++i) p[i] = static_cast<uint8_t>(key >> (8 * (5 - i)));
}

}  // namespace lwf
