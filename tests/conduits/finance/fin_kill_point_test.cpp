// The finance upload killed for real at exact places of its durable steps: a forked child runs the
// conduit over two batches and three transactions pending (two batches in each of two accounts) with the file
// layer's double armed to SIGKILL it right before one operation: a write or flush of the export file or the
// posting journal, the flush of the folder that makes a file it made durable by name, the rename or
// flush that stores an upload intent, the rename or removal of the balances record. Clean syncs follow in
// this process until one ends well: every transaction is then in the output exactly once and marked uploaded,
// no intent is left, and the balances are those of an uninterrupted sync (or of one followed by another). The
// kill is the child's own, at an operation, so it lands at the same place on a slow machine and a quick one.
#include <gtest/gtest.h>

#include <filesystem>

#include "faulty_file_system.h"
#include "fin_fixture.h"
#include "fin_inprocess_run.h"
#include "fin_target.h"
#include "fin_upload_batch.h"
#include "readable_test_name.h"

namespace {

using fintest::FormatBits;
namespace fs = std::filesystem;

constexpr int kTransactions = 2 * static_cast<int>(finance::kUploadBatchSize) + 3;
constexpr int kMaxCleanSyncs = 4;

struct KillPointCase {
    std::string what;
    int format;
    bool newFile;
    hhs::Fault point;
    int syncsOfBalances = 0;  // the balances after the clean syncs: of 1 or 2 clean syncs, 0 either
};

std::string Memo(int i) {
    return "kp-memo-" + std::to_string(1000 + i);
}

class FinanceKillPoint : public fintest::InProcessFinance,
                         public ::testing::WithParamInterface<KillPointCase> {
protected:
    void Reset() {
        PutKillTrial(
            0x400 | FormatBits(GetParam().format) | (GetParam().newFile ? finance::kFlagNewFileEachTime : 0),
            kTransactions, Memo);
    }
    std::vector<std::string> Balances() const {
        return {EntryText(1, finance::kEntryBalance), EntryText(2, finance::kEntryBalance)};
    }
    // What is wrong after the clean syncs ("" when nothing is).
    std::string Harm(const std::vector<std::vector<std::string>>& clean) const {
        const bool posting = GetParam().format == 3;
        const std::string output = UploadedText(posting);
        std::string harm;
        int twice = 0, missing = 0, unmarked = 0;
        for (int i = 0; i < kTransactions; ++i) {
            const std::size_t n = fintest::CountOf(
                output, (posting ? "MainMemo=" : "M") + Memo(i) + (posting ? "<*>" : "\r\n"));
            twice += n > 1 ? 1 : 0;
            missing += n == 0 ? 1 : 0;
        }
        for (const auto& t : Transactions()) unmarked += t.NotUploaded() ? 1 : 0;
        if (twice) harm += std::to_string(twice) + " written twice; ";
        if (missing) harm += std::to_string(missing) + " missing; ";
        if (unmarked) harm += std::to_string(unmarked) + " not marked; ";
        if (fs::exists(env_.user() + "/PMConduit.intent")) harm += "intent left; ";
        if (output.find('\0') != std::string::npos) harm += "NUL bytes in the output; ";
        const std::vector<std::string> balances = Balances();
        const int syncs = GetParam().syncsOfBalances;
        if ((syncs == 0 && balances != clean[0] && balances != clean[1]) ||
            (syncs != 0 && balances != clean[syncs - 1]))
            harm += "balances " + balances[0] + " and " + balances[1] + " (a clean sync leaves " +
                    clean[std::max(syncs, 1) - 1][0] + " and " + clean[std::max(syncs, 1) - 1][1] + "); ";
        return harm;
    }
};

TEST_P(FinanceKillPoint, EveryTransactionOnceAfterTheKill) {
    Reset();
    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    std::vector<std::vector<std::string>> clean = {Balances()};
    ASSERT_EQ(Run(), 0);
    clean.push_back(Balances());

    Reset();
    ASSERT_TRUE(RunKilledAt(GetParam().point)) << "the kill point was not reached";

    long result = -1;
    for (int run = 0; run < kMaxCleanSyncs && result != 0; ++run) result = Run();
    EXPECT_EQ(result, 0) << ::testing::PrintToString(Log());
    EXPECT_EQ(Harm(clean), "") << ::testing::PrintToString(Log());
}

hhs::Fault Kill(hhs::FaultOp op, std::uint64_t nth, const char* path) {
    return hhs::Fault::KillNth(op, nth).OnlyPaths(path);
}

// The export folder and the desktop data folder: their files' flushes and the folder's own.
constexpr const char* kExport = "/PktMervane";
constexpr const char* kData = "/Mervane";

INSTANTIATE_TEST_SUITE_P(
    Points, FinanceKillPoint,
    ::testing::Values(
        KillPointCase{"QIF, the first batch's write", 0, false, Kill(hhs::FaultOp::kWrite, 1, ".QIF")},
        KillPointCase{"QIF, the first batch's flush", 0, false, Kill(hhs::FaultOp::kFlush, 1, kExport)},
        KillPointCase{"QIF, the new file's folder flush", 0, false, Kill(hhs::FaultOp::kFlush, 2, kExport)},
        KillPointCase{"QIF, the second batch's write", 0, false, Kill(hhs::FaultOp::kWrite, 2, ".QIF")},
        KillPointCase{"QIF, the second batch's flush", 0, false, Kill(hhs::FaultOp::kFlush, 3, kExport)},
        KillPointCase{"QIF, the second intent's rename", 0, false, Kill(hhs::FaultOp::kRename, 2, ".intent")},
        KillPointCase{"QIF, the second intent's folder flush", 0, false,
                      Kill(hhs::FaultOp::kFlush, 4, "PMConduit.intent")},
        KillPointCase{"new file each sync, the folder flush", 0, true,
                      Kill(hhs::FaultOp::kFlush, 2, kExport)},
        KillPointCase{"new file each sync, the last batch's write", 0, true,
                      Kill(hhs::FaultOp::kWrite, 4, ".QIF")},
        KillPointCase{"posting, the first post's write", 3, false,
                      Kill(hhs::FaultOp::kWrite, 1, "posted.jnl")},
        KillPointCase{"posting, the first post's flush", 3, false, Kill(hhs::FaultOp::kFlush, 1, kData)},
        KillPointCase{"posting, the new journal's folder flush", 3, false,
                      Kill(hhs::FaultOp::kFlush, 2, kData)},
        KillPointCase{"posting, the 70th post's flush", 3, false, Kill(hhs::FaultOp::kFlush, 71, kData)},
        KillPointCase{"posting, the balances record's rename before the upload", 3, false,
                      Kill(hhs::FaultOp::kRename, 1, "PMConduit.balances"), 1},
        KillPointCase{"posting, the balances record's rename that says the upload finished", 3, false,
                      Kill(hhs::FaultOp::kRename, 2, "PMConduit.balances"), 1},
        KillPointCase{"posting, the balances record's removal", 3, false,
                      Kill(hhs::FaultOp::kRemove, 1, "PMConduit.balances"), 2}),
    testsupport::NameFromField<&KillPointCase::what>());

}  // namespace
