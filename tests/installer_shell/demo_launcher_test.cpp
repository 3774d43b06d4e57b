// Starting a setup program: directly (no shell), with nothing of the sampler's handed over.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "demo_launcher.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh folder under /tmp, and HHS_DEMO_MARKER points at a file in it that the
// scripts written here append to. TearDown removes both the variable and the folder.
class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/hhs_launch_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        marker = root + "/marker";
        setenv("HHS_DEMO_MARKER", marker.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("HHS_DEMO_MARKER");
        fs::remove_all(root);
    }
    // Writes a shell script named setup.exe into the folder, creating parent folders as needed.
    // Mode 0755 gives a program that starts and 0644 one that cannot. Returns the script's path.
    std::string WriteScript(const std::string& folder, const std::string& body, bool executable = true) {
        fs::create_directories(folder);
        std::string path = folder + "/setup.exe";
        std::ofstream(path) << "#!/bin/sh\n" << body;
        fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
        return path;
    }
    // The marker's text once it holds a line ending "done", waiting up to a minute (a busy machine
    // may take long to start the program).
    std::string WaitForMarker() {
        // 3000 polls, 20 ms apart, make the minute. The marker is reread whole each time, so a
        // file not yet created reads as empty and the wait goes on.
        for (int i = 0; i < 3000; ++i) {
            std::ifstream in(marker);
            std::stringstream text;
            text << in.rdbuf();
            if (text.str().find("done\n") != std::string::npos) return text.str();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "(no marker)";
    }

    std::string root, marker;
};

}  // namespace

TEST_F(LauncherTest, StartsWithoutShellAndWithoutTheSamplersDescriptors) {
    // A folder name a shell would take apart; a descriptor the sampler holds without close-on-exec.
    std::string folder = root + "/a b;touch pwned $(touch pwned2)";
    // The script records its argument count, the space-separated list of its open descriptors and
    // where descriptor 0 leads, then writes "done", which WaitForMarker waits for.
    std::string path =
        WriteScript(folder,
                    "echo \"args=$#\" >> \"$HHS_DEMO_MARKER\"\n"
                    "ls /proc/$$/fd | tr '\\n' ' ' >> \"$HHS_DEMO_MARKER\"; echo >> \"$HHS_DEMO_MARKER\"\n"
                    "echo \"stdin=$(readlink /proc/$$/fd/0)\" >> \"$HHS_DEMO_MARKER\"\n"
                    "echo done >> \"$HHS_DEMO_MARKER\"\n");
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Descriptor 57 is a duplicate of one opened without O_CLOEXEC, so it would survive exec
    // unless the launcher closes it. The listing check below looks for " 57 ".
    ASSERT_EQ(dup2(fd, 57), 57);
    ASSERT_TRUE(LaunchDemoSetup(path.c_str()));
    std::string text = WaitForMarker();
    // These are closed only after the wait, so the descriptor is open the whole time the child
    // starts.
    close(57);
    close(fd);
    EXPECT_NE(text.find("args=0"), std::string::npos) << text;
    EXPECT_NE(text.find("stdin=/dev/null"), std::string::npos) << text;
    EXPECT_EQ(text.find(" 57 "), std::string::npos) << text;
    // pwned2 is looked for in the current directory, where a shell expanding $(touch pwned2) would
    // create it.
    EXPECT_FALSE(fs::exists(root + "/pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));
}

// Each call names something that cannot run. After a 100 ms pause no marker file may exist, which
// shows that none of them ran anything.
TEST_F(LauncherTest, ProgramsThatCannotStartReportFalse) {
    std::string notExecutable = WriteScript(root + "/plain", "echo done >> \"$HHS_DEMO_MARKER\"\n", false);
    EXPECT_FALSE(LaunchDemoSetup(notExecutable.c_str()));
    EXPECT_FALSE(LaunchDemoSetup((root + "/missing/setup.exe").c_str()));
    EXPECT_FALSE(LaunchDemoSetup(root.c_str()));  // a folder
    EXPECT_FALSE(LaunchDemoSetup(""));
    EXPECT_FALSE(LaunchDemoSetup(nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(marker));
}

// The path must match the /proc/self/exe link. A buffer of exactly length+1 bytes succeeds. One
// byte less fails and leaves an empty string rather than a cut path.
TEST(OwnExecutablePath, ComesFromTheSystemAndIsNeverCut) {
    char path[MAX_PATH];
    ASSERT_TRUE(GetOwnExecutablePath(path, sizeof path));
    EXPECT_EQ(std::string(path), fs::read_symlink("/proc/self/exe").string());
    size_t length = std::strlen(path);
    char exact[MAX_PATH];
    EXPECT_TRUE(GetOwnExecutablePath(exact, length + 1));
    char small[MAX_PATH];
    std::memset(small, 'G', sizeof small);
    EXPECT_FALSE(GetOwnExecutablePath(small, length));
    EXPECT_EQ(small[0], '\0');
}
