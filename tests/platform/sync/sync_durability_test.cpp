// Handheld changes are durable when the call returns: a process that dies (DiscardSession, or a
// real SIGKILL) leaves every change whose call returned, and the next open or BeginSync applies
// them; a failed append changes nothing; a created database appears only whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "change_log.h"
#include "faulty_file_system.h"
#include "pdb_format.h"
#include "readable_test_name.h"
#include "sync_api.h"
#include "sync_durability.h"
#include "sync_host.h"
#include "sync_test_records.h"
#include "sync_testing.h"
#include "test_folders.h"
#include "win_file.h"

namespace hs = hhs::sync;
namespace pdb = hhs::pdb;

namespace {

class SyncDurabilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        hs::testing::ResetFaults();
        hs::ConfigureSession({});
        ASSERT_EQ(SyncRegisterConduit(&registration_), 0);
    }
    void TearDown() override {
        hs::UseFileSystem(nullptr);
        if (hs::testing::IsRegistered()) SyncUnregisterConduit(registration_);
        hs::testing::ResetFaults();
    }

    // The process ends without closing anything; a new one registers (and so begins a sync).
    // Its locks are taken through the real file system (a test's double dies before TearDown),
    // then `fileSystem` is installed again.
    void Die(hhs::FileSystem* fileSystem = nullptr) {
        hs::UseFileSystem(nullptr);
        hs::DiscardSession();
        ASSERT_EQ(SyncRegisterConduit(&registration_), 0);
        hs::UseFileSystem(fileSystem);
    }

    BYTE Open(const char* name) {
        BYTE handle = 0;
        EXPECT_EQ(SyncOpenDatabase(name, 0, &handle, SYNC_MODE_READ_WRITE), 0) << name;
        return handle;
    }

    BYTE Create(const char* name) {
        SyncCreateDbParams p{};
        p.creator = SyncFourCC("PMEx");
        p.type = SyncFourCC("Data");
        std::strncpy(p.name, name, sizeof p.name - 1);
        EXPECT_EQ(SyncCreateDatabase(&p), 0) << name;
        return p.handle;
    }

    // A stored database "Memo" with `records` records "r0", "r1", ...
    void MakeMemo(int records) {
        BYTE db = Create("Memo");
        for (int i = 0; i < records; ++i) Write(db, "r" + std::to_string(i));
        ASSERT_EQ(SyncCloseDatabase(db), 0);
    }

    long TryWrite(BYTE db, const std::string& data, BYTE attributes = SYNC_REC_DIRTY, DWORD id = 0,
                  DWORD* newId = nullptr) {
        const long result = testsupport::WriteSyncRecord(db, data, attributes, 0, id);
        if (newId) *newId = id;
        return result;
    }
    DWORD Write(BYTE db, const std::string& data, BYTE attributes = SYNC_REC_DIRTY, DWORD id = 0) {
        DWORD newId = 0;
        EXPECT_EQ(TryWrite(db, data, attributes, id, &newId), 0);
        return newId;
    }

    pdb::Database OnDisk(const std::string& fileName) {
        const std::string bytes = testsupport::ReadFileText(env_.handheld() + "/" + fileName);
        pdb::Database db;
        EXPECT_EQ(
            pdb::Parse({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, db, nullptr),
            pdb::ParseResult::kOk);
        return db;
    }

    // The record texts of the open database in index order, deleted ones marked "(deleted)".
    std::vector<std::string> Texts(const pdb::Database& db) {
        std::vector<std::string> texts;
        for (const auto& r : db.records)
            texts.push_back(std::string(r.data.begin(), r.data.end()) +
                            ((r.attributes & SYNC_REC_DELETED) ? " (deleted)" : ""));
        return texts;
    }

    std::vector<std::string> HandheldFiles() {
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(env_.handheld()))
            if (e.path().filename() != hs::kLockFileName) files.push_back(e.path().filename());
        std::sort(files.begin(), files.end());
        return files;
    }

    std::string LogPath() const { return env_.handheld() + "/.Memo.pdb.changes"; }

    testsupport::TestEnvironment env_;
    DWORD registration_ = 0;
};

TEST_F(SyncDurabilityTest, EveryKindOfChangeSurvivesTheDeathOfTheProcess) {
    MakeMemo(3);
    BYTE db = Open("Memo");
    const auto ids = OnDisk("Memo.pdb").records;
    Write(db, "added");
    Write(db, "r0", 0, ids[0].uniqueId);                      // re-marked: no longer dirty
    Write(db, "rewritten", SYNC_REC_DIRTY, ids[1].uniqueId);  // rewritten in place
    Write(db, "r2", SYNC_REC_DELETED, ids[2].uniqueId);       // marked deleted
    BYTE info[] = {'c', 'a', 't', 's'};
    SyncAppInfoRequest request{};
    request.buffer = info;
    request.bytesToWrite = sizeof info;
    ASSERT_EQ(SyncWriteAppInfo(db, &request), 0);
    Die();
    const pdb::Database after = OnDisk("Memo.pdb");
    EXPECT_EQ(Texts(after), (std::vector<std::string>{"r0", "rewritten", "r2 (deleted)", "added"}));
    EXPECT_EQ(after.records[0].attributes, 0);
    EXPECT_EQ(after.appInfo, std::vector<std::uint8_t>(info, info + sizeof info));
    EXPECT_EQ(HandheldFiles(), std::vector<std::string>{"Memo.pdb"});

    db = Open("Memo");
    ASSERT_EQ(SyncDeleteAllRecords(db), 0);
    const DWORD fresh = Write(db, "after delete all");
    Die();
    db = Open("Memo");
    WORD count = 0;
    ASSERT_EQ(SyncGetDBRecordCount(db, &count), 0);
    EXPECT_EQ(count, 1);
    SyncRecordDesc r{};
    r.handle = db;
    r.recordId = fresh;
    EXPECT_EQ(SyncReadRecordById(&r), 0);
    // The seed moved with the change: the next new record gets another id.
    EXPECT_NE(Write(db, "next"), fresh);
}

TEST_F(SyncDurabilityTest, BeginSyncFoldsTheLogsOfClosedDatabasesAndDropsStaleOnes) {
    MakeMemo(2);
    BYTE db = Open("Memo");
    Write(db, "logged");
    const std::string log = testsupport::ReadFileText(LogPath());
    hs::ClearLogLines();
    hs::DiscardSession();
    ASSERT_EQ(SyncRegisterConduit(&registration_), 0);  // begins a sync: folds the log
    EXPECT_EQ(Texts(OnDisk("Memo.pdb")), (std::vector<std::string>{"r0", "r1", "logged"}));
    EXPECT_EQ(HandheldFiles(), std::vector<std::string>{"Memo.pdb"});
    // The same log again (as after a death between the fold's rename and the log's removal, with
    // no note of the fold in it): every change in it is found in the file, none is made twice.
    testsupport::WriteFileText(LogPath(), log);
    Die();
    EXPECT_EQ(Texts(OnDisk("Memo.pdb")), (std::vector<std::string>{"r0", "r1", "logged"}));
    EXPECT_EQ(HandheldFiles(), std::vector<std::string>{"Memo.pdb"});
    EXPECT_TRUE(hs::LogLinesOfThisRun().empty());
    // A log whose database file is gone has nothing to apply to, and says so.
    testsupport::WriteFileText(env_.handheld() + "/.Gone.pdb.changes", log);
    Die();
    EXPECT_EQ(HandheldFiles(), std::vector<std::string>{"Memo.pdb"});
    ASSERT_EQ(hs::LogLinesOfThisRun().size(), 1u);
    EXPECT_EQ(hs::LogLinesOfThisRun()[0].text,
              "Skipped 1 change an interrupted sync left for handheld database 'Memo' (file 'Gone.pdb'): its "
              "database file is gone");
}

TEST_F(SyncDurabilityTest, ACreatedDatabaseAppearsOnlyWhole) {
    BYTE db = Create("Memo");
    for (int i = 0; i < 10; ++i) Write(db, "part " + std::to_string(i));
    ASSERT_EQ(hs::FlushChangeLogs(), 0);
    Die();
    EXPECT_TRUE(HandheldFiles().empty());
    BYTE none = 0;
    EXPECT_EQ(SyncOpenDatabase("Memo", 0, &none, SYNC_MODE_READ_WRITE), SYNC_ERR_NOT_FOUND);
}

// One change written per call, never flushed by itself; FlushChangeLogs flushes each log and,
// once, the folder entry of a new one.
TEST_F(SyncDurabilityTest, OneWritePerChangeAndFlushesOnlyWhenAsked) {
    MakeMemo(1);
    hhs::FaultyFileSystem counting;
    hs::UseFileSystem(&counting);
    BYTE db = Open("Memo");
    for (int i = 0; i < 20; ++i) Write(db, "change " + std::to_string(i));
    EXPECT_EQ(counting.Calls(hhs::FaultOp::kWrite, ".changes"), 20u);
    EXPECT_EQ(counting.Calls(hhs::FaultOp::kFlush), 0u);
    ASSERT_EQ(hs::FlushChangeLogs(), 0);
    EXPECT_EQ(counting.Calls(hhs::FaultOp::kFlush, ".changes"), 1u);
    EXPECT_EQ(counting.Calls(hhs::FaultOp::kFlush), 2u);  // and the folder
    Write(db, "one more");
    ASSERT_EQ(hs::FlushChangeLogs(), 0);
    EXPECT_EQ(counting.Calls(hhs::FaultOp::kFlush), 3u);  // the folder entry is durable already
    counting.Arm(hhs::Fault::FailNth(hhs::FaultOp::kFlush, 1).OnlyPaths(".changes"));
    EXPECT_EQ(hs::FlushChangeLogs(), SYNC_ERR_FILE_IO);
    ASSERT_EQ(SyncCloseDatabase(db), 0);
    EXPECT_EQ(OnDisk("Memo.pdb").records.size(), 22u);
}

// A change whose log entry could not be written whole is refused and leaves no trace; the
// database is then stored whole so that later changes are not appended after a partial entry.
struct AppendFault {
    std::string what;
    hhs::Fault fault;
    bool storeFailsToo;  // the whole write of the database fails as well
};

class FailedAppend : public SyncDurabilityTest, public ::testing::WithParamInterface<AppendFault> {};

TEST_P(FailedAppend, RefusesTheChangeAndKeepsTheOthers) {
    MakeMemo(2);
    hhs::FaultyFileSystem faulty;
    hs::UseFileSystem(&faulty);
    BYTE db = Open("Memo");
    Write(db, "before");
    faulty.Arm(GetParam().fault);
    if (GetParam().storeFailsToo) faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kWrite, 1).OnlyPaths(".tmp"));
    EXPECT_EQ(TryWrite(db, "refused"), SYNC_ERR_FILE_IO);
    faulty.DisarmAll();
    WORD count = 0;
    ASSERT_EQ(SyncGetDBRecordCount(db, &count), 0);
    EXPECT_EQ(count, 3);
    Write(db, "after");
    Die();
    db = Open("Memo");
    ASSERT_EQ(SyncCloseDatabase(db), 0);
    EXPECT_EQ(Texts(OnDisk("Memo.pdb")), (std::vector<std::string>{"r0", "r1", "before", "after"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedAppend,
    ::testing::Values(
        AppendFault{"write fails", hhs::Fault::FailNth(hhs::FaultOp::kWrite, 1).OnlyPaths(".changes"), false},
        AppendFault{"nothing written",
                    hhs::Fault::ShortenNth(hhs::FaultOp::kWrite, 1, 0).OnlyPaths(".changes"), false},
        AppendFault{
            "mark sequence and size only",
            hhs::Fault::ShortenNth(hhs::FaultOp::kWrite, 1, pdb::kEntryPrefixSize).OnlyPaths(".changes"),
            false},
        AppendFault{"all but the checksum",
                    hhs::Fault::ShortenNth(hhs::FaultOp::kWrite, 1,
                                           pdb::kEntryPrefixSize + pdb::kRecordFieldsSize + 7)
                        .OnlyPaths(".changes"),
                    false},
        AppendFault{"part written and the database cannot be stored",
                    hhs::Fault::ShortenNth(hhs::FaultOp::kWrite, 1, 9).OnlyPaths(".changes"), true}),
    [](const auto& info) { return testsupport::ReadableTestName(info.param.what); });

// A store of a database that finds the handheld folder full (the fold of the log a dead process
// left, at the next open; the store at a close; the reset of the sync flags) fails with
// SYNC_ERR_DISK_FULL and notes the file, whichever of its writes the disk refused first; file
// and log keep every change, and once there is room each is there exactly once.
enum class FullStep { kFoldAtOpen, kStoreAtClose, kResetSyncFlags };
struct FullStore {
    std::string what;
    FullStep step;
    std::uint64_t failFrom;  // the first write of the store that finds the folder full
};

class FullAtStore : public SyncDurabilityTest, public ::testing::WithParamInterface<FullStore> {
protected:
    // Outlives TearDown: locks taken through it are released there.
    hhs::FaultyFileSystem faulty_;
};

TEST_P(FullAtStore, FailsAsDiskFullNamingTheFileAndKeepsEveryChange) {
    const FullStore& c = GetParam();
    MakeMemo(2);
    BYTE db = Open("Memo");
    Write(db, "logged");
    const hhs::Fault full = hhs::Fault::FailNth(hhs::FaultOp::kWrite, c.failFrom, ERROR_DISK_FULL)
                                .AndEveryLater()
                                .OnlyPaths("Memo.pdb");
    hs::TakeFullHandheldFile();
    long result = 0;
    if (c.step == FullStep::kFoldAtOpen) {
        hs::DiscardSession();
        faulty_.Arm(full);
        hs::UseFileSystem(&faulty_);
        ASSERT_EQ(SyncRegisterConduit(&registration_), 0);  // its fold of the log fails too
        BYTE reopened = 0;
        result = SyncOpenDatabase("Memo", 0, &reopened, SYNC_MODE_READ_WRITE);
    } else {
        hs::UseFileSystem(&faulty_);
        faulty_.Arm(full);
        result = c.step == FullStep::kStoreAtClose ? SyncCloseDatabase(db) : SyncResetSyncFlags(db);
    }
    EXPECT_EQ(result, SYNC_ERR_DISK_FULL);
    EXPECT_EQ(hs::TakeFullHandheldFile(), "Memo.pdb");
    EXPECT_EQ(hs::TakeFullHandheldFile(), "") << "the note is taken once";
    EXPECT_GT(faulty_.FaultsHit(), 0u);
    faulty_.DisarmAll();
    Die();
    EXPECT_EQ(Texts(OnDisk("Memo.pdb")), (std::vector<std::string>{"r0", "r1", "logged"}));
    EXPECT_EQ(HandheldFiles(), std::vector<std::string>{"Memo.pdb"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, FullAtStore,
    ::testing::Values(FullStore{"fold at the open, its note refused", FullStep::kFoldAtOpen, 1},
                      FullStore{"fold at the open, the file refused after the note", FullStep::kFoldAtOpen,
                                2},
                      FullStore{"store at the close", FullStep::kStoreAtClose, 1},
                      FullStore{"reset of the sync flags", FullStep::kResetSyncFlags, 1}),
    [](const auto& info) { return testsupport::ReadableTestName(info.param.what); });

TEST_F(SyncDurabilityTest, AFailedFirstChangeLeavesNoLog) {
    MakeMemo(1);
    hhs::FaultyFileSystem faulty;
    hs::UseFileSystem(&faulty);
    for (hhs::FaultOp op : {hhs::FaultOp::kOpen, hhs::FaultOp::kWrite}) {
        SCOPED_TRACE(static_cast<int>(op));
        BYTE db = Open("Memo");
        faulty.Arm(hhs::Fault::FailNth(op, 1).OnlyPaths(".changes"));
        EXPECT_EQ(TryWrite(db, "refused"), SYNC_ERR_FILE_IO);
        faulty.DisarmAll();
        EXPECT_EQ(HandheldFiles(), std::vector<std::string>{"Memo.pdb"});
        Die(&faulty);
        EXPECT_EQ(Texts(OnDisk("Memo.pdb")), (std::vector<std::string>{"r0"}));
    }
}

}  // namespace
