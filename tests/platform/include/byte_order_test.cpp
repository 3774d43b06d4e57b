// The shared field helpers: exact byte layouts of each width and order, at unaligned places, and
// the append forms agreeing with the in-place ones.
#include "hhs/byte_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A buffer whose field starts at an odd offset, so unaligned access is exercised.
struct Buffer {
    // 17 bytes: a guard byte at 0, up to 8 field bytes from offset 1, and zeros after them. A
    // write that strays before or past the field leaves a nonzero neighbour.
    std::uint8_t bytes[17] = {};
    // Offset 1 leaves every multi-byte field misaligned for its width.
    std::uint8_t* field() { return bytes + 1; }
};

// Every Put writes at the same odd address, and only the first width bytes are compared. For
// example, PutLe16 of 0x1234 stores the low byte 0x34 first.
TEST(ByteOrder, FieldsHaveTheirStoredLayout) {
    Buffer b;
    hhs::PutLe16(b.field(), 0x1234);
    EXPECT_EQ(std::vector<std::uint8_t>(b.field(), b.field() + 2), (std::vector<std::uint8_t>{0x34, 0x12}));
    hhs::PutBe16(b.field(), 0x1234);
    EXPECT_EQ(std::vector<std::uint8_t>(b.field(), b.field() + 2), (std::vector<std::uint8_t>{0x12, 0x34}));
    hhs::PutBe24(b.field(), 0xABCDEF);
    EXPECT_EQ(std::vector<std::uint8_t>(b.field(), b.field() + 3),
              (std::vector<std::uint8_t>{0xAB, 0xCD, 0xEF}));
    hhs::PutLe24(b.field(), 0xABCDEF);
    EXPECT_EQ(std::vector<std::uint8_t>(b.field(), b.field() + 3),
              (std::vector<std::uint8_t>{0xEF, 0xCD, 0xAB}));
    hhs::PutLe32(b.field(), 0x89ABCDEFu);
    EXPECT_EQ(std::vector<std::uint8_t>(b.field(), b.field() + 4),
              (std::vector<std::uint8_t>{0xEF, 0xCD, 0xAB, 0x89}));
    hhs::PutBe32(b.field(), 0x89ABCDEFu);
    EXPECT_EQ(std::vector<std::uint8_t>(b.field(), b.field() + 4),
              (std::vector<std::uint8_t>{0x89, 0xAB, 0xCD, 0xEF}));
    hhs::PutLe64(b.field(), 0x0102030405060708ull);
    EXPECT_EQ(std::vector<std::uint8_t>(b.field(), b.field() + 8),
              (std::vector<std::uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
    hhs::PutBe64(b.field(), 0x0102030405060708ull);
    EXPECT_EQ(std::vector<std::uint8_t>(b.field(), b.field() + 8),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(ByteOrder, ReadsBackWhatWasWrittenWithHighBitsSet) {
    // Values with the top bit of every byte set catch a sign-extending or truncating shift.
    Buffer b;
    hhs::PutLe16(b.field(), 0xFEDC);
    EXPECT_EQ(hhs::GetLe16(b.field()), 0xFEDC);
    hhs::PutBe16(b.field(), 0xFEDC);
    EXPECT_EQ(hhs::GetBe16(b.field()), 0xFEDC);
    hhs::PutLe24(b.field(), 0xFEDCBA);
    EXPECT_EQ(hhs::GetLe24(b.field()), 0xFEDCBAu);
    hhs::PutBe24(b.field(), 0xFEDCBA);
    EXPECT_EQ(hhs::GetBe24(b.field()), 0xFEDCBAu);
    hhs::PutLe32(b.field(), 0xFEDCBA98u);
    EXPECT_EQ(hhs::GetLe32(b.field()), 0xFEDCBA98u);
    hhs::PutBe32(b.field(), 0xFEDCBA98u);
    EXPECT_EQ(hhs::GetBe32(b.field()), 0xFEDCBA98u);
    hhs::PutLe64(b.field(), 0xFEDCBA9876543210ull);
    EXPECT_EQ(hhs::GetLe64(b.field()), 0xFEDCBA9876543210ull);
    hhs::PutBe64(b.field(), 0xFEDCBA9876543210ull);
    EXPECT_EQ(hhs::GetBe64(b.field()), 0xFEDCBA9876543210ull);
    // Neighbouring bytes are left alone.
    EXPECT_EQ(b.bytes[0], 0);
    EXPECT_EQ(b.bytes[9], 0);
}

TEST(ByteOrder, AppendMatchesPutForStringsAndVectors) {
    // Appends go end to end: 2 + 4 + 8 = 14 bytes, so the three fields start at offsets 0, 2 and
    // 6.
    std::string text;
    hhs::AppendLe16(text, 0xA1B2);
    hhs::AppendLe32(text, 0xC1D2E3F4u);
    hhs::AppendLe64(text, 0x1122334455667788ull);
    ASSERT_EQ(text.size(), 14u);
    EXPECT_EQ(hhs::GetLe16(text.data()), 0xA1B2);
    EXPECT_EQ(hhs::GetLe32(text.data() + 2), 0xC1D2E3F4u);
    EXPECT_EQ(hhs::GetLe64(text.data() + 6), 0x1122334455667788ull);

    std::vector<std::uint8_t> bytes;
    hhs::AppendBe16(bytes, 0xA1B2);
    hhs::AppendBe24(bytes, 0xC1D2E3);
    hhs::AppendBe32(bytes, 0xF4E5D6C7u);
    // Big-endian appends put the most significant byte first, 2 + 3 + 4 = 9 bytes in all.
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0xA1, 0xB2, 0xC1, 0xD2, 0xE3, 0xF4, 0xE5, 0xD6, 0xC7}));
    // Appended after the 14 bytes already in text, so it starts at offset 14.
    hhs::AppendBe64(text, 0x0102030405060708ull);
    EXPECT_EQ(hhs::GetBe64(text.data() + 14), 0x0102030405060708ull);
}

TEST(ByteOrder, SwapsAndNativeAccess) {
    // static_assert proves the swaps can be evaluated at compile time.
    static_assert(hhs::ByteSwap16(0x1234) == 0x3412);
    static_assert(hhs::ByteSwap32(0x12345678u) == 0x78563412u);
    static_assert(hhs::ByteSwap64(0x0102030405060708ull) == 0x0807060504030201ull);
    Buffer b;
    // Native access keeps the machine's own byte order. Only the round trip at a misaligned
    // address is checked, for a negative integer and for a double.
    hhs::StoreNative<std::int32_t>(b.field(), -2);
    EXPECT_EQ(hhs::LoadNative<std::int32_t>(b.field()), -2);
    hhs::StoreNative(b.field(), 1.5);
    EXPECT_EQ(hhs::LoadNative<double>(b.field()), 1.5);
}

}  // namespace
