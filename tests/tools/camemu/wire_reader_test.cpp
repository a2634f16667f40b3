// The emulator's checked reader: every field inside the received bytes reads in
// the byte order asked for; a field that reaches past them reads 0, marks the
// reader as failed and touches nothing beyond (the buffers here end exactly at
// the last byte, so ASan reports any read past them).

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "wire.h"

namespace {

using tavric::camemu::wire::Reader;

// A heap copy of exactly n bytes: nothing readable follows it.
std::unique_ptr<uint8_t[]> Exact(std::initializer_list<uint8_t> bytes) {
    auto p = std::make_unique<uint8_t[]>(bytes.size());
    size_t i = 0;
    for (uint8_t b : bytes) p[i++] = b;
    return p;
}

TEST(WireReader, ReadsFieldsInsideTheBufferInEitherOrder) {
    auto b = Exact({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
    const Reader big(b.get(), 8), little(b.get(), 8, true);
    EXPECT_EQ(big.U8(7), 0xF0);
    EXPECT_EQ(big.U16(0), 0x1234);
    EXPECT_EQ(big.U32(4), 0x9ABCDEF0u);
    EXPECT_EQ(big.U64(0), 0x123456789ABCDEF0ull);
    EXPECT_EQ(little.U16(0), 0x3412);
    EXPECT_EQ(little.U32(0), 0x78563412u);
    EXPECT_TRUE(big.ok());
    EXPECT_TRUE(little.ok());
    const Reader tail = big.From(6);
    EXPECT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail.U16(0), 0xDEF0);
    EXPECT_TRUE(tail.ok());
}

TEST(WireReader, FieldsPastTheEndReadZeroAndFail) {
    auto b = Exact({1, 2, 3, 4, 5});
    constexpr size_t kHuge = std::numeric_limits<size_t>::max();
    struct Case {
        const char* what;
        uint64_t (*read)(const Reader&);
    };
    const Case cases[] = {
        {"u32 over the last byte", [](const Reader& r) { return uint64_t(r.U32(2)); }},
        {"u16 at the end", [](const Reader& r) { return uint64_t(r.U16(5)); }},
        {"u8 past the end", [](const Reader& r) { return uint64_t(r.U8(5)); }},
        {"u64 longer than the buffer", [](const Reader& r) { return r.U64(0); }},
        {"offset near SIZE_MAX", [](const Reader& r) { return uint64_t(r.U16(kHuge)); }},
        {"bytes past the end", [](const Reader& r) { return uint64_t(r.Bytes(1, 5) != nullptr); }},
        {"bytes with a wrapping length", [](const Reader& r) { return uint64_t(r.Bytes(2, kHuge) != nullptr); }},
        {"tail past the end", [](const Reader& r) { return uint64_t(r.From(6).size()); }},
    };
    for (const auto& k : cases) {
        const Reader r(b.get(), 5);
        EXPECT_EQ(k.read(r), 0u) << k.what;
        EXPECT_FALSE(r.ok()) << k.what;
    }
    const Reader r(b.get(), 5);
    EXPECT_TRUE(r.Has(0, 5));
    EXPECT_TRUE(r.Has(5, 0));
    EXPECT_FALSE(r.Has(1, 5));
    EXPECT_EQ(r.U8(4), 5);
    EXPECT_NE(r.Bytes(4, 1), nullptr);
    EXPECT_TRUE(r.ok());
    const Reader empty(nullptr, 10);  // no data: nothing is readable
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.U8(0), 0);
    EXPECT_FALSE(empty.ok());
}

}  // namespace
