// The record-number interface: typed records stored under key number 58 (all-zero key value, the
// record number as position) with a field key for every keyed descriptor, one current record per
// file, and the record buffer remembered by the buffer-remembering open or create.
#include <cstring>
#include <vector>

#include "idx_bracket.h"
#include "idx_byteorder.h"
#include "idx_keyops.h"
#include "idx_keys.h"
#include "idx_page.h"
#include "idx_recnum.h"
#include "idx_typed_record.h"

namespace {

// Key number of stored records. Each uses an all-zero key value with the record number as
// position, so records run in number order.
constexpr std::uint32_t kRecordKey = 58;
// Marks "no current record" and "no locked record".
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// Key value of every record entry, sized for the largest key.
const std::uint8_t kZeroKey[kIdxCurrentEntrySize] = {};

IdxStatus Finish(IdxFile* file, IdxStatus result) {
    file->status = result;
    return result;
}

// The first failure wins: the end-of-bracket status is returned only when the work itself
// succeeded.
IdxStatus EndWrite(IdxFile* file, IdxStatus result) {
    const IdxStatus end = IdxEndWrite(file);
    return Finish(file, result != IDX_OK ? result : end);
}

IdxStatus EndRead(IdxFile* file, IdxStatus result) {
    const IdxStatus end = IdxEndRead(file);
    return Finish(file, result != IDX_OK ? result : end);
}

IdxStatus CheckChange(IdxFile* file) {
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    if (file->accessMode == 1) return IDX_ERR_READ_ONLY;
    return IDX_OK;
}

// Without a record buffer the size is 0, so finds and packs get no room.
std::int32_t BufferSize(const IdxFile* file) {
    return file->recordBuffer == nullptr ? 0 : static_cast<std::int32_t>(file->recordBufferSize);
}

// Finds the record of `number` without reading it: true when it is there exactly.
bool RecordExists(IdxFile* file, std::uint32_t number) {
    return IdxFindKey(file, kRecordKey, kZeroKey, number, nullptr, 0) == IDX_OK;
}

// Reads the stored record of `number` into the record buffer: its length, or a status (-18 missing,
// -28 longer than the buffer).
std::int32_t ReadStored(IdxFile* file, std::uint32_t number) {
    // Marked as an internal call while the find runs, then put back as it was.
    const std::uint32_t internal = file->internalCall;
    file->internalCall = 1;
    const IdxStatus st = IdxFindKey(file, kRecordKey, kZeroKey, number, file->recordBuffer, BufferSize(file));
    file->internalCall = internal;
    // A hard failure below -1 passes through. -1 or any positive find answer means the exact
    // record is not there, reported as -18.
    if (st != IDX_OK) return st < IDX_ERR_NOT_FOUND ? st : IDX_ERR_RECORD_NOT_FOUND;
    // The stored record was longer than the buffer; for example, 300 stored bytes against a
    // 256-byte buffer give -28.
    if (file->fullLength > BufferSize(file)) return IDX_ERR_BUFFER_TOO_SHORT;
    return file->fullLength;
}

// The shared-open rule of changes: the current record must be locked by this user.
IdxStatus CheckLockHeld(IdxFile* file) {
    if (!IdxIsShared(file)) return IDX_OK;
    // Only IDX_ERR_LOCKED_BY_SELF allows the change. A free record or one locked elsewhere gets
    // IDX_ERR_LOCK_NOT_HELD.
    return IdxRecTestLock(file) == IDX_ERR_LOCKED_BY_SELF ? IDX_OK : IDX_ERR_LOCK_NOT_HELD;
}

// True when the key value the key operations left in the current entry equals `value` (machine order).
bool CurrentKeyEquals(IdxFile* file, std::uint32_t keyNumber, const void* value) {
    std::uint8_t key[kIdxCurrentEntrySize] = {};
    // The current key is copied, then brought to machine order when the key operations left it in
    // another order, before the comparison.
    IdxCopyKey(file, keyNumber, key, file->keyValue);
    const IdxKeyType type = IdxKeyTypeOf(file, keyNumber);
    if (file->keyOrder != kIdxMachineOrder)
        IdxConvertKey(file, keyNumber, key, type, file->keyOrder, kIdxMachineOrder);
    return IdxCompareKeys(file, keyNumber, type, key, value) == 0;
}

}  // namespace

IdxStatus IdxRecAdd(IdxFile* file, const IdxFieldDesc* fields) {
    IdxStatus st = CheckChange(file);
    if (st != IDX_OK) return Finish(file, st);
    st = IdxCheckDescriptors(file, fields);
    if (st != IDX_OK) return Finish(file, st);
    st = IdxBeginWrite(file);
    if (st != IDX_OK) return Finish(file, st);
    // The number comes from a held, freed or new number, all inside this write bracket.
    const std::int32_t number = IdxTakeRecordNumber(file);
    // When no number could be taken, the add reports -4.
    if (number < 0) return EndWrite(file, IDX_ERR_SEEK);
    const auto n = static_cast<std::uint32_t>(number);
    const std::int32_t length = IdxPackRecord(file, file->recordBuffer, fields,
                                              static_cast<std::uint8_t>(file->recordFlag), BufferSize(file));
    if (length < 0) {
        // No key was added yet, so the number simply goes back to the free list.
        IdxFreeRecordNumber(file, n);
        return EndWrite(file, IDX_ERR_BUFFER_TOO_SHORT);
    }
    // Pages are reserved before the first key is added.
    st = IdxReserveForFieldKeys(file, fields);
    if (st == IDX_OK) st = IdxAddFieldKeys(file, file->recordBuffer, length, n, fields);
    if (st == IDX_OK) {
        st = IdxAddKey(file, kRecordKey, kZeroKey, n, file->recordBuffer, length);
        if (st == IDX_ERR_NOT_FOUND) st = IDX_ERR_RECORD_NOT_FOUND;  // the number is already used
    }
    if (st == IDX_OK) {
        file->currentRecordNumber = n;
        // The record is counted only after every key is in.
        file->recordCount += 1;
        file->headerDirty = 1;
    } else {
        // On any failure the field keys added are removed and the number is given back.
        IdxDeleteFieldKeys(file, file->recordBuffer, n, fields, length);
        IdxFreeRecordNumber(file, n);
    }
    return EndWrite(file, st);
}

IdxStatus IdxRecRead(IdxFile* file, IdxFieldDesc* fields) {
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    IdxStatus st = IdxCheckDescriptorKeys(file, fields);
    if (st != IDX_OK) return Finish(file, st);
    if (IdxBeginRead(file) != IDX_OK) return Finish(file, IDX_ERR_BRACKET_LOCKS);
    // Reading a record other than the locked one first drops the earlier lock.
    if (file->lockedRecordNumber != kNone && file->lockedRecordNumber != file->currentRecordNumber) {
        const IdxStatus unlocked = IdxRecUnlock(file);
        // A positive unlock answer also counts as released.
        if (unlocked == IDX_OK || unlocked == IDX_ERR_NO_CURRENT || unlocked > 0)
            file->lockedRecordNumber = kNone;
    }
    if (file->currentRecordNumber == kNone) return EndRead(file, IDX_ERR_NO_CURRENT);
    const std::int32_t length = ReadStored(file, file->currentRecordNumber);
    // A missing record reaches the caller as -1, not -18.
    if (length < 0) return EndRead(file, length == IDX_ERR_RECORD_NOT_FOUND ? IDX_ERR_NOT_FOUND : length);
    return EndRead(file, IdxUnpackRecord(file->recordBuffer, fields, file, length));
}

IdxStatus IdxRecRewrite(IdxFile* file, const IdxFieldDesc* fields, std::uint32_t number) {
    // Packs into the record buffer itself, overwriting what ReadStored put there, so callers must
    // be done with the old bytes first.
    const std::int32_t length = IdxPackRecord(file, file->recordBuffer, fields,
                                              static_cast<std::uint8_t>(file->recordFlag), BufferSize(file));
    if (length < 0) return Finish(file, IDX_ERR_BUFFER_TOO_SHORT);
    return IdxUpdateKey(file, kRecordKey, kZeroKey, number, file->recordBuffer, length);
}

IdxStatus IdxRecUpdate(IdxFile* file, const IdxFieldDesc* fields) {
    IdxStatus st = CheckChange(file);
    if (st != IDX_OK) return Finish(file, st);
    st = IdxCheckDescriptors(file, fields);
    if (st != IDX_OK) return Finish(file, st);
    if (file->currentRecordNumber == kNone) return Finish(file, IDX_ERR_NO_CURRENT);
    st = IdxBeginWrite(file);
    if (st != IDX_OK) return Finish(file, st);
    st = CheckLockHeld(file);
    if (st == IDX_OK) st = IdxReserveForFieldKeys(file, fields);
    // The new record must fit before any field key moves, so a refused update changes nothing.
    std::vector<std::uint8_t> fresh(static_cast<std::size_t>(BufferSize(file)) + 1);
    // The trial pack writes into the spare vector, so the old record that ReadStored loads into
    // the record buffer below stays intact for the field-key update.
    if (st == IDX_OK && IdxPackRecord(file, fresh.data(), fields, static_cast<std::uint8_t>(file->recordFlag),
                                      BufferSize(file)) < 0)
        st = IDX_ERR_BUFFER_TOO_SHORT;
    const std::uint32_t n = file->currentRecordNumber;
    std::int32_t length = 0;
    if (st == IDX_OK) {
        // ReadStored loads the old record into the record buffer, and IdxUpdateFieldKeys is handed
        // those old bytes together with the new descriptors.
        length = ReadStored(file, n);
        if (length < 0) st = length;
    }
    if (st == IDX_OK) st = IdxUpdateFieldKeys(file, file->recordBuffer, n, fields, length);
    // Only now is the record buffer overwritten with the new record.
    if (st == IDX_OK) st = IdxRecRewrite(file, fields, n);
    return EndWrite(file, st);
}

IdxStatus IdxRecDelete(IdxFile* file, const IdxFieldDesc* fields) {
    IdxStatus st = CheckChange(file);
    if (st != IDX_OK) return Finish(file, st);
    if (file->currentRecordNumber == kNone) return Finish(file, IDX_ERR_NO_CURRENT);
    st = IdxBeginWrite(file);
    if (st != IDX_OK) return Finish(file, st);
    st = CheckLockHeld(file);
    // The number is taken before the current record is cleared below.
    const std::uint32_t n = file->currentRecordNumber;
    std::int32_t length = 0;
    if (st == IDX_OK) {
        length = ReadStored(file, n);
        if (length < 0) st = length;
    }
    if (st == IDX_OK) st = IdxDeleteFieldKeys(file, file->recordBuffer, n, fields, length);
    if (st == IDX_OK) st = IdxDeleteKey(file, kRecordKey, kZeroKey, n);
    if (st == IDX_OK) {
        file->recordCount -= 1;
        file->headerDirty = 1;
        // The number returns to the free list only after both the field keys and the record entry
        // are gone.
        st = IdxFreeRecordNumber(file, n);
    }
    // Cleared whatever the outcome, so after a failed delete there is no current or locked record.
    file->currentRecordNumber = kNone;
    file->lockedRecordNumber = kNone;
    return EndWrite(file, st);
}

IdxStatus IdxRecSeek(IdxFile* file, std::uint32_t keyNumber, const void* keyValue, std::uint8_t keyType,
                     int mode) {
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    // Only key numbers 1 to 59 are searched.
    if (keyNumber < 1 || keyNumber > 59) return Finish(file, IDX_ERR_BAD_ARGUMENT);
    if (IdxBeginRead(file) != IDX_OK) return Finish(file, IDX_ERR_BRACKET_LOCKS);
    const IdxKeyType fileType = IdxKeyTypeOf(file, keyNumber);
    // 'N' and 'E' pass for any key type, and 'S' passes only for a text key. Any other mismatch
    // clears the current record.
    if (keyType != fileType && keyType != 'N' && keyType != 'E' &&
        !(keyType == 'S' && fileType == kIdxKeyText)) {
        file->currentRecordNumber = kNone;
        return EndRead(file, IDX_ERR_KEY_TYPE_MISMATCH);
    }
    // Position 0 lies below every record number, so the search lands before the first entry of the
    // value.
    const IdxStatus found = IdxFindKey(file, keyNumber, keyValue, 0, nullptr, 0);
    // Record numbers start at 1, so entries of an existing value lie above position 0.
    const bool exists = found == IDX_OK || found == IDX_FOUND_OTHER_POSITION;
    IdxStatus result;
    switch (mode) {
        // Mode 1 accepts an exact value only.
        case 1:
            result = exists ? IDX_OK : IDX_ERR_NOT_FOUND;
            break;
        // Mode 2 finds the first entry with a greater value, stepping past entries equal to the
        // value one by one.
        case 2:
            result = found == IDX_FOUND_GREATER ? IDX_OK : IDX_ERR_NOT_FOUND;
            if (exists) {
                do {
                    result = IdxNextKey(file, keyNumber, nullptr, 0);
                } while (result == IDX_OK && CurrentKeyEquals(file, keyNumber, keyValue));
            }
            break;
        // Mode 3 accepts an equal value, or else the next greater value, reported as
        // IDX_FOUND_GREATER.
        case 3:
            result = exists ? IDX_OK : (found == IDX_FOUND_GREATER ? IDX_FOUND_GREATER : IDX_ERR_NOT_FOUND);
            break;
        // Mode 4 finds the entry just before the search point; a hard find failure below -1 is
        // passed on.
        case 4:
            result = found < IDX_ERR_NOT_FOUND ? found : IdxPrevKey(file, keyNumber, nullptr, 0);
            break;
        // Mode 5 accepts an equal value, or else the entry just before, reported as 3.
        case 5:
            if (exists)
                result = IDX_OK;
            else
                result = found >= IDX_ERR_NOT_FOUND && IdxPrevKey(file, keyNumber, nullptr, 0) == IDX_OK
                             ? 3
                             : IDX_ERR_NOT_FOUND;
            break;
        // Any other mode returns the raw find answer and leaves no current record.
        default:
            result = found;
            break;
    }
    const bool reached = result == IDX_OK || result == IDX_FOUND_GREATER || result == 3;
    // The record of the entry reached becomes current. For example, mode 3 stopping at a greater
    // value makes that entry's record current.
    file->currentRecordNumber = reached && mode >= 1 && mode <= 5 ? file->recordPosition : kNone;
    return EndRead(file, result);
}

IdxStatus IdxRecStep(IdxFile* file, std::uint32_t keyNumber, int how) {
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    IdxStatus st;
    // how selects 1 next, 2 previous, 3 first or 4 last on the given key number.
    switch (how) {
        case 1:
            st = IdxNextKey(file, keyNumber, nullptr, 0);
            break;
        case 2:
            st = IdxPrevKey(file, keyNumber, nullptr, 0);
            break;
        case 3:
            st = IdxFirstKey(file, keyNumber, nullptr, 0);
            break;
        case 4:
            st = IdxLastKey(file, keyNumber, nullptr, 0);
            break;
        default:
            return Finish(file, IDX_ERR_BAD_ARGUMENT);
    }
    file->currentRecordNumber = st == IDX_OK ? file->recordPosition : kNone;
    // Hard failures below -1 pass through, every other miss becomes -1, and any failure clears the
    // current record.
    return Finish(file, st == IDX_OK ? IDX_OK : (st < IDX_ERR_NOT_FOUND ? st : IDX_ERR_NOT_FOUND));
}

IdxStatus IdxRecReadFlag(IdxFile* file) {
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    if (file->currentRecordNumber == kNone) return Finish(file, IDX_ERR_NO_CURRENT);
    // Only the first 10 bytes of the stored record are fetched. The flag is byte 4, so a record
    // shorter than 5 bytes has none.
    std::uint8_t head[10];
    const IdxStatus st = IdxFindKey(file, kRecordKey, kZeroKey, file->currentRecordNumber, head, sizeof head);
    if (st != IDX_OK || file->length < 5)
        return Finish(file, st < IDX_ERR_NOT_FOUND ? st : IDX_ERR_NOT_FOUND);
    file->recordFlag = static_cast<std::int8_t>(head[4]);
    return Finish(file, IDX_OK);
}

IdxStatus IdxRecCount(IdxFile* file) {
    return IdxGetRecordCount(file);
}

IdxStatus IdxRecLock(IdxFile* file) {
    IdxStatus st = CheckChange(file);
    if (st != IDX_OK) return Finish(file, st);
    st = IdxBeginWrite(file);
    if (st != IDX_OK) return Finish(file, st);
    // The current record must still exist under key 58 before it is locked.
    if (file->currentRecordNumber != kNone && RecordExists(file, file->currentRecordNumber))
        st = IdxLockRecord(file, kRecordKey);
    else
        st = IDX_ERR_NO_CURRENT;
    // A failed lock leaves no locked record.
    file->lockedRecordNumber = st == IDX_OK ? file->currentRecordNumber : kNone;
    return EndWrite(file, st);
}

IdxStatus IdxRecUnlock(IdxFile* file) {
    const IdxStatus st = CheckChange(file);
    if (st != IDX_OK) return Finish(file, st);
    const IdxStatus unlocked = IdxUnlockRecord(file, kRecordKey);
    // Forgotten even when unlocking failed.
    file->lockedRecordNumber = kNone;
    return Finish(file, unlocked);
}

IdxStatus IdxRecTestLock(IdxFile* file) {
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    if (file->currentRecordNumber == kNone) return Finish(file, IDX_ERR_NO_CURRENT);
    // When the current record is the one this user holds locked, the existence check is skipped.
    if (file->lockedRecordNumber != file->currentRecordNumber &&
        !RecordExists(file, file->currentRecordNumber))
        return Finish(file, IDX_ERR_NO_CURRENT);
    return Finish(file, IdxTestRecordLock(file, kRecordKey));
}
