// A power cut anywhere in a new user's first upload, through the host's own steps: the sync root
// holds users.txt and no user folder yet, so the host makes the user folder before the finance
// conduit writes its upload intent there and sends 60 handheld transactions to the desktop (a QIF
// file, or the posting journal). The crash-state file system records the host and the conduit
// over the whole test root; each sampled cut's crash state is written back and synchronised again
// by the host. The intent is what keeps a batch that reached the desktop from being sent again, so
// it lasts only if the user folder's own name does: after the next syncs every transaction is on
// the desktop exactly once and marked, and no intent is left. SUITE_LONG_SWEEPS=1 sweeps many more
// cuts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "crash_file_system.h"
#include "crash_sweep.h"
#include "fin_inprocess_run.h"
#include "fin_upload_sweep_cases.h"
#include "host_sync_steps.h"

namespace {

namespace fs = std::filesystem;
namespace hs = hhs::sync;

constexpr int kTransactions = 60;
constexpr int kMaxRecoverySyncs = 4;

std::string Memo(int i) {
    return "host-sweep-memo-" + std::to_string(1000 + i);
}

class HostUploadCrashSweep : private fintest::SweepFolder,
                             public fintest::InProcessFinance,
                             public ::testing::WithParamInterface<fintest::UploadCase> {
protected:
    HostUploadCrashSweep() : InProcessFinance(scratch_.path()) {}
    void TearDown() override {
        hs::UseFileSystem(nullptr);
        InProcessFinance::TearDown();
    }
    long HostSync() {
        return testsupport::HostSyncSteps(env_.user(), env_.handheld(), [&] { return Run(); });
    }
    std::string Harm() const {
        std::vector<std::string> memos;
        for (int i = 0; i < kTransactions; ++i) memos.push_back(Memo(i));
        return UploadHarm(GetParam().posting, memos);
    }
};

TEST_P(HostUploadCrashSweep, TheNextSyncsLeaveEveryTransactionOnTheDesktopOnce) {
    PutKillTrial(GetParam().flags, kTransactions, Memo);
    fs::remove_all(env_.user());  // a user who never synchronised
    hhs::CrashFileSystem crash(env_.root());
    ASSERT_TRUE(crash.Start());
    {
        hhs::ScopedFileSystem use(crash);
        hs::UseFileSystem(&crash);
        ASSERT_EQ(HostSync(), 0) << ::testing::PrintToString(Log());
        hs::UseFileSystem(nullptr);
    }
    ASSERT_EQ(Harm(), "");

    testsupport::SweepCrashStates(crash, GetParam().mode, {40, 600, 0x40F1}, [&](std::size_t) {
        long status = -1;
        for (int run = 0; run < kMaxRecoverySyncs && status != 0; ++run) status = HostSync();
        ASSERT_EQ(status, 0) << ::testing::PrintToString(Log());
        EXPECT_EQ(Harm(), "") << ::testing::PrintToString(Log());
        ExpectEveryExportIsStrictQif();
    });
}

INSTANTIATE_TEST_SUITE_P(Modes, HostUploadCrashSweep,
                         ::testing::ValuesIn(fintest::UploadCases(
                             {{"QIF file", fintest::kUploadFlag | fintest::FormatBits(0), false},
                              {"posting journal", fintest::kUploadFlag | fintest::FormatBits(3), true}},
                             {hhs::kUnflushedDropped, hhs::kTornSectors, hhs::kNamesUndone})),
                         fintest::UploadCaseName);

}  // namespace
