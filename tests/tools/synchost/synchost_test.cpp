// The synchost program as a user runs it: help, clear errors with exit status 2 for a missing
// library or export or an unusable user folder, a configured run that prints the log, status 1
// for a failing or crashing conduit and 3 while another synchronisation holds the folders, a log
// file that takes no lines, and each conduit's process reading the handheld folder afresh.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>

#include "conduit_process.h"
#include "sync_host.h"
#include "synchost_run.h"

namespace {

using testsupport::RunResult;
using testsupport::RunSynchost;
using testsupport::SynchostTest;

TEST_F(SynchostTest, HelpExitsZero) {
    RunResult r = RunSynchost("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("usage: synchost"), std::string::npos);
    EXPECT_NE(r.output.find("--sync-type"), std::string::npos);
}

TEST_F(SynchostTest, BadUsageMissingLibraryAndMissingExport) {
    RunResult unknown = RunSynchost("--bogus");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.output.find("unknown option '--bogus'"), std::string::npos);

    RunResult missing = RunSynchost("--conduit /no/such/libConduit.so --key Software\\\\X");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.output.find("cannot load conduit library /no/such/libConduit.so"), std::string::npos);

    RunResult noExport = RunSynchost(std::string("--conduit ") + HHSYNC_PATH + " --key Software\\\\X");
    EXPECT_EQ(noExport.status, 2);
    EXPECT_NE(noExport.output.find("has no export OpenConduit"), std::string::npos) << noExport.output;
}

TEST_F(SynchostTest, ConduitsFileRunSyncsAndPrintsTheLog) {
    testsupport::WriteFileText(env_.syncRoot() + "/conduits.txt",
                               std::string("# library  key\n\"") + TEST_CONDUIT_EXPENSE +
                                   "\"  \"Software\\Teskavo\\Frame Test\"\n" + TEST_CONDUIT_FINANCE +
                                   " Software\\Teskavo\\FrameTest2\n");
    RunResult r = RunSynchost("");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("conduit: Frame Test Conduit (version 1.1"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[ 19] Beginning Tabrio Sync"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[ 20] Ending PocketMervane Sync"), std::string::npos) << r.output;
    const std::string log = testsupport::ReadFileText(env_.user() + "/HotSync.log");
    EXPECT_NE(log.find("\t20\tEnding Tabrio Sync"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(env_.handheld() + "/FrameTest DB.pdb"));

    RunResult nothing = RunSynchost("--sync-type 6 --quiet");
    EXPECT_EQ(nothing.status, 0) << nothing.output;
    EXPECT_EQ(nothing.output.find("Beginning"), std::string::npos);
    // Quiet still hands the conduits a progress callback (a conduit may refuse to run without one).
    RunResult quiet = RunSynchost("--quiet");
    EXPECT_EQ(quiet.status, 0) << quiet.output;
    EXPECT_EQ(quiet.output.find("[ 19]"), std::string::npos) << quiet.output;
}

TEST_F(SynchostTest, TextsThatDoNotFitTheRecordsAreRefused) {
    // Cut to 255 bytes they would name another folder or key; the conduit must not run at all.
    const std::string longFolder = env_.root() + "/" + std::string(260, 'u');
    RunResult folder =
        RunSynchost("--user-folder " + longFolder + " --conduit " + TEST_CONDUIT_EXPENSE + " --key K");
    EXPECT_EQ(folder.status, 2) << folder.output;
    EXPECT_NE(folder.output.find("user folder is too long"), std::string::npos) << folder.output;
    RunResult key =
        RunSynchost(std::string("--conduit ") + TEST_CONDUIT_EXPENSE + " --key " + std::string(256, 'k'));
    EXPECT_EQ(key.status, 2) << key.output;
    EXPECT_NE(key.output.find("registry key is too long"), std::string::npos) << key.output;
    EXPECT_EQ(key.output.find("Beginning"), std::string::npos) << key.output;
    EXPECT_FALSE(std::filesystem::exists(env_.handheld() + "/FrameTest DB.pdb"));
}

TEST_F(SynchostTest, FailingConduitGivesStatusOne) {
    // The conduit's database file is a folder: opening the database fails.
    std::filesystem::create_directories(env_.handheld() + "/FrameTest DB.pdb");
    RunResult r = RunSynchost(std::string("--user \"Demo User\" --conduit ") + TEST_CONDUIT_FINANCE +
                              " --key Software\\\\FT");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("[ 21] Ending PocketMervane Sync"), std::string::npos) << r.output;
    RunResult noUser =
        RunSynchost(std::string("--user Nobody --conduit ") + TEST_CONDUIT_FINANCE + " --key K");
    EXPECT_EQ(noUser.status, 2);
    EXPECT_NE(noUser.output.find("no user 'Nobody'"), std::string::npos);
}

// While another process synchronises these folders, a second sync waits the given time and then
// refuses with exit status 3 without running any conduit; once the first ends it runs.
TEST_F(SynchostTest, ASecondSyncOfTheSameFoldersIsRefused) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        hhs::sync::ConfigureSession({env_.handheld(), env_.syncRoot(), env_.user()});
        std::string message;
        if (hhs::sync::BeginSync(0, message) != 0 || write(ready[1], "x", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    const std::string run =
        std::string("--user \"Demo User\" --conduit ") + TEST_CONDUIT_EXPENSE + " --key K";
    RunResult busy = RunSynchost("--wait 0 " + run);
    EXPECT_EQ(busy.status, 3) << busy.output;
    EXPECT_NE(busy.output.find("another synchronisation (process " + std::to_string(holder) +
                               ") is using the handheld folder"),
              std::string::npos)
        << busy.output;
    EXPECT_EQ(busy.output.find("Beginning"), std::string::npos) << busy.output;
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    RunResult after = RunSynchost("--wait 0 " + run);
    EXPECT_EQ(after.status, 0) << after.output;
}

struct FolderCase {
    const char* label;
    const char* usersFile;  // users.txt, or null to pass --user-folder with an empty text
    const char* message;
};

class UnusableUserFolderTest : public SynchostTest, public ::testing::WithParamInterface<FolderCase> {};

// A user folder the paths layer refuses, or an empty one, stops the run with status 2: the log
// and the conduits' folders must not land in the sync root instead.
TEST_P(UnusableUserFolderTest, StopsWithStatusTwo) {
    const FolderCase& c = GetParam();
    std::string arguments = std::string("--conduit ") + TEST_CONDUIT_EXPENSE + " --key K";
    if (c.usersFile)
        testsupport::WriteFileText(env_.syncRoot() + "/users.txt", c.usersFile);
    else
        arguments += " --user-folder ''";
    RunResult r = RunSynchost(arguments);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Beginning"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(env_.syncRoot() + "/HotSync.log"));
}

INSTANTIATE_TEST_SUITE_P(Folders, UnusableUserFolderTest,
                         ::testing::Values(FolderCase{"Unc", "1\tDemo User\t\\\\server\\share\n",
                                                      "the user folder '\\\\server\\share' of user 'Demo "
                                                      "User' in users.txt cannot be used"},
                                           FolderCase{"EmptyOption", nullptr, "the user folder is empty"}),
                         [](const ::testing::TestParamInfo<FolderCase>& info) {
                             return std::string(info.param.label);
                         });

// The user's folder is made on the first sync (as the sync manager does), also for a folder given
// in drive form, which names a drive's folder and is not joined onto the sync root; a relative
// sync root becomes absolute, so the conduits get full paths.
TEST_F(SynchostTest, UserFoldersAreCreatedAndPathsAbsolute) {
    const std::string drive = env_.root() + "/c";
    testsupport::WriteFileText(env_.syncRoot() + "/users.txt",
                               "1\tNew User\tNew\n2\tWin User\tc:\\Users\\win\n");
    const std::string run = std::string(" --conduit ") + TEST_CONDUIT_EXPENSE + " --key K";
    RunResult fresh = RunSynchost("--user \"New User\"" + run);
    EXPECT_EQ(fresh.status, 0) << fresh.output;
    EXPECT_TRUE(std::filesystem::exists(env_.syncRoot() + "/New/HotSync.log")) << fresh.output;

    setenv("HHS_DRIVE_C", drive.c_str(), 1);
    unsetenv("HHS_SYNC_ROOT");
    const std::string command = "cd '" + env_.root() + "' && " + SYNCHOST_PATH +
                                " --sync-root sync --user \"Win User\"" + run + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    EXPECT_EQ(WEXITSTATUS(pclose(pipe)), 0) << output;
    unsetenv("HHS_DRIVE_C");
    EXPECT_NE(output.find("user folder: " + drive + "/Users/win\n"), std::string::npos) << output;
    EXPECT_TRUE(std::filesystem::exists(drive + "/Users/win/HotSync.log")) << output;
}

// Texts from outside (here a registry key from the conduits list) are printed with their control
// characters escaped, so they cannot clear the screen or ring the bell.
TEST_F(SynchostTest, ControlCharactersAreEscapedInEverythingPrinted) {
    RunResult r = RunSynchost(std::string("--user \"Demo User\" --conduit ") + TEST_CONDUIT_EXPENSE +
                              " --key \"$(printf 'K\\033[2J\\007bell')\"");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.output.find('\x07'), std::string::npos);
    EXPECT_NE(r.output.find("key K\\x1b[2J\\x07bell"), std::string::npos) << r.output;
}

// A conduit that crashes ends only its own process: what it printed before is out (even with the
// output going to a pipe), the host names it in its output and in the log, the conduit after it
// runs, and the run is not clean.
TEST_F(SynchostTest, ACrashingConduitIsNamedAndTheNextOneStillRuns) {
    testsupport::WriteFileText(
        env_.syncRoot() + "/conduits.txt",
        std::string(TEST_CONDUIT_CRASH) + " Software\\Crash\n" + TEST_CONDUIT_EXPENSE + " Software\\After\n");
    RunResult r = RunSynchost("");
    EXPECT_EQ(r.status, 1) << r.output;
    const std::size_t started = r.output.find("[ -1] Crashing conduit starts");
    const std::size_t progress = r.output.find("... about to crash");
    // A sanitizer build reports the fault itself and ends the process with a status instead.
    std::size_t named = r.output.find("not clean: the conduit crashed with signal 11");
    if (named == std::string::npos) named = r.output.find("not clean: the conduit ended its process");
    const std::size_t next = r.output.find("conduit: Frame Test Conduit");
    EXPECT_NE(started, std::string::npos) << r.output;
    EXPECT_NE(progress, std::string::npos) << r.output;
    ASSERT_NE(named, std::string::npos) << r.output;
    ASSERT_NE(next, std::string::npos) << r.output;
    EXPECT_LT(progress, named);
    EXPECT_LT(named, next);
    EXPECT_NE(r.output.find("[ 20] Ending Tabrio Sync"), std::string::npos) << r.output;
    const std::string log = testsupport::ReadFileText(env_.user() + "/HotSync.log");
    EXPECT_NE(log.find(std::string("\t8\tConduit ") + TEST_CONDUIT_CRASH + " "), std::string::npos) << log;
    EXPECT_NE(log.find("\t20\tEnding Tabrio Sync"), std::string::npos) << log;
}

// A log file that takes no lines is said on the output, naming the file and why, for the conduit's
// lines and for the host's own.
TEST_F(SynchostTest, SaysWhenTheLogFileTakesNoLines) {
    std::filesystem::create_directories(env_.user() + "/HotSync.log");  // no file can be written there
    RunResult r = RunSynchost(std::string("--conduit ") + TEST_CONDUIT_EXPENSE + " --key K");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string said = "  not logged: ";
    const std::string why = " could not be written to the HotSync log " + env_.user() +
                            "/HotSync.log: permission denied (or not a regular file)\n";
    const std::size_t at = r.output.find(said);
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_NE(r.output.find(why, at), std::string::npos) << r.output;
    EXPECT_LT(r.output.find("[ 20] Ending Tabrio Sync"), at) << r.output;
}

// A users file that cannot be read is named with the cause, and no conduit runs.
TEST_F(SynchostTest, AnUnreadableUsersFileIsNamedWithItsCause) {
    std::filesystem::remove(env_.syncRoot() + "/users.txt");
    std::filesystem::create_directories(env_.syncRoot() + "/users.txt");
    RunResult r = RunSynchost(std::string("--conduit ") + TEST_CONDUIT_EXPENSE + " --key K");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("synchost: cannot read " + env_.syncRoot() +
                            "/users.txt: permission denied (or not a regular file) (the sync root holds it; "
                            "make it readable and synchronize again, or give --user-folder)"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("Beginning"), std::string::npos) << r.output;
}

// A hive that cannot be read (a folder stands where the file should be) is never taken for an empty
// one: the host runs no conduit on it and says which hive and why; without the host's own read
// (--no-create-key) the conduit's loader says it, and the result line says that the conduit
// failed and that its lines say why. Nothing reaches the handheld either way.
TEST_F(SynchostTest, AnUnreadableHiveRunsNoConduitAndIsNamedWithItsCause) {
    const std::string hive = env_.config() + "/registry/current_user.reg";
    std::filesystem::create_directories(hive);
    const std::string said =
        "Unable to read the settings in " + hive + ": permission denied (or not a regular file)";
    const std::string run = std::string("--conduit ") + TEST_CONDUIT_EXPENSE + " --key K";

    RunResult host = RunSynchost(run);
    EXPECT_EQ(host.status, 1) << host.output;
    EXPECT_NE(
        host.output.find("  not run: " + said + "; the conduit was not run and no setting was changed\n"),
        std::string::npos)
        << host.output;
    EXPECT_EQ(host.output.find("Beginning"), std::string::npos) << host.output;
    EXPECT_EQ(host.output.find("result:"), std::string::npos) << host.output;
    EXPECT_NE(testsupport::ReadFileText(env_.user() + "/HotSync.log").find("\t8\t" + said),
              std::string::npos);

    for (const char* quiet : {"", " --quiet"}) {
        RunResult conduit = RunSynchost(run + " --no-create-key" + quiet);
        EXPECT_EQ(conduit.status, 1) << conduit.output;
        if (*quiet == '\0') {
            EXPECT_NE(
                conduit.output.find("[  8] " + said + ". Nothing was done and no setting was changed; "),
                std::string::npos)
                << conduit.output;
            EXPECT_NE(conduit.output.find("  result: -1 - the conduit failed; its lines above say why\n"),
                      std::string::npos)
                << conduit.output;
        } else {
            EXPECT_NE(
                conduit.output.find("  result: -1 - the conduit failed; its lines in the HotSync log say "
                                    "why\n"),
                std::string::npos)
                << conduit.output;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(env_.handheld() + "/FrameTest DB.pdb"));
    EXPECT_TRUE(std::filesystem::is_directory(hive));
}

// Each conduit's process reads the handheld folder afresh: a database an earlier conduit's process
// stored is there for the next one, not made a second time beside it.
TEST_F(SynchostTest, EachConduitProcessSeesWhatTheOnesBeforeItStored) {
    hhs::sync::ConfigureSession({env_.handheld(), env_.syncRoot(), env_.user()});
    std::string busy;
    ASSERT_EQ(hhs::sync::BeginSync(0, busy), 0) << busy;
    auto createMade = [] {
        synchost::ConduitReport report;
        DWORD conduit = 0;
        SyncCreateDbParams create{};
        std::strcpy(create.name, "Made");
        report.result = SyncRegisterConduit(&conduit);
        if (report.result == 0) report.result = SyncCreateDatabase(&create);
        if (report.result == 0) report.result = SyncCloseDatabase(create.handle);
        SyncUnregisterConduit(conduit);
        return report;
    };
    for (long expected : {0L, long{SYNC_ERR_ALREADY_EXISTS}}) {
        const synchost::ConduitOutcome outcome = synchost::RunInChildProcess(createMade);
        ASSERT_EQ(outcome.kind, synchost::ConduitOutcome::Kind::kReturned);
        EXPECT_EQ(outcome.report.result, expected);
    }
    hhs::sync::EndSync();
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(env_.handheld()))
        if (e.path().filename().string()[0] != '.') files.push_back(e.path().filename());
    EXPECT_EQ(files, std::vector<std::string>{"Made.pdb"});
}

struct SetUpCase {
    const char* label;
    const char* conduitsFile;  // written to <sync root>/conduits.txt, or null
    const char* usersFile;     // replaces users.txt, or null to keep it
    const char* arguments;     // "%h" is replaced by the test's root folder
    const char* message;
};

class SetUpMessageTest : public SynchostTest, public ::testing::WithParamInterface<SetUpCase> {};

// Set-up mistakes stop the run with status 2 before any conduit runs, and the message says what
// is wrong and what to do.
TEST_P(SetUpMessageTest, SaysWhatToDo) {
    const SetUpCase& c = GetParam();
    if (c.conduitsFile) testsupport::WriteFileText(env_.syncRoot() + "/conduits.txt", c.conduitsFile);
    if (c.usersFile) testsupport::WriteFileText(env_.syncRoot() + "/users.txt", c.usersFile);
    std::string arguments = c.arguments;
    for (std::size_t at; (at = arguments.find("%h")) != std::string::npos;)
        arguments.replace(at, 2, env_.root());
    testsupport::WriteFileText(env_.root() + "/plain-file", "x");
    RunResult r = RunSynchost(arguments);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Beginning"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, SetUpMessageTest,
    ::testing::Values(SetUpCase{"OnlyComments", "# lib key\n#  x.so \"Software\\X\"\n", nullptr, "",
                                "lists no conduits; add a line \"<library path> <registry key>\""},
                      SetUpCase{"UnclosedQuote", "# ok\nlib.so \"Software\\X\n", nullptr, "",
                                "conduits.txt:2: the double quote at column 8 is never closed"},
                      SetUpCase{"ThreeFields", "a.so b c\n", nullptr, "",
                                "conduits.txt:1: expected <library path> <registry key>, found 3 fields"},
                      SetUpCase{"ConfigureWithoutUsersFile", nullptr, "",
                                "--configure --user-folder %h/elsewhere --conduit " TEST_CONDUIT_EXPENSE
                                " --key K",
                                "--configure needs the user's name"},
                      SetUpCase{"HandheldFolderCannotBeMade", nullptr, nullptr,
                                "--handheld %h/plain-file/handheld --conduit " TEST_CONDUIT_EXPENSE
                                " --key K",
                                "cannot make the handheld folder "}),
    [](const ::testing::TestParamInfo<SetUpCase>& info) { return std::string(info.param.label); });

}  // namespace
