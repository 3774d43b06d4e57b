/*
 * Runs a transaction log kept as a chain of log pages, linked by their right-sibling words, whose
 * head the header stores as transactionLogHead; an optional mirror file receives copies of pages
 * as the data file holds them. Beginning reuses the user's empty log or takes a fresh page, then
 * fills the transaction state. Ending frees the chain, empties it in place, or moves it onto the
 * kept-log list. Aborting detaches the chain, records its pages under key 55 so they can be
 * visited last to first, undoes the logged entry insertions and removals behind the newest end
 * mark, and finally frees the chain. Every chain walk is bounded by the page count.
 */
#include "idx_txn.h"

#include <cstring>

#include "idx_bracket.h"
#include "idx_byteorder.h"
#include "idx_cache.h"
#include "idx_cursor.h"
#include "idx_header.h"
#include "idx_insert.h"
#include "idx_keys.h"
#include "idx_keyops.h"
#include "idx_layout.h"
#include "idx_os.h"
#include "idx_page.h"
#include "idx_recnum.h"
#include "idx_search.h"
#include "idx_txn_hooks.h"
#include "idx_txn_hooks_upper.h"

namespace {

// transactionLogHead holds this value when no log is attached.
constexpr std::uint32_t kNoLog = 0xFFFFFFFFu;
// An abort stores one record per log page under this key number and key value, at places 1..pages.
constexpr std::uint32_t kBookkeepingKey = 55;
constexpr char kUndoPagesKey[] = "TRANSNDE";

// Closes the bracket; a failure met inside it wins over the bracket's status.
IdxStatus EndWrite(IdxFile* file, IdxStatus result) {
    const IdxStatus end = IdxEndWrite(file);
    file->status = result != IDX_OK ? result : end;
    return file->status;
}

// Clears what a transaction holds in the block; the journal stays attached.
void ClearTransaction(IdxFile* file) {
    IdxTxnState& t = file->transaction;
    t.kind = 0;
    t.firstLogPage = t.currentLogPage = kIdxNoPage;
    t.writePosition = t.bracketPosition = 0;
    t.bracketLogPage = kIdxNoPage;
    t.beginChangeCounter = 0;
    t.sequence = 0;
    // With a null mirror, IdxMirrorCommit does nothing.
    t.mirror = nullptr;
}

// The next page of a log chain (0 ends it), or -1 when the link leaves the file.
std::int32_t NextLogPage(const IdxFile* file, const std::uint8_t* page) {
    // 0 ends the chain. A link outside the file (negative or >= pageCount) comes back as
    // kIdxNoPage, so callers report damage instead of reading that page.
    const std::int32_t next = IdxNodeRightSibling(page);
    if (next == 0) return 0;
    if (next < 0 || static_cast<std::uint32_t>(next) >= file->pageCount) return kIdxNoPage;
    return next;
}

// A page written into the mirror's file as the data file holds it.
IdxStatus CopyToMirror(IdxFile* file, IdxFile* mirror, std::int32_t n) {
    // Raw bytes go through IdxReadPage/IdxWritePage. A page past the mirror's end extends its page
    // count: page 9 written into a 5-page mirror makes it 10 pages.
    std::uint8_t raw[kIdxPageSize];
    IdxStatus st = IdxReadPage(file, raw, n);
    if (st != IDX_OK) return st;
    st = IdxWritePage(mirror, raw, n);
    if (st == IDX_OK && static_cast<std::uint32_t>(n) >= mirror->pageCount)
        mirror->pageCount = static_cast<std::uint32_t>(n) + 1;
    return st;
}

// The mirror's header becomes the data file's, with its current change counter; the mirror's
// bracket then ends (writing it).
IdxStatus FinishMirror(IdxFile* file, IdxFile* mirror, IdxStatus st) {
    // Only on success is the data file's header loaded into the mirror and marked dirty. The
    // mirror's bracket ends either way, and an earlier failure outranks its result.
    if (st == IDX_OK) {
        IdxHeader record;
        IdxStoreHeader(file, &record);
        IdxLoadHeader(mirror, &record);
        mirror->changeCounter = file->changeCounter;
        mirror->headerDirty = 1;
    }
    const IdxStatus end = IdxEndWrite(mirror);
    return st != IDX_OK ? st : end;
}

IdxStatus RemoveLoggedEntry(IdxFile* file, const std::uint8_t* entry) {
    // A logged entry holds its length minus one in byte 0, its key number in byte 1 and its piece
    // tag in byte 2; the key value starts at kIdxEntryKey.
    const int k = entry[1];
    const std::uint32_t position = IdxEntryPosition(entry, IdxFileOrder(file));
    // The key bytes come from a log page, so they are compared in the file's key order, not
    // machine order.
    const int slot = IdxDescend(file, k, entry + kIdxEntryKey, position, entry[2], IdxFileKeyOrder(file));
    if (slot < 0) return IDX_ERR_DAMAGED_NODE;
    std::uint8_t* found = IdxEntryAt(IdxSearchBuffer.bytes, slot);
    // The entry must be found exactly and match byte for byte, length byte included; otherwise the
    // undo is refused as a bad step.
    if (file->lastComparison != 0 || found == nullptr || found[0] != entry[0] ||
        std::memcmp(found, entry, static_cast<std::size_t>(entry[0]) + 1) != 0)
        return IDX_ERR_TXN_BAD_STEP;
    // The descent left the key number's cursor on the leaf, and that is the page the changed
    // search buffer is written back to.
    const std::int32_t leaf = IdxCursorOf(file, k)->leaf;
    const std::uint32_t savedKey = file->keyNumber;
    // file->keyNumber is set to the entry's key number around the removal and the cursor shift,
    // then restored.
    file->keyNumber = static_cast<std::uint32_t>(k);
    IdxRemoveEntry(IdxSearchBuffer.bytes, slot);
    IdxShiftCursors(file, false);
    file->keyNumber = savedKey;
    return IdxWriteNode(file, &IdxSearchBuffer, leaf);
}

IdxStatus InsertLoggedEntry(IdxFile* file, const std::uint8_t* entry) {
    const int k = entry[1];
    std::uint8_t key[kIdxCurrentEntrySize] = {};
    // Entry length is entry[0] + 1; the key takes at most the bytes after kIdxEntryKey, and the
    // piece is what remains: length - kIdxEntryKey - key size.
    const int keySize = IdxKeySizeBounded(IdxKeyTypeOf(file, static_cast<std::uint32_t>(k)),
                                          entry + kIdxEntryKey, entry[0] + 1 - kIdxEntryKey);
    const int pieceLength = entry[0] + 1 - kIdxEntryKey - keySize;
    // A key size the bounded measure rejects, or a key longer than the entry, refuses the step.
    if (keySize < 0 || pieceLength < 0) return IDX_ERR_TXN_BAD_STEP;
    std::memcpy(key, entry + kIdxEntryKey, static_cast<std::size_t>(keySize));
    std::uint8_t piece[kIdxCurrentEntrySize];
    std::memcpy(piece, entry + kIdxEntryKey + keySize, static_cast<std::size_t>(pieceLength));
    // IdxInsertEntry takes the key, position, tag and data from the call fields, so they are saved
    // here and restored after the insert whatever its result.
    const std::uint32_t savedKey = file->keyNumber, savedOrder = file->keyOrder,
                        savedPosition = file->recordPosition, savedTag = file->pieceTag;
    const void* savedValue = file->keyValue;
    std::uint8_t* savedData = file->recordData;
    const std::int32_t savedLength = file->length;
    file->keyNumber = static_cast<std::uint32_t>(k);
    file->keyValue = key;
    file->keyOrder = IdxFileKeyOrder(file);
    file->recordPosition = IdxEntryPosition(entry, IdxFileOrder(file));
    file->pieceTag = entry[2];
    file->recordData = piece;
    file->length = pieceLength;
    file->searchBias = 0;
    const IdxStatus st = IdxInsertEntry(file, kIdxAddNoTest);
    file->keyNumber = savedKey;
    file->keyValue = savedValue;
    file->keyOrder = savedOrder;
    file->recordPosition = savedPosition;
    file->pieceTag = savedTag;
    file->recordData = savedData;
    file->length = savedLength;
    return st;
}

// Frees, clears and writes every page of the log chain from `first` (bounded by the page count).
IdxStatus FreeChain(IdxFile* file, std::int32_t first, IdxFile* mirror) {
    std::int32_t n = first;
    // n > 0 stops at the chain's 0 end; hops limit the walk to pageCount + 1 pages.
    for (std::uint32_t hops = 0; n > 0 && hops <= file->pageCount; ++hops) {
        std::uint8_t page[kIdxPageSize];
        IdxStatus st = IdxReadLogPage(file, n, page);
        if (st != IDX_OK) return st;
        const std::int32_t next = NextLogPage(file, page);
        std::memset(IdxNodeEntries(page), 0, kIdxEntryAreaSize);
        IdxNodeSetEntryCount(page, 0);
        IdxNodeSetFreeBytes(page, kIdxEntryAreaSize);
        st = IdxFreePage(file, page, n);
        // Each page is written straight and then mirrored when a mirror is given. Only afterwards
        // is the next link checked, so a bad link stops the walk with damage after the current
        // page is already freed.
        if (st == IDX_OK) st = IdxWritePageStraight(file, n, page);
        if (st == IDX_OK && mirror != nullptr) st = CopyToMirror(file, mirror, n);
        if (st != IDX_OK) return st;
        if (next < 0) return IDX_ERR_DAMAGED_NODE;
        n = next;
    }
    return IDX_OK;
}

}  // namespace

IdxStatus IdxTransactionState(IdxFile* file) {
    // No log attached: 0. Otherwise the head page's left-sibling word names the user slot that
    // owns the log.
    if (file->transactionLogHead == kNoLog) return IDX_OK;
    std::uint8_t page[kIdxPageSize];
    const IdxStatus st = IdxReadLogPage(file, static_cast<std::int32_t>(file->transactionLogHead), page);
    if (st != IDX_OK) return st;
    const auto owner = static_cast<std::uint32_t>(IdxNodeLeftSibling(page));
    // In a shared file, another user's log gives IDX_ERR_TXN_OTHER_USER while that slot is in use,
    // and IDX_ERR_TXN_LOG_WAITING otherwise.
    if (IdxIsShared(file) && owner != file->userSlot)
        return IdxUserSlotInUse(file, owner) == IDX_OK ? IDX_ERR_TXN_OTHER_USER : IDX_ERR_TXN_LOG_WAITING;
    // Own log: an empty head page can be reused, while one holding steps still waits to be ended
    // or undone.
    return IdxNodeEntryCount(page) == 0 ? IDX_ERR_TXN_LOG_EMPTY : IDX_ERR_TXN_LOG_WAITING;
}

IdxStatus IdxBeginTransaction(IdxFile* file, int kind, IdxFile* mirror) {
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    if (file->writeMode != kIdxMode4) return IDX_ERR_TXN_NEEDS_MODE_4;
    // Kind 3 is the only kind without a mirror; kinds 1 and 2 require one.
    if (kind < 1 || kind > 3 || (kind == 3 && mirror != nullptr) || (kind != 3 && mirror == nullptr))
        return IDX_ERR_BAD_ARGUMENT;
    if (mirror != nullptr && IdxCheckOpen(mirror) != 'O') return IDX_ERR_NOT_OPEN;
    if (IdxTxnActive(file)) return IDX_ERR_TXN_LOG_WAITING;
    IdxStatus st = IdxBeginWrite(file);
    if (st != IDX_OK) return st;
    st = IdxTransactionState(file);
    std::int32_t first = kIdxNoPage;
    // Any other status from IdxTransactionState (a waiting or foreign log, a read failure) skips
    // the setup and is returned through EndWrite.
    if (st == IDX_ERR_TXN_LOG_EMPTY) {
        // This user's empty log: the transaction continues in it.
        st = IDX_OK;
        first = static_cast<std::int32_t>(file->transactionLogHead);
    } else if (st == IDX_OK) {
        // The new page is written before the header names it as the log head, and the header is
        // written only after that.
        first = IdxTakeLogPage(file);
        if (first < 0) st = IDX_ERR_SEEK;
        if (st == IDX_OK) {
            std::uint8_t page[kIdxPageSize];
            IdxInitLogPage(page, kIdxLevelLogFirst, file->transactionLogHead, file->userSlot);
            st = IdxWriteLogPage(file, first, page);
        }
        if (st == IDX_OK) {
            file->transactionLogHead = static_cast<std::uint32_t>(first);
            st = IdxWriteHeader(file);
        }
    }
    if (st == IDX_OK) {
        IdxTxnState& t = file->transaction;
        t.kind = kind;
        t.mirror = mirror;
        // Writing and the bracket mark both start at position 0 of the first log page.
        t.firstLogPage = t.currentLogPage = first;
        t.writePosition = 0;
        t.bracketLogPage = first;
        t.bracketPosition = 0;
        t.beginChangeCounter = file->changeCounter;
        t.sequence = 1;
        // The mirror starts as a copy of what the file holds now (the header and the new log page).
        if (mirror != nullptr) {
            IdxSetWriteMode(mirror, kIdxMode4);
            st = IdxBeginWrite(mirror);
            // The file is flushed first, so CopyToMirror reads the new log page as written.
            if (st == IDX_OK) st = IdxFlushFile(file);
            if (st == IDX_OK) st = CopyToMirror(file, mirror, first);
            st = FinishMirror(file, mirror, st);
        }
        // A mirror failure leaves no transaction active, though the header already names the log
        // page as head.
        if (st != IDX_OK) ClearTransaction(file);
    }
    return EndWrite(file, st);
}

IdxStatus IdxEndTransaction(IdxFile* file, int how) {
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    if (how < 1 || how > 3) return IDX_ERR_BAD_ARGUMENT;
    IdxStatus st = IdxBeginWrite(file);
    if (st != IDX_OK) return st;
    // No log attached: IDX_ERR_NOT_FOUND.
    if (file->transactionLogHead == kNoLog) return EndWrite(file, IDX_ERR_NOT_FOUND);
    // An active transaction first logs its end step, so a later abort, reading newest first, meets
    // the end mark at once and undoes every step.
    if (IdxTxnActive(file)) st = IdxLogStep(file, kIdxStepTransactionEnded, nullptr);
    if (st == IDX_OK) st = IdxFlushFile(file);
    const int kind = file->transaction.kind;
    // Only kinds 1 and 2 have a mirror, and it is taken before ClearTransaction drops it.
    IdxFile* mirror = (kind == 1 || kind == 2) ? file->transaction.mirror : nullptr;
    ClearTransaction(file);
    const auto first = static_cast<std::int32_t>(file->transactionLogHead);
    std::uint8_t page[kIdxPageSize];
    if (st == IDX_OK) st = IdxReadLogPage(file, first, page);
    // In a shared file, a log whose head page names another user slot is refused with
    // IDX_ERR_TXN_OTHER_USER.
    if (st == IDX_OK && IdxIsShared(file) &&
        static_cast<std::uint32_t>(IdxNodeLeftSibling(page)) != file->userSlot)
        st = IDX_ERR_TXN_OTHER_USER;
    if (st != IDX_OK) return EndWrite(file, st);
    if (mirror != nullptr) st = IdxBeginWrite(mirror);
    // If the mirror's bracket cannot begin, st holds that failure and none of the three branches
    // runs.
    IdxFile* toMirror = st == IDX_OK ? mirror : nullptr;
    // how 1: detach the log from the header, then free every page of the chain.
    if (st == IDX_OK && how == 1) {
        file->transactionLogHead = kNoLog;
        st = IdxWriteHeader(file);
        if (st == IDX_OK) st = FreeChain(file, first, toMirror);
    } else if (st == IDX_OK && how == 2) {
        std::int32_t n = first;
        for (std::uint32_t hops = 0; st == IDX_OK && n > 0 && hops <= file->pageCount; ++hops) {
            st = IdxReadLogPage(file, n, page);
            if (st != IDX_OK) break;
            const std::int32_t next = NextLogPage(file, page);
            std::memset(IdxNodeEntries(page), 0, kIdxEntryAreaSize);
            IdxNodeSetEntryCount(page, 0);
            IdxNodeSetFreeBytes(page, kIdxEntryAreaSize);
            st = IdxWriteLogPage(file, n, page);
            if (st == IDX_OK && toMirror != nullptr) st = CopyToMirror(file, toMirror, n);
            if (next < 0) st = IDX_ERR_DAMAGED_NODE;
            n = next;
        }
    } else if (st == IDX_OK) {
        file->transactionLogHead = kNoLog;
        IdxNodeSetLeftmostChild(page, static_cast<std::int32_t>(file->keptLogHead));
        file->keptLogHead = static_cast<std::uint32_t>(first);
        st = IdxWriteHeader(file);
        if (st == IDX_OK) st = IdxWriteLogPage(file, first, page);
        if (st == IDX_OK && toMirror != nullptr) st = CopyToMirror(file, toMirror, first);
    }
    // Only a mirror whose bracket began is finished, and the file is flushed before its header is
    // copied.
    if (mirror != nullptr && toMirror != nullptr) {
        if (st == IDX_OK) st = IdxFlushFile(file);
        st = FinishMirror(file, mirror, st);
    }
    return EndWrite(file, st);
}

IdxStatus IdxMirrorCommit(IdxFile* file) {
    IdxFile* mirror = file->transaction.mirror;
    if (mirror == nullptr) return IDX_OK;
    IdxSetWriteMode(mirror, kIdxMode4);
    IdxStatus st = IdxBeginWrite(mirror);
    if (st != IDX_OK) return st;
    const std::uint8_t order = IdxFileOrder(file);
    // Scans from the current bracket's mark to the chain's end, copying each page named by a
    // page-written step with a 4-byte page number, then the log page itself.
    std::int32_t n = file->transaction.bracketLogPage;
    int from = file->transaction.bracketPosition;
    for (std::uint32_t hops = 0; st == IDX_OK && n > 0 && hops <= file->pageCount; ++hops) {
        std::uint8_t page[kIdxPageSize];
        st = IdxReadLogPage(file, n, page);
        if (st != IDX_OK) break;
        int offsets[kIdxMaxEntries];
        const int count = IdxStepOffsets(page, order, offsets);
        for (int i = 0; st == IDX_OK && i < count; ++i) {
            IdxStep step;
            IdxDecodeStep(page, offsets[i], order, &step);
            // On the first page, steps before the bracket position are skipped; later pages are
            // taken from 0.
            if (offsets[i] < from || step.kind != kIdxStepPageWritten || step.length != 4) continue;
            const auto written = static_cast<std::int32_t>(IdxLoadU32(step.data, order));
            // Page numbers outside the file are passed over, not copied.
            if (written >= 0 && static_cast<std::uint32_t>(written) < file->pageCount)
                st = CopyToMirror(file, mirror, written);
        }
        if (st == IDX_OK) st = CopyToMirror(file, mirror, n);
        const std::int32_t next = NextLogPage(file, page);
        if (next < 0) st = IDX_ERR_DAMAGED_NODE;
        n = next;
        from = 0;
    }
    return FinishMirror(file, mirror, st);
}

IdxStatus IdxUndoStep(IdxFile* file, const IdxStep& step) {
    // Kinds 128 and above and kinds 3 through 6 need no undo and pass with 0; only entry
    // insertions and removals are reversed, and any other kind is a bad step.
    if (step.kind >= 128 || (step.kind >= 3 && step.kind <= 6)) return IDX_OK;
    if (step.kind != kIdxStepEntryInserted && step.kind != kIdxStepEntryRemoved) return IDX_ERR_TXN_BAD_STEP;
    const std::uint8_t* entry = step.data;
    // The entry's length byte must agree with the step length, and its key number must lie in
    // 1..kIdxMaxKeyNumber.
    if (step.length < kIdxEntryKey || entry[0] + 1 != step.length || entry[1] < 1 ||
        entry[1] > kIdxMaxKeyNumber)
        return IDX_ERR_TXN_BAD_STEP;
    IdxStatus st = IdxBeginWrite(file);
    if (st != IDX_OK) return st;
    // An insertion is undone by removing the entry, and a removal by inserting it again.
    st = step.kind == kIdxStepEntryInserted ? RemoveLoggedEntry(file, entry) : InsertLoggedEntry(file, entry);
    // Every failure is reported as IDX_ERR_TXN_BAD_STEP.
    if (st != IDX_OK && st != IDX_ERR_TXN_BAD_STEP) st = IDX_ERR_TXN_BAD_STEP;
    return EndWrite(file, st);
}

IdxStatus IdxAbortTransaction(IdxFile* file, IdxAbortProgress progress, int newKind, IdxFile* mirror) {
    if (IdxCheckOpen(file) != 'O') return IDX_ERR_NOT_OPEN;
    // Whether a transaction is active is read before ClearTransaction wipes the state.
    const bool active = IdxTxnActive(file);
    ClearTransaction(file);
    IdxStatus st = IdxBeginWrite(file);
    if (st != IDX_OK) return st;
    // Without an active transaction there must be a waiting log; an empty, foreign or missing one
    // gives IDX_ERR_TXN_NOTHING_TO_UNDO.
    if (!active && IdxTransactionState(file) != IDX_ERR_TXN_LOG_WAITING)
        return EndWrite(file, IDX_ERR_TXN_NOTHING_TO_UNDO);
    const auto first = static_cast<std::int32_t>(file->transactionLogHead);
    // The log is detached and the header written before undoing, so a new transaction (newKind not
    // 0) can start its own log while the old chain is replayed.
    file->transactionLogHead = kNoLog;
    st = IdxWriteHeader(file);
    if (st == IDX_OK && newKind != 0) st = IdxBeginTransaction(file, newKind, mirror);
    IdxTxnPauseEntrySteps(file, true);
    const std::uint8_t order = IdxFileOrder(file);
    // Count the chain and note its pages under key 55, so they can be visited from the last back.
    std::uint32_t pages = 0, steps = 0;
    std::int32_t n = first;
    for (std::uint32_t hops = 0; st == IDX_OK && n > 0 && hops <= file->pageCount; ++hops) {
        std::uint8_t page[kIdxPageSize];
        st = IdxReadLogPage(file, n, page);
        if (st != IDX_OK) break;
        const int count = IdxNodeEntryCount(page);
        for (int i = 0; st == IDX_OK && i < count; ++i)
            if (progress != nullptr) st = progress(file, -1.0);
        steps += static_cast<std::uint32_t>(count);
        ++pages;
        std::uint8_t record[4];
        IdxPutI32(record, n);
        // Place p holds the page number of the p-th chain page, so a 3-page chain stores places 1,
        // 2 and 3, which the second pass reads back from 3 down to 1.
        if (st == IDX_OK && IdxAddKey(file, kBookkeepingKey, kUndoPagesKey, pages, record, 4) != IDX_OK)
            st = IDX_ERR_SEEK;
        const std::int32_t next = NextLogPage(file, page);
        if (next < 0) st = IDX_ERR_DAMAGED_NODE;
        n = next;
    }
    // Newest first: the steps of a bracket that never ended are passed over.
    bool ended = false;
    std::uint32_t handled = 0;
    // Pages are taken last to first, and steps within each page last to first. Until a
    // transaction-end or bracket-end step is met, steps belong to an unfinished bracket and are
    // skipped.
    for (std::uint32_t place = pages; st == IDX_OK && place >= 1; --place) {
        std::uint8_t record[4];
        if (IdxFindKey(file, kBookkeepingKey, kUndoPagesKey, place, record, 4) != IDX_OK) {
            st = IDX_ERR_SEEK;
            break;
        }
        std::uint8_t page[kIdxPageSize];
        st = IdxReadLogPage(file, IdxGetI32(record), page);
        int offsets[kIdxMaxEntries];
        const int count = st == IDX_OK ? IdxStepOffsets(page, order, offsets) : 0;
        for (int i = count - 1; st == IDX_OK && i >= 0; --i) {
            IdxStep step;
            IdxDecodeStep(page, offsets[i], order, &step);
            ++handled;
            // Progress is handled / steps, which reaches 1.0 at the oldest step.
            if (progress != nullptr) st = progress(file, static_cast<double>(handled) / steps);
            if (st != IDX_OK) break;
            if (!ended) {
                ended = step.kind == kIdxStepTransactionEnded || step.kind == kIdxStepBracketEnded;
                continue;
            }
            st = IdxUndoStep(file, step);
        }
    }
    // The bookkeeping records are deleted before the chain is freed.
    for (std::uint32_t place = 1; st == IDX_OK && place <= pages; ++place)
        if (IdxDeleteKey(file, kBookkeepingKey, kUndoPagesKey, place) != IDX_OK) st = IDX_ERR_SEEK;
    if (st == IDX_OK) st = IdxFlushFile(file);
    // The abandoned chain is freed without copying anything to a mirror.
    if (st == IDX_OK) st = FreeChain(file, first, nullptr);
    IdxTxnPauseEntrySteps(file, false);
    return EndWrite(file, st);
}
