// The change log of an open database: every change a conduit makes is appended to a side file
// beside the database file before the call returns, so it survives the death of the process; the
// log is replayed when the database is next opened and folded into the file by the whole-database
// write at close. This header is the log's byte format and the one function that applies a change,
// used both by the live calls and by the replay, so a replayed database is the one the calls built.
//
// Log file (every number big-endian):
//
// | offset | size | meaning                                                             |
// |--------|------|---------------------------------------------------------------------|
// | 0      | 8    | "HHSCHG01"                                                          |
// | 8      | 4    | modification number of the database file the log applies to         |
// | 12     | 4    | modification time of that file                                      |
// | 16     | 4    | creation time of that file                                          |
// | 20     | 4    | CRC-32 of bytes 0..19                                               |
// | 24     | ...  | entries, back to back                                               |
//
// Entry:
//
// | offset | size | meaning                                                             |
// |--------|------|---------------------------------------------------------------------|
// | 0      | 4    | body size n (1 .. kMaxEntryBody)                                    |
// | 4      | n    | body: 1 kind (ChangeKind), then the fields of that kind             |
// | 4+n    | 4    | CRC-32 of bytes 0..3+n                                              |
//
// Body of kRecordWritten: 4 unique id, 1 attributes (0xF0 bits), 1 category, 4 unique-id seed
// after the change, then the record's data (the rest of the body). kAppInfoWritten: the block
// (the rest of the body; empty removes it). kAllRecordsDeleted: nothing more.
//
// Every whole-database write gives the file a new modification number, so a log whose header
// names another version was folded in already (or belongs to no file) and is dropped whole. The
// entries are applied in order up to the first one that is cut short, fails its checksum or does
// not fit the database: that one and everything after it are ignored, never applied in part.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "pdb_format.h"
#include "record_index.h"

namespace hhs::pdb {

enum class ChangeKind : std::uint8_t {
    kRecordWritten = 1,      // a record added, rewritten, re-marked or marked deleted
    kAppInfoWritten = 2,     // the application-info block replaced or removed
    kAllRecordsDeleted = 3,  // every record removed
};

struct Change {
    ChangeKind kind = ChangeKind::kRecordWritten;
    std::uint32_t recordId = 0;      // kRecordWritten: the record (added at the end when absent)
    std::uint8_t attributes = 0;     // kRecordWritten
    std::uint8_t category = 0;       // kRecordWritten
    std::uint32_t uniqueIdSeed = 0;  // kRecordWritten: the database's seed after the change
    std::vector<std::uint8_t> data;  // record data or application-info block
    bool operator==(const Change&) const = default;
};

inline constexpr std::size_t kChangeLogHeaderSize = 24;
inline constexpr std::size_t kMaxEntryBody = 1 + 10 + kMaxBlockSize;

// Whether `change` fits `db`: not for a record id of 0 or over 24 bits, attributes outside 0xF0,
// a category over 15, data over kMaxBlockSize, or a new record beyond 65535.
// `index` is the index of `db`.
bool CanApplyChange(const Database& db, const RecordIndex& index, const Change& change);
// Applies `change` to `db` and its `index` when it fits (else false, both unchanged).
bool ApplyChange(Database& db, RecordIndex& index, const Change& change);

// The log header for a log of changes to the stored version `base`.
std::vector<std::uint8_t> EncodeChangeLogHeader(const Database& base);
// Appends the entry of `change` to `out`.
void AppendChangeEntry(std::vector<std::uint8_t>& out, const Change& change);

struct ReplayOutcome {
    bool matches = false;      // the header is whole and names `db`'s stored version
    std::size_t applied = 0;   // entries applied
    std::size_t validEnd = 0;  // bytes up to the end of the last entry applied
};

// Applies the log `bytes` to `db`, the database as its file holds it (see above).
ReplayOutcome ReplayChangeLog(std::span<const std::uint8_t> bytes, Database& db);

}  // namespace hhs::pdb
