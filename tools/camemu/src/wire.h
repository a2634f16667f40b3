#pragma once
// Network byte order helpers: a checked reader for everything received or
// stored, writers for building packets.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavric::camemu::wire {

// Reads fields at offsets inside a received buffer of known length, big-endian
// unless asked otherwise. Every read is checked against that length: a field
// that does not lie wholly inside reads as 0 and marks the reader as failed, and
// no byte past the end is ever touched.
class Reader {
public:
    Reader(const uint8_t* data, size_t len, bool little_endian = false)
        : data_(data), len_(data ? len : 0), little_(little_endian) {}

    size_t size() const { return len_; }
    // True while every read so far lay inside the buffer.
    bool ok() const { return ok_; }
    // True when n bytes from offset lie inside the buffer.
    bool Has(size_t offset, size_t n) const { return offset <= len_ && n <= len_ - offset; }

    uint8_t U8(size_t offset) const { return uint8_t(Field(offset, 1)); }
    uint16_t U16(size_t offset) const { return uint16_t(Field(offset, 2)); }
    uint32_t U32(size_t offset) const { return uint32_t(Field(offset, 4)); }
    uint64_t U64(size_t offset) const { return Field(offset, 8); }
    // The n bytes from offset, or null (and failed) when they are not all there.
    const uint8_t* Bytes(size_t offset, size_t n) const {
        if (!Has(offset, n)) {
            ok_ = false;
            return nullptr;
        }
        return data_ + offset;
    }
    // The bytes from offset to the end (empty and failed past the end).
    Reader From(size_t offset) const {
        if (offset > len_) {
            ok_ = false;
            return Reader(nullptr, 0, little_);
        }
        return Reader(data_ + offset, len_ - offset, little_);
    }

private:
    uint64_t Field(size_t offset, size_t n) const {
        if (!Has(offset, n)) {
            ok_ = false;
            return 0;
        }
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= uint64_t(data_[offset + i]) << (8 * (little_ ? i : n - 1 - i));
        return v;
    }

    const uint8_t* data_;
    size_t len_;
    bool little_;
    mutable bool ok_ = true;
};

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
    void U16(uint16_t v) {
        size_t n = Grow(2);
        Put16(out_->data() + n, v);
    }
    void U32(uint32_t v) {
        size_t n = Grow(4);
        Put32(out_->data() + n, v);
    }
    void U64(uint64_t v) {
        size_t n = Grow(8);
        Put64(out_->data() + n, v);
    }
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
