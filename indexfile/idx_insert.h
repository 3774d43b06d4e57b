// Storing records: a record becomes a run of piece entries under (key number, key value, record
// position); each entry goes into its leaf, and nodes that overflow are split, up to a new root.
//
// Add modes (they act on the first piece):
//   1 replace: an entry equal to (key value, position, piece 0) must exist, else -1; its record is
//     replaced;  2 replace or add;  3 add without test;  4 add, -1 when an equal entry exists;
//   5 as 1, keeping the caller's record lock.
//
// A failed add never leaves part of a record behind, and a failed replace keeps the old record: every
// failure after the tree was touched undoes the whole change in memory (idx_change_undo.h), not only
// a short write.
#pragma once

#include <cstdint>

#include "idx_file.h"

enum IdxAddMode : int {
    kIdxAddReplace = 1,
    kIdxAddReplaceOrAdd = 2,
    kIdxAddNoTest = 3,
    kIdxAddNew = 4,
    kIdxAddReplaceLocked = 5,
};

IdxStatus IdxAddRecord(IdxFile* file, std::uint32_t keyNumber, const void* keyValue, std::uint32_t position,
                       const void* data, std::int32_t length, int mode);
// Stores the record of the call fields (key number, key value and order, position, record data, length).
IdxStatus IdxAddPieces(IdxFile* file, int mode);
// Inserts the one piece described by the call fields (record data and length are the piece).
IdxStatus IdxInsertEntry(IdxFile* file, int mode);

// Node surgery on the search buffer (exposed for the tests' structural checker and for deletion).
// Builds an entry (length = key size + piece + 6) into `out` (at least 256 bytes); returns its size.
int IdxBuildEntry(const IdxFile* file, std::uint8_t* out, int keyNumber, std::uint8_t tag,
                  std::uint32_t position, const void* keyValueFileOrder, const void* piece, int pieceLength);
// Places the entry at slot `index` of the node (which may then run into the overflow room); -30 when
// the node's bytes cannot hold it.
IdxStatus IdxPlaceEntry(std::uint8_t* node, int index, const std::uint8_t* entry);
// Removes the entry at slot `index` of the node.
void IdxRemoveEntry(std::uint8_t* node, int index);
// IdxWriteNode for changes that must complete in memory: when only the file write failed (the page is
// in the cache) it goes on; when the page could not be stored at all it tries once more. The first
// failure goes to *firstFailure; the result is nonzero only when the page is stored nowhere.
struct IdxNodeBuffer;
IdxStatus IdxWriteNodeKeepGoing(IdxFile* file, IdxNodeBuffer* buffer, std::int32_t n,
                                IdxStatus* firstFailure);
// Cursor upkeep after an insert at / removal of the call key number's cursor position.
void IdxShiftCursors(IdxFile* file, bool insert);
void IdxMoveCursorsAfterSplit(IdxFile* file, std::int32_t page, std::int32_t newPage, int kept);
