// The data file heals: an update cut off by a crash is rolled back from the page journal at the next
// open, so OpenTBX always opens the state some number of completed calls (or buffering brackets)
// made. The library's objects are linked in so the recording file system sees every write; the
// populate's write log is cut at every point, the data file and its journal are rebuilt as a
// crash there leaves them (every write of the data file before the cut reached it, of the journal
// only what its last flush before the cut made durable; nothing after), and each one must open as
// a completed state.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "faulty_file_system.h"
#include "file_system.h"
#include "folder_flush_recorder.h"
#include "populate_model.h"
#include "readable_test_name.h"
#include "tbxdb2.h"
#include "test_folders.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using tbxcrash::PopulatePlan;
using tbxcrash::State;

constexpr int kMarkerOffset = 1010;
const std::uint8_t kMarkerBytes[2] = {0xBD, 0x33};  // the in-update marker, little-endian

std::string JournalOf(const std::string& path) {
    return path + ".jnl";
}

void PutMarker(const std::string& path) {
    Bytes image = hhs::FaultyFileSystem::ReadImage(path);
    ASSERT_GT(image.size(), static_cast<std::size_t>(kMarkerOffset + 2));
    std::memcpy(image.data() + kMarkerOffset, kMarkerBytes, 2);
    ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(path, image));
}

class JournalHealTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = env_.root() + "/expenses.tbx";
        ASSERT_TRUE(tbxcrash::MakePopulateFile(std::string(TBXDB2_DIR) + "/TBX.DAT", path_));
    }
    void TearDown() override { CloseTBX(); }

    testsupport::TestEnvironment env_;
    std::string path_;
};

TEST_F(JournalHealTest, TheJournalLivesBesideTheOpenFileAndGoesWithACleanClose) {
    EXPECT_FALSE(fs::exists(JournalOf(path_)));
    ASSERT_EQ(OpenTBX(path_.c_str()), 1);
    EXPECT_TRUE(fs::exists(JournalOf(path_)));
    ASSERT_EQ(CloseTBX(), 1);
    EXPECT_FALSE(fs::exists(JournalOf(path_)));
}

TEST_F(JournalHealTest, AMarkedFileWithoutAJournalIsRefusedAndLeftAsItIs) {
    PutMarker(path_);
    const Bytes before = hhs::FaultyFileSystem::ReadImage(path_);
    EXPECT_EQ(OpenTBX(path_.c_str()), 0);
    EXPECT_EQ(TBXGetNumFolders(), -1) << "no database left current";
    EXPECT_TRUE(hhs::FaultyFileSystem::ReadImage(path_) == before);
}

// The journal's name is durable before any update can mark the data file: a power cut that keeps
// the marker keeps the journal that rolls it back. Its folder is flushed once, when it is made, not
// on every update.
TEST_F(JournalHealTest, TheJournalsNameIsDurableBeforeAnyUpdateMarksTheFile) {
    using Kind = testsupport::FolderFlushRecorder::StepKind;
    testsupport::FolderFlushRecorder recorder;
    {
        hhs::ScopedFileSystem use(recorder);
        ASSERT_EQ(OpenTBX(path_.c_str()), 1);
        for (int n = 0; n < 5; ++n) ASSERT_GT(TBXAddCity(("Durable City " + std::to_string(n)).c_str()), 0);
        ASSERT_EQ(CloseTBX(), 1);
    }
    const auto created = recorder.StepsOn(Kind::kCreated, JournalOf(path_));
    const auto flushed = recorder.StepsOn(Kind::kFolderFlushed, hhs::FolderOfPath(path_));
    ASSERT_EQ(created.size(), 1u);
    ASSERT_EQ(flushed.size(), 1u) << "the folder is flushed for the journal's create alone";
    const auto at = [&](const testsupport::FolderFlushRecorder::Step& step) {
        for (std::size_t i = 0; i < recorder.steps.size(); ++i)
            if (recorder.steps[i].kind == step.kind && recorder.steps[i].path == step.path) return i;
        return recorder.steps.size();
    };
    EXPECT_LT(at(created[0]), at(flushed[0])) << "the folder flush comes after the journal's create";
    const std::vector<hhs::FileEvent> log = recorder.Log();
    std::size_t marked = 0;
    while (marked < log.size() &&
           !(log[marked].path == path_ && log[marked].kind == hhs::FileEventKind::kWrite &&
             log[marked].offset == kMarkerOffset && log[marked].bytes.size() == 2 &&
             std::memcmp(log[marked].bytes.data(), kMarkerBytes, 2) == 0))
        ++marked;
    ASSERT_LT(marked, log.size()) << "no update set the marker";
    EXPECT_LE(flushed[0].logAt, marked) << "the marker was written before the journal's name was durable";
}

// An open whose journal cannot be made durable by name is refused: an update without it could lock
// the user out of the file after a power cut. Nothing is left behind.
TEST_F(JournalHealTest, AnOpenWhoseJournalsNameCannotBeMadeDurableIsRefused) {
    testsupport::FolderFlushRecorder recorder;
    recorder.refuseFolderFlushes = true;
    const Bytes before = hhs::FaultyFileSystem::ReadImage(path_);
    {
        hhs::ScopedFileSystem use(recorder);
        EXPECT_EQ(OpenTBX(path_.c_str()), 0);
    }
    EXPECT_FALSE(fs::exists(JournalOf(path_)));
    EXPECT_TRUE(hhs::FaultyFileSystem::ReadImage(path_) == before);
    EXPECT_EQ(OpenTBX(path_.c_str()), 1) << "with the folder flushed again the file opens";
}

// A journal left by an update of another state of the file (here: one that finished long ago) must
// never be applied: its pages are not the ones the interrupted update changed.
TEST_F(JournalHealTest, AJournalOfAnotherUpdateIsNotApplied) {
    ASSERT_EQ(OpenTBX(path_.c_str()), 1);
    TBXBeginBuffering();
    ASSERT_GT(TBXAddCity("Old City"), 0);
    TBXEndBuffering();
    const Bytes oldJournal = hhs::FaultyFileSystem::ReadImage(JournalOf(path_));
    for (int n = 0; n < 5; ++n) ASSERT_GT(TBXAddCity(("Later City " + std::to_string(n)).c_str()), 0);
    ASSERT_EQ(CloseTBX(), 1);
    PutMarker(path_);
    ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(JournalOf(path_), oldJournal));
    const Bytes before = hhs::FaultyFileSystem::ReadImage(path_);
    EXPECT_EQ(OpenTBX(path_.c_str()), 0);
    EXPECT_TRUE(hhs::FaultyFileSystem::ReadImage(path_) == before);
}

// A fresh journal no bracket has written yet holds a header of its own, never the data file's.
TEST_F(JournalHealTest, AnUnwrittenJournalIsNotApplied) {
    ASSERT_EQ(OpenTBX(path_.c_str()), 1);
    const Bytes freshJournal = hhs::FaultyFileSystem::ReadImage(JournalOf(path_));
    ASSERT_EQ(CloseTBX(), 1);
    PutMarker(path_);
    ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(JournalOf(path_), freshJournal));
    EXPECT_EQ(OpenTBX(path_.c_str()), 0);
}

// ---- every cut of a populate's write log ----------------------------------------------------------

// The file and its journal as a crash at each point of the recorded writes leaves them.
class PopulateCutTest : public JournalHealTest, public ::testing::WithParamInterface<PopulatePlan> {
protected:
    // Scratch copies are opened hundreds of times: on a memory file system when there is one.
    std::string ProbePath() const {
        const std::string dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : env_.root();
        return dir + "/tbx_cut_" + std::to_string(::getpid()) + ".tbx";
    }
};

TEST_P(PopulateCutTest, EveryCutOpensTheStateOfTheCompletedUnits) {
    const PopulatePlan& plan = GetParam();
    const std::vector<State> states = tbxcrash::ExpectedStates(plan);
    hhs::FaultyFileSystem recorder;
    Bytes initial, initialJournal;
    std::vector<std::size_t> unitEnds;  // log size when each unit had returned
    std::size_t total = 0;
    {
        hhs::ScopedFileSystem use(recorder);
        ASSERT_EQ(OpenTBX(path_.c_str()), 1);
        recorder.ClearLog();
        initial = hhs::FaultyFileSystem::ReadImage(path_);
        initialJournal = hhs::FaultyFileSystem::ReadImage(JournalOf(path_));
        ASSERT_TRUE(
            tbxcrash::RunPopulate(plan, [&](std::size_t) { unitEnds.push_back(recorder.LogSize()); }));
        ASSERT_EQ(CloseTBX(), 1);
        total = recorder.LogSize();
    }
    ASSERT_EQ(unitEnds.size() + 1, states.size());

    const std::string probe = ProbePath();
    int rolledBack = 0;
    for (std::size_t cut = 0; cut <= total; ++cut) {
        SCOPED_TRACE("cut " + std::to_string(cut) + " of " + std::to_string(total));
        std::size_t completed = 0;
        while (completed < unitEnds.size() && unitEnds[completed] <= cut) ++completed;
        const Bytes image = recorder.ImageAtCut(path_, initial, cut);
        ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(probe, image));
        ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(
            JournalOf(probe), recorder.ImageAtLastFlush(JournalOf(path_), initialJournal, cut)));
        if (image[kMarkerOffset] == kMarkerBytes[0] && image[kMarkerOffset + 1] == kMarkerBytes[1])
            ++rolledBack;
        ASSERT_EQ(OpenTBX(probe.c_str()), 1);
        const int units = tbxcrash::MatchingUnits(states, tbxcrash::ReadState());
        ASSERT_EQ(CloseTBX(), 1);
        // The unit in flight may have reached the file whole just before the cut.
        ASSERT_TRUE(units == static_cast<int>(completed) || units == static_cast<int>(completed) + 1)
            << "opened as the state of " << units << " units; " << completed << " had completed";
    }
    EXPECT_GT(rolledBack, 0) << "some cuts fall inside an update that had written pages";
    fs::remove(probe);
    fs::remove(JournalOf(probe));
}

const PopulatePlan kPlans[] = {
    {"unbuffered calls", 40, 0},
    {"buffering brackets of ten", 60, 10},
    {"one long buffering bracket", 60, 60},
};

INSTANTIATE_TEST_SUITE_P(Plans, PopulateCutTest, ::testing::ValuesIn(kPlans),
                         testsupport::NameFromField<&PopulatePlan::what>());

}  // namespace
