// The record interface: add, update, find, delete and walk records by key number, key value and
// record position, one cursor per key number, and record locks of shared opens.
//
// Each operation exists in two forms: the argument form (IdxFindKey, ...) stores its arguments in the
// call fields of the block and runs the field form (IdxDoFind, ...), which takes everything from the
// call fields. Key values given by callers are in machine byte order and are never written to: the
// argument forms work on a copy. After a record was reached, the key-value call field designates the
// key value inside the current entry, with the key-order field telling its byte order.
//
// Results: 0 success; finds also 1 (same key value, greater position) and 2 (greater key value);
// -1 none / end / exists / missing; -2 bad argument; -3 not open; -12 pieces out of sequence;
// -16 no current record (shared); -33 read-only; -102 bracket locks; -104 locked by another user;
// -105 locked by this user; -106 not locked; -107 current record changed without its lock.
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

enum : IdxStatus {
    IDX_ERR_LOCKED_BY_OTHER = -104,
    IDX_ERR_LOCKED_BY_SELF = -105,
    IDX_ERR_NOT_LOCKED = -106,
    IDX_ERR_LOCK_NOT_HELD = -107,
};

// Walk callback: the block, the key number, the buffer and the bytes stored; nonzero goes on.
using IdxWalkCallback = int (*)(IdxFile* file, std::uint32_t keyNumber, std::uint8_t* buffer,
                                std::int32_t bytes);

// Argument forms.
IdxStatus IdxFindKey(IdxFile* file, std::uint32_t keyNumber, const void* keyValue, std::uint32_t position,
                     void* buffer, std::int32_t bufferLength);
IdxStatus IdxNextKey(IdxFile* file, std::uint32_t keyNumber, void* buffer, std::int32_t bufferLength);
IdxStatus IdxPrevKey(IdxFile* file, std::uint32_t keyNumber, void* buffer, std::int32_t bufferLength);
IdxStatus IdxFirstKey(IdxFile* file, std::uint32_t keyNumber, void* buffer, std::int32_t bufferLength);
IdxStatus IdxLastKey(IdxFile* file, std::uint32_t keyNumber, void* buffer, std::int32_t bufferLength);
IdxStatus IdxStepKey(IdxFile* file, std::uint32_t keyNumber, void* buffer, std::int32_t bufferLength);
IdxStatus IdxUpdateKey(IdxFile* file, std::uint32_t keyNumber, const void* keyValue, std::uint32_t position,
                       const void* buffer, std::int32_t length);
IdxStatus IdxStoreKey(IdxFile* file, std::uint32_t keyNumber, const void* keyValue, std::uint32_t position,
                      const void* buffer, std::int32_t length);
IdxStatus IdxDeleteCurrent(IdxFile* file, std::uint32_t keyNumber);
IdxStatus IdxUpdateCurrent(IdxFile* file, std::uint32_t keyNumber, const void* buffer, std::int32_t length);
IdxStatus IdxWalkKey(IdxFile* file, std::uint32_t keyNumber, void* buffer, std::int32_t bufferLength,
                     IdxWalkCallback callback);

// Field forms.
IdxStatus IdxDoFind(IdxFile* file);
IdxStatus IdxDoNext(IdxFile* file);
IdxStatus IdxDoPrev(IdxFile* file);
IdxStatus IdxDoFirst(IdxFile* file);
IdxStatus IdxDoLast(IdxFile* file);
IdxStatus IdxDoStep(IdxFile* file);
IdxStatus IdxDoAdd(IdxFile* file);
IdxStatus IdxDoAddUnique(IdxFile* file);
IdxStatus IdxDoUpdate(IdxFile* file);
IdxStatus IdxDoStore(IdxFile* file);
IdxStatus IdxDoDelete(IdxFile* file);
IdxStatus IdxDoDeleteCurrent(IdxFile* file);
IdxStatus IdxDoUpdateCurrent(IdxFile* file);
// Deletes (key number, key value, position) of the call fields with all its pieces, after releasing
// the key number's record lock: 0, -1 missing.
IdxStatus IdxRemoveKey(IdxFile* file);

// Record locks of the record under the key number's cursor.
IdxStatus IdxLockRecord(IdxFile* file, int keyNumber);
IdxStatus IdxUnlockRecord(IdxFile* file, int keyNumber);
IdxStatus IdxReleaseRecordLock(IdxFile* file, int keyNumber);
IdxStatus IdxTestRecordLock(IdxFile* file, int keyNumber);
// Releases the record lock of every key number 1..59 that has a cursor (close).
void IdxReleaseAllRecordLocks(IdxFile* file);
