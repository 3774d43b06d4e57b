// The folders that hold the settings: those the suite makes (the settings folder, the missing
// folders on its way, the registry folder and the Send To folder) are the user's alone even under
// umask 000, and a hive whose file or folders belong to another account is said to be open to
// others, as one they may write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "readable_test_name.h"
#include "registry_api.h"
#include "shell_folders.h"
#include "test_folders.h"

namespace {

std::uint32_t ModeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0xFFFFFFFFu;
}

bool WriteSetting() {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Teskavo", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const DWORD flags = 3325;
    const LONG r =
        RegSetValueExA(key, "_FLAGS", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags), sizeof flags);
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

bool MakeSendToFolder() {
    char path[MAX_PATH];
    return SHGetSpecialFolderPathA(nullptr, path, CSIDL_SENDTO, TRUE) == TRUE;
}

struct FolderCase {
    const char* what;
    bool byDefault;          // HHS_CONFIG_DIR unset: the settings folder lies under HOME
    bool (*make)();          // what makes the folders
    const char* madeFolder;  // the folder `make` makes inside the settings folder
};

class SettingsFoldersUnderUmask000 : public ::testing::TestWithParam<FolderCase> {
protected:
    testsupport::TempFolder root_;
};

// Every folder made, from the first missing one above the settings folder down, is 0700.
TEST_P(SettingsFoldersUnderUmask000, ArePrivate) {
    const FolderCase& c = GetParam();
    const std::string top = root_.path() + (c.byDefault ? "/home/.config" : "/missing");
    const std::string settings = c.byDefault ? top + "/hhsuite" : top + "/deeper/config";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::umask(0);
        if (c.byDefault) {
            ::mkdir((root_.path() + "/home").c_str(), 0755);
            ::setenv("HOME", (root_.path() + "/home").c_str(), 1);
            ::unsetenv("HHS_CONFIG_DIR");
            ::unsetenv("XDG_CONFIG_HOME");
        } else {
            ::setenv("HHS_CONFIG_DIR", settings.c_str(), 1);
        }
        _exit(c.make() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<std::string> made{top, settings, settings + "/" + c.madeFolder};
    if (!c.byDefault) made.insert(made.begin() + 1, top + "/deeper");
    for (const std::string& folder : made) EXPECT_EQ(ModeOf(folder), 0700u) << folder;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFoldersUnderUmask000,
    ::testing::Values(FolderCase{"registry write, configured folder", false, WriteSetting, "registry"},
                      FolderCase{"registry write, default folder", true, WriteSetting, "registry"},
                      FolderCase{"send to folder, configured folder", false, MakeSendToFolder, "SendTo"},
                      FolderCase{"send to folder, default folder", true, MakeSendToFolder, "SendTo"}),
    testsupport::NameFromField<&FolderCase::what>());

struct OwnerCase {
    const char* what;
    const char* path;  // under the settings folder ("" = the settings folder itself)
    const char* said;  // "%s" is the settings folder
};

class OwnedByAnotherAccount : public ::testing::TestWithParam<OwnerCase> {
protected:
    testsupport::TestEnvironment env_;
};

// Another account that owns the hive or one of its folders can change it: it is read all the same
// and said once, naming the owner.
TEST_P(OwnedByAnotherAccount, IsSaidOnceAndRead) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another account";
    const OwnerCase& c = GetParam();
    ASSERT_TRUE(WriteSetting());
    const std::string target = env_.config() + c.path;
    ASSERT_EQ(::chown(target.c_str(), 12345, 12345), 0);
    testing::internal::CaptureStderr();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Teskavo", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD flags = 0, size = sizeof flags;
    EXPECT_EQ(RegQueryValueExA(key, "_FLAGS", nullptr, nullptr, reinterpret_cast<BYTE*>(&flags), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(key, "_FLAGS", nullptr, nullptr, reinterpret_cast<BYTE*>(&flags), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(flags, 3325u);
    std::string expected = c.said;
    if (const std::size_t at = expected.find("%s"); at != std::string::npos)
        expected.replace(at, 2, env_.config());
    const std::string warning = "registry: " + env_.config() +
                                "/registry/current_user.reg can be changed by other "
                                "accounts (" +
                                expected + "); its settings are used all the same\n";
    EXPECT_EQ(said, warning);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnedByAnotherAccount,
    ::testing::Values(OwnerCase{"the hive", "/registry/current_user.reg", "file owned by account 12345"},
                      OwnerCase{"the registry folder", "/registry",
                                "folder %s/registry owned by account 12345"},
                      OwnerCase{"the settings folder", "", "folder %s owned by account 12345"}),
    testsupport::NameFromField<&OwnerCase::what>());

}  // namespace
