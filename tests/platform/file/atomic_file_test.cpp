#include "atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "faulty_file_system.h"
#include "file_test_support.h"

namespace hhs::test {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

class AtomicFileTest : public TempFolderTest {
protected:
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

struct FailingStep {
    const char* name;
    Fault fault;
};

// Each step of the replacement made to fail through the file layer: the old content stays and
// no temporary file is left behind.
TEST_F(AtomicFileTest, AFailedWriteKeepsTheOldContent) {
    const FailingStep steps[] = {
        {"create the temporary file", Fault::FailNth(FaultOp::kOpen, 1)},
        {"write", Fault::FailNth(FaultOp::kWrite, 1)},
        {"short write", Fault::ShortenNth(FaultOp::kWrite, 1, 0).AndEveryLater()},
        {"flush the file", Fault::FailNth(FaultOp::kFlush, 1)},
        {"rename", Fault::FailNth(FaultOp::kRename, 1)},
    };
    PutFile("state.dat", "old content");
    for (const FailingStep& step : steps) {
        SCOPED_TRACE(step.name);
        FaultyFileSystem faulty;
        faulty.Arm(step.fault);
        std::string error;
        EXPECT_FALSE(WriteFileAtomically(faulty, Posix("state.dat"), Bytes("new"), &error));
        EXPECT_GE(faulty.FaultsHit(), 1u) << error;
        EXPECT_NE(error.find(Posix("state.dat")), std::string::npos) << error;
        EXPECT_EQ(FileContent("state.dat"), "old content");
        EXPECT_EQ(Entries(), std::vector<std::string>{"state.dat"});  // no temporary file left
    }
    // A failed flush of the folder comes after the rename: the new content is in place, reported.
    FaultyFileSystem faulty;
    faulty.Arm(Fault::FailNth(FaultOp::kFlush, 2));
    EXPECT_FALSE(WriteFileAtomically(faulty, Posix("state.dat"), Bytes("new"), nullptr));
    EXPECT_EQ(FileContent("state.dat"), "new");
    EXPECT_TRUE(WriteFileAtomically(Posix("state.dat"), Bytes("newer"), nullptr));
    EXPECT_EQ(FileContent("state.dat"), "newer");
}

// Cutting a file back keeps its first bytes, leaves a file that is short enough alone, fails on
// a missing one, and a failure of the replacement keeps the whole old content.
TEST_F(AtomicFileTest, CutsAFileBackToItsKeptBytes) {
    PutFile("export.qif", "kept part|torn tail");
    std::string error;
    ASSERT_TRUE(CutFileAtomically(Posix("export.qif"), 9, &error)) << error;
    EXPECT_EQ(FileContent("export.qif"), "kept part");
    ASSERT_TRUE(CutFileAtomically(Posix("export.qif"), 100, &error)) << error;
    EXPECT_EQ(FileContent("export.qif"), "kept part");
    EXPECT_FALSE(CutFileAtomically(Posix("missing"), 0, &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    {
        FaultyFileSystem faulty;
        ScopedFileSystem use(faulty);
        faulty.Arm(Fault::FailNth(FaultOp::kRename, 1));
        EXPECT_FALSE(CutFileAtomically(Posix("export.qif"), 4, &error));
    }
    EXPECT_EQ(FileContent("export.qif"), "kept part");
    EXPECT_EQ(Entries(), std::vector<std::string>{"export.qif"});
    ASSERT_TRUE(CutFileAtomically(Posix("export.qif"), 0, &error)) << error;
    EXPECT_EQ(FileContent("export.qif"), "");
}

TEST_F(AtomicFileTest, OnlyRegularFilesWithinTheLimitAreRead) {
    PutFile("big", std::string(4096, 'b'));
    std::vector<std::uint8_t> read;
    std::string error;
    EXPECT_FALSE(ReadWholeFile(Posix("big"), read, &error, 4095));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
    EXPECT_TRUE(ReadWholeFile(Posix("big"), read, &error, 4096)) << error;
    EXPECT_EQ(read.size(), 4096u);
    // A FIFO is refused at once instead of waiting for a writer; a device is not a file.
    ASSERT_EQ(mkfifo(Posix("fifo").c_str(), 0600), 0);
    EXPECT_FALSE(ReadWholeFile(Posix("fifo"), read, &error));
    EXPECT_FALSE(ReadWholeFile("/dev/zero", read, &error));
    EXPECT_TRUE(read.empty());
}

TEST_F(AtomicFileTest, TemporaryNamesAreRecognised) {
    EXPECT_EQ(AtomicTemporaryPrefix("/a/b/Doc.pdb"), "/a/b/.Doc.pdb.tmp");
    for (const char* name : {".Doc.pdb.tmp123", ".current_user.reg.tmp0"})
        EXPECT_TRUE(IsAtomicTemporaryName(name));
    for (const char* name : {"Doc.pdb.tmp123", ".Doc.pdb.tmp", ".Doc.pdb.tmp12x", ".tmp1", "notes.txt"})
        EXPECT_FALSE(IsAtomicTemporaryName(name)) << name;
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

namespace hhs::test {
namespace {

// The folder and file-information calls of the file layer that the settings, sync and document
// code use instead of calling POSIX themselves.
TEST_F(TempFolderTest, FolderCallsAndFileInformation) {
    FileSystem& fs = DefaultFileSystem();
    EXPECT_EQ(fs.MakeFolder(Posix("sub")), ERROR_SUCCESS);
    EXPECT_EQ(fs.MakeFolder(Posix("sub")), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(fs.MakeFolder(Posix("no/such/parent")), ERROR_PATH_NOT_FOUND);
    PutFile("old.txt", "old");
    PutFile("new.txt", "new");
    ASSERT_EQ(mkfifo(Posix("pipe").c_str(), 0600), 0);

    std::vector<FolderEntry> entries;
    ASSERT_EQ(fs.ListFolder(folder_, entries), ERROR_SUCCESS);
    std::map<std::string, std::pair<bool, bool>> kinds;
    for (const FolderEntry& e : entries) kinds[e.name] = {e.isFolder, e.isRegular};
    const std::map<std::string, std::pair<bool, bool>> expected = {{"new.txt", {false, true}},
                                                                   {"old.txt", {false, true}},
                                                                   {"pipe", {false, false}},
                                                                   {"sub", {true, false}}};
    EXPECT_EQ(kinds, expected);

    // Rename replaces the target in one step; a folder is never replaced.
    EXPECT_EQ(fs.Rename(Posix("new.txt"), Posix("old.txt")), ERROR_SUCCESS);
    EXPECT_EQ(FileContent("old.txt"), "new");
    EXPECT_FALSE(Exists("new.txt"));
    EXPECT_EQ(fs.Rename(Posix("old.txt"), Posix("sub")), ERROR_ACCESS_DENIED);
    EXPECT_EQ(fs.Rename(Posix("missing"), Posix("x")), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(fs.FlushFolder(folder_), ERROR_SUCCESS);

    // Last-write time as a Windows file time (100 ns ticks since 1601).
    struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 500}};
    ASSERT_EQ(utimensat(AT_FDCWD, Posix("old.txt").c_str(), times, 0), 0);
    FileInfo info;
    ASSERT_EQ(fs.GetInfo(Posix("old.txt"), info), ERROR_SUCCESS);
    EXPECT_TRUE(info.isRegular);
    EXPECT_EQ(info.size, 3u);
    EXPECT_EQ(info.lastWriteTime, (1700000000ull + 11644473600ull) * 10000000ull + 5);
    EXPECT_EQ(fs.SetPermissions(Posix("old.txt"), 0604), ERROR_SUCCESS);
    ASSERT_EQ(fs.GetInfo(Posix("old.txt"), info), ERROR_SUCCESS);
    EXPECT_EQ(info.permissions, 0604u);
    EXPECT_EQ(fs.GetInfo(Posix("missing"), info), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace hhs::test
