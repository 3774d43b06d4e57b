// Conversions between a file's byte order and the machine's.
#include "idx_byteorder.h"

#include <algorithm>

#include "idx_keys.h"
#include "idx_layout.h"

// The float's bits pass through IdxSwap32 as a u32 and are cast back, so no float arithmetic
// touches the value.
float IdxSwapFloat(float value, std::uint8_t order) {
    if (order == kIdxMachineOrder) return value;
    return std::bit_cast<float>(IdxSwap32(std::bit_cast<std::uint32_t>(value), order));
}

double IdxSwapDouble(double value, std::uint8_t order) {
    if (order == kIdxMachineOrder) return value;
    return std::bit_cast<double>(hhs::ByteSwap64(std::bit_cast<std::uint64_t>(value)));
}

// Reverses `width` bytes from `p`: with order 2 and width 4, bytes a b c d become d c b a.
// Reversing twice restores them, so one call serves both directions.
void IdxSwapBytesInPlace(void* p, int width, std::uint8_t order) {
    if (order == kIdxMachineOrder) return;
    auto* bytes = static_cast<std::uint8_t*>(p);
    std::reverse(bytes, bytes + width);
}

namespace {

// Only the three 4-byte links and three 2-byte counts are reversed; the entries after the header
// stay as they are.
void ConvertNodeHeader(std::uint8_t* node, std::uint8_t order) {
    if (order == kIdxMachineOrder) return;
    for (int offset : {kIdxNodeLeftmostChild, kIdxNodeRightSibling, kIdxNodeLeftSibling})
        IdxSwapBytesInPlace(node + offset, 4, order);
    for (int offset : {kIdxNodeLevel, kIdxNodeCount, kIdxNodeFree})
        IdxSwapBytesInPlace(node + offset, 2, order);
}

void ConvertHeaderRecord(std::uint8_t* record, std::uint8_t order) {
    if (order == kIdxMachineOrder) return;
    // Offsets 0, 4, 12..72 in steps of 4 (the byte-order word at 8 is never converted).
    IdxSwapBytesInPlace(record + 0, 4, order);
    IdxSwapBytesInPlace(record + 4, 4, order);
    // Sixteen u32 fields, at 12, 16, … 72.
    for (int offset = 12; offset <= 72; offset += 4) IdxSwapBytesInPlace(record + offset, 4, order);
    // One u32 root per tree, kIdxTrees of them, starting at kIdxHdrTreeRoots.
    for (int t = 0; t < kIdxTrees; ++t) IdxSwapBytesInPlace(record + kIdxHdrTreeRoots + 4 * t, 4, order);
    IdxSwapBytesInPlace(record + kIdxHdrTransactionLogHead, 4, order);
    IdxSwapBytesInPlace(record + kIdxHdrKeptLogHead, 4, order);
}

// Converts one key value of a scalar type in place; returns the bytes the value takes, or -1 for a
// type this does not handle.
int ConvertScalar(std::uint8_t* value, IdxKeyType type, std::uint8_t order) {
    switch (type) {
        case kIdxKeyInt32:
        case kIdxKeyInt32Alt:
        case kIdxKeyFloat:
            IdxSwapBytesInPlace(value, 4, order);
            return 4;
        case kIdxKeyInt16:
        case kIdxKeyUInt16:
            IdxSwapBytesInPlace(value, 2, order);
            return 2;
        case kIdxKeyDouble:
            IdxSwapBytesInPlace(value, 8, order);
            return 8;
        default:
            return -1;
    }
}

}  // namespace

// To-memory and to-file are the same reversal, since a byte swap is its own inverse.
void IdxNodeToMemory(std::uint8_t* node, std::uint8_t order) {
    ConvertNodeHeader(node, order);
}
void IdxNodeToFile(std::uint8_t* node, std::uint8_t order) {
    ConvertNodeHeader(node, order);
}
void IdxHeaderToMemory(std::uint8_t* record, std::uint8_t order) {
    ConvertHeaderRecord(record, order);
}
void IdxHeaderToFile(std::uint8_t* record, std::uint8_t order) {
    ConvertHeaderRecord(record, order);
}

void IdxConvertKey(const IdxFile* file, std::uint32_t keyNumber, void* value, std::uint8_t type,
                   std::uint8_t from, std::uint8_t to) {
    if (value == nullptr || keyNumber < 1 || keyNumber > kIdxMaxKeyNumber) return;
    // Goes on only when exactly one side is 1: from 1 to 2 converts, from 1 to 1 or from 2 to 3
    // does nothing.
    if ((from == kIdxMachineOrder) == (to == kIdxMachineOrder)) return;
    // ConvertScalar tests this byte only against 1, so any non-machine order reverses.
    const std::uint8_t order = from == kIdxMachineOrder ? to : from;  // the non-machine side
    auto* bytes = static_cast<std::uint8_t*>(value);
    const IdxKeyType keyType = IdxTypeOf(type);
    if (keyType != kIdxKeyCompound) {
        ConvertScalar(bytes, keyType, order);
        return;
    }
    const std::uint8_t* segment = IdxSegmentTable(file, keyNumber);
    if (segment == nullptr) return;
    // Byte 0 holds the length of the segment bytes that follow. With length 6 and segments int32
    // then int16: `at` 1 swaps bytes 1..4, `at` 5 swaps bytes 5..6, and `at` 7 exceeds 6, so the
    // walk stops.
    const int total = bytes[0];
    int at = 1;
    for (int s = 0; s < kIdxMaxSegments && IdxSegmentType(segment) != kIdxSegmentEnd;
         ++s, segment += kIdxSegmentSize) {
        if (at > total) break;
        const int available = total + 1 - at;
        // `available` bounds each segment's size to the bytes left within the length byte.
        const int size = IdxKeySizeBounded(IdxTypeOf(IdxSegmentType(segment)), bytes + at, available);
        // A size of zero or less ends the walk, so bytes from there on stay unconverted.
        if (size <= 0) break;
        ConvertScalar(bytes + at, IdxTypeOf(IdxSegmentType(segment)), order);
        at += size;
    }
}

void IdxConvertParamKey(IdxFile* file, std::uint32_t order) {
    // Only the low byte of each order word counts, as in IdxFileOrder.
    const auto from = static_cast<std::uint8_t>(file->keyOrder & 0xFFu);
    const auto to = static_cast<std::uint8_t>(order & 0xFFu);
    if (file->keyValue != nullptr && file->keyNumber >= 1 && file->keyNumber <= kIdxMaxKeyNumber)
        IdxConvertKey(file, file->keyNumber, const_cast<void*>(file->keyValue),
                      file->keyTypes[file->keyNumber], from, to);
    // The new order is recorded even when nothing was converted, so the next call starts from it.
    file->keyOrder = order;
}
