// File-level calls on the header: record numbers, the record count, the caller's user data, user
// slots of shared opens, the flush of a whole file, and the plain exclusive open and create.
//
// Free record numbers are entries of key number 57: an all-zero key value, the freed number as
// record position, no record bytes (so they run in ascending order).
#pragma once

#include <cstdint>

#include "idx_file.h"

constexpr int kIdxFreeNumberKey = 57;

IdxStatus IdxNewRecordNumber(IdxFile* file);      // number in the position call field
std::int32_t IdxTakeRecordNumber(IdxFile* file);  // held, lowest free, else new; -1 on failure
IdxStatus IdxFreeRecordNumber(IdxFile* file, std::uint32_t number);
IdxStatus IdxSetNextRecordNumber(IdxFile* file, std::uint32_t number);
IdxStatus IdxGetRecordCount(IdxFile* file);  // count in the position call field
IdxStatus IdxSetRecordCount(IdxFile* file, std::uint32_t count);
// Copies min(buffer length, stored length) bytes: 0, or -28 when the buffer is shorter. Length call
// field = stored length, full length = bytes copied.
IdxStatus IdxReadUserData(IdxFile* file, void* buffer, std::int32_t bufferLength);
IdxStatus IdxWriteUserData(IdxFile* file, const void* bytes, std::int32_t length);  // -2 above 100
IdxStatus IdxOpenExclusive(IdxFile* file, const char* name);
IdxStatus IdxCreateExclusive(IdxFile* file, const char* name);
IdxStatus IdxFlush(IdxFile* file);

IdxStatus IdxTakeUserSlot(IdxFile* file);
IdxStatus IdxReleaseUserSlot(IdxFile* file);
// 0 when some process (this one included) holds the slot, -1 when it is free.
IdxStatus IdxUserSlotInUse(IdxFile* file, std::uint32_t slot);
IdxStatus IdxPurgeSlotEntries(IdxFile* file);
