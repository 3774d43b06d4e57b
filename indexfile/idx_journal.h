// The page journal: a second file that receives the former contents of every page an outermost
// write bracket changes, so that an update that did not finish can be rolled back.
//
// Journal file: an open IdxFile. Its header block holds a copy of the data file's header (with the
// bracket's change counter) written when the bracket begins; journal records of 1048 bytes follow
// from offset 1024 (record r at 1024 + 1048*r; layout in idx_cache.h): a tag whose change-counter
// stamp at offset 20 is the bracket's counter, then the page as it was before the bracket.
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

// IdxAttachJournal (public): 0; -3 when either is not open or the cache has no blocks.
// IdxRestoreFromJournal (public): rolls the data file back to the state the journal's header and
// records describe: header loaded from the journal (change counter - 1) and written, the records
// carrying the header's stamp and a plausible node written back from the last to the first (pages
// below the next never-used page only), every readable page from the next never-used page on
// overwritten with zeros. On success the in-update marker of the data file is cleared.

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
