// The standard handheld database file: the form in which the sync library keeps each handheld
// database in the handheld folder, and the form other handheld tools read and write.
//
// Layout (every number big-endian):
//
// | offset     | size | meaning                                                           |
// |------------|------|-------------------------------------------------------------------|
// | 0          | 32   | database name, zero-terminated, zero-filled                       |
// | 32         | 2    | attributes (0x0001 resource, 0x0002 read-only, 0x0004 modified,   |
// |            |      | 0x0008 backup, ...)                                               |
// | 34         | 2    | version                                                           |
// | 36         | 4    | creation time, seconds since 1904-01-01 00:00 local time          |
// | 40         | 4    | modification time                                                 |
// | 44         | 4    | last backup time                                                  |
// | 48         | 4    | modification number                                               |
// | 52         | 4    | offset of the application-info block, 0 = none                    |
// | 56         | 4    | offset of the sort-info block, 0 = none                           |
// | 60         | 4    | type (four-character code)                                        |
// | 64         | 4    | creator (four-character code)                                     |
// | 68         | 4    | unique-id seed (next record id we hand out)                       |
// | 72         | 4    | next record list: always 0 in a file (a file naming another list   |
// |            |      | is refused as damaged: its records would be in a list it lacks)   |
// | 76         | 2    | number of records n                                               |
// | 78         | 8*n  | record entries: 4 offset, 1 attributes (high nibble: 0x80 deleted, |
// |            |      | 0x40 dirty, 0x20 busy, 0x10 secret; low nibble: category),        |
// |            |      | 3 unique id                                                       |
// | 78         | 10*n | instead, in a resource database (attribute 0x0001): resource      |
// |            |      | entries of 4 type, 2 id, 4 offset; checked like the record list,  |
// |            |      | then the database is listed with its header but never opened      |
// | 78+8n      | 2    | two zero bytes (traditional gap; written, not required on read)   |
// | ...        |      | application-info block, sort-info block, then the records back to |
// |            |      | back; each block ends where the next one begins (the last at the  |
// |            |      | end of the file)                                                  |
//
// Reading checks every offset: blocks must lie between the end of the record list and the end
// of the file, in the order app info, sort info, records, without overlapping. No block (and no
// stretch after the record list when there is none) may be longer than kMaxBlockSize, the
// largest record the sync interface carries, so a file can never be larger than its records
// need: a huge or sparse file with a valid header is damage, found before it is read. Records whose
// unique id is 0 or repeats an earlier one get fresh ids (some tools write 0 for all).
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace hhs::pdb {

inline constexpr std::size_t kHeaderSize = 78;
inline constexpr std::size_t kRecordEntrySize = 8;
inline constexpr std::size_t kNameSize = 32;
inline constexpr std::uint32_t kMaxUniqueId = 0xFFFFFF;
inline constexpr std::size_t kMaxBlockSize = 0xFFFF;

struct Record {
    std::uint8_t attributes = 0;  // high-nibble bits only (0xF0)
    std::uint8_t category = 0;    // 0..15
    std::uint32_t uniqueId = 0;   // 24 bits
    std::vector<std::uint8_t> data;
    bool operator==(const Record&) const = default;
};

struct Database {
    std::string name;  // at most 31 bytes
    std::uint16_t attributes = 0;
    std::uint16_t version = 0;
    std::uint32_t creationTime = 0;
    std::uint32_t modificationTime = 0;
    std::uint32_t backupTime = 0;
    std::uint32_t modificationNumber = 0;
    std::uint32_t type = 0;
    std::uint32_t creator = 0;
    std::uint32_t uniqueIdSeed = 1;
    bool hasAppInfo = false;
    std::vector<std::uint8_t> appInfo;
    bool hasSortInfo = false;
    std::vector<std::uint8_t> sortInfo;
    std::vector<Record> records;
    bool operator==(const Database&) const = default;
};

enum class ParseResult {
    kOk,
    kDamaged,      // the bytes are not a valid database file
    kUnsupported,  // valid but of a kind we do not open (a resource database)
};

// Parses a whole file. On failure `error` (when given) says what is wrong.
ParseResult Parse(std::span<const std::uint8_t> bytes, Database& out, std::string* error);

// Reads only the fixed header (name, attributes, type, creator...); records stay empty.
ParseResult ParseHeader(std::span<const std::uint8_t> bytes, Database& out, std::string* error);

// Bytes of the header and record (or resource) list at the start of a file whose first
// kHeaderSize bytes are `header` (the attributes are at offset 32, the count at offset 76).
std::size_t HeaderAndListSize(std::span<const std::uint8_t> header);

// Checks the block offsets of the record list in `headerAndList` (the file's first
// HeaderAndListSize bytes) against a file of `fileSize` bytes, before the rest is read: kOk, or
// kDamaged with `error` saying why (offsets out of order or past the end, a block over
// kMaxBlockSize, a file larger than its blocks).
ParseResult CheckLayout(std::span<const std::uint8_t> headerAndList, std::uint64_t fileSize,
                        std::string* error);

// The file image of `db`. The name is cut to 31 bytes; attributes of records keep their 0xF0 bits,
// categories their low 4 bits.
std::vector<std::uint8_t> Serialize(const Database& db);

// Seconds since 1904-01-01 00:00 in local time, as handhelds count time.
std::uint32_t HandheldSecondsNow();

}  // namespace hhs::pdb
