// A power cut anywhere in a populate through the exports: the run is recorded once by the
// crash-state file system, then each sampled cut's crash state (unflushed writes dropped, torn
// sectors, names not made durable undone) is written back into the folder and opened again. The
// open rolls back the update that was cut off; the file must then hold what every acknowledged
// unit made (one more unit when the one in flight reached the disk whole), each item once, and
// verify sound. SUITE_LONG_SWEEPS=1 sweeps many more cuts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crash_file_system.h"
#include "indexfile.h"
#include "populate_model.h"
#include "tbxdb2.h"
#include "test_folders.h"

namespace {

using tbxcrash::PopulatePlan;
using tbxcrash::State;

struct SweepCase {
    PopulatePlan plan;
    hhs::CrashMode mode;
};

void PrintTo(const SweepCase& sweep, std::ostream* out) {
    *out << sweep.plan.what << ", " << sweep.mode.label;
}

std::string CaseName(const ::testing::TestParamInfo<SweepCase>& info) {
    std::string name = std::string(info.param.plan.what) + " " + info.param.mode.label;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// Transactions of the populate's envelope, each counted as often as the walk meets it.
int TransactionsWalked() {
    if (TBXBeginTransIter(tbxcrash::kFolder, tbxcrash::kEnvelope) != 1) return 0;
    TBXTransRecord record{};
    int count = 0;
    while (TBXGetNextTrans(&record) > 0) ++count;
    return count;
}

int TransactionsIn(const State& state) {
    int count = 0;
    for (const std::string& item : state) count += item.rfind("trans ", 0) == 0;
    return count;
}

// The engine's own structural check of the closed file: 0 when sound, else the first finding.
IdxStatus VerifyClosedFile(const std::string& path) {
    static IdxFile file;  // control blocks are large
    std::memset(static_cast<void*>(&file), 0, sizeof file);
    const IdxStatus opened = IdxOpenForMaintenance(&file, path.c_str(), 1);
    if (opened != IDX_OK) return opened;
    const IdxStatus verified = IdxVerify(&file);
    const IdxStatus finding = verified == IDX_OK ? IDX_OK : file.verify.findingCode;
    IdxClose(&file);
    return finding;
}

class PopulateCrashSweep : public ::testing::TestWithParam<SweepCase> {
protected:
    void SetUp() override {
        folder_ = scratch_.path();
        ASSERT_FALSE(folder_.empty());
        path_ = folder_ + "/expenses.tbx";
        ASSERT_TRUE(tbxcrash::MakePopulateFile(std::string(TBXDB2_DIR) + "/TBX.DAT", path_));
    }
    void TearDown() override { CloseTBX(); }

    testsupport::TestEnvironment env_;
    hhs::CrashSweepFolder scratch_;
    std::string folder_, path_;
};

TEST_P(PopulateCrashSweep, EveryCrashStateOpensWithTheAcknowledgedUnits) {
    const SweepCase& sweep = GetParam();
    const std::vector<State> states = tbxcrash::ExpectedStates(sweep.plan);
    hhs::CrashFileSystem crash(folder_);
    ASSERT_TRUE(crash.Start());
    std::vector<std::size_t> acknowledged;  // log position when each unit had returned
    {
        hhs::ScopedFileSystem use(crash);
        ASSERT_EQ(OpenTBX(path_.c_str()), 1);
        ASSERT_TRUE(
            tbxcrash::RunPopulate(sweep.plan, [&](std::size_t) { acknowledged.push_back(crash.Now()); }));
        ASSERT_EQ(CloseTBX(), 1);
    }
    ASSERT_EQ(acknowledged.size() + 1, states.size());

    // Torn sectors are drawn anew for each seed: a few draws per cut.
    const int draws = sweep.mode.data == hhs::CrashData::kTorn ? 3 : 1;
    const std::vector<std::size_t> cuts = crash.Cuts(hhs::SweepCutCount(60, 1000), 0x5EED);
    for (std::size_t cut : cuts)
        for (int draw = 0; draw < draws; ++draw) {
            const std::uint64_t seed = 0x5EED0000u + static_cast<std::uint64_t>(draw);
            SCOPED_TRACE("cut " + std::to_string(cut) + " of " + std::to_string(crash.Now()) + ", " +
                         sweep.mode.label + ", seed " + std::to_string(seed));
            std::string error;
            ASSERT_TRUE(crash.Materialise(cut, sweep.mode, seed, folder_, &error)) << error;
            std::size_t completed = 0;
            while (completed < acknowledged.size() && acknowledged[completed] <= cut) ++completed;

            ASSERT_EQ(OpenTBX(path_.c_str()), 1) << "the crash state does not open";
            const State seen = tbxcrash::ReadState();
            const int units = tbxcrash::MatchingUnits(states, seen);
            const int walked = TransactionsWalked();
            ASSERT_EQ(CloseTBX(), 1);
            ASSERT_TRUE(units == static_cast<int>(completed) || units == static_cast<int>(completed) + 1)
                << "opened as the state of " << units << " units (-1: of none); " << completed
                << " had been acknowledged";
            EXPECT_EQ(walked, TransactionsIn(seen)) << "a transaction is there twice";
            EXPECT_EQ(VerifyClosedFile(path_), IDX_OK) << "the file opened but does not verify";
        }
    std::printf("[ sweep    ] %zu crash states (%s)\n", cuts.size() * draws, sweep.mode.label);
}

const PopulatePlan kPlans[] = {
    {"unbuffered calls", 30, 0},
    {"brackets of ten", 60, 10},
    {"one long bracket", 40, 40},
};

std::vector<SweepCase> Cases(std::initializer_list<hhs::CrashMode> modes) {
    std::vector<SweepCase> cases;
    for (const PopulatePlan& plan : kPlans)
        for (const hhs::CrashMode& mode : modes) cases.push_back({plan, mode});
    return cases;
}

// Torn sectors need the roll-back's check of each journal record; undone names need the journal's
// folder flushed after its create, before any update can set the marker.
INSTANTIATE_TEST_SUITE_P(
    Modes, PopulateCrashSweep,
    ::testing::ValuesIn(Cases({hhs::kUnflushedDropped, hhs::kTornSectors, hhs::kNamesUndone})), CaseName);

}  // namespace
