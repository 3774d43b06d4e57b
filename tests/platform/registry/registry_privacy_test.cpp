// The hives hold the conduits' passwords: the registry folder and every file in it are the user's
// alone whatever the umask, after a first write, a rewrite of an older wider hive and a write
// killed part way; a hive that others can change is still read and said once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "faulty_file_system.h"
#include "readable_test_name.h"
#include "registry_api.h"
#include "test_folders.h"

namespace {

std::uint32_t ModeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0xFFFFFFFFu;
}

const char* const kKey = "Software\\Teskavo\\Prefs";

LONG StorePassword(const std::string& text) {
    HKEY key = nullptr;
    LONG r = RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (r != ERROR_SUCCESS) return r;
    r = RegSetValueExA(key, "_PWD", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                       static_cast<DWORD>(text.size()));
    RegCloseKey(key);
    return r;
}

std::string StoredPassword() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
    char data[64] = {};
    DWORD size = sizeof data;
    const LONG r = RegQueryValueExA(key, "_PWD", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? std::string(data, size) : "<no value>";
}

struct UmaskCase {
    const char* what;
    mode_t umask;
};

class RegistryPrivacy : public ::testing::TestWithParam<UmaskCase> {
protected:
    void SetUp() override { previous_ = ::umask(GetParam().umask); }
    void TearDown() override { ::umask(previous_); }
    std::string Folder() const { return env_.config() + "/registry"; }
    // The bits of every entry of the registry folder, the folder itself as ".".
    std::map<std::string, std::uint32_t> Modes() const {
        std::map<std::string, std::uint32_t> modes{{".", ModeOf(Folder())}};
        for (const auto& entry : std::filesystem::directory_iterator(Folder()))
            modes[entry.path().filename().string()] = ModeOf(entry.path().string());
        return modes;
    }
    // Every file 0600, the folder 0700.
    void ExpectPrivate() const {
        for (const auto& [name, mode] : Modes()) EXPECT_EQ(mode, name == "." ? 0700u : 0600u) << name;
    }
    testsupport::TestEnvironment env_;

private:
    mode_t previous_ = 022;
};

TEST_P(RegistryPrivacy, AFirstWriteAndARewriteLeaveOnlyPrivateFiles) {
    ASSERT_EQ(StorePassword("first"), ERROR_SUCCESS);
    EXPECT_EQ(Modes(), (std::map<std::string, std::uint32_t>{
                           {".", 0700}, {"current_user.reg", 0600}, {"current_user.reg.lock", 0600}}));

    // As an older version left them under this umask: the next write narrows them.
    const std::uint32_t wide = 0666 & ~GetParam().umask;
    ASSERT_EQ(::chmod(Folder().c_str(), 0777 & ~GetParam().umask), 0);
    ASSERT_EQ(::chmod((Folder() + "/current_user.reg").c_str(), wide), 0);
    ASSERT_EQ(::chmod((Folder() + "/current_user.reg.lock").c_str(), wide), 0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(StorePassword("second"), ERROR_SUCCESS);
    testing::internal::GetCapturedStderr();
    ExpectPrivate();
    EXPECT_EQ(StoredPassword(), "second");

    // Another hive in the same folder is private from its first write too.
    HKEY machine = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &machine, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(machine);
    ExpectPrivate();
    EXPECT_EQ(Modes().size(), 5u);
}

// Where the child kills itself: before the n-th call of `op` in the hive write.
struct KillPoint {
    const char* what;
    hhs::FaultOp op;
    int nth;
};

TEST_P(RegistryPrivacy, AWriteKilledAtAnyStepLeavesOnlyPrivateFilesAndOneWholeValue) {
    const KillPoint points[] = {
        {"before the temporary file is written", hhs::FaultOp::kWrite, 1},
        {"before it is flushed", hhs::FaultOp::kFlush, 1},
        {"before it replaces the hive", hhs::FaultOp::kRename, 1},
        {"before the folder is flushed", hhs::FaultOp::kFlush, 2},
    };
    ASSERT_EQ(StorePassword("old"), ERROR_SUCCESS);
    for (const KillPoint& point : points) {
        SCOPED_TRACE(point.what);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            hhs::FaultyFileSystem killing;
            hhs::ScopedFileSystem use(killing);
            killing.Arm(hhs::Fault::KillNth(point.op, point.nth));
            StorePassword("new");
            _exit(0);  // not reached: the write always passes the kill point
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        ExpectPrivate();  // also a temporary file left behind
        const std::string stored = StoredPassword();
        EXPECT_TRUE(stored == "old" || stored == "new") << stored;

        // The next run clears the leftovers and writes as usual.
        hhs::registry::RemoveStaleTemporaryFiles();
        ASSERT_EQ(StorePassword("old"), ERROR_SUCCESS);
        EXPECT_EQ(Modes().size(), 3u);
        ExpectPrivate();
    }
}

INSTANTIATE_TEST_SUITE_P(Umasks, RegistryPrivacy,
                         ::testing::Values(UmaskCase{"usual 022", 022}, UmaskCase{"none 000", 0}),
                         testsupport::NameFromField<&UmaskCase::what>());

struct OpenHive {
    const char* what;
    std::uint32_t hiveMode;
    std::uint32_t folderMode;
    bool said;
};

class OthersCanWrite : public ::testing::TestWithParam<OpenHive> {
protected:
    testsupport::TestEnvironment env_;
};

// The settings may well be the user's own, so they are used; the user hears of it once.
TEST_P(OthersCanWrite, TheHiveIsReadAndSaidOnce) {
    const OpenHive& c = GetParam();
    ASSERT_EQ(StorePassword("secret"), ERROR_SUCCESS);
    const std::string hive = env_.config() + "/registry/current_user.reg";
    ASSERT_EQ(::chmod(hive.c_str(), c.hiveMode), 0);
    ASSERT_EQ(::chmod((env_.config() + "/registry").c_str(), c.folderMode), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(StoredPassword(), "secret");
    EXPECT_EQ(StoredPassword(), "secret");
    const std::string said = testing::internal::GetCapturedStderr();
    std::size_t count = 0;
    for (std::size_t at = said.find(hive); at != std::string::npos; at = said.find(hive, at + 1)) ++count;
    EXPECT_EQ(count, c.said ? 1u : 0u) << said;
    if (c.said) {
        EXPECT_NE(said.find("can be changed by other accounts"), std::string::npos) << said;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OthersCanWrite,
                         ::testing::Values(OpenHive{"hive writable by the group", 0620, 0700, true},
                                           OpenHive{"hive writable by everyone", 0602, 0700, true},
                                           OpenHive{"folder writable by everyone", 0600, 0777, true},
                                           OpenHive{"readable by others only", 0644, 0755, false},
                                           OpenHive{"private", 0600, 0700, false}),
                         testsupport::NameFromField<&OpenHive::what>());

}  // namespace
