/*
 * Implements the keyed operations on an index file: finds, first, last, previous, next, step and
 * walk, then adds, updates, stores and deletes, and record locks. The public argument forms copy
 * their arguments into the file's call fields (key number, key value and order, record position,
 * record data and length). They then run an IdxDo operation, which checks the open, opens a read
 * or write bracket, searches or steps the key number's cursor, reads the record into the caller's
 * buffer and ends the bracket; a failing end replaces the result. Internal searches overwrite the
 * call fields, so SaveCall and RestoreCall put them back around each one. On shared files a cursor
 * marked changed is found again from its saved key and position. A record lock there is an entry
 * under kIdxLockKeyNumber whose 2-byte data is the holder's user slot.
 */
#include "idx_keyops.h"

#include <climits>
#include <cstring>

#include "idx_bracket.h"
#include "idx_byteorder.h"
#include "idx_cache.h"
#include "idx_delete.h"
#include "idx_insert.h"
#include "idx_keys.h"
#include "idx_layout.h"
#include "idx_recnum.h"
#include "idx_search.h"

namespace {

// The all-zero key of First and Last. Writable: a search converts its call key in place.
std::uint8_t g_zeroKey[kIdxCurrentEntrySize];
// The buffer is zeroed on every call, not once: a search converts its call key in place, so a
// previous First or Last may have left other bytes in it.
const void* ZeroKey() {
    std::memset(g_zeroKey, 0, sizeof g_zeroKey);
    return g_zeroKey;
}

bool Shared(const IdxFile* file) {
    return IdxIsShared(file);
}

// Entry checks of every operation: open, key number, and for changes a writable open.
IdxStatus Check(IdxFile* file, bool changing) {
    // A failed open check leaves status untouched, while the other two refusals also store their
    // code there. The key number must lie in 1..kIdxMaxKeyNumber, so 0 fails as a bad argument.
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    if (file->keyNumber < 1 || file->keyNumber > static_cast<std::uint32_t>(kIdxMaxKeyNumber)) {
        file->status = IDX_ERR_BAD_ARGUMENT;
        return IDX_ERR_BAD_ARGUMENT;
    }
    if (changing && file->accessMode == 1) {
        file->status = IDX_ERR_READ_ONLY;
        return IDX_ERR_READ_ONLY;
    }
    file->secondaryStatus = IDX_OK;
    return IDX_OK;
}

// Every IdxDo operation ends through this function, so file->status always holds the last result
// returned.
IdxStatus Finish(IdxFile* file, IdxStatus result) {
    file->status = result;
    return result;
}

// Ends the read bracket; its failure replaces the result.
IdxStatus EndRead(IdxFile* file, IdxStatus result) {
    // The result is kept as it is, positive codes included, unless ending the bracket fails. For
    // example, a find returning a positive code with a successful end stays positive, but a
    // failing end returns the end's status.
    IdxStatus end = IdxEndRead(file);
    return Finish(file, end != IDX_OK ? end : result);
}
IdxStatus EndWrite(IdxFile* file, IdxStatus result) {
    IdxStatus end = IdxEndWrite(file);
    return Finish(file, end != IDX_OK ? end : result);
}

IdxCursor* CursorK(IdxFile* file) {
    return IdxCursorOf(file, static_cast<int>(file->keyNumber));
}

// Reads the record whose first piece is the current entry into the caller's buffer of the call
// fields, then hands the buffer back in the record-data field.
IdxStatus ReadRecord(IdxFile* file, std::uint8_t* buffer, std::int32_t size) {
    // With no buffer or a size of 0 or less, nothing is read and fullLength becomes 0; FindOnly
    // relies on this to search without reading. recordData points at the caller's buffer again
    // even when the read fails.
    IdxStatus st = IDX_OK;
    if (buffer != nullptr && size > 0) {
        st = IdxReadEntryRecord(file, buffer, size);
    } else {
        file->fullLength = 0;
    }
    file->recordData = buffer;
    return st;
}

// The current record is cleared and the result is -1 (no record of the key number reached).
IdxStatus NoRecord(IdxFile* file, std::uint8_t* buffer) {
    // The current record is cleared and recordData is handed back, but the cursor keeps its key
    // and position.
    IdxClearCurrent(file);
    file->recordData = buffer;
    return IDX_ERR_NOT_FOUND;
}

// These are the call fields an internal find, add or lock overwrites; they are copied out and back
// as one unit.
struct Saved {
    std::uint32_t keyNumber;
    const void* keyValue;
    std::uint32_t keyOrder;
    std::uint32_t position;
    std::uint8_t* data;
    std::int32_t length;
    std::uint32_t tag;
};
Saved SaveCall(const IdxFile* f) {
    return {f->keyNumber, f->keyValue, f->keyOrder, f->recordPosition, f->recordData, f->length, f->pieceTag};
}
void RestoreCall(IdxFile* f, const Saved& s) {
    f->keyNumber = s.keyNumber;
    f->keyValue = s.keyValue;
    f->keyOrder = s.keyOrder;
    f->recordPosition = s.position;
    f->recordData = s.data;
    f->length = s.length;
    f->pieceTag = s.tag;
}

// Runs a find without reading and restores the call fields (the caller's key value comes back).
IdxStatus FindOnly(IdxFile* file) {
    // Null data and zero length make IdxDoFind's record read do nothing. Only the call fields come
    // back afterwards; the cursor and current entry stay where the find left them, and callers
    // rely on that to lock or delete what was found.
    Saved s = SaveCall(file);
    file->recordData = nullptr;
    file->length = 0;
    IdxStatus st = IdxDoFind(file);
    std::int32_t piece = file->length;
    RestoreCall(file, s);
    (void)piece;
    return st;
}

// Re-finds the cursor's own entry of a shared file after another user changed it, reading the record
// into the buffer: 0 exact, -16 the record is gone (another entry found), -1 nothing follows.
IdxStatus Refind(IdxFile* file, std::uint8_t* buffer, std::int32_t size) {
    // The cursor key is copied into a zeroed buffer of full entry size, so the bytes past
    // kIdxCursorKeySize are zero when the search converts and compares the key.
    IdxCursor* c = CursorK(file);
    std::uint8_t key[kIdxCurrentEntrySize] = {};
    std::memcpy(key, c->key, kIdxCursorKeySize);
    const std::uint32_t position = c->position;
    file->keyValue = key;
    file->keyOrder = IdxFileKeyOrder(file);
    file->recordPosition = position;
    file->pieceTag = 0;
    IdxStatus st = IdxSearch(file);
    // The mark is cleared whatever the search returned, so the next operation does not search
    // again.
    c->changed = 0;
    if (st == IDX_OK) return ReadRecord(file, buffer, size);
    // When the search lands elsewhere, the saved key and position are put back into the cursor, so
    // a later Next continues from the old place and not from the entry the search reached.
    if (st == IDX_FOUND_OTHER_POSITION || st == IDX_FOUND_GREATER) {
        std::memcpy(c->key, key, kIdxCursorKeySize);
        c->position = position;
        file->recordData = buffer;
        return IDX_ERR_NO_CURRENT;
    }
    file->recordData = buffer;
    return st;
}

}  // namespace

// ---- finds and walks --------------------------------------------------------------------------------

IdxStatus IdxDoFind(IdxFile* file) {
    IdxStatus st = Check(file, false);
    if (st != IDX_OK) return st;
    // A failure to begin the bracket is returned at once; no bracket is ended for it.
    if (const IdxStatus begun = IdxBeginOperation(file, false); begun != IDX_OK) return Finish(file, begun);
    const int k = static_cast<int>(file->keyNumber);
    // Every move releases a lock the caller holds on this key number before the cursor leaves the
    // record.
    IdxReleaseRecordLock(file, k);
    // Buffer and size are taken before the search, which works through the call fields, so the
    // record goes into the caller's buffer whatever the search leaves there.
    std::uint8_t* buffer = file->recordData;
    const std::int32_t size = file->length;
    file->pieceTag = 0;
    IdxStatus found = IdxSearch(file);
    // The bias set by First or Last applies to this one search only.
    file->searchBias = 0;
    IdxStatus result;
    // Codes below IDX_ERR_NOT_FOUND are hard failures and are returned as they are. Not-found, or
    // a cursor that reached another key number's entries, means no record. An exact hit or a near
    // one reads the record under the cursor and keeps the search code, unless the read fails.
    if (found < IDX_ERR_NOT_FOUND) {
        file->recordData = buffer;
        result = found;
    } else if (found == IDX_ERR_NOT_FOUND || CursorK(file)->keyNumber != k) {
        result = NoRecord(file, buffer);
    } else {
        IdxStatus r = ReadRecord(file, buffer, size);
        result = r != IDX_OK ? r : found;
    }
    return EndRead(file, result);
}

IdxStatus IdxDoFirst(IdxFile* file) {
    // The zero key with bias -1 puts the cursor at the key number's first entry. Any non-negative
    // result becomes 0, so a first key that is greater than the zero key still reports success.
    // The caller's key value is not restored.
    file->keyValue = ZeroKey();
    file->keyOrder = kIdxKeyOrderMachine;
    file->recordPosition = 0;
    file->searchBias = -1;
    IdxStatus st = IdxDoFind(file);
    file->searchBias = 0;
    if (st >= 0) st = IDX_OK;
    return Finish(file, st);
}

IdxStatus IdxDoLast(IdxFile* file) {
    IdxStatus st = Check(file, false);
    if (st != IDX_OK) return st;
    if (const IdxStatus begun = IdxBeginOperation(file, false); begun != IDX_OK) return Finish(file, begun);
    const int k = static_cast<int>(file->keyNumber);
    IdxReleaseRecordLock(file, k);
    // The buffer, length and key number are saved so that they can be restored before IdxDoPrev,
    // which reads the record found into the caller's buffer.
    Saved s = SaveCall(file);
    file->keyValue = ZeroKey();
    file->keyOrder = kIdxKeyOrderMachine;
    file->recordPosition = 0;
    file->pieceTag = 0;
    // A bias of 1 with the zero key sets the cursor for a step back, and IdxDoPrev then steps back
    // to the last record of the key number and reads it.
    file->searchBias = 1;
    IdxStatus found = IdxSearch(file);
    file->searchBias = 0;
    file->recordData = s.data;
    file->length = s.length;
    file->keyNumber = s.keyNumber;
    IdxStatus result = found;
    // Not-found does not stop Last: IdxDoPrev still steps from where the search left the cursor.
    // Only hard failures skip it, and a positive result from the step is reported as 0.
    if (found >= IDX_ERR_NOT_FOUND) {
        result = IdxDoPrev(file);
        if (result > 0) result = IDX_OK;
    }
    return EndRead(file, result);
}

IdxStatus IdxDoPrev(IdxFile* file) {
    IdxStatus st = Check(file, false);
    if (st != IDX_OK) return st;
    if (const IdxStatus begun = IdxBeginOperation(file, false); begun != IDX_OK) return Finish(file, begun);
    const int k = static_cast<int>(file->keyNumber);
    IdxReleaseRecordLock(file, k);
    std::uint8_t* buffer = file->recordData;
    const std::int32_t size = file->length;
    IdxCursor* c = CursorK(file);
    // On a changed shared file the cursor is first placed again from its saved key and position.
    // No buffer is passed and the result is ignored; only the new cursor place matters for the
    // step back.
    if (Shared(file) && c->changed) {
        Refind(file, nullptr, 0);
        c->changed = 0;
    }
    // On failure the cursor's key is zeroed and its position is set to all ones (-1 as a signed
    // value), besides clearing the current record.
    auto nowhere = [&](IdxStatus result) {
        IdxClearCurrent(file);
        std::memset(c->key, 0, sizeof c->key);
        c->position = static_cast<std::uint32_t>(-1);
        file->recordData = buffer;
        return EndRead(file, result);
    };
    // A cursor on an entry of a lower key number has no earlier entry of key k, so the result is
    // -1 without a step.
    if (c->keyNumber < k) return nowhere(IDX_ERR_NOT_FOUND);
    IdxStatus step = IDX_ERR_NOT_FOUND;
    // The cursor steps back until it reaches an entry whose low seven tag bits are zero, which
    // marks the record's first piece. It allows at most kIdxMaxPieces + 1 steps; if the last one
    // allowed still lands on a later piece, the result is IDX_ERR_PIECE_SEQUENCE.
    for (int i = 0; i <= kIdxMaxPieces; ++i) {
        step = IdxCursorPrev(file);
        if (step != IDX_OK || (file->pieceTag & 0x7F) == 0) break;
        if (i == kIdxMaxPieces) step = IDX_ERR_PIECE_SEQUENCE;
    }
    if (step != IDX_OK) return nowhere(step);
    if (c->keyNumber != k) return nowhere(IDX_ERR_NOT_FOUND);
    return EndRead(file, ReadRecord(file, buffer, size));
}

IdxStatus IdxDoNext(IdxFile* file) {
    IdxStatus st = Check(file, false);
    if (st != IDX_OK) return st;
    if (const IdxStatus begun = IdxBeginOperation(file, false); begun != IDX_OK) return Finish(file, begun);
    const int k = static_cast<int>(file->keyNumber);
    IdxReleaseRecordLock(file, k);
    std::uint8_t* buffer = file->recordData;
    const std::int32_t size = file->length;
    IdxCursor* c = CursorK(file);
    // A cleared cursor (key number -1) starts the walk with First, whose result is returned as
    // Next's.
    if (c->keyNumber == -1) return EndRead(file, IdxDoFirst(file));
    if (Shared(file) && c->changed) {
        // Another user changed the file: continue by a search from the saved place.
        std::uint8_t key[kIdxCurrentEntrySize] = {};
        std::memcpy(key, c->key, kIdxCursorKeySize);
        std::uint32_t position = c->position;
        // A saved position of INT32_MAX cannot be raised, so the search continues from the key's
        // successor at position 0. Otherwise the next position of the same key is used; for
        // example, key AB at position 7 searches AB at position 8.
        if (position == static_cast<std::uint32_t>(INT32_MAX)) {
            IdxKeySuccessor(file, file->keyNumber, IdxKeyTypeOf(file, file->keyNumber), key);
            position = 0;
        } else {
            position += 1;
        }
        file->keyValue = key;
        file->keyOrder = IdxFileKeyOrder(file);
        file->recordPosition = position;
        file->pieceTag = 0;
        IdxStatus found = IdxSearch(file);
        c->changed = 0;
        IdxStatus result;
        if (found >= IDX_OK && c->keyNumber == k) {
            result = ReadRecord(file, buffer, size);
        } else if (found < IDX_ERR_NOT_FOUND) {
            file->recordData = buffer;
            result = found;
        } else {
            // When nothing follows, the cursor keeps the raised key and position, so a later Next
            // searches again from the same place.
            IdxClearCurrent(file);
            std::memcpy(c->key, key, kIdxCursorKeySize);
            c->position = position;
            file->recordData = buffer;
            result = IDX_ERR_NOT_FOUND;
        }
        return EndRead(file, result);
    }
    // A cursor already past key k's entries has nothing further to give; no step is taken.
    if (c->keyNumber > k) return EndRead(file, NoRecord(file, buffer));
    const IdxStatus step = IdxCursorSkipRecord(file);
    if (step != IDX_OK) {
        file->recordData = buffer;
        return EndRead(file, step);
    }
    // The skip may cross into the next key number's entries, and that counts as no record of k.
    if (c->keyNumber != k) return EndRead(file, NoRecord(file, buffer));
    return EndRead(file, ReadRecord(file, buffer, size));
}

IdxStatus IdxDoStep(IdxFile* file) {
    IdxStatus st = Check(file, false);
    if (st != IDX_OK) return st;
    if (const IdxStatus begun = IdxBeginOperation(file, false); begun != IDX_OK) return Finish(file, begun);
    std::uint8_t* buffer = file->recordData;
    const std::int32_t size = file->length;
    IdxCursor* c = CursorK(file);
    // Step reads the record under the cursor again without moving it, and it does not release the
    // caller's lock. A removed entry, or a cursor standing on another key number, gives no record.
    if (c->keyNumber != static_cast<std::int32_t>(file->keyNumber) || c->removed)
        return EndRead(file, NoRecord(file, buffer));
    if (Shared(file) && c->changed) return EndRead(file, Refind(file, buffer, size));
    IdxStatus r = IdxCursorReload(file);
    if (r != IDX_OK) {
        file->recordData = buffer;
        return EndRead(file, r);
    }
    return EndRead(file, ReadRecord(file, buffer, size));
}

// The walk starts wherever key number k's cursor stands; a cleared cursor starts at First. It
// calls Next until the callback returns 0, the callback is null (the first record ends the walk)
// or the entries of k run out (-1).
IdxStatus IdxWalkKey(IdxFile* file, std::uint32_t keyNumber, void* buffer, std::int32_t bufferLength,
                     IdxWalkCallback callback) {
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    file->keyNumber = keyNumber;
    IdxStatus st = Check(file, false);
    if (st != IDX_OK) return st;
    if (const IdxStatus begun = IdxBeginOperation(file, false); begun != IDX_OK) return Finish(file, begun);
    auto* out = static_cast<std::uint8_t*>(buffer);
    const int k = static_cast<int>(keyNumber);
    IdxStatus result = IDX_ERR_NOT_FOUND;
    for (;;) {
        // The call fields are set again before each step because Next and the callback may change
        // them.
        file->keyNumber = keyNumber;
        file->recordData = out;
        file->length = bufferLength;
        IdxStatus next = IdxDoNext(file);
        if (next != IDX_OK) {
            result = next;
            if (result == IDX_ERR_NOT_FOUND) IdxClearCurrent(file);
            break;
        }
        if (CursorK(file)->keyNumber != k) {
            IdxClearCurrent(file);
            break;
        }
        // The callback sees the call key in machine order.
        IdxConvertParamKey(file, kIdxKeyOrderMachine);
        std::int32_t bytes = file->length;
        if (callback == nullptr || callback(file, keyNumber, out, bytes) == 0) {
            result = IDX_OK;
            break;
        }
    }
    file->recordData = out;
    return EndRead(file, result);
}

// ---- changes ----------------------------------------------------------------------------------------

IdxStatus IdxDoAdd(IdxFile* file) {
    IdxStatus st = Check(file, true);
    if (st != IDX_OK) return st;
    return IdxAddPieces(file, kIdxAddNew);
}

// The search uses position 0, so any entry with the same key, at any position, is found exactly or
// at another position. Such an entry refuses the add with -1; a greater key or not-found adds
// without a second test.
IdxStatus IdxDoAddUnique(IdxFile* file) {
    IdxStatus st = Check(file, true);
    if (st != IDX_OK) return st;
    st = IdxBeginWrite(file);
    if (st != IDX_OK) return Finish(file, st);
    Saved s = SaveCall(file);
    file->recordPosition = 0;
    IdxStatus found = FindOnly(file);
    RestoreCall(file, s);
    IdxStatus result;
    if (found == IDX_OK || found == IDX_FOUND_OTHER_POSITION) {
        result = IDX_ERR_NOT_FOUND;
    } else if (found < IDX_ERR_NOT_FOUND) {
        result = found;
    } else {
        result = IdxAddPieces(file, kIdxAddNoTest);
    }
    return EndWrite(file, result);
}

// Shared opens: the record just found is locked, replaced with the caller's record (the call fields
// are put back first) and unlocked again; the first failure is the result.
static IdxStatus UpdateFoundUnderLock(IdxFile* file, int k, const Saved& s) {
    IdxStatus result = IdxLockRecord(file, k);
    if (result != IDX_OK) return result;
    RestoreCall(file, s);
    result = IdxDoUpdateCurrent(file);
    const IdxStatus unlock = IdxUnlockRecord(file, k);
    return result == IDX_OK ? unlock : result;
}

IdxStatus IdxDoUpdate(IdxFile* file) {
    IdxStatus st = Check(file, true);
    if (st != IDX_OK) return st;
    // Without sharing, replacing by key is done in one step by IdxAddPieces. Shared files first
    // find the entry exactly and then replace it under a record lock.
    if (!Shared(file)) return IdxAddPieces(file, kIdxAddReplace);
    st = IdxBeginWrite(file);
    if (st != IDX_OK) return Finish(file, st);
    const int k = static_cast<int>(file->keyNumber);
    Saved s = SaveCall(file);
    IdxStatus found = FindOnly(file);
    IdxStatus result;
    // A near hit, at another position or with a greater key, is not the record asked for: -1.
    if (found == IDX_FOUND_OTHER_POSITION || found == IDX_FOUND_GREATER) {
        result = IDX_ERR_NOT_FOUND;
    } else if (found != IDX_OK) {
        result = found;
    } else {
        result = UpdateFoundUnderLock(file, k, s);
    }
    RestoreCall(file, s);
    return EndWrite(file, result);
}

IdxStatus IdxDoStore(IdxFile* file) {
    IdxStatus st = Check(file, true);
    if (st != IDX_OK) return st;
    // Shared: an exact hit is replaced under a lock; a near hit or not-found adds a new record;
    // only hard failures stop it.
    if (!Shared(file)) return IdxAddPieces(file, kIdxAddReplaceOrAdd);
    st = IdxBeginWrite(file);
    if (st != IDX_OK) return Finish(file, st);
    const int k = static_cast<int>(file->keyNumber);
    Saved s = SaveCall(file);
    IdxStatus found = FindOnly(file);
    IdxStatus result;
    if (found == IDX_OK) {
        result = UpdateFoundUnderLock(file, k, s);
    } else if (found < IDX_ERR_NOT_FOUND) {
        result = found;
    } else {
        RestoreCall(file, s);
        result = IdxAddPieces(file, kIdxAddNew);
    }
    RestoreCall(file, s);
    return EndWrite(file, result);
}

namespace {

// A deletion that failed part way keeps the bracket failed (see IdxAddPieces).
IdxStatus KeepFailure(IdxFile* file, IdxStatus st) {
    // Only hard failures, below -1, are kept, and only the first of them: a deferred status
    // already set is never replaced.
    if (st < IDX_ERR_NOT_FOUND && file->deferredStatus == IDX_OK) file->deferredStatus = st;
    return st;
}

}  // namespace

IdxStatus IdxRemoveKey(IdxFile* file) {
    IdxReleaseRecordLock(file, static_cast<int>(file->keyNumber));
    file->pieceTag = 0;
    file->searchBias = 0;
    return KeepFailure(file, IdxDeleteByKey(file));
}

IdxStatus IdxDoDelete(IdxFile* file) {
    IdxStatus st = Check(file, true);
    if (st != IDX_OK) return st;
    if (const IdxStatus begun = IdxBeginOperation(file, true); begun != IDX_OK) return Finish(file, begun);
    Saved s = SaveCall(file);
    IdxStatus result;
    // Shared: the record must be found exactly, and it is deleted unless another user's lock is
    // found on it. Every other lock-test result, errors included, lets the deletion go ahead.
    if (!Shared(file)) {
        result = IdxRemoveKey(file);
    } else {
        IdxStatus found = FindOnly(file);
        if (found == IDX_FOUND_OTHER_POSITION || found == IDX_FOUND_GREATER) {
            result = IDX_ERR_NOT_FOUND;
        } else if (found != IDX_OK) {
            result = found;
        } else {
            result = IdxTestRecordLock(file, static_cast<int>(file->keyNumber));
            if (result != IDX_ERR_LOCKED_BY_OTHER) {
                RestoreCall(file, s);
                result = IdxRemoveKey(file);
            }
        }
    }
    RestoreCall(file, s);
    return EndWrite(file, result);
}

IdxStatus IdxDoDeleteCurrent(IdxFile* file) {
    IdxStatus st = Check(file, true);
    if (st != IDX_OK) return st;
    const int k = static_cast<int>(file->keyNumber);
    // A lock is required only on shared files. Key numbers 55 and 57, the lock key number and
    // internal calls are exempt from the lock test.
    if (Shared(file) && k != 55 && k != 57 && k != kIdxLockKeyNumber && file->internalCall == 0 &&
        file->recordLockStates[k] != 'L')
        return Finish(file, IDX_ERR_LOCK_NOT_HELD);
    IdxCursor* c = CursorK(file);
    if (c->keyNumber != k) return Finish(file, IDX_ERR_NOT_FOUND);
    st = IdxBeginWrite(file);
    if (st != IDX_OK) return Finish(file, st);
    IdxReleaseRecordLock(file, k);
    IdxStatus result;
    // A cursor changed by another user may point at a stale place, so the entry is deleted by the
    // cursor's saved key and position instead of at the cursor.
    if (!Shared(file) || !c->changed || k == kIdxLockKeyNumber) {
        result = KeepFailure(file, IdxDeleteAtCursor(file));
    } else {
        Saved s = SaveCall(file);
        std::uint8_t key[kIdxCurrentEntrySize] = {};
        std::memcpy(key, c->key, kIdxCursorKeySize);
        file->keyValue = key;
        file->keyOrder = IdxFileKeyOrder(file);
        file->recordPosition = c->position;
        result = IdxRemoveKey(file);
        IdxConvertParamKey(file, kIdxKeyOrderMachine);
        RestoreCall(file, s);
    }
    c->changed = 0;
    return EndWrite(file, result);
}

IdxStatus IdxDoUpdateCurrent(IdxFile* file) {
    IdxStatus st = Check(file, true);
    if (st != IDX_OK) return st;
    st = IdxBeginWrite(file);
    if (st != IDX_OK) return Finish(file, st);
    const int k = static_cast<int>(file->keyNumber);
    IdxCursor* c = CursorK(file);
    // This check comes after the bracket begins, so the failure is returned through EndWrite.
    if (c->keyNumber != k) return EndWrite(file, IDX_ERR_NOT_FOUND);
    if (Shared(file) && file->internalCall == 0 && file->recordLockStates[k] != 'L')
        return EndWrite(file, IDX_ERR_LOCK_NOT_HELD);
    Saved s = SaveCall(file);
    std::uint8_t key[kIdxCurrentEntrySize] = {};
    // Shared files take the key and position from the cursor as it was saved. Other files reload
    // the cursor and take the key from the current entry, keeping the caller's record position.
    if (Shared(file)) {
        std::memcpy(key, c->key, kIdxCursorKeySize);
        file->recordPosition = c->position;
    } else {
        IdxStatus r = IdxCursorReload(file);
        if (r != IDX_OK) {
            RestoreCall(file, s);
            return EndWrite(file, IDX_ERR_NOT_FOUND);
        }
        std::memcpy(key, file->currentEntry, kIdxCursorKeySize);
    }
    file->keyValue = key;
    file->keyOrder = IdxFileKeyOrder(file);
    file->recordData = s.data;
    file->length = s.length;
    const std::uint32_t internal = file->internalCall;
    // With internalCall at 1, the lock functions of this file return OK at once, and the
    // current-record operations skip the lock-held test while the record is replaced.
    file->internalCall = 1;
    IdxStatus result = IdxAddPieces(file, kIdxAddReplaceLocked);
    file->internalCall = internal;
    RestoreCall(file, s);
    return EndWrite(file, result);
}

// ---- argument forms ---------------------------------------------------------------------------------

namespace {

// Runs a field form on a private copy of the caller's key value, so the caller's bytes are never
// converted in place; afterwards a call key still designating the copy designates the caller's value.
template <typename Op>
IdxStatus WithKey(IdxFile* file, std::uint32_t keyNumber, const void* keyValue, Op op) {
    std::uint8_t copy[kIdxCurrentEntrySize] = {};
    const void* use = keyValue;
    // The copy is made only for a valid key number, and its size is bounded by the entry size. A
    // negative size leaves the caller's bytes in use, so they may then be converted in place.
    if (keyValue != nullptr && keyNumber >= 1 && keyNumber <= static_cast<std::uint32_t>(kIdxMaxKeyNumber)) {
        int size = IdxKeySizeBounded(IdxKeyTypeOf(file, keyNumber), keyValue, kIdxCurrentEntrySize);
        if (size >= 0) {
            std::memcpy(copy, keyValue, static_cast<std::size_t>(size));
            use = copy;
        }
    }
    file->keyNumber = keyNumber;
    file->keyValue = use;
    file->keyOrder = kIdxKeyOrderMachine;
    IdxStatus st = op();
    // The copy is a local array that is gone on return, so a call key still pointing at it is
    // pointed back at the caller's value.
    if (file->keyValue == copy) {
        file->keyValue = keyValue;
        file->keyOrder = kIdxKeyOrderMachine;
    }
    return st;
}

void SetBuffer(IdxFile* file, const void* buffer, std::int32_t length) {
    // The same field serves as read buffer and as record source, so the const is cast away; the
    // change operations only read from it.
    file->recordData = const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(buffer));
    file->length = length;
}

}  // namespace

IdxStatus IdxFindKey(IdxFile* file, std::uint32_t keyNumber, const void* keyValue, std::uint32_t position,
                     void* buffer, std::int32_t bufferLength) {
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    return WithKey(file, keyNumber, keyValue, [&] {
        file->recordPosition = position;
        SetBuffer(file, buffer, bufferLength);
        return IdxDoFind(file);
    });
}

#define IDX_CURSOR_OP(name, field)                                                                    \
    IdxStatus name(IdxFile* file, std::uint32_t keyNumber, void* buffer, std::int32_t bufferLength) { \
        if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;                                       \
        file->keyNumber = keyNumber;                                                                  \
        SetBuffer(file, buffer, bufferLength);                                                        \
        return field(file);                                                                           \
    }
IDX_CURSOR_OP(IdxNextKey, IdxDoNext)
IDX_CURSOR_OP(IdxPrevKey, IdxDoPrev)
IDX_CURSOR_OP(IdxLastKey, IdxDoLast)
IDX_CURSOR_OP(IdxStepKey, IdxDoStep)
#undef IDX_CURSOR_OP

IdxStatus IdxFirstKey(IdxFile* file, std::uint32_t keyNumber, void* buffer, std::int32_t bufferLength) {
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    file->keyNumber = keyNumber;
    SetBuffer(file, buffer, bufferLength);
    return IdxDoFirst(file);
}

#define IDX_KEYED_CHANGE(name, field)                                                                    \
    IdxStatus name(IdxFile* file, std::uint32_t keyNumber, const void* keyValue, std::uint32_t position, \
                   const void* buffer, std::int32_t length) {                                            \
        if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;                                          \
        return WithKey(file, keyNumber, keyValue, [&] {                                                  \
            file->recordPosition = position;                                                             \
            SetBuffer(file, buffer, length);                                                             \
            return field(file);                                                                          \
        });                                                                                              \
    }
IDX_KEYED_CHANGE(IdxAddKey, IdxDoAdd)
IDX_KEYED_CHANGE(IdxAddUniqueKey, IdxDoAddUnique)
IDX_KEYED_CHANGE(IdxUpdateKey, IdxDoUpdate)
IDX_KEYED_CHANGE(IdxStoreKey, IdxDoStore)
#undef IDX_KEYED_CHANGE

IdxStatus IdxDeleteKey(IdxFile* file, std::uint32_t keyNumber, const void* keyValue, std::uint32_t position) {
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    return WithKey(file, keyNumber, keyValue, [&] {
        file->recordPosition = position;
        return IdxDoDelete(file);
    });
}

IdxStatus IdxDeleteCurrent(IdxFile* file, std::uint32_t keyNumber) {
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    file->keyNumber = keyNumber;
    return IdxDoDeleteCurrent(file);
}

IdxStatus IdxUpdateCurrent(IdxFile* file, std::uint32_t keyNumber, const void* buffer, std::int32_t length) {
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    file->keyNumber = keyNumber;
    SetBuffer(file, buffer, length);
    return IdxDoUpdateCurrent(file);
}

// ---- record locks -----------------------------------------------------------------------------------

namespace {

// The lock key of the record under the cursor of k: size byte, key number, the cursor's key value.
void MakeLockKey(IdxFile* file, int k, std::uint8_t* out) {
    // For example, a key size of 10 gives out[0] = 10, out[1] = k, bytes 2..11 from the cursor key
    // and zeros after. The size is clamped to 0..kIdxCurrentEntrySize-2, and at most
    // kIdxCursorKeySize bytes are copied.
    IdxCursor* c = IdxCursorOf(file, k);
    std::memset(out, 0, kIdxCurrentEntrySize);
    int size =
        IdxKeySizeBounded(IdxKeyTypeOf(file, static_cast<std::uint32_t>(k)), c->key, kIdxCursorKeySize);
    if (size < 0) size = 0;
    if (size > kIdxCurrentEntrySize - 2) size = kIdxCurrentEntrySize - 2;
    out[0] = static_cast<std::uint8_t>(size);
    out[1] = static_cast<std::uint8_t>(k);
    std::memcpy(out + 2, c->key,
                static_cast<std::size_t>(size > kIdxCursorKeySize ? kIdxCursorKeySize : size));
}

// Saves the call fields and the current entry and sets internalCall to 1. The destructor puts all
// three back on every return path, so lock-entry work never disturbs the caller's operation.
struct InternalScope {
    IdxFile* file;
    Saved call;
    std::uint8_t entry[kIdxCurrentEntrySize];
    std::uint32_t internal;
    explicit InternalScope(IdxFile* f) : file(f), call(SaveCall(f)), internal(f->internalCall) {
        std::memcpy(entry, f->currentEntry, sizeof entry);
        f->internalCall = 1;
    }
    ~InternalScope() {
        RestoreCall(file, call);
        std::memcpy(file->currentEntry, entry, sizeof entry);
        file->internalCall = internal;
    }
};

// Finds the lock entry for (lock key, position), reading its 2-byte holder slot.
IdxStatus FindLockEntry(IdxFile* file, const std::uint8_t* lockKey, std::uint32_t position,
                        std::uint16_t* holder) {
    // The slot starts at zero, so a failed find yields holder 0. Callers look at the holder only
    // when the find returns OK.
    std::uint8_t slot[2] = {};
    file->keyNumber = kIdxLockKeyNumber;
    file->keyValue = lockKey;
    file->keyOrder = IdxFileKeyOrder(file);
    file->recordPosition = position;
    file->recordData = slot;
    file->length = 2;
    IdxStatus st = IdxDoFind(file);
    *holder = IdxLoadU16(slot, IdxFileOrder(file));
    return st;
}

// Deletes at the cursor that FindLockEntry left on the lock entry; the lock key number is exempt
// from the lock-held test.
IdxStatus DeleteLockEntryUnderCursor(IdxFile* file) {
    file->keyNumber = kIdxLockKeyNumber;
    return IdxDoDeleteCurrent(file);
}

// The transaction-state check run when a lock entry of a user who is gone is met: a log that user
// left with steps waiting keeps its records (-112); an empty log of this user counts as none.
IdxStatus GoneHolderTransactionCheck(IdxFile* file) {
    const IdxStatus st = IdxTransactionState(file);
    return st == IDX_ERR_TXN_LOG_EMPTY ? IDX_OK : st;
}

IdxStatus AddLockEntry(IdxFile* file, const std::uint8_t* lockKey, std::uint32_t position) {
    InternalScope scope(file);
    std::uint8_t slot[2];
    IdxStoreU16(slot, static_cast<std::uint16_t>(file->userSlot), IdxFileOrder(file));
    auto add = [&] {
        file->keyNumber = kIdxLockKeyNumber;
        file->keyValue = lockKey;
        file->keyOrder = IdxFileKeyOrder(file);
        file->recordPosition = position;
        file->recordData = slot;
        file->length = 2;
        return IdxAddPieces(file, kIdxAddNew);
    };
    // The add gives -1 when an entry for this lock key and position exists already; any other
    // result is final.
    IdxStatus st = add();
    if (st != IDX_ERR_NOT_FOUND) return st;
    std::uint16_t holder = 0;
    st = FindLockEntry(file, lockKey, position, &holder);
    if (st != IDX_OK) return st;
    // A holder whose slot is still in use keeps the lock. Otherwise its entry is deleted and the
    // add is tried once more, unless the transaction check fails first.
    if (IdxUserSlotInUse(file, holder) == IDX_OK) return IDX_ERR_LOCKED_BY_OTHER;
    // The holder is gone: take its lock over, unless a transaction log it left still waits.
    st = GoneHolderTransactionCheck(file);
    if (st != IDX_OK) return st;
    st = DeleteLockEntryUnderCursor(file);
    if (st != IDX_OK) return st;
    return add();
}

IdxStatus RemoveLockEntry(IdxFile* file, const std::uint8_t* lockKey, std::uint32_t position) {
    if (!Shared(file) || file->internalCall) return IDX_OK;
    InternalScope scope(file);
    std::uint16_t holder = 0;
    IdxStatus st = FindLockEntry(file, lockKey, position, &holder);
    if (st != IDX_OK) return st;
    // Only the holder's own slot may remove the entry; another user's entry stays and is reported.
    if (holder != file->userSlot) return IDX_ERR_LOCKED_BY_OTHER;
    return DeleteLockEntryUnderCursor(file);
}

IdxStatus ProbeLockEntry(IdxFile* file, const std::uint8_t* lockKey, std::uint32_t position) {
    InternalScope scope(file);
    std::uint16_t holder = 0;
    IdxStatus st = FindLockEntry(file, lockKey, position, &holder);
    // Any result short of an exact hit means no lock entry for this record.
    if (st == IDX_ERR_NOT_FOUND || st == IDX_FOUND_OTHER_POSITION || st == IDX_FOUND_GREATER)
        return IDX_ERR_NOT_LOCKED;
    if (st != IDX_OK) return st;
    if (holder == file->userSlot) return IDX_ERR_LOCKED_BY_SELF;
    if (IdxUserSlotInUse(file, holder) == IDX_OK) return IDX_ERR_LOCKED_BY_OTHER;
    // An entry whose holder is gone is deleted while probing. Here the transaction check comes
    // after the deletion, unlike in AddLockEntry, and a failure of either is returned in place of
    // not-locked.
    st = DeleteLockEntryUnderCursor(file);
    if (st == IDX_OK) st = GoneHolderTransactionCheck(file);
    return st != IDX_OK ? st : IDX_ERR_NOT_LOCKED;
}

bool CursorOnRecord(IdxFile* file, int k) {
    IdxCursor* c = IdxCursorOf(file, k);
    return c->keyNumber == k && !c->removed;
}

}  // namespace

IdxStatus IdxLockRecord(IdxFile* file, int k) {
    if (k < 1 || k > kIdxMaxKeyNumber) return IDX_ERR_BAD_ARGUMENT;
    // Without sharing only the per-key state changes; no entry is written.
    if (!Shared(file)) {
        file->recordLockStates[k] = 'L';
        return IDX_OK;
    }
    if (file->recordLockStates[k] == 'L' || file->internalCall) return IDX_OK;
    if (!CursorOnRecord(file, k)) return IDX_ERR_NO_CURRENT;
    IdxStatus st = IdxBeginWrite(file);
    if (st != IDX_OK) return st;
    Saved s = SaveCall(file);
    file->keyNumber = static_cast<std::uint32_t>(k);
    file->recordData = nullptr;
    file->length = 0;
    // Step confirms the record under the cursor still exists and places the cursor again if it was
    // changed. Any failure of it is reported as no current record.
    IdxStatus result = IdxDoStep(file);
    if (result != IDX_OK) {
        result = IDX_ERR_NO_CURRENT;
    } else {
        std::uint8_t lockKey[kIdxCurrentEntrySize];
        // The lock key is built after Step, from the cursor as Step left it.
        MakeLockKey(file, k, lockKey);
        result = AddLockEntry(file, lockKey, IdxCursorOf(file, k)->position);
        if (result == IDX_OK) file->recordLockStates[k] = 'L';
    }
    RestoreCall(file, s);
    IdxStatus end = IdxEndWrite(file);
    return end != IDX_OK ? end : result;
}

IdxStatus IdxUnlockRecord(IdxFile* file, int k) {
    if (k < 1 || k > kIdxMaxKeyNumber) return IDX_ERR_BAD_ARGUMENT;
    if (!Shared(file)) {
        file->recordLockStates[k] = 'U';
        return IDX_OK;
    }
    if (file->internalCall) return IDX_OK;
    // A held lock is removed through its entry, and the state becomes 'U' only if that succeeds.
    // Without one the lock is probed: not-locked counts as success, and any other probe result,
    // including a lock of another user, is returned.
    if (file->recordLockStates[k] == 'L') {
        if (!CursorOnRecord(file, k)) return IDX_ERR_NO_CURRENT;
        std::uint8_t lockKey[kIdxCurrentEntrySize];
        MakeLockKey(file, k, lockKey);
        IdxStatus st = RemoveLockEntry(file, lockKey, IdxCursorOf(file, k)->position);
        if (st == IDX_OK) file->recordLockStates[k] = 'U';
        return st;
    }
    IdxStatus st = IdxTestRecordLock(file, k);
    return st == IDX_ERR_NOT_LOCKED ? IDX_OK : st;
}

IdxStatus IdxReleaseRecordLock(IdxFile* file, int k) {
    if (k < 1 || k > kIdxMaxKeyNumber) return IDX_OK;
    // Any state other than 'U', not only 'L', goes through IdxUnlockRecord.
    if (file->recordLockStates[k] != 'U') return IdxUnlockRecord(file, k);
    return IDX_OK;
}

IdxStatus IdxTestRecordLock(IdxFile* file, int k) {
    if (k < 1 || k > kIdxMaxKeyNumber) return IDX_ERR_BAD_ARGUMENT;
    if (!CursorOnRecord(file, k)) return IDX_ERR_NO_CURRENT;
    // Without sharing, any state other than 'U' reports a lock of this user.
    if (!Shared(file)) return file->recordLockStates[k] != 'U' ? IDX_ERR_LOCKED_BY_SELF : IDX_ERR_NOT_LOCKED;
    if (file->recordLockStates[k] == 'L') return IDX_ERR_LOCKED_BY_SELF;
    std::uint8_t lockKey[kIdxCurrentEntrySize];
    MakeLockKey(file, k, lockKey);
    return ProbeLockEntry(file, lockKey, IdxCursorOf(file, k)->position);
}

void IdxReleaseAllRecordLocks(IdxFile* file) {
    // Only key numbers that have a cursor are released.
    for (int k = 1; k <= kIdxMaxKeyNumber; ++k)
        if (file->cursors[k] != nullptr) IdxReleaseRecordLock(file, k);
}
