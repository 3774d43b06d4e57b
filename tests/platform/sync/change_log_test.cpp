// The change log's format: a replay gives the database the changes made to it, of every kind, and
// a log cut or damaged anywhere gives exactly the changes before the first incomplete entry.
#include "change_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    return {pdb::ChangeKind::kRecordWritten, id, attributes, category, seed, Bytes(data)};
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

Logged LogOf(const pdb::Database& base, const std::vector<pdb::Change>& changes) {
    Logged log{pdb::EncodeChangeLogHeader(base), {}};
    for (const pdb::Change& change : changes) {
        pdb::AppendChangeEntry(log.bytes, change);
        log.entryEnds.push_back(log.bytes.size());
    }
    return log;
}

// The base with the first `count` changes applied directly.
pdb::Database Applied(std::size_t count) {
    pdb::Database db = Base();
    pdb::RecordIndex index(db);
    const auto changes = EveryKind();
    for (std::size_t i = 0; i < count; ++i) EXPECT_TRUE(pdb::ApplyChange(db, index, changes[i])) << i;
    return db;
}

TEST(ChangeLog, ReplayGivesTheDatabaseEveryKindOfChange) {
    const Logged log = LogOf(Base(), EveryKind());
    pdb::Database db = Base();
    const pdb::ReplayOutcome outcome = pdb::ReplayChangeLog(log.bytes, db);
    EXPECT_TRUE(outcome.matches);
    EXPECT_EQ(outcome.applied, EveryKind().size());
    EXPECT_EQ(outcome.validEnd, log.bytes.size());
    EXPECT_EQ(db, Applied(EveryKind().size()));
    ASSERT_EQ(db.records.size(), 2u);
    EXPECT_EQ(db.records[1].data.size(), pdb::kMaxBlockSize);
    EXPECT_EQ(db.uniqueIdSeed, 10u);
    EXPECT_TRUE(db.hasAppInfo);

    // Before the delete-all: the order, the places and the marks of every record.
    const pdb::Database before = Applied(4);
    ASSERT_EQ(before.records.size(), 3u);
    EXPECT_EQ(before.records[0], (pdb::Record{0x00, 1, 1, Bytes("first")}));
    EXPECT_EQ(before.records[1], (pdb::Record{0x40, 9, 2, Bytes("rewritten in place")}));
    EXPECT_EQ(before.records[2], (pdb::Record{0x80, 5, 3, Bytes("added")}));
}

TEST(ChangeLog, ALogOfAnotherVersionOfTheFileIsNotApplied) {
    const Logged log = LogOf(Base(), EveryKind());
    for (auto change : {+[](pdb::Database& db) { db.modificationNumber += 1; },
                        +[](pdb::Database& db) { db.modificationTime += 1; },
                        +[](pdb::Database& db) { db.creationTime += 1; }}) {
        pdb::Database db = Base();
        change(db);
        const pdb::Database stored = db;
        const pdb::ReplayOutcome outcome = pdb::ReplayChangeLog(log.bytes, db);
        EXPECT_FALSE(outcome.matches);
        EXPECT_EQ(outcome.applied, 0u);
        EXPECT_EQ(db, stored);
    }
}

TEST(ChangeLog, AChangeThatDoesNotFitEndsTheReplay) {
    for (const pdb::Change& bad :
         {Record(0, 0x40, 0, "id 0", 1), Record(0x1000000, 0x40, 0, "25 bits", 1),
          Record(5, 0x41, 0, "low attribute bits", 1), Record(5, 0x40, 16, "category 16", 1)}) {
        const Logged log =
            LogOf(Base(), {Record(3, 0x40, 0, "kept", 4), bad, Record(4, 0x40, 0, "after", 5)});
        pdb::Database db = Base();
        EXPECT_EQ(pdb::ReplayChangeLog(log.bytes, db).applied, 1u);
        EXPECT_EQ(db.records.size(), 3u);
    }
    pdb::Database full = Base();
    full.records.resize(0xFFFF);
    pdb::RecordIndex index(full);
    EXPECT_FALSE(pdb::ApplyChange(full, index, Record(0xFFFFFF, 0x40, 0, "record 65536", 1)));
    EXPECT_EQ(full.records.size(), 0xFFFFu);
}

// Where a log is cut or damaged, and how many entries must still apply.
struct Cut {
    std::string what;
    // From the log and the end offsets of its entries: its bytes as left after the crash.
    std::vector<std::uint8_t> (*damage)(const Logged&);
    bool matches;
    std::size_t applied;
};

std::vector<std::uint8_t> CutAt(const Logged& log, std::size_t size) {
    return {log.bytes.begin(), log.bytes.begin() + static_cast<std::ptrdiff_t>(size)};
}

std::vector<std::uint8_t> Flipped(const Logged& log, std::size_t at) {
    std::vector<std::uint8_t> bytes = log.bytes;
    bytes[at] ^= 0x20;
    return bytes;
}

constexpr std::size_t kLast = 9;  // index of the last entry of EveryKind()

class ChangeLogCut : public ::testing::TestWithParam<Cut> {};

TEST_P(ChangeLogCut, AppliesTheEntriesBeforeTheFirstIncompleteOneOnly) {
    const Logged log = LogOf(Base(), EveryKind());
    const std::vector<std::uint8_t> bytes = GetParam().damage(log);
    pdb::Database db = Base();
    const pdb::ReplayOutcome outcome = pdb::ReplayChangeLog(bytes, db);
    EXPECT_EQ(outcome.matches, GetParam().matches);
    EXPECT_EQ(outcome.applied, GetParam().applied);
    EXPECT_EQ(db, Applied(GetParam().applied));
    if (outcome.applied) {
        EXPECT_EQ(outcome.validEnd, log.entryEnds[outcome.applied - 1]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChangeLogCut,
    ::testing::Values(
        Cut{"empty file", [](const Logged& l) { return CutAt(l, 0); }, false, 0},
        Cut{"inside the header", [](const Logged& l) { return CutAt(l, 13); }, false, 0},
        Cut{"header only", [](const Logged& l) { return CutAt(l, pdb::kChangeLogHeaderSize); }, true, 0},
        Cut{"damaged header", [](const Logged& l) { return Flipped(l, 3); }, false, 0},
        Cut{"inside the first entry's size",
            [](const Logged& l) { return CutAt(l, pdb::kChangeLogHeaderSize + 2); }, true, 0},
        Cut{"after the first entry", [](const Logged& l) { return CutAt(l, l.entryEnds[0]); }, true, 1},
        Cut{"inside the body of the fourth entry",
            [](const Logged& l) { return CutAt(l, l.entryEnds[2] + 9); }, true, 3},
        Cut{"one byte short of the fifth entry", [](const Logged& l) { return CutAt(l, l.entryEnds[4] - 1); },
            true, 4},
        Cut{"inside the size of the last entry",
            [](const Logged& l) { return CutAt(l, l.entryEnds[kLast - 1] + 3); }, true, kLast},
        Cut{"inside the data of the last entry",
            [](const Logged& l) { return CutAt(l, l.entryEnds[kLast - 1] + 4000); }, true, kLast},
        Cut{"inside the checksum of the last entry",
            [](const Logged& l) { return CutAt(l, l.bytes.size() - 2); }, true, kLast},
        Cut{"whole log", [](const Logged& l) { return l.bytes; }, true, kLast + 1},
        Cut{"whole log and part of a next entry",
            [](const Logged& l) {
                std::vector<std::uint8_t> bytes = l.bytes;
                bytes.insert(bytes.end(), {0, 0, 0, 12, 1, 0});
                return bytes;
            },
            true, kLast + 1},
        Cut{"a flipped bit in the data of the last entry",
            [](const Logged& l) { return Flipped(l, l.bytes.size() - 100); }, true, kLast},
        Cut{"a flipped bit in the kind of the third entry",
            [](const Logged& l) { return Flipped(l, l.entryEnds[1] + 4); }, true, 2},
        Cut{"a size of zero in place of the second entry",
            [](const Logged& l) {
                std::vector<std::uint8_t> bytes = l.bytes;
                for (std::size_t i = 0; i < 4; ++i) bytes[l.entryEnds[0] + i] = 0;
                return bytes;
            },
            true, 1},
        Cut{"a huge size in place of the second entry",
            [](const Logged& l) {
                std::vector<std::uint8_t> bytes = l.bytes;
                bytes[l.entryEnds[0]] = 0x7F;
                return bytes;
            },
            true, 1}),
    [](const auto& info) { return testsupport::ReadableTestName(info.param.what); });

}  // namespace
