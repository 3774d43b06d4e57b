// What a sync does with the change log a dead process left when something happened to it or to
// its database file before the next sync: the changes that can be checked are applied, and
// everything not applied is said in one line of the HotSync log naming the database, the reason
// and how many changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "change_log.h"
#include "change_log_v1.h"
#include "pdb_format.h"
#include "readable_test_name.h"
#include "sync_api.h"
#include "sync_host.h"
#include "sync_test_records.h"
#include "sync_testing.h"
#include "test_folders.h"

namespace hs = hhs::sync;
namespace pdb = hhs::pdb;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Used to compare log and database bytes with the vectors the sync layer reads and writes.
Bytes ToBytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Everything a dead sync left behind, handed to a case's `happen` so it can change the file or the
// log before the next sync.
struct Leftover {
    std::string path;  // of the database file
    std::string log;   // of its change log
    // The database file as the dead sync left it, parsed; cases change it and write it back to
    // stand for a handheld write.
    pdb::Database stored;
    // The raw log; cases damage or cut these bytes and then write them back over the log.
    Bytes logBytes;
    // Offsets of the log's entries (its three changes).
    std::vector<std::size_t> entries;
};

// One row of the table; `what` also names the instantiated test.
struct LeftoverCase {
    std::string what;
    // Does to the log or the database file what happened between the syncs.
    void (*happen)(Leftover&);
    std::string line;  // the one line of code 8 expected ("" = none)
    // Record texts the database then holds, in order.
    std::vector<std::string> texts;
};

// The file is opened with truncation, so a shortened log fully replaces the longer one instead of
// leaving its old tail behind.
void WriteBytes(const std::string& path, const Bytes& bytes) {
    testsupport::WriteFileText(path, std::string(bytes.begin(), bytes.end()));
}

void WriteDatabase(const std::string& path, const pdb::Database& db) {
    WriteBytes(path, pdb::Serialize(db));
}

class LeftoverLog : public ::testing::TestWithParam<LeftoverCase> {
protected:
    // Faults armed by an earlier test are cleared first. `env_` is built with the fixture, before
    // this runs, so the HHS_* locations already point into the fresh folder when the conduit
    // registers.
    void SetUp() override {
        hs::testing::ResetFaults();
        hs::ConfigureSession({});
        ASSERT_EQ(SyncRegisterConduit(&registration_), 0);
    }
    void TearDown() override {
        // The body unregisters and registers again, so the check covers whichever state it ends
        // in.
        if (hs::testing::IsRegistered()) SyncUnregisterConduit(registration_);
        hs::testing::ResetFaults();
    }

    // "Memo" stored with r0 (dirty), r1, r2; then a sync marks r0 uploaded, rewrites r1 and adds a
    // record, and dies.
    Leftover MakeLeftover() {
        // The created database comes back open in `p.handle`, which the writes below use.
        SyncCreateDbParams p{};
        std::strcpy(p.name, "Memo");
        EXPECT_EQ(SyncCreateDatabase(&p), 0);
        // Each id starts at 0, so each write adds a new record and receives that record's id.
        std::vector<DWORD> ids(3, 0);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(testsupport::WriteSyncRecord(p.handle, "r" + std::to_string(i),
                                                   i == 0 ? SYNC_REC_DIRTY : 0, 0, ids[i]),
                      0);
        EXPECT_EQ(SyncCloseDatabase(p.handle), 0);
        BYTE db = 0;
        // Reopened after the close stored r0 to r2, so the next three writes are the ones that go
        // to the change log.
        EXPECT_EQ(SyncOpenDatabase("Memo", 0, &db, SYNC_MODE_READ_WRITE), 0);
        EXPECT_EQ(testsupport::WriteSyncRecord(db, "r0", 0, 0, ids[0]), 0);
        EXPECT_EQ(testsupport::WriteSyncRecord(db, "r1 from the desktop", 0, 0, ids[1]), 0);
        DWORD added = 0;
        EXPECT_EQ(testsupport::WriteSyncRecord(db, "added", 0, 0, added), 0);
        // The session is dropped without a close, which leaves the file and its log as a killed
        // process would.
        hs::DiscardSession();

        Leftover left;
        left.path = env_.handheld() + "/Memo.pdb";
        left.log = env_.handheld() + "/.Memo.pdb.changes";
        const std::string text = testsupport::ReadFileText(left.path);
        EXPECT_EQ(pdb::Parse(ToBytes(text), left.stored, nullptr), pdb::ParseResult::kOk);
        left.logBytes = ToBytes(testsupport::ReadFileText(left.log));
        const Bytes mark = {'H', 'H', 'S', 'E'};
        // `++at` steps past each match so the same mark is not found again; every offset found is
        // one entry's start.
        for (auto at = left.logBytes.begin();
             (at = std::search(at, left.logBytes.end(), mark.begin(), mark.end())) != left.logBytes.end();
             ++at)
            left.entries.push_back(static_cast<std::size_t>(at - left.logBytes.begin()));
        // One entry per write after the reopen: r0's attributes, r1's text and the added record.
        EXPECT_EQ(left.entries.size(), 3u);
        return left;
    }

    // Only activity 8 lines count, which is the code the expected lines in the table use.
    std::vector<std::string> ErrorLines() {
        std::vector<std::string> lines;
        for (const auto& line : hs::LogLinesOfThisRun())
            if (line.activity == 8) lines.push_back(line.text);
        return lines;
    }

    std::vector<std::string> Texts(const std::string& path) {
        pdb::Database db;
        // A missing or unparsable file gives no texts, which is what the orphan case expects.
        if (pdb::Parse(ToBytes(testsupport::ReadFileText(path)), db, nullptr) != pdb::ParseResult::kOk)
            return {};
        std::vector<std::string> texts;
        for (const auto& r : db.records) texts.emplace_back(r.data.begin(), r.data.end());
        return texts;
    }

    testsupport::TestEnvironment env_;
    DWORD registration_ = 0;
};

TEST_P(LeftoverLog, TheNextSyncAppliesWhatItCanAndSaysTheRestInOneLine) {
    const LeftoverCase& c = GetParam();
    Leftover left = MakeLeftover();
    c.happen(left);
    // Lines from the setup sync are cleared so that only the sync below is checked.
    hs::ClearLogLines();
    ASSERT_EQ(SyncRegisterConduit(&registration_), 0);  // begins the next sync
    EXPECT_EQ(ErrorLines(), c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    // The log is gone in every case, whether its changes were applied or skipped.
    EXPECT_FALSE(std::filesystem::exists(left.log));
    EXPECT_EQ(Texts(left.path), c.texts);
    // Said once: the sync after it has nothing more to say.
    SyncUnregisterConduit(registration_);
    hs::ClearLogLines();
    ASSERT_EQ(SyncRegisterConduit(&registration_), 0);
    EXPECT_TRUE(ErrorLines().empty());
}

const std::string kMemo = "an interrupted sync left for handheld database 'Memo' (file 'Memo.pdb'): ";
// r0 keeps its text because its logged change only clears the dirty flag.
const std::vector<std::string> kAllApplied = {"r0", "r1 from the desktop", "r2", "added"};
// The file exactly as stored before the dead session.
const std::vector<std::string> kNoneApplied = {"r0", "r1", "r2"};

INSTANTIATE_TEST_SUITE_P(
    Table, LeftoverLog,
    ::testing::Values(
        LeftoverCase{"untouched", [](Leftover&) {}, "", kAllApplied},
        LeftoverCase{"the file written since with its modification number raised",
                     [](Leftover& l) {
                         // Only the version moves; no logged record was touched, so every change
                         // still applies and nothing is said.
                         l.stored.modificationNumber += 1;
                         WriteDatabase(l.path, l.stored);
                     },
                     "", kAllApplied},
        LeftoverCase{"a logged record edited on the handheld since",
                     [](Leftover& l) {
                         // r1 is now changed and dirty on the handheld, so the log's rewrite of r1
                         // is skipped while r0's and the added record's changes apply.
                         l.stored.records[1].data = ToBytes("r1 edited on the handheld");
                         l.stored.records[1].attributes = SYNC_REC_DIRTY;
                         l.stored.modificationNumber += 1;
                         WriteDatabase(l.path, l.stored);
                     },
                     "Skipped 1 change " + kMemo +
                         "1 to records or blocks the handheld side changed or removed since (the handheld's "
                         "changes are kept)",
                     {"r0", "r1 edited on the handheld", "r2", "added"}},
        LeftoverCase{"damaged in its middle",
                     [](Leftover& l) {
                         // One bit flipped 20 bytes into the second entry spoils only that entry;
                         // the first and third still apply.
                         l.logBytes[l.entries[1] + 20] ^= 0x10;
                         WriteBytes(l.log, l.logBytes);
                     },
                     "Skipped 1 change " + kMemo + "1 in damaged parts of its change log",
                     {"r0", "r1", "r2", "added"}},
        LeftoverCase{"cut inside its last change",
                     [](Leftover& l) {
                         // Dropping the last three bytes cuts the third entry, so "added" never
                         // appears.
                         l.logBytes.resize(l.logBytes.size() - 3);
                         WriteBytes(l.log, l.logBytes);
                     },
                     "Skipped 1 change " + kMemo + "1 cut short at the end of its change log",
                     {"r0", "r1 from the desktop", "r2"}},
        LeftoverCase{"cut in its middle",
                     [](Leftover& l) {
                         // Only nine bytes of the second entry remain and the third leaves no
                         // trace; the line counts the one cut change, and only r0's change
                         // applies.
                         l.logBytes.resize(l.entries[1] + 9);
                         WriteBytes(l.log, l.logBytes);
                     },
                     "Skipped 1 change " + kMemo + "1 cut short at the end of its change log",
                     {"r0", "r1", "r2"}},
        LeftoverCase{"damaged header",
                     [](Leftover& l) {
                         // With the header damaged, none of the three changes can be checked, so
                         // the file stays as stored.
                         l.logBytes[10] ^= 0x01;
                         WriteBytes(l.log, l.logBytes);
                     },
                     "Skipped 3 changes " + kMemo + "the header of its change log is damaged", kNoneApplied},
        LeftoverCase{"orphan",
                     [](Leftover& l) { std::filesystem::remove(l.path); },
                     "Skipped 3 changes " + kMemo + "its database file is gone",
                     {}},
        LeftoverCase{"of the older format for another version",
                     [](Leftover& l) {
                         pdb::Database earlier = l.stored;
                         // The old-format log names a version one below the file's, so neither of
                         // its two changes can be matched to the file.
                         earlier.modificationNumber -= 1;
                         pdb::Change change;
                         change.recordId = l.stored.records[0].uniqueId;
                         change.uniqueIdSeed = l.stored.uniqueIdSeed;
                         change.data = ToBytes("r0 again");
                         WriteBytes(l.log, testsupport::ChangeLogV1(earlier, {change, change}));
                     },
                     "Skipped 2 changes " + kMemo +
                         "its change log is of the older format, which cannot be merged, and follows another "
                         "version of the file",
                     kNoneApplied},
        LeftoverCase{"of the older format for its version",
                     [](Leftover& l) {
                         pdb::Change change;
                         change.recordId = l.stored.records[0].uniqueId;
                         change.uniqueIdSeed = l.stored.uniqueIdSeed;
                         change.data = ToBytes("r0 again");
                         // This log replaces the dead session's log; it names the file's own
                         // version, so its one change applies and r1 and "added" never appear.
                         WriteBytes(l.log, testsupport::ChangeLogV1(l.stored, {change}));
                     },
                     "",
                     {"r0 again", "r1", "r2"}}),
    testsupport::NameFromField<&LeftoverCase::what>());

}  // namespace
