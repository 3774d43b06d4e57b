#include "idx_journal.h"

#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "idx_bracket.h"
#include "idx_byteorder.h"
#include "idx_cache.h"
#include "idx_cursor.h"
#include "idx_header.h"
#include "idx_layout.h"
#include "idx_os.h"
#include "idx_page.h"

namespace {

bool Cached(const IdxFile* file, std::int32_t n) {
    return IdxCacheFind(file, n) != nullptr;
}

// The pages whose former image the journal holds for each file's running outermost bracket.
std::unordered_map<const IdxFile*, std::unordered_set<std::int32_t>>& KeptPages() {
    static std::unordered_map<const IdxFile*, std::unordered_set<std::int32_t>> kept;
    return kept;
}

// Whether page n still needs its former image journaled in the running bracket: not when no
// journal is attached, when the page was never used before the bracket (the roll-back zeroes it)
// or when the journal holds it already.
bool NeedsImage(const IdxFile* file, std::int32_t n) {
    if (file->transaction.journal == nullptr || n < 0) return false;
    if (static_cast<std::uint32_t>(n) >= file->transaction.journalBaseUnused) return false;
    const auto& kept = KeptPages();
    const auto pages = kept.find(file);
    return pages == kept.end() || pages->second.count(n) == 0;
}

// Reads journal record r raw: the page (file order) and its tag.
IdxStatus ReadRecord(IdxFile* journal, std::uint32_t r, std::uint8_t record[kIdxJournalRecordSize]) {
    if (IdxOsSeek(journal, r, kIdxJournalRecordSize, kIdxHeaderBlockSize) != IDX_OK) return IDX_ERR_SEEK;
    return IdxOsRead(journal, record, kIdxJournalRecordSize);
}

}  // namespace

IdxStatus IdxAttachJournal(IdxFile* file, IdxFile* journal) {
    if (IdxCheckOpen(file) != 'O' || journal == nullptr || IdxCheckOpen(journal) != 'O')
        return IDX_ERR_NOT_OPEN;
    // Former images are kept as cache blocks are changed: without a cache nothing would keep them.
    if (IdxCacheBlockCount() <= 0) return IDX_ERR_NO_CACHE;
    if (!IdxCacheBuilt()) return IDX_ERR_NO_MEMORY;
    file->transaction.journal = journal;
    file->transaction.journalRecords = 0;
    file->transaction.journalUnflushed = 0;
    IdxJournalForgetPages(file);
    return IDX_OK;
}

bool IdxJournalOfUpdate(const IdxFile* file, const IdxFile* journal) {
    const std::uint32_t stamp = journal->changeCounter;
    if (stamp == 0 || (file->changeCounter + 1 != stamp && file->changeCounter != stamp)) return false;
    return journal->byteOrderWord == file->byteOrderWord &&
           std::memcmp(journal->keyTypes, file->keyTypes, sizeof file->keyTypes) == 0;
}

IdxStatus IdxJournalBracketBegin(IdxFile* file) {
    IdxFile* journal = file->transaction.journal;
    if (journal == nullptr) return IDX_OK;
    if (IdxCheckOpen(journal) != 'O') {
        // The journal was closed before the data file: it is detached, never written through a
        // block that no longer holds it.
        file->transaction.journal = nullptr;
        IdxJournalForgetPages(file);
        return IDX_OK;
    }
    file->transaction.journalRecords = 0;
    file->transaction.journalUnflushed = 0;
    file->transaction.journalBaseUnused = file->nextUnusedPage;
    KeptPages()[file].clear();
    IdxHeader record;
    IdxStoreHeader(file, &record);
    if (record.changeCounter == 0) record.changeCounter = 1;
    std::uint8_t block[kIdxHeaderBlockSize] = {};
    IdxHeaderToFileImage(&record, block);
    IdxPutU32(block + kIdxJournalHeaderLayout, kIdxJournalIndexed);
    IdxPutU32(block + kIdxJournalHeaderCheck, IdxJournalHeaderCheck(block));
    if (IdxOsSeek(journal, 0, 0, 0) != IDX_OK) return IDX_ERR_SEEK;
    IdxStatus st = IdxOsWrite(journal, block, sizeof block);
    if (st == IDX_OK) st = IdxOsFlushStrict(journal);
    return st;
}

void IdxJournalEncodeRecord(const IdxFile* file, std::uint32_t r, std::int32_t n, std::uint32_t dirty,
                            std::uint32_t stamp, const std::uint8_t* page, std::uint8_t* record) {
    std::memset(record, 0, kIdxJournalTagSize);
    IdxPutU32(record + kIdxJournalTagIndex, r);
    IdxPutU32(record + kIdxJournalTagPage, static_cast<std::uint32_t>(n));
    IdxPutU32(record + kIdxJournalTagDirty, dirty);
    IdxPutU32(record + kIdxJournalTagStamp, stamp);
    std::memcpy(record + kIdxJournalTagSize, page, kIdxPageSize);
    IdxNodeToFile(record + kIdxJournalTagSize, IdxFileOrder(file));
    IdxPutU32(record + kIdxJournalTagCheck, IdxJournalRecordCheck(record));
}

IdxStatus IdxJournalFormerPage(IdxFile* file, std::int32_t n) {
    if (!NeedsImage(file, n) || Cached(file, n)) return IDX_OK;  // a cached block journals itself
    IdxCacheBuffer block{};
    block.pageNumber = n;
    block.stamp = file->changeCounter;
    IdxStatus st = IdxReadPage(file, block.page, n);
    if (st != IDX_OK) return st;
    IdxNodeToMemory(block.page, IdxFileOrder(file));
    return IdxJournalPage(file, &block);
}

IdxStatus IdxJournalKeepBlock(IdxFile* file, IdxCacheBuffer* block) {
    if (!NeedsImage(file, block->pageNumber)) return IDX_OK;
    block->stamp = file->changeCounter;
    return IdxJournalPage(file, block);
}

void IdxJournalNoteKept(const IdxFile* file, std::int32_t n) {
    KeptPages()[file].insert(n);
}

void IdxJournalForgetPages(const IdxFile* file) {
    KeptPages().erase(file);
}

bool IdxJournalWaiting(const IdxFile* file) {
    return file->transaction.journal != nullptr && file->transaction.journalUnflushed != 0;
}

IdxStatus IdxJournalBeforeWrite(IdxFile* file) {
    IdxFile* journal = file->transaction.journal;
    if (journal == nullptr || file->transaction.journalUnflushed == 0) return IDX_OK;
    const IdxStatus st = IdxOsFlushStrict(journal);
    if (st == IDX_OK) file->transaction.journalUnflushed = 0;
    return st;
}

namespace {

// The roll-back; with `clearMarker` the in-update marker goes once the pages are on the disk.
IdxStatus RestoreFromJournal(IdxFile* file, IdxFile* journal, bool clearMarker) {
    if (IdxCheckOpen(file) != 'O' || journal == nullptr || IdxCheckOpen(journal) != 'O')
        return IDX_ERR_NOT_OPEN;
    if (file->accessMode == 1) return IDX_ERR_READ_ONLY;
    // Nothing is written unless the journal can roll the file back.
    IdxJournalSurvey survey;
    IdxStatus st = IdxSurveyJournal(file, journal, &survey);
    if (st != IDX_OK) return st;
    // The roll-back writes the file itself; the data file's own journal must not record it.
    IdxFile* attached = file->transaction.journal;
    file->transaction.journal = nullptr;
    // A marked file is refused by a bracket of write mode 4; the roll-back is what clears it.
    const int mode = file->writeMode;
    file->writeMode = kIdxMode3;
    IdxDiscardPages(file);
    st = IdxBeginWrite(file);
    if (st != IDX_OK) {
        file->transaction.journal = attached;
        file->writeMode = mode;
        return st;
    }
    IdxHeader header;
    st = IdxReadHeader(journal, &header);
    const std::uint32_t stamp = header.changeCounter;
    if (st == IDX_OK) {
        IdxLoadHeader(file, &header);
        file->changeCounter = stamp - 1;
        st = IdxWriteHeader(file);
    }
    const std::uint32_t count = survey.records;
    std::uint8_t record[kIdxJournalRecordSize];
    // From the last record to the first, so the oldest image of a page journaled twice wins.
    for (std::uint32_t r = count; st == IDX_OK && r-- > 0;) {
        st = ReadRecord(journal, r, record);
        if (st != IDX_OK) break;
        const std::int32_t page = IdxGetI32(record + kIdxJournalTagPage);
        if (page < 0 || static_cast<std::uint32_t>(page) >= file->nextUnusedPage) continue;
        st = IdxWritePage(file, record + kIdxJournalTagSize, page);
    }
    // Pages the interrupted update took from the never-used pages hold nothing again.
    if (st == IDX_OK) {
        std::uint8_t zero[kIdxPageSize] = {};
        std::uint8_t probe[kIdxPageSize];
        for (std::int32_t page = static_cast<std::int32_t>(file->nextUnusedPage);
             page >= 0 && IdxReadPage(file, probe, page) == IDX_OK; ++page) {
            st = IdxWritePage(file, zero, page);
            if (st != IDX_OK) break;
        }
    }
    for (int k = IdxNextCursorKey(file, 1); k < kIdxKeyNumbers; k = IdxNextCursorKey(file, k + 1)) {
        file->cursors[k]->leaf = kIdxNoPage;
        file->cursors[k]->keyNumber = -1;
    }
    file->shortcutKeyNumber = static_cast<std::uint32_t>(-1);
    if (st == IDX_OK) st = IdxOsFlushStrict(file);
    if (st == IDX_OK && clearMarker) {
        // The file is back as it was before the update: the marker of that update goes, unless a
        // flush of this file failed before or the clearing one fails (the marker then stays).
        st = IdxClearUpdateMarker(file);
    }
    const IdxStatus end = IdxEndWrite(file);
    file->transaction.journal = attached;
    file->writeMode = mode;
    return st != IDX_OK ? st : end;
}

}  // namespace

IdxStatus IdxRestoreFromJournal(IdxFile* file, IdxFile* journal) {
    return RestoreFromJournal(file, journal, true);
}

IdxStatus IdxRestoreFromJournalKeepingMarker(IdxFile* file, IdxFile* journal) {
    return RestoreFromJournal(file, journal, false);
}
