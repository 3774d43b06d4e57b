// The built sampler as a person would use it, without a display: each run copies the executable
// and the sample "installers" folder into a fresh folder, drives the window with a dialog script
// (scripted presenter) and looks at the exit code, the record of what was shown and the marker
// lines the sample setup programs write.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

extern char** environ;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct SamplerRun {
    int exitCode = -1;
    std::string record;
    std::string marker;
};

class SamplerProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/hhs_sampler_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    // Puts the sampler and the sample installers into `folder`; returns the executable's path.
    std::string Install(const std::string& folder) {
        fs::create_directories(folder);
        std::string exe = folder + "/CorvanaInstallerShell";
        fs::copy_file(SAMPLER_EXE, exe);
        fs::copy(SAMPLE_INSTALLERS, folder + "/installers", fs::copy_options::recursive);
        return exe;
    }

    SamplerRun RunSampler(const std::string& exe, const std::string& script) {
        std::string scriptPath = root + "/script", recordPath = root + "/record",
                    markerPath = root + "/marker";
        std::ofstream(scriptPath) << script;
        fs::remove(recordPath);
        fs::remove(markerPath);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (entry.rfind("HHS_", 0) != 0 && entry.rfind("DISPLAY=", 0) != 0) env.push_back(entry);
        }
        env.push_back("HHS_PRESENTER=scripted");
        env.push_back("HHS_DIALOG_SCRIPT=" + scriptPath);
        env.push_back("HHS_DIALOG_RECORD=" + recordPath);
        env.push_back("HHS_DEMO_MARKER=" + markerPath);
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        pid_t pid = -1;
        SamplerRun run;
        if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return run;
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 3000 && !ended; ++i) {  // at most 60 seconds
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the sampler did not end";
        }
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Setup programs run on their own: wait until the last one has written its line (up to a
        // minute on a busy machine; a test that expects no more lines does not wait).
        for (int i = 0; i < 3000 && ReadFile(markerPath).size() < expectedMarkerBytes; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        run.record = ReadFile(recordPath);
        run.marker = ReadFile(markerPath);
        return run;
    }

    std::string root;
    size_t expectedMarkerBytes = 0;
};

}  // namespace

TEST_F(SamplerProcessTest, EachVisibleRadioStartsItsOwnDemo) {
    std::string exe = Install(root + "/S");
    const char* expected =
        "Orbit setup ran\nBudget Pilot setup ran\nPocket Mervane setup ran\nTabrio setup ran\n"
        "Scribbet setup ran\nPlatewise setup ran\nPlatewise setup ran\n";
    expectedMarkerBytes = std::strlen(expected);
    SamplerRun run = RunSampler(exe,
                                "click 1\n"  // the first radio is selected at start
                                "click 1001\nclick 1\n"
                                "click 1003\nclick 1\n"
                                "click 1004\nclick 1\n"
                                "click 1005\nclick 1\n"
                                "click 1006\nclick 1\n"
                                "click 1002\nclick 1\n"  // hidden: stays on Platewise
                                "click 2\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.marker, expected);
    EXPECT_NE(run.record.find("ignored line 12: control 1002 is hidden"), std::string::npos) << run.record;
    EXPECT_NE(run.record.find("  1000 radio \"Orbit Pinball\" checked"), std::string::npos) << run.record;
    EXPECT_NE(run.record.find("  1002 radio \"Wendaway\" hidden"), std::string::npos);
}

TEST_F(SamplerProcessTest, MissingSetupProgramIsSilent) {
    std::string exe = Install(root + "/S");
    fs::remove_all(root + "/S/installers/Tabrio");
    expectedMarkerBytes = std::strlen("Orbit setup ran\n");
    SamplerRun run = RunSampler(exe, "click 1004\nclick 1\nsnapshot\nclick 1000\nclick 1\nclick 2\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.marker, "Orbit setup ran\n");
    EXPECT_EQ(run.record.find("messagebox"), std::string::npos);
    EXPECT_NE(run.record.find("  1004 radio \"Mervane\u00ae Tabrio\u00ae\" checked"), std::string::npos);
}

TEST_F(SamplerProcessTest, PathBeyondTheLimitStartsNothing) {
    // The executable's path fits in 260 bytes, the setup program's does not; the setup program
    // exists there, so anything started would show in the marker.
    std::string deep = root;
    while (deep.size() < 235) deep += "/" + std::string(std::min<size_t>(40, 234 - deep.size()), 'd');
    std::string exe = Install(deep);
    ASSERT_LT(exe.size(), 260u);
    ASSERT_GT((deep + "/installers/Orbit/setup.exe").size(), 259u);
    SamplerRun run = RunSampler(exe, "click 1\nclick 2\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.marker, "");
    // An executable whose own path does not fit starts nothing either.
    std::string deeper = deep + "/" + std::string(60, 'e');
    std::string exe2 = Install(deeper);
    ASSERT_GT(exe2.size(), 260u);
    SamplerRun run2 = RunSampler(exe2, "click 1\nclick 2\n");
    EXPECT_EQ(run2.exitCode, 0);
    EXPECT_EQ(run2.marker, "");
}

TEST_F(SamplerProcessTest, EnterAndEscapeDoNothingAndExitEndsWithZero) {
    std::string exe = Install(root + "/S");
    SamplerRun run =
        RunSampler(exe, "key RETURN\nkey ESCAPE\nkey TAB\nkey DOWN\nsnapshot\nclick 2\nsnapshot\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.marker, "");
    // The snapshot after the keys shows the dialog exactly as it was shown.
    size_t show = run.record.find("show 102");
    size_t snap = run.record.find("snapshot 102");
    ASSERT_NE(show, std::string::npos);
    ASSERT_NE(snap, std::string::npos);
    std::string shown = run.record.substr(run.record.find('\n', show),
                                          run.record.find("> key") - run.record.find('\n', show));
    std::string after = run.record.substr(run.record.find('\n', snap), shown.size());
    EXPECT_EQ(shown, after);
    EXPECT_NE(shown.find("  1 defbutton \"Install...\" focus"), std::string::npos);
    // "Exit" ends the process at once: nothing after it runs.
    EXPECT_EQ(run.record.find("hide 102"), run.record.find("> click 2") + std::strlen("> click 2\n"));
    EXPECT_EQ(run.record.find("snapshot 102", snap + 1), std::string::npos);
}

TEST_F(SamplerProcessTest, CloseBoxEndsWithZero) {
    std::string exe = Install(root + "/S");
    SamplerRun run = RunSampler(exe, "close\n");
    EXPECT_EQ(run.exitCode, 0);
    SamplerRun runOut = RunSampler(exe, "");  // the script running out closes the window too
    EXPECT_EQ(runOut.exitCode, 0);
    EXPECT_NE(runOut.record.find("script ended: close 102"), std::string::npos);
}
