// A full disk harms nothing: one folder at a time (the handheld folder, the QIF export folder, the
// posting journal's folder) runs out of room part way through a sync - every write under it fails
// with "disk full" from the K-th on, for K spread over the whole sync - then room is made and clean
// syncs follow. Every transaction is then on the desktop exactly once and marked uploaded, the
// balances are those a sync that never ran out of room leaves, and the lines say what happened.
// A desktop folder that refuses its writes for another cause (permission denied, an I/O error)
// is taken the same way.
#include <gtest/gtest.h>

#include <filesystem>
#include <span>

#include "fin_faulty_sync.h"
#include "readable_test_name.h"
#include "sync_host.h"
#include "unwritable_folder.h"
#include "win_file.h"

namespace {

using fintest::Account;
using fintest::FormatBits;
using fintest::Transaction;
namespace fs = std::filesystem;
namespace hs = hhs::sync;

using fintest::kUpload;
using fintest::Memo;
using FullDiskSync = fintest::FaultySync;

constexpr int kTransactions = 150;  // three batches in the first account, two in the second
constexpr int kTrials = 6;
constexpr int kMaxCleanSyncs = 4;

enum class Full { kHandheld, kExport, kPosting };

struct FullFolderCase {
    std::string what;
    Full folder;
    int format;                       // 0 QIF, 3 posting
    DWORD error = ERROR_DISK_FULL;    // what the folder's writes fail with
    std::string cause = "disk full";  // how a line says it
};

class DiskFull : public FullDiskSync, public ::testing::WithParamInterface<FullFolderCase> {
protected:
    bool Posting() const { return GetParam().format == 3; }

    void Fresh() { FaultySync::Fresh(GetParam().format, kTransactions); }

    std::string FullFolder() const {
        switch (GetParam().folder) {
            case Full::kHandheld:
                return env_.handheld() + "/";
            case Full::kExport:
                return Export("");
            case Full::kPosting:
                return DesktopData("");
        }
        return {};
    }

    // A sync with the folder full (or refusing for the case's cause) from its K-th write on; the
    // lines it logged.
    std::vector<std::string> SyncRunningOutOfRoom(std::uint64_t k, long& result) {
        hhs::FaultyFileSystem faulty;
        faulty.Arm(FullFrom(k, FullFolder(), GetParam().error));
        result = RunWith(faulty);
        return Log();
    }

    // The writes under the folder in a sync that has room.
    std::uint64_t WritesOfACleanSync() {
        hhs::FaultyFileSystem counting;
        EXPECT_EQ(RunWith(counting), 0) << ::testing::PrintToString(Log());
        return counting.Calls(hhs::FaultOp::kWrite, FullFolder());
    }
};

TEST_P(DiskFull, AfterRoomIsMadeEveryTransactionIsThereOnceWithTheBalancesOfACleanSync) {
    Fresh();
    const std::uint64_t writes = WritesOfACleanSync();
    ASSERT_GT(writes, 0u);
    ASSERT_EQ(Harm(Posting(), kTransactions), "");
    // A posting sync downloads the desktop's balances before it uploads: the handheld then holds
    // them plus what this sync uploaded, and a sync that was cut off must end the same.
    const std::string clean = Balances();

    for (int trial = 0; trial < kTrials; ++trial) {
        const std::uint64_t k = 1 + (writes - 1) * static_cast<std::uint64_t>(trial) / (kTrials - 1);
        SCOPED_TRACE("the folder full from write " + std::to_string(k) + " of " + std::to_string(writes));
        Fresh();
        long result = 0;
        const std::vector<std::string> lines = SyncRunningOutOfRoom(k, result);
        // A sync that ran out of room on the desktop says so, and does not end as if it had not
        // (the handheld folder's lines are in DiskFullLines).
        const bool said = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(GetParam().cause) != std::string::npos || l.find("Disk full") != std::string::npos;
        });
        if (GetParam().folder != Full::kHandheld) {
            EXPECT_EQ(said, result != 0) << ::testing::PrintToString(lines);
        }
        long status = result;
        for (int run = 0; run < kMaxCleanSyncs && status != 0; ++run) status = Run();
        ASSERT_EQ(status, 0) << ::testing::PrintToString(Log());
        EXPECT_EQ(Balances(), clean);
        // A further sync finds nothing left to do.
        ASSERT_EQ(Run(), 0);
        EXPECT_EQ(Harm(Posting(), kTransactions), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, DiskFull,
    ::testing::Values(FullFolderCase{"handheld folder, QIF", Full::kHandheld, 0},
                      FullFolderCase{"handheld folder, posting", Full::kHandheld, 3},
                      FullFolderCase{"QIF export folder", Full::kExport, 0},
                      FullFolderCase{"posting journal folder", Full::kPosting, 3},
                      FullFolderCase{"QIF export folder permission denied", Full::kExport, 0,
                                     ERROR_ACCESS_DENIED, "permission denied"},
                      FullFolderCase{"QIF export folder I/O error", Full::kExport, 0, ERROR_WRITE_FAULT,
                                     "I/O error"},
                      FullFolderCase{"posting journal folder permission denied", Full::kPosting, 3,
                                     ERROR_ACCESS_DENIED, "permission denied"},
                      FullFolderCase{"posting journal folder I/O error", Full::kPosting, 3, ERROR_WRITE_FAULT,
                                     "I/O error"}),
    testsupport::NameFromField<&FullFolderCase::what>());

// A desktop folder that takes no new file: made read-only for real (testsupport::UnwritableFolder)
// or with every open of the export file or the journal refused by the fault-injecting file system. The sync
// stops at the first refused write with one line naming the file and "permission denied"; once the folder
// takes files again, a sync leaves each transaction once and the balances of a sync that was never refused.
class ReadOnlyFolder : public DiskFull {
protected:
    bool Real() const { return GetParam().what.find("read-only") != std::string::npos; }
};

TEST_P(ReadOnlyFolder, StopsWithOneLineNamingTheFileAndTheNextSyncSettlesEverythingOnce) {
    Fresh();
    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    const std::string clean = Balances();
    Fresh();
    long result = 0;
    if (Real()) {
        testsupport::UnwritableFolder locked(FullFolder());
        ASSERT_TRUE(locked.Active()) << "the folder could not be made read-only";
        result = Run();
    } else {
        hhs::FaultyFileSystem faulty;
        faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kOpen, 1, ERROR_ACCESS_DENIED)
                       .AndEveryLater()
                       .OnlyPaths(Posting() ? FullFolder() + "posted.jnl" : FullFolder()));
        result = RunWith(faulty);
    }
    const std::vector<std::string> lines = Log();
    EXPECT_EQ(result, -1) << ::testing::PrintToString(lines);
    const std::string file = Posting() ? "C:\\Mervane\\posted.jnl" : "c:\\PktMervane\\transactions.QIF";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) {
                                return l.find(file) != std::string::npos &&
                                       l.find("permission denied") != std::string::npos;
                            }),
              1)
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(NothingUploaded());
    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    EXPECT_EQ(Balances(), clean);
    EXPECT_EQ(Harm(Posting(), kTransactions), "");
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ReadOnlyFolder,
    ::testing::Values(FullFolderCase{"QIF export folder, read-only", Full::kExport, 0},
                      FullFolderCase{"QIF export folder, opens refused", Full::kExport, 0},
                      FullFolderCase{"posting journal folder, read-only", Full::kPosting, 3},
                      FullFolderCase{"posting journal folder, opens refused", Full::kPosting, 3}),
    testsupport::NameFromField<&FullFolderCase::what>());

// The lines of a sync that runs out of room, one folder at a time: three transactions pending.
class DiskFullLines : public FullDiskSync {
protected:
    void Put(int format, int first = 0) {
        std::vector<Transaction> pending(3);
        for (Transaction& t : pending) t.account = 1;
        FullDiskSync::Put(format, "Checking\tBank\t10.00\t12/01/2026\t\n", {{1, "Checking", 0, "10.00"}},
                          pending, first);
    }
    // After room is made: every transaction once on the desktop and marked.
    void ExpectSettledOnce(bool posting, int first = 0) {
        ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
        EXPECT_EQ(Harm(posting, 3, first), "") << UploadedText(posting);
    }
};

const char kQifFile[] = "c:\\PktMervane\\transactions.QIF";

TEST_F(DiskFullLines, TheQifFolderWithOnePageFreeSaysDiskFullAndTheFileAndFails) {
    Put(0);
    hhs::FaultyFileSystem faulty;
    faulty.Arm(FullFrom(1, Export("")));
    EXPECT_EQ(RunWith(faulty), -1);
    const std::vector<std::string> log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        std::string("13|Unable to write the transactions to ") + kQifFile +
                            " (disk full); they stay on the handheld for the next sync"),
              log.end())
        << ::testing::PrintToString(log);
    EXPECT_NE(std::find(log.begin(), log.end(), "8|Exporting transactions failed"), log.end());
    EXPECT_TRUE(NothingUploaded());
    EXPECT_FALSE(fs::exists(Export("transactions.QIF"))) << "an empty export file is left";
    ExpectSettledOnce(false);
}

TEST_F(DiskFullLines, APartWrittenTailThatCannotBeCutIsSaidToStayUntilASyncCanRemoveIt) {
    Put(0);
    ASSERT_EQ(Run(), 0);  // an earlier sync made the file
    Put(0, 3);
    hhs::FaultyFileSystem faulty;
    faulty.Arm(hhs::Fault::ShortenNth(hhs::FaultOp::kWrite, 1, 30).OnlyPaths(Export("")));
    faulty.Arm(FullFrom(2, Export("")));
    EXPECT_EQ(RunWith(faulty), -1);
    const std::vector<std::string> log = Log();
    const auto cut = std::find_if(log.begin(), log.end(), [](const std::string& l) {
        return l.rfind(std::string("8|Unable to remove a part-written upload from ") + kQifFile, 0) == 0;
    });
    ASSERT_NE(cut, log.end()) << ::testing::PrintToString(log);
    EXPECT_NE(cut->find("; it stays in the file until a sync that can remove it"), std::string::npos) << *cut;
    EXPECT_TRUE(NothingUploaded());
    ExpectSettledOnce(false, 3);
}

TEST_F(DiskFullLines, AMarkRefusedForAFullHandheldFolderStopsTheUploadWithItsIntentKept) {
    Put(0);
    hs::testing::FailCall(hs::SyncCall::kWriteRecord, 1, SYNC_ERR_DISK_FULL, "MervaneTransactions");
    EXPECT_EQ(Run(), -1);
    const std::vector<std::string> log = Log();
    const auto said = std::find_if(log.begin(), log.end(), [](const std::string& l) {
        return l.rfind("8|Unable to mark the transaction of Checking dated ", 0) == 0;
    });
    ASSERT_NE(said, log.end()) << ::testing::PrintToString(log);
    EXPECT_NE(
        said->find(" as uploaded on the handheld: the handheld folder is full (error 16402); the upload "
                   "stops, and a sync once there is room marks what was written without writing it again"),
        std::string::npos)
        << *said;
    EXPECT_TRUE(fs::exists(env_.user() + "/PMConduit.intent"));
    hs::testing::ResetFaults();
    hs::ConfigureSession({env_.handheld(), env_.syncRoot(), env_.user()});
    ExpectSettledOnce(false);
}

// A post that fails is never taken to have made a journal that was there before: the journal whose
// open for its post failed once (after the journal's check had read it) and whose write then
// failed keeps every record it held, and the next sync posts each transaction once.
TEST_F(DiskFullLines, AJournalThatCouldNotBeOpenedOnceKeepsItsRecordsWhenAPostFails) {
    Put(3);
    const std::string before = "[Header]<*>\r\nTotal=1.00<*>\r\n\r\n";
    testsupport::WriteFileText(DesktopData("posted.jnl"), before);
    hhs::FaultyFileSystem faulty;
    faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kOpen, 2, ERROR_WRITE_FAULT).OnlyPaths("posted.jnl"));
    faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kWrite, 1, ERROR_WRITE_FAULT).OnlyPaths("posted.jnl"));
    EXPECT_EQ(RunWith(faulty), -1);
    EXPECT_EQ(testsupport::ReadFileText(DesktopData("posted.jnl")), before)
        << ::testing::PrintToString(Log());
    ExpectSettledOnce(true);
    EXPECT_EQ(fintest::CountOf(UploadedText(true), "\r\n\r\n"), 4u);
}

// The posting journal's folder failing its writes: what the sync says, what the journal keeps,
// and that a sync with room then posts each transaction once.
struct JournalCase {
    std::string what;
    std::string before;      // the journal's bytes before the sync; "<none>" for no journal
    std::uint64_t failFrom;  // the first write of the data folder that fails
    DWORD error;
    long result;
    std::vector<std::string> log;
    std::size_t wholeRecords;   // in the journal after the failed sync
    DWORD firstWriteCutTo = 0;  // when not 0: the first write of the data folder stores only so many bytes
};

class PostingJournalLines : public DiskFullLines, public ::testing::WithParamInterface<JournalCase> {};

TEST_P(PostingJournalLines, SayWhatTheJournalMetAndPostEachTransactionOnceWithRoom) {
    const JournalCase& c = GetParam();
    Put(3);
    if (c.before != "<none>") testsupport::WriteFileText(DesktopData("posted.jnl"), c.before);
    hhs::FaultyFileSystem faulty;
    if (c.firstWriteCutTo != 0)
        faulty.Arm(
            hhs::Fault::ShortenNth(hhs::FaultOp::kWrite, 1, c.firstWriteCutTo).OnlyPaths(DesktopData("")));
    faulty.Arm(FullFrom(c.failFrom, DesktopData(""), c.error));
    EXPECT_EQ(RunWith(faulty), c.result);
    EXPECT_EQ(Log(), c.log);
    // No journal is left empty, and a cut-off record stays only until there is room to cut it.
    if (c.before == "<none>" && c.wholeRecords == 0) {
        EXPECT_FALSE(fs::exists(DesktopData("posted.jnl")));
    } else {
        EXPECT_EQ(fintest::CountOf(UploadedText(true), "\r\n\r\n"), c.wholeRecords);
    }
    ExpectSettledOnce(true);
    const std::string journal = UploadedText(true);
    EXPECT_EQ(fintest::CountOf(journal, "[Header]"), fintest::CountOf(journal, "\r\n\r\n"))
        << "a cut-off record left in the journal";
}

const char kBegin[] = "19|Beginning PocketMervane Sync";
const char kPostFull[] =
    "13|Unable to post transaction to Mervane 99 (err #14 - 'Disk full: the posting journal posted.jnl in "
    "the Mervane data folder could not be written')";
const char kCheckFull[] =
    "13|Unable to check the posting journal of Mervane 99 (err #14 - 'Disk full: the posting journal "
    "posted.jnl in the Mervane data folder could not be written')";
const char kPostFailed[] =
    "13|Unable to post transaction to Mervane 99 (err #13 - 'Generic Mervane file error'): "
    "C:\\Mervane\\posted.jnl: I/O error";
const char kPostRefused[] =
    "13|Unable to post transaction to Mervane 99 (err #13 - 'Generic Mervane file error'): "
    "C:\\Mervane\\posted.jnl: permission denied (or not a regular file)";
const char kUploadFailed[] = "8|Exporting transactions failed";
const char kFailed[] = "21|Ending PocketMervane Sync";

INSTANTIATE_TEST_SUITE_P(
    Cases, PostingJournalLines,
    ::testing::Values(JournalCase{"no room at all",
                                  "<none>",
                                  1,
                                  ERROR_DISK_FULL,
                                  -1,
                                  {kBegin, kPostFull, kUploadFailed, kFailed},
                                  0},
                      JournalCase{"room for one post",
                                  "<none>",
                                  2,
                                  ERROR_DISK_FULL,
                                  -1,
                                  {kBegin, kPostFull, kUploadFailed, kFailed},
                                  1},
                      JournalCase{"no room to cut a record cut off at the end",
                                  "[Header]<*>\r\nTotal=1.00<*>\r\n\r\n[Header]<*>\r\nTxT",
                                  1,
                                  ERROR_DISK_FULL,
                                  -1,
                                  {kBegin, kCheckFull, kUploadFailed, kFailed},
                                  1},
                      JournalCase{"a post cut short and no room to cut it off",
                                  "[Header]<*>\r\nTotal=1.00<*>\r\n\r\n",
                                  2,
                                  ERROR_DISK_FULL,
                                  -1,
                                  {kBegin, kPostFailed, kCheckFull, kUploadFailed, kFailed},
                                  1,
                                  30},
                      JournalCase{"a write fault stops the upload at the first post",
                                  "<none>",
                                  1,
                                  ERROR_WRITE_FAULT,
                                  -1,
                                  {kBegin, kPostFailed, kUploadFailed, kFailed},
                                  0},
                      JournalCase{"a write fault after one post stops the upload there",
                                  "<none>",
                                  2,
                                  ERROR_WRITE_FAULT,
                                  -1,
                                  {kBegin, kPostFailed, kUploadFailed, kFailed},
                                  1},
                      JournalCase{"a refused write stops the upload at the first post",
                                  "[Header]<*>\r\nTotal=1.00<*>\r\n\r\n",
                                  1,
                                  ERROR_ACCESS_DENIED,
                                  -1,
                                  {kBegin, kPostRefused, kUploadFailed, kFailed},
                                  1}),
    testsupport::NameFromField<&JournalCase::what>());

}  // namespace
