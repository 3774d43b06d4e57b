// The synchost program as a user runs it: help, clear errors with exit status 2 for a missing
// library or export, a configured run that prints the log, and status 1 for a failing conduit.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "test_folders.h"

namespace {

struct RunResult {
    int status;
    std::string output;  // stdout and stderr
};

RunResult RunSynchost(const std::string& arguments) {
    const std::string command = std::string(SYNCHOST_PATH) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    RunResult result{-1, {}};
    if (!pipe) return result;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.output.append(buffer.data(), n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class SynchostTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::WriteFileText(env_.syncRoot() + "/users.txt", "1\tDemo User\tDemo\n");
    }
    testsupport::TestEnvironment env_;
};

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

}  // namespace
