// I/O errors anywhere in an upload harm nothing: a whole sync (posting with its balance download,
// or QIF) runs with one file call failing - each write, flush, open and rename of the handheld
// folder, the HotSync user folder (the intent) and the desktop folders in turn - or with several
// failing at once, chosen at random from a seed. Clean syncs follow. Every transaction is then on
// the desktop exactly once and marked uploaded, and the balances are those of one sync that met no
// error. The normal suite samples the calls; SUITE_LONG_SWEEPS=1 tries every one and many more
// random runs.
#include <gtest/gtest.h>

#include <random>

#include "fin_faulty_sync.h"
#include "long_sweeps.h"
#include "readable_test_name.h"

namespace {

using hhs::Fault;
using hhs::FaultOp;

constexpr int kTransactions = 150;  // three batches in the first account, two in the second
constexpr int kMaxCleanSyncs = 4;
constexpr FaultOp kOps[] = {FaultOp::kWrite, FaultOp::kFlush, FaultOp::kOpen, FaultOp::kRename};

using fintest::OpName;

struct SweepCase {
    std::string what;
    int format;  // 0 QIF, 3 posting
};

// One failing call: the n-th `op` under `folder`.
struct Failure {
    std::size_t folder;
    FaultOp op;
    std::uint64_t nth;
};

class FaultSweep : public fintest::FaultySync, public ::testing::WithParamInterface<SweepCase> {
protected:
    bool Posting() const { return GetParam().format == 3; }
    void Fresh() { FaultySync::Fresh(GetParam().format, kTransactions); }

    std::vector<std::string> Folders() const {
        return {env_.handheld() + "/", env_.user() + "/", driveC_ + "/"};
    }

    // A clean sync: its balances, and how many calls of each op it made under each folder.
    void MeasureCleanSync() {
        Fresh();
        hhs::FaultyFileSystem counting;
        ASSERT_EQ(RunWith(counting), 0) << ::testing::PrintToString(Log());
        ASSERT_EQ(Harm(Posting(), kTransactions), "");
        clean_ = Balances();
        calls_.clear();
        for (const std::string& folder : Folders()) {
            std::vector<std::uint64_t> perOp;
            for (FaultOp op : kOps) perOp.push_back(counting.Calls(op, folder));
            calls_.push_back(perOp);
        }
    }
    std::uint64_t CallsOf(std::size_t folder, FaultOp op) const { return calls_[folder][OpIndex(op)]; }
    static std::size_t OpIndex(FaultOp op) {
        for (std::size_t i = 0; i < std::size(kOps); ++i)
            if (kOps[i] == op) return i;
        return 0;
    }

    std::string Describe(const std::vector<Failure>& failures) const {
        static const char* const kFolderNames[] = {"handheld", "user", "desktop"};
        std::string text;
        for (const Failure& f : failures)
            text += std::string(text.empty() ? "" : ", ") + OpName(f.op) + " " + std::to_string(f.nth) +
                    " of " + std::to_string(CallsOf(f.folder, f.op)) + " in the " + kFolderNames[f.folder] +
                    " folder";
        return text;
    }

    // A sync with `failures` failing with an I/O error, then clean syncs: "" when nothing was
    // harmed, else what was and the lines of the failed sync.
    std::string Trial(const std::vector<Failure>& failures) {
        Fresh();
        std::vector<std::string> failedLog;
        long status = 0;
        {
            hhs::FaultyFileSystem faulty;
            for (const Failure& f : failures)
                faulty.Arm(Fault::FailNth(f.op, f.nth, ERROR_WRITE_FAULT).OnlyPaths(Folders()[f.folder]));
            status = RunWith(faulty);
            failedLog = Log();
        }
        // Syncs until one ends well: a posting sync downloads the desktop's balances each time (which
        // here never take in the journal), so the balances are compared after the first that did.
        for (int run = 0; run < kMaxCleanSyncs && status != 0; ++run) status = Run();
        std::string harm;
        if (status != 0) harm += "no clean sync succeeded: " + ::testing::PrintToString(Log()) + "; ";
        if (Balances() != clean_)
            harm += "balances " + Balances() + " where a clean sync leaves " + clean_ + "; ";
        if (Run() != 0) harm += "a further sync failed; ";
        harm += Harm(Posting(), kTransactions);
        if (harm.empty()) return harm;
        return Describe(failures) + ": " + harm + "\nthe failed sync: " + ::testing::PrintToString(failedLog);
    }

    std::string clean_;
    std::vector<std::vector<std::uint64_t>> calls_;  // [folder][op]
};

// Each call in turn (every one with SUITE_LONG_SWEEPS=1, else about a dozen spread over each folder
// and op, the first and the last among them).
TEST_P(FaultSweep, OneFailedCallAnywhereLosesAndDoublesNothing) {
    MeasureCleanSync();
    const std::uint64_t samples = testsupport::LongSweeps() ? ~0ull : 6;
    for (std::size_t folder = 0; folder < calls_.size(); ++folder) {
        for (FaultOp op : kOps) {
            const std::uint64_t calls = CallsOf(folder, op);
            if (calls == 0) continue;
            const std::uint64_t tries = std::min(calls, samples);
            for (std::uint64_t t = 0; t < tries; ++t) {
                const std::uint64_t nth = tries == 1 ? 1 : 1 + (calls - 1) * t / (tries - 1);
                EXPECT_EQ(Trial({{folder, op, nth}}), "");
            }
        }
    }
}

// Several calls failing in one sync, chosen from a seed (printed with a failure, so it repeats).
TEST_P(FaultSweep, SeveralFailedCallsAtRandomLoseAndDoubleNothing) {
    MeasureCleanSync();
    const int trials = testsupport::LongSweeps() ? 400 : 10;
    std::mt19937_64 random(20261217);
    for (int trial = 0; trial < trials; ++trial) {
        std::vector<Failure> failures;
        const int count = 2 + static_cast<int>(random() % 4);
        while (static_cast<int>(failures.size()) < count) {
            const std::size_t folder = random() % calls_.size();
            const FaultOp op = kOps[random() % std::size(kOps)];
            const std::uint64_t calls = CallsOf(folder, op);
            if (calls == 0) continue;
            failures.push_back({folder, op, 1 + random() % calls});
        }
        EXPECT_EQ(Trial(failures), "") << "trial " << trial;
    }
}

INSTANTIATE_TEST_SUITE_P(Uploads, FaultSweep, ::testing::Values(SweepCase{"posting", 3}, SweepCase{"QIF", 0}),
                         testsupport::NameFromField<&SweepCase::what>());

}  // namespace
