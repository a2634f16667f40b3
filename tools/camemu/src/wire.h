#pragma once
// Network byte order helpers. Readers take the buffer length and never read past it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavric::camemu::wire {

inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) << 32 | Get32(p + 4); }

inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void Put64(uint8_t* p, uint64_t v) {
    Put32(p, uint32_t(v >> 32));
    Put32(p + 4, uint32_t(v));
}

// Appending writer for building packets.
class Writer {
public:
    explicit Writer(std::vector<uint8_t>* out) : out_(out) {}
    void U8(uint8_t v) { out_->push_back(v); }
    void U16(uint16_t v) { size_t n = Grow(2); Put16(out_->data() + n, v); }
    void U32(uint32_t v) { size_t n = Grow(4); Put32(out_->data() + n, v); }
    void U64(uint64_t v) { size_t n = Grow(8); Put64(out_->data() + n, v); }
    void Bytes(const uint8_t* p, size_t len) { out_->insert(out_->end(), p, p + len); }
    void Zeros(size_t len) { out_->insert(out_->end(), len, 0); }

private:
    size_t Grow(size_t n) {
        size_t at = out_->size();
        out_->resize(at + n);
        return at;
    }
    std::vector<uint8_t>* out_;
};

}  // namespace tavric::camemu::wire
