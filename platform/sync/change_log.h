// The change log of an open database: every change a conduit makes is appended to a side file
// beside the database file before the call returns, so it survives the death of the process; the
// log is replayed when the database is next opened and folded into the file by the whole-database
// write at close. This header is the log's byte format and the one function that applies a change,
// used both by the live calls and by the replay, so a replayed database is the one the calls built.
//
// Log file, format 2 (written; every number big-endian):
//
// | offset | size | meaning                                                             |
// |--------|------|---------------------------------------------------------------------|
// | 0      | 8    | "HHSCHG02"                                                          |
// | 8      | 4    | modification number of the database file the log follows            |
// | 12     | 4    | modification time of that file                                      |
// | 16     | 4    | creation time of that file                                          |
// | 20     | 32   | database name, zero-filled (for the line about a log not applied)   |
// | 52     | 4    | CRC-32 of bytes 0..51                                               |
// | 56     | ...  | entries, back to back                                               |
//
// Entry of format 2:
//
// | offset | size | meaning                                                             |
// |--------|------|---------------------------------------------------------------------|
// | 0      | 4    | entry mark "HHSE" (where a reader finds the next entry after damage)|
// | 4      | 4    | sequence number: 0 for the first entry of the log, then one more    |
// | 8      | 4    | body size n (1 .. kMaxEntryBody)                                    |
// | 12     | n    | body: 1 kind (ChangeKind), then the fields of that kind             |
// | 12+n   | 4    | CRC-32 of bytes 0..11+n                                             |
//
// Bodies of format 2. "Before" is what the change found, so a replay can tell whether the file
// still holds it: 1 byte presence (0 = absent, 1 = present), then 4 bytes checksum (0 if absent).
//   kRecordWritten:     4 unique id, 1 attributes (0xF0 bits), 1 category, 4 unique-id seed after
//                       the change, 5 before (RecordChecksum of the record), then the record's data.
//   kAppInfoWritten:    5 before (BlockChecksum of the block), then the block (empty removes it).
//   kAllRecordsDeleted: 4 RecordListChecksum of the records before.
//   kStored:            4 modification number, 4 modification time, 4 creation time of the file
//                       version the log is being folded into, 4 FoldedChecksum of the database as
//                       folded; appended just before that whole write. (Builds before the checksum
//                       wrote the version alone, 12 bytes: such an entry is read and never matched.)
//
// Format 1 ("HHSCHG01", read, never written): a 24-byte header (the magic, the three version
// fields, the CRC-32 of bytes 0..19) and entries of 4 body size, body, 4 CRC-32 of size and body,
// with the record body 4 id, 1 attributes, 1 category, 4 seed, data and no "before" fields.
//
// Replay (ReplayChangeLog):
// - Every whole entry of format 2 is merged on its own, whatever version the file has
//   now (the handheld side may have written it since): a change applies when the file still holds
//   what the change found (the record, or its absence, by checksum); a change the file already
//   holds counts as applied; a change whose record or block the handheld side changed or removed
//   since is not applied, so the handheld's change wins. A new record whose id the handheld side
//   gave to a record of its own is added under a fresh id (and later changes to it follow it). A
//   removal of every record applies only while the records are those it found; when the handheld
//   side changed them since, it and every change after it are not applied.
// - Entries before the last kStored entry naming the file are in the file already (the whole
//   write happened, the log's removal did not); the entries after it are merged. An entry names the
//   file when both its version and its checksum of the records and block match: the version alone
//   can be the handheld side's own (it raises the number by one and may keep the time of a write
//   within the same second).
// - A change overwritten by a later one of the log whose result the file holds is held already.
// - A damaged entry is skipped: the reader goes on at the next entry mark whose entry is whole,
//   and the gap in the sequence numbers says how many changes were lost. A log that ends inside
//   an entry loses that entry (the call that wrote it had not returned).
// - A log of format 1 applies in order up to its first damaged entry, and only to the file
//   version its header names (it keeps nothing to merge with).
// Everything not applied is counted by reason (ReplayOutcome), for the HotSync log line.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pdb_format.h"
#include "record_index.h"

namespace hhs::pdb {

enum class ChangeKind : std::uint8_t {
    kRecordWritten = 1,      // a record added, rewritten, re-marked or marked deleted
    kAppInfoWritten = 2,     // the application-info block replaced or removed
    kAllRecordsDeleted = 3,  // every record removed
    kStored = 4,             // the log is being folded into a new file version (not a change)
};

// What a change found in the database before it (format 2).
struct Before {
    bool present = false;        // the record (block) existed; for kAllRecordsDeleted unused
    std::uint32_t checksum = 0;  // RecordChecksum, BlockChecksum or RecordListChecksum
    bool operator==(const Before&) const = default;
};

struct Change {
    ChangeKind kind = ChangeKind::kRecordWritten;
    std::uint32_t recordId = 0;      // kRecordWritten: the record (added at the end when absent)
    std::uint8_t attributes = 0;     // kRecordWritten
    std::uint8_t category = 0;       // kRecordWritten
    std::uint32_t uniqueIdSeed = 0;  // kRecordWritten: the database's seed after the change
    std::vector<std::uint8_t> data;  // record data or application-info block
    Before before;                   // what the change found (format 2; see BeforeOf)
    bool operator==(const Change&) const = default;
};

// The version of a database file a log follows or a kStored entry names.
struct FileVersion {
    std::uint32_t modificationNumber = 0;
    std::uint32_t modificationTime = 0;
    std::uint32_t creationTime = 0;
    bool operator==(const FileVersion&) const = default;
};
FileVersion VersionOf(const Database& db);

inline constexpr std::size_t kChangeLogHeaderSize = 56;
inline constexpr std::size_t kChangeLogHeaderSizeV1 = 24;
inline constexpr std::size_t kEntryPrefixSize = 12;  // mark, sequence number, body size
inline constexpr std::size_t kRecordFieldsSize = 1 + 4 + 1 + 1 + 4 + 5;
inline constexpr std::size_t kMaxEntryBody = kRecordFieldsSize + kMaxBlockSize;

// Checksums of what a change finds (CRC-32): a record's attributes, category and data; a block;
// every record of the list in order (id, attributes, category, size, data).
std::uint32_t RecordChecksum(const Record& record);
std::uint32_t BlockChecksum(std::span<const std::uint8_t> block);
std::uint32_t RecordListChecksum(const Database& db);
// What a whole write of `db` stores that a kStored entry is matched by: its record list
// (RecordListChecksum) and its application-info block.
std::uint32_t FoldedChecksum(const Database& db);
// What `change` finds in `db` (its `index`); kStored finds nothing.
Before BeforeOf(const Database& db, const RecordIndex& index, const Change& change);

// Whether `change` fits `db`: not for a record id of 0 or over 24 bits, attributes outside 0xF0,
// a category over 15, data over kMaxBlockSize, or a new record beyond 65535.
// `index` is the index of `db`.
bool CanApplyChange(const Database& db, const RecordIndex& index, const Change& change);
// Applies `change` to `db` and its `index` when it fits (else false, both unchanged).
bool ApplyChange(Database& db, RecordIndex& index, const Change& change);

// The log header for a log of changes to the stored version `base`.
std::vector<std::uint8_t> EncodeChangeLogHeader(const Database& base);
// Appends the entry of `change` (its `before` as given) with sequence number `sequence` to `out`.
void AppendChangeEntry(std::vector<std::uint8_t>& out, std::uint32_t sequence, const Change& change);
// Appends the kStored entry for `next`, the database as the whole write about to be made stores it.
void AppendStoredEntry(std::vector<std::uint8_t>& out, std::uint32_t sequence, const Database& next);

enum class LogHeader {
    kWhole,    // whole and of a known format
    kCut,      // the log ends inside its header (its first write was cut short)
    kDamaged,  // fails its checksum or is of no known format
};

struct ReplayOutcome {
    LogHeader header = LogHeader::kCut;
    int format = 0;                  // 1 or 2 when the header is whole
    std::string databaseName;        // from a whole header of format 2
    bool sameVersion = false;        // the header names the file's version
    bool folded = false;             // a kStored entry names the file's version
    std::uint32_t nextSequence = 0;  // for an entry after the last whole one
    std::size_t applied = 0;         // changes applied
    std::size_t alreadyHeld = 0;     // changes the file held already (counted as applied)
    // Not applied, by reason:
    std::size_t changedSince = 0;         // the handheld side changed or removed what they found
    std::size_t afterRefusedRemoval = 0;  // a removal of every record not applied, and all after it
    std::size_t unfit = 0;                // whole and intact, but not fitting the database
    std::size_t damaged = 0;              // lost in damaged parts of the log
    bool cutShort = false;                // the log ends inside a change (one change lost)
    std::size_t otherVersion = 0;         // format 1 for another version, or a damaged header
    std::size_t NotApplied() const {
        return changedSince + afterRefusedRemoval + unfit + damaged + (cutShort ? 1 : 0) + otherVersion;
    }
};

// Replays the log `bytes` on `db`, the database as its file holds it now (see above). When the
// header is damaged, or of format 1 naming another version, nothing is applied and the changes
// the log seems to hold are counted in `otherVersion`.
ReplayOutcome ReplayChangeLog(std::span<const std::uint8_t> bytes, Database& db);

// The changes a log holds, for a log that has no database to go to (its file is gone): the
// outcome of a replay that applies nothing, every change counted in `otherVersion`.
ReplayOutcome CountChangeLog(std::span<const std::uint8_t> bytes);

}  // namespace hhs::pdb
