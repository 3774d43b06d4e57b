// Reading and writing the standard handheld database file (layout in pdb_format.h), field by field.
#include "pdb_format.h"

#include <algorithm>
#include <ctime>
#include <set>

#include "hhs/byte_order.h"

namespace hhs::pdb {
namespace {

// A header attribute bit. A database with it is checked for layout and listed, but its records are
// never parsed.
constexpr std::uint16_t kResourceAttribute = 0x0001;
// A resource entry is 4 bytes of type, 2 of id, then a 4-byte offset.
constexpr std::size_t kResourceEntrySize = 10;
constexpr std::size_t kResourceOffsetAt = 6;  // in a resource entry: 4 type, 2 id, then the offset
constexpr std::uint32_t kSecondsFrom1904To1970 = 2082844800u;

// Sets `error` only when a destination is given, and returns `kind`, so a caller can fail with a
// message in one return.
ParseResult Fail(ParseResult kind, std::string* error, const std::string& why) {
    if (error) *error = why;
    return kind;
}

}  // namespace

// Header offsets used here: name at 0 (kNameSize bytes), attributes 32, version 34, three times 36
// to 44, modification number 48, type 60, creator 64, seed 68, next list 72, entry count 76. The
// block offsets at 52 and 56 are read by BlocksOf.
ParseResult ParseHeader(std::span<const std::uint8_t> bytes, Database& out, std::string* error) {
    if (bytes.size() < kHeaderSize)
        return Fail(ParseResult::kDamaged, error,
                    "truncated header (" + std::to_string(bytes.size()) + " of 78 bytes)");
    const auto* nameBytes = bytes.data();
    // The name must end with a zero byte inside its field and must not be empty.
    const auto* nameEnd = std::find(nameBytes, nameBytes + kNameSize, std::uint8_t{0});
    if (nameEnd == nameBytes + kNameSize)
        return Fail(ParseResult::kDamaged, error, "database name not terminated");
    if (nameEnd == nameBytes) return Fail(ParseResult::kDamaged, error, "empty database name");
    Database db;
    db.name.assign(reinterpret_cast<const char*>(nameBytes), reinterpret_cast<const char*>(nameEnd));
    db.attributes = GetBe16(bytes.data() + 32);
    db.version = GetBe16(bytes.data() + 34);
    db.creationTime = GetBe32(bytes.data() + 36);
    db.modificationTime = GetBe32(bytes.data() + 40);
    db.backupTime = GetBe32(bytes.data() + 44);
    db.modificationNumber = GetBe32(bytes.data() + 48);
    db.type = GetBe32(bytes.data() + 60);
    db.creator = GetBe32(bytes.data() + 64);
    db.uniqueIdSeed = GetBe32(bytes.data() + 68);
    // `out` is assigned before the next-list and resource checks. On those two failures the caller
    // still gets the header, while earlier failures leave `out` untouched.
    out = std::move(db);
    if (const std::uint32_t next = GetBe32(bytes.data() + 72); next != 0)
        return Fail(ParseResult::kDamaged, error,
                    "its record list continues in another list (" + std::to_string(next) +
                        "), which a database file cannot hold");
    if (out.attributes & kResourceAttribute)
        return Fail(ParseResult::kUnsupported, error, "resource database");
    return ParseResult::kOk;
}

namespace {

// Every block start in file order: app info, sort info, records. Each ends at the next start.
struct Block {
    std::size_t start;
    const char* what;
};

// `header` must hold at least kHeaderSize bytes.
bool IsResourceDatabase(std::span<const std::uint8_t> header) {
    return GetBe16(header.data() + 32) & kResourceAttribute;
}

std::size_t EntrySize(std::span<const std::uint8_t> header) {
    return IsResourceDatabase(header) ? kResourceEntrySize : kRecordEntrySize;
}

// Offsets are taken as stored and judged only by CheckBlocks. Example: app info and three records,
// no sort info, gives [app, r0, r1, r2] with firstRecord 1.
std::vector<Block> BlocksOf(std::span<const std::uint8_t> bytes, std::size_t count,
                            std::size_t& firstRecord) {
    const std::size_t entrySize = EntrySize(bytes);
    const std::size_t offsetAt = IsResourceDatabase(bytes) ? kResourceOffsetAt : 0;
    std::vector<Block> blocks;
    const std::uint32_t appInfoOffset = GetBe32(bytes.data() + 52);
    const std::uint32_t sortInfoOffset = GetBe32(bytes.data() + 56);
    if (appInfoOffset) blocks.push_back({appInfoOffset, "application-info block"});
    if (sortInfoOffset) blocks.push_back({sortInfoOffset, "sort-info block"});
    firstRecord = blocks.size();
    const char* what = IsResourceDatabase(bytes) ? "resource" : "record";
    for (std::size_t i = 0; i < count; ++i)
        blocks.push_back({GetBe32(bytes.data() + kHeaderSize + i * entrySize + offsetAt), what});
    return blocks;
}

}  // namespace

// With no entries this is just kHeaderSize. `header` must hold the full header.
std::size_t HeaderAndListSize(std::span<const std::uint8_t> header) {
    return kHeaderSize + std::size_t{GetBe16(header.data() + 76)} * EntrySize(header);
}

namespace {

// `bytes` may be only the header and list while `size` is the whole file, so a file can be judged
// before its data is read. Blocks must start inside the file, after the list, not before the block
// before them, and span at most kMaxBlockSize.
ParseResult CheckBlocks(std::span<const std::uint8_t> bytes, std::uint64_t size, std::string* error) {
    if (bytes.size() < kHeaderSize || bytes.size() < HeaderAndListSize(bytes) || size < bytes.size())
        return Fail(ParseResult::kDamaged, error, "truncated record list");
    // Offsets are 32-bit, so a larger file cannot address its data.
    if (size > 0xFFFFFFFFu) return Fail(ParseResult::kDamaged, error, "larger than the format can hold");
    const std::size_t count = GetBe16(bytes.data() + 76);
    const std::size_t dataStart = HeaderAndListSize(bytes);
    std::size_t firstRecordBlock = 0;
    const std::vector<Block> blocks = BlocksOf(bytes, count, firstRecordBlock);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Block& b = blocks[i];
        const std::string which =
            i >= firstRecordBlock ? std::string(b.what) + " " + std::to_string(i - firstRecordBlock) : b.what;
        if (b.start > size)
            return Fail(ParseResult::kDamaged, error, which + " starts past the end of the file");
        if (b.start < dataStart) return Fail(ParseResult::kDamaged, error, which + " overlaps the header");
        if (i > 0 && b.start < blocks[i - 1].start)
            return Fail(ParseResult::kDamaged, error, which + " overlaps the block before it");
        const std::uint64_t end = i + 1 < blocks.size() ? blocks[i + 1].start : size;
        // When the next start is lower, the next iteration reports the overlap. The `end >=
        // b.start` test keeps this subtraction from wrapping.
        if (end >= b.start && end - b.start > kMaxBlockSize)
            return Fail(ParseResult::kDamaged, error, which + " is larger than 65535 bytes");
    }
    // With no blocks at all, trailing bytes beyond kMaxBlockSize count as damage. The first check
    // guarantees size >= dataStart, so the subtraction cannot wrap.
    if (blocks.empty() && size - dataStart > kMaxBlockSize)
        return Fail(ParseResult::kDamaged, error, "file larger than its records");
    return ParseResult::kOk;
}

}  // namespace

ParseResult CheckLayout(std::span<const std::uint8_t> bytes, std::uint64_t size, std::string* error) {
    const ParseResult r = CheckBlocks(bytes, size, error);
    // The prefix is added only when the header is long enough to show the resource bit.
    if (r != ParseResult::kOk && error && bytes.size() >= kHeaderSize && IsResourceDatabase(bytes))
        *error = "resource database: " + *error;
    return r;
}

ParseResult Parse(std::span<const std::uint8_t> bytes, Database& out, std::string* error) {
    Database db;
    const ParseResult header = ParseHeader(bytes, db, error);
    if (header == ParseResult::kDamaged) return header;
    const std::size_t size = bytes.size();
    const std::size_t count = GetBe16(bytes.data() + 76);
    const bool resources = header == ParseResult::kUnsupported;
    // Checked before CheckLayout so the message can give the entry count.
    if (HeaderAndListSize(bytes) > size)
        return Fail(ParseResult::kDamaged, error,
                    (resources ? "resource database: truncated resource list (" : "truncated record list (") +
                        std::to_string(count) + (resources ? " resources)" : " records)"));
    if (ParseResult r = CheckLayout(bytes, size, error); r != ParseResult::kOk) return r;
    if (resources) {
        // Read as what it is: its resource list holds together; it is listed, never opened.
        out = std::move(db);
        return Fail(ParseResult::kUnsupported, error, "resource database");
    }
    std::size_t firstRecordBlock = 0;
    const std::vector<Block> blocks = BlocksOf(bytes, count, firstRecordBlock);
    const std::uint32_t appInfoOffset = GetBe32(bytes.data() + 52);
    const std::uint32_t sortInfoOffset = GetBe32(bytes.data() + 56);
    // CheckLayout has proved every start lies within `size` and in ascending order, so each copy
    // runs from its start to the next start, or to the end of the file.
    auto blockBytes = [&](std::size_t i) {
        const std::size_t end = i + 1 < blocks.size() ? blocks[i + 1].start : size;
        return std::vector<std::uint8_t>(bytes.begin() + blocks[i].start, bytes.begin() + end);
    };
    std::size_t next = 0;
    // `next` walks the blocks in the order BlocksOf built them: app info, sort info, then records.
    if (appInfoOffset) {
        db.appInfo = blockBytes(next++);
        // A stored offset followed at once by the next block gives an empty block, which is
        // recorded as absent.
        db.hasAppInfo = !db.appInfo.empty();
    }
    if (sortInfoOffset) {
        db.sortInfo = blockBytes(next++);
        db.hasSortInfo = !db.sortInfo.empty();
    }
    db.records.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Resource databases have already returned, so only record entries are read. A record
        // entry's byte 4 holds the flags in its high nibble and the category in its low nibble. A
        // 3-byte id follows at byte 5.
        const std::size_t entry = kHeaderSize + i * kRecordEntrySize;
        Record r;
        r.attributes = bytes[entry + 4] & 0xF0;
        r.category = bytes[entry + 4] & 0x0F;
        r.uniqueId = GetBe24(bytes.data() + entry + 5);
        r.data = blockBytes(next++);
        db.records.push_back(std::move(r));
    }
    // Ids must be unique and not 0 for read-by-id to work; renumber the ones that are not.
    std::set<std::uint32_t> seen;
    std::vector<std::size_t> renumber;
    for (std::size_t i = 0; i < db.records.size(); ++i) {
        if (db.records[i].uniqueId == 0 || !seen.insert(db.records[i].uniqueId).second) renumber.push_back(i);
    }
    // Example: ids [5,5,0] with seed 5. Record 1 gets 6 (5 is taken), record 2 gets 7, and the
    // seed ends at 8. The first holder of an id keeps it, and candidates wrap from kMaxUniqueId to
    // 1, skipping 0.
    std::uint32_t candidate = db.uniqueIdSeed & kMaxUniqueId;
    for (std::size_t i : renumber) {
        while (candidate == 0 || seen.count(candidate))
            candidate = candidate >= kMaxUniqueId ? 1 : candidate + 1;
        db.records[i].uniqueId = candidate;
        seen.insert(candidate);
        db.uniqueIdSeed = candidate >= kMaxUniqueId ? 1 : candidate + 1;
    }
    out = std::move(db);
    return ParseResult::kOk;
}

// Writes the layout Parse reads: header, record list, a two-byte gap, app info, sort info, then
// record data back to back. Every offset is summed from the sizes of what is written before it.
std::vector<std::uint8_t> Serialize(const Database& db) {
    // A block is written only when flagged and non-empty. Otherwise its header offset is 0.
    const bool appInfo = db.hasAppInfo && !db.appInfo.empty();
    const bool sortInfo = db.hasSortInfo && !db.sortInfo.empty();
    std::vector<std::uint8_t> out;
    std::size_t total =
        kHeaderSize + db.records.size() * kRecordEntrySize + 2 + db.appInfo.size() + db.sortInfo.size();
    for (const Record& r : db.records) total += r.data.size();
    out.reserve(total);

    // The name is cut to kNameSize-1 bytes and zero-padded, so a terminator is always left for
    // ParseHeader.
    std::string name = db.name.substr(0, kNameSize - 1);
    out.insert(out.end(), name.begin(), name.end());
    out.resize(kNameSize, 0);
    AppendBe16(out, db.attributes);
    AppendBe16(out, db.version);
    AppendBe32(out, db.creationTime);
    AppendBe32(out, db.modificationTime);
    AppendBe32(out, db.backupTime);
    AppendBe32(out, db.modificationNumber);
    // Example: two records and no info blocks. The first record's offset is kHeaderSize +
    // 2*kRecordEntrySize + 2, and the second adds the size of the first record's data.
    std::uint32_t offset = static_cast<std::uint32_t>(kHeaderSize + db.records.size() * kRecordEntrySize + 2);
    AppendBe32(out, appInfo ? offset : 0);
    if (appInfo) offset += static_cast<std::uint32_t>(db.appInfo.size());
    AppendBe32(out, sortInfo ? offset : 0);
    if (sortInfo) offset += static_cast<std::uint32_t>(db.sortInfo.size());
    AppendBe32(out, db.type);
    AppendBe32(out, db.creator);
    AppendBe32(out, db.uniqueIdSeed);
    AppendBe32(out, 0);  // next record list
    AppendBe16(out, static_cast<std::uint16_t>(db.records.size()));
    for (const Record& r : db.records) {
        AppendBe32(out, offset);
        out.push_back(static_cast<std::uint8_t>((r.attributes & 0xF0) | (r.category & 0x0F)));
        AppendBe24(out, r.uniqueId);
        offset += static_cast<std::uint32_t>(r.data.size());
    }
    // These two bytes are the +2 counted in `offset` above.
    AppendBe16(out, 0);  // gap
    if (appInfo) out.insert(out.end(), db.appInfo.begin(), db.appInfo.end());
    if (sortInfo) out.insert(out.end(), db.sortInfo.begin(), db.sortInfo.end());
    for (const Record& r : db.records) out.insert(out.end(), r.data.begin(), r.data.end());
    return out;
}

// Local wall-clock seconds: Unix time plus the local UTC offset (tm_gmtoff, which includes
// daylight saving when in effect), plus the epoch difference, cut to 32 bits.
std::uint32_t HandheldSecondsNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(now) + local.tm_gmtoff +
                                      kSecondsFrom1904To1970);
}

}  // namespace hhs::pdb
