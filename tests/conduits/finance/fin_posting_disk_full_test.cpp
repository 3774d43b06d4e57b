// The posting upload on a full disk: writes under the desktop finance program's data folder (the
// posting journal's) fail with "disk full" from the K-th on, for K spread over a whole sync; then
// syncs with room. Every transaction must then be in the journal once and marked uploaded, and the
// handheld's balances must be those an uninterrupted sync leaves. The lines of a journal that
// cannot be written name it and say why.
#include <gtest/gtest.h>

#include <filesystem>

#include "faulty_file_system.h"
#include "fin_inprocess_run.h"
#include "readable_test_name.h"
#include "win_file.h"

namespace {

using fintest::Account;
using fintest::FormatBits;
using fintest::Transaction;
using hhs::Fault;
using hhs::FaultOp;
namespace fs = std::filesystem;

// Runs the posting upload in process on a file layer that fails writes under the desktop data
// folder, then checks that later syncs with room leave the journal and handheld as a clean sync
// would. The first test counts the data-folder writes of one clean sync of 150 transactions, then
// in eight trials fails every write from the K-th on with disk full, with K spread from the first
// write to the last. It compares journal entries, marks, the intent file and balances against that
// clean run. The parameterized test fails writes from a fixed point in a two-transaction sync and
// expects exact log lines and whether the journal remains.
constexpr DWORD kUpload = 0x400;
constexpr int kAccounts = 3;

// Each search resumes one past the last match's start, so overlapping matches count: "aaa" in
// "aaaa" gives 2.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string Memo(int i) {
    return "full-memo-" + std::to_string(1000 + i);
}

class PostingDiskFull : public fintest::InProcessFinance {
protected:
    std::string JoinedLog() const {
        std::string joined;
        for (const std::string& line : Log()) joined += line + "\n";
        return joined;
    }
    // Every transaction pending, the desktop's balances, no journal.
    void Reset(int transactions) {
        fs::remove(DesktopData("posted.jnl"));
        fs::remove(env_.user() + "/PMConduit.intent");
        MakeKey(kUpload | FormatBits(3));
        PutDesktopData({{"mervane.ini", "Version=99\n"},
                        {"accounts.txt",
                         "Checking\tBank\t1,000.00\t12/01/2026\t\nSavings\tBank\t200.00\t12/01/2026\t\n"
                         "Visa\tCCard\t0.00\t\t500.00\n"}});
        std::vector<Transaction> pending;
        for (int i = 0; i < transactions; ++i) {
            Transaction t;
            // Accounts cycle 1, 2, 3, so 150 transactions give each account 50; every third is
            // kind 1 and amounts run from 1.25 to 40.25.
            t.account = 1 + i % kAccounts;
            t.kind = i % 3 == 0 ? 1 : 0;
            t.amount = std::to_string(1 + i % 40) + ".25";
            t.payee = "Payee " + std::to_string(i % 7);
            t.memo = Memo(i);
            pending.push_back(t);
        }
        PutHandheld({{1, "Checking", 0, "5.00"}, {2, "Savings", 0, "6.00"}, {3, "Visa", 2, "7.00", "500.00"}},
                    pending);
    }
    // Used as the path filter for faults and write counts, so only writes under the data folder
    // are failed or counted.
    std::string PosixDataFolder() const { return DesktopData(""); }
    std::vector<std::string> Balances() const {
        std::vector<std::string> out;
        for (int i = 1; i <= kAccounts; ++i) out.push_back(EntryText(i, finance::kEntryBalance));
        return out;
    }
    // What is wrong after the syncs with room ("" when nothing is).
    std::string Harm(int transactions) const {
        const std::string journal = testsupport::ReadFileText(DesktopData("posted.jnl"));
        int twice = 0, missing = 0, unmarked = 0;
        for (int i = 0; i < transactions; ++i) {
            const std::size_t n = Count(journal, "MainMemo=" + Memo(i) + "<*>");
            twice += n > 1 ? 1 : 0;
            missing += n == 0 ? 1 : 0;
        }
        for (const auto& t : Transactions()) unmarked += t.NotUploaded() ? 1 : 0;
        std::string harm;
        if (twice) harm += std::to_string(twice) + " posted twice; ";
        if (missing) harm += std::to_string(missing) + " missing; ";
        if (unmarked) harm += std::to_string(unmarked) + " not marked; ";
        if (Count(journal, "\r\n\r\n") != static_cast<std::size_t>(transactions))
            harm += "journal not whole; ";
        if (fs::exists(env_.user() + "/PMConduit.intent")) harm += "intent left; ";
        return harm;
    }
};

TEST_F(PostingDiskFull, EveryTransactionOnceAndTheBalancesOfACleanSyncAfterTheDiskRanFull) {
    constexpr int kTransactions = 150;
    Reset(kTransactions);
    std::uint64_t writes = 0;
    {
        hhs::FaultyFileSystem counting;
        hhs::ScopedFileSystem use(counting);
        ASSERT_EQ(Run(), 0) << JoinedLog();
        writes = counting.Calls(FaultOp::kWrite, PosixDataFolder());
    }
    ASSERT_EQ(Harm(kTransactions), "") << "a clean sync";
    const std::vector<std::string> clean = Balances();
    // The clean balances must differ from the desktop's starting ones, or comparing a trial's
    // balances with them would prove nothing.
    ASSERT_NE(clean, (std::vector<std::string>{"1000.00", "200.00", "0.00"}));
    // With over 100 writes the eight fault points below are distinct.
    ASSERT_GT(writes, 100u);

    constexpr int kTrials = 8;
    for (int trial = 0; trial < kTrials; ++trial) {
        // Spreads K evenly from 1 to writes: with 701 writes, trial 0 fails from write 1, trial 1
        // from 101, trial 7 from 701.
        const std::uint64_t k = 1 + (writes - 1) * static_cast<std::uint64_t>(trial) / (kTrials - 1);
        SCOPED_TRACE("disk full from write " + std::to_string(k));
        Reset(kTransactions);
        {
            hhs::FaultyFileSystem faulty;
            hhs::ScopedFileSystem use(faulty);
            faulty.Arm(Fault::FailNth(FaultOp::kWrite, k, ERROR_DISK_FULL)
                           .AndEveryLater()
                           .OnlyPaths(PosixDataFolder()));
            // Every later write also fails, yet the journal's cause line must appear exactly once.
            EXPECT_EQ(Run(), -1);
            const std::string log = JoinedLog();
            EXPECT_EQ(Count(log, "Cause: C:\\Mervane\\posted.jnl could not be written: disk full."), 1u)
                << log;
        }
        long status = -1;
        // Up to three syncs with room may be needed before one ends with 0.
        for (int run = 0; run < 3 && status != 0; ++run) status = Run();
        EXPECT_EQ(status, 0) << JoinedLog();
        EXPECT_EQ(Harm(kTransactions), "");
        EXPECT_EQ(Balances(), clean);
    }
}

struct JournalLineCase {
    std::string what;
    // Counted among writes under the data folder only; this and every later one fails with
    // `error`.
    std::uint64_t failFrom;  // the first write of the data folder that fails
    DWORD error;
    long result;
    std::vector<std::string> log;
    bool journalLeft;
};

// Reuses Reset and Harm from the disk-full fixture, with one case per parameter.
class JournalLines : public PostingDiskFull, public ::testing::WithParamInterface<JournalLineCase> {};

TEST_P(JournalLines, NameTheJournalAndSayWhy) {
    const JournalLineCase& c = GetParam();
    // Two transactions keep the expected log short enough to list line for line.
    Reset(2);
    {
        hhs::FaultyFileSystem faulty;
        hhs::ScopedFileSystem use(faulty);
        faulty.Arm(Fault::FailNth(FaultOp::kWrite, c.failFrom, c.error)
                       .AndEveryLater()
                       .OnlyPaths(PosixDataFolder()));
        EXPECT_EQ(Run(), c.result);
    }
    // The whole log must match, in order, not just contain the lines.
    EXPECT_EQ(Log(), c.log);
    EXPECT_EQ(fs::exists(DesktopData("posted.jnl")), c.journalLeft);
    // With room every transaction goes once.
    ASSERT_EQ(Run(), 0) << JoinedLog();
    EXPECT_EQ(Harm(2), "");
}

const char* const kPostFull =
    "13|Unable to post transaction to Mervane 99 (err #14 - 'Disk full: the posting journal posted.jnl in "
    "the "
    "Mervane data folder could not be written')";
const char* const kPostFailed =
    "13|Unable to post transaction to Mervane 99 (err #13 - 'Generic Mervane file error')";
// Said once on disk full, since no further post is tried; a write fault instead repeats its line
// per transaction.
const char* const kFullCause =
    "13|Cause: C:\\Mervane\\posted.jnl could not be written: disk full. No transaction is posted while that "
    "disk "
    "has no room: the transactions not posted stay waiting for the next sync";
const char* const kWriteFaultCause = "13|Cause: C:\\Mervane\\posted.jnl could not be written: write error";

// Failing from write 1 leaves no journal, failing from write 2 leaves one; a write fault goes on
// and ends 0 with a line pair per transaction.
INSTANTIATE_TEST_SUITE_P(
    Cases, JournalLines,
    ::testing::Values(JournalLineCase{"no room at all",
                                      1,
                                      ERROR_DISK_FULL,
                                      -1,
                                      {"19|Beginning PocketMervane Sync", kPostFull, kFullCause,
                                       "8|Exporting transactions failed", "21|Ending PocketMervane Sync"},
                                      false},
                      JournalLineCase{"room for one post",
                                      2,
                                      ERROR_DISK_FULL,
                                      -1,
                                      {"19|Beginning PocketMervane Sync", kPostFull, kFullCause,
                                       "8|Exporting transactions failed", "21|Ending PocketMervane Sync"},
                                      true},
                      JournalLineCase{"a write fault goes on with the next transaction",
                                      1,
                                      ERROR_WRITE_FAULT,
                                      0,
                                      {"19|Beginning PocketMervane Sync", kPostFailed, kWriteFaultCause,
                                       kPostFailed, kWriteFaultCause, "20|Ending PocketMervane Sync"},
                                      false}),
    testsupport::NameFromField<&JournalLineCase::what>());

}  // namespace
