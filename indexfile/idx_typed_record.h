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

// The descriptor, the pack and unpack calls, the checks and the field keys are public (indexfile.h).
