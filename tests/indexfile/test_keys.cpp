// Key types: comparison, successor, size and byte-order conversion, a table of cases per type.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "idx_byteorder.h"
#include "idx_keys.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// These helpers copy values in machine order; the tests set the file byte order explicitly.
Bytes U32(std::uint32_t v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}
Bytes U16(std::uint16_t v) {
    Bytes b(2);
    std::memcpy(b.data(), &v, 2);
    return b;
}
Bytes F32(float v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}
Bytes F64(double v) {
    Bytes b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
}
// The terminating zero is part of a text key.
Bytes Text(const char* s) {
    return Bytes(s, s + std::strlen(s) + 1);
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The body's total length is prefixed as one byte. Compound({Text("a"), U32(5)}) gives 6 followed
// by 'a', 0 and the four bytes of 5.
Bytes Compound(std::initializer_list<Bytes> parts) {
    Bytes body = Cat(parts);
    body.insert(body.begin(), static_cast<std::uint8_t>(body.size()));
    return body;
}

// IdxCompareKeys may return any magnitude, so only its sign is compared.
int Sign(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

class Keys : public ::testing::Test {
protected:
    IdxFile file{};
    std::uint8_t segments[3 * kIdxSegmentSize];
    std::uint8_t ascending[3 * kIdxSegmentSize];
    std::uint8_t textOnly[2 * kIdxSegmentSize];
    // Each IdxMakeSegment call fills one kIdxSegmentSize entry, and every table ends with a
    // kIdxSegmentEnd entry. Keys 8, 9 and 10 all have key type 8 and differ only in their tables.
    void SetUp() override {
        file.byteOrderWord = 1;
        // Key 8: compound of (text, descending 32-bit integer).
        IdxMakeSegment(segments, 0, 1, 0, false);
        IdxMakeSegment(segments + kIdxSegmentSize, 3, 2, 0, true);
        IdxMakeSegment(segments + 2 * kIdxSegmentSize, kIdxSegmentEnd, 0, 0, false);
        file.keyTypes[8] = 8;
        file.segmentTables[8] = segments;
        // Key 9: compound of (text, 32-bit integer), both ascending.
        IdxMakeSegment(ascending, 0, 1, 0, false);
        IdxMakeSegment(ascending + kIdxSegmentSize, 3, 2, 0, false);
        IdxMakeSegment(ascending + 2 * kIdxSegmentSize, kIdxSegmentEnd, 0, 0, false);
        file.keyTypes[9] = 8;
        // Key 10 is a compound whose only segment is text, used by the successor test.
        file.keyTypes[10] = 8;
        IdxMakeSegment(textOnly, 0, 1, 0, false);
        IdxMakeSegment(textOnly + kIdxSegmentSize, kIdxSegmentEnd, 0, 0, false);
        file.segmentTables[10] = textOnly;
        file.segmentTables[9] = ascending;
    }
};

struct CompareCase {
    const char* name;
    IdxKeyType type;
    Bytes a, b;
    int expected;
};

// Each case is checked both ways round, so the sign must flip and equal cases must give 0 both
// times. Key number 8 is passed for every case. The compound cases use its table with the
// descending second segment, so 5 sorts before 3. A compound whose length ends after the first
// segment compares equal.
TEST_F(Keys, CompareByType) {
    const std::vector<CompareCase> cases = {
        {"text bytes unsigned", 0, Text("ab\xff"), Text("abc"), 1},
        {"text prefix first", 0, Text("ab"), Text("abc"), -1},
        {"text equal", 0, Text("abc"), Text("abc"), 0},
        {"folded text abc < ABD", 1, Text("abc"), Text("ABD"), -1},
        {"folded text equal", 1, Text("Hello"), Text("hELLO"), 0},
        {"type 2 shorter first", 2, {2, 'A', 'B'}, {3, 'A', 'B', 0}, -1},
        {"type 2 bytes decide", 2, {2, 'B', 'A'}, {3, 'A', 'B', 0}, 1},
        {"type 18 as type 2", 18, {1, 0x80}, {1, 0x7f}, 1},
        {"int32 wraps: max below min", 3, U32(2147483647u), U32(0x80000000u), -1},
        {"int32 4294967295 below 1", 5, U32(0xFFFFFFFFu), U32(1), -1},
        {"int32 plain", 3, U32(5), U32(3), 1},
        {"int16 signed", 4, U16(0xFFFF), U16(1), -1},
        {"uint16 unsigned", 10, U16(0xFFFF), U16(1), 1},
        {"float", 6, F32(-1.5f), F32(2.0f), -1},
        {"float equal zeros", 6, F32(-0.0f), F32(0.0f), 0},
        {"double", 7, F64(3.0), F64(2.0), 1},
        {"six bytes", 9, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 7}, -1},
        {"compound descending second", 8, Compound({Text("a"), U32(5)}), Compound({Text("a"), U32(3)}), -1},
        {"compound first segment decides", 8, Compound({Text("b"), U32(1)}), Compound({Text("a"), U32(9)}),
         1},
        {"compound runs out after first segment", 8, Compound({Text("a")}), Compound({Text("a"), U32(3)}), 0},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, Sign(IdxCompareKeys(&file, 8, c.type, c.a.data(), c.b.data())));
        EXPECT_EQ(-c.expected, Sign(IdxCompareKeys(&file, 8, c.type, c.b.data(), c.a.data())));
    }
}

// Comparing key type 12 yields 0 and also records key number 12, IDX_ERR_NOT_FOUND and a deferred
// status of 1 in the file block.
TEST_F(Keys, TypesWithoutValueCompareEqualAndRecordTheFault) {
    const Bytes a = {1}, b = {2};
    EXPECT_EQ(0, IdxCompareKeys(&file, 12, 12, a.data(), b.data()));
    EXPECT_EQ(12u, file.keyNumber);
    EXPECT_EQ(IDX_ERR_NOT_FOUND, file.status);
    EXPECT_EQ(1, file.deferredStatus);
}

struct SuccessorCase {
    const char* name;
    std::uint32_t keyNumber;
    IdxKeyType type;
    Bytes value, expected;
};

// Each value is copied into a zeroed 256-byte buffer so that a successor that grows has room: text
// "ab" becomes "ab", 1, 0. The result must compare greater than the input, or, where the input is
// already at its largest and stays unchanged, not less.
TEST_F(Keys, SuccessorByType) {
    const std::vector<SuccessorCase> cases = {
        {"text", 1, 0, Text("ab"), {'a', 'b', 1, 0}},
        {"bytes", 1, 2, {2, 'a', 'b'}, {3, 'a', 'b', 0}},
        {"int32", 1, 3, U32(41), U32(42)},
        {"int32 at its largest", 1, 5, U32(2147483647u), U32(2147483647u)},
        {"int16 at its largest", 1, 4, U16(32767), U16(32767)},
        {"uint16", 1, 10, U16(65534), U16(65535)},
        {"uint16 at its largest", 1, 10, U16(65535), U16(65535)},
        {"float", 1, 6, F32(1.5f), F32(2.5f)},
        {"double", 1, 7, F64(-1.0), F64(0.0)},
        {"six bytes unchanged", 1, 9, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {"compound steps its last segment", 9, 8, Compound({Text("a"), U32(7)}),
         Compound({Text("a"), U32(8)})},
        {"compound text segment grows", 10, 8, Compound({Text("a")}), Compound({Text("a\x01")})},
    };
    for (const SuccessorCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t value[256] = {};
        std::memcpy(value, c.value.data(), c.value.size());
        IdxKeySuccessor(&file, c.keyNumber, c.type, value);
        EXPECT_EQ(c.expected, Bytes(value, value + c.expected.size()));
        EXPECT_GT(Sign(IdxCompareKeys(&file, c.keyNumber, c.type, value, c.value.data())),
                  c.value == c.expected ? -1 : 0);
    }
}

// With byteOrderWord 0x01000000 the integer is stepped in its stored big-endian form. 511, stored
// as 0 0 1 FF, becomes 512, stored as 0 0 2 0, with the carry crossing a byte.
TEST_F(Keys, SuccessorWorksOnFileOrderInABigEndianFile) {
    file.byteOrderWord = 0x01000000u;
    std::uint8_t value[256] = {0, 0, 0x01, 0xFF};  // 511 stored big-endian
    IdxKeySuccessor(&file, 3, 3, value);
    EXPECT_EQ((Bytes{0, 0, 0x02, 0x00}), Bytes(value, value + 4));
}

// Converting from order 0 to order 1 reverses each numeric value. Converting from 1 to 1 must
// leave every value as it was. Text and byte keys, and key number 60, are unchanged. In "stops at
// its length" the length byte 2 covers only 'x' and its zero, so the four bytes after it stay.
TEST_F(Keys, ConversionByTypeAndItsLimits) {
    struct Case {
        const char* name;
        std::uint32_t keyNumber;
        IdxKeyType type;
        Bytes value, converted;
    };
    const std::vector<Case> cases = {
        {"int32", 1, 3, {1, 2, 3, 4}, {4, 3, 2, 1}},
        {"int16", 1, 4, {1, 2}, {2, 1}},
        {"uint16", 1, 10, {1, 2}, {2, 1}},
        {"float", 1, 6, {1, 2, 3, 4}, {4, 3, 2, 1}},
        {"double", 1, 7, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
        {"text unchanged", 1, 0, Text("abcd"), Text("abcd")},
        {"bytes unchanged", 1, 2, {2, 1, 2}, {2, 1, 2}},
        {"key number 60 unchanged", 60, 3, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"compound per segment", 8, 8, Compound({Text("x"), {1, 2, 3, 4}}),
         Compound({Text("x"), {4, 3, 2, 1}})},
        {"compound stops at its length", 8, 8, {2, 'x', 0, 1, 2, 3, 4}, {2, 'x', 0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes v = c.value;
        IdxConvertKey(&file, c.keyNumber, v.data(), c.type, 0, 1);
        EXPECT_EQ(c.converted, v);
        Bytes same = c.value;
        IdxConvertKey(&file, c.keyNumber, same.data(), c.type, 1, 1);
        EXPECT_EQ(c.value, same) << "from and to both machine order";
    }
}

// A text size includes the terminator, so "abc" is 4, and a bound of 3 yields -1. The bytes key
// {5,1,2} is 6, the length byte plus 5. Type 7 cannot fit in 3 bytes. Type 12 and a null value
// give 0. IdxCopyKey with a null source writes 8 bytes ending in zero and leaves out[8] untouched.
TEST_F(Keys, SizesAndBoundedSizes) {
    const Bytes text = Text("abc");
    EXPECT_EQ(4, IdxKeySizeByType(0, text.data()));
    EXPECT_EQ(-1, IdxKeySizeBounded(0, text.data(), 3));
    EXPECT_EQ(4, IdxKeySizeBounded(0, text.data(), 4));
    const Bytes bytes = {5, 1, 2};
    EXPECT_EQ(6, IdxKeySizeByType(2, bytes.data()));
    EXPECT_EQ(-1, IdxKeySizeBounded(2, bytes.data(), 3));
    EXPECT_EQ(-1, IdxKeySizeBounded(7, bytes.data(), 3));
    EXPECT_EQ(0, IdxKeySizeByType(12, bytes.data()));
    EXPECT_EQ(0, IdxKeySizeByType(3, nullptr));
    std::uint8_t out[256];
    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(8, IdxCopyKey(&file, 1, out, nullptr));
    EXPECT_EQ(0, out[7]);
    EXPECT_EQ(0xAA, out[8]);
}

// Order 1 leaves values unchanged, while orders 0 and 2 swap them, and swapping twice restores the
// value.
TEST(ByteOrder, SwapsAreIdentitiesInMachineOrder) {
    EXPECT_EQ(0x1234, IdxSwap16(0x1234, 1));
    EXPECT_EQ(0x3412, IdxSwap16(0x1234, 0));
    EXPECT_EQ(0x78563412u, IdxSwap32(0x12345678u, 2));
    EXPECT_EQ(1.5, IdxSwapDouble(IdxSwapDouble(1.5, 0), 0));
    EXPECT_EQ(2.0f, IdxSwapFloat(2.0f, 1));
}

}  // namespace
