// Files and folders only their owner may use: their bits from the first moment on, whatever the
// umask, and the narrowing of an older, wider file when it is replaced.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "atomic_file.h"
#include "faulty_file_system.h"
#include "file_test_support.h"
#include "readable_test_name.h"

namespace hhs::test {
namespace {

std::uint32_t ModeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0xFFFFFFFFu;
}

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Notes the bits of every file right after the writer created it, before anything was written.
class CreationModes : public FaultyFileSystem {
public:
    DWORD Open(const std::string& path, DWORD access, DWORD share, DWORD disposition,
               HANDLE& handle) override {
        const DWORD result = FaultyFileSystem::Open(path, access, share, disposition, handle);
        modes.push_back(ModeOf(path));
        return result;
    }
    DWORD OpenPrivate(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                      HANDLE& handle) override {
        const DWORD result = FaultyFileSystem::OpenPrivate(path, access, share, disposition, handle);
        modes.push_back(ModeOf(path));
        return result;
    }
    std::vector<std::uint32_t> modes;
};

struct UmaskCase {
    const char* what;
    mode_t umask;
};

class PrivateFiles : public TempFolderTest, public ::testing::WithParamInterface<UmaskCase> {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        previous_ = ::umask(GetParam().umask);
    }
    void TearDown() override {
        ::umask(previous_);
        TempFolderTest::TearDown();
    }

private:
    mode_t previous_ = 022;
};

TEST_P(PrivateFiles, FoldersAndFilesAreCreatedPrivate) {
    FileSystem& fs = DefaultFileSystem();
    ASSERT_EQ(fs.MakePrivateFolder(Posix("safe")), ERROR_SUCCESS);
    EXPECT_EQ(ModeOf(Posix("safe")), 0700u);
    EXPECT_EQ(fs.MakePrivateFolder(Posix("safe")), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(fs.MakePrivateFolder(Posix("no/parent")), ERROR_PATH_NOT_FOUND);

    for (DWORD disposition : {CREATE_NEW, OPEN_ALWAYS, CREATE_ALWAYS}) {
        SCOPED_TRACE(disposition);
        const std::string path = Posix("safe/new" + std::to_string(disposition));
        HANDLE handle = INVALID_HANDLE_VALUE;
        ASSERT_EQ(fs.OpenPrivate(path, GENERIC_READ | GENERIC_WRITE, 0, disposition, handle), ERROR_SUCCESS);
        EXPECT_EQ(ModeOf(path), 0600u);
        DWORD put = 0;
        EXPECT_EQ(fs.Write(handle, "x", 1, put), ERROR_SUCCESS);  // usable even when the umask took u+w
        fs.Close(handle);
    }
    // A file that exists keeps its bits: narrowing it is the writer's decision.
    PutFile("safe/old", "old");
    ASSERT_EQ(::chmod(Posix("safe/old").c_str(), 0644), 0);
    HANDLE handle = INVALID_HANDLE_VALUE;
    EXPECT_EQ(fs.OpenPrivate(Posix("safe/old"), GENERIC_READ, FILE_SHARE_READ, OPEN_ALWAYS, handle),
              ERROR_ALREADY_EXISTS);
    fs.Close(handle);
    EXPECT_EQ(ModeOf(Posix("safe/old")), 0644u);
}

TEST_P(PrivateFiles, ReplacementIsPrivateFromItsFirstMomentAndNarrowsAWiderFile) {
    std::string error;
    CreationModes probe;
    ASSERT_TRUE(WritePrivateFileAtomically(probe, Posix("secret"), Bytes("one"), &error)) << error;
    EXPECT_EQ(ModeOf(Posix("secret")), 0600u);
    ASSERT_EQ(::chmod(Posix("secret").c_str(), 0666), 0);  // as an older version left it
    ASSERT_TRUE(WritePrivateFileAtomically(probe, Posix("secret"), Bytes("two"), &error)) << error;
    EXPECT_EQ(ModeOf(Posix("secret")), 0600u);
    EXPECT_EQ(FileContent("secret"), "two");
    EXPECT_EQ(probe.modes, (std::vector<std::uint32_t>{0600u, 0600u}));  // the temporary files

    // An interrupted replacement leaves the old file as it was.
    probe.Arm(Fault::FailNth(FaultOp::kRename, 1));
    EXPECT_FALSE(WritePrivateFileAtomically(probe, Posix("secret"), Bytes("three"), &error));
    EXPECT_EQ(FileContent("secret"), "two");
    EXPECT_EQ(ModeOf(Posix("secret")), 0600u);
    EXPECT_EQ(probe.modes.back(), 0600u);
}

INSTANTIATE_TEST_SUITE_P(Umasks, PrivateFiles,
                         ::testing::Values(UmaskCase{"usual 022", 022}, UmaskCase{"none 000", 0},
                                           UmaskCase{"owner write taken 0277", 0277}),
                         testsupport::NameFromField<&UmaskCase::what>());

}  // namespace
}  // namespace hhs::test
