// Hooks through which brackets and entry changes tell the transactions facility what happened. They
// find no active transaction and do nothing until that facility is attached.
#pragma once

#include <cstdint>

#include "idx_file.h"

// Outermost write bracket about to be counted (depth 0): the journal restarts and receives the header.
IdxStatus IdxTxnBracketBegin(IdxFile* file);
// Outermost write bracket entered (depth 1): a transaction remembers its log position (step kind 4).
IdxStatus IdxTxnBracketBegun(IdxFile* file);
// End of the outermost write bracket: step kind 5 and the mirror commit.
IdxStatus IdxTxnBracketEnd(IdxFile* file);
// An entry is about to be inserted (step kind 1) or removed (step kind 2).
IdxStatus IdxTxnLogInsert(IdxFile* file, const std::uint8_t* entry);
IdxStatus IdxTxnLogRemove(IdxFile* file, const std::uint8_t* entry);
// A change (one add, replace or delete) begins: the log position is remembered. When the change is
// undone, the steps it appended are taken back with it (its log pages are restored with the change's
// other pages, idx_change_undo.h), so an abort never replays a change that did not happen.
void IdxTxnChangeBegin(IdxFile* file);
void IdxTxnChangeUndone(IdxFile* file);
// While an abort undoes the old log inside the transaction that follows it, entry changes are not
// logged: the new transaction starts from the state the undo leaves, so its own abort must not redo
// (or half redo) the old changes. Page writes are still logged, so a mirror receives the undo.
void IdxTxnPauseEntrySteps(const IdxFile* file, bool paused);
