// Byte order of the index file engine.
//
// A data file is either little-endian (byte 8 of its header is 1) or big-endian (any other value at
// byte 8). The "order" argument of every function here is that byte: 1 means the file's values are
// in this machine's order (the engine runs on little-endian machines only), anything else means they
// are byte-reversed. Conversions are identities when order is 1.
//
// Pages in memory keep their node header in machine order and their entries in file order; the
// header record is converted as a whole on every read and write (idx_header.h).
#pragma once

#include <bit>
#include <cstdint>

#include "hhs/byte_order.h"
#include "idx_file.h"

static_assert(std::endian::native == std::endian::little,
              "the engine keeps little-endian files in machine order and runs on little-endian machines");

constexpr std::uint8_t kIdxMachineOrder = 1;

// The file-order argument of the block: the first byte of its byte-order word (header byte 8).
inline std::uint8_t IdxFileOrder(const IdxFile* file) {
    return static_cast<std::uint8_t>(file->byteOrderWord & 0xFFu);
}

inline std::uint16_t IdxSwap16(std::uint16_t value, std::uint8_t order) {
    return order == kIdxMachineOrder ? value : hhs::ByteSwap16(value);
}
inline std::uint32_t IdxSwap32(std::uint32_t value, std::uint8_t order) {
    return order == kIdxMachineOrder ? value : hhs::ByteSwap32(value);
}
float IdxSwapFloat(float value, std::uint8_t order);
double IdxSwapDouble(double value, std::uint8_t order);

// Unaligned scalar access in machine order (the form pages and records are built in).
inline std::uint16_t IdxGetU16(const void* p) {
    return hhs::LoadNative<std::uint16_t>(p);
}
inline std::uint32_t IdxGetU32(const void* p) {
    return hhs::LoadNative<std::uint32_t>(p);
}
inline std::int16_t IdxGetI16(const void* p) {
    return hhs::LoadNative<std::int16_t>(p);
}
inline std::int32_t IdxGetI32(const void* p) {
    return hhs::LoadNative<std::int32_t>(p);
}
inline void IdxPutU16(void* p, std::uint16_t v) {
    hhs::StoreNative(p, v);
}
inline void IdxPutU32(void* p, std::uint32_t v) {
    hhs::StoreNative(p, v);
}
inline void IdxPutI16(void* p, std::int16_t v) {
    hhs::StoreNative(p, v);
}
inline void IdxPutI32(void* p, std::int32_t v) {
    hhs::StoreNative(p, v);
}

// Unaligned access to a value stored in the given file order, returned / taken in machine order.
inline std::uint16_t IdxLoadU16(const void* p, std::uint8_t order) {
    return IdxSwap16(IdxGetU16(p), order);
}
inline std::uint32_t IdxLoadU32(const void* p, std::uint8_t order) {
    return IdxSwap32(IdxGetU32(p), order);
}
inline void IdxStoreU16(void* p, std::uint16_t v, std::uint8_t order) {
    IdxPutU16(p, IdxSwap16(v, order));
}
inline void IdxStoreU32(void* p, std::uint32_t v, std::uint8_t order) {
    IdxPutU32(p, IdxSwap32(v, order));
}

// Reverse 2, 4 or 8 bytes in place when order is not 1.
void IdxSwapBytesInPlace(void* p, int width, std::uint8_t order);

// Node header of a page in memory (leftmost child, right sibling, left sibling, level, entry count,
// free bytes): file order <-> machine order. Nothing when order is 1. `node` is at least 18 bytes.
void IdxNodeToMemory(std::uint8_t* node, std::uint8_t order);
void IdxNodeToFile(std::uint8_t* node, std::uint8_t order);

// Header record image (621 bytes): every u32 field but the byte-order word, file order <-> machine
// order. The byte arrays are not touched. Nothing when order is 1.
void IdxHeaderToMemory(std::uint8_t* record, std::uint8_t order);
void IdxHeaderToFile(std::uint8_t* record, std::uint8_t order);

// Converts a key value in place between file order and machine order by the key type:
// 3 and 5 as 32-bit words, 4 and 10 as 16-bit words, 6 as a float, 7 as a double, 8 (compound)
// segment by segment along the key number's segment table, stopping at its end mark or when the
// compound value's length byte is used up; all other types unchanged. Nothing happens for key numbers
// outside 1..59 or unless exactly one of `from` and `to` is 1 (machine order). `value` may be null.
// A compound value is converted only within its own length byte, so a damaged segment table or
// length never reaches past the value.
void IdxConvertKey(const IdxFile* file, std::uint32_t keyNumber, void* value, std::uint8_t type,
                   std::uint8_t from, std::uint8_t to);

// Converts the call field's key value (file->keyValue) from its recorded key order (file->keyOrder)
// to `order` and records the new order. The key value belongs to the caller, so this writes through
// the pointer; a null key value only records the order.
void IdxConvertParamKey(IdxFile* file, std::uint32_t order);
