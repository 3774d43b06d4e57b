// The change log's byte format and the application of one change (layout in change_log.h).
#include "change_log.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "hhs/byte_order.h"
#include "hhs/crc32.h"

namespace hhs::pdb {
namespace {

constexpr char kMagic[8] = {'H', 'H', 'S', 'C', 'H', 'G', '0', '1'};
constexpr std::size_t kRecordFieldsSize = 1 + 4 + 1 + 1 + 4;  // kind, id, attributes, category, seed

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
    return hhs::Crc32(bytes.data(), bytes.size());
}

// The change an entry body holds; false when the body is not a change of a known kind.
bool DecodeBody(std::span<const std::uint8_t> body, Change& change) {
    change = {};
    switch (static_cast<ChangeKind>(body[0])) {
        case ChangeKind::kRecordWritten:
            if (body.size() < kRecordFieldsSize) return false;
            change.kind = ChangeKind::kRecordWritten;
            change.recordId = GetBe32(body.data() + 1);
            change.attributes = body[5];
            change.category = body[6];
            change.uniqueIdSeed = GetBe32(body.data() + 7);
            change.data.assign(body.begin() + kRecordFieldsSize, body.end());
            return true;
        case ChangeKind::kAppInfoWritten:
            change.kind = ChangeKind::kAppInfoWritten;
            change.data.assign(body.begin() + 1, body.end());
            return true;
        case ChangeKind::kAllRecordsDeleted:
            change.kind = ChangeKind::kAllRecordsDeleted;
            return body.size() == 1;
    }
    return false;
}

}  // namespace

bool CanApplyChange(const Database& db, const RecordIndex& index, const Change& change) {
    switch (change.kind) {
        case ChangeKind::kRecordWritten:
            return change.recordId != 0 && change.recordId <= kMaxUniqueId && change.category <= 15 &&
                   !(change.attributes & 0x0F) && change.data.size() <= kMaxBlockSize &&
                   (db.records.size() < 0xFFFF || index.PositionOfId(change.recordId) >= 0);
        case ChangeKind::kAppInfoWritten:
            return change.data.size() <= kMaxBlockSize;
        case ChangeKind::kAllRecordsDeleted:
            return true;
    }
    return false;
}

bool ApplyChange(Database& db, RecordIndex& index, const Change& change) {
    if (!CanApplyChange(db, index, change)) return false;
    switch (change.kind) {
        case ChangeKind::kRecordWritten: {
            const std::ptrdiff_t at = index.PositionOfId(change.recordId);
            Record& target = at >= 0 ? db.records[static_cast<std::size_t>(at)] : db.records.emplace_back();
            target.uniqueId = change.recordId;
            target.attributes = change.attributes;
            target.category = change.category;
            target.data = change.data;
            db.uniqueIdSeed = change.uniqueIdSeed;
            if (at >= 0)
                index.Remarked(static_cast<std::size_t>(at), target.attributes);
            else
                index.Appended(target);
            break;
        }
        case ChangeKind::kAppInfoWritten:
            db.appInfo = change.data;
            db.hasAppInfo = !change.data.empty();
            break;
        case ChangeKind::kAllRecordsDeleted:
            db.records.clear();
            index.Clear();
            break;
    }
    return true;
}

std::vector<std::uint8_t> EncodeChangeLogHeader(const Database& base) {
    std::vector<std::uint8_t> out(kMagic, kMagic + sizeof kMagic);
    AppendBe32(out, base.modificationNumber);
    AppendBe32(out, base.modificationTime);
    AppendBe32(out, base.creationTime);
    AppendBe32(out, Crc32(out));
    return out;
}

void AppendChangeEntry(std::vector<std::uint8_t>& out, const Change& change) {
    const std::size_t start = out.size();
    const std::size_t fields = change.kind == ChangeKind::kRecordWritten ? kRecordFieldsSize : 1;
    AppendBe32(out, static_cast<std::uint32_t>(fields + change.data.size()));
    out.push_back(static_cast<std::uint8_t>(change.kind));
    if (change.kind == ChangeKind::kRecordWritten) {
        AppendBe32(out, change.recordId);
        out.push_back(change.attributes);
        out.push_back(change.category);
        AppendBe32(out, change.uniqueIdSeed);
    }
    out.insert(out.end(), change.data.begin(), change.data.end());
    AppendBe32(out, Crc32(std::span(out).subspan(start)));
}

ReplayOutcome ReplayChangeLog(std::span<const std::uint8_t> bytes, Database& db) {
    ReplayOutcome outcome;
    if (bytes.size() < kChangeLogHeaderSize) return outcome;
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0 ||
        GetBe32(bytes.data() + 20) != Crc32(bytes.first(20)) ||
        GetBe32(bytes.data() + 8) != db.modificationNumber ||
        GetBe32(bytes.data() + 12) != db.modificationTime || GetBe32(bytes.data() + 16) != db.creationTime)
        return outcome;
    outcome.matches = true;
    std::size_t at = kChangeLogHeaderSize;
    outcome.validEnd = at;
    Change change;
    RecordIndex index(db);
    while (bytes.size() - at >= 4) {
        const std::uint32_t bodySize = GetBe32(bytes.data() + at);
        if (bodySize == 0 || bodySize > kMaxEntryBody || bytes.size() - at - 4 < std::size_t{bodySize} + 4)
            break;
        const auto entry = bytes.subspan(at, 4 + bodySize);
        if (GetBe32(bytes.data() + at + 4 + bodySize) != Crc32(entry)) break;
        if (!DecodeBody(entry.subspan(4), change) || !ApplyChange(db, index, change)) break;
        at += 4 + bodySize + 4;
        outcome.validEnd = at;
        ++outcome.applied;
    }
    return outcome;
}

}  // namespace hhs::pdb
