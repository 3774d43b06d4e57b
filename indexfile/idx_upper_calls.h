// Functions of the engine's upper half (brackets, cursors, key operations) that the lower half
// (header and page writes, the cache, field keys) calls. They are defined with the brackets
// (idx_bracket.cpp), the cursors (idx_cursor.cpp) and the key operations (idx_keyops.cpp); their
// headers should include this one so the compiler checks the signatures against these declarations.
#pragma once

#include <cstdint>

#include "idx_file.h"

// The in-update marker step run before every page or header write: in write mode 4 with the marker
// armed and not yet written in the current outermost write bracket, it writes the marker (taking the
// writer range of a shared file first), flushes and sets marker on disk. 0 when the write may go on.
IdxStatus IdxMarkerStep(IdxFile* file);

// Marks the cursor of the key number (1..60) changed by another user, making the cursor block when
// it is missing (no memory: deferred status -34).
void IdxCursorSetChanged(IdxFile* file, int keyNumber);

// The key operations the field keys use (IdxAddKey, IdxAddUniqueKey, IdxDeleteKey) are public
// (indexfile.h).
