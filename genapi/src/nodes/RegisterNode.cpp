/*
 * Gives raw access to a register's bytes, as a buffer or as hexadecimal text. Each method checks
 * its input against the register's current length where needed, then goes through ReadBytes or
 * WriteBytes of the base class, which handle access mode, port and cache.
 */
#include "nodes/RegisterNode.h"

#include "engine/NodeMapImpl.h"

#include <cstring>

namespace GenApi_3_3_TAVRIC::detail {

void RegisterNode::Get(uint8_t* buffer, int64_t length, bool Verify, bool IgnoreCache) {
    // Held over the length check and the read, so both see the same state of the map.
    NodeMapImpl::Lock lock(map_);
    int64_t own = Length();
    if (length < 0 || length > own)
        NODE_THROW(OutOfRangeException, "read of %lld bytes from a register of %lld", static_cast<long long>(length),
                   static_cast<long long>(own));
    // The whole register is read even for a shorter request; the caller gets its first length
    // bytes.
    std::vector<uint8_t> bytes = ReadBytes(Verify, IgnoreCache);
    std::memcpy(buffer, bytes.data(), static_cast<size_t>(length));
}

void RegisterNode::Set(const uint8_t* buffer, int64_t length, bool Verify) {
    NodeMapImpl::Lock lock(map_);
    int64_t own = Length();
    if (length < 0 || length > own)
        NODE_THROW(OutOfRangeException, "write of %lld bytes to a register of %lld", static_cast<long long>(length),
                   static_cast<long long>(own));
    // A shorter buffer writes just the leading bytes at the register's address and leaves the rest
    // untouched.
    WriteBytes(std::vector<uint8_t>(buffer, buffer + length), Verify);
}

gcstring RegisterNode::ToString(bool Verify, bool IgnoreCache) {
    std::vector<uint8_t> bytes = ReadBytes(Verify, IgnoreCache);
    static const char* digits = "0123456789ABCDEF";
    std::string out = "0x";
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return gcstring(out);
}

// The prefix is optional. All digits are parsed before anything is written, so a bad text leaves
// the register as it was.
void RegisterNode::FromString(const gcstring& text, bool Verify) {
    std::string t = text.str();
    if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
    // Two digits make a byte, so "0x123" is rejected.
    if (t.size() % 2) NODE_THROW(InvalidArgumentException, "'%s' is no byte sequence", text.c_str());
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < t.size(); i += 2) {
        auto hex = [&](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            NODE_THROW(InvalidArgumentException, "'%s' is no byte sequence", text.c_str());
        };
        bytes.push_back(static_cast<uint8_t>(hex(t[i]) * 16 + hex(t[i + 1])));
    }
    NodeMapImpl::Lock lock(map_);
    // Unlike Set, a text must cover the register exactly.
    if (static_cast<int64_t>(bytes.size()) != Length())
        NODE_THROW(OutOfRangeException, "%zu bytes given for a register of %lld", bytes.size(),
                   static_cast<long long>(Length()));
    WriteBytes(bytes, Verify);
}

}  // namespace GenApi_3_3_TAVRIC::detail
