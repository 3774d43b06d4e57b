// The page journal: a second file that receives the former contents of every page an outermost
// write bracket changes, so that an update that did not finish can be rolled back.
//
// Journal file: an open IdxFile. Its header block holds a copy of the data file's header (with the
// bracket's change counter) written when the bracket begins; journal records of 1048 bytes follow
// from offset 1024 (record r at 1024 + 1048*r): a tag whose change-counter stamp is the bracket's
// counter, then the page as it was before the bracket.
//
// Header block (1024 bytes at offset 0; words in machine order, little-endian):
//  offset width  field
//  0      621    the data file's header record as the bracket began, in the data file's order
//  621    389    zero
//  1010   u16    zero (the data file's in-update marker place; a journal is never marked)
//  1012   u32    layout: kIdxJournalIndexed; kIdxJournalChecked or 0 in journals of earlier layouts
//  1016   u32    check value: CRC-32 of bytes 0..620 and the layout word; 0 in the earlier layout
//  1020   u32    zero
//
// Journal record (kIdxJournalRecordSize = 1048 bytes at 1024 + 1048*r):
//  offset width  field
//  0      u32    check value: CRC-32 of bytes 4..1047; 0 in the unchecked layout
//  4      u32    the record's index r; zero in the earlier layouts (a file handle in memory)
//  8      u32    page number
//  12     u32    dirty flag
//  16     u32    zero (a list link in memory)
//  20     u32    change-counter stamp
//  24     1024   the page, node header in the data file's order
//
// Why the check values: a record is written, then flushed with its batch before any page it
// guards is written. A power cut before that flush may keep some of its 512-byte sectors and not
// others; the stamp and node header lie in the first, so only a check over the whole record tells
// a record that reached the disk whole. The layout word lives in the header block, which is
// flushed before any record of its bracket is written, so no torn record can make a journal of
// this layout pass for one of the earlier layout.
//
// Why the index: a record whole by its check value may still lie at another place than it was
// written to (a file system that lost or doubled a block of the journal); the index tells.
//
// Layouts read: kIdxJournalIndexed (check values and index); kIdxJournalChecked (check values, the
// index word zero); 0 with a zero check word (neither). Each is rolled back by its own rule.
//
// Ordering: every journal record is flushed to the journal's disk before any page of the data file
// is written, so a crash never leaves a changed page without its former contents in the journal.
//
// Once per bracket: a page's former image is journaled the first time the bracket changes it and
// never again in that bracket (the roll-back needs only the oldest image), however often its block
// is evicted and read back; pages the bracket took from the never-used pages need none. So a long
// bracket journals each page it changes once, and its journal flushes are bounded by those pages,
// not by the evictions of the cache.
#pragma once

#include <cstdint>

#include "idx_file.h"

struct IdxCacheBuffer;

constexpr int kIdxJournalTagCheck = 0;
constexpr int kIdxJournalTagIndex = 4;
constexpr int kIdxJournalTagPage = 8;
constexpr int kIdxJournalTagDirty = 12;
constexpr int kIdxJournalTagStamp = 20;
constexpr int kIdxJournalTagSize = 24;
constexpr int kIdxJournalTagLink = 16;
constexpr int kIdxJournalHeaderLayout = 1012;
constexpr int kIdxJournalHeaderCheck = 1016;
constexpr std::uint32_t kIdxJournalChecked = 0x324C4E4Au;  // "JNL2": no one damaged byte makes it 0
constexpr std::uint32_t kIdxJournalIndexed = 0x334C4E4Au;  // "JNL3": the header's check tells it from JNL2

// CRC-32 of a record's bytes 4..1047, and of a header block's header copy and layout word.
std::uint32_t IdxJournalRecordCheck(const std::uint8_t* record);
std::uint32_t IdxJournalHeaderCheck(const std::uint8_t* block);

// Builds the bytes of journal record r for page n of the file from its image (node header in
// machine order), with the stamp, dirty flag, index and check value.
void IdxJournalEncodeRecord(const IdxFile* file, std::uint32_t r, std::int32_t n, std::uint32_t dirty,
                            std::uint32_t stamp, const std::uint8_t* page, std::uint8_t* record);

// IdxAttachJournal (public): 0; -3 when either is not open or the cache has no blocks.
// IdxRestoreFromJournal (public): rolls the data file back to the state the journal's header and
// records describe: header loaded from the journal (change counter - 1) and written, the records
// IdxSurveyJournal counts written back from the last to the first (pages below the next never-used
// page only), every readable page from the next never-used page on overwritten with zeros. On
// success the in-update marker of the data file is cleared. A journal the survey refuses leaves the
// data file untouched.

// Outermost write bracket begins (change counter already advanced): the record count restarts and
// the header goes to the journal, flushed.
IdxStatus IdxJournalBracketBegin(IdxFile* file);
// Before a page of page n is written without its cached block having been journaled in this
// bracket: its current contents in the file go to the journal. Pages never used before the bracket
// need none (the roll-back zeroes them).
IdxStatus IdxJournalFormerPage(IdxFile* file, std::int32_t n);
// Before any page or header write of the data file: journal records still waiting are flushed.
IdxStatus IdxJournalBeforeWrite(IdxFile* file);
// True while journal records of the file wait for a flush of its journal (the next page write of
// the file pays that flush).
bool IdxJournalWaiting(const IdxFile* file);
// Before the cached block of page n is changed: its image (the page as the bracket found it, unless
// the bracket changed it already) goes to the journal, stamped with the change counter, unless the
// journal holds the page for this bracket already or needs none.
IdxStatus IdxJournalKeepBlock(IdxFile* file, IdxCacheBuffer* block);
// IdxJournalPage appended page n for the file's running bracket.
void IdxJournalNoteKept(const IdxFile* file, std::int32_t n);
// The journal is detached (the file closed or its block reset): what it held is forgotten.
void IdxJournalForgetPages(const IdxFile* file);
