// File-level calls on the header: record numbers, the record count, the caller's user data, user
// slots of shared opens, the flush of a whole file, and the plain exclusive open and create. The
// record-number, user-data, flush and plain open calls are public (indexfile.h); here the user
// slots of shared opens.
//
// Free record numbers are entries of key number 57: an all-zero key value, the freed number as
// record position, no record bytes (so they run in ascending order).
#pragma once

#include <cstdint>

#include "idx_file.h"

constexpr int kIdxFreeNumberKey = 57;

IdxStatus IdxTakeUserSlot(IdxFile* file);
IdxStatus IdxReleaseUserSlot(IdxFile* file);
// 0 when some process (this one included) holds the slot, -1 when it is free.
IdxStatus IdxUserSlotInUse(IdxFile* file, std::uint32_t slot);
IdxStatus IdxPurgeSlotEntries(IdxFile* file);
