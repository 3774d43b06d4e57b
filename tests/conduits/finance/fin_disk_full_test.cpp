// A full disk harms nothing: one folder at a time (the handheld folder, the QIF export folder, the
// posting journal's folder) runs out of room part way through a sync - every write under it fails
// with "disk full" from the K-th on, for K spread over the whole sync - then room is made and clean
// syncs follow. Every transaction is then on the desktop exactly once and marked uploaded, the
// balances are those a sync that never ran out of room leaves, and the lines say what happened.
#include <gtest/gtest.h>

#include <filesystem>
#include <span>

#include "faulty_file_system.h"
#include "change_log.h"
#include "fin_inprocess_run.h"
#include "readable_test_name.h"
#include "sync_host.h"
#include "win_file.h"

namespace {

using fintest::Account;
using fintest::FormatBits;
using fintest::Transaction;
namespace fs = std::filesystem;
namespace hs = hhs::sync;

constexpr DWORD kUpload = 0x400;

std::string Memo(int i) {
    return "full-memo-" + std::to_string(1000 + i);
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The conduit run with the file calls of a sync (the conduit's, the posting library's and the
// handheld folder's) going through a fault-injecting file system.
class FullDiskSync : public fintest::InProcessFinance {
protected:
    void TearDown() override {
        hs::UseFileSystem(nullptr);
        InProcessFinance::TearDown();
    }
    // Writes under `folder` fail with "disk full" from the K-th on.
    static hhs::Fault FullFrom(std::uint64_t k, const std::string& folder, DWORD error = ERROR_DISK_FULL) {
        return hhs::Fault::FailNth(hhs::FaultOp::kWrite, k, error).AndEveryLater().OnlyPaths(folder);
    }
    long RunWith(hhs::FaultyFileSystem& faulty) {
        hhs::ScopedFileSystem use(faulty);
        hs::UseFileSystem(&faulty);
        const long result = Run();
        hs::UseFileSystem(nullptr);
        return result;
    }
    // The upload settings of `format` and the desktop's accounts; the handheld's accounts and
    // `transactions` pending, each with its own memo (Memo(first + i)).
    void Put(int format, const std::string& desktopAccounts, const std::vector<Account>& accounts,
             std::vector<Transaction> transactions, int first = 0) {
        MakeKey(kUpload | FormatBits(format));
        PutDesktopData({{"mervane.ini", "Version=99\n"}, {"accounts.txt", desktopAccounts}});
        for (std::size_t i = 0; i < transactions.size(); ++i)
            transactions[i].memo = Memo(first + static_cast<int>(i));
        PutHandheld(accounts, transactions);
    }
    // What is wrong with transactions first..first+count-1 on the desktop ("" when each is there
    // once and marked uploaded, with no intent and no empty export file left).
    std::string Harm(bool posting, int count, int first = 0) const {
        const std::string output = UploadedText(posting);
        int twice = 0, missing = 0, unmarked = 0;
        for (int i = first; i < first + count; ++i) {
            const std::size_t n =
                Count(output, posting ? "MainMemo=" + Memo(i) + "<*>" : "M" + Memo(i) + "\r\n");
            twice += n > 1 ? 1 : 0;
            missing += n == 0 ? 1 : 0;
        }
        for (const auto& t : Transactions()) unmarked += t.NotUploaded() ? 1 : 0;
        std::string harm;
        if (twice) harm += std::to_string(twice) + " written twice; ";
        if (missing) harm += std::to_string(missing) + " missing; ";
        if (unmarked) harm += std::to_string(unmarked) + " not marked; ";
        if (fs::exists(env_.user() + "/PMConduit.intent")) harm += "intent left; ";
        if (!posting && EmptyExportFiles()) harm += "empty export files left; ";
        return harm;
    }
    bool NothingUploaded() const {
        for (const auto& t : Transactions())
            if (!t.NotUploaded()) return false;
        return true;
    }
};

constexpr int kTransactions = 150;  // three batches in the first account, two in the second
constexpr int kTrials = 6;
constexpr int kMaxCleanSyncs = 4;

enum class Full { kHandheld, kExport, kPosting };

struct FullFolderCase {
    std::string what;
    Full folder;
    int format;  // 0 QIF, 3 posting
};

class DiskFull : public FullDiskSync, public ::testing::WithParamInterface<FullFolderCase> {
protected:
    bool Posting() const { return GetParam().format == 3; }

    // Every transaction pending, nothing on the desktop.
    void Fresh() {
        for (const fs::path& folder : {fs::path(env_.handheld()), fs::path(Export(""))}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        for (const auto& entry : fs::directory_iterator(env_.user()))
            if (entry.path().filename() != "HotSync.log") fs::remove_all(entry.path());
        fs::remove(DesktopData("posted.jnl"));
        std::vector<Transaction> transactions;
        for (int i = 0; i < kTransactions; ++i) {
            Transaction t;
            t.account = i % 5 < 3 ? 1 : 2;
            t.kind = i % 4 == 0 ? 1 : 0;
            t.amount = std::to_string(3 + i % 50) + ".75";
            t.payee = "Payee " + std::to_string(i % 6);
            transactions.push_back(t);
        }
        Put(GetParam().format, "Checking\tBank\t1,000.00\t12/01/2026\t\nVisa\tCCard\t0.00\t\t500.00\n",
            {{1, "Checking", 0, "1,000.00"}, {2, "Visa", 2, "0.00", "500.00"}}, transactions);
    }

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

    // The balances as the handheld holds them: its database file with the change log replayed
    // that a sync leaves beside it when the folder had no room to fold the log into the file.
    std::string Balances() const {
        hhs::pdb::Database db;
        if (!ReadDatabase("MervaneTransactions", db)) return "<no database>";
        const std::string log =
            testsupport::ReadFileText(env_.handheld() + "/.MervaneTransactions.pdb.changes");
        hhs::pdb::ReplayChangeLog(std::span(reinterpret_cast<const std::uint8_t*>(log.data()), log.size()),
                                  db);
        if (db.appInfo.size() != finance::kAppInfoSize) return "<no block>";
        auto balance = [&](int index) {
            return finance::EntryText(finance::AccountEntry(db.appInfo.data(), index),
                                      finance::kEntryBalance);
        };
        return balance(1) + " / " + balance(2);
    }

    // A sync with the folder full from its K-th write on; the lines it logged.
    std::vector<std::string> SyncRunningOutOfRoom(std::uint64_t k, long& result) {
        hhs::FaultyFileSystem faulty;
        faulty.Arm(FullFrom(k, FullFolder()));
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
        const bool said = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("isk full") != std::string::npos;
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

INSTANTIATE_TEST_SUITE_P(Folders, DiskFull,
                         ::testing::Values(FullFolderCase{"handheld folder, QIF", Full::kHandheld, 0},
                                           FullFolderCase{"handheld folder, posting", Full::kHandheld, 3},
                                           FullFolderCase{"QIF export folder", Full::kExport, 0},
                                           FullFolderCase{"posting journal folder", Full::kPosting, 3}),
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
        EXPECT_EQ(Count(UploadedText(true), "\r\n\r\n"), c.wholeRecords);
    }
    ExpectSettledOnce(true);
    const std::string journal = UploadedText(true);
    EXPECT_EQ(Count(journal, "[Header]"), Count(journal, "\r\n\r\n"))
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
    "13|Unable to post transaction to Mervane 99 (err #13 - 'Generic Mervane file error')";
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
                      JournalCase{
                          "a write fault fails each post and goes on",
                          "<none>",
                          1,
                          ERROR_WRITE_FAULT,
                          0,
                          {kBegin, kPostFailed, kPostFailed, kPostFailed, "20|Ending PocketMervane Sync"},
                          0}),
    testsupport::NameFromField<&JournalCase::what>());

}  // namespace
