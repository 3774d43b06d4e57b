// Key types: size, comparison, copy and successor of key values.
//
//  type   value                                   size    comparison
//  0      text ending in a zero byte              len+1   unsigned bytes
//  1      text ending in a zero byte              len+1   as 0 after folding A-Z to a-z
//  2      length byte n, then n bytes             n+1     first min(na, nb) bytes; then shorter first
//  3, 5   32-bit integer                          4       sign of the wrapping difference a - b
//  4      signed 16-bit integer                   2       a - b
//  6      float                                   4       sign of a - b
//  7      double                                  8       sign of a - b
//  8      compound: length byte n, segments       n+1     segment by segment (segment table)
//  9      six bytes                               6       unsigned bytes
//  10     unsigned 16-bit integer                 2       unsigned
//  11-15  no value                                0       none (records -1 / deferred 1, "equal")
//  16-20  length byte n, then n bytes             n+1     as 2
//
// Compound segment table (IdxKeySegment): 11-byte entries, ending at one whose type byte is 31.
//  offset width  field
//  0      u8     segment type 0..20 (31 ends the table)
//  1      u32    typed-record field number supplying the value (machine order)
//  5      u8     largest text length taken from that field; 0 means 242
//  6      u8     descending: not 0 sorts this segment in reverse
//  7      4      not read
#pragma once

#include <cstdint>
#include <cstring>

#include "idx_file.h"

// The type constants and segment-table sizes are public (indexfile.h).

// The key type of a type byte (low 5 bits) and of a key number in this file (0..60; others: 0).
inline IdxKeyType IdxTypeOf(std::uint8_t typeByte) {
    return static_cast<IdxKeyType>(typeByte & 0x1F);
}
inline IdxKeyType IdxKeyTypeOf(const IdxFile* file, std::uint32_t keyNumber) {
    if (keyNumber >= static_cast<std::uint32_t>(kIdxKeyNumbers)) return kIdxKeyText;
    return IdxTypeOf(file->keyTypes[keyNumber]);
}

// Segment table entries.
inline std::uint8_t IdxSegmentType(const std::uint8_t* segment) {
    return segment[0];
}
std::uint32_t IdxSegmentField(const std::uint8_t* segment);
inline std::uint8_t IdxSegmentMaxLength(const std::uint8_t* segment) {
    return segment[5];
}
inline bool IdxSegmentDescending(const std::uint8_t* segment) {
    return segment[6] != 0;
}
// The segment table bound to the key number, or nothing.
const std::uint8_t* IdxSegmentTable(const IdxFile* file, std::uint32_t keyNumber);

// Bytes the value takes by its type (0 for an absent value or types 11..15 and above 20).
// Text values are measured up to their zero byte.
int IdxKeySizeByType(IdxKeyType type, const void* value);
// The same, never looking past `available` bytes: -1 when the value does not end within them
// (a text without its zero byte, a length byte pointing past the end, a fixed size that does not fit).
// Inline for text values, as the page check measures every key of every page read (and a walk the
// key of every entry it takes): most keys are short and end within the first bytes, looked at one by
// one; the rest of a longer one goes to memchr. Other types: IdxKeySizeBoundedAnyType.
int IdxKeySizeBoundedAnyType(IdxKeyType type, const void* value, int available);
inline int IdxTextKeySizeBounded(const std::uint8_t* value, int available) {
    constexpr int kHead = 16;
    const int head = available < kHead ? available : kHead;
    for (int i = 0; i < head; ++i)
        if (value[i] == 0) return i + 1;
    if (available <= kHead) return -1;
    const void* zero = std::memchr(value + kHead, 0, static_cast<std::size_t>(available - kHead));
    return zero == nullptr ? -1 : static_cast<int>(static_cast<const std::uint8_t*>(zero) - value) + 1;
}
inline int IdxKeySizeBounded(IdxKeyType type, const void* value, int available) {
    const IdxKeyType t = IdxTypeOf(type);
    if ((t == kIdxKeyText || t == kIdxKeyTextNoCase) && value != nullptr && available >= 0)
        return IdxTextKeySizeBounded(static_cast<const std::uint8_t*>(value), available);
    return IdxKeySizeBoundedAnyType(type, value, available);
}
int IdxKeySize(const IdxFile* file, std::uint32_t keyNumber, const void* value);

// Compares two values of the type, both in machine order: negative, 0 or positive. Compound values
// use the key number's segment table. For types 11..15 (no comparison) the key number goes to the
// call field, the status to -1 and the deferred status to 1, and the answer is 0.
// Compound values are compared only within their own length bytes.
// Texts of type 0 are compared inline (every probe of a search compares one).
int IdxCompareKeysAnyType(IdxFile* file, std::uint32_t keyNumber, IdxKeyType type, const void* a,
                          const void* b);
// Unsigned bytes up to the first zero byte or difference, at most n bytes: negative, 0 or positive.
inline int IdxCompareText(const std::uint8_t* a, const std::uint8_t* b, int n) {
    for (int i = 0; i < n; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (a[i] == 0) return 0;
    }
    return 0;
}
inline int IdxCompareKeys(IdxFile* file, std::uint32_t keyNumber, IdxKeyType type, const void* a,
                          const void* b) {
    if (IdxTypeOf(type) == kIdxKeyText)
        return IdxCompareText(static_cast<const std::uint8_t*>(a), static_cast<const std::uint8_t*>(b),
                              kIdxCurrentEntrySize);
    return IdxCompareKeysAnyType(file, keyNumber, type, a, b);
}

// Copies a value of the key number's type: text up to and including its zero byte, length-prefixed
// and compound values n + 1 bytes, fixed sizes for the numeric types and type 9; an absent source
// copies an empty value (eight zero bytes); types 11..15 and above 20 copy nothing. Returns the bytes
// copied. The destination must hold 256 bytes.
int IdxCopyKey(const IdxFile* file, std::uint32_t keyNumber, void* destination, const void* source);

// Replaces a value in file order by its successor (the smallest value sorting after it): converts to
// machine order, steps, converts back. Text types append 01; length-prefixed types append a zero byte
// (length + 1); integers + 1 unless at their largest value; float and double + 1.0; compound: the
// successor of its last segment, the length byte growing with it; six bytes and types 11..15
// unchanged. A value that cannot grow (already 242 bytes of key) stays unchanged. The value must have
// room for 256 bytes.
void IdxKeySuccessor(const IdxFile* file, std::uint32_t keyNumber, IdxKeyType type, void* value);
