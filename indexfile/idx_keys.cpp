// Key types: sizes, comparison, copy and successor.
#include "idx_keys.h"

#include <algorithm>
#include <cstring>

#include "idx_byteorder.h"
#include "idx_layout.h"

namespace {

// Upper bound on how many bytes a caller-supplied value may be read for. It is used where no
// stored length bounds the value, as in IdxCompareKeysAnyType and IdxCopyKey.
constexpr int kAnyLength = kIdxCurrentEntrySize;  // bound for values handed over by callers

// Types whose value starts with a count byte: the bytes type and every type from 16 through
// kIdxKeyMaxType. Such a value takes its count plus one byte.
bool IsLengthPrefixed(IdxKeyType type) {
    return type == kIdxKeyBytes || (type >= 16 && type <= kIdxKeyMaxType);
}
bool IsText(IdxKeyType type) {
    return type == kIdxKeyText || type == kIdxKeyTextNoCase;
}

// Size in bytes of the fixed-width types. A 0 marks a type whose size comes from its contents or
// that has none, and callers branch on that 0.
int FixedSize(IdxKeyType type) {
    switch (type) {
        case kIdxKeyInt32:
        case kIdxKeyInt32Alt:
        case kIdxKeyFloat:
            return 4;
        case kIdxKeyInt16:
        case kIdxKeyUInt16:
            return 2;
        case kIdxKeyDouble:
            return 8;
        case kIdxKeySixBytes:
            return 6;
        default:
            return 0;
    }
}

// Reduces a difference to -1, 0 or 1, so every comparison here returns one of those three values.
int Sign(long long d) {
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// Folding touches only 'A'..'Z', so bytes above 127 compare as they stand.
std::uint8_t Fold(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<std::uint8_t>(c + 32) : c;
}

// Reads at most the shorter available length. With folding it stops at the first differing byte or
// at a shared zero, so "Abc\0x" and "aBC\0y" compare equal. Texts that do not end within that
// length compare equal over what was read.
int CompareText(const std::uint8_t* a, int availA, const std::uint8_t* b, int availB, bool fold) {
    const int n = std::min(availA, availB);
    if (!fold) return IdxCompareText(a, b, n);
    for (int i = 0; i < n; ++i) {
        const std::uint8_t ca = fold ? Fold(a[i]) : a[i];
        const std::uint8_t cb = fold ? Fold(b[i]) : b[i];
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
    return 0;
}

int CompareCompound(IdxFile* file, std::uint32_t keyNumber, const std::uint8_t* a, int availA,
                    const std::uint8_t* b, int availB);

// Compares two values of a type; each side may be read for at most its `avail` bytes. A value that
// does not fit its bytes (only possible inside a damaged compound value) compares equal.
int CompareBounded(IdxFile* file, std::uint32_t keyNumber, IdxKeyType type, const std::uint8_t* a, int availA,
                   const std::uint8_t* b, int availB) {
    if (IsText(type)) return CompareText(a, availA, b, availB, type == kIdxKeyTextNoCase);
    if (IsLengthPrefixed(type)) {
        // A side with no byte for its count compares equal rather than being read past its bound.
        if (availA < 1 || availB < 1) return 0;
        // Counts are clamped to the bytes available, so a damaged count never makes memcmp read
        // past a side's bound.
        const int na = std::min<int>(a[0], availA - 1);
        const int nb = std::min<int>(b[0], availB - 1);
        const int c = std::memcmp(a + 1, b + 1, static_cast<std::size_t>(std::min(na, nb)));
        if (c != 0) return c < 0 ? -1 : 1;
        // When the common prefix matches, the shorter value sorts first: count 2 "ab" against
        // count 3 "abc" gives 2 - 3, which returns -1.
        return Sign(static_cast<long long>(a[0]) - b[0]);
    }
    if (type == kIdxKeyCompound) return CompareCompound(file, keyNumber, a, availA, b, availB);
    const int size = FixedSize(type);
    if (size == 0) {  // types 11..15 (and any above 20): no comparison
        if (type >= 11 && type <= 15) {
            // Besides returning 0, a comparison on types 11..15 records not-found for this key
            // number in the file's status and sets deferredStatus to 1.
            file->keyNumber = keyNumber;
            file->status = IDX_ERR_NOT_FOUND;
            file->deferredStatus = 1;
        }
        return 0;
    }
    // A fixed-width value shorter than its size compares equal. This can only happen inside a
    // bounded compound segment.
    if (availA < size || availB < size) return 0;
    switch (type) {
        case kIdxKeyInt32:
        case kIdxKeyInt32Alt:
            // The two values are read unsigned, subtracted, and the difference is taken as a
            // signed 32-bit number before its sign is returned.
            return Sign(static_cast<std::int32_t>(IdxGetU32(a) - IdxGetU32(b)));
        case kIdxKeyInt16:
            return Sign(static_cast<int>(IdxGetI16(a)) - IdxGetI16(b));
        case kIdxKeyUInt16:
            return Sign(static_cast<int>(IdxGetU16(a)) - IdxGetU16(b));
        // Floating values compare through < and >, so a NaN on either side gives 0.
        case kIdxKeyFloat: {
            float x, y;
            std::memcpy(&x, a, 4);
            std::memcpy(&y, b, 4);
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        case kIdxKeyDouble: {
            double x, y;
            std::memcpy(&x, a, 8);
            std::memcpy(&y, b, 8);
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        // Six-byte values compare byte by byte from the first stored byte.
        case kIdxKeySixBytes: {
            const int c = std::memcmp(a, b, 6);
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        default:
            return 0;
    }
}

int CompareCompound(IdxFile* file, std::uint32_t keyNumber, const std::uint8_t* a, int availA,
                    const std::uint8_t* b, int availB) {
    if (availA < 1 || availB < 1) return 0;
    // Each side is read only within its own length byte.
    int restA = std::min<int>(a[0], availA - 1);
    int restB = std::min<int>(b[0], availB - 1);
    const std::uint8_t* pa = a + 1;
    const std::uint8_t* pb = b + 1;
    // The key number's segment table lists the compound value's parts in order. Without a table
    // the two values compare equal.
    const std::uint8_t* segment = IdxSegmentTable(file, keyNumber);
    if (segment == nullptr) return 0;
    // Compares one part from each side at a time, until the end marker or kIdxMaxSegments is
    // reached. The first unequal part decides the result.
    for (int s = 0; s < kIdxMaxSegments && IdxSegmentType(segment) != kIdxSegmentEnd;
         ++s, segment += kIdxSegmentSize) {
        // A side that runs out of bytes before the segments end counts as equal. So a value cut
        // short equals any value that shares its prefix.
        if (restA <= 0 || restB <= 0) return 0;
        const IdxKeyType type = IdxTypeOf(IdxSegmentType(segment));
        if (type == kIdxKeyCompound) return 0;  // segments are never compound themselves
        const int d = CompareBounded(file, keyNumber, type, pa, restA, pb, restB);
        if (d != 0) {
            // A descending segment flips that part's result, so larger values of that part sort
            // first.
            if (IdxSegmentDescending(segment)) return d < 0 ? 1 : -1;
            return d < 0 ? -1 : 1;
        }
        // Sizes are taken after the comparison so the next part starts right after this one on
        // each side. A size that cannot be read within what remains ends the comparison as equal.
        const int sizeA = IdxKeySizeBounded(type, pa, restA);
        const int sizeB = IdxKeySizeBounded(type, pb, restB);
        if (sizeA <= 0 || sizeB <= 0) return 0;
        pa += sizeA;
        pb += sizeB;
        restA -= sizeA;
        restB -= sizeB;
    }
    return 0;
}

// Successor of one value of a scalar, text or length-prefixed type, in machine order, at most
// `room` bytes long afterwards. Returns the size change (0 or 1).
int StepValue(IdxKeyType type, std::uint8_t* value, int room) {
    // Appends byte 1 and a new terminator, so "ab\0" becomes "ab\x01\0". This needs len + 2 bytes
    // within room; otherwise the value stays as it was and 0 is returned.
    if (IsText(type)) {
        const int len =
            static_cast<int>(strnlen(reinterpret_cast<const char*>(value), static_cast<std::size_t>(room)));
        if (len + 2 > room) return 0;
        value[len] = 1;
        value[len + 1] = 0;
        return 1;
    }
    // Appends a zero byte and raises the count, so count 2 "ab" becomes count 3 "ab\0", which the
    // comparison above places right after "ab".
    if (IsLengthPrefixed(type)) {
        const int n = value[0];
        if (n + 2 > room || n >= 255) return 0;
        value[n + 1] = 0;
        value[0] = static_cast<std::uint8_t>(n + 1);
        return 1;
    }
    switch (type) {
        // Integer types step by one in place and keep their size. The largest value is left
        // unchanged, so the successor of INT32_MAX is itself.
        case kIdxKeyInt32:
        case kIdxKeyInt32Alt: {
            const std::int32_t v = IdxGetI32(value);
            if (v != INT32_MAX) IdxPutI32(value, v + 1);
            return 0;
        }
        case kIdxKeyInt16: {
            const std::int16_t v = IdxGetI16(value);
            if (v != INT16_MAX) IdxPutI16(value, static_cast<std::int16_t>(v + 1));
            return 0;
        }
        case kIdxKeyUInt16: {
            const std::uint16_t v = IdxGetU16(value);
            if (v != UINT16_MAX) IdxPutU16(value, static_cast<std::uint16_t>(v + 1));
            return 0;
        }
        // Floating types add 1.0 in place and keep their size.
        case kIdxKeyFloat: {
            float v;
            std::memcpy(&v, value, 4);
            v += 1.0f;
            std::memcpy(value, &v, 4);
            return 0;
        }
        case kIdxKeyDouble: {
            double v;
            std::memcpy(&v, value, 8);
            v += 1.0;
            std::memcpy(value, &v, 8);
            return 0;
        }
        default:
            return 0;
    }
}

// Counts the segments, then walks the value to find the last part that fits under its count byte.
// Only that part is stepped; earlier parts stay as they are.
void CompoundSuccessor(const IdxFile* file, std::uint32_t keyNumber, std::uint8_t* value) {
    const std::uint8_t* segment = IdxSegmentTable(file, keyNumber);
    if (segment == nullptr) return;
    int count = 0;
    while (count <= kIdxMaxSegments && IdxSegmentType(segment + count * kIdxSegmentSize) != kIdxSegmentEnd)
        ++count;
    if (count == 0 || count > kIdxMaxKeySize) return;
    const int total = value[0];
    int at = 1;
    int lastAt = -1;
    IdxKeyType lastType = 0;
    int lastSize = 0;
    for (int s = 0; s < count; ++s) {
        // Bytes still covered by the count byte: with total 10 and at 7, rest is 4.
        const int rest = total + 1 - at;
        if (rest <= 0) break;
        const IdxKeyType type = IdxTypeOf(IdxSegmentType(segment + s * kIdxSegmentSize));
        const int size = IdxKeySizeBounded(type, value + at, rest);
        if (size <= 0) break;
        lastAt = at;
        lastType = type;
        lastSize = size;
        at += size;
    }
    if (lastAt < 0) return;
    // The stepped segment ends the value; the whole key may hold at most 242 bytes.
    const int room = kIdxMaxKeySize - lastAt;
    const int grown = StepValue(lastType, value + lastAt, room);
    // The new count covers the bytes before the last part, the part's old size and its growth. For
    // example, lastAt 5, lastSize 3 and grown 1 give a count of 8. Bytes after the last readable
    // part are dropped.
    value[0] = static_cast<std::uint8_t>(lastAt - 1 + lastSize + grown);
}

}  // namespace

// A segment stores its type at byte 0, a 32-bit field at bytes 1..4, the maximum length at byte 5
// and the descending flag at byte 6. IdxMakeSegment zeroes the rest of kIdxSegmentSize.
std::uint32_t IdxSegmentField(const std::uint8_t* segment) {
    return IdxGetU32(segment + 1);
}

void IdxMakeSegment(std::uint8_t* segment, std::uint8_t type, std::uint32_t field, std::uint8_t maxLength,
                    bool descending) {
    std::memset(segment, 0, kIdxSegmentSize);
    segment[0] = type;
    IdxPutU32(segment + 1, field);
    segment[5] = maxLength;
    segment[6] = descending ? 1 : 0;
}

const std::uint8_t* IdxSegmentTable(const IdxFile* file, std::uint32_t keyNumber) {
    // Key numbers at or above kIdxKeyNumbers yield null. The callers above then compare the values
    // as equal or leave the successor unchanged.
    if (keyNumber >= static_cast<std::uint32_t>(kIdxKeyNumbers)) return nullptr;
    return file->segmentTables[keyNumber];
}

int IdxKeySizeByType(IdxKeyType type, const void* value) {
    if (value == nullptr) return 0;
    const auto* v = static_cast<const std::uint8_t*>(value);
    type = IdxTypeOf(type);
    // Unbounded: a text must be zero-terminated, and its size includes the terminator.
    if (IsText(type)) return static_cast<int>(std::strlen(reinterpret_cast<const char*>(v))) + 1;
    if (IsLengthPrefixed(type) || type == kIdxKeyCompound) return v[0] + 1;
    return FixedSize(type);
}

// Returns -1 when the value cannot fit in the available bytes, for example a count byte of 9 with
// only 6 bytes available.
int IdxKeySizeBoundedAnyType(IdxKeyType type, const void* value, int available) {
    if (value == nullptr) return 0;
    if (available < 0) return -1;
    const auto* v = static_cast<const std::uint8_t*>(value);
    type = IdxTypeOf(type);
    if (IsText(type)) return IdxTextKeySizeBounded(v, available);
    if (IsLengthPrefixed(type) || type == kIdxKeyCompound) {
        if (available < 1 || v[0] + 1 > available) return -1;
        return v[0] + 1;
    }
    const int size = FixedSize(type);
    return size <= available ? size : -1;
}

int IdxKeySize(const IdxFile* file, std::uint32_t keyNumber, const void* value) {
    return IdxKeySizeByType(IdxKeyTypeOf(file, keyNumber), value);
}

int IdxCompareKeysAnyType(IdxFile* file, std::uint32_t keyNumber, IdxKeyType type, const void* a,
                          const void* b) {
    // Both sides are bounded by kAnyLength, since caller values carry no length of their own.
    return CompareBounded(file, keyNumber, IdxTypeOf(type), static_cast<const std::uint8_t*>(a), kAnyLength,
                          static_cast<const std::uint8_t*>(b), kAnyLength);
}

// Returns the number of bytes written. Types above kIdxKeyMaxType and types 11..15 copy nothing
// and return 0, and a null source writes eight zero bytes.
int IdxCopyKey(const IdxFile* file, std::uint32_t keyNumber, void* destination, const void* source) {
    const IdxKeyType type = IdxKeyTypeOf(file, keyNumber);
    if (type > kIdxKeyMaxType || (type >= 11 && type <= 15)) return 0;
    if (source == nullptr) {
        std::memset(destination, 0, 8);
        return 8;
    }
    int size = IdxKeySizeBounded(type, source, kAnyLength);
    if (size < 0) {  // an unterminated text: copy what fits and end it
        size = kAnyLength;
        std::memcpy(destination, source, static_cast<std::size_t>(size));
        // The last copied byte is overwritten with zero, so the copy is always a terminated text.
        static_cast<std::uint8_t*>(destination)[size - 1] = 0;
        return size;
    }
    std::memcpy(destination, source, static_cast<std::size_t>(size));
    return size;
}

// Converts the value from file order to machine order, steps it in place, then converts it back,
// so StepValue always works on native values. A non-compound value may grow by one byte within
// kIdxMaxKeySize.
void IdxKeySuccessor(const IdxFile* file, std::uint32_t keyNumber, IdxKeyType type, void* value) {
    type = IdxTypeOf(type);
    const std::uint8_t order = IdxFileOrder(file);
    IdxConvertKey(file, keyNumber, value, type, order, kIdxMachineOrder);
    auto* v = static_cast<std::uint8_t*>(value);
    if (type == kIdxKeyCompound) {
        CompoundSuccessor(file, keyNumber, v);
    } else {
        StepValue(type, v, kIdxMaxKeySize);
    }
    IdxConvertKey(file, keyNumber, value, type, kIdxMachineOrder, order);
}
