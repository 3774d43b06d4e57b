#include "idx_change_undo.h"

#include <cstring>
#include <initializer_list>

#include "idx_byteorder.h"
#include "idx_cache.h"
#include "idx_cursor.h"
#include "idx_header.h"
#include "idx_layout.h"
#include "idx_page.h"
#include "idx_txn_hooks_upper.h"

namespace {

// Enough for the largest change: a 128-piece record replaced by another (both runs of leaves, the
// splits and their parents). A change that needs more keeps what fits and reports an incomplete undo.
constexpr int kMaxKeptPages = 192;

struct KeptPage {
    std::int32_t page;
    std::uint8_t image[kIdxPageSize];  // node header in machine order, as in the cache
};

struct HeaderPages {
    std::uint32_t rootPage, height, nextUnusedPage, freeListHead, currentTree;
    std::uint8_t treeHeights[kIdxTrees];
    std::uint32_t treeRoots[kIdxTrees];
};

IdxFile* active = nullptr;
KeptPage kept[kMaxKeptPages];
int keptCount = 0;
HeaderPages header;
// The cursors that existed when the change began (most files use one or two key numbers).
IdxCursor cursors[kIdxKeyNumbers];
int cursorKeys[kIdxKeyNumbers];
int cursorCount = 0;
std::uint8_t scratch[kIdxPageSize];

bool IsKept(std::int32_t page) {
    for (int i = 0; i < keptCount; ++i)
        if (kept[i].page == page) return true;
    return false;
}

IdxCacheBuffer* CachedBlock(const IdxFile* file, std::int32_t n) {
    return IdxCacheFind(file, n);
}

bool WrittenAtOnce(const IdxFile* file, const std::uint8_t* page) {
    return file->writeMode == 3 || (file->writeMode == 2 && IdxNodeLevel(page) == 0);
}

// True when the file holds page n exactly as the image (so the image needs no write to be back).
bool FileHolds(IdxFile* file, const KeptPage& k) {
    std::uint8_t page[kIdxPageSize];
    if (IdxReadPage(file, page, k.page) != IDX_OK) return false;
    IdxNodeToMemory(page, IdxFileOrder(file));
    return std::memcmp(page, k.image, kIdxPageSize) == 0;
}

void ForgetBufferedCopies(const IdxFile* file, std::int32_t n) {
    for (IdxNodeBuffer* b : {&IdxSearchBuffer, &IdxSplitBuffer, &IdxTxnBuffers[0], &IdxTxnBuffers[1]})
        if (IdxTagNames(b, file, n)) IdxClearTag(b);
}

// A block that can take a page without losing anything: a clean one (kept pages made clean first),
// else a dirty one of a page the change did not touch whose write-back succeeds.
IdxCacheBuffer* RoomFor(IdxFile* file) {
    for (IdxCacheBuffer* b = IdxCacheHead(); b != nullptr; b = b->next)
        if (b->dirty == 0) return b;
    for (IdxCacheBuffer* b = IdxCacheHead(); b != nullptr; b = b->next) {
        const bool kept = b->owner == file && b->handle == file->fileHandle && IsKept(b->pageNumber);
        if (!kept && IdxWriteBack(b) == IDX_OK) return b;
    }
    return nullptr;
}

// Puts one image back that the file does not hold: into the page's cached block, else into a block
// that has room, dirty, so it later replaces what reached the file; else straight into the file.
bool PutBack(IdxFile* file, const KeptPage& k) {
    IdxCacheBuffer* block = CachedBlock(file, k.page);
    if (block == nullptr) block = RoomFor(file);
    if (block != nullptr) {
        IdxCacheAssign(block, file, k.page);
        block->stamp = 0;
        std::memcpy(block->page, k.image, kIdxPageSize);
        block->dirty = 1;
        if (WrittenAtOnce(file, block->page)) IdxWriteBack(block);  // a failure leaves it dirty
        return true;
    }
    std::memcpy(scratch, k.image, kIdxPageSize);
    IdxNodeToFile(scratch, IdxFileOrder(file));
    return IdxWritePage(file, scratch, k.page) == IDX_OK;
}

}  // namespace

bool IdxChangeBegin(IdxFile* file) {
    if (active != nullptr) return false;
    active = file;
    keptCount = 0;
    header.rootPage = file->rootPage;
    header.height = file->height;
    header.nextUnusedPage = file->nextUnusedPage;
    header.freeListHead = file->freeListHead;
    header.currentTree = file->currentTree;
    std::memcpy(header.treeHeights, file->treeHeights, sizeof header.treeHeights);
    std::memcpy(header.treeRoots, file->treeRoots, sizeof header.treeRoots);
    int count = 0;
    for (int k = IdxNextCursorKey(file, 0); k < kIdxKeyNumbers; k = IdxNextCursorKey(file, k + 1)) {
        cursors[count] = *file->cursors[k];
        cursorKeys[count++] = k;
    }
    cursorCount = count;
    IdxTxnChangeBegin(file);
    return true;
}

IdxStatus IdxChangeNotePage(IdxFile* file, std::int32_t n) {
    if (active != file || n < 0 || IsKept(n)) return IDX_OK;
    if (keptCount == kMaxKeptPages) return IDX_ERR_NO_MEMORY;
    KeptPage& k = kept[keptCount];
    if (static_cast<std::uint32_t>(n) >= header.nextUnusedPage) {
        // Never used before the change: an undo just gives it up again and never needs its image,
        // so neither the cache nor the file is asked for it.
    } else if (const IdxCacheBuffer* block = CachedBlock(file, n)) {
        std::memcpy(k.image, block->page, kIdxPageSize);
    } else {
        // Not cached: the file holds the page as it is (an evicted block was written back first).
        const IdxStatus status = IdxReadPage(file, k.image, n);
        if (status != IDX_OK) return status;
        IdxNodeToMemory(k.image, IdxFileOrder(file));
    }
    k.page = n;
    ++keptCount;
    return IDX_OK;
}

IdxStatus IdxChangeUndo(IdxFile* file) {
    if (active != file) return IDX_OK;
    bool complete = true;
    // First the pages the file still holds as they were: their blocks just take the old image, clean,
    // which frees room for the pages that reached the file changed.
    bool onFile[kMaxKeptPages];
    for (int i = 0; i < keptCount; ++i) {
        ForgetBufferedCopies(file, kept[i].page);
        // A page that was never used before the change goes back to the never-used pages below: its
        // content does not matter, and its block is simply given up.
        if (static_cast<std::uint32_t>(kept[i].page) >= header.nextUnusedPage) {
            onFile[i] = true;
            if (IdxCacheBuffer* block = CachedBlock(file, kept[i].page)) IdxCacheRelease(block);
            continue;
        }
        onFile[i] = FileHolds(file, kept[i]);
        if (!onFile[i]) continue;
        if (IdxCacheBuffer* block = CachedBlock(file, kept[i].page)) {
            std::memcpy(block->page, kept[i].image, kIdxPageSize);
            IdxForgetSlots(&block->slots);
            block->dirty = 0;
        }
    }
    for (int i = 0; i < keptCount; ++i)
        if (!onFile[i] && !PutBack(file, kept[i])) complete = false;
    file->rootPage = header.rootPage;
    file->height = header.height;
    file->nextUnusedPage = header.nextUnusedPage;
    file->freeListHead = header.freeListHead;
    file->currentTree = header.currentTree;
    std::memcpy(file->treeHeights, header.treeHeights, sizeof header.treeHeights);
    std::memcpy(file->treeRoots, header.treeRoots, sizeof header.treeRoots);
    file->headerDirty = 1;
    if (file->writeMode >= 1 && file->writeMode <= 3) IdxWriteHeader(file);  // else written at the end
    for (int i = 0; i < cursorCount; ++i)
        if (IdxCursor* c = file->cursors[cursorKeys[i]]) *c = cursors[i];
    // The node buffers may hold the changed nodes (an over-full leaf among them): never serve them.
    IdxClearTag(&IdxSearchBuffer);
    IdxClearTag(&IdxSplitBuffer);
    file->shortcutKeyNumber = static_cast<std::uint32_t>(-1);
    IdxTxnChangeUndone(file);
    if (complete) return IDX_OK;
    // Some page of the half-changed tree is neither back in the cache nor in the file: refuse the
    // block until it is closed, and keep the bracket failed so the marker stays on disk.
    file->poisonStatus = IDX_ERR_IN_UPDATE;
    if (file->deferredStatus >= IDX_OK) file->deferredStatus = IDX_ERR_IN_UPDATE;
    return IDX_ERR_IN_UPDATE;
}

void IdxChangeEnd(IdxFile* file, bool owner) {
    if (!owner || active != file) return;
    active = nullptr;
    keptCount = 0;
}
