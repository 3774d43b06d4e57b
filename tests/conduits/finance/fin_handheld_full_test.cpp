// The handheld folder running full while the transaction database is stored and opened again: at
// the fold of the change log an interrupted sync left, at the store before an account's upload
// reopens the database, at the store of the upload's end. Every write under the handheld folder
// fails with "disk full" from the K-th on. The sync that meets it says that the handheld folder is
// full and names the file; once there is room, clean syncs leave every transaction in the export
// exactly once and marked, and the handheld files parse.
#include <gtest/gtest.h>

#include <filesystem>

#include "conduit_interface.h"
#include "faulty_file_system.h"
#include "fin_fixture.h"
#include "readable_test_name.h"
#include "sync_host.h"
#include "sync_test_records.h"
#include "sync_testing.h"
#include "win_file.h"

CONDUIT_EXPORT long OpenConduit(ConduitProgressFn progress, SyncProperties* properties);

namespace {

using fintest::FormatBits;
using fintest::Transaction;
namespace fs = std::filesystem;
namespace hs = hhs::sync;

constexpr int kTransactions = 60;  // two accounts
constexpr char kOpenLine[] = "8|Unable to Create or Open Transaction Database";
constexpr char kFullLine[] =
    "8|The handheld folder is full (error 16402): the handheld file 'MervaneTransactions.pdb' could not "
    "be written; make room there and synchronize again";

std::string Memo(int i) {
    return "handheld-full-" + std::to_string(1000 + i);
}

// Where, in a sync that has room, the handheld folder becomes full.
enum class FullAt {
    kFoldNote,         // the fold's note in the log an interrupted sync left
    kFoldStore,        // the fold's store of the database file, after that note
    kStoreBeforeOpen,  // the first store of the database file in the upload (its reopen follows)
    kLastStore,        // the last store of the database file in the sync
};

struct FullCase {
    std::string what;
    FullAt at;
    bool leftoverLog;     // an interrupted sync left a change log of the transaction database
    bool saysOpenFailed;  // the line of the failed open comes before the full folder's line
};

class HandheldFull : public fintest::FinanceFolders, public ::testing::WithParamInterface<FullCase> {
protected:
    void SetUp() override {
        FinanceFolders::SetUp();
        hs::testing::ResetFaults();
        MakeKey(0x400 | FormatBits(0));
        PutDesktopData(
            {{"mervane.ini", "Version=99\n"},
             {"accounts.txt", "Checking\tBank\t1,000.00\t12/01/2026\t\nVisa\tCCard\t0.00\t\t500.00\n"}});
        std::vector<Transaction> transactions;
        for (int i = 0; i < kTransactions; ++i) {
            Transaction t;
            t.account = i % 2 ? 1 : 2;
            t.amount = std::to_string(3 + i % 40) + ".25";
            t.payee = "Payee " + std::to_string(i % 4);
            t.memo = Memo(i);
            transactions.push_back(t);
        }
        PutHandheld({{1, "Checking", 0, "1,000.00"}, {2, "Visa", 2, "0.00", "500.00"}}, transactions);
        if (GetParam().leftoverLog) LeaveChangeLog();
    }
    void TearDown() override {
        hs::UseFileSystem(nullptr);
        hs::testing::ResetFaults();
        FinanceFolders::TearDown();
    }

    void LeaveChangeLog() {
        ASSERT_EQ(testsupport::LeaveChangeLogOf("MervaneTransactions"), 0);
        ASSERT_TRUE(fs::exists(env_.handheld() + "/.MervaneTransactions.pdb.changes"));
    }

    long Run() { return RunConduit(OpenConduit); }

    std::string Handheld() const { return env_.handheld() + "/"; }

    // The K of the case: the writes under the handheld folder of a sync that has room, up to the
    // one where the folder is to become full. The folders are put back as they were.
    std::uint64_t FullFrom() {
        const fs::path saved = env_.root() + "/saved";
        fs::copy(env_.handheld(), saved, fs::copy_options::recursive);
        hhs::FaultyFileSystem counting;
        {
            hhs::ScopedFileSystem use(counting);
            hs::UseFileSystem(&counting);
            EXPECT_EQ(Run(), 0) << ::testing::PrintToString(Log());
            hs::UseFileSystem(nullptr);
        }
        std::vector<std::string> writes;
        for (const hhs::FileEvent& event : counting.Log())
            if (event.kind == hhs::FileEventKind::kWrite && event.path.rfind(Handheld(), 0) == 0)
                writes.push_back(event.path.substr(Handheld().size()));
        fs::remove_all(env_.handheld());
        fs::rename(saved, env_.handheld());
        for (const char* name : {"transactions.QIF", "transactions1.QIF"}) fs::remove(Export(name));
        fs::remove(env_.user() + "/PMConduit.intent");
        MakeKey(0x400 | FormatBits(0));

        std::vector<std::uint64_t> stores, logWrites;
        for (std::size_t i = 0; i < writes.size(); ++i) {
            if (writes[i].rfind(".MervaneTransactions.pdb.tmp", 0) == 0) stores.push_back(i + 1);
            if (writes[i] == ".MervaneTransactions.pdb.changes") logWrites.push_back(i + 1);
        }
        EXPECT_GE(stores.size(), 2u) << ::testing::PrintToString(writes);
        if (stores.size() < 2 || logWrites.empty()) return 1;
        switch (GetParam().at) {
            case FullAt::kFoldNote:
                return logWrites.front();
            case FullAt::kFoldStore:
            case FullAt::kStoreBeforeOpen:
                return stores.front();
            case FullAt::kLastStore:
                return stores.back();
        }
        return 1;
    }

    // After room is made: every transaction once in the export and marked; the files parse (any
    // that does not is named).
    std::string Harm() const {
        std::string harm;
        const std::string output = UploadedText(false);
        int twice = 0, missing = 0, unmarked = 0;
        for (int i = 0; i < kTransactions; ++i) {
            const std::size_t n = fintest::CountOf(output, "M" + Memo(i) + "\r\n");
            twice += n > 1;
            missing += n == 0;
        }
        const auto transactions = Transactions();
        if (transactions.size() != static_cast<std::size_t>(kTransactions))
            harm += "the handheld holds " + std::to_string(transactions.size()) + " transactions; ";
        for (const auto& t : transactions) unmarked += t.NotUploaded();
        if (twice) harm += std::to_string(twice) + " written twice; ";
        if (missing) harm += std::to_string(missing) + " missing; ";
        if (unmarked) harm += std::to_string(unmarked) + " not marked; ";
        harm += testsupport::UnparsedDatabaseFiles(env_.handheld());
        return harm;
    }
};

TEST_P(HandheldFull, SaysTheFolderIsFullNamingTheFileAndLosesNothing) {
    const FullCase& c = GetParam();
    const std::uint64_t k = FullFrom();
    SCOPED_TRACE("the handheld folder full from write " + std::to_string(k));
    std::vector<std::string> lines;
    {
        hhs::FaultyFileSystem faulty;
        faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kWrite, k, ERROR_DISK_FULL)
                       .AndEveryLater()
                       .OnlyPaths(Handheld()));
        hhs::ScopedFileSystem use(faulty);
        hs::UseFileSystem(&faulty);
        Run();
        hs::UseFileSystem(nullptr);
        lines = Log();
        EXPECT_GT(faulty.FaultsHit(), 0u);
    }
    const auto full = std::find(lines.begin(), lines.end(), kFullLine);
    ASSERT_NE(full, lines.end()) << ::testing::PrintToString(lines);
    if (c.saysOpenFailed) {
        ASSERT_NE(full, lines.begin());
        EXPECT_EQ(*(full - 1), kOpenLine) << ::testing::PrintToString(lines);
    }

    int clean = 0;
    for (; clean < 3; ++clean)
        if (Run() == 0) break;
    ASSERT_LT(clean, 3) << ::testing::PrintToString(Log());
    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    EXPECT_EQ(Harm(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Moments, HandheldFull,
    ::testing::Values(FullCase{"the fold of a log an interrupted sync left", FullAt::kFoldNote, true, true},
                      FullCase{"the fold's store after its note in the log", FullAt::kFoldStore, true, true},
                      FullCase{"the store before an account's upload reopens the database",
                               FullAt::kStoreBeforeOpen, false, true},
                      FullCase{"the last store of the sync", FullAt::kLastStore, false, false}),
    testsupport::NameFromField<&FullCase::what>());

}  // namespace
