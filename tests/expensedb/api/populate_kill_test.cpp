// A populate through the exports killed with SIGKILL (a real child process) at moments spread over
// a clean run: each time the data file opens again as the state of the units that had completed
// (or of one more: the unit in flight may have reached the file whole just before the kill), never
// refused and never with a part of a unit. TBX_KILL_TRIALS sets the kills per plan (the long run
// under bench/sync_kills/ uses 100).
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "populate_model.h"
#include "process_kill.h"
#include "readable_test_name.h"
#include "tbxdb2.h"
#include "test_folders.h"

namespace {

namespace fs = std::filesystem;
using tbxcrash::PopulatePlan;

int Trials() {
    const char* text = std::getenv("TBX_KILL_TRIALS");
    return text ? std::atoi(text) : 8;
}

// Units completed by the child, seen by the parent after the kill.
struct Progress {
    std::atomic<int> units;
};

class PopulateKillTest : public ::testing::TestWithParam<PopulatePlan> {
protected:
    void SetUp() override {
        base_ = env_.root() + "/base.tbx";
        path_ = env_.root() + "/expenses.tbx";
        fs::copy_file(std::string(TBXDB2_DIR) + "/TBX.DAT", base_);
        ASSERT_EQ(OpenTBX(base_.c_str()), 1);
        ASSERT_TRUE(tbxcrash::AddPopulateTarget());
        ASSERT_EQ(CloseTBX(), 1);
        void* shared =
            ::mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(shared, MAP_FAILED);
        progress_ = new (shared) Progress{};
    }
    void TearDown() override {
        CloseTBX();
        ::munmap(progress_, sizeof(Progress));
    }

    // A fresh copy of the base file, without a journal.
    void Fresh() {
        fs::copy_file(base_, path_, fs::copy_options::overwrite_existing);
        fs::remove(path_ + ".jnl");
        progress_->units = 0;
    }

    testsupport::ChildEnd RunChild(std::chrono::microseconds killAfter) {
        const PopulatePlan plan = GetParam();
        const std::string path = path_;
        Progress* progress = progress_;
        return testsupport::RunFunctionKilledAfter(
            [plan, path, progress] {
                if (OpenTBX(path.c_str()) != 1) ::_exit(2);
                const bool done = tbxcrash::RunPopulate(
                    plan, [progress](std::size_t k) { progress->units = static_cast<int>(k); });
                if (CloseTBX() != 1 || !done) ::_exit(3);
            },
            killAfter);
    }

    testsupport::TestEnvironment env_;
    std::string base_, path_;
    Progress* progress_ = nullptr;
};

TEST_P(PopulateKillTest, EveryKillReopensAsTheCompletedUnits) {
    const std::vector<tbxcrash::State> states = tbxcrash::ExpectedStates(GetParam());
    Fresh();
    const testsupport::ChildEnd clean = RunChild(std::chrono::microseconds(-1));
    ASSERT_EQ(clean.exitStatus, 0);
    ASSERT_EQ(progress_->units, static_cast<int>(states.size()) - 1);

    int killed = 0, harmed = 0;
    // Spread over three quarters of the clean run: a run under load may go faster than the first.
    for (const auto delay : testsupport::SpreadDelays(clean.elapsed * 3 / 4, Trials())) {
        Fresh();
        const testsupport::ChildEnd end = RunChild(delay);
        if (!end.killed) {
            EXPECT_EQ(end.exitStatus, 0);
            continue;
        }
        ++killed;
        const int completed = progress_->units;
        int units = -1;
        if (OpenTBX(path_.c_str()) == 1) {
            units = tbxcrash::MatchingUnits(states, tbxcrash::ReadState());
            CloseTBX();
        }
        if (units != completed && units != completed + 1) {
            ++harmed;
            ADD_FAILURE() << "killed after " << delay.count() << " us with " << completed
                          << " units completed: the file opened as " << units
                          << " units (-1: refused or none)";
        }
    }
    RecordProperty("kills", killed);
    RecordProperty("harmed", harmed);
    std::printf("populate kills (%s): trials %d, killed %d, harmed %d\n", GetParam().what, Trials(), killed,
                harmed);
    EXPECT_GT(killed, 0) << "no kill landed inside the run";
}

const PopulatePlan kKillPlans[] = {
    {"unbuffered calls", 30, 0},
    {"buffering brackets of eight", 48, 8},
    {"one long buffering bracket", 48, 48},
};

INSTANTIATE_TEST_SUITE_P(Plans, PopulateKillTest, ::testing::ValuesIn(kKillPlans),
                         testsupport::NameFromField<&PopulatePlan::what>());

}  // namespace
