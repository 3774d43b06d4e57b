// Deleting records: all piece entries of the record whose first piece is found, across leaves.
// Deletion never merges or frees nodes: a leaf may become empty and stays linked in its level (the
// steps skip it), and separators stay as they were.
#pragma once

#include <cstdint>

#include "idx_file.h"

// Deletes the record whose first piece is at slot `slot` of the search buffer (leaf `page`, the call
// key number's cursor standing on it): 0; 1 when the deletion went on into a following leaf; -1 on
// failure (status field set).
int IdxDeleteRecordAt(IdxFile* file, int slot, std::int32_t page);
// Deletes the record (key number, key value, position, piece 0) of the call fields: 0; -1 no exact
// entry; -4 failure while deleting; -30 descent failed.
IdxStatus IdxDeleteByKey(IdxFile* file);
// Deletes the record under the call key number's cursor: 0; -1 gone or absent; -4; a read failure.
IdxStatus IdxDeleteAtCursor(IdxFile* file);
