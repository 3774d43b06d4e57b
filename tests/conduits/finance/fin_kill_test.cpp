// The finance upload killed for real: the sync manager host runs the conduit over 300 pending
// transactions (each with its own memo) into a QIF file (appended to, or a new file each sync) or
// through the posting session and is killed with SIGKILL at moments spread over a whole sync;
// clean syncs follow until nothing is left to do. Every transaction must then be in the output
// exactly once and marked uploaded on the handheld, with no upload intent and no empty export file
// left, and the accounts' balances must be those of an uninterrupted sync (or of one followed by
// another sync, for a kill after the upload had finished).
//
// FIN_KILL_TRIALS=<n> runs n trials per mode instead of the few CI runs, and each mode prints
// one line of figures (bench/sync_kills/finance_kills.sh runs it so).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

#include "fin_fixture.h"
#include "fin_target.h"
#include "process_kill.h"
#include "readable_test_name.h"

namespace {

using fintest::FormatBits;
namespace fs = std::filesystem;

constexpr int kTransactions = 300;
constexpr int kCiTrials = 6;
constexpr int kMaxCleanSyncs = 4;

struct KillMode {
    std::string what;
    int format;
    bool newFile = false;  // a new export file each sync
};

int Trials() {
    const char* asked = std::getenv("FIN_KILL_TRIALS");
    const int n = asked ? std::atoi(asked) : 0;
    return n > 0 ? n : kCiTrials;
}

std::string Memo(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "kill-memo-%03d", i);
    return text;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class FinanceKill : public fintest::FinanceFolders, public ::testing::WithParamInterface<KillMode> {
protected:
    // The state before a trial: every transaction pending, nothing on the desktop yet.
    void Reset() {
        PutKillTrial(
            0x400 | FormatBits(GetParam().format) | (GetParam().newFile ? finance::kFlagNewFileEachTime : 0),
            kTransactions, Memo);
    }

    // A killed run returns once the conduit's process is gone too: the reset of the next trial
    // would otherwise race its last writes.
    testsupport::ChildEnd Host(std::chrono::microseconds killAfter) {
        return testsupport::RunProgramKilledAfter(
            {SYNCHOST_PATH, "--quiet", "--wait", "30", "--sync-root", env_.syncRoot(), "--handheld",
             env_.handheld(), "--conduit", PM_CONDUIT_PATH, "--key", fintest::kKey},
            killAfter, {"HHS_PRESENTER=scripted", "ASAN_OPTIONS=detect_leaks=0"}, {},
            testsupport::KillScope::kProcessGroup);
    }

    std::string Output() const { return UploadedText(GetParam().format == 3); }

    std::vector<std::string> Balances() const {
        return {EntryText(1, finance::kEntryBalance), EntryText(2, finance::kEntryBalance)};
    }

    // What is wrong after the clean syncs ("" when nothing is).
    std::string Harm() const {
        const std::string output = Output();
        const std::string before = GetParam().format == 3 ? "MainMemo=" : "M";
        const std::string after = GetParam().format == 3 ? "<*>" : "\r\n";
        std::string harm;
        int twice = 0, missing = 0, unmarked = 0;
        for (int i = 0; i < kTransactions; ++i) {
            const std::size_t n = Count(output, before + Memo(i) + after);
            twice += n > 1 ? 1 : 0;
            missing += n == 0 ? 1 : 0;
        }
        const auto stored = Transactions();
        for (const auto& t : stored) unmarked += t.NotUploaded() ? 1 : 0;
        if (twice) harm += std::to_string(twice) + " written twice; ";
        if (missing) harm += std::to_string(missing) + " missing; ";
        if (unmarked) harm += std::to_string(unmarked) + " not marked; ";
        if (stored.size() != static_cast<std::size_t>(kTransactions)) harm += "handheld records lost; ";
        if (fs::exists(env_.user() + "/PMConduit.intent")) harm += "intent left; ";
        if (const int empty = EmptyExportFiles()) harm += std::to_string(empty) + " empty export files; ";
        const std::vector<std::string> balances = Balances();
        if (!cleanBalances_.empty() && balances != cleanBalances_[0] && balances != cleanBalances_[1])
            harm += "balances " + balances[0] + " and " + balances[1] + " (a clean sync leaves " +
                    cleanBalances_[0][0] + " and " + cleanBalances_[0][1] + "); ";
        return harm;
    }

    // The balances after an uninterrupted sync, and after one more.
    std::vector<std::vector<std::string>> cleanBalances_;
};

TEST_P(FinanceKill, EveryTransactionOnceAfterKillsSpreadOverTheSync) {
    Reset();
    const testsupport::ChildEnd clean = Host(std::chrono::microseconds(-1));
    ASSERT_EQ(clean.exitStatus, 0);
    ASSERT_EQ(Harm(), "");
    cleanBalances_.push_back(Balances());
    ASSERT_EQ(Host(std::chrono::microseconds(-1)).exitStatus, 0);
    cleanBalances_.push_back(Balances());

    const int trials = Trials();
    int killed = 0, harmed = 0;
    for (const auto delay : testsupport::SpreadDelays(clean.elapsed, trials, 22)) {
        SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
        Reset();
        killed += Host(delay).killed ? 1 : 0;
        int status = -1;
        for (int run = 0; run < kMaxCleanSyncs && status != 0; ++run)
            status = Host(std::chrono::microseconds(-1)).exitStatus;
        const std::string harm = (status == 0 ? "" : "the clean syncs failed; ") + Harm();
        EXPECT_EQ(harm, "");
        harmed += harm.empty() ? 0 : 1;
        ExpectEveryExportIsStrictQif();
    }
    std::printf("finance kill trials (%s, %d transactions): trials %d, killed mid-run %d, harmed %d\n",
                GetParam().what.c_str(), kTransactions, trials, killed, harmed);
}

INSTANTIATE_TEST_SUITE_P(Modes, FinanceKill,
                         ::testing::Values(KillMode{"QIF file", 0}, KillMode{"posting session", 3},
                                           KillMode{"QIF file, a new file each sync", 0, true}),
                         testsupport::NameFromField<&KillMode::what>());

}  // namespace
