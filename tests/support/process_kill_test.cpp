// The kill harness itself: a kill of a process group leaves nothing of the group running, and a
// kill of the child alone leaves what it started.
#include "process_kill.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The shell starts a long sleep in the background, writes its pid and waits for it.
std::vector<std::string> ShellWithBackgroundSleep(const std::string& pidFile) {
    return {"/bin/sh", "-c", "sleep 30 & echo $! > '" + pidFile + "'; wait"};
}

pid_t ReadPidWhenWritten(const std::string& pidFile) {
    for (int wait = 0; wait < 200; ++wait) {
        std::ifstream in(pidFile);
        long pid = 0;
        if (in >> pid && pid > 0) return static_cast<pid_t>(pid);
        std::this_thread::sleep_for(10ms);
    }
    return 0;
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

TEST_F(ProcessKill, GroupScopeKillsWhatTheChildStarted) {
    const testsupport::ChildEnd end = testsupport::RunProgramKilledAfter(
        ShellWithBackgroundSleep(pidFile_), 300ms, {}, {}, testsupport::KillScope::kProcessGroup);
    grandchild_ = ReadPidWhenWritten(pidFile_);
    ASSERT_GT(grandchild_, 0);
    EXPECT_TRUE(end.killed);
    EXPECT_EQ(end.signal, SIGKILL);
    EXPECT_FALSE(Running(grandchild_));
}

TEST_F(ProcessKill, ProcessScopeKillsTheChildAlone) {
    const testsupport::ChildEnd end =
        testsupport::RunProgramKilledAfter(ShellWithBackgroundSleep(pidFile_), 300ms);
    grandchild_ = ReadPidWhenWritten(pidFile_);
    ASSERT_GT(grandchild_, 0);
    EXPECT_TRUE(end.killed);
    EXPECT_TRUE(Running(grandchild_));
}

TEST_F(ProcessKill, ARunThatFinishesIsNotCountedAsKilled) {
    const testsupport::ChildEnd end = testsupport::RunProgramKilledAfter(
        {"/bin/sh", "-c", "exit 3"}, 5s, {}, {}, testsupport::KillScope::kProcessGroup);
    EXPECT_FALSE(end.killed);
    EXPECT_EQ(end.exitStatus, 3);
}

}  // namespace
