// Reading and writing the chunk records of the handheld expense databases. Every record the
// conduit writes states its attributes and category: the sync layer keeps what it is given.
#pragma once
#include <string>

#include "chunk_block.h"
#include "sync_api.h"

namespace tbconduit {

// Category bits of expense records.
constexpr WORD kCategoryChangedOnHandheld = 0x01;
constexpr WORD kCategoryWrittenByDesktop = 0x08;

struct HandheldRecord {
    SyncRecordDesc desc{};
    ChunkBlock block;  // exactly the record's bytes, its length word set to the record size
};

// Reads the record at `index` (at most kRecordBufferSize bytes). The block's length word is set
// to the record's size, so a stale or zero word from the handheld cannot mislead a search.
long ReadRecordAtIndex(BYTE db, WORD index, HandheldRecord& record);

// Reads the record whose id is `id` (as ReadRecordAtIndex).
long ReadRecordById(BYTE db, DWORD id, HandheldRecord& record);

// The number of records in `db`. A failed count is logged and gives false: a pass that took it
// for an empty database would send every desktop item anew or leave handheld changes behind.
bool CountHandheldRecords(BYTE db, WORD& count);

// Writes the record back under its id with `attributes` and `category`.
long WriteRecordBack(BYTE db, HandheldRecord& record, BYTE attributes, WORD category);

// Writes `block` as a new record (attributes 0); its id goes to `newId`.
long WriteNewRecord(BYTE db, ChunkBlock& block, WORD category, DWORD* newId);

// The category a record gets when a pass takes it over: linked to the desktop, no longer changed.
inline WORD TakenOverCategory(WORD category) {
    return static_cast<WORD>((category | kCategoryWrittenByDesktop) & ~kCategoryChangedOnHandheld);
}

// The text of a chunk, at most `maxCharacters` long; empty when the chunk is absent.
std::string ChunkText(const ChunkBlock& block, WORD tag, std::size_t maxCharacters);

// Today's date as the system's short date text of the UTC date (the records' creation stamp).
std::string TodayShortDate();

}  // namespace tbconduit
