// The page cache shared by every open data file, and the five static node buffers the B-tree code
// works in.
//
// The cache is a linked list of blocks, most recently used first: a hit moves its block to the head,
// a miss reuses the last block (written back first when dirty) and moves it to the head. Beside the
// list a hash index on (owner, page number) finds a page's block in constant time, so the count can
// be large; the index only finds blocks, the list alone decides order and eviction. Pages are held
// with the node header in machine order and the entries in file order. A dirty block is written back
// to the file that owns it, in that file's byte order, when the block is reused or the file flushed.
// With a block count of 0 there is no cache and node reads and writes go straight to the file.
//
// A block's owner, handle and page number change only through IdxCacheAssign and IdxCacheRelease,
// which keep the index in step.
//
// Journal records (their layout in idx_journal.h) are appended by IdxJournalPage.
#pragma once

#include <cstdint>

#include "idx_file.h"
#include "idx_slots.h"

struct IdxCacheBuffer {
    IdxFile* owner;           // file the page belongs to, or nothing
    HANDLE handle;            // owner's file handle when the block was filled
    std::int32_t pageNumber;  // -1 none
    std::uint32_t dirty;
    IdxCacheBuffer* next;  // towards the least recently used block
    std::uint32_t stamp;   // owner's change counter when the block was last journaled
    std::uint8_t page[kIdxPageSize];
    IdxCacheBuffer* previous;    // towards the head
    IdxCacheBuffer* sameBucket;  // next block in the same bucket of the index
    IdxSlotMemo slots;           // where the page's entries lie, once a search walked them
};

constexpr int kIdxNodeBufferBytes = 1299;  // page + overflow room of an over-full node
constexpr int kIdxOverflowBytes = kIdxNodeBufferBytes - kIdxPageSize;  // 275
constexpr int kIdxJournalRecordSize = 1048;
constexpr int kIdxDefaultCacheBlocks = 10;

// A node buffer: the page, overflow room (bytes 1024..1298) and a tag naming the page it holds.
struct IdxNodeBuffer {
    std::uint8_t bytes[kIdxNodeBufferBytes];
    IdxFile* tagOwner;  // nothing when the tag is clear
    HANDLE tagHandle;
    std::int32_t tagPage;  // -1 when the tag is clear
};

// The five node buffers: descents, steps and the leaf being changed; the new node of a split and the
// free page read by an allocation; the zero page of reserves and a new file's first root; two
// buffers for the transaction facility.
extern IdxNodeBuffer IdxSearchBuffer;
extern IdxNodeBuffer IdxSplitBuffer;
extern IdxNodeBuffer IdxZeroBuffer;
extern IdxNodeBuffer IdxTxnBuffers[2];

void IdxClearTag(IdxNodeBuffer* buffer);
bool IdxTagNames(const IdxNodeBuffer* buffer, const IdxFile* file, std::int32_t n);

// IdxInitCache (indexfile.h) frees the cache and builds one of n blocks.
// Builds the cache when it is not built: clears the search and split buffer tags and allocates the
// blocks (no owner, invalid handle, page -1, clean, stamp 0). -34 and no cache when memory fails.
IdxStatus IdxBuildCache(IdxFile* file);
// Clears the search and split tags; -1 while any block has an owner; else frees every block.
IdxStatus IdxFreeCache();
// The cache's block list (head = most recently used), for tests and the transaction facility. Its
// configured block count is public (IdxCacheBlockCount, indexfile.h).
IdxCacheBuffer* IdxCacheHead();
bool IdxCacheBuilt();

// Finds the block of (file, handle, n); moves it, or the last block when none matched, to the head.
// Returns true when found. The head block is then the one to use.
bool IdxCacheLookup(IdxFile* file, std::int32_t n);
// The block holding page n of the file (owner and handle match), or nothing; the order is untouched.
IdxCacheBuffer* IdxCacheFind(const IdxFile* file, std::int32_t n);
// The block takes owner, handle and page number n (its dirty flag and stamp are the caller's); its
// memo of where entries lie is forgotten, as it is by every other change of the block's bytes.
void IdxCacheAssign(IdxCacheBuffer* block, IdxFile* file, std::int32_t n);
// The block holds nothing: no owner, invalid handle, page -1, clean, stamp 0.
void IdxCacheRelease(IdxCacheBuffer* block);

// Reads node n into the buffer (node header in machine order). A page that comes from the file is
// checked (IdxCheckNode) before it enters the buffer or the cache: a damaged page gives -30 and
// leaves the buffer's tag clear. On success the overflow room is cleared and the tag set to n.
// A page missing from the cache is read from the file straight into the block that takes it and
// checked there; a page that fails leaves that block holding nothing.
IdxStatus IdxReadNode(IdxFile* file, IdxNodeBuffer* buffer, std::int32_t n);
// Node n for looking at only, without a copy into a node buffer: the search buffer's bytes when its
// tag names the page, else the cache block holding it (read and checked as IdxReadNode does; without
// a cache the page is read into the search buffer). Nothing, with the status IdxReadNode would give,
// when it cannot be read. The bytes (entries within the first kIdxPageSize) stay valid only until
// the next call that reads or writes a node. `slots`, when given, receives the block's memo of
// where the entries lie, or nothing when the bytes are the search buffer's.
const std::uint8_t* IdxPeekNode(IdxFile* file, std::int32_t n, IdxStatus* status,
                                IdxSlotMemo** slots = nullptr);
// Puts node n, as IdxPeekNode handed out its bytes with no node read or written since, into the
// buffer the way IdxReadNode would: the page copied, the overflow room cleared, the tag set to n.
// Bytes that are the buffer's own stay as they are.
void IdxHoldPeekedNode(IdxFile* file, IdxNodeBuffer* buffer, std::int32_t n, const std::uint8_t* bytes);
// Writes node n from the buffer through the cache (or straight to the file without a cache).
// -30 and nothing written when the entry count or free bytes are negative. The buffer is tagged
// with page n, except after a failure that stored the page nowhere (a failed write without a cache,
// a failed journal append or write-back of the evicted block): its tag is then clear.
IdxStatus IdxWriteNode(IdxFile* file, IdxNodeBuffer* buffer, std::int32_t n);
// Puts the 1024 page bytes into the block for (file, n) and applies the write mode (0, 1, 4: dirty;
// 2: leaves written at once, inner nodes dirty; 3: written at once). -30 when n is above the page
// count (the page stays cached); a write-back's status replaces it.
IdxStatus IdxCachePut(const std::uint8_t* page, IdxCacheBuffer* block, std::int32_t n, IdxFile* file);
// Writes the block to its owner in the owner's byte order (IdxWritePage, with its marker step);
// clean on success.
IdxStatus IdxWriteBack(IdxCacheBuffer* block);
// Writes back every dirty block of the file (stopping at the first failure, returned), then
// IdxOsFlush.
IdxStatus IdxFlushPages(IdxFile* file);
// At close: clears the node-buffer tags that name the file, writes back and releases every block of
// the file (stopping at the first failure, returned), then IdxOsFlush.
IdxStatus IdxReleasePages(IdxFile* file);
// Clears the node-buffer tags that name the file and releases its blocks without writing them.
void IdxDiscardPages(IdxFile* file);
// Clears the search and split tags naming page n; journals (when attached) and releases its block.
IdxStatus IdxDropPage(IdxFile* file, std::int32_t n);
// Shared file without the update lock: reads the file's change counter. -4 when the read failed;
// 0 unchanged; -1 changed (the block takes the new counter and every cursor of key numbers 1..60 is
// marked changed by another user, IdxCursorSetChanged). 0 for other files.
IdxStatus IdxCheckForeignChange(IdxFile* file);
// Appends the block as journal record r = journal record count (then incremented) to the file's
// journal. 0 when no journal is attached.
IdxStatus IdxJournalPage(IdxFile* file, IdxCacheBuffer* block);
// Reads journal record r into the block (node header to machine order, by the journal's order);
// the block's owner/handle/next are set to nothing.
IdxStatus IdxReadJournalPage(IdxFile* journal, IdxCacheBuffer* block, std::uint32_t r);
// A count of the changes to pages of any file: nodes written, pages written to a file, pages dropped
// from the cache or released. What a walk remembers of where entries lie holds while it is unchanged.
std::uint64_t IdxPageChanges();
// Counts one change (every page write to a file does, IdxWritePage).
void IdxNotePageChange();
// Direct forms for the transaction facility: write bypassing the cache (after dropping page n from
// it), and read then drop.
IdxStatus IdxWritePageDirect(IdxFile* file, IdxNodeBuffer* buffer, std::int32_t n);
IdxStatus IdxReadPageDrop(IdxFile* file, IdxNodeBuffer* buffer, std::int32_t n);
