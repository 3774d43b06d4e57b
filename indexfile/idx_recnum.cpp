/*
 * Keeps the header values the engine hands out or stores for the caller: record numbers, the
 * record count and a fixed user-data area, plus the per-user lock slots of shared opens. Calls
 * that change something pass BeginChange or IdxBeginWrite first and end in EndWrite, which leaves
 * the final status in file->status. Reading calls bracket their work with IdxBeginOperation and
 * IdxEndRead instead. Header edits go through HeaderChanged, so write modes 1 to 3 write the
 * header at once and other modes leave it dirty for IdxFlush. Freed record numbers are kept as
 * key-57 entries, and IdxTakeRecordNumber tries a held number first, then a freed one, then a new
 * one.
 */
#include "idx_recnum.h"

#include <cstring>

#include "idx_bracket.h"
#include "idx_byteorder.h"
#include "idx_cache.h"
#include "idx_header.h"
#include "idx_keyops.h"
#include "idx_layout.h"
#include "idx_open.h"
#include "idx_os.h"
#include "idx_search.h"

namespace {

// After a header change: write modes 1..3 write the header at once, 0 and 4 leave it dirty.
IdxStatus HeaderChanged(IdxFile* file) {
    // Marked dirty first, so the header still counts as changed when the write below fails.
    file->headerDirty = 1;
    if (file->writeMode >= 1 && file->writeMode <= 3) {
        IdxStatus st = IdxWriteHeader(file);
        if (st != IDX_OK) file->headerDirty = 1;
        return st;
    }
    return IDX_OK;
}

IdxStatus EndWrite(IdxFile* file, IdxStatus result) {
    IdxStatus end = IdxEndWrite(file);
    // A failure at the end of the bracket replaces the result, even a success, and the final value
    // is kept in file->status.
    if (end != IDX_OK) result = end;
    file->status = result;
    return result;
}

IdxStatus BeginChange(IdxFile* file) {
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    // Access mode 1 is read only.
    if (file->accessMode == 1) return IDX_ERR_READ_ONLY;
    return IdxBeginWrite(file);
}

}  // namespace

IdxStatus IdxNewRecordNumber(IdxFile* file) {
    // A read-only open cannot write the number out, so it cannot hand one out either.
    IdxStatus st = BeginChange(file);
    if (st != IDX_OK) return st;
    // The number handed out travels back in recordPosition, and the stored next number is one
    // higher: 41 handed out leaves 42.
    file->recordPosition = file->nextRecordNumber;
    file->nextRecordNumber += 1;
    return EndWrite(file, HeaderChanged(file));
}

std::int32_t IdxTakeRecordNumber(IdxFile* file) {
    // A held number is given out once and then forgotten (-1), without opening a write bracket.
    if (file->heldRecordNumber >= 1) {
        std::int32_t n = file->heldRecordNumber;
        file->heldRecordNumber = -1;
        return n;
    }
    if (file->freeNumberReuse && file->freeRecordNumberCount > 0) {
        if (BeginChange(file) != IDX_OK) return -1;
        std::int32_t n = -1;
        // Every key-57 entry has the same all-zero key, so the first entry is the smallest freed
        // number.
        if (IdxFirstKey(file, kIdxFreeNumberKey, nullptr, 0) == IDX_OK) {
            n = static_cast<std::int32_t>(file->recordPosition);
            if (IdxDeleteCurrent(file, kIdxFreeNumberKey) != IDX_OK) {
                // A failed delete leaves the number in the list, and the bracket is still closed
                // before -1 is returned.
                EndWrite(file, IDX_ERR_NOT_FOUND);
                return -1;
            }
            file->freeRecordNumberCount -= 1;
            file->headerDirty = 1;
        }
        if (EndWrite(file, IDX_OK) != IDX_OK) return -1;
        // When no free entry was found, n stays -1 and a new number is handed out below.
        if (n >= 0) return n;
    }
    if (IdxNewRecordNumber(file) != IDX_OK) return -1;
    return static_cast<std::int32_t>(file->recordPosition);
}

IdxStatus IdxFreeRecordNumber(IdxFile* file, std::uint32_t number) {
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    // With reuse off, a freed number is simply dropped and 0 returned.
    if (!file->freeNumberReuse) return IDX_OK;
    IdxStatus st = IdxBeginWrite(file);
    if (st != IDX_OK) return st;
    // The key value is all zero, so entries differ only by their position, which is the freed
    // number.
    const std::uint8_t zero[8] = {};
    IdxStatus result = IdxAddKey(file, kIdxFreeNumberKey, zero, number, nullptr, 0);
    if (result == IDX_OK) {
        file->freeRecordNumberCount += 1;
        file->headerDirty = 1;
    }
    return EndWrite(file, result);
}

IdxStatus IdxSetNextRecordNumber(IdxFile* file, std::uint32_t number) {
    IdxStatus st = BeginChange(file);
    if (st != IDX_OK) return st;
    file->nextRecordNumber = number;
    return EndWrite(file, HeaderChanged(file));
}

IdxStatus IdxGetRecordCount(IdxFile* file) {
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    // The count is delivered in recordPosition; the returned status only says whether the read
    // bracket worked.
    if (const IdxStatus begun = IdxBeginOperation(file, false); begun != IDX_OK) return begun;
    file->recordPosition = file->recordCount;
    IdxStatus end = IdxEndRead(file);
    file->status = end;
    return end;
}

IdxStatus IdxSetRecordCount(IdxFile* file, std::uint32_t count) {
    IdxStatus st = BeginChange(file);
    if (st != IDX_OK) return st;
    file->recordCount = count;
    return EndWrite(file, HeaderChanged(file));
}

IdxStatus IdxReadUserData(IdxFile* file, void* buffer, std::int32_t bufferLength) {
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    if (const IdxStatus begun = IdxBeginOperation(file, false); begun != IDX_OK) return begun;
    // A stored length above kIdxUserDataMax is treated as none, so the copy never reads past the
    // area.
    std::int32_t stored = file->userDataLength <= static_cast<std::uint32_t>(kIdxUserDataMax)
                              ? static_cast<std::int32_t>(file->userDataLength)
                              : 0;
    // Worked: stored 40 with bufferLength 16 copies 16 bytes, sets length 40 and fullLength 16,
    // and returns -28. A negative buffer length copies nothing.
    std::int32_t n = bufferLength < stored ? (bufferLength < 0 ? 0 : bufferLength) : stored;
    if (n > 0 && buffer != nullptr) std::memcpy(buffer, file->userData, static_cast<std::size_t>(n));
    file->length = stored;
    file->fullLength = buffer != nullptr ? n : 0;
    IdxStatus result = bufferLength < stored ? IDX_ERR_BUFFER_TOO_SHORT : IDX_OK;
    IdxStatus end = IdxEndRead(file);
    if (end != IDX_OK) result = end;
    file->status = result;
    return result;
}

IdxStatus IdxWriteUserData(IdxFile* file, const void* bytes, std::int32_t length) {
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    if (file->accessMode == 1) return IDX_ERR_READ_ONLY;
    // A negative length is refused like an over-long one.
    if (length < 0 || length > kIdxUserDataMax || (length > 0 && bytes == nullptr))
        return IDX_ERR_BAD_ARGUMENT;
    IdxStatus st = IdxBeginWrite(file);
    if (st != IDX_OK) return st;
    // The area is cleared first, so bytes of a longer earlier value do not survive behind a
    // shorter one.
    std::memset(file->userData, 0, sizeof file->userData);
    if (length > 0) std::memcpy(file->userData, bytes, static_cast<std::size_t>(length));
    file->userDataLength = static_cast<std::uint32_t>(length);
    return EndWrite(file, HeaderChanged(file));
}

IdxStatus IdxOpenExclusive(IdxFile* file, const char* name) {
    // Exclusive ('E') open with access 2, meaning read/write, and no field descriptors.
    return IdxOpenWithKeys(file, name, 'E', 2, nullptr);
}

IdxStatus IdxCreateExclusive(IdxFile* file, const char* name) {
    return IdxCreateFile(file, name, 'E', 1, nullptr);
}

IdxStatus IdxFlush(IdxFile* file) {
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    // A shared open returns 0 without writing anything.
    if (IdxIsShared(file)) return IDX_OK;
    IdxStatus st = IdxBeginWrite(file);
    if (st != IDX_OK) return st;
    IdxStatus result = IDX_OK;
    // The header goes first, then the cached pages, then a strict flush when the file grew. The
    // extended flag is cleared only after that flush succeeded.
    if (file->headerDirty) result = IdxWriteHeader(file);
    if (result == IDX_OK) result = IdxFlushPages(file);
    if (result == IDX_OK && file->fileExtended) {
        result = IdxOsFlushStrict(file);
        if (result == IDX_OK) file->fileExtended = 0;
    }
    return EndWrite(file, result);
}

IdxStatus IdxTakeUserSlot(IdxFile* file) {
    if (!IdxIsShared(file)) return IDX_OK;
    // Each slot is one lock byte at kIdxUserSlotBase + s. The first slot no other open holds is
    // taken, and its byte stays locked until IdxReleaseUserSlot.
    for (std::uint32_t s = 0; s < static_cast<std::uint32_t>(kIdxUserSlots); ++s) {
        if (IdxLockTry(file, kIdxUserSlotBase + s) == IDX_OK) {
            file->userSlot = s;
            return IDX_OK;
        }
    }
    // -1 marks "no slot", which IdxReleaseUserSlot then ignores.
    file->userSlot = static_cast<std::uint32_t>(-1);
    return IDX_ERR_NO_USER_SLOT;
}

IdxStatus IdxReleaseUserSlot(IdxFile* file) {
    if (!IdxIsShared(file) || file->userSlot >= static_cast<std::uint32_t>(kIdxUserSlots)) return IDX_OK;
    if (IdxUnlock(file, kIdxUserSlotBase + file->userSlot) != IDX_OK) return IDX_ERR_NOT_FOUND;
    file->userSlot = static_cast<std::uint32_t>(-1);
    return IDX_OK;
}

IdxStatus IdxUserSlotInUse(IdxFile* file, std::uint32_t slot) {
    if (slot >= static_cast<std::uint32_t>(kIdxUserSlots)) return IDX_ERR_NOT_FOUND;
    // This open's own slot is answered without any lock call.
    if (IdxIsShared(file) && slot == file->userSlot) return IDX_OK;
    // A lock test that succeeds means nobody held the byte, so the answer is inverted: success
    // becomes -1 (free).
    return IdxLockTest(file, kIdxUserSlotBase + slot) == IDX_OK ? IDX_ERR_NOT_FOUND : IDX_OK;
}

IdxStatus IdxPurgeSlotEntries(IdxFile* file) {
    if (!IdxIsShared(file)) return IDX_OK;
    // The key walk changes the key number and internal-call flag, so both are saved here and
    // restored before returning.
    const std::uint32_t savedKey = file->keyNumber;
    const std::uint32_t savedInternal = file->internalCall;
    file->internalCall = 1;
    std::uint8_t holder[2] = {};
    // The first 2 bytes of each lock entry's record name the slot of the user holding it.
    IdxStatus st = IdxFirstKey(file, kIdxLockKeyNumber, holder, 2);
    IdxStatus result = IDX_OK;
    while (st == IDX_OK) {
        // An entry without its 2-byte holder (damaged) names no slot and is left alone.
        if (file->length >= 2 && IdxLoadU16(holder, IdxFileOrder(file)) == file->userSlot) {
            st = IdxDeleteCurrent(file, kIdxLockKeyNumber);
            if (st != IDX_OK) {
                result = st;
                break;
            }
        }
        st = IdxNextKey(file, kIdxLockKeyNumber, holder, 2);
    }
    // Running off the end (-1) is the normal finish; any other stop status is returned.
    if (result == IDX_OK && st != IDX_ERR_NOT_FOUND) result = st;
    file->internalCall = savedInternal;
    file->keyNumber = savedKey;
    return result;
}
