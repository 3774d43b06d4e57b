#include "idx_open.h"

#include <cstring>

#include "idx_bracket.h"
#include "idx_cache.h"
#include "idx_change_undo.h"
#include "idx_cursor.h"
#include "idx_header.h"
#include "idx_journal.h"
#include "idx_keyops.h"
#include "idx_keys.h"
#include "idx_layout.h"
#include "idx_os.h"
#include "idx_page.h"
#include "idx_recnum.h"

namespace {

IdxStatus Fail(IdxFile* file, IdxStatus status) {
    file->status = status;
    return status;
}

void CopyName(IdxFile* file, const char* name) {
    std::memset(file->fileName, 0, sizeof file->fileName);
    std::strncpy(file->fileName, name, sizeof file->fileName - 1);
}

// Closes the handle without writing anything and leaves the block closed.
void Abandon(IdxFile* file) {
    IdxDiscardPages(file);
    if (file->fileHandle != INVALID_HANDLE_VALUE) IdxOsClose(file);
    IdxFreeCursors(file);
    file->readDepth = 0;
    file->writeDepth = 0;
    file->updateLockState = 'U';
    file->accessLockState = 1;
    file->userSlot = static_cast<std::uint32_t>(-1);
    IdxSetState(file, 'C');
}

// Segment table of a compound key: starts with a segment, segment types 0..20, end mark within 243.
bool SegmentTableOk(const std::uint8_t* table) {
    if (table[0] == kIdxSegmentEnd) return false;
    for (int i = 0; i <= kIdxMaxSegments; ++i) {
        std::uint8_t type = table[i * kIdxSegmentSize];
        if (type == kIdxSegmentEnd) return true;
        if (type > kIdxKeyMaxType || i == kIdxMaxSegments) return false;
    }
    return false;
}

void ClearTransaction(IdxFile* file) {
    IdxJournalForgetPages(file);
    std::memset(&file->transaction, 0, sizeof file->transaction);
    file->transaction.firstLogPage = -1;
    file->transaction.currentLogPage = -1;
}

}  // namespace

IdxStatus IdxOpenForMaintenance(IdxFile* file, const char* name, int access) {
    return IdxOpenFile(file, name, 'E', access);
}

IdxStatus IdxOpenFile(IdxFile* file, const char* name, int share, int access) {
    if (file == nullptr) return IDX_ERR_BAD_ARGUMENT;
    IdxSetState(file, 'C');
    file->fileHandle = INVALID_HANDLE_VALUE;
    file->markerArmed = 1;
    file->readDepth = 0;
    file->writeDepth = 0;
    file->deferredStatus = IDX_OK;
    file->secondaryStatus = IDX_OK;
    file->poisonStatus = IDX_OK;
    file->damagedPage = kIdxNoPage;
    file->userSlot = static_cast<std::uint32_t>(-1);
    file->shareMode = static_cast<std::int8_t>(share);
    IdxForgetCursors(file);
    if (name == nullptr || name[0] == '\0') return Fail(file, IDX_ERR_BAD_ARGUMENT);
    CopyName(file, name);

    IdxStatus st = IdxBuildCache(file);
    if (st != IDX_OK) return Fail(file, st);

    if (share != 'E') {
        IdxOsOpenShared(file, name, access);
        if (file->fileHandle == INVALID_HANDLE_VALUE) {
            file->shareMode = 'E';
            IdxOsOpenExclusive(file, name, access);
        }
    } else {
        IdxOsOpenExclusive(file, name, access);
    }
    if (file->fileHandle == INVALID_HANDLE_VALUE) return Fail(file, IDX_ERR_NOT_FOUND);

    IdxSetState(file, 'O');
    IdxResetFlushFailure(file);
    file->internalCall = 0;
    file->updateLockState = 'U';
    file->keyOrder = 1;
    file->accessLockState = 1;
    file->fileExtended = 0;
    file->accessMode = static_cast<std::int8_t>(access == 2 ? 2 : 1);
    file->changeCounter = 0;
    file->currentRecordNumber = static_cast<std::uint32_t>(-1);
    file->keyNumber = 0;
    file->keyValue = nullptr;
    file->shortcutKeyNumber = static_cast<std::uint32_t>(-1);
    file->headerDirty = 0;
    file->markerWritten = 0;
    file->markerOnDisk = 0;
    ClearTransaction(file);

    st = IdxEnterOpen(file);
    if (st == IDX_ERR_UPDATE_LOCK) {
        Abandon(file);
        return Fail(file, IDX_ERR_UPDATE_LOCK);
    }
    if (st != IDX_OK) {
        if (!IdxIsShared(file)) {
            Abandon(file);
            return Fail(file, IDX_ERR_SHARED_OPEN_LOCKS);
        }
        file->writeDepth = 0;
        IdxOsClose(file);
        file->shareMode = 'E';
        IdxOsOpenExclusive(file, name, access);
        if (file->fileHandle == INVALID_HANDLE_VALUE) {
            Abandon(file);
            return Fail(file, IDX_ERR_SHARED_OPEN_LOCKS);
        }
        IdxEnterOpen(file);
    }

    if (IdxIsShared(file)) {
        st = IdxReloadHeader(file);
        if (st == IDX_OK) st = IdxTakeUserSlot(file);
        file->writeMode = 1;
    } else {
        IdxHeader header;
        st = IdxReadHeader(file, &header);
        if (st == IDX_OK) IdxLoadHeader(file, &header);
        file->writeMode = 3;
    }
    if (st != IDX_OK) {
        file->secondaryStatus = IdxLastStatus;
        IdxLeaveOpen(file);
        IdxReleaseUserSlot(file);
        Abandon(file);
        return Fail(file, st);
    }
    file->layoutCheck = 1;
    file->freeNumberReuse = 1;
    file->heldRecordNumber = -1;
    file->searchBias = 0;
    file->scanConversion = 1;
    IdxResetCursors(file);
    st = IdxLeaveOpen(file);
    if (st != IDX_OK) {
        // A failed open leaves no handle, slot or cached page behind.
        IdxReleaseUserSlot(file);
        Abandon(file);
    }
    return Fail(file, st);
}

IdxStatus IdxOpenWithKeys(IdxFile* file, const char* name, int share, int access, const IdxKeyDesc* keys) {
    IdxStatus st = IdxOpenFile(file, name, share, access);
    if (st != IDX_OK) return st;

    st = IdxEnterOpen(file);
    if (st == IDX_OK) st = IdxCheckUpdateMarker(file);
    if (st != IDX_OK) {
        IdxLeaveOpen(file);
        IdxReleaseUserSlot(file);
        Abandon(file);
        return Fail(file, st);
    }

    for (int k = 0; k < kIdxKeyNumbers; ++k) file->segmentTables[k] = nullptr;
    IdxStatus result = IDX_OK;
    if (keys == nullptr) {
        for (int k = 0; k <= 53; ++k)
            if (IdxTypeOf(file->keyTypes[k]) != 0) result = IDX_ERR_KEY_TYPE;
    } else {
        for (int i = 0; i < kIdxMaxKeyDescs && keys[i].keyNumber != 0; ++i) {
            const IdxKeyDesc& d = keys[i];
            IdxStatus entry = IDX_OK;
            if (d.keyNumber >= kIdxEngineKeyFirst)
                entry = IDX_ERR_KEY_NUMBER_ABOVE_54;
            else if (d.keyType > kIdxKeyMaxType)
                entry = IDX_ERR_KEY_TYPE;
            else if (d.keyType != IdxTypeOf(file->keyTypes[d.keyNumber]))
                entry = IDX_ERR_KEY_TYPE;
            else if (d.segments != nullptr && !SegmentTableOk(d.segments))
                entry = IDX_ERR_SEGMENT_TABLE;
            if (entry != IDX_OK) result = entry;
            if (result == IDX_OK) file->segmentTables[d.keyNumber] = d.segments;
        }
    }
    if (result == IDX_OK) {
        if (file->accessMode == 2) result = IdxPurgeSlotEntries(file);
        IdxStatus leave = IdxLeaveOpen(file);
        if (result == IDX_OK) result = leave;
        if (result == IDX_OK) return Fail(file, IDX_OK);
    } else {
        IdxLeaveOpen(file);
    }
    // A failed open leaves the block closed: no handle, slot or cached page behind. An exclusive
    // open has written nothing and its refusal writes nothing either (a close would rewrite the
    // header); a shared open's purge may have changed pages, which its close writes.
    if (IdxIsShared(file)) IdxCloseFile(file);
    if (IdxCheckOpen(file) == 'O') {
        IdxReleaseUserSlot(file);
        Abandon(file);
    }
    return Fail(file, result);
}

IdxStatus IdxCreateFile(IdxFile* file, const char* name, int share, int byteOrder, const IdxKeyDesc* keys) {
    if (file == nullptr) return IDX_ERR_BAD_ARGUMENT;
    std::uint32_t word;
    switch (byteOrder) {
        case 1:
            word = 0x00000001u;
            break;  // bytes 01 00 00 00
        case 2:
            word = 0x01000000u;
            break;  // bytes 00 00 00 01
        case 3:
            word = 1u;
            break;  // the value 1 as a machine word
        default:
            return Fail(file, IDX_ERR_BAD_BYTE_ORDER);
    }
    IdxSetState(file, 'C');
    if (name == nullptr || name[0] == '\0') return Fail(file, IDX_ERR_BAD_ARGUMENT);
    file->fileHandle = INVALID_HANDLE_VALUE;
    file->secondaryStatus = IDX_OK;
    file->shareMode = 'E';
    file->updateLockState = 'U';
    file->keyOrder = 1;
    file->accessLockState = 1;
    file->deferredStatus = IDX_OK;
    file->poisonStatus = IDX_OK;
    file->damagedPage = kIdxNoPage;
    file->markerArmed = 1;
    file->currentTree = 0;
    file->keyNumber = 0;
    file->keyValue = nullptr;
    file->readDepth = 0;
    file->writeDepth = 0;
    file->userSlot = static_cast<std::uint32_t>(-1);
    file->byteOrderWord = word;
    IdxForgetCursors(file);
    ClearTransaction(file);
    CopyName(file, name);

    IdxStatus st = IdxBuildCache(file);
    if (st != IDX_OK) return Fail(file, st);

    IdxOsOpenShared(file, name, 2);
    if (file->fileHandle != INVALID_HANDLE_VALUE) {
        IdxOsClose(file);
        return Fail(file, IDX_ERR_FILE_EXISTS);
    }
    IdxOsCreate(file, name);
    if (file->fileHandle == INVALID_HANDLE_VALUE) return Fail(file, IDX_ERR_NOT_FOUND);
    IdxResetFlushFailure(file);

    auto failCreated = [&](IdxStatus status) {
        IdxDiscardPages(file);
        IdxOsClose(file);
        IdxOsDelete(name);
        IdxFreeCursors(file);
        IdxSetState(file, 'C');
        return Fail(file, status);
    };

    file->internalCall = 0;
    file->fileExtended = 0;
    file->changeCounter = 1;
    file->currentRecordNumber = static_cast<std::uint32_t>(-1);
    file->accessMode = 2;
    file->shortcutKeyNumber = static_cast<std::uint32_t>(-1);
    file->markerWritten = 0;
    file->markerOnDisk = 0;

    IdxHeader header;
    IdxHeaderInitNew(&header, word);
    header.pageCount = 0;  // the first header write precedes the page reserve
    if (keys != nullptr) {
        for (int i = 0; i < kIdxMaxKeyDescs && keys[i].keyNumber != 0; ++i) {
            if (keys[i].keyNumber >= kIdxEngineKeyFirst) return failCreated(IDX_ERR_KEY_NUMBER_ABOVE_54);
            if (keys[i].keyType > kIdxKeyMaxType) return failCreated(IDX_ERR_KEY_TYPE);
            header.keyTypes[keys[i].keyNumber] = keys[i].keyType;
        }
    }

    std::uint8_t zeros[kIdxHeaderBlockSize] = {};
    if (IdxOsSeek(file, 0, 0, 0) != IDX_OK) return failCreated(IDX_ERR_SEEK);
    st = IdxOsWrite(file, zeros, sizeof zeros);
    if (st != IDX_OK) return failCreated(st);
    st = IdxWriteHeaderRecord(file, &header);
    if (st != IDX_OK) return failCreated(st);

    IdxLoadHeader(file, &header);
    // Page 0 becomes the root written just below; the reserve appends pages 1 and 2 after it.
    file->pageCount = 1;
    file->writeMode = 0;
    IdxSetState(file, 'O');
    if (IdxReservePages(file) != IDX_OK) return failCreated(IDX_ERR_WRITE);
    IdxNodeInitEmpty(IdxZeroBuffer.bytes, 0);
    std::memset(IdxZeroBuffer.bytes + kIdxPageSize, 0, kIdxNodeBufferBytes - kIdxPageSize);
    st = IdxWriteNode(file, &IdxZeroBuffer, 0);
    IdxClearTag(&IdxZeroBuffer);
    if (st != IDX_OK) return failCreated(st);

    IdxResetCursors(file);
    file->headerDirty = 1;
    st = IdxCloseFile(file);
    if (st != IDX_OK) return failCreated(st);
    // The close of a file in write mode 0 does not ask how its flush went: a new file whose first
    // flush failed is not taken as made.
    if (IdxFlushFailed(file)) {
        IdxOsDelete(name);
        return Fail(file, IDX_ERR_NOT_FOUND);
    }
    // The new name is made durable once, before anyone relies on the file: a journal whose name a
    // power cut takes away leaves a marked data file that nothing can roll back.
    st = IdxOsFlushFolderOf(name);
    if (st != IDX_OK) {
        IdxOsDelete(name);
        return Fail(file, st);
    }
    st = IdxOpenWithKeys(file, name, share, 2, keys);
    if (st != IDX_OK) {
        if (IdxCheckOpen(file) == 'O') Abandon(file);
        IdxOsDelete(name);
        return Fail(file, st);
    }
    return IDX_OK;
}

IdxStatus IdxCloseFile(IdxFile* file) {
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    const bool writable = file->accessMode == 2;
    // In write mode 4 the marker guards the file: a failed update must not keep the block (and its
    // handle and cached pages) alive, and nothing of the failed bracket is written.
    auto giveUp = [&](IdxStatus status) {
        IdxReleaseUserSlot(file);
        Abandon(file);
        return Fail(file, status);
    };
    // A block refused after a change that could not be put back holds a half-changed tree in its
    // cached pages: they are dropped unwritten (in write mode 4 the marker stays on disk).
    if (IdxRefusedStatus(file) != IDX_OK) return giveUp(IdxRefusedStatus(file));
    // A write bracket the caller left open becomes the close's own bracket, so that its end work
    // (pages written, flush, marker cleared, locks released) still runs before the handle goes.
    IdxStatus st = IDX_OK;
    if (writable && file->writeDepth > 0)
        file->writeDepth = 1;
    else
        st = writable ? IdxBeginWrite(file) : IdxBeginRead(file);
    if (st != IDX_OK) {
        if (writable && file->writeMode == 4 && st == IDX_ERR_IN_UPDATE) return giveUp(st);
        return Fail(file, st);
    }
    auto failWrite = [&](IdxStatus failure) {
        file->secondaryStatus = failure;
        if (file->writeMode == 4) {
            file->writeDepth = 0;
            return giveUp(IDX_ERR_SEEK);
        }
        if (writable)
            IdxEndWrite(file);
        else
            IdxEndRead(file);
        return Fail(file, IDX_ERR_SEEK);
    };
    // A close that fails leaves the file open, and its later updates guarded by the marker again.
    auto stayOpen = [&](IdxStatus status) {
        file->markerArmed = 1;
        return Fail(file, status);
    };
    if (writable) {
        IdxReleaseAllRecordLocks(file);
        file->secondaryStatus = IDX_OK;
        if (file->headerDirty) {
            st = IdxWriteHeader(file);
            if (st != IDX_OK) return failWrite(st);
        }
    }
    st = IdxReleasePages(file);
    if (st != IDX_OK) return failWrite(st);
    file->markerArmed = 0;
    st = writable ? IdxEndWrite(file) : IdxEndRead(file);
    if (st != IDX_OK) {
        if (writable && file->writeMode == 4) return giveUp(st);
        return stayOpen(st);
    }
    IdxReleaseUserSlot(file);
    IdxStatus closed = IdxOsClose(file);
    IdxFreeCursors(file);
    ClearTransaction(file);
    IdxSetState(file, 'C');
    return Fail(file, closed != IDX_OK ? IDX_ERR_NOT_FOUND : IDX_OK);
}

IdxStatus IdxAbandonFile(IdxFile* file) {
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    IdxReleaseUserSlot(file);
    Abandon(file);
    return IDX_OK;
}

IdxStatus IdxOpenWithBuffer(IdxFile* file, const char* name, std::uint8_t* recordBuffer,
                            std::uint32_t bufferSize, int share, int access, const IdxKeyDesc* keys) {
    IdxStatus st = IdxOpenWithKeys(file, name, share, access, keys);
    if (st == IDX_OK) {
        file->recordBuffer = recordBuffer;
        file->recordBufferSize = bufferSize;
        file->currentRecordNumber = static_cast<std::uint32_t>(-1);
        file->lockedRecordNumber = static_cast<std::uint32_t>(-1);
    }
    return st;
}

IdxStatus IdxCreateWithBuffer(IdxFile* file, const char* name, std::uint8_t* recordBuffer,
                              std::uint32_t bufferSize, int share, int byteOrder, const IdxKeyDesc* keys) {
    IdxStatus st = IdxCreateFile(file, name, share, byteOrder, keys);
    if (st == IDX_OK) {
        file->recordBuffer = recordBuffer;
        file->recordBufferSize = bufferSize;
        file->currentRecordNumber = static_cast<std::uint32_t>(-1);
        file->lockedRecordNumber = static_cast<std::uint32_t>(-1);
    }
    return st;
}

IdxStatus IdxClose(IdxFile* file) {
    return IdxCloseFile(file);
}
