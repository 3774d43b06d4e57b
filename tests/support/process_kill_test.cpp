// The kill harness itself: a kill of a process group leaves nothing of the group running, and a
// kill of the child alone leaves what it started.
#include "process_kill.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The shell starts a long sleep in the background, writes its pid and waits for it.
std::vector<std::string> ShellWithBackgroundSleep(const std::string& pidFile) {
    return {"/bin/sh", "-c", "sleep 30 & echo $! > '" + pidFile + "'; wait"};
}

// The pid the shell wrote, once its line is whole; 0 before.
pid_t WrittenPid(const std::string& pidFile) {
    std::ifstream in(pidFile);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty() || text.back() != '\n') return 0;
    const long pid = std::atol(text.c_str());
    return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

bool Running(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

class ProcessKill : public ::testing::Test {
protected:
    void SetUp() override {
        pidFile_ =
            (std::filesystem::temp_directory_path() / ("process-kill-" + std::to_string(::getpid()) + ".pid"))
                .string();
        std::filesystem::remove(pidFile_);
    }
    void TearDown() override {
        if (grandchild_ > 0) ::kill(grandchild_, SIGKILL);
        std::filesystem::remove(pidFile_);
    }
    std::string pidFile_;
    pid_t grandchild_ = 0;
};

// The kills land once the shell has started its child and written the child's pid, however long
// a loaded machine takes to get there.
TEST_F(ProcessKill, GroupScopeKillsWhatTheChildStarted) {
    const testsupport::ChildEnd end = testsupport::RunProgramKilledWhen(
        ShellWithBackgroundSleep(pidFile_), [this] { return WrittenPid(pidFile_) > 0; }, {}, {},
        testsupport::KillScope::kProcessGroup);
    grandchild_ = WrittenPid(pidFile_);
    ASSERT_GT(grandchild_, 0);
    EXPECT_TRUE(end.killed);
    EXPECT_EQ(end.signal, SIGKILL);
    EXPECT_FALSE(Running(grandchild_));
}

TEST_F(ProcessKill, ProcessScopeKillsTheChildAlone) {
    const testsupport::ChildEnd end = testsupport::RunProgramKilledWhen(
        ShellWithBackgroundSleep(pidFile_), [this] { return WrittenPid(pidFile_) > 0; });
    grandchild_ = WrittenPid(pidFile_);
    ASSERT_GT(grandchild_, 0);
    EXPECT_TRUE(end.killed);
    EXPECT_TRUE(Running(grandchild_));
}

// A child holding something says so before the test goes on, and lets go of it when it is ended.
TEST_F(ProcessKill, AHoldingChildHoldsUntilItIsEnded) {
    testsupport::HoldingChild holder([this] {
        std::ofstream(pidFile_) << ::getpid() << "\n";
        return true;
    });
    ASSERT_TRUE(holder.Holding());
    const pid_t child = WrittenPid(pidFile_);
    ASSERT_GT(child, 0) << "the child did its part before the constructor returned";
    EXPECT_TRUE(Running(child));
    holder.End();
    EXPECT_FALSE(Running(child));
    EXPECT_FALSE(holder.Holding());

    testsupport::HoldingChild refused([] { return false; });
    EXPECT_FALSE(refused.Holding()) << "a child that could not take it says so";
}

TEST_F(ProcessKill, ARunThatFinishesIsNotCountedAsKilled) {
    const testsupport::ChildEnd end = testsupport::RunProgramKilledAfter(
        {"/bin/sh", "-c", "exit 3"}, 5s, {}, {}, testsupport::KillScope::kProcessGroup);
    EXPECT_FALSE(end.killed);
    EXPECT_EQ(end.exitStatus, 3);
}

}  // namespace
