#include "atomic_file.h"

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "file_test_support.h"

namespace hhs::test {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

class AtomicFileTest : public TempFolderTest {
protected:
    void TearDown() override {
        SetAtomicWriteFailureForTesting(AtomicWriteStep::kNone);
        TempFolderTest::TearDown();
    }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        DIR* dir = opendir(folder_.c_str());
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
        return names;
    }
};

TEST_F(AtomicFileTest, WritesAndReplacesWholeFiles) {
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(Posix("prefs.txt"), Bytes("first"), &error)) << error;
    ASSERT_EQ(chmod(Posix("prefs.txt").c_str(), 0640), 0);
    ASSERT_TRUE(WriteFileAtomically(Posix("prefs.txt"), Bytes("second, longer"), &error)) << error;
    std::vector<std::uint8_t> read;
    ASSERT_TRUE(ReadWholeFile(Posix("prefs.txt"), read, &error)) << error;
    EXPECT_EQ(read, Bytes("second, longer"));
    struct stat info {};
    ASSERT_EQ(stat(Posix("prefs.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);  // an existing file keeps its mode
    EXPECT_EQ(Entries(), std::vector<std::string>{"prefs.txt"});

    ASSERT_TRUE(WriteFileAtomically(Posix("empty"), {}, &error)) << error;
    ASSERT_TRUE(ReadWholeFile(Posix("empty"), read, &error));
    EXPECT_TRUE(read.empty());
}

TEST_F(AtomicFileTest, AFailedWriteKeepsTheOldContent) {
    const AtomicWriteStep steps[] = {AtomicWriteStep::kCreateTemp, AtomicWriteStep::kWrite,
                                     AtomicWriteStep::kSyncFile, AtomicWriteStep::kRename};
    PutFile("state.dat", "old content");
    for (AtomicWriteStep step : steps) {
        SCOPED_TRACE(static_cast<int>(step));
        SetAtomicWriteFailureForTesting(step);
        std::string error;
        EXPECT_FALSE(WriteFileAtomically(Posix("state.dat"), Bytes("new"), &error));
        EXPECT_NE(error.find(Posix("state.dat")), std::string::npos) << error;
        EXPECT_EQ(FileContent("state.dat"), "old content");
        EXPECT_EQ(Entries(), std::vector<std::string>{"state.dat"});  // no temporary file left
    }
    SetAtomicWriteFailureForTesting(AtomicWriteStep::kNone);
    EXPECT_TRUE(WriteFileAtomically(Posix("state.dat"), Bytes("new"), nullptr));
    EXPECT_EQ(FileContent("state.dat"), "new");
}

TEST_F(AtomicFileTest, ReportsRealFailures) {
    std::string error;
    EXPECT_FALSE(WriteFileAtomically(Posix("no-folder/file"), Bytes("x"), &error));
    EXPECT_NE(error.find("no-folder/file"), std::string::npos);
    std::vector<std::uint8_t> read{1, 2, 3};
    EXPECT_FALSE(ReadWholeFile(Posix("missing"), read, &error));
    EXPECT_TRUE(read.empty());
    EXPECT_NE(error.find("missing"), std::string::npos);
    EXPECT_FALSE(ReadWholeFile(folder_, read, &error));  // a folder is not a file
    EXPECT_FALSE(WriteFileAtomically(folder_ + "/", Bytes("x"), &error));
}

}  // namespace
}  // namespace hhs::test
