// A power cut anywhere in an upload: one sync of two batches and 100 transactions more (two
// batches in one account, one in the other) is recorded by the crash-state file system over all of the test's
// folders - the handheld folder with its change logs, the user folder with the upload intent, the export
// folder and the posting journal's folder - and each sampled cut's crash state (unflushed writes
// dropped, torn sectors, names not made durable undone) is written back and synchronised again.
// A handheld mark is the promise that the desktop holds the transaction: after the next syncs every
// transaction is on the desktop exactly once and marked, no intent is left, every export file
// reads as QIF, and the balances are those one uninterrupted sync leaves. SUITE_LONG_SWEEPS=1
// sweeps many more cuts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "crash_file_system.h"
#include "crash_sweep.h"
#include "fin_inprocess_run.h"
#include "fin_target.h"
#include "fin_upload_batch.h"
#include "fin_upload_sweep_cases.h"
#include "sync_host.h"

namespace {

using fintest::Account;
using fintest::SweepFolder;
using fintest::Transaction;
using fintest::Upload;
using fintest::UploadCase;
using fintest::UploadCaseName;
using fintest::UploadCases;
namespace fs = std::filesystem;
namespace hs = hhs::sync;

constexpr DWORD kUpload = fintest::kUploadFlag;
constexpr int kTransactions = 2 * static_cast<int>(finance::kUploadBatchSize) + 100;
constexpr int kMaxRecoverySyncs = 4;

std::string Memo(int i) {
    return "sweep-memo-" + std::to_string(1000 + i);
}

// Where the recorded sync's balances were settled: the last rename onto the record of what it
// carried for them ("PMConduit.balances"), which makes it say the upload finished before it is
// removed, and the folder flush that made the rename durable.
struct FinishedAt {
    std::size_t renamed = SIZE_MAX, durable = SIZE_MAX;

    static FinishedAt Of(const hhs::CrashFileSystem& crash) {
        FinishedAt at;
        std::size_t index = 0;
        crash.VisitLog(SIZE_MAX, [&](const hhs::FileEvent& event) {
            if (event.kind == hhs::FileEventKind::kRename && event.target.ends_with("/PMConduit.balances")) {
                at.renamed = index;
                at.durable = SIZE_MAX;
            } else if (event.kind == hhs::FileEventKind::kFlushFolder && at.renamed != SIZE_MAX &&
                       at.durable == SIZE_MAX) {
                at.durable = index;
            }
            ++index;
        });
        return at;
    }
    // Whether the crash state at `cut` holds the carried balances settled.
    bool By(std::size_t cut, const hhs::CrashMode& mode) const {
        return cut > renamed && (mode.names == hhs::CrashNames::kKept || cut > durable);
    }
};

class FinanceCrashSweep : private SweepFolder,
                          public fintest::InProcessFinance,
                          public ::testing::WithParamInterface<UploadCase> {
protected:
    FinanceCrashSweep() : InProcessFinance(scratch_.path()) {}
    void TearDown() override {
        hs::UseFileSystem(nullptr);
        InProcessFinance::TearDown();
    }

    int Pending() const { return GetParam().pending < 0 ? kTransactions : GetParam().pending; }
    void PutPending() {
        MakeKey(GetParam().flags);
        PutDesktopData(
            {{"mervane.ini", "Version=99\n"},
             {"accounts.txt", "Checking\tBank\t1,000.00\t12/01/2026\t\nVisa\tCCard\t0.00\t\t500.00\n"}});
        std::vector<Transaction> transactions;
        for (int i = 0; i < Pending(); ++i) {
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

    // "" when the posting journal holds whole records only: none cut off at its end, each
    // beginning with its header, no byte a power cut left unwritten.
    std::string JournalThatDoesNotRead() const {
        if (!GetParam().posting) return {};
        const std::string journal = UploadedText(true);
        std::string found;
        if (journal.find('\0') != std::string::npos) found += "a run of NUL bytes; ";
        if (fintest::CountOf(journal, "[Header]<*>\r\n") != fintest::CountOf(journal, "\r\n\r\n"))
            found += "a record without its header; ";
        if (!journal.empty() && !journal.ends_with("\r\n\r\n")) found += "a record cut off at the end; ";
        return found;
    }
    std::string Harm() const {
        std::vector<std::string> memos;
        for (int i = 0; i < Pending(); ++i) memos.push_back(Memo(i));
        return UploadHarm(GetParam().posting, memos);
    }
};

TEST_P(FinanceCrashSweep, TheNextSyncsLeaveEveryTransactionOnceWithTheBalancesOfOneUninterruptedSync) {
    PutPending();
    hhs::CrashFileSystem crash(env_.root());
    ASSERT_TRUE(crash.Start());
    {
        hhs::ScopedFileSystem use(crash);
        hs::UseFileSystem(&crash);
        ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
        hs::UseFileSystem(nullptr);
    }
    ASSERT_EQ(Harm(), "");
    const std::string clean = HandheldBalances();
    // A posting sync takes the desktop's balances first: a sync after one that finished shows
    // them without this upload (the desktop program has not read the journal yet), while a sync
    // after one that was cut off adds what the cut-off upload carried.
    ASSERT_EQ(Run(), 0);
    ASSERT_EQ(Harm(), "");
    const std::string next = HandheldBalances();
    const FinishedAt finished = FinishedAt::Of(crash);

    testsupport::SweepCrashStates(crash, GetParam().mode, {40, 600, 0xF1A0}, [&](std::size_t cut) {
        long status = -1;
        for (int run = 0; run < kMaxRecoverySyncs && status != 0; ++run) status = Run();
        ASSERT_EQ(status, 0) << ::testing::PrintToString(Log());
        EXPECT_EQ(Harm(), "") << ::testing::PrintToString(Log());
        EXPECT_EQ(HandheldBalances(), finished.By(cut, GetParam().mode) ? next : clean);
        ExpectEveryExportIsStrictQif();
        EXPECT_EQ(JournalThatDoesNotRead(), "");
    });
}

const Upload kQif{"QIF file", kUpload | fintest::FormatBits(0), false};
const Upload kNewQif{"new QIF file each sync",
                     kUpload | finance::kFlagNewFileEachTime | fintest::FormatBits(0), false};
const Upload kPosting{"posting journal", kUpload | fintest::FormatBits(3), true};
// Nothing to send makes no export file, so no power cut can leave an empty one.
const Upload kNewQifNothing{"new QIF file each sync with nothing to send",
                            kUpload | finance::kFlagNewFileEachTime | fintest::FormatBits(0), false, 0};

INSTANTIATE_TEST_SUITE_P(Modes, FinanceCrashSweep,
                         ::testing::ValuesIn(UploadCases({kQif, kNewQif, kPosting, kNewQifNothing},
                                                         {hhs::kUnflushedDropped, hhs::kTornSectors,
                                                          hhs::kNamesUndone})),
                         UploadCaseName);

}  // namespace
