// The failure frame against real file failures: the library's objects are linked in directly so
// the fault-injecting file system reaches the file layer underneath the exports. A write that
// fails inside an export ends the database, every later call answers its no-database value, and
// the data file opened again holds exactly what was stored before the failing call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "faulty_file_system.h"
#include "folder_flush_recorder.h"
#include "install_dir.h"
#include "registry_api.h"
#include "win_file.h"
#include "file_system.h"
#include "populate_model.h"
#include "tbxdb2.h"
#include "test_folders.h"

namespace {

namespace fs = std::filesystem;

// The guard stops the loop after 10000 entries if the walk never ends.
std::vector<std::string> Cities() {
    std::vector<std::string> names;
    TBXBeginCityListIteration();
    char name[256];
    for (int guard = 0; guard < 10000 && TBXGetNextCity(name) > 0; ++guard) names.emplace_back(name);
    return names;
}

// Same walk pattern for folders; the envelope count and default flag are not used.
std::vector<std::string> Folders() {
    std::vector<std::string> names;
    TBXBeginFolderListIteration();
    char name[256];
    std::int32_t envelopes = 0, isDefault = 0;
    for (int guard = 0; guard < 10000 && TBXGetNextFolder(name, &envelopes, &isDefault) > 0; ++guard)
        names.emplace_back(name);
    return names;
}

// A data file made from the template, holding one folder and one city of its own.
class FailureFrameTest : public ::testing::Test {
protected:
    // Copies the template into the test root and stores one folder, one city and one envelope. It
    // closes and reopens before taking the lists, so they show what is on disk.
    void SetUp() override {
        path_ = env_.root() + "/expenses.tbx";
        fs::copy_file(std::string(TBXDB2_DIR) + "/TBX.DAT", path_);
        ASSERT_EQ(OpenTBX(path_.c_str()), 1);
        ASSERT_GT(TBXAddFolder("Stored Folder", 0), 0);
        ASSERT_GT(TBXAddCity("Stored City"), 0);
        TBXEnvelopeRecord envelope{};
        std::strcpy(envelope.name, "Stored Envelope");
        ASSERT_GT(TBXAddEnvelope("Stored Folder", &envelope), 0);
        ASSERT_EQ(CloseTBX(), 1);
        ASSERT_EQ(OpenTBX(path_.c_str()), 1);
        citiesBefore_ = Cities();
        foldersBefore_ = Folders();
    }
    // Closes the database after each test; the answer is ignored because a failure may already
    // have ended it.
    void TearDown() override { CloseTBX(); }

    // Every write to the data file from now on fails.
    void FailEveryWrite() {
        // The fault fires on the first write and on every later one, only for paths matched by
        // "expenses.tbx".
        faulty_.Arm(hhs::Fault::FailNth(hhs::FaultOp::kWrite, 1).AndEveryLater().OnlyPaths("expenses.tbx"));
    }

    testsupport::TestEnvironment env_;
    std::string path_;
    std::vector<std::string> citiesBefore_;
    std::vector<std::string> foldersBefore_;
    // Declared before `use_`, so it is built before `use_` refers to it and destroyed after it.
    hhs::FaultyFileSystem faulty_;
    hhs::ScopedFileSystem use_{faulty_};
};

// `errorValue` is the answer while the write fails; `noDatabaseValue` is the answer of the same
// call once the database has ended.
struct FailingCall {
    const char* name;
    std::function<std::int32_t()> call;
    std::int32_t errorValue;
    std::int32_t noDatabaseValue;
};

const FailingCall kFailingCalls[] = {
    {"AddCity", [] { return TBXAddCity("Lost City"); }, 0, 0},
    {"AddFolder", [] { return TBXAddFolder("Lost Folder", 1); }, 0, 0},
    {"RenameFolder", [] { return TBXRenameFolder("Stored Folder", "Lost Name"); }, 0, 0},
    {"AddReason", [] { return TBXAddReason("Lost Reason"); }, 0, 0},
    {"AddCurrency", [] { return TBXAddCurrency("Lost Crowns", "LC"); }, 0, 0},
    {"AddGuest", [] { return TBXAddGuest("Lost Guest", "Second", "Third"); }, 0, 0},
    {"AddBillTo", [] { return TBXAddBillTo("Lost:Party"); }, 0, 0},
    {"SetDefaultUserInfo", [] { return TBXSetDefaultUserInfo("a", "b", "c", "d", "e", 1); }, 0, 0},
    {"AddEnvelope",
     [] {
         TBXEnvelopeRecord envelope{};
         std::strcpy(envelope.name, "Lost Envelope");
         return TBXAddEnvelope("Stored Folder", &envelope);
     },
     0, 0},
    // The new city is added by a nested call that fails first: the transaction is not made.
    {"AddTransWithANewCity",
     [] {
         TBXTransRecord trans{};
         std::strcpy(trans.city, "Lost City");
         std::strcpy(trans.expenseType, tbxcrash::FirstExpenseType().c_str());
         std::strcpy(trans.amount, "1.00");
         return TBXAddTrans("Stored Folder", "Stored Envelope", &trans);
     },
     -4, 0},
};

class FailingWriteTest : public FailureFrameTest, public ::testing::WithParamInterface<FailingCall> {};

// Fails every write, makes the call, and checks that the database ended and later calls answer
// their no-database value. Then it reopens without faults and checks the file holds only what
// SetUp stored.
TEST_P(FailingWriteTest, EndsTheDatabaseAndTheFileKeepsWhatWasStored) {
    const FailingCall& failing = GetParam();
    FailEveryWrite();
    EXPECT_EQ(failing.call(), failing.errorValue);
    // Without a hit the call never wrote, and the case would prove nothing.
    ASSERT_GT(faulty_.FaultsHit(), 0u) << "the call must have written";
    // -1 from TBXGetNumFolders is the no-database answer.
    EXPECT_EQ(TBXGetNumFolders(), -1) << "no database after the failure";
    EXPECT_EQ(failing.call(), failing.noDatabaseValue);
    // Preset text shows whether TBXGetNextCity writes into the buffer when there is no database.
    char text[256] = "untouched";
    EXPECT_EQ(TBXGetNextCity(text), 0);
    EXPECT_STREQ(text, "untouched");

    faulty_.DisarmAll();
    ASSERT_EQ(OpenTBX(path_.c_str()), 1);
    EXPECT_EQ(Cities(), citiesBefore_);
    EXPECT_EQ(Folders(), foldersBefore_);
    // One envelope and no transactions: neither "Lost Envelope" nor the transaction reached the
    // file.
    EXPECT_EQ(TBXGetNumEnv(), 1);
    EXPECT_EQ(TBXGetNumTxn(), 0);
}

INSTANTIATE_TEST_SUITE_P(Exports, FailingWriteTest, ::testing::ValuesIn(kFailingCalls),
                         [](const ::testing::TestParamInfo<FailingCall>& info) {
                             return std::string(info.param.name);
                         });

// The city is added while writes still work, but the writes at the end of the bracket fail. That
// ends the database, and "Bracket City" is missing after the reopen.
TEST_F(FailureFrameTest, AFailureInsideABufferedBracketLosesOnlyTheBracket) {
    TBXBeginBuffering();
    ASSERT_GT(TBXAddCity("Bracket City"), 0);
    FailEveryWrite();
    TBXEndBuffering();
    EXPECT_EQ(TBXGetNumFolders(), -1);
    TBXEndBuffering();  // no database: does nothing

    faulty_.DisarmAll();
    ASSERT_EQ(OpenTBX(path_.c_str()), 1);
    EXPECT_EQ(Cities(), citiesBefore_);
}

TEST_F(FailureFrameTest, ABracketGroupsManyChangesIntoFewFlushes) {
    // Counts flushes of the data file for 50 city adds, with or without a bracket around them.
    const auto flushesFor = [&](const char* prefix, bool buffered) {
        faulty_.ResetCounters();
        if (buffered) TBXBeginBuffering();
        for (int i = 0; i < 50; ++i) EXPECT_GT(TBXAddCity((prefix + std::to_string(i)).c_str()), 0);
        if (buffered) TBXEndBuffering();
        return faulty_.Calls(hhs::FaultOp::kFlush, "expenses.tbx");
    };
    const auto unbuffered = flushesFor("Single ", false);
    const auto buffered = flushesFor("Bracket ", true);
    EXPECT_GE(unbuffered, 50u) << "each change on its own reaches the disk";
    // With 50 unbuffered flushes, the bracketed run may have at most 5.
    EXPECT_LE(buffered * 10, unbuffered) << "one bracket for all: " << buffered << " flushes";

    ASSERT_EQ(CloseTBX(), 1);
    ASSERT_EQ(OpenTBX(path_.c_str()), 1);
    // All 100 cities of both runs were stored.
    EXPECT_EQ(Cities().size(), citiesBefore_.size() + 100);
}

// TBXCreate through the registered install folder.
class CreateCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs the installer with TBXDB2_DIR as the folder, output discarded; it must exit with 0.
        const std::string install = std::string(TBXINSTALL_PATH) + " --dir " + TBXDB2_DIR + " >/dev/null";
        ASSERT_EQ(std::system(install.c_str()), 0);
    }
    void TearDown() override { CloseTBX(); }

    // Names of the folder's entries, sorted so two listings compare equal regardless of directory
    // order.
    std::vector<std::string> FilesIn(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    testsupport::TestEnvironment env_;
    // Records folder flushes and file events, and is armed and disarmed like the faulty file
    // system.
    testsupport::FolderFlushRecorder faulty_;
    hhs::ScopedFileSystem use_{faulty_};
};

// The new file's name is durable (its folder flushed after the rename that gives it) before the
// open that follows writes anything into it; a folder that cannot be flushed fails the create.
TEST_F(CreateCopyTest, TheNewFilesNameIsDurableBeforeTheFileIsOpened) {
    using Kind = testsupport::FolderFlushRecorder::StepKind;
    // Finds the first rename whose target is the new path. The first flush of its folder must come
    // after it, and no log entry between the two may touch the new file.
    const std::string path = env_.root() + "/durable.tbx";
    ASSERT_EQ(TBXCreate(path.c_str()), 1);
    const std::vector<hhs::FileEvent> log = faulty_.Log();
    std::size_t renamed = 0;
    while (renamed < log.size() &&
           !(log[renamed].kind == hhs::FileEventKind::kRename && log[renamed].target == path))
        ++renamed;
    ASSERT_LT(renamed, log.size()) << "the copy was not renamed to the new name";
    const auto flushed = faulty_.StepsOn(Kind::kFolderFlushed, hhs::FolderOfPath(path));
    ASSERT_FALSE(flushed.empty());
    EXPECT_GT(flushed.front().logAt, renamed) << "the folder was flushed before the rename";
    for (std::size_t i = renamed + 1; i < flushed.front().logAt; ++i)
        EXPECT_NE(log[i].path, path) << "the new file was written at log entry " << i
                                     << " before its name was durable";

    ASSERT_EQ(CloseTBX(), 1);
    // With folder flushes refused, the create answers 0 and leaves no database open.
    faulty_.refuseFolderFlushes = true;
    EXPECT_EQ(TBXCreate((env_.root() + "/refused.tbx").c_str()), 0);
    EXPECT_EQ(TBXGetNumFolders(), -1);
}

// A registry that cannot be read is no missing registration: the create stops with the
// registry's status as the last error, and no template is looked for anywhere else.
TEST_F(CreateCopyTest, ARegistryThatCannotBeReadStopsTheCreateWithItsCause) {
    // Each hive in turn fails its first read. Both TBXCreate and GetInstallDir answer 0 with
    // ERROR_CANTREAD, and no file appears. Then a clean create proves the registry works, and the
    // file is removed for the next hive.
    for (const char* hive : {"local_machine.reg", "classes_root.reg"}) {
        SCOPED_TRACE(hive);
        const std::string path = env_.root() + "/never.tbx";
        faulty_.Arm(hhs::Fault::FailNth(hhs::FaultOp::kRead, 1).OnlyPaths(hive));
        EXPECT_EQ(TBXCreate(path.c_str()), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANTREAD));
        EXPECT_FALSE(fs::exists(path));
        faulty_.DisarmAll();
        char folder[tbx::kServerPathBufferSize] = {};
        faulty_.Arm(hhs::Fault::FailNth(hhs::FaultOp::kRead, 1).OnlyPaths(hive));
        EXPECT_EQ(GetInstallDir(folder), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANTREAD));
        faulty_.DisarmAll();
        ASSERT_EQ(TBXCreate(path.c_str()), 1);  // read again, the registry gives the folder
        ASSERT_EQ(CloseTBX(), 1);
        fs::remove(path);
    }
}

TEST_F(CreateCopyTest, AFailedCopyLeavesNoFileUnderTheNewName) {
    const std::string folder = env_.root() + "/made";
    fs::create_directories(folder);
    const std::string path = folder + "/new.tbx";
    // Every write under "/made/" fails, so the copy into that folder cannot complete.
    faulty_.Arm(hhs::Fault::FailNth(hhs::FaultOp::kWrite, 1).AndEveryLater().OnlyPaths("/made/"));
    EXPECT_EQ(TBXCreate(path.c_str()), 0);
    EXPECT_TRUE(FilesIn(folder).empty());
    EXPECT_EQ(TBXGetNumFolders(), -1);
}

TEST_F(CreateCopyTest, AFailedCopyOverAnExistingFileLeavesItWhole) {
    const std::string path = env_.root() + "/kept.tbx";
    ASSERT_EQ(TBXCreate(path.c_str()), 1);
    ASSERT_GT(TBXAddFolder("Kept Folder", 0), 0);
    ASSERT_EQ(CloseTBX(), 1);
    // The byte image before the failed create, compared after it.
    const auto before = hhs::FaultyFileSystem::ReadImage(path);

    const auto filesBefore = FilesIn(env_.root());

    // Every rename fails, so the copy can never take the existing file's name.
    faulty_.Arm(hhs::Fault::FailNth(hhs::FaultOp::kRename, 1).AndEveryLater());
    EXPECT_EQ(TBXCreate(path.c_str()), 0);
    EXPECT_EQ(hhs::FaultyFileSystem::ReadImage(path), before);
    EXPECT_EQ(FilesIn(env_.root()), filesBefore) << "no temporary left beside the file";

    faulty_.DisarmAll();
    ASSERT_EQ(OpenTBX(path.c_str()), 1);
    const auto folders = Folders();
    EXPECT_NE(std::find(folders.begin(), folders.end(), "Kept Folder"), folders.end());
}

TEST_F(CreateCopyTest, CreatingOverTheOpenFileClosesItBeforeTheCopy) {
    const std::string path = env_.root() + "/open.tbx";
    ASSERT_EQ(TBXCreate(path.c_str()), 1);
    ASSERT_GT(TBXAddFolder("Gone Folder", 0), 0);
    // The second create replaces the file while the first database is still open; "Gone Folder"
    // must be gone.
    ASSERT_EQ(TBXCreate(path.c_str()), 1);  // replaced by the template while it was open
    const auto folders = Folders();
    EXPECT_EQ(std::find(folders.begin(), folders.end(), "Gone Folder"), folders.end());
    ASSERT_EQ(CloseTBX(), 1);  // closing the old database must not write into the new file
    ASSERT_EQ(OpenTBX(path.c_str()), 1);
    // The reopened file shows the same folders as right after the second create.
    EXPECT_EQ(Folders(), folders);
}

}  // namespace
