// The record interface: add, update, find, delete and walk records by key number, key value and
// record position, one cursor per key number, and record locks of shared opens. The argument and
// field forms and the lock calls are public (indexfile.h); here what the engine uses inside.
//
// Lock entry (shared opens), key number 59 (type 2):
//   key value byte 0      size of the locked record's key value
//   key value byte 1      key number of the locked record
//   key value bytes 2..   the locked record's key value (file order)
//   record position       the locked record's position
//   record (2 bytes)      user slot of the holder, file order
#pragma once

#include <cstdint>

#include "idx_file.h"
#include "idx_upper_calls.h"

// Deletes (key number, key value, position) of the call fields with all its pieces, after releasing
// the key number's record lock: 0, -1 missing.
IdxStatus IdxRemoveKey(IdxFile* file);

// Releases the record lock of every key number 1..59 that has a cursor (close).
void IdxReleaseAllRecordLocks(IdxFile* file);
