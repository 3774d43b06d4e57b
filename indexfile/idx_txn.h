// Transactions: every change of a data file logged into log pages inside the file (idx_txn_log.h),
// so that it can be undone, and optionally every written page mirrored into a second data file.
//
// Kinds: 1 undo log and mirror file; 2 mirror file only; 3 undo log only. Transactions need write
// mode 4. While one is active, entry insertions (step kind 1) and removals (kind 2) are logged for
// kinds 1 and 3 (never for key number 59), every page written that is not a log page is logged
// (kind 6), and each outermost write bracket logs its begin (4) and end (5); at the end of each
// outermost bracket kinds 1 and 2 copy the pages written since its begin into the mirror.
//
// Results: -111 another user's transaction; -112 a log with steps waiting; -113 an empty log of this
// user; -114 nothing to undo; -115 a step or log that cannot be applied.
#pragma once

#include <cstdint>

#include "idx_file.h"
#include "idx_txn_log.h"

// The public calls (begin, end, abort, mirror commit, state) are in include/indexfile.h.

// Undoes one step: kind 1 removes the logged entry, kind 2 inserts it again; 3..6 and 128 and above
// do nothing; 0 and 7..127 give -115.
IdxStatus IdxUndoStep(IdxFile* file, const IdxStep& step);
