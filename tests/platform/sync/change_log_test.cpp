// The change log's format: a replay gives the database the changes made to it, of every kind; a
// log cut or damaged anywhere gives every change outside the damaged part that can still be
// checked, and counts the rest; a log whose file the handheld side wrote since is merged change by
// change, the handheld's changes winning; a log of the older format still applies to its version.
#include "change_log.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "change_log_v1.h"
#include "hhs/crc32.h"
#include "readable_test_name.h"

namespace pdb = hhs::pdb;

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

pdb::Database Base() {
    pdb::Database db;
    db.name = "Memo";
    db.modificationNumber = 7;
    db.modificationTime = 0xC0A4E747;
    db.creationTime = 0xC0A40000;
    db.uniqueIdSeed = 3;
    db.records.push_back({0x40, 1, 1, Bytes("first")});
    db.records.push_back({0x00, 2, 2, Bytes("second")});
    return db;
}

pdb::Change Record(std::uint32_t id, std::uint8_t attributes, std::uint8_t category, const std::string& data,
                   std::uint32_t seed) {
    return {pdb::ChangeKind::kRecordWritten, id, attributes, category, seed, Bytes(data), {}};
}

pdb::Change AppInfo(const std::string& data) {
    pdb::Change change;
    change.kind = pdb::ChangeKind::kAppInfoWritten;
    change.data = Bytes(data);
    return change;
}

pdb::Change AllDeleted() {
    pdb::Change change;
    change.kind = pdb::ChangeKind::kAllRecordsDeleted;
    return change;
}

// One change of every kind, in an order where each one matters for the next.
std::vector<pdb::Change> EveryKind() {
    return {
        Record(3, 0x40, 5, "added", 4),               // a new record at the end
        Record(1, 0x00, 1, "first", 4),               // re-marked: the dirty mark cleared
        Record(2, 0x40, 9, "rewritten in place", 4),  // rewritten: keeps its place
        Record(3, 0x80, 5, "added", 4),               // marked deleted
        AppInfo("categories"),                        // block written
        AppInfo(""),                                  // block removed
        AppInfo("again"),
        AllDeleted(),
        Record(4, 0x40, 0, "", 5),  // an empty record after every record was deleted
        Record(9, 0x10, 15, std::string(pdb::kMaxBlockSize, 'x'), 10),  // the largest record, secret
    };
}

struct Logged {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> entryEnds;  // offset after each entry
};

// The log the live calls write for `changes` made to `base`: each entry with what it found.
Logged LogOf(const pdb::Database& base, const std::vector<pdb::Change>& changes) {
    Logged log{pdb::EncodeChangeLogHeader(base), {}};
    pdb::Database db = base;
    pdb::RecordIndex index(db);
    std::uint32_t sequence = 0;
    for (pdb::Change change : changes) {
        change.before = pdb::BeforeOf(db, index, change);
        pdb::AppendChangeEntry(log.bytes, sequence++, change);
        pdb::ApplyChange(db, index, change);
        log.entryEnds.push_back(log.bytes.size());
    }
    return log;
}

// `base` with the changes of EveryKind() whose indexes are in `which` applied directly.
pdb::Database Applied(const std::set<std::size_t>& which) {
    pdb::Database db = Base();
    pdb::RecordIndex index(db);
    const auto changes = EveryKind();
    for (std::size_t i : which) EXPECT_TRUE(pdb::ApplyChange(db, index, changes[i])) << i;
    return db;
}

std::set<std::size_t> FirstOf(std::size_t count) {
    std::set<std::size_t> which;
    for (std::size_t i = 0; i < count; ++i) which.insert(i);
    return which;
}

TEST(ChangeLog, ReplayGivesTheDatabaseEveryKindOfChange) {
    const Logged log = LogOf(Base(), EveryKind());
    pdb::Database db = Base();
    const pdb::ReplayOutcome outcome = pdb::ReplayChangeLog(log.bytes, db);
    EXPECT_EQ(outcome.header, pdb::LogHeader::kWhole);
    EXPECT_EQ(outcome.format, 2);
    EXPECT_EQ(outcome.databaseName, "Memo");
    EXPECT_TRUE(outcome.sameVersion);
    EXPECT_EQ(outcome.applied, EveryKind().size());
    EXPECT_EQ(outcome.NotApplied(), 0u);
    EXPECT_EQ(outcome.nextSequence, EveryKind().size());
    EXPECT_EQ(db, Applied(FirstOf(EveryKind().size())));
    ASSERT_EQ(db.records.size(), 2u);
    EXPECT_EQ(db.records[1].data.size(), pdb::kMaxBlockSize);
    EXPECT_EQ(db.uniqueIdSeed, 10u);
    EXPECT_TRUE(db.hasAppInfo);

    // Before the delete-all: the order, the places and the marks of every record.
    const pdb::Database before = Applied(FirstOf(4));
    ASSERT_EQ(before.records.size(), 3u);
    EXPECT_EQ(before.records[0], (pdb::Record{0x00, 1, 1, Bytes("first")}));
    EXPECT_EQ(before.records[1], (pdb::Record{0x40, 9, 2, Bytes("rewritten in place")}));
    EXPECT_EQ(before.records[2], (pdb::Record{0x80, 5, 3, Bytes("added")}));
}

TEST(ChangeLog, AChangeThatDoesNotFitIsCountedAndTheOthersApply) {
    for (const pdb::Change& bad :
         {Record(0, 0x40, 0, "id 0", 1), Record(0x1000000, 0x40, 0, "25 bits", 1),
          Record(5, 0x41, 0, "low attribute bits", 1), Record(5, 0x40, 16, "category 16", 1)}) {
        const Logged log =
            LogOf(Base(), {Record(3, 0x40, 0, "kept", 4), bad, Record(4, 0x40, 0, "after", 5)});
        pdb::Database db = Base();
        const pdb::ReplayOutcome outcome = pdb::ReplayChangeLog(log.bytes, db);
        EXPECT_EQ(outcome.applied, 2u);
        EXPECT_EQ(outcome.unfit, 1u);
        EXPECT_EQ(db.records.size(), 4u);
    }
    pdb::Database full = Base();
    full.records.resize(0xFFFF);
    pdb::RecordIndex index(full);
    EXPECT_FALSE(pdb::ApplyChange(full, index, Record(0xFFFFFF, 0x40, 0, "record 65536", 1)));
    EXPECT_EQ(full.records.size(), 0xFFFFu);
}

// ---- Cut and damaged logs ---------------------------------------------------------------------

struct Cut {
    std::string what;
    // From the log and the end offsets of its entries: its bytes as left after the crash.
    std::vector<std::uint8_t> (*damage)(const Logged&);
    pdb::LogHeader header;
    std::set<std::size_t> applied;  // the changes of EveryKind() that must be in the database
    std::size_t damaged;
    bool cutShort;
    std::size_t afterRefusedRemoval = 0;
    std::size_t otherVersion = 0;
};

std::vector<std::uint8_t> CutAt(const Logged& log, std::size_t size) {
    return {log.bytes.begin(), log.bytes.begin() + static_cast<std::ptrdiff_t>(size)};
}

std::vector<std::uint8_t> Flipped(const Logged& log, std::size_t at) {
    std::vector<std::uint8_t> bytes = log.bytes;
    bytes[at] ^= 0x20;
    return bytes;
}

// The start of entry `i` (0-based).
std::size_t EntryStart(const Logged& log, std::size_t i) {
    return i == 0 ? pdb::kChangeLogHeaderSize : log.entryEnds[i - 1];
}

constexpr std::size_t kLast = 9;  // index of the last entry of EveryKind()

class ChangeLogCut : public ::testing::TestWithParam<Cut> {};

TEST_P(ChangeLogCut, AppliesWhatCanBeCheckedAndCountsTheRest) {
    const Cut& c = GetParam();
    const Logged log = LogOf(Base(), EveryKind());
    const std::vector<std::uint8_t> bytes = c.damage(log);
    pdb::Database db = Base();
    const pdb::ReplayOutcome outcome = pdb::ReplayChangeLog(bytes, db);
    EXPECT_EQ(outcome.header, c.header);
    EXPECT_EQ(outcome.applied + outcome.alreadyHeld, c.applied.size());
    EXPECT_EQ(outcome.damaged, c.damaged);
    EXPECT_EQ(outcome.cutShort, c.cutShort);
    EXPECT_EQ(outcome.afterRefusedRemoval, c.afterRefusedRemoval);
    EXPECT_EQ(outcome.otherVersion, c.otherVersion);
    EXPECT_EQ(outcome.changedSince + outcome.unfit, 0u);
    EXPECT_EQ(db, Applied(c.applied));
}

// Every change but those of the damaged entry `lost`, and those the refused removal ends.
std::set<std::size_t> AllBut(std::size_t lost, std::size_t from = kLast + 1) {
    std::set<std::size_t> which;
    for (std::size_t i = 0; i < from && i <= kLast; ++i)
        if (i != lost) which.insert(i);
    return which;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChangeLogCut,
    ::testing::Values(
        Cut{"empty file", [](const Logged& l) { return CutAt(l, 0); }, pdb::LogHeader::kCut, {}, 0, false},
        Cut{"inside the header", [](const Logged& l) { return CutAt(l, 13); }, pdb::LogHeader::kCut, {}, 0, true},
        Cut{"header only", [](const Logged& l) { return CutAt(l, pdb::kChangeLogHeaderSize); },
            pdb::LogHeader::kWhole, {}, 0, false},
        Cut{"damaged header", [](const Logged& l) { return Flipped(l, 3); }, pdb::LogHeader::kDamaged, {}, 0,
            false, 0, kLast + 1},
        Cut{"damaged name in the header", [](const Logged& l) { return Flipped(l, 22); },
            pdb::LogHeader::kDamaged, {}, 0, false, 0, kLast + 1},
        Cut{"inside the first entry's mark", [](const Logged& l) { return CutAt(l, pdb::kChangeLogHeaderSize + 2); },
            pdb::LogHeader::kWhole, {}, 0, true},
        Cut{"after the first entry", [](const Logged& l) { return CutAt(l, l.entryEnds[0]); },
            pdb::LogHeader::kWhole, FirstOf(1), 0, false},
        Cut{"inside the body of the fourth entry", [](const Logged& l) { return CutAt(l, l.entryEnds[2] + 20); },
            pdb::LogHeader::kWhole, FirstOf(3), 0, true},
        Cut{"one byte short of the fifth entry", [](const Logged& l) { return CutAt(l, l.entryEnds[4] - 1); },
            pdb::LogHeader::kWhole, FirstOf(4), 0, true},
        Cut{"inside the data of the last entry",
            [](const Logged& l) { return CutAt(l, l.entryEnds[kLast - 1] + 4000); }, pdb::LogHeader::kWhole,
            FirstOf(kLast), 0, true},
        Cut{"inside the checksum of the last entry", [](const Logged& l) { return CutAt(l, l.bytes.size() - 2); },
            pdb::LogHeader::kWhole, FirstOf(kLast), 0, true},
        Cut{"whole log", [](const Logged& l) { return l.bytes; }, pdb::LogHeader::kWhole, FirstOf(kLast + 1), 0,
            false},
        Cut{"whole log and part of a next entry",
            [](const Logged& l) {
                std::vector<std::uint8_t> bytes = l.bytes;
                bytes.insert(bytes.end(), {'H', 'H', 'S', 'E', 0, 0, 0, 10, 0, 0, 0, 30, 1, 0});
                return bytes;
            },
            pdb::LogHeader::kWhole, FirstOf(kLast + 1), 0, true},
        Cut{"a flipped bit in the data of the last entry",
            [](const Logged& l) { return Flipped(l, l.bytes.size() - 100); }, pdb::LogHeader::kWhole,
            FirstOf(kLast), 1, false},
        // The removal of every record found the rewritten record, which the damage lost: it and
        // the changes after it are not merged.
        Cut{"a flipped bit in the kind of the third entry",
            [](const Logged& l) { return Flipped(l, EntryStart(l, 2) + pdb::kEntryPrefixSize); },
            pdb::LogHeader::kWhole, AllBut(2, 7), 1, false, 3},
        Cut{"a flipped bit in the data of the second entry",
            [](const Logged& l) { return Flipped(l, l.entryEnds[1] - 6); }, pdb::LogHeader::kWhole, AllBut(1, 7),
            1, false, 3},
        // A lost block write is overtaken by the next ones: everything else applies.
        Cut{"a flipped bit in the fifth entry", [](const Logged& l) { return Flipped(l, l.entryEnds[4] - 6); },
            pdb::LogHeader::kWhole, AllBut(4), 1, false},
        Cut{"a size of zero in place of the fifth entry",
            [](const Logged& l) {
                std::vector<std::uint8_t> bytes = l.bytes;
                for (std::size_t i = 8; i < 12; ++i) bytes[EntryStart(l, 4) + i] = 0;
                return bytes;
            },
            pdb::LogHeader::kWhole, AllBut(4), 1, false},
        Cut{"a huge size in place of the fifth entry",
            [](const Logged& l) {
                std::vector<std::uint8_t> bytes = l.bytes;
                bytes[EntryStart(l, 4) + 8] = 0x7F;
                return bytes;
            },
            pdb::LogHeader::kWhole, AllBut(4), 1, false},
        Cut{"the fifth and sixth entries cut out",
            [](const Logged& l) {
                std::vector<std::uint8_t> bytes = CutAt(l, EntryStart(l, 4));
                bytes.insert(bytes.end(), l.bytes.begin() + static_cast<std::ptrdiff_t>(l.entryEnds[5]),
                             l.bytes.end());
                return bytes;
            },
            pdb::LogHeader::kWhole, {0, 1, 2, 3, 6, 7, 8, 9}, 2, false}),
    testsupport::NameFromField<&Cut::what>());

// ---- The handheld side wrote the file since ---------------------------------------------------

// The base with a third record nobody logs changes to.
pdb::Database MergeBase() {
    pdb::Database db = Base();
    db.records.push_back({0x00, 3, 6, Bytes("third")});
    db.uniqueIdSeed = 7;
    return db;
}

// A sync that marked record 1 uploaded, rewrote record 2, added a record (id 7) and wrote the block.
std::vector<pdb::Change> SyncChanges() {
    return {Record(1, 0x00, 1, "first, uploaded", 7), Record(2, 0x40, 2, "second, desktop", 7),
            Record(7, 0x40, 4, "from the desktop", 8), AppInfo("block")};
}

// MergeBase() with SyncChanges() applied, as a fold of that sync stores it.
pdb::Database MergeBaseWithSyncChanges() {
    pdb::Database db = MergeBase();
    pdb::RecordIndex index(db);
    for (const pdb::Change& c : SyncChanges()) pdb::ApplyChange(db, index, c);
    return db;
}

const pdb::Record* Find(const pdb::Database& db, std::uint32_t id) {
    for (const pdb::Record& r : db.records)
        if (r.uniqueId == id) return &r;
    return nullptr;
}

std::string Text(const pdb::Database& db, std::uint32_t id) {
    const pdb::Record* r = Find(db, id);
    return r ? std::string(r->data.begin(), r->data.end()) : "(none)";
}

struct HandheldWrite {
    std::string what;
    void (*write)(pdb::Database&);
    std::size_t changedSince;
    // id -> text the merged database must hold ("(none)": no such record)
    std::vector<std::pair<std::uint32_t, std::string>> expected;
};

class ChangeLogMerge : public ::testing::TestWithParam<HandheldWrite> {};

TEST_P(ChangeLogMerge, EveryChangeWhoseRecordIsAsItFoundItApplies) {
    const HandheldWrite& c = GetParam();
    const Logged log = LogOf(MergeBase(), SyncChanges());
    pdb::Database db = MergeBase();
    c.write(db);
    db.modificationNumber += 1;  // as every writer of the file does
    const pdb::Database written = db;
    const pdb::ReplayOutcome outcome = pdb::ReplayChangeLog(log.bytes, db);
    EXPECT_FALSE(outcome.sameVersion);
    EXPECT_EQ(outcome.changedSince, c.changedSince);
    EXPECT_EQ(outcome.applied, SyncChanges().size() - c.changedSince);
    EXPECT_EQ(outcome.NotApplied(), c.changedSince);
    for (const auto& [id, text] : c.expected) EXPECT_EQ(Text(db, id), text) << id;
    // The records the sync added are there once, under an id of their own.
    std::size_t fromDesktop = 0;
    std::set<std::uint32_t> ids;
    for (const pdb::Record& r : db.records) {
        fromDesktop += Bytes("from the desktop") == r.data ? 1 : 0;
        EXPECT_TRUE(ids.insert(r.uniqueId).second) << r.uniqueId;
    }
    EXPECT_EQ(fromDesktop, 1u);
    EXPECT_EQ(VersionOf(db), VersionOf(written));  // the caller gives the stored result a new version
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChangeLogMerge,
    ::testing::Values(
        HandheldWrite{
            "modification number raised",
            [](pdb::Database&) {},
            0,
            {{1, "first, uploaded"}, {2, "second, desktop"}, {6, "third"}, {7, "from the desktop"}}},
        // The handheld took the id the sync gave its new record: the sync's record moves.
        HandheldWrite{
            "a record added",
            [](pdb::Database& db) {
                db.records.push_back({0x40, 0, 7, Bytes("handheld new")});
                db.uniqueIdSeed = 8;
            },
            0,
            {{1, "first, uploaded"}, {2, "second, desktop"}, {7, "handheld new"}, {8, "from the desktop"}}},
        HandheldWrite{"an unrelated record edited",
                      [](pdb::Database& db) {
                          db.records[2] = {0x40, 3, 6, Bytes("third, edited")};
                      },
                      0,
                      {{1, "first, uploaded"}, {2, "second, desktop"}, {6, "third, edited"}}},
        HandheldWrite{"a marked record edited",
                      [](pdb::Database& db) {
                          db.records[0] = {0x40, 1, 1, Bytes("first, edited")};
                      },
                      1,
                      {{1, "first, edited"}, {2, "second, desktop"}, {7, "from the desktop"}}},
        HandheldWrite{"a logged record only re-marked",
                      [](pdb::Database& db) { db.records[1].attributes = 0x10; },
                      1,
                      {{1, "first, uploaded"}, {2, "second"}}},
        HandheldWrite{"a logged record removed",
                      [](pdb::Database& db) { db.records.erase(db.records.begin() + 1); },
                      1,
                      {{1, "first, uploaded"}, {2, "(none)"}, {7, "from the desktop"}}},
        HandheldWrite{"the block written",
                      [](pdb::Database& db) {
                          db.appInfo = Bytes("handheld block");
                          db.hasAppInfo = true;
                      },
                      1,
                      {{1, "first, uploaded"}}}),
    testsupport::NameFromField<&HandheldWrite::what>());

TEST(ChangeLogMerge, TheBlockTheHandheldWroteIsKept) {
    const Logged log = LogOf(MergeBase(), SyncChanges());
    pdb::Database db = MergeBase();
    db.appInfo = Bytes("handheld block");
    db.hasAppInfo = true;
    db.modificationNumber += 1;
    pdb::ReplayChangeLog(log.bytes, db);
    EXPECT_EQ(db.appInfo, Bytes("handheld block"));
}

TEST(ChangeLogMerge, ARemovalOfEveryRecordAppliesOnlyToTheRecordsItFound) {
    const std::vector<pdb::Change> changes = {AllDeleted(), Record(8, 0x40, 0, "rewritten list", 9)};
    const Logged log = LogOf(MergeBase(), changes);
    pdb::Database untouched = MergeBase();
    untouched.modificationNumber += 1;
    pdb::ReplayOutcome outcome = pdb::ReplayChangeLog(log.bytes, untouched);
    EXPECT_EQ(outcome.applied, 2u);
    ASSERT_EQ(untouched.records.size(), 1u);

    pdb::Database edited = MergeBase();
    edited.records[2].data = Bytes("third, edited");
    edited.modificationNumber += 1;
    const pdb::Database before = edited;
    outcome = pdb::ReplayChangeLog(log.bytes, edited);
    EXPECT_EQ(outcome.applied, 0u);
    EXPECT_EQ(outcome.afterRefusedRemoval, 2u);
    EXPECT_EQ(edited, before);
}

// ---- Folded in already ------------------------------------------------------------------------

TEST(ChangeLogFold, ALogFoldedIntoTheFileAppliesNothingMore) {
    Logged log = LogOf(MergeBase(), SyncChanges());
    pdb::Database stored = MergeBaseWithSyncChanges();
    stored.modificationNumber += 1;
    stored.modificationTime += 60;

    // With the entry saying so: nothing is looked at.
    Logged marked = log;
    pdb::AppendStoredEntry(marked.bytes, 4, stored);
    pdb::Database db = stored;
    pdb::ReplayOutcome outcome = pdb::ReplayChangeLog(marked.bytes, db);
    EXPECT_TRUE(outcome.folded);
    EXPECT_EQ(outcome.applied + outcome.alreadyHeld + outcome.NotApplied(), 0u);
    EXPECT_EQ(db, stored);

    // The changes after it (the removal of the log failed, the conduit went on) still apply.
    pdb::AppendChangeEntry(marked.bytes, 5, [&] {
        pdb::Change c = Record(6, 0x80, 3, "third", 8);
        c.before = {true, pdb::RecordChecksum(stored.records[2])};
        return c;
    }());
    db = stored;
    outcome = pdb::ReplayChangeLog(marked.bytes, db);
    EXPECT_EQ(outcome.applied, 1u);
    EXPECT_EQ(db.records[2].attributes, 0x80);

    // Without it (its write failed too): every change is found in place, none applied twice.
    db = stored;
    outcome = pdb::ReplayChangeLog(log.bytes, db);
    EXPECT_EQ(outcome.applied, 0u);
    EXPECT_EQ(outcome.alreadyHeld, SyncChanges().size());
    EXPECT_EQ(outcome.NotApplied(), 0u);
    EXPECT_EQ(db, stored);

    // A kStored entry for another version (its write failed) changes nothing.
    Logged failed = LogOf(MergeBase(), {SyncChanges()[0]});
    pdb::Database never = stored;
    never.modificationTime += 1;
    pdb::AppendStoredEntry(failed.bytes, 1, never);
    db = MergeBase();
    outcome = pdb::ReplayChangeLog(failed.bytes, db);
    EXPECT_FALSE(outcome.folded);
    EXPECT_EQ(outcome.applied, 1u);
    EXPECT_EQ(outcome.nextSequence, 2u);
}

// A sync that folded its log into a new version whose whole write never landed, then the
// handheld side wrote the file with the version that write would have had (a writer that raises
// the number by one, within the same second or not): the entry is not taken for that file, and
// every change is merged one by one.
struct VersionTwinCase {
    std::string what;
    bool timeKept;
};

class ChangeLogStoredTwin : public ::testing::TestWithParam<VersionTwinCase> {};

TEST_P(ChangeLogStoredTwin, AStoredEntryIsMatchedByTheFileItNamesNotByItsVersion) {
    Logged log = LogOf(MergeBase(), SyncChanges());
    pdb::Database folded = MergeBaseWithSyncChanges();
    folded.modificationNumber += 1;
    folded.modificationTime += 1;
    pdb::AppendStoredEntry(log.bytes, 4, folded);

    pdb::Database handheld = MergeBase();
    handheld.records[2].data = Bytes("third, edited on the handheld");
    handheld.modificationNumber = folded.modificationNumber;
    handheld.modificationTime = GetParam().timeKept ? folded.modificationTime : folded.modificationTime + 5;
    const pdb::ReplayOutcome outcome = pdb::ReplayChangeLog(log.bytes, handheld);
    EXPECT_FALSE(outcome.folded);
    EXPECT_EQ(outcome.applied, SyncChanges().size());
    EXPECT_EQ(outcome.NotApplied(), 0u);
    EXPECT_EQ(Text(handheld, 1), "first, uploaded");
    EXPECT_EQ(Text(handheld, 7), "from the desktop");
    EXPECT_EQ(Text(handheld, 6), "third, edited on the handheld");
    EXPECT_EQ(handheld.appInfo, Bytes("block"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangeLogStoredTwin,
                         ::testing::Values(VersionTwinCase{"modification time kept", true},
                                           VersionTwinCase{"modification time changed", false}),
                         testsupport::NameFromField<&VersionTwinCase::what>());

// An entry written by a build that kept the version alone is never taken for the file: what it
// covered is found in place change by change.
TEST(ChangeLogFold, AStoredEntryWithoutItsChecksumIsNeverMatched) {
    Logged log = LogOf(MergeBase(), SyncChanges());
    pdb::Database stored = MergeBaseWithSyncChanges();
    stored.modificationNumber += 1;
    std::vector<std::uint8_t> entry;
    pdb::AppendStoredEntry(entry, 4, stored);
    // The same entry as the earlier builds wrote it: body 13 bytes, no checksum.
    entry.erase(entry.end() - 8, entry.end() - 4);
    entry[11] = 13;
    const std::uint32_t crc = hhs::Crc32(entry.data(), entry.size() - 4);
    for (int i = 0; i < 4; ++i) entry[entry.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    log.bytes.insert(log.bytes.end(), entry.begin(), entry.end());
    pdb::Database db = stored;
    const pdb::ReplayOutcome outcome = pdb::ReplayChangeLog(log.bytes, db);
    EXPECT_FALSE(outcome.folded);
    EXPECT_EQ(outcome.alreadyHeld, SyncChanges().size());
    EXPECT_EQ(outcome.NotApplied(), 0u);
    EXPECT_EQ(db, stored);
}

// A fold that landed, then the handheld side wrote the file: a block the log wrote several times
// is held already when the file holds the last of them, not skipped as changed by the handheld.
TEST(ChangeLogFold, ABlockWrittenOverByALaterChangeIsHeldAlready) {
    const std::vector<pdb::Change> changes = {AppInfo("balance 1"), Record(1, 0x00, 1, "first, uploaded", 7),
                                              AppInfo("balance 2"), AppInfo("balance 3")};
    const Logged log = LogOf(MergeBase(), changes);
    pdb::Database db = MergeBase();
    pdb::RecordIndex index(db);
    for (const pdb::Change& c : changes) pdb::ApplyChange(db, index, c);
    db.modificationNumber += 2;
    const pdb::Database stored = db;
    const pdb::ReplayOutcome outcome = pdb::ReplayChangeLog(log.bytes, db);
    EXPECT_EQ(outcome.alreadyHeld, changes.size());
    EXPECT_EQ(outcome.NotApplied(), 0u);
    EXPECT_EQ(db, stored);
}

// ---- The older format ---------------------------------------------------------------------------

TEST(ChangeLogV1, AppliesToTheVersionItNamesOnly) {
    const std::vector<pdb::Change> every = EveryKind();
    const std::vector<pdb::Change> changes(every.begin(), every.begin() + 5);
    const std::vector<std::uint8_t> log = testsupport::ChangeLogV1(Base(), changes);
    pdb::Database db = Base();
    pdb::ReplayOutcome outcome = pdb::ReplayChangeLog(log, db);
    EXPECT_EQ(outcome.format, 1);
    EXPECT_EQ(outcome.applied, 5u);
    EXPECT_EQ(db, Applied(FirstOf(5)));

    for (auto change : {+[](pdb::Database& d) { d.modificationNumber += 1; },
                        +[](pdb::Database& d) { d.modificationTime += 1; },
                        +[](pdb::Database& d) { d.creationTime += 1; }}) {
        pdb::Database other = Base();
        change(other);
        const pdb::Database stored = other;
        outcome = pdb::ReplayChangeLog(log, other);
        EXPECT_EQ(outcome.applied, 0u);
        EXPECT_EQ(outcome.otherVersion, 5u);
        EXPECT_EQ(other, stored);
    }

    // Cut in its last entry, or damaged in its second: what comes before applies.
    db = Base();
    outcome = pdb::ReplayChangeLog(std::span(log).first(log.size() - 3), db);
    EXPECT_EQ(outcome.applied, 4u);
    EXPECT_TRUE(outcome.cutShort);
    std::vector<std::uint8_t> damaged = log;
    damaged[pdb::kChangeLogHeaderSizeV1 + 4 + 11 + 5 + 4 + 6] ^= 1;  // inside the second entry
    db = Base();
    outcome = pdb::ReplayChangeLog(damaged, db);
    EXPECT_EQ(outcome.applied, 1u);
    EXPECT_EQ(outcome.damaged, 4u);
    EXPECT_EQ(db, Applied(FirstOf(1)));
}

TEST(ChangeLog, CountingALogWithoutItsDatabase) {
    const Logged log = LogOf(Base(), EveryKind());
    const pdb::ReplayOutcome outcome = pdb::CountChangeLog(std::span(log.bytes).first(log.entryEnds[3] + 5));
    EXPECT_EQ(outcome.databaseName, "Memo");
    EXPECT_EQ(outcome.otherVersion, 4u);
    EXPECT_TRUE(outcome.cutShort);
    EXPECT_EQ(outcome.NotApplied(), 5u);
}

}  // namespace
