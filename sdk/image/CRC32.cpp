#include <Pellix/CRC32.h>

#include <array>

#include "sdk/foundation/GenTLError.h"

namespace Pellix {

namespace {

// The checksum's reports name the buffer source, where users meet it.
constexpr const char* kFile = "Buffer";
constexpr const char* kFunction = "Pellix::CalculateCRC32";

uint32_t Reflect(uint32_t value, int bits) {
    uint32_t out = 0;
    for (int i = 0; i < bits; ++i)
        if (value & (1u << i)) out |= 1u << (bits - 1 - i);
    return out;
}

// The reflected CRC-32 table, built from the normal polynomial: each reflected
// index byte runs eight most-significant-bit-first steps, and the reflected result
// goes to the entry at the reflected index.
std::array<uint32_t, 256> BuildTable() {
    constexpr uint32_t kPolynomial = 0x04C11DB7;
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = Reflect(i, 8) << 24;
        for (int step = 0; step < 8; ++step) crc = (crc & 0x80000000u) ? (crc << 1) ^ kPolynomial : crc << 1;
        table[i] = Reflect(crc, 32);
    }
    return table;
}

const std::array<uint32_t, 256>& Table() {
    static const std::array<uint32_t, 256> table = BuildTable();  // built once, thread-safely
    return table;
}

}  // namespace

int64_t CalculateCRC32(const uint8_t* pData, uint64_t nBytes) {
    if (!pData) ThrowOwnCheck(ExceptionClass::InvalidArgument, "pData is nullptr.", kFile, kFunction, __LINE__);
    if (nBytes == 0) ThrowOwnCheck(ExceptionClass::InvalidArgument, "nBytes must be > 0.", kFile, kFunction, __LINE__);
    const std::array<uint32_t, 256>& table = Table();
    uint32_t crc = 0xFFFFFFFFu;
    for (uint64_t i = 0; i < nBytes; ++i) crc = (crc >> 8) ^ table[(crc ^ pData[i]) & 0xFF];
    return static_cast<int64_t>(static_cast<uint64_t>(crc ^ 0xFFFFFFFFu));
}

}  // namespace Pellix
