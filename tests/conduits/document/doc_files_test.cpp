// Desktop file helpers of the document passes through the file layer, with its faults.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "doc_files.h"
#include "faulty_file_system.h"
#include "test_folders.h"

namespace {

namespace fs = std::filesystem;

class DocFilesTest : public ::testing::Test {
protected:
    static void Put(const fs::path& p, const std::string& text) { testsupport::WriteFileText(p, text); }
    static std::string Get(const fs::path& p) { return testsupport::ReadFileText(p); }
    testsupport::TempFolder folder_;
    const fs::path root_ = folder_.path();
};

// Moving onto an older file of the same name never deletes it first: when the rename fails both
// copies stay, when it works the new one has replaced the old.
TEST_F(DocFilesTest, AMoveOntoAnOlderCopyNeverLosesBoth) {
    fs::create_directories(root_ / "Sent Items");
    Put(root_ / "doc.txt", "new");
    Put(root_ / "Sent Items" / "doc.txt", "old");
    const std::string from = (root_ / "doc.txt").string(), to = (root_ / "Sent Items" / "doc.txt").string();
    {
        hhs::FaultyFileSystem faulty;
        hhs::ScopedFileSystem use(faulty);
        faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kRename, 1));
        EXPECT_FALSE(MoveFileCreatingFolder(from.c_str(), to.c_str()));
        EXPECT_EQ(faulty.FaultsHit(), 1u);
    }
    EXPECT_EQ(Get(root_ / "doc.txt"), "new");
    EXPECT_EQ(Get(root_ / "Sent Items" / "doc.txt"), "old");
    EXPECT_TRUE(MoveFileCreatingFolder(from.c_str(), to.c_str()));
    EXPECT_FALSE(fs::exists(root_ / "doc.txt"));
    EXPECT_EQ(Get(root_ / "Sent Items" / "doc.txt"), "new");
}

// Only regular files load: a FIFO among the documents does not hang the download pass.
TEST_F(DocFilesTest, OnlyRegularFilesLoad) {
    ASSERT_EQ(mkfifo((root_ / "pipe.txt").c_str(), 0600), 0);
    CDocumentFile file;
    EXPECT_FALSE(file.Load((root_ / "pipe.txt").c_str()));
    EXPECT_EQ(file.Size(), 0u);
}

}  // namespace
