#include "idx_txn_log.h"

#include <cstring>

#include "idx_bracket.h"
#include "idx_byteorder.h"
#include "idx_cache.h"
#include "idx_change_undo.h"
#include "idx_header.h"
#include "idx_journal.h"
#include "idx_layout.h"
#include "idx_page.h"

namespace {

bool IsLogLevel(std::int16_t level) {
    return level == kIdxLevelLogFirst || level == kIdxLevelLogFurther;
}

// A page read without the cache: the cached copy when there is one (it may be newer than the file).
IdxStatus ReadStraight(IdxFile* file, std::int32_t n, std::uint8_t* out) {
    if (n < 0 || static_cast<std::uint32_t>(n) >= file->pageCount) return IDX_ERR_DAMAGED_NODE;
    if (const IdxCacheBuffer* b = IdxCacheFind(file, n)) {
        std::memcpy(out, b->page, kIdxPageSize);
        return IDX_OK;
    }
    const IdxStatus st = IdxReadPage(file, out, n);
    if (st != IDX_OK) return st;
    IdxNodeToMemory(out, IdxFileOrder(file));
    return IDX_OK;
}

}  // namespace

int IdxDecodeStep(const std::uint8_t* page, int offset, std::uint8_t order, IdxStep* step) {
    const int used = kIdxEntryAreaSize - IdxNodeFreeBytes(page);
    if (offset < 0 || used < 0 || used > kIdxEntryAreaSize || offset + kIdxStepHeaderSize > used) return -1;
    const std::uint8_t* p = IdxNodeEntries(page) + offset;
    const int size = kIdxStepHeaderSize + p[11];
    if (offset + size > used) return -1;
    step->beginCounter = IdxLoadU32(p, order);
    step->sequence = IdxLoadU16(p + 4, order);
    step->counter = IdxLoadU32(p + 6, order);
    step->kind = p[10];
    step->length = p[11];
    step->data = p + kIdxStepHeaderSize;
    return size;
}

int IdxEncodeStep(std::uint8_t* out, const IdxStep& step, std::uint8_t order) {
    IdxStoreU32(out, step.beginCounter, order);
    IdxStoreU16(out + 4, step.sequence, order);
    IdxStoreU32(out + 6, step.counter, order);
    out[10] = step.kind;
    out[11] = step.length;
    if (step.length > 0) std::memcpy(out + kIdxStepHeaderSize, step.data, step.length);
    return kIdxStepHeaderSize + step.length;
}

int IdxStepOffsets(const std::uint8_t* page, std::uint8_t order, int offsets[]) {
    const int count = IdxNodeEntryCount(page);
    const int free = IdxNodeFreeBytes(page);
    if (count < 0 || count > kIdxMaxEntries || free < 0 || free > kIdxEntryAreaSize) return -1;
    int offset = 0;
    for (int i = 0; i < count; ++i) {
        IdxStep step;
        const int size = IdxDecodeStep(page, offset, order, &step);
        if (size < 0) return -1;
        offsets[i] = offset;
        offset += size;
    }
    return offset == kIdxEntryAreaSize - free ? count : -1;
}

void IdxInitLogPage(std::uint8_t* page, std::int16_t level, std::uint32_t word0, std::uint32_t owner) {
    std::memset(page, 0, kIdxPageSize);
    IdxNodeSetLeftmostChild(page, static_cast<std::int32_t>(word0));
    IdxNodeSetRightSibling(page, 0);
    IdxNodeSetLeftSibling(page, static_cast<std::int32_t>(owner));
    IdxNodeSetLevel(page, level);
    IdxNodeSetEntryCount(page, 0);
    IdxNodeSetFreeBytes(page, kIdxEntryAreaSize);
}

IdxStatus IdxReadLogPage(IdxFile* file, std::int32_t n, std::uint8_t* out) {
    IdxStatus st = ReadStraight(file, n, out);
    if (st != IDX_OK) return st;
    int offsets[kIdxMaxEntries];
    if (!IsLogLevel(IdxNodeLevel(out)) || IdxStepOffsets(out, IdxFileOrder(file), offsets) < 0)
        return IDX_ERR_DAMAGED_NODE;
    return IDX_OK;
}

IdxStatus IdxWritePageStraight(IdxFile* file, std::int32_t n, const std::uint8_t* page) {
    // A page whose old image cannot be kept for the change's undo is not written.
    IdxStatus st = IdxChangeNotePage(file, n);
    if (st != IDX_OK) return st;
    st = IdxJournalFormerPage(file, n);
    if (st != IDX_OK) return st;
    IdxNodeBuffer* buffer = &IdxTxnBuffers[0];
    std::memcpy(buffer->bytes, page, kIdxPageSize);
    st = IdxWritePageDirect(file, buffer, n);
    IdxClearTag(buffer);
    return st;
}

IdxStatus IdxWriteLogPage(IdxFile* file, std::int32_t n, const std::uint8_t* page) {
    return IdxWritePageStraight(file, n, page);
}

std::int32_t IdxTakeLogPage(IdxFile* file) {
    if (IdxReservePages(file) != IDX_OK) return kIdxNoPage;
    const auto head = static_cast<std::int32_t>(file->freeListHead);
    std::int32_t page = kIdxNoPage;
    if (head != kIdxNoPage) {
        std::uint8_t free[kIdxPageSize];
        if (ReadStraight(file, head, free) != IDX_OK) return kIdxNoPage;
        const std::int32_t next = IdxNodeRightSibling(free);
        if (IdxNodeLevel(free) != kIdxLevelFree || next == head ||
            (next != kIdxNoPage && (next < 0 || static_cast<std::uint32_t>(next) >= file->pageCount)))
            return kIdxNoPage;
        page = head;
        file->freeListHead = static_cast<std::uint32_t>(next);
    } else {
        if (file->nextUnusedPage >= file->pageCount) return kIdxNoPage;
        page = static_cast<std::int32_t>(file->nextUnusedPage++);
    }
    file->headerDirty = 1;
    // A split running around this step counts on its reserve: make it whole again. When that fails
    // the page is not handed out and goes back where it came from (nothing was written to it).
    if (IdxReservePages(file) != IDX_OK) {
        if (head != kIdxNoPage) {
            file->freeListHead = static_cast<std::uint32_t>(head);
        } else {
            --file->nextUnusedPage;
        }
        return kIdxNoPage;
    }
    return page;
}

namespace {

// A page written while a step is being appended (a zero page of the log's own page reserve) is logged
// right after that step, so appending never re-enters itself.
bool appending = false;
constexpr int kMaxWaiting = 64;
std::uint8_t waiting[kMaxWaiting][5];
int waitingCount = 0;

IdxStatus Append(IdxFile* file, int kind, const std::uint8_t* data);

}  // namespace

IdxStatus IdxLogStep(IdxFile* file, int kind, const std::uint8_t* data) {
    const IdxTxnState& t = file->transaction;
    if (t.kind == 0 || t.currentLogPage < 0) return IDX_OK;
    if (appending) {
        if (kind != kIdxStepPageWritten || data == nullptr || data[0] != 4) return IDX_ERR_TXN_BAD_STEP;
        if (waitingCount < kMaxWaiting) std::memcpy(waiting[waitingCount++], data, 5);
        return IDX_OK;
    }
    // The bracket is opened before appending starts: an outermost bracket logs its own begin and end.
    IdxStatus st = IdxBeginWrite(file);
    if (st != IDX_OK) return st;
    if (file->transaction.currentLogPage >= 0) {
        appending = true;
        st = Append(file, kind, data);
        for (int i = 0; st == IDX_OK && i < waitingCount; ++i)
            st = Append(file, kIdxStepPageWritten, waiting[i]);
        waitingCount = 0;
        appending = false;
    }
    const IdxStatus end = IdxEndWrite(file);
    return st != IDX_OK ? st : end;
}

namespace {

// A page taken for the log that could not be linked goes back where it came from, so no page is lost:
// to the never-used pages, or (written as a free page again when it was already made a log page) to
// the head of the free-page list. A failure of that write leaves the page out of every list, which
// costs a page but never makes the list name a page that is something else.
void GiveBackLogPage(IdxFile* file, std::int32_t n, std::uint32_t freeHead, std::uint32_t nextUnused,
                     bool overwritten) {
    file->headerDirty = 1;
    if (static_cast<std::uint32_t>(n) >= nextUnused) {
        file->nextUnusedPage = nextUnused;
        return;
    }
    if (overwritten) {
        std::uint8_t free[kIdxPageSize] = {};
        IdxNodeSetEntryCount(free, 0);
        IdxNodeSetFreeBytes(free, kIdxEntryAreaSize);
        IdxNodeSetLevel(free, kIdxLevelFree);
        IdxNodeSetLeftmostChild(free, kIdxNoPage);
        IdxNodeSetLeftSibling(free, kIdxNoPage);
        IdxNodeSetRightSibling(free, static_cast<std::int32_t>(file->freeListHead));
        if (IdxWritePageStraight(file, n, free) != IDX_OK) return;
    }
    file->freeListHead = freeHead;
}

// Takes a page for the log and links it after the full current one (`page`, which then holds the new
// empty page): the new page is written before the link that names it, so the chain never leads to a
// page that is not a log page yet.
IdxStatus AddLogPage(IdxFile* file, std::uint8_t* page) {
    IdxTxnState& t = file->transaction;
    const std::uint32_t freeHead = file->freeListHead, nextUnused = file->nextUnusedPage;
    const std::int32_t fresh = IdxTakeLogPage(file);
    if (fresh < 0) return IDX_ERR_SEEK;
    std::uint8_t further[kIdxPageSize];
    IdxInitLogPage(further, kIdxLevelLogFurther, 0, file->userSlot);
    IdxStatus st = IdxWriteLogPage(file, fresh, further);
    if (st != IDX_OK) {
        GiveBackLogPage(file, fresh, freeHead, nextUnused, false);
        return st;
    }
    IdxNodeSetRightSibling(page, fresh);
    st = IdxWriteLogPage(file, t.currentLogPage, page);
    if (st != IDX_OK) {
        IdxNodeSetRightSibling(page, 0);
        GiveBackLogPage(file, fresh, freeHead, nextUnused, true);
        return st;
    }
    std::memcpy(page, further, kIdxPageSize);
    t.currentLogPage = fresh;
    t.writePosition = 0;
    return IdxWriteHeader(file);
}

IdxStatus Append(IdxFile* file, int kind, const std::uint8_t* data) {
    IdxTxnState& t = file->transaction;
    const int length = data != nullptr ? data[0] : 0;
    const std::uint8_t* payload = data != nullptr ? data + 1 : nullptr;
    IdxStatus st = IDX_OK;
    const std::uint8_t order = IdxFileOrder(file);
    std::uint8_t page[kIdxPageSize];
    st = IdxReadLogPage(file, t.currentLogPage, page);
    const int size = kIdxStepHeaderSize + length;
    if (st == IDX_OK && (IdxNodeFreeBytes(page) < size || IdxNodeEntryCount(page) >= kIdxMaxEntries)) {
        const std::int32_t linked = IdxNodeRightSibling(page);
        if (linked > 0) {
            // A log emptied for reuse (end how 2) keeps its chain: the next page takes the steps, so
            // no page of the chain is left behind unlinked.
            st = IdxReadLogPage(file, linked, page);
            if (st == IDX_OK && (IdxNodeLevel(page) != kIdxLevelLogFurther || IdxNodeEntryCount(page) != 0))
                st = IDX_ERR_DAMAGED_NODE;
            if (st == IDX_OK) {
                t.currentLogPage = linked;
                t.writePosition = 0;
            }
        } else {
            st = AddLogPage(file, page);
        }
    }
    if (st == IDX_OK) {
        const int used = kIdxEntryAreaSize - IdxNodeFreeBytes(page);
        IdxStep step{t.beginChangeCounter,
                     t.sequence,
                     file->changeCounter,
                     static_cast<std::uint8_t>(kind),
                     static_cast<std::uint8_t>(length),
                     payload};
        IdxEncodeStep(IdxNodeEntries(page) + used, step, order);
        IdxNodeSetEntryCount(page, static_cast<std::int16_t>(IdxNodeEntryCount(page) + 1));
        IdxNodeSetFreeBytes(page, static_cast<std::int16_t>(IdxNodeFreeBytes(page) - size));
        // Every step reaches the file at once, ahead of the pages it describes.
        st = IdxWriteLogPage(file, t.currentLogPage, page);
        if (st == IDX_OK) {
            t.sequence = static_cast<std::uint16_t>(t.sequence + 1);
            t.writePosition = used + size;
        }
    }
    return st;
}

}  // namespace
