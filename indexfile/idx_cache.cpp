// The shared page cache and the static node buffers.
#include "idx_cache.h"

#include <cstring>
#include <initializer_list>
#include <vector>

#include "idx_byteorder.h"
#include "idx_change_undo.h"
#include "idx_header.h"
#include "idx_journal.h"
#include "idx_layout.h"
#include "idx_os.h"
#include "idx_page.h"
#include "idx_txn_hooks.h"
#include "idx_upper_calls.h"

IdxNodeBuffer IdxSearchBuffer;
IdxNodeBuffer IdxSplitBuffer;
IdxNodeBuffer IdxZeroBuffer;
IdxNodeBuffer IdxTxnBuffers[2];

namespace {

IdxCacheBuffer* cacheHead = nullptr;
IdxCacheBuffer* cacheTail = nullptr;
int cacheBlockCount = kIdxDefaultCacheBlocks;
bool cacheBuilt = false;
std::uint64_t pageChanges = 0;
// The index: buckets of blocks by (owner, page number); a power of two, at least twice the count.
std::vector<IdxCacheBuffer*> buckets;

std::size_t BucketOf(const IdxFile* owner, std::int32_t n) {
    const auto key = reinterpret_cast<std::uintptr_t>(owner) ^
                     (static_cast<std::uint64_t>(static_cast<std::uint32_t>(n)) * 0x9E3779B97F4A7C15ull);
    const std::uint64_t mixed = (key ^ (key >> 29)) * 0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(mixed ^ (mixed >> 32)) & (buckets.size() - 1);
}

void Index(IdxCacheBuffer* block) {
    block->sameBucket = nullptr;
    if (block->owner == nullptr || buckets.empty()) return;
    IdxCacheBuffer*& first = buckets[BucketOf(block->owner, block->pageNumber)];
    block->sameBucket = first;
    first = block;
}

void Unindex(IdxCacheBuffer* block) {
    if (block->owner == nullptr || buckets.empty()) return;
    for (IdxCacheBuffer** at = &buckets[BucketOf(block->owner, block->pageNumber)]; *at != nullptr;
         at = &(*at)->sameBucket) {
        if (*at == block) {
            *at = block->sameBucket;
            break;
        }
    }
    block->sameBucket = nullptr;
}

void MoveToHead(IdxCacheBuffer* block) {
    if (block == cacheHead) return;
    block->previous->next = block->next;
    if (block->next != nullptr)
        block->next->previous = block->previous;
    else
        cacheTail = block->previous;
    block->previous = nullptr;
    block->next = cacheHead;
    cacheHead->previous = block;
    cacheHead = block;
}

bool HasCache() {
    return cacheBuilt && cacheHead != nullptr;
}

bool BelongsTo(const IdxCacheBuffer* block, const IdxFile* file) {
    return block->owner == file && block->handle == file->fileHandle;
}

// Buffers whose tag is trusted without reading (the search buffer and the transaction buffers).
bool TrustsTag(const IdxNodeBuffer* buffer) {
    return buffer == &IdxSearchBuffer || buffer == &IdxTxnBuffers[0] || buffer == &IdxTxnBuffers[1];
}

void SetTag(IdxNodeBuffer* buffer, IdxFile* file, std::int32_t n) {
    buffer->tagOwner = file;
    buffer->tagHandle = file->fileHandle;
    buffer->tagPage = n;
}

void ClearTagIfFile(IdxNodeBuffer* buffer, const IdxFile* file) {
    if (buffer->tagOwner == file) IdxClearTag(buffer);
}

void ClearTagsOfFile(const IdxFile* file) {
    ClearTagIfFile(&IdxSearchBuffer, file);
    ClearTagIfFile(&IdxSplitBuffer, file);
    ClearTagIfFile(&IdxTxnBuffers[0], file);
    ClearTagIfFile(&IdxTxnBuffers[1], file);
}

void ClearOverflow(IdxNodeBuffer* buffer) {
    IdxClearBytes(buffer->bytes + kIdxPageSize, kIdxOverflowBytes);
}

bool SharedWithoutUpdateLock(const IdxFile* file) {
    return file->shareMode != 'E' && file->updateLockState != 'L';
}

void FreeBlocks() {
    IdxCacheBuffer* block = cacheHead;
    while (block != nullptr) {
        IdxCacheBuffer* next = block->next;
        IdxFree(block);
        block = next;
    }
    cacheHead = cacheTail = nullptr;
    buckets.clear();
}

// The blocks live as long as the code that uses them: when the library that holds the engine is
// unloaded (or the process ends) they are freed, whatever they hold, since nothing can reach them
// any more. Declared after the index so it is destroyed before it.
struct FreeBlocksAtUnload {
    ~FreeBlocksAtUnload() {
        FreeBlocks();
        cacheBuilt = false;
    }
} freeBlocksAtUnload;

// Makes the block, about to take another page, free of what it holds: a dirty block is written
// back first. When that write has to flush the journal of its file first (former images wait in
// it), the one flush covers every dirty block of that file: they are all written back with it, so
// reusing them later needs no flush of its own. Inside a transaction, whose page writes log steps
// through the cache, only the block itself is written. A failed write of another block leaves it
// dirty and owned, to be written (and its failure reported) later.
IdxStatus MakeReusable(IdxCacheBuffer* block) {
    if (block->dirty == 0) return IDX_OK;
    IdxFile* owner = block->owner;
    const bool batch = owner != nullptr && block->handle == owner->fileHandle && IdxJournalWaiting(owner) &&
                       !IdxTxnActive(owner);
    const IdxStatus status = IdxWriteBack(block);
    if (status != IDX_OK || !batch) return status;
    for (IdxCacheBuffer* other = cacheHead; other != nullptr; other = other->next)
        if (other->dirty != 0 && BelongsTo(other, owner) && IdxWriteBack(other) != IDX_OK) break;
    return IDX_OK;
}

// Reads page n from the file into the buffer, converts its node header and checks it.
IdxStatus ReadFromFile(IdxFile* file, std::uint8_t* page, std::int32_t n) {
    IdxStatus status = IdxReadPage(file, page, n);
    if (status != IDX_OK) return status;
    IdxNodeToMemory(page, IdxFileOrder(file));
    if (IdxCheckNode(file, page) != IDX_OK) return IdxReportDamage(file, n);
    return IDX_OK;
}

// Makes the head block hold page n of the file: the page is read from the file straight into the
// block (after the block was made free of what it held) and checked there. A page that cannot be
// read or fails its check leaves the block holding nothing, so no damaged bytes stay cached.
IdxStatus FillHeadBlock(IdxFile* file, std::int32_t n) {
    IdxCacheBuffer* block = cacheHead;
    if (const IdxStatus status = MakeReusable(block); status != IDX_OK) return status;
    const IdxStatus status = ReadFromFile(file, block->page, n);
    if (status != IDX_OK) {
        IdxCacheRelease(block);
        return status;
    }
    IdxCacheAssign(block, file, n);
    block->dirty = 0;
    block->stamp = 0;
    return IDX_OK;
}

// Brings page n of the file to the head block, from the cache or else from the file.
IdxStatus CachePage(IdxFile* file, std::int32_t n) {
    if (SharedWithoutUpdateLock(file) && IdxCheckForeignChange(file) != IDX_OK) IdxDiscardPages(file);
    if (IdxCacheLookup(file, n)) return IDX_OK;
    return FillHeadBlock(file, n);
}

}  // namespace

void IdxClearTag(IdxNodeBuffer* buffer) {
    buffer->tagOwner = nullptr;
    buffer->tagHandle = INVALID_HANDLE_VALUE;
    buffer->tagPage = kIdxNoPage;
}

bool IdxTagNames(const IdxNodeBuffer* buffer, const IdxFile* file, std::int32_t n) {
    return buffer->tagOwner == file && buffer->tagHandle == file->fileHandle && buffer->tagPage == n;
}

IdxStatus IdxInitCache(int n) {
    if (n < 0) return IDX_ERR_BAD_ARGUMENT;
    const IdxStatus freed = IdxFreeCache();
    if (freed != IDX_OK) return freed;
    cacheBlockCount = n;
    return IdxBuildCache(nullptr);
}

IdxStatus IdxBuildCache(IdxFile* file) {
    if (cacheBuilt) return IDX_OK;
    IdxClearTag(&IdxSearchBuffer);
    IdxClearTag(&IdxSplitBuffer);
    std::size_t size = 16;
    while (size < 2 * static_cast<std::size_t>(cacheBlockCount)) size *= 2;
    buckets.assign(size, nullptr);
    IdxCacheBuffer* last = nullptr;
    for (int i = 0; i < cacheBlockCount; ++i) {
        auto* block = static_cast<IdxCacheBuffer*>(IdxAlloc(file, sizeof(IdxCacheBuffer)));
        if (block == nullptr) {
            FreeBlocks();
            return IDX_ERR_NO_MEMORY;
        }
        std::memset(block, 0, sizeof *block);
        IdxCacheRelease(block);
        block->next = nullptr;
        block->previous = last;
        if (last == nullptr)
            cacheHead = block;
        else
            last->next = block;
        last = block;
    }
    cacheTail = last;
    cacheBuilt = true;
    return IDX_OK;
}

IdxStatus IdxFreeCache() {
    ++pageChanges;
    IdxClearTag(&IdxSearchBuffer);
    IdxClearTag(&IdxSplitBuffer);
    for (IdxCacheBuffer* block = cacheHead; block != nullptr; block = block->next)
        if (block->owner != nullptr) return IDX_ERR_NOT_FOUND;
    FreeBlocks();
    cacheBuilt = false;
    return IDX_OK;
}

std::uint64_t IdxPageChanges() {
    return pageChanges;
}

void IdxNotePageChange() {
    ++pageChanges;
}

IdxCacheBuffer* IdxCacheHead() {
    return cacheHead;
}
int IdxCacheBlockCount() {
    return cacheBlockCount;
}
bool IdxCacheBuilt() {
    return cacheBuilt;
}

bool IdxCacheLookup(IdxFile* file, std::int32_t n) {
    if (cacheHead == nullptr) return false;
    IdxCacheBuffer* block = IdxCacheFind(file, n);
    const bool found = block != nullptr;
    MoveToHead(found ? block : cacheTail);
    return found;
}

IdxCacheBuffer* IdxCacheFind(const IdxFile* file, std::int32_t n) {
    if (buckets.empty() || file == nullptr) return nullptr;
    for (IdxCacheBuffer* block = buckets[BucketOf(file, n)]; block != nullptr; block = block->sameBucket)
        if (BelongsTo(block, file) && block->pageNumber == n) return block;
    return nullptr;
}

void IdxCacheAssign(IdxCacheBuffer* block, IdxFile* file, std::int32_t n) {
    IdxForgetSlots(&block->slots);
    Unindex(block);
    block->owner = file;
    block->handle = file->fileHandle;
    block->pageNumber = n;
    Index(block);
}

void IdxCacheRelease(IdxCacheBuffer* block) {
    IdxForgetSlots(&block->slots);
    Unindex(block);
    block->owner = nullptr;
    block->handle = INVALID_HANDLE_VALUE;
    block->pageNumber = kIdxNoPage;
    block->dirty = 0;
    block->stamp = 0;
}

IdxStatus IdxReadNode(IdxFile* file, IdxNodeBuffer* buffer, std::int32_t n) {
    if (TrustsTag(buffer) && IdxTagNames(buffer, file, n)) return IDX_OK;
    if (n < 0) return IdxLastStatus = IDX_ERR_NEGATIVE_PAGE;
    IdxClearTag(buffer);  // the bytes are about to change
    if (!HasCache()) {
        ClearOverflow(buffer);
        const IdxStatus status = ReadFromFile(file, buffer->bytes, n);
        if (status == IDX_OK) SetTag(buffer, file, n);
        return status;
    }
    if (const IdxStatus status = CachePage(file, n); status != IDX_OK) return status;
    IdxCopyBytes(buffer->bytes, cacheHead->page, kIdxPageSize);
    ClearOverflow(buffer);
    SetTag(buffer, file, n);
    return IDX_OK;
}

const std::uint8_t* IdxPeekNode(IdxFile* file, std::int32_t n, IdxStatus* status, IdxSlotMemo** slots) {
    *status = IDX_OK;
    if (slots != nullptr) *slots = nullptr;
    if (IdxTagNames(&IdxSearchBuffer, file, n)) return IdxSearchBuffer.bytes;
    if (!HasCache()) {
        *status = IdxReadNode(file, &IdxSearchBuffer, n);
        return *status == IDX_OK ? IdxSearchBuffer.bytes : nullptr;
    }
    if (n < 0) {
        *status = IdxLastStatus = IDX_ERR_NEGATIVE_PAGE;
        return nullptr;
    }
    *status = CachePage(file, n);
    if (*status != IDX_OK) return nullptr;
    if (slots != nullptr) *slots = &cacheHead->slots;
    return cacheHead->page;
}

void IdxHoldPeekedNode(IdxFile* file, IdxNodeBuffer* buffer, std::int32_t n, const std::uint8_t* bytes) {
    if (bytes == buffer->bytes) return;
    IdxCopyBytes(buffer->bytes, bytes, kIdxPageSize);
    ClearOverflow(buffer);
    SetTag(buffer, file, n);
}

IdxStatus IdxWriteNode(IdxFile* file, IdxNodeBuffer* buffer, std::int32_t n) {
    ++pageChanges;
    if (IdxNodeEntryCount(buffer->bytes) < 0 || IdxNodeFreeBytes(buffer->bytes) < 0)
        return IDX_ERR_DAMAGED_NODE;
    if (n < 0) return IdxLastStatus = IDX_ERR_NEGATIVE_PAGE;
    // A running change keeps the page's old image first; a page whose image cannot be kept is not
    // written (the buffer's bytes are then stored nowhere).
    if (const IdxStatus kept = IdxChangeNotePage(file, n); kept != IDX_OK) {
        IdxClearTag(buffer);
        return kept;
    }
    file->headerDirty = 1;
    // No other trusted buffer may keep an older image of this page.
    for (IdxNodeBuffer* other : {&IdxSearchBuffer, &IdxTxnBuffers[0], &IdxTxnBuffers[1]})
        if (other != buffer && IdxTagNames(other, file, n)) IdxClearTag(other);
    SetTag(buffer, file, n);
    // When the page is stored nowhere (neither in the file nor in the cache), the buffer holds a
    // page that exists only in it: its tag must not let a later read take it for page n.
    const auto notStored = [buffer](IdxStatus status) {
        IdxClearTag(buffer);
        return status;
    };
    if (!HasCache()) {
        const std::uint8_t order = IdxFileOrder(file);
        IdxNodeToFile(buffer->bytes, order);
        const IdxStatus status = IdxWritePage(file, buffer->bytes, n);
        IdxNodeToMemory(buffer->bytes, order);
        return status == IDX_OK ? status : notStored(status);
    }
    if (SharedWithoutUpdateLock(file) && IdxCheckForeignChange(file) != IDX_OK) IdxDiscardPages(file);
    if (IdxCacheLookup(file, n)) {
        // The block still holds the page as it was before this write.
        const IdxStatus status = IdxJournalKeepBlock(file, cacheHead);
        if (status != IDX_OK) return notStored(status);
    } else {
        IdxCacheBuffer* block = cacheHead;
        const IdxStatus status = MakeReusable(block);
        if (status != IDX_OK) return notStored(status);
        // Not cached: the journal still needs the page as the file holds it.
        const IdxStatus journaled = IdxJournalFormerPage(file, n);
        if (journaled != IDX_OK) return notStored(journaled);
        block->stamp = file->transaction.journal != nullptr ? file->changeCounter : 0;
    }
    return IdxCachePut(buffer->bytes, cacheHead, n, file);
}

IdxStatus IdxCachePut(const std::uint8_t* page, IdxCacheBuffer* block, std::int32_t n, IdxFile* file) {
    ++pageChanges;
    IdxCacheAssign(block, file, n);
    std::memcpy(block->page, page, kIdxPageSize);
    IdxStatus status = n > static_cast<std::int32_t>(file->pageCount) ? IDX_ERR_DAMAGED_NODE : IDX_OK;
    bool writeNow = false;
    switch (file->writeMode) {
        case 2:
            writeNow = IdxNodeLevel(block->page) == 0;
            break;
        case 3:
            writeNow = true;
            break;
        default:
            break;
    }
    block->dirty = 1;
    if (writeNow) status = IdxWriteBack(block);
    return status;
}

IdxStatus IdxWriteBack(IdxCacheBuffer* block) {
    IdxFile* owner = block->owner;
    if (owner == nullptr) {
        block->dirty = 0;
        return IDX_OK;
    }
    if (block->handle != owner->fileHandle) {
        // Left over from an earlier opening of the control block: that file is gone, and writing
        // through the new handle would put the page into another file.
        IdxCacheRelease(block);
        return IDX_OK;
    }
    const std::uint8_t order = IdxFileOrder(owner);
    IdxNodeToFile(block->page, order);
    const IdxStatus status = IdxWritePage(owner, block->page, block->pageNumber);
    IdxNodeToMemory(block->page, order);
    if (status == IDX_OK) block->dirty = 0;
    return status;
}

IdxStatus IdxFlushPages(IdxFile* file) {
    for (IdxCacheBuffer* block = cacheHead; block != nullptr; block = block->next) {
        if (!BelongsTo(block, file) || block->dirty == 0) continue;
        const IdxStatus status = IdxWriteBack(block);
        if (status != IDX_OK) return status;
    }
    return IdxOsFlush(file);
}

IdxStatus IdxReleasePages(IdxFile* file) {
    ++pageChanges;
    ClearTagsOfFile(file);
    for (IdxCacheBuffer* block = cacheHead; block != nullptr; block = block->next) {
        if (!BelongsTo(block, file)) continue;
        if (block->dirty != 0) {
            const IdxStatus status = IdxWriteBack(block);
            if (status != IDX_OK) return status;
        }
        IdxCacheRelease(block);
    }
    return IdxOsFlush(file);
}

void IdxDiscardPages(IdxFile* file) {
    ++pageChanges;
    ClearTagsOfFile(file);
    for (IdxCacheBuffer* block = cacheHead; block != nullptr; block = block->next)
        if (BelongsTo(block, file)) IdxCacheRelease(block);
}

IdxStatus IdxDropPage(IdxFile* file, std::int32_t n) {
    ++pageChanges;
    if (IdxTagNames(&IdxSearchBuffer, file, n)) IdxClearTag(&IdxSearchBuffer);
    if (IdxTagNames(&IdxSplitBuffer, file, n)) IdxClearTag(&IdxSplitBuffer);
    IdxCacheBuffer* block = IdxCacheFind(file, n);
    if (block == nullptr) return IDX_OK;
    const IdxStatus status = IdxJournalKeepBlock(file, block);
    IdxCacheRelease(block);
    return status;
}

IdxStatus IdxCheckForeignChange(IdxFile* file) {
    if (!SharedWithoutUpdateLock(file)) return IDX_OK;
    const std::uint32_t counter = IdxReadChangeCounter(file);
    if (IdxLastStatus != IDX_OK) return IDX_ERR_SEEK;
    if (counter == file->changeCounter) return IDX_OK;
    file->changeCounter = counter;
    for (int k = 1; k < kIdxKeyNumbers; ++k) IdxCursorSetChanged(file, k);
    return IDX_ERR_NOT_FOUND;
}

IdxStatus IdxJournalPage(IdxFile* file, IdxCacheBuffer* block) {
    IdxFile* journal = file->transaction.journal;
    if (journal == nullptr) return IDX_OK;
    std::uint8_t record[kIdxJournalRecordSize];
    const std::uint32_t r = file->transaction.journalRecords;
    IdxJournalEncodeRecord(file, r, block->pageNumber, block->dirty, block->stamp, block->page, record);
    if (IdxOsSeek(journal, r, kIdxJournalRecordSize, kIdxHeaderBlockSize) != IDX_OK) return IDX_ERR_SEEK;
    const IdxStatus status = IdxOsWrite(journal, record, sizeof record);
    if (status == IDX_OK) {
        ++file->transaction.journalRecords;
        IdxJournalNoteKept(file, block->pageNumber);
    }
    file->transaction.journalUnflushed = 1;
    return status;
}

IdxStatus IdxReadJournalPage(IdxFile* journal, IdxCacheBuffer* block, std::uint32_t r) {
    std::uint8_t record[kIdxJournalRecordSize];
    if (IdxOsSeek(journal, r, kIdxJournalRecordSize, kIdxHeaderBlockSize) != IDX_OK) return IDX_ERR_SEEK;
    const IdxStatus status = IdxOsRead(journal, record, sizeof record);
    if (status != IDX_OK) return status;
    block->owner = nullptr;
    block->handle = INVALID_HANDLE_VALUE;
    block->next = nullptr;
    block->pageNumber = IdxGetI32(record + kIdxJournalTagPage);
    block->dirty = IdxGetU32(record + kIdxJournalTagDirty);
    block->stamp = IdxGetU32(record + kIdxJournalTagStamp);
    std::memcpy(block->page, record + kIdxJournalTagSize, kIdxPageSize);
    IdxForgetSlots(&block->slots);
    IdxNodeToMemory(block->page, IdxFileOrder(journal));
    return IDX_OK;
}

IdxStatus IdxWritePageDirect(IdxFile* file, IdxNodeBuffer* buffer, std::int32_t n) {
    if (IdxNodeEntryCount(buffer->bytes) < 0 || IdxNodeFreeBytes(buffer->bytes) < 0)
        return IDX_ERR_DAMAGED_NODE;
    const IdxStatus dropped = IdxDropPage(file, n);
    if (dropped != IDX_OK) return dropped;
    file->headerDirty = 1;
    SetTag(buffer, file, n);
    const std::uint8_t order = IdxFileOrder(file);
    IdxNodeToFile(buffer->bytes, order);
    const IdxStatus status = IdxWritePage(file, buffer->bytes, n);
    IdxNodeToMemory(buffer->bytes, order);
    return status;
}

IdxStatus IdxReadPageDrop(IdxFile* file, IdxNodeBuffer* buffer, std::int32_t n) {
    const IdxStatus status = IdxReadNode(file, buffer, n);
    if (status != IDX_OK) return status;
    return IdxDropPage(file, n);
}
