// PalmDOC record 0 and the whole-database image (a desktop PalmDOC file). All numbers big-endian.
//
// Record 0, 18 bytes as written here (readers need only the first 12):
//   offset size content
//   0      2    version: 1 plain text records, 2 compressed text records
//   2      2    0
//   4      4    length of the text in bytes
//   8      2    number of text records
//   10     2    text record size, 4096
//   12     6    zero
//
// Database image:
//   offset    size   content
//   0         32     database name, zero-filled
//   32        2      attributes (0)
//   34        2      version (0)
//   36        4      creation time, seconds since 1904-01-01 00:00 local time
//   40        4      modification time (= creation time)
//   44        16     backup time, modification number, app-info and sort-info offsets (0)
//   60        4      type "TEXt"
//   64        4      creator "REAd"
//   68        8      unique-id seed and next record list (0)
//   76        2      number of records n (record 0 included)
//   78        8 × n  record list: 4-byte offset from the image start, attribute byte (0),
//                    3-byte unique id (0x8000 + record index)
//   78 + 8n   -      record 0, then the text records back to back
#pragma once
#include <cstddef>

#include "hhs/byte_order.h"
#include "win_types.h"

constexpr DWORD kDocTextRecordSize = 4096;
constexpr DWORD kDocRecord0Size = 18;
constexpr DWORD kDocImageHeaderSize = 78;
constexpr DWORD kDocRecordListEntrySize = 8;
constexpr DWORD kDocNameSize = 32;  // 31 characters and a zero
constexpr WORD kDocVersionPlain = 1;
constexpr WORD kDocVersionCompressed = 2;
constexpr DWORD kDocTypeText = 0x54455874;       // 'TEXt'
constexpr DWORD kDocCreatorReader = 0x52454164;  // 'REAd'

// Number of text records for a text of `length` bytes.
constexpr DWORD DocTextRecordCount(DWORD length) {
    return (length + kDocTextRecordSize - 1) / kDocTextRecordSize;
}

// Fills the 18 bytes of record 0.
void WriteDocRecord0(BYTE* out, WORD version, DWORD textLength, WORD textRecordCount);

// The fields of a record 0 as read from the handheld or an image; fields beyond a short record
// read as 0.
struct DocRecord0Fields {
    WORD version = 0;
    DWORD textLength = 0;
    WORD textRecordCount = 0;
};
DocRecord0Fields ReadDocRecord0(const BYTE* record, DWORD length);

// TRUE for a block longer than 85 bytes holding "TEXt" at offset 60 and "REAd" at offset 64.
BOOL IsDocImage(const BYTE* block, DWORD size);
// A desktop image whose record list can be sent as it stands: at least one record, the list inside
// the block, and every record offset at or after the list, inside the block and in ascending order.
// A damaged image is refused as a whole, so it is not sent again and again as partial databases.
BOOL IsSoundDocImage(const BYTE* image, DWORD size);

// Number of records an image says it holds (offset 76); 0 for a block too short to hold it.
WORD DocImageRecordCount(const BYTE* image, DWORD size);

// Where record `index` of an image lies: from its record-list offset to the next entry's offset
// (or the image's end for the last record). FALSE when the list entry or the record's start lies
// outside the image. A next offset before the start or beyond the image is clipped so the span
// always lies inside the image.
BOOL DocImageRecordSpan(const BYTE* image, DWORD size, DWORD index, DWORD* offset, DWORD* length);
