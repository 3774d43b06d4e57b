// The journal of a roll-back stays beside the data file until the file it left opens and its
// pages verify. A journal that cannot roll the file back leaves both files as they are; a journal
// that rolls it back into a file that does not verify leaves the file marked and the journal as it
// was, for idxrepair, at this open and every later one; a roll-back that verifies opens the file,
// and only then is the journal replaced by the open's fresh one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "crash_file_system.h"
#include "faulty_file_system.h"
#include "hhs/crc32.h"
#include "populate_model.h"
#include "process_kill.h"
#include "readable_test_name.h"
#include "tbxdb2.h"
#include "test_folders.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMarkerOffset = 1010;
constexpr std::size_t kJournalRecord = 1048;
constexpr std::size_t kJournalImage = 24;  // the page image follows the record's tag
constexpr std::size_t kPage = 1024;

bool Marked(const Bytes& data) {
    return data.size() > kMarkerOffset + 1 && data[kMarkerOffset] == 0xBD && data[kMarkerOffset + 1] == 0x33;
}

int CityCount() {
    char name[256];
    int count = 0;
    if (TBXBeginCityListIteration() == 0) return 0;
    while (TBXGetNextCity(name) > 0) ++count;
    return count;
}

enum class Harm { kNone, kImageByte, kImageRechecked };

struct KeptCase {
    const char* what;
    Harm harm;
    bool opens;
};

const KeptCase kKeptCases[] = {
    {"a whole journal rolls the file back and is replaced once the file opens", Harm::kNone, true},
    {"a journal damaged on the disk leaves both files as they are", Harm::kImageByte, false},
    {"a journal that rolls back into a file that does not verify is kept with the file marked",
     Harm::kImageRechecked, false},
};

// A data file at `path` cut off inside a long update, as a killed process leaves it: every write so
// far reached the files, the first journal records' pages were written as the cache evicted them.
struct Interrupted {
    Bytes data, journal;
    int citiesBefore = 0;
};

void MakeInterrupted(const std::string& path, Interrupted* out) {
    ASSERT_TRUE(tbxcrash::MakePopulateFile(std::string(TBXDB2_DIR) + "/TBX.DAT", path));
    ASSERT_EQ(OpenTBX(path.c_str()), 1);
    out->citiesBefore = CityCount();
    TBXBeginBuffering();
    for (int n = 0; n < 400; ++n) ASSERT_GT(TBXAddCity(("Cut City " + std::to_string(n)).c_str()), 0);
    out->data = hhs::FaultyFileSystem::ReadImage(path);
    out->journal = hhs::FaultyFileSystem::ReadImage(path + ".jnl");
    TBXEndBuffering();
    ASSERT_EQ(CloseTBX(), 1);
    ASSERT_TRUE(Marked(out->data)) << "the update had written pages";
    ASSERT_GE(out->journal.size(), kPage + 2 * kJournalRecord);
}

class JournalKeptTest : public ::testing::TestWithParam<KeptCase> {
protected:
    void SetUp() override {
        path_ = env_.root() + "/expenses.tbx";
        journal_ = path_ + ".jnl";
        Interrupted cut;
        ASSERT_NO_FATAL_FAILURE(MakeInterrupted(path_, &cut));
        data_ = cut.data;
        journalImage_ = cut.journal;
        citiesBefore_ = cut.citiesBefore;
    }
    void TearDown() override { CloseTBX(); }

    testsupport::TestEnvironment env_;
    std::string path_, journal_;
    Bytes data_, journalImage_;
    int citiesBefore_ = 0;
};

TEST_P(JournalKeptTest, UntilTheFileOpensAndVerifies) {
    const KeptCase c = GetParam();
    Bytes journal = journalImage_;
    const std::size_t lastByte = kPage + kJournalImage + kPage - 1;  // of record 0's image
    if (c.harm == Harm::kImageByte) journal[kPage + kJournalImage + 300] ^= 0x10;
    if (c.harm == Harm::kImageRechecked) {
        // No disk does this: a byte after the last entry of record 0's image, its check value made
        // again. The roll-back writes it back, and the page fails verification.
        journal[lastByte] = 0xA5;
        const std::uint32_t check = hhs::Crc32(journal.data() + kPage + 4, kJournalRecord - 4);
        for (int i = 0; i < 4; ++i) journal[kPage + i] = static_cast<std::uint8_t>(check >> (8 * i));
    }
    ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(path_, data_));
    ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(journal_, journal));
    EXPECT_EQ(OpenTBX(path_.c_str()), c.opens ? 1 : 0);
    const Bytes dataAfter = hhs::FaultyFileSystem::ReadImage(path_);
    if (c.opens) {
        EXPECT_EQ(CityCount(), citiesBefore_) << "rolled back to the state before the update";
        EXPECT_FALSE(hhs::FaultyFileSystem::ReadImage(journal_) == journal) << "the open has a fresh journal";
        EXPECT_EQ(CloseTBX(), 1);
        return;
    }
    EXPECT_EQ(TBXGetNumFolders(), -1) << "no database left current";
    EXPECT_TRUE(Marked(dataAfter)) << "the refused file is still marked";
    EXPECT_TRUE(hhs::FaultyFileSystem::ReadImage(journal_) == journal) << "the journal is kept as it was";
    if (c.harm == Harm::kImageByte) {
        EXPECT_TRUE(dataAfter == data_) << "the refused roll-back wrote the file";
    }
    // Every later open finds the same: the file is refused again and nothing changes.
    EXPECT_EQ(OpenTBX(path_.c_str()), 0);
    EXPECT_TRUE(hhs::FaultyFileSystem::ReadImage(path_) == dataAfter);
    EXPECT_TRUE(hhs::FaultyFileSystem::ReadImage(journal_) == journal);
}

INSTANTIATE_TEST_SUITE_P(Journals, JournalKeptTest, ::testing::ValuesIn(kKeptCases),
                         testsupport::NameFromField<&KeptCase::what>());

// ---- the roll-back itself cut off ---------------------------------------------------------------

// A power cut anywhere in the open that rolls the file back, in every kind of crash state: the
// next open rolls back again (the same pages from the same journal) or finds the file rolled back
// already, and opens the state before the update, its journal replaced only by then.
class RollBackCrashSweep : public ::testing::TestWithParam<hhs::CrashMode> {
protected:
    void TearDown() override { CloseTBX(); }
    testsupport::TestEnvironment env_;
    hhs::CrashSweepFolder scratch_;
};

TEST_P(RollBackCrashSweep, OpensTheStateBeforeTheUpdate) {
    const hhs::CrashMode mode = GetParam();
    const std::string path = scratch_.path() + "/expenses.tbx";
    Interrupted cut;
    ASSERT_NO_FATAL_FAILURE(MakeInterrupted(path, &cut));
    ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(path, cut.data));
    ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(path + ".jnl", cut.journal));
    hhs::CrashFileSystem crash(scratch_.path());
    ASSERT_TRUE(crash.Start());
    {
        hhs::ScopedFileSystem use(crash);
        ASSERT_EQ(OpenTBX(path.c_str()), 1);
        ASSERT_EQ(CityCount(), cut.citiesBefore);
        ASSERT_EQ(CloseTBX(), 1);
    }
    const int draws = mode.data == hhs::CrashData::kTorn ? 3 : 1;
    const std::vector<std::size_t> cuts = crash.Cuts(hhs::SweepCutCount(40, 400), 0x51);
    int stillMarked = 0;
    for (const std::size_t at : cuts)
        for (int draw = 0; draw < draws; ++draw) {
            const std::uint64_t seed = 0x5100u + static_cast<std::uint64_t>(draw);
            SCOPED_TRACE("cut " + std::to_string(at) + " of " + std::to_string(crash.Now()) + ", seed " +
                         std::to_string(seed));
            std::string error;
            ASSERT_TRUE(crash.Materialise(at, mode, seed, scratch_.path(), &error)) << error;
            stillMarked += Marked(hhs::FaultyFileSystem::ReadImage(path));
            ASSERT_EQ(OpenTBX(path.c_str()), 1);
            EXPECT_EQ(CityCount(), cut.citiesBefore);
            ASSERT_EQ(CloseTBX(), 1);
        }
    EXPECT_GT(stillMarked, 0) << "no cut fell inside the roll-back";
    std::printf("[ sweep    ] %zu crash states of the roll-back (%s), %d still marked\n", cuts.size() * draws,
                mode.label, stillMarked);
}

INSTANTIATE_TEST_SUITE_P(Modes, RollBackCrashSweep,
                         ::testing::Values(hhs::kUnflushedDropped, hhs::kNamesUndone, hhs::kTornSectors),
                         [](const ::testing::TestParamInfo<hhs::CrashMode>& info) {
                             return hhs::CrashModeName(info.param);
                         });

// A real process killed at spread writes of the open that rolls the file back: a clean open then
// holds the state before the update, nothing of it half undone.
TEST(RollBackKill, AKilledRollBackIsFinishedByTheNextOpen) {
    testsupport::TestEnvironment env;
    const std::string path = env.root() + "/expenses.tbx";
    Interrupted cut;
    ASSERT_NO_FATAL_FAILURE(MakeInterrupted(path, &cut));
    std::uint64_t writes = 0;
    {
        ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(path, cut.data));
        ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(path + ".jnl", cut.journal));
        hhs::FaultyFileSystem recorder;
        hhs::ScopedFileSystem use(recorder);
        ASSERT_EQ(OpenTBX(path.c_str()), 1);
        for (const hhs::FileEvent& e : recorder.Log()) writes += e.kind == hhs::FileEventKind::kWrite;
        ASSERT_EQ(CloseTBX(), 1);
    }
    ASSERT_GT(writes, 8u);
    for (const std::uint64_t nth : {std::uint64_t{1}, writes / 4, writes / 2, 3 * writes / 4, writes - 1}) {
        SCOPED_TRACE("killed at write " + std::to_string(nth) + " of " + std::to_string(writes));
        ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(path, cut.data));
        ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(path + ".jnl", cut.journal));
        const testsupport::ChildEnd end = testsupport::RunFunctionKilledAfter(
            [&path, nth] {
                hhs::FaultyFileSystem faulty;
                hhs::ScopedFileSystem use(faulty);
                faulty.Arm(hhs::Fault::KillNth(hhs::FaultOp::kWrite, nth));
                OpenTBX(path.c_str());
                ::_exit(3);  // the kill did not come
            },
            std::chrono::microseconds(-1));
        ASSERT_EQ(end.signal, SIGKILL) << "exit status " << end.exitStatus;
        ASSERT_EQ(OpenTBX(path.c_str()), 1);
        EXPECT_EQ(CityCount(), cut.citiesBefore);
        ASSERT_EQ(CloseTBX(), 1);
    }
}

}  // namespace
