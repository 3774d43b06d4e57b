#include "idx_bracket.h"

#include "idx_byteorder.h"
#include "idx_cache.h"
#include "idx_change_undo.h"
#include "idx_cursor.h"
#include "idx_header.h"
#include "idx_layout.h"
#include "idx_os.h"
#include "idx_txn_hooks_upper.h"

namespace {

constexpr std::int8_t kAccessNone = 1;
constexpr std::int8_t kAccessReader = 2;
constexpr std::int8_t kAccessWriter = 3;

std::uint32_t ReaderByte(const IdxFile* file) {
    return kIdxReaderByteBase + file->userSlot;
}

IdxStatus Remember(IdxStatus status) {
    IdxLastStatus = status;
    return status;
}

}  // namespace

IdxStatus IdxSetWriteMode(IdxFile* file, int mode) {
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    if (IdxRefusedStatus(file) != IDX_OK) return IdxRefusedStatus(file);
    if (mode < 0 || mode > 4) return IDX_ERR_NOT_FOUND;
    if (IdxIsShared(file) && (mode == 2 || mode == 3)) mode = 1;
    file->writeMode = mode;
    return IDX_OK;
}

// ---- locks ------------------------------------------------------------------------------------------

IdxStatus IdxTakeUpdateLock(IdxFile* file) {
    if (!IdxIsShared(file) || file->updateLockState == 'L') return IDX_OK;
    IdxStatus st = IdxLockWait(file, kIdxUpdateLockByte);
    if (st == IDX_OK) file->updateLockState = 'L';
    return st;
}

IdxStatus IdxReleaseUpdateLock(IdxFile* file) {
    if (!IdxIsShared(file) || file->updateLockState != 'L') return IDX_OK;
    IdxStatus st = IdxUnlock(file, kIdxUpdateLockByte);
    if (st == IDX_OK) file->updateLockState = 'U';
    return st;
}

IdxStatus IdxPassUpdateLock(IdxFile* file) {
    IdxStatus st = IdxTakeUpdateLock(file);
    if (st != IDX_OK) return st;
    return IdxReleaseUpdateLock(file);
}

IdxStatus IdxReleaseAccessLock(IdxFile* file) {
    if (!IdxIsShared(file)) return IDX_OK;
    IdxStatus st = IDX_OK;
    if (file->accessLockState == kAccessWriter)
        st = IdxUnlockRange(file, kIdxReaderByteBase, kIdxWriterRangeLength);
    else if (file->accessLockState == kAccessReader)
        st = IdxUnlock(file, ReaderByte(file));
    if (st != IDX_OK) return IDX_ERR_BRACKET_LOCKS;
    file->accessLockState = kAccessNone;
    return IDX_OK;
}

IdxStatus IdxTakeAccessLock(IdxFile* file, bool writer) {
    if (!IdxIsShared(file)) return IDX_OK;
    if (file->accessLockState != kAccessNone && IdxReleaseAccessLock(file) != IDX_OK) {
        file->status = IDX_ERR_BRACKET_LOCKS;
        return IDX_ERR_BRACKET_LOCKS;
    }
    IdxStatus st = writer ? IdxLockWaitRange(file, kIdxReaderByteBase, kIdxWriterRangeLength)
                          : IdxLockWait(file, ReaderByte(file));
    if (st != IDX_OK) return IDX_ERR_BRACKET_LOCKS;
    file->accessLockState = writer ? kAccessWriter : kAccessReader;
    return IDX_OK;
}

// ---- in-update marker -------------------------------------------------------------------------------

IdxStatus IdxCheckUpdateMarker(IdxFile* file) {
    if (IdxOsSeek(file, 0, 0, kIdxMarkerOffset) != IDX_OK) return Remember(IDX_ERR_SEEK);
    std::uint8_t bytes[2];
    IdxStatus st = IdxOsRead(file, bytes, 2);
    if (st != IDX_OK) return Remember(st);
    if (IdxLoadU16(bytes, IdxFileOrder(file)) == kIdxInUpdateMarker) return Remember(IDX_ERR_IN_UPDATE);
    return Remember(IDX_OK);
}

IdxStatus IdxClearUpdateMarker(IdxFile* file) {
    // Pages whose flush failed may not be on the disk: the marker must keep saying so.
    if (IdxFlushFailed(file)) return Remember(IDX_ERR_NOT_FOUND);
    if (IdxOsSeek(file, 0, 0, kIdxMarkerOffset) != IDX_OK) return Remember(IDX_ERR_SEEK);
    std::uint8_t zero[2] = {0, 0};
    IdxStatus st = IdxOsWrite(file, zero, 2);
    if (st != IDX_OK) return Remember(st);
    st = IdxOsFlushStrict(file);
    if (st != IDX_OK) {
        // The bracket reports a failure, so the file must keep saying so: put the marker back.
        std::uint8_t bytes[2];
        IdxStoreU16(bytes, kIdxInUpdateMarker, IdxFileOrder(file));
        if (IdxOsSeek(file, 0, 0, kIdxMarkerOffset) == IDX_OK) IdxOsWrite(file, bytes, 2);
        return Remember(st);
    }
    file->markerOnDisk = 0;
    return Remember(IDX_OK);
}

IdxStatus IdxMarkerStep(IdxFile* file) {
    if (file->writeMode < 4 || file->markerArmed == 0 || file->markerWritten != 0) return IDX_OK;
    if (IdxIsShared(file) && file->accessLockState != kAccessWriter) {
        IdxStatus st = IdxTakeAccessLock(file, true);
        if (st != IDX_OK) return Remember(st);
    }
    if (IdxOsSeek(file, 0, 0, kIdxMarkerOffset) != IDX_OK) return Remember(IDX_ERR_SEEK);
    std::uint8_t bytes[2];
    IdxStoreU16(bytes, kIdxInUpdateMarker, IdxFileOrder(file));
    IdxStatus st = IdxOsWrite(file, bytes, 2);
    if (st != IDX_OK) {
        // A failed write may still have changed the bytes: treat the marker as possibly on disk.
        file->markerOnDisk = 1;
        return Remember(st);
    }
    file->markerOnDisk = 1;
    // The marker must be durable before any page it guards is written.
    st = IdxOsFlushStrict(file);
    if (st != IDX_OK) return Remember(st);
    file->markerWritten = 1;
    return Remember(IDX_OK);
}

// ---- flush and refresh ------------------------------------------------------------------------------

IdxStatus IdxFlushFile(IdxFile* file) {
    IdxStatus result = IDX_OK;
    if (file->headerDirty) result = IdxWriteHeader(file);
    IdxStatus pages = IdxFlushPages(file);
    if (result == IDX_OK) result = pages;
    return result;
}

IdxStatus IdxRefresh(IdxFile* file) {
    if (!IdxIsShared(file)) return IDX_OK;
    std::uint32_t counter = IdxReadChangeCounter(file);
    if (counter == 0) return IdxLastStatus != IDX_OK ? IdxLastStatus : IDX_ERR_NOT_FOUND;
    if (counter == file->changeCounter) return IDX_OK;
    IdxDiscardPages(file);
    IdxStatus st = IdxReloadHeader(file);
    if (st != IDX_OK) return st;
    file->changeCounter = counter;
    for (int k = 1; k <= 60; ++k)
        if (file->cursors[k]) IdxCursorSetChanged(file, k);
    return IDX_OK;
}

// ---- write brackets ---------------------------------------------------------------------------------

IdxStatus IdxBeginWrite(IdxFile* file) {
    // A block whose failed change could not be put back serves nothing until it is closed.
    if (IdxRefusedStatus(file) != IDX_OK) return Remember(IdxRefusedStatus(file));
    IdxStatus st = IdxBuildCache(file);
    if (st != IDX_OK) return Remember(st);
    if (file->writeDepth == 0) file->deferredStatus = IDX_OK;

    if (IdxIsShared(file) && file->updateLockState != 'L') {
        if (IdxTakeUpdateLock(file) != IDX_OK) return Remember(IDX_ERR_BRACKET_LOCKS);
        if (IdxRefresh(file) != IDX_OK) st = IDX_ERR_BRACKET_LOCKS;
    }
    if (st == IDX_OK && file->writeDepth == 0) {
        if (file->writeMode == 4) {
            file->markerWritten = 0;
            file->markerOnDisk = 0;
            st = IdxCheckUpdateMarker(file);
            // A failed check whose cause is not the marker itself still means the marker may be set.
            if (st != IDX_OK && st != IDX_ERR_IN_UPDATE) file->markerOnDisk = 1;
        } else if (IdxIsShared(file)) {
            st = IdxTakeAccessLock(file, true);
        }
    }
    if (st == IDX_OK && file->writeDepth == 0) {
        // A flush failure of an earlier bracket has kept its own marker (or was reported); this
        // bracket starts with a clean record.
        if (file->markerOnDisk == 0) IdxResetFlushFailure(file);
        const std::uint32_t counter = file->changeCounter;
        const std::uint32_t headerDirty = file->headerDirty;
        file->changeCounter += 1;
        file->headerDirty = 1;
        st = IdxTxnBracketBegin(file);
        // A bracket that did not begin changed nothing: the next one must journal the counter the
        // file will carry for its update, or the roll-back would not take that journal as the
        // update's own (one past the file's counter) and the file would stay refused.
        if (st != IDX_OK) {
            file->changeCounter = counter;
            file->headerDirty = headerDirty;
        }
    }
    if (st != IDX_OK) {
        if (file->writeDepth == 0 && IdxIsShared(file)) {
            if (file->accessLockState == kAccessWriter) IdxReleaseAccessLock(file);
            IdxReleaseUpdateLock(file);
        }
        return Remember(st);
    }
    file->writeDepth += 1;
    if (file->writeDepth == 1) st = IdxTxnBracketBegun(file);
    return Remember(st);
}

IdxStatus IdxEndWrite(IdxFile* file) {
    IdxStatus saved = file->status;
    IdxStatus result = IDX_OK;
    if (file->writeDepth == 1) {
        if (!IdxIsShared(file) && file->writeMode < 4) {
            if (file->writeMode >= 1) IdxOsFlush(file);
        } else {
            result = IdxFlushFile(file);
        }
        IdxStatus txn = IdxTxnBracketEnd(file);
        if (result == IDX_OK) result = txn;
        if (file->fileExtended && file->writeMode != 0 && result == IDX_OK) {
            result = IdxOsFlushStrict(file);
            file->fileExtended = 0;
        }
        // A flush whose answer was ignored on the way may have lost data: say so to the caller.
        if (result == IDX_OK && IdxFlushFailed(file) && file->writeMode != 0) result = IDX_ERR_NOT_FOUND;
        // A failure kept for the end of the bracket (no memory on the way, an update that failed
        // part way) also keeps the marker. A positive deferred status (a comparison that met a key
        // type without comparison) is no failure: it is reported below, after the marker is cleared.
        if (file->deferredStatus < IDX_OK) result = file->deferredStatus;
        if (IdxRefusedStatus(file) != IDX_OK) result = IdxRefusedStatus(file);
        if (file->writeMode == 4 && result == IDX_OK && file->markerOnDisk) {
            result = IdxClearUpdateMarker(file);
            if (result == IDX_OK) file->markerWritten = 0;
        }
        if (IdxIsShared(file)) {
            if (result == IDX_OK && file->accessLockState == kAccessWriter)
                result = IdxReleaseAccessLock(file);
            IdxStatus st = IDX_OK;
            if (file->readDepth > 0) st = IdxTakeAccessLock(file, false);
            IdxStatus rel = IdxReleaseUpdateLock(file);
            if (st == IDX_OK) st = rel;
            if (result == IDX_OK) result = st;
        }
        if (file->readDepth == 0) IdxConvertParamKey(file, kIdxMachineOrder);
        if (file->deferredStatus != IDX_OK) result = file->deferredStatus;
    }
    if (file->writeDepth > 0) file->writeDepth -= 1;
    file->status = saved;
    return result;
}

// ---- read brackets ----------------------------------------------------------------------------------

IdxStatus IdxBeginRead(IdxFile* file) {
    if (IdxRefusedStatus(file) != IDX_OK) return IdxRefusedStatus(file);
    IdxStatus st = IdxBuildCache(file);
    if (st != IDX_OK) return st;
    if (!IdxIsShared(file)) return IDX_OK;
    if (file->readDepth == 0) file->deferredStatus = IDX_OK;
    if (file->updateLockState != 'L' && file->accessLockState == kAccessNone) {
        if (IdxPassUpdateLock(file) != IDX_OK) return IDX_ERR_BRACKET_LOCKS;
        if (IdxTakeAccessLock(file, false) != IDX_OK) return IDX_ERR_BRACKET_LOCKS;
        if (IdxRefresh(file) != IDX_OK) {
            IdxReleaseAccessLock(file);
            return IDX_ERR_BRACKET_LOCKS;
        }
    }
    file->readDepth += 1;
    return IDX_OK;
}

IdxStatus IdxEndRead(IdxFile* file) {
    if (!IdxIsShared(file)) {
        IdxConvertParamKey(file, kIdxMachineOrder);
        return IDX_OK;
    }
    IdxStatus result = IDX_OK;
    if (file->readDepth > 0) file->readDepth -= 1;
    if (file->readDepth == 0 && file->writeDepth == 0) {
        result = IdxReleaseAccessLock(file);
        if (file->deferredStatus != IDX_OK) result = file->deferredStatus;
        IdxConvertParamKey(file, kIdxMachineOrder);
    }
    return result;
}

IdxStatus IdxBeginOperation(IdxFile* file, bool write) {
    if (IdxRefusedStatus(file) != IDX_OK) return IdxRefusedStatus(file);
    const IdxStatus begun = write ? IdxBeginWrite(file) : IdxBeginRead(file);
    return begun == IDX_OK ? IDX_OK : IDX_ERR_BRACKET_LOCKS;
}

// ---- the bracket of open and create -----------------------------------------------------------------

IdxStatus IdxEnterOpen(IdxFile* file) {
    file->writeDepth += 1;
    file->markerWritten = 0;
    file->markerOnDisk = 0;
    if (!IdxIsShared(file)) return IDX_OK;
    file->deferredStatus = IDX_OK;
    if (IdxTakeUpdateLock(file) != IDX_OK) return IDX_ERR_UPDATE_LOCK;
    return IDX_OK;
}

IdxStatus IdxLeaveOpen(IdxFile* file) {
    if (file->writeDepth > 0) file->writeDepth -= 1;
    if (!IdxIsShared(file)) {
        // A flush of a writable file that failed is never taken as done: a later one may succeed
        // without the data this one lost, so the open or create that relies on it fails. (A
        // read-only handle takes no flush.)
        IdxOsFlush(file);
        return file->accessMode == 2 && IdxFlushFailed(file) ? IDX_ERR_NOT_FOUND : IDX_OK;
    }
    IdxStatus result = IdxFlushFile(file);
    IdxStatus rel = IdxReleaseUpdateLock(file);
    if (result == IDX_OK) result = rel;
    if (file->deferredStatus != IDX_OK) result = file->deferredStatus;
    return result;
}
