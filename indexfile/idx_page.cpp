// Page input/output and page allocation.
#include "idx_page.h"

#include <climits>
#include <cstring>

#include "idx_byteorder.h"
#include "idx_cache.h"
#include "idx_header.h"
#include "idx_journal.h"
#include "idx_layout.h"
#include "idx_os.h"
#include "idx_txn_hooks.h"
#include "idx_upper_calls.h"

namespace {

// Every path out of IdxReadPage and IdxWritePage ends here, so IdxLastStatus holds the result of
// the latest page read or write.
IdxStatus Finish(IdxStatus status) {
    IdxLastStatus = status;
    return status;
}

bool HeaderWrittenAtOnce(const IdxFile* file) {
    // Write modes 1 to 3 write the header as soon as it changes; other modes only mark it dirty.
    return file->writeMode >= 1 && file->writeMode <= 3;
}

// Height of the tree last looked up (tree 0 or one of trees 1..59).
std::uint32_t CurrentTreeHeight(const IdxFile* file) {
    // Tree 0 and any number above kIdxTrees use the file's own height. Trees 1..59 have their own
    // entries, stored from index 0.
    if (file->currentTree == 0 || file->currentTree > static_cast<std::uint32_t>(kIdxTrees))
        return file->height;
    return file->treeHeights[file->currentTree - 1];
}

// Pages are appended at most this close to the largest page number.
constexpr std::int32_t kLastUsablePage = INT32_MAX - 64;

// needed counts reserved pages, the ones between the next never-used page and the page count. The
// sum is checked in 64 bits so a large need cannot wrap.
IdxStatus ReserveFor(IdxFile* file, std::int64_t needed) {
    const auto pageCount = static_cast<std::int32_t>(file->pageCount);
    const auto nextUnused = static_cast<std::int32_t>(file->nextUnusedPage);
    // A damaged header must not make the loop below write pages without end.
    if (pageCount < 0 || nextUnused < 0 || nextUnused > pageCount ||
        static_cast<std::int64_t>(nextUnused) + needed > kLastUsablePage) {
        file->secondaryStatus = IDX_ERR_DAMAGED_NODE;
        return IdxReportDamage(file, kIdxNoPage);
    }
    IdxStatus status = IDX_OK;
    bool added = false;
    // Worked: page count 100, next unused 98 and needed 4 write pages 100 and 101 as zero pages,
    // and the count ends at 102.
    while (static_cast<std::int64_t>(file->pageCount) - nextUnused < needed) {
        // The shared zero buffer is untagged and zeroed on every pass, so each appended page goes
        // out as zeros.
        IdxClearTag(&IdxZeroBuffer);
        std::memset(IdxZeroBuffer.bytes, 0, kIdxPageSize);
        const auto page = static_cast<std::int32_t>(file->pageCount);
        status = IdxWritePage(file, IdxZeroBuffer.bytes, page);
        if (status == IDX_OK) status = IdxTxnReservePage(file, page, IdxZeroBuffer.bytes);
        if (status != IDX_OK) break;
        // The count is raised only after the page is both written and handed to the transaction
        // mirror. A failure therefore leaves the count at the last page fully added.
        ++file->pageCount;
        added = true;
    }
    if (added) {
        file->fileExtended = 1;
        file->headerDirty = 1;
    }
    // The extended flag may still be set by an earlier call. The flag is cleared only after the
    // strict flush succeeded, and only then is the header written.
    if (file->fileExtended != 0 && status == IDX_OK && file->shareMode == 'E' && HeaderWrittenAtOnce(file)) {
        status = IdxOsFlushStrict(file);
        if (status == IDX_OK) {
            file->fileExtended = 0;
            status = IdxWriteHeader(file);
        }
    }
    // The result, success included, is left in the secondary status.
    file->secondaryStatus = status;
    return status;
}

}  // namespace

IdxStatus IdxReadPage(IdxFile* file, std::uint8_t* buffer, std::int32_t n) {
    if (n < 0) return Finish(IDX_ERR_NEGATIVE_PAGE);
    return Finish(IdxOsReadAt(file, IdxPageOffset(n), buffer, kIdxPageSize));
}

IdxStatus IdxWritePage(IdxFile* file, const std::uint8_t* buffer, std::int32_t n) {
    // Noted before any check, so even a refused write counts as a page change.
    IdxNotePageChange();
    if (n < 0) return Finish(IDX_ERR_NEGATIVE_PAGE);
    // The in-update marker step and the journal both run before the page bytes change on disk.
    const IdxStatus marker = IdxMarkerStep(file);
    if (marker != IDX_OK) return Finish(marker);
    const IdxStatus journal = IdxJournalBeforeWrite(file);
    if (journal != IDX_OK) return Finish(journal);
    if (IdxOsSeek(file, IdxPageOffset(n), 0, 0) != IDX_OK) return Finish(IDX_ERR_SEEK);
    IdxStatus status = IdxOsWrite(file, buffer, kIdxPageSize);
    if (status == IDX_OK && IdxTxnActive(file)) {
        // The level is read in file order because the buffer holds the page exactly as it goes to
        // disk.
        const auto level = static_cast<std::int16_t>(IdxLoadU16(buffer + kIdxNodeLevel, IdxFileOrder(file)));
        // Log pages themselves are not logged as changed pages.
        if (level != kIdxLevelLogFirst && level != kIdxLevelLogFurther) status = IdxTxnLogPage(file, n);
    }
    return Finish(status);
}

std::int32_t IdxAllocPage(IdxFile* file) {
    const auto pageCount = static_cast<std::int32_t>(file->pageCount);
    const auto head = static_cast<std::int32_t>(file->freeListHead);
    // Both values are kept so a failed header write can put the list head and next never-used page
    // back.
    const std::uint32_t oldHead = file->freeListHead;
    const std::uint32_t oldNextUnused = file->nextUnusedPage;
    std::int32_t page;
    if (head != kIdxNoPage) {
        if (head < 0 || head >= pageCount) {
            IdxReportDamage(file, kIdxNoPage);
            return kIdxNoPage;
        }
        if (IdxReadNode(file, &IdxSplitBuffer, head) != IDX_OK) return kIdxNoPage;
        if (file->freeListHead != oldHead) {
            // The read made room in the cache by writing a block back, and in a transaction that
            // write's log step took the head page for the log: it is no longer free, start again.
            IdxClearTag(&IdxSplitBuffer);
            return IdxAllocPage(file);
        }
        const std::uint8_t* node = IdxSplitBuffer.bytes;
        // In a free page, the right sibling links to the next free page.
        const std::int32_t next = IdxNodeRightSibling(node);
        // Only a real free page may be handed out, and its successor must be a page of the file.
        if (IdxNodeLevel(node) != kIdxLevelFree || next == head ||
            (next != kIdxNoPage && (next < 0 || next >= pageCount))) {
            IdxClearTag(&IdxSplitBuffer);
            IdxReportDamage(file, head);
            return kIdxNoPage;
        }
        page = head;
        // Worked: head 7 whose right sibling is 12 hands out page 7 and makes 12 the head. A
        // sibling of -1 empties the list.
        file->freeListHead = static_cast<std::uint32_t>(next);
    } else {
        const auto nextUnused = static_cast<std::int32_t>(file->nextUnusedPage);
        if (nextUnused < 0 || nextUnused > pageCount || nextUnused >= kLastUsablePage) {
            IdxReportDamage(file, kIdxNoPage);
            return kIdxNoPage;
        }
        page = nextUnused;
        // Only the next-unused counter moves; the page count stays as it is.
        ++file->nextUnusedPage;
    }
    if (HeaderWrittenAtOnce(file)) {
        if (IdxWriteHeader(file) != IDX_OK) {
            // The page was not handed out: keep it where it was so it is not lost.
            file->freeListHead = oldHead;
            file->nextUnusedPage = oldNextUnused;
            file->headerDirty = 1;
            return kIdxNoPage;
        }
    } else {
        file->headerDirty = 1;
    }
    return page;
}

IdxStatus IdxFreePage(IdxFile* file, std::uint8_t* node, std::int32_t n) {
    // Refused before anything changes, so a bad n leaves both the node and the list untouched.
    if (n < 0 || n >= static_cast<std::int32_t>(file->pageCount)) return IDX_ERR_DAMAGED_NODE;
    IdxNodeSetLevel(node, kIdxLevelFree);
    IdxNodeSetLeftmostChild(node, kIdxNoPage);
    IdxNodeSetLeftSibling(node, kIdxNoPage);
    // The freed page is pushed onto the front of the list: its right sibling points to the old
    // head.
    IdxNodeSetRightSibling(node, static_cast<std::int32_t>(file->freeListHead));
    file->freeListHead = static_cast<std::uint32_t>(n);
    if (HeaderWrittenAtOnce(file)) return IdxWriteHeader(file);
    file->headerDirty = 1;
    return IDX_OK;
}

IdxStatus IdxReservePages(IdxFile* file) {
    const std::uint32_t height = CurrentTreeHeight(file);
    if (height > static_cast<std::uint32_t>(kIdxMaxLevels)) {
        file->secondaryStatus = IDX_ERR_DAMAGED_NODE;
        return IdxReportDamage(file, kIdxNoPage);
    }
    // Worked: a current tree of height 3 asks for 4 reserved pages.
    return ReserveFor(file, static_cast<std::int64_t>(height) + 1);
}

IdxStatus IdxReserveForFieldKeys(IdxFile* file, const IdxFieldDesc* fields) {
    const std::uint32_t height = CurrentTreeHeight(file);
    if (height > static_cast<std::uint32_t>(kIdxMaxLevels)) {
        file->secondaryStatus = IDX_ERR_DAMAGED_NODE;
        return IdxReportDamage(file, kIdxNoPage);
    }
    std::int64_t keyed = 0;
    // The descriptor list ends at type 'E', and only descriptors with a non-zero key number count.
    for (const IdxFieldDesc* f = fields; f->type != 'E'; ++f)
        if (f->keyNumber != 0) ++keyed;
    // Worked: height 3 with 2 keyed descriptors gives (3+1) x (2+1) = 12 pages.
    return ReserveFor(file, (static_cast<std::int64_t>(height) + 1) * (keyed + 1));
}
