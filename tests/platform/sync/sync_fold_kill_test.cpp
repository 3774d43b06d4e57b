// A process killed for real right after the change log noted the version its second fold was
// about to store (before that whole write landed), then the handheld side writing the file with the
// version that write would have had: its modification number raised by one, its modification time
// kept (two folds within one second share a time) or changed. The next sync must not take the
// handheld's file for the fold's: every change the dead process made is merged, none lost, and the
// handheld's own change stays.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <filesystem>

#include "change_log_read.h"
#include "faulty_file_system.h"
#include "memo_kill_fixture.h"
#include "process_kill.h"
#include "readable_test_name.h"
#include "sync_test_records.h"

namespace hs = hhs::sync;
namespace pdb = hhs::pdb;

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::vector<std::string> Texts(const pdb::Database& db) {
    std::vector<std::string> texts;
    for (const auto& r : db.records) texts.emplace_back(r.data.begin(), r.data.end());
    return texts;
}

struct TwinCase {
    std::string what;
    bool timeKept;
};

class SyncFoldKill : public testsupport::MemoKillTest, public ::testing::WithParamInterface<TwinCase> {
protected:
    void SetUp() override {
        MemoKillTest::SetUp();
        if (HasFatalFailure()) return;
        DWORD id = 0;
        ASSERT_EQ(testsupport::WriteSyncRecord(memo_, "base", SYNC_REC_DIRTY, 0, id), 0);
        ASSERT_EQ(SyncCloseDatabase(memo_), 0);
    }

    // The handheld side writes `db` as the file (it knows nothing of the log); then the next sync
    // begins, which must leave no log and say nothing was skipped.
    void WriteOnTheHandheldThenSync(const pdb::Database& db) {
        const std::vector<std::uint8_t> image = pdb::Serialize(db);
        testsupport::WriteFileText(File(), std::string(image.begin(), image.end()));
        ASSERT_NO_FATAL_FAILURE(BeginNextSync());
        EXPECT_FALSE(std::filesystem::exists(LogPath()));
        for (const auto& line : hs::LogLinesOfThisRun()) EXPECT_NE(line.activity, 8) << line.text;
    }
};

TEST_P(SyncFoldKill, TheHandheldsFileIsNotTakenForTheFoldThatNeverLanded) {
    // The dying process: a first fold that lands, then changes, then a second fold killed at the
    // rename of its whole write, after the log noted the version it was storing.
    const testsupport::ChildEnd end = testsupport::RunFunctionKilledAfter(
        [] {
            BYTE db = 0;
            if (SyncOpenDatabase("Memo", 0, &db, SYNC_MODE_READ_WRITE) != 0) _exit(1);
            DWORD id = 0;
            if (testsupport::WriteSyncRecord(db, "first fold", 0, 0, id) != 0) _exit(2);
            if (SyncCloseDatabase(db) != 0 || SyncOpenDatabase("Memo", 0, &db, SYNC_MODE_READ_WRITE) != 0)
                _exit(3);
            for (const char* text : {"second fold a", "second fold b"}) {
                id = 0;
                if (testsupport::WriteSyncRecord(db, text, 0, 0, id) != 0) _exit(4);
            }
            static hhs::FaultyFileSystem faulty;
            faulty.Arm(hhs::Fault::KillNth(hhs::FaultOp::kRename, 1));
            hs::UseFileSystem(&faulty);
            SyncCloseDatabase(db);
            _exit(5);
        },
        std::chrono::microseconds(-1));
    ASSERT_EQ(end.signal, SIGKILL) << "exit " << end.exitStatus;

    // What the dead process left: the first fold's file and a log ending in the note of the second.
    const std::string log = testsupport::ReadFileText(LogPath());
    const pdb::ParsedLog parsed = pdb::ReadChangeLog(Bytes(log));
    ASSERT_FALSE(parsed.entries.empty());
    ASSERT_EQ(parsed.entries.back().change.kind, pdb::ChangeKind::kStored);
    const pdb::FileVersion noted = parsed.entries.back().stored;

    // The handheld side writes the file: a record of its own, the version the fold would have had.
    pdb::Database handheld = Load(File());
    ASSERT_EQ(Texts(handheld), (std::vector<std::string>{"base", "first fold"}));
    ASSERT_EQ(handheld.modificationNumber + 1, noted.modificationNumber);
    handheld.records.push_back({0x40, 0, 0x7777, Bytes("from the handheld")});
    handheld.modificationNumber = noted.modificationNumber;
    handheld.modificationTime = GetParam().timeKept ? noted.modificationTime : noted.modificationTime + 5;

    // The next sync merges the log change by change.
    WriteOnTheHandheldThenSync(handheld);
    EXPECT_EQ(Texts(Load(File())), (std::vector<std::string>{"base", "first fold", "from the handheld",
                                                             "second fold a", "second fold b"}));
}

// A process killed for real after its fold landed (the whole write renamed into place) and before
// the log was removed, then the handheld side writing the file: every change of the log is in the
// file already, also the block written over by later changes, so the next sync applies nothing and
// says nothing was skipped.
TEST_F(SyncFoldKill, AFoldThatLandedIsNotSaidToHaveSkippedChanges) {
    const testsupport::ChildEnd end = testsupport::RunFunctionKilledAfter(
        [] {
            BYTE db = 0;
            if (SyncOpenDatabase("Memo", 0, &db, SYNC_MODE_READ_WRITE) != 0) _exit(1);
            for (const char* block : {"balance 1", "balance 2", "balance 3"}) {
                DWORD id = 0;
                if (testsupport::WriteSyncRecord(db, std::string("mark before ") + block, 0, 0, id) != 0)
                    _exit(2);
                SyncAppInfoRequest request{};
                request.buffer = reinterpret_cast<BYTE*>(const_cast<char*>(block));
                request.bytesToWrite = static_cast<WORD>(std::strlen(block));
                if (SyncWriteAppInfo(db, &request) != 0) _exit(3);
            }
            // The whole write's flushes: its file, then the folder after the rename.
            static hhs::FaultyFileSystem faulty;
            faulty.Arm(hhs::Fault::KillNth(hhs::FaultOp::kFlush, 2));
            hs::UseFileSystem(&faulty);
            SyncCloseDatabase(db);
            _exit(4);
        },
        std::chrono::microseconds(-1));
    ASSERT_EQ(end.signal, SIGKILL) << "exit " << end.exitStatus;
    ASSERT_TRUE(std::filesystem::exists(LogPath()));

    pdb::Database handheld = Load(File());
    ASSERT_EQ(handheld.appInfo, Bytes("balance 3"));
    handheld.modificationNumber += 1;

    WriteOnTheHandheldThenSync(handheld);
    const pdb::Database after = Load(File());
    EXPECT_EQ(after.records, handheld.records);
    EXPECT_EQ(after.appInfo, Bytes("balance 3"));
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncFoldKill,
                         ::testing::Values(TwinCase{"modification time kept", true},
                                           TwinCase{"modification time changed", false}),
                         testsupport::NameFromField<&TwinCase::what>());

}  // namespace
