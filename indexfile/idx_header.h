// Reading and writing the header record, and moving it between the file and the control block.
// Layout of the record: idx_layout.h.
#pragma once

#include <cstdint>

#include "idx_file.h"
#include "idx_layout.h"

// Seeks to 0, reads 621 bytes, converts them by the record's own byte 8 and checks the signature:
// 0; -4 seek failed; -1/-9 read failed or short; -5 signature wrong. The result also goes to
// IdxLastStatus. On a signature failure the record still holds what was read.
IdxStatus IdxReadHeader(IdxFile* file, IdxHeader* record);
// Serialises the record in the file order of the block's byte-order word and writes 621 bytes at 0:
// 0; -4 seek failed; -8 write failed. The result also goes to IdxLastStatus.
IdxStatus IdxWriteHeaderRecord(IdxFile* file, const IdxHeader* record);
// Copies the record into the block (user data only when its length is 1..100, else length 0) and
// clears header dirty.
void IdxLoadHeader(IdxFile* file, const IdxHeader* record);
// Builds a record from the block: signature words, zeroed reserved areas, user data padded with zero
// bytes. The change counter field is taken from the block as well; callers that need another value
// set it afterwards.
void IdxStoreHeader(const IdxFile* file, IdxHeader* record);
// Runs the in-update marker step (IdxMarkerStep); when that succeeds, a change counter of 0 becomes
// 1, the block is stored into a record and written, and header dirty is cleared on success.
IdxStatus IdxWriteHeader(IdxFile* file);
// Seeks to 0 and reads the 4-byte change counter in the block's order; 0 when the seek or read
// failed (the failure stays in IdxLastStatus).
std::uint32_t IdxReadChangeCounter(IdxFile* file);
// Shared files: reads the header and loads it into the block (0 or the read failure). Exclusive
// files: nothing, 0.
IdxStatus IdxReloadHeader(IdxFile* file);
