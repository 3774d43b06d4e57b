// A full disk harms nothing: one folder at a time (the handheld folder, the QIF export folder, the
// posting journal's folder) runs out of room part way through a sync - every write under it fails
// with "disk full" from the K-th on, for K spread over the whole sync - then room is made and clean
// syncs follow. Every transaction is then on the desktop exactly once and marked uploaded, the
// balances are those a sync that never ran out of room leaves, and the lines say what happened.
#include <gtest/gtest.h>

#include <filesystem>

#include "conduit_interface.h"
#include "faulty_file_system.h"
#include "fin_fixture.h"
#include "readable_test_name.h"
#include "sync_host.h"
#include "sync_testing.h"
#include "win_file.h"

CONDUIT_EXPORT long OpenConduit(ConduitProgressFn progress, SyncProperties* properties);

namespace {

using fintest::FormatBits;
using fintest::Transaction;
namespace fs = std::filesystem;
namespace hs = hhs::sync;

constexpr int kTransactions = 150;  // three batches in the first account, two in the second
constexpr int kTrials = 6;
constexpr int kMaxCleanSyncs = 4;

enum class Full { kHandheld, kExport, kPosting };

struct FullFolderCase {
    std::string what;
    Full folder;
    int format;  // 0 QIF, 3 posting
};

std::string Memo(int i) {
    return "full-memo-" + std::to_string(1000 + i);
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class DiskFull : public fintest::FinanceFolders, public ::testing::WithParamInterface<FullFolderCase> {
protected:
    void SetUp() override {
        FinanceFolders::SetUp();
        hs::testing::ResetFaults();
    }
    void TearDown() override {
        hs::UseFileSystem(nullptr);
        hs::testing::ResetFaults();
        FinanceFolders::TearDown();
    }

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
        MakeKey(0x400 | FormatBits(GetParam().format));
        PutDesktopData(
            {{"mervane.ini", "Version=99\n"},
             {"accounts.txt", "Checking\tBank\t1,000.00\t12/01/2026\t\nVisa\tCCard\t0.00\t\t500.00\n"}});
        std::vector<Transaction> transactions;
        for (int i = 0; i < kTransactions; ++i) {
            Transaction t;
            t.account = i % 5 < 3 ? 1 : 2;
            t.kind = i % 4 == 0 ? 1 : 0;
            t.amount = std::to_string(3 + i % 50) + ".75";
            t.payee = "Payee " + std::to_string(i % 6);
            t.memo = Memo(i);
            transactions.push_back(t);
        }
        PutHandheld({{1, "Checking", 0, "1,000.00"}, {2, "Visa", 2, "0.00", "500.00"}}, transactions);
    }

    long Run() {
        SyncProperties properties{};
        std::strcpy(properties.registryKey, fintest::kKey);
        std::strcpy(properties.userFolder, env_.user().c_str());
        hs::ClearLogLines();
        return OpenConduit(nullptr, &properties);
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

    // What the trial leaves to compare with a sync that never ran out of room.
    struct State {
        std::string balances;
        std::string harm;
    };
    State Settled() const {
        State state;
        state.balances = EntryText(1, finance::kEntryBalance) + " / " + EntryText(2, finance::kEntryBalance);
        const std::string output = UploadedText(Posting());
        int twice = 0, missing = 0, unmarked = 0;
        for (int i = 0; i < kTransactions; ++i) {
            const std::size_t n =
                Count(output, Posting() ? "MainMemo=" + Memo(i) + "<*>" : "M" + Memo(i) + "\r\n");
            twice += n > 1 ? 1 : 0;
            missing += n == 0 ? 1 : 0;
        }
        for (const auto& t : Transactions()) unmarked += t.NotUploaded() ? 1 : 0;
        if (twice) state.harm += std::to_string(twice) + " written twice; ";
        if (missing) state.harm += std::to_string(missing) + " missing; ";
        if (unmarked) state.harm += std::to_string(unmarked) + " not marked; ";
        if (fs::exists(env_.user() + "/PMConduit.intent")) state.harm += "intent left; ";
        if (!Posting() && EmptyExportFiles()) state.harm += "empty export files left; ";
        return state;
    }

    // A sync with the folder full from its K-th write on; the lines it logged.
    std::vector<std::string> SyncRunningOutOfRoom(std::uint64_t k, long& result) {
        hhs::FaultyFileSystem faulty;
        faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kWrite, k, ERROR_DISK_FULL)
                       .AndEveryLater()
                       .OnlyPaths(FullFolder()));
        hhs::ScopedFileSystem use(faulty);
        hs::UseFileSystem(&faulty);
        result = Run();
        hs::UseFileSystem(nullptr);
        return Log();
    }

    // The writes under the folder in a sync that has room.
    std::uint64_t WritesOfACleanSync() {
        hhs::FaultyFileSystem counting;
        hhs::ScopedFileSystem use(counting);
        hs::UseFileSystem(&counting);
        EXPECT_EQ(Run(), 0) << ::testing::PrintToString(Log());
        hs::UseFileSystem(nullptr);
        return counting.Calls(hhs::FaultOp::kWrite, FullFolder());
    }
};

TEST_P(DiskFull, AfterRoomIsMadeEveryTransactionIsThereOnceWithTheBalancesOfACleanSync) {
    Fresh();
    const std::uint64_t writes = WritesOfACleanSync();
    ASSERT_GT(writes, 0u);
    ASSERT_EQ(Run(), 0);  // a sync with nothing left to do, as the trials end with
    const State clean = Settled();
    ASSERT_EQ(clean.harm, "");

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
        long status = -1;
        for (int run = 0; run < kMaxCleanSyncs && status != 0; ++run) status = Run();
        ASSERT_EQ(status, 0) << ::testing::PrintToString(Log());
        ASSERT_EQ(Run(), 0);
        const State after = Settled();
        EXPECT_EQ(after.harm, "");
        EXPECT_EQ(after.balances, clean.balances);
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, DiskFull,
                         ::testing::Values(FullFolderCase{"handheld folder, QIF", Full::kHandheld, 0},
                                           FullFolderCase{"handheld folder, posting", Full::kHandheld, 3},
                                           FullFolderCase{"QIF export folder", Full::kExport, 0},
                                           FullFolderCase{"posting journal folder", Full::kPosting, 3}),
                         testsupport::NameFromField<&FullFolderCase::what>());

}  // namespace

namespace {

// The lines of a sync that runs out of room, one folder at a time.
class DiskFullLines : public fintest::FinanceFolders {
protected:
    void SetUp() override {
        FinanceFolders::SetUp();
        hs::testing::ResetFaults();
    }
    void TearDown() override {
        hs::testing::ResetFaults();
        FinanceFolders::TearDown();
    }
    // Three transactions pending, numbered from `first`.
    void Put(int format, int first = 0) {
        MakeKey(0x400 | FormatBits(format));
        PutDesktopData(
            {{"mervane.ini", "Version=99\n"}, {"accounts.txt", "Checking\tBank\t10.00\t12/01/2026\t\n"}});
        std::vector<Transaction> transactions;
        for (int i = first; i < first + 3; ++i) {
            Transaction t;
            t.account = 1;
            t.memo = Memo(i);
            transactions.push_back(t);
        }
        PutHandheld({{1, "Checking", 0, "10.00"}}, transactions);
    }
    long Run() {
        SyncProperties properties{};
        std::strcpy(properties.registryKey, fintest::kKey);
        std::strcpy(properties.userFolder, env_.user().c_str());
        hs::ClearLogLines();
        return OpenConduit(nullptr, &properties);
    }
    long RunWith(hhs::FaultyFileSystem& faulty) {
        hhs::ScopedFileSystem use(faulty);
        return Run();
    }
    static hhs::Fault FullFrom(std::uint64_t k, const std::string& folder) {
        return hhs::Fault::FailNth(hhs::FaultOp::kWrite, k, ERROR_DISK_FULL)
            .AndEveryLater()
            .OnlyPaths(folder);
    }
    bool NothingUploaded() const {
        for (const auto& t : Transactions())
            if (!t.NotUploaded()) return false;
        return true;
    }
    // After room is made: every transaction once on the desktop and marked.
    void ExpectSettledOnce(bool posting, int first = 0) {
        ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
        const std::string output = UploadedText(posting);
        for (int i = first; i < first + 3; ++i)
            EXPECT_EQ(Count(output, posting ? "MainMemo=" + Memo(i) + "<*>" : "M" + Memo(i) + "\r\n"), 1u)
                << output;
        for (const auto& t : Transactions()) EXPECT_FALSE(t.NotUploaded());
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

TEST_F(DiskFullLines, ThePostingFolderWithNoRoomSaysDiskFullAndLeavesNoEmptyJournal) {
    Put(3);
    hhs::FaultyFileSystem faulty;
    faulty.Arm(FullFrom(1, DesktopData("")));
    EXPECT_EQ(RunWith(faulty), -1);
    const std::vector<std::string> log = Log();
    EXPECT_NE(
        std::find(log.begin(), log.end(),
                  "13|Unable to post transaction to Mervane 99 (err #14 - 'Disk full: the posting journal "
                  "posted.jnl in the Mervane data folder could not be written')"),
        log.end())
        << ::testing::PrintToString(log);
    EXPECT_NE(std::find(log.begin(), log.end(), "8|Exporting transactions failed"), log.end());
    EXPECT_FALSE(fs::exists(DesktopData("posted.jnl")));
    EXPECT_TRUE(NothingUploaded());
    ExpectSettledOnce(true);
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

}  // namespace
