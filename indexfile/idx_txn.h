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

// Progress of an abort: the block and the share of steps handled (-1.0 while counting). A nonzero
// answer stops the abort with that value.
using IdxAbortProgress = IdxStatus (*)(IdxFile* file, double progress);

IdxStatus IdxBeginTransaction(IdxFile* file, int kind, IdxFile* mirror);
// how: 1 drop the log (pages freed); 2 empty its pages; 3 put it on the kept-log list (header 617).
IdxStatus IdxEndTransaction(IdxFile* file, int how);
// Undoes the logged changes (newest first, from the newest completed bracket back) and frees the log;
// with newKind 1..3 a new transaction begins on the file at once.
IdxStatus IdxAbortTransaction(IdxFile* file, IdxAbortProgress progress, int newKind, IdxFile* mirror);
// Undoes one step: kind 1 removes the logged entry, kind 2 inserts it again; 3..6 and 128 and above
// do nothing; 0 and 7..127 give -115.
IdxStatus IdxUndoStep(IdxFile* file, const IdxStep& step);
IdxStatus IdxMirrorCommit(IdxFile* file);
// 0 no log; -111 another live user's; -112 a log with steps waiting (also one of a user who is gone);
// -113 an empty log of this user; -30 the log page is damaged.
IdxStatus IdxTransactionState(IdxFile* file);
