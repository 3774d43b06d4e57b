// The PalmDOC record compression: an LZ77 scheme with 11-bit distances, 3..10-byte copies,
// literal runs of 1..8 bytes and a one-byte form for a space followed by a character.
//
// Coded bytes of a compressed record:
//   0x00          end of the record
//   0x01..0x08    that many literal bytes follow
//   0x09..0x7F    the byte itself
//   0x80..0xBF    with the next byte: v = (b << 8) | next; copy (v & 7) + 3 bytes from
//                 ((v >> 3) & 0x7FF) bytes back in the output (copies may overlap their own output)
//   0xC0..0xFF    a space followed by the byte b ^ 0x80
#pragma once
#include <cstddef>

#include "win_types.h"

// Bytes of output that CompressDocRecord may need for `length` source bytes (its worst case is
// 3 bytes for every 2: a space followed by a byte that needs a literal run).
constexpr DWORD DocCompressBound(DWORD length) {
    return 2 * length;
}

// Compresses `length` bytes of `source` into `output`, which must hold DocCompressBound(length)
// bytes. Returns the number of bytes written (0 for an empty source). Greedy: the string at the
// coding position is lengthened one byte at a time while it occurs earlier in the 2047-byte
// window, and the leftmost (farthest back) occurrence is used.
DWORD CompressDocRecord(const BYTE* source, DWORD length, BYTE* output);

// Decodes `record` of `recordLength` bytes into `output`, which has room for *size bytes.
// TRUE when the record was decoded completely (a 0x00 byte or the record's end); *size then holds
// the bytes written. FALSE when the output filled before the record ended, or when the record is
// damaged: a copy reaching before the start of the output (or with distance 0), a literal run or
// a copy pair cut off by the record's end. On FALSE *size holds the bytes written so far.
// Never reads outside the record nor writes outside the output; bytes of the output past the
// decoded size may have been overwritten (tokens are written in blocks of up to 16 bytes).
BOOL DecompressDocRecord(const BYTE* record, DWORD recordLength, BYTE* output, DWORD* size);
