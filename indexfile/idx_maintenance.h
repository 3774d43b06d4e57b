// Pieces shared by the maintenance facilities (verify, salvage, re-index, record copy): page reads
// that trust nothing, the entry order of a tree, and re-inserting a raw entry into another file.
#pragma once

#include <cstdint>

#include "idx_file.h"

// Reads page n as the engine sees it, without the node check: the cached copy when the cache holds
// one (it may be newer than the file), else the file's bytes with the node header in machine order.
// 0, or the read failure (-43 negative page, -1/-9 read failed or short).
IdxStatus IdxReadPageUnchecked(IdxFile* file, std::int32_t n, std::uint8_t* out);

// An entry of a leaf as the order check sees it: key number, key value (machine order), position
// and piece tag. The value points into `key`.
struct IdxOrderedEntry {
    int keyNumber;
    std::uint8_t key[256];
    int keySize;
    std::uint32_t position;
    std::uint8_t tag;
};
// The entry before the first one of a tree: key number 0, empty key, position 0, tag 128.
void IdxOrderStart(IdxOrderedEntry* entry);
// Takes a leaf entry (file order) into the order form; false when its key does not fit the entry.
bool IdxOrderTake(IdxFile* file, const std::uint8_t* entry, IdxOrderedEntry* out);
// -1, 0, 1: a against b by key number, key value and position only.
int IdxOrderCompareRecord(IdxFile* file, const IdxOrderedEntry& a, const IdxOrderedEntry& b);
// True when `current` may follow `previous` in a tree (the entry order of records and pieces).
bool IdxCheckEntryOrder(IdxFile* file, const IdxOrderedEntry& previous, const IdxOrderedEntry& current);

// Inserts one raw leaf entry of `source` (file order of the source) into `target` without a
// duplicate test on its key (add mode 3); an entry equal to one already there is not added twice.
// 0, 1 when it was there already, or the insert's failure.
IdxStatus IdxInsertRawEntry(IdxFile* target, IdxFile* source, const std::uint8_t* entry);

// The checks a leaf page read without the node check must pass before its entries are trusted:
// entry count 0..143, every entry inside the page with a length of at least 6, key number 1..59,
// key value inside the entry, piece length 0..255. 0 or -30.
IdxStatus IdxCheckLeafEntries(IdxFile* file, const std::uint8_t* node);
