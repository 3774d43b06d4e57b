// Transaction hooks of brackets and entry changes.
#include "idx_txn_hooks_upper.h"

#include <cstring>

#include "idx_journal.h"
#include "idx_txn.h"
#include "idx_txn_hooks.h"

namespace {

// Only one file can be paused at a time: pausing another file replaces this one, and resuming any
// file clears it for all.
const IdxFile* entriesPaused = nullptr;

// Entry changes are logged for kinds 1 and 3, never for the record-lock entries of key 59.
bool LogsEntries(const IdxFile* file, const std::uint8_t* entry) {
    const int kind = file->transaction.kind;
    return IdxTxnActive(file) && (kind == 1 || kind == 3) && entry[1] != 59 && entriesPaused != file;
}

// The step data is a length byte followed by the whole entry, whose first byte holds the entry's
// own length; an entry with entry[0] = 20 gives data[0] = 21 and 21 copied bytes.
IdxStatus LogEntry(IdxFile* file, int kind, const std::uint8_t* entry) {
    if (!LogsEntries(file, entry)) return IDX_OK;
    std::uint8_t data[257];
    const int size = entry[0] + 1;
    data[0] = static_cast<std::uint8_t>(size);
    std::memcpy(data + 1, entry, static_cast<std::size_t>(size));
    return IdxLogStep(file, kind, data);
}

// The log position when the change that is running began.
struct ChangeMark {
    // A single mark is shared by all files, so only the file whose change began last can have its
    // log position restored.
    const IdxFile* file = nullptr;
    std::int32_t firstLogPage, currentLogPage, writePosition;
    std::uint16_t sequence;
} mark;

}  // namespace

IdxStatus IdxTxnBracketBegin(IdxFile* file) {
    return IdxJournalBracketBegin(file);
}

// The bracket's log position is stored even without an active transaction; only the step kind 4
// depends on one.
IdxStatus IdxTxnBracketBegun(IdxFile* file) {
    IdxTxnState& t = file->transaction;
    t.bracketLogPage = t.currentLogPage;
    t.bracketPosition = t.writePosition;
    if (!IdxTxnActive(file)) return IDX_OK;
    return IdxLogStep(file, kIdxStepBracketBegan, nullptr);
}

// Step kind 5 is logged first, and the mirror commit runs only if that append succeeded.
IdxStatus IdxTxnBracketEnd(IdxFile* file) {
    if (!IdxTxnActive(file)) return IDX_OK;
    IdxStatus st = IdxLogStep(file, kIdxStepBracketEnded, nullptr);
    const int kind = file->transaction.kind;
    if (st == IDX_OK && (kind == 1 || kind == 2)) st = IdxMirrorCommit(file);
    return st;
}

IdxStatus IdxTxnLogInsert(IdxFile* file, const std::uint8_t* entry) {
    return LogEntry(file, kIdxStepEntryInserted, entry);
}

IdxStatus IdxTxnLogRemove(IdxFile* file, const std::uint8_t* entry) {
    return LogEntry(file, kIdxStepEntryRemoved, entry);
}

void IdxTxnChangeBegin(IdxFile* file) {
    const IdxTxnState& t = file->transaction;
    mark = {file, t.firstLogPage, t.currentLogPage, t.writePosition, t.sequence};
}

void IdxTxnChangeUndone(IdxFile* file) {
    // A mark taken for another file is left alone, so an undo on this file changes nothing here.
    if (mark.file != file) return;
    // The log pages themselves got their old images back with the change's other pages.
    IdxTxnState& t = file->transaction;
    t.firstLogPage = mark.firstLogPage;
    t.currentLogPage = mark.currentLogPage;
    t.writePosition = mark.writePosition;
    t.sequence = mark.sequence;
}

void IdxTxnPauseEntrySteps(const IdxFile* file, bool paused) {
    entriesPaused = paused ? file : nullptr;
}
