// The change log's byte format and the application of one change (layout in change_log.h).
#include "change_log.h"

#include <algorithm>
#include <cstring>

#include "change_log_read.h"
#include "hhs/byte_order.h"
#include "hhs/crc32.h"

namespace hhs::pdb {
namespace {

// Passes `previous` on as the starting value, so calls can be chained over several pieces:
// RecordChecksum runs it over the two field bytes and then feeds that result in for the data.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t previous = 0) {
    return hhs::Crc32(bytes.data(), bytes.size(), previous);
}

// Always writes 5 bytes: the presence byte, then the checksum, or 0 when absent whatever
// `before.checksum` holds, so an absent "before" always encodes the same way.
void AppendBefore(std::vector<std::uint8_t>& out, const Before& before) {
    out.push_back(before.present ? 1 : 0);
    AppendBe32(out, before.present ? before.checksum : 0);
}

// Writes 12 bytes in the order number, time, creation time, the same order the header (offsets
// 8..19) and the kStored body use.
void AppendVersion(std::vector<std::uint8_t>& out, const FileVersion& version) {
    AppendBe32(out, version.modificationNumber);
    AppendBe32(out, version.modificationTime);
    AppendBe32(out, version.creationTime);
}

}  // namespace

FileVersion VersionOf(const Database& db) {
    return {db.modificationNumber, db.modificationTime, db.creationTime};
}

// Only the 0xF0 attribute bits and the low 4 category bits count, so two records differing only in
// the low attribute bits checksum alike. The id is left out here, unlike in RecordListChecksum.
std::uint32_t RecordChecksum(const Record& record) {
    const std::uint8_t fields[2] = {static_cast<std::uint8_t>(record.attributes & 0xF0),
                                    static_cast<std::uint8_t>(record.category & 0x0F)};
    return Crc32(record.data, Crc32(fields));
}

std::uint32_t BlockChecksum(std::span<const std::uint8_t> block) {
    return Crc32(block);
}

// Chains one CRC over every record in list order: 3-byte id, masked attributes, category, 4-byte
// data size, then the data. The size field keeps record boundaries in the sum. An empty list gives
// 0, and reordering the records changes the result.
std::uint32_t RecordListChecksum(const Database& db) {
    std::uint32_t crc = 0;
    for (const Record& r : db.records) {
        std::vector<std::uint8_t> fields;
        AppendBe24(fields, r.uniqueId);
        fields.push_back(static_cast<std::uint8_t>(r.attributes & 0xF0));
        fields.push_back(static_cast<std::uint8_t>(r.category & 0x0F));
        AppendBe32(fields, static_cast<std::uint32_t>(r.data.size()));
        crc = Crc32(r.data, Crc32(fields, crc));
    }
    return crc;
}

std::uint32_t FoldedChecksum(const Database& db) {
    std::vector<std::uint8_t> fields;
    AppendBe32(fields, RecordListChecksum(db));
    // A block that is flagged but empty counts as no block. For example, with no records and no
    // block this is the CRC of the five zero bytes 00 00 00 00 00.
    const bool block = db.hasAppInfo && !db.appInfo.empty();
    fields.push_back(block ? 1 : 0);
    return block ? Crc32(db.appInfo, Crc32(fields)) : Crc32(fields);
}

Before BeforeOf(const Database& db, const RecordIndex& index, const Change& change) {
    switch (change.kind) {
        case ChangeKind::kRecordWritten: {
            const std::ptrdiff_t at = index.PositionOfId(change.recordId);
            // An id not in the index means the change adds the record: presence false and checksum
            // 0.
            if (at < 0) return {};
            return {true, RecordChecksum(db.records[static_cast<std::size_t>(at)])};
        }
        case ChangeKind::kAppInfoWritten:
            // An empty block counts as absent, matching ApplyChange, which clears hasAppInfo for
            // empty data.
            if (!db.hasAppInfo || db.appInfo.empty()) return {};
            return {true, BlockChecksum(db.appInfo)};
        case ChangeKind::kAllRecordsDeleted:
            // Always marked present; the entry stores only this checksum.
            return {true, RecordListChecksum(db)};
        case ChangeKind::kStored:
            break;
    }
    return {};
}

bool CanApplyChange(const Database& db, const RecordIndex& index, const Change& change) {
    switch (change.kind) {
        case ChangeKind::kRecordWritten:
            // Once the list holds 0xFFFF records, only rewrites of ids already in the index pass.
            // A kStored change falls to false, so ApplyChange never accepts it.
            return change.recordId != 0 && change.recordId <= kMaxUniqueId && change.category <= 15 &&
                   !(change.attributes & 0x0F) && change.data.size() <= kMaxBlockSize &&
                   (db.records.size() < 0xFFFF || index.PositionOfId(change.recordId) >= 0);
        case ChangeKind::kAppInfoWritten:
            return change.data.size() <= kMaxBlockSize;
        case ChangeKind::kAllRecordsDeleted:
            return true;
        case ChangeKind::kStored:
            break;
    }
    return false;
}

bool ApplyChange(Database& db, RecordIndex& index, const Change& change) {
    // Checking first keeps `db` and `index` untouched on refusal.
    if (!CanApplyChange(db, index, change)) return false;
    switch (change.kind) {
        case ChangeKind::kRecordWritten: {
            const std::ptrdiff_t at = index.PositionOfId(change.recordId);
            // An unknown id appends a new record at the end of the list.
            Record& target = at >= 0 ? db.records[static_cast<std::size_t>(at)] : db.records.emplace_back();
            target.uniqueId = change.recordId;
            target.attributes = change.attributes;
            target.category = change.category;
            target.data = change.data;
            db.uniqueIdSeed = change.uniqueIdSeed;
            // The index is updated only after `target` is filled in, because Appended takes the
            // finished record and Remarked takes its new attributes.
            if (at >= 0)
                index.Remarked(static_cast<std::size_t>(at), target.attributes);
            else
                index.Appended(target);
            break;
        }
        case ChangeKind::kAppInfoWritten:
            db.appInfo = change.data;
            // Empty data removes the block rather than storing an empty one.
            db.hasAppInfo = !change.data.empty();
            break;
        case ChangeKind::kAllRecordsDeleted:
            db.records.clear();
            index.Clear();
            break;
        case ChangeKind::kStored:
            break;
    }
    return true;
}

std::vector<std::uint8_t> EncodeChangeLogHeader(const Database& base) {
    std::vector<std::uint8_t> out(kChangeLogMagic, kChangeLogMagic + kMagicSize);
    AppendVersion(out, VersionOf(base));
    // Truncating to kNameSize - 1 always leaves at least one zero byte in the 32-byte name field.
    const std::string name = base.name.substr(0, kNameSize - 1);
    out.insert(out.end(), name.begin(), name.end());
    out.resize(kHeaderNameAt + kNameSize, 0);
    // The CRC covers every byte before it, from the magic through the zero-filled name.
    AppendBe32(out, Crc32(out));
    return out;
}

void AppendChangeEntry(std::vector<std::uint8_t>& out, std::uint32_t sequence, const Change& change) {
    const std::size_t start = out.size();
    out.insert(out.end(), kEntryMark, kEntryMark + sizeof kEntryMark);
    AppendBe32(out, sequence);
    // A placeholder so the body can be written first. The size field sits just before `body`,
    // which is why it is patched at `body - 4`.
    AppendBe32(out, 0);  // body size, set below
    const std::size_t body = out.size();
    out.push_back(static_cast<std::uint8_t>(change.kind));
    switch (change.kind) {
        case ChangeKind::kRecordWritten:
            AppendBe32(out, change.recordId);
            out.push_back(change.attributes);
            out.push_back(change.category);
            AppendBe32(out, change.uniqueIdSeed);
            AppendBefore(out, change.before);
            out.insert(out.end(), change.data.begin(), change.data.end());
            break;
        case ChangeKind::kAppInfoWritten:
            AppendBefore(out, change.before);
            out.insert(out.end(), change.data.begin(), change.data.end());
            break;
        case ChangeKind::kAllRecordsDeleted:
            // No presence byte here: this body is the 4-byte checksum alone, as the format gives
            // it.
            AppendBe32(out, change.before.checksum);
            break;
        // Through this function a kStored change gets a body of its kind byte alone;
        // AppendStoredEntry writes the full kStored body.
        case ChangeKind::kStored:
            break;
    }
    PutBe32(out.data() + body - 4, static_cast<std::uint32_t>(out.size() - body));
    // The CRC covers the whole entry from its mark, so damage to the prefix is caught as well as
    // damage to the body.
    AppendBe32(out, Crc32(std::span(out).subspan(start)));
}

void AppendStoredEntry(std::vector<std::uint8_t>& out, std::uint32_t sequence, const Database& next) {
    const std::size_t start = out.size();
    out.insert(out.end(), kEntryMark, kEntryMark + sizeof kEntryMark);
    AppendBe32(out, sequence);
    // The size is written up front because this body is fixed. kStoredBodySize must equal the
    // bytes appended below: 1 kind, 12 version and 4 checksum.
    AppendBe32(out, static_cast<std::uint32_t>(kStoredBodySize));
    out.push_back(static_cast<std::uint8_t>(ChangeKind::kStored));
    AppendVersion(out, VersionOf(next));
    AppendBe32(out, FoldedChecksum(next));
    AppendBe32(out, Crc32(std::span(out).subspan(start)));
}

}  // namespace hhs::pdb
