// Typed records: a structured record packed from a list of field descriptors into numbered, typed
// field values guarded by two 16-bit checksums, and unpacked again; descriptor checks; field keys.
//
// Typed record (16-bit and wider values in the file's byte order):
//  offset   width  content
//  0        u16    layout checksum of the descriptor list
//  2        u16    body checksum over every byte from offset 4 to the end, end mark included
//  4        u8     flag byte (the caller's; the object model stores its record-type code here)
//  5        ...    fields: u16 field number (strictly increasing), then the value
//  end - 2  u16    end mark 0xFFFF
//
// Field values by type letter:
//  'B'  u16 length n (the descriptor's width when packed), then n raw bytes (length converted)
//  'D'  8-byte double        'F'  4-byte float         (converted)
//  'H'  16-bit integer       'U'  16-bit unsigned      (converted)
//  'I'  32-bit integer       'L'  32-bit integer       (converted)
//  'M'  six raw bytes        'S'  text with its zero   'X'  nothing (compound field key marker)
#pragma once

#include <cstdint>

#include "idx_file.h"

// One field descriptor. A list ends with a descriptor whose type is 'E'; a field's number is its
// index in the list. Descriptor lists live in the caller's memory (record images), never on disk.
struct IdxFieldDesc {
    char type;                // 'B','D','F','H','I','L','M','S','U','X'; 'E' ends the list
    std::uint8_t keyType;     // 'N': no field key, omitted when zero/empty; else the key's type
    std::uint8_t duplicates;  // 'D' duplicates allowed; 'U' or 'N' unique
    std::uint16_t width;      // 'B': value bytes; 'S': text buffer size including the zero
    std::uint8_t keyNumber;   // key number of the field key, 0..54 (0 none)
    void* value;              // the field's value in the caller's memory
};

constexpr int kIdxTypedRecordMinSize = 7;  // checksums, flag byte, end mark
constexpr std::uint16_t kIdxTypedRecordEnd = 0xFFFF;
constexpr int kIdxMaxFieldWidth = 31232;

// Packs the values of the list into out (at most outSize bytes): the record's length, or -1 when it
// does not fit (out then holds no usable record).
std::int32_t IdxPackRecord(const IdxFile* file, std::uint8_t* out, const IdxFieldDesc* fields,
                           std::uint8_t flag, std::int32_t outSize);

// Unpacks a record of `length` bytes into the list's values: 0; -21 body checksum matches neither
// sum; -20 layout checksum differs (when the block's layout-check switch is 1), field numbers out of
// order or range, or the record is malformed (shorter than its 7 fixed bytes, or a field running
// past the record's length). Every read stays within `length` bytes. Values are cleared first
// ('B' values keep their content); the record's flag byte goes to file->recordFlag. Fields unpacked
// before a failure keep their values.
//  'B': a stored length up to the width is copied and written into the descriptor's width; a longer
//       stored value fills the width (the rest skipped) and the width is left unchanged.
//  'S': at most width - 1 characters and a zero; nothing at all for width 0.
IdxStatus IdxUnpackRecord(const std::uint8_t* record, IdxFieldDesc* fields, IdxFile* file,
                          std::int32_t length);

std::uint16_t IdxLayoutChecksum(const IdxFieldDesc* fields);
// Body checksum over bytes 4..length-1, bytes taken as signed; the Unsigned form takes them as 0..255
// (both sums are accepted on reading). 0 for records shorter than 4 bytes.
std::uint16_t IdxBodyChecksum(const std::uint8_t* record, std::int32_t length);
std::uint16_t IdxBodyChecksumUnsigned(const std::uint8_t* record, std::int32_t length);

// Full descriptor check for writing: 0 or -22 (type letter), -23 (key type), -24 (duplicate flag),
// -25 (width), -26 ('S' text too long), -27 (key number).
IdxStatus IdxCheckDescriptors(const IdxFile* file, const IdxFieldDesc* fields);
// Key check for reading: -22, -23, -24, -27 only.
IdxStatus IdxCheckDescriptorKeys(const IdxFile* file, const IdxFieldDesc* fields);

// Number of descriptors before 'E'.
int IdxFieldCount(const IdxFieldDesc* fields);

// Key value of a field's current value (descriptor `index`, or the first descriptor of the key
// number when index is negative), in machine order, into out (256 bytes): 0; -14 no such descriptor
// or a type letter outside the table; -26/-37 compound key failures.
IdxStatus IdxFieldKeyValue(IdxFile* file, std::uint32_t keyNumber, const IdxFieldDesc* fields, int index,
                           std::uint8_t* out);
// Compound key value built from a stored record (values converted to machine order) or from the
// descriptors' current values: byte 0 the total length, then one segment per table entry. 0; -37 bad
// segment type or no table; -26 when the segments would reach 242 bytes. Reads of the record stay
// within `length`.
IdxStatus IdxBuildCompoundKey(IdxFile* file, std::uint32_t keyNumber, const std::uint8_t* record,
                              std::int32_t length, const IdxFieldDesc* fields, std::uint8_t* out);
IdxStatus IdxBuildCompoundKeyFromValues(IdxFile* file, std::uint32_t keyNumber, const IdxFieldDesc* fields,
                                        std::uint8_t* out);

// Field keys: entries of a keyed field's key number whose key value is built from the field, whose
// position is the record number and which carry no record bytes. The stored record is read only
// within `length` bytes (a malformed record gives -20).
IdxStatus IdxAddFieldKeys(IdxFile* file, const std::uint8_t* record, std::int32_t length,
                          std::uint32_t recordNumber, const IdxFieldDesc* fields);
IdxStatus IdxDeleteFieldKeys(IdxFile* file, const std::uint8_t* record, std::uint32_t recordNumber,
                             const IdxFieldDesc* fields, std::int32_t length);
IdxStatus IdxUpdateFieldKeys(IdxFile* file, const std::uint8_t* oldRecord, std::uint32_t recordNumber,
                             const IdxFieldDesc* fields, std::int32_t length);
