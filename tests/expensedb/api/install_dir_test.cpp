// The install-folder lookup through the registry, and the tbxinstall tool that writes it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "install_dir.h"
#include "registry_api.h"
#include "test_folders.h"

namespace {

class InstallDirTest : public ::testing::Test {
protected:
    static void Put(HKEY root, const std::string& subKey, const char* name, DWORD type,
                    const std::string& value) {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(root, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>(value.size() + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static void Register(const std::string& classId, const std::string& serverPath) {
        Put(HKEY_LOCAL_MACHINE, tbx::kFilterKey, tbx::kFilterValue, REG_SZ, classId);
        Put(HKEY_CLASSES_ROOT, "CLSID\\" + classId + "\\InProcServer32", "", REG_SZ, serverPath);
    }
    // The lookup's result, or "<untouched>" when it failed and left the buffer as it was.
    static std::string Lookup() {
        char out[tbx::kServerPathBufferSize];
        std::memset(out, 'x', sizeof out);
        out[sizeof out - 1] = '\0';
        const std::string before(out);
        if (!tbx::ReadInstallDir(out)) return std::string(out) == before ? "<untouched>" : "<changed>";
        return out;
    }
    testsupport::TestEnvironment env_;
};

TEST_F(InstallDirTest, CutsTheServerFileNameAndKeepsTheSeparator) {
    Register("{1}", "C:\\Program\\pmxfiltr.so");  // 24 characters, the last 11 the file name
    EXPECT_EQ(Lookup(), "C:\\Program\\");
    Register("{2}", "/opt/tabrio/bin/pmxfiltr.so");
    EXPECT_EQ(Lookup(), "/opt/tabrio/bin/");
}

TEST_F(InstallDirTest, EachMissingStepFailsAndLeavesTheBufferAlone) {
    EXPECT_EQ(Lookup(), "<untouched>");  // no filter key
    Put(HKEY_LOCAL_MACHINE, tbx::kFilterKey, tbx::kFilterValue, REG_SZ, "{absent}");
    EXPECT_EQ(Lookup(), "<untouched>");  // the class has no server key
    Register("{3}", "short");            // shorter than the file name it would cut
    EXPECT_EQ(Lookup(), "<untouched>");
    Register("{4}", "/opt/pmxfiltr.so");
    Put(HKEY_CLASSES_ROOT, "CLSID\\{4}\\InProcServer32", "", REG_DWORD, "abc");  // wrong type
    EXPECT_EQ(Lookup(), "<untouched>");
}

TEST_F(InstallDirTest, AnOverlongServerPathIsRefusedNotCut) {
    Register("{5}", "/" + std::string(300, 'd') + "/pmxfiltr.so");
    EXPECT_EQ(Lookup(), "<untouched>");
}

TEST_F(InstallDirTest, TheToolRegistersAFolderTheLookupFindsAgain) {
    const std::string tool = TBXINSTALL_PATH;
    ASSERT_EQ(std::system((tool + " --dir /srv/tabrio/lib >/dev/null").c_str()), 0);
    EXPECT_EQ(Lookup(), "/srv/tabrio/lib/");
    EXPECT_EQ(std::system((tool + " --show >/dev/null").c_str()), 0);
    EXPECT_NE(std::system((tool + " --dir relative/path 2>/dev/null").c_str()), 0);
    EXPECT_EQ(Lookup(), "/srv/tabrio/lib/");
}

// The standard output and exit status of the tool run through the shell: `environment` (for
// `env`, may be empty) and `arguments`.
struct ToolRun {
    int status = -1;
    std::string out;
};
ToolRun RunTool(const std::string& environment, const std::string& arguments) {
    ToolRun run;
    const std::string command = "env " + environment + " " + TBXINSTALL_PATH + " " + arguments;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[512];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.out.append(buffer, got);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST_F(InstallDirTest, HelpPrintsTheUsageAndTheStoreItWritesAndSucceeds) {
    const ToolRun help = RunTool("", "--help");
    EXPECT_EQ(help.status, 0) << help.out;
    EXPECT_NE(help.out.find("usage: tbxinstall"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find(env_.config() + "/registry"), std::string::npos) << help.out;
    EXPECT_EQ(Lookup(), "<untouched>") << "help registered nothing";

    // Without HHS_CONFIG_DIR the usage names the user's own settings folder the tool writes to.
    const ToolRun own = RunTool("-u HHS_CONFIG_DIR -u XDG_CONFIG_HOME HOME=/home/someone", "--help");
    EXPECT_EQ(own.status, 0);
    EXPECT_NE(own.out.find("/home/someone/.config/hhsuite/registry"), std::string::npos) << own.out;

    const ToolRun wrong = RunTool("", "--no-such-option 2>&1");
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.out.find("usage: tbxinstall"), std::string::npos) << wrong.out;
}

}  // namespace
