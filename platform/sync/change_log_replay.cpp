// Replaying a change log on the database file as it is now: applied in order when the file is the
// version the log follows, merged change by change when the handheld side wrote it since (rules
// in change_log.h).
#include <algorithm>
#include <unordered_map>

#include "change_log.h"
#include "change_log_read.h"

namespace hhs::pdb {
namespace {

bool Holds(const Record& record, const Change& change) {
    return record.attributes == change.attributes && record.category == change.category &&
           record.data == change.data;
}

// The whole entries of format 2 merged into `db` from entry `first` on.
void Merge(const ParsedLog& log, std::size_t first, Database& db, ReplayOutcome& out) {
    RecordIndex index(db);
    // The entries of each record id, so a record that holds what a later change wrote is known
    // as already changed (a log folded in whole whose removal was cut off).
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> entriesOf;
    for (std::size_t i = first; i < log.entries.size(); ++i)
        if (log.entries[i].change.kind == ChangeKind::kRecordWritten)
            entriesOf[log.entries[i].change.recordId].push_back(i);
    std::vector<std::size_t> blockEntries;  // the application-info entries, for the same check
    for (std::size_t i = first; i < log.entries.size(); ++i)
        if (log.entries[i].change.kind == ChangeKind::kAppInfoWritten) blockEntries.push_back(i);
    std::unordered_map<std::uint32_t, std::uint32_t> movedTo;  // new records given a fresh id
    auto countChanges = [&](std::size_t from) {
        std::size_t n = 0;
        for (std::size_t i = from; i < log.entries.size(); ++i)
            n += log.entries[i].change.kind != ChangeKind::kStored ? 1 : 0;
        return n;
    };
    for (std::size_t i = first; i < log.entries.size(); ++i) {
        const Change& logged = log.entries[i].change;
        switch (logged.kind) {
            case ChangeKind::kStored:
                break;
            case ChangeKind::kRecordWritten: {
                Change change = logged;
                if (auto moved = movedTo.find(logged.recordId); moved != movedTo.end())
                    change.recordId = moved->second;
                if (!out.sameVersion) change.uniqueIdSeed = std::max(db.uniqueIdSeed, logged.uniqueIdSeed);
                const std::ptrdiff_t at = index.PositionOfId(change.recordId);
                const Record* now = at >= 0 ? &db.records[static_cast<std::size_t>(at)] : nullptr;
                const Before found = now ? Before{true, RecordChecksum(*now)} : Before{};
                auto heldLater = [&] {
                    const auto& later = entriesOf[logged.recordId];
                    return std::any_of(later.begin(), later.end(), [&](std::size_t j) {
                        return j >= i && Holds(*now, log.entries[j].change);
                    });
                };
                if (found == logged.before) {
                    if (ApplyChange(db, index, change))
                        ++out.applied;
                    else
                        ++out.unfit;
                } else if (now && heldLater()) {
                    ++out.alreadyHeld;
                } else if (!now && logged.before.present && (logged.attributes & 0x80)) {
                    ++out.alreadyHeld;  // removed on the handheld, marked deleted here: gone either way
                } else if (now && !logged.before.present) {
                    // A record added here whose id the handheld side gave to one of its own.
                    change.recordId = TakeUniqueId(db, index);
                    change.uniqueIdSeed = db.uniqueIdSeed;
                    if (change.recordId != 0 && ApplyChange(db, index, change)) {
                        movedTo[logged.recordId] = change.recordId;
                        ++out.applied;
                    } else {
                        ++out.unfit;
                    }
                } else {
                    ++out.changedSince;
                }
                break;
            }
            case ChangeKind::kAppInfoWritten: {
                const bool present = db.hasAppInfo && !db.appInfo.empty();
                const Before found = present ? Before{true, BlockChecksum(db.appInfo)} : Before{};
                if (found == logged.before) {
                    if (ApplyChange(db, index, logged))
                        ++out.applied;
                    else
                        ++out.unfit;
                } else if (std::any_of(blockEntries.begin(), blockEntries.end(), [&](std::size_t j) {
                               return j >= i && (present ? db.appInfo : std::vector<std::uint8_t>{}) ==
                                                    log.entries[j].change.data;
                           })) {
                    ++out.alreadyHeld;  // this block or one a later change wrote over it
                } else {
                    ++out.changedSince;
                }
                break;
            }
            case ChangeKind::kAllRecordsDeleted:
                if (RecordListChecksum(db) == logged.before.checksum) {
                    ApplyChange(db, index, logged);
                    ++out.applied;
                } else if (db.records.empty()) {
                    ++out.alreadyHeld;
                } else {
                    // What follows was made on the emptied database: none of it can be merged.
                    out.afterRefusedRemoval = countChanges(i);
                    return;
                }
                break;
        }
    }
}

// Format 1: in order, on the version its header names only.
void ReplayV1(const ParsedLog& log, Database& db, ReplayOutcome& out) {
    if (!out.sameVersion) {
        out.otherVersion = log.entries.size();
        return;
    }
    RecordIndex index(db);
    for (std::size_t i = 0; i < log.entries.size(); ++i) {
        if (!ApplyChange(db, index, log.entries[i].change)) {
            out.unfit = log.entries.size() - i;
            return;
        }
        ++out.applied;
    }
}

ReplayOutcome OutcomeOf(const ParsedLog& log) {
    ReplayOutcome out;
    out.header = log.header;
    out.format = log.format;
    out.databaseName = log.name;
    out.nextSequence = log.nextSequence;
    out.damaged = log.damaged;
    out.cutShort = log.cutShort;
    return out;
}

std::size_t ChangesIn(const ParsedLog& log) {
    return static_cast<std::size_t>(std::count_if(log.entries.begin(), log.entries.end(), [](const auto& e) {
        return e.change.kind != ChangeKind::kStored;
    }));
}

}  // namespace

ReplayOutcome ReplayChangeLog(std::span<const std::uint8_t> bytes, Database& db) {
    const ParsedLog log = ReadChangeLog(bytes);
    ReplayOutcome out = OutcomeOf(log);
    if (log.header != LogHeader::kWhole) {
        out.otherVersion = ChangesIn(log);
        return out;
    }
    out.sameVersion = log.base == VersionOf(db);
    if (log.format == 1) {
        ReplayV1(log, db, out);
        return out;
    }
    // Entries before the last kStored entry naming this file are in the file already.
    std::size_t first = 0;
    for (std::size_t i = log.entries.size(); i-- > 0;) {
        const ParsedEntry& e = log.entries[i];
        if (e.change.kind == ChangeKind::kStored && e.storedChecked && e.stored == VersionOf(db) &&
            e.storedChecksum == FoldedChecksum(db)) {
            out.folded = true;
            first = i + 1;
            // The whole write held every change before it, also those lost from the log since.
            out.damaged = log.damagedTail;
            for (std::size_t j = first; j < log.entries.size(); ++j) out.damaged += log.entries[j].lostBefore;
            break;
        }
    }
    Merge(log, first, db, out);
    return out;
}

ReplayOutcome CountChangeLog(std::span<const std::uint8_t> bytes) {
    const ParsedLog log = ReadChangeLog(bytes);
    ReplayOutcome out = OutcomeOf(log);
    out.otherVersion = ChangesIn(log);
    return out;
}

}  // namespace hhs::pdb
