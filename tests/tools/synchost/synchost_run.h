// Running the synchost program from a test: its exit status and everything it printed, with the
// test folders of one user ("Demo User", folder "Demo") in a fresh environment.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "test_folders.h"

namespace testsupport {

struct RunResult {
    int status;
    std::string output;  // stdout and stderr
};

inline RunResult RunSynchost(const std::string& arguments) {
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
    void SetUp() override { WriteFileText(env_.syncRoot() + "/users.txt", "1\tDemo User\tDemo\n"); }
    TestEnvironment env_;
};

}  // namespace testsupport
