// An open that the library refuses leaves the data file byte for byte as it found it: a sound file
// in a folder where no journal can be made beside it, and files cut short at several lengths.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "faulty_file_system.h"
#include "indexfile.h"
#include "readable_test_name.h"
#include "tbxdb2.h"
#include "test_folders.h"
#include "unwritable_folder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMarkerOffset = 1010;

class RefusedOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(env_.root() + "/data");
        path_ = env_.root() + "/data/expenses.tbx";
        fs::copy_file(std::string(TBXDB2_DIR) + "/TBX.DAT", path_);
        // A file some updates were made in, so its change counter is not the template's.
        ASSERT_EQ(OpenTBX(path_.c_str()), 1);
        ASSERT_GT(TBXAddCity("Lisbon"), 0);
        ASSERT_EQ(CloseTBX(), 1);
    }
    void TearDown() override { CloseTBX(); }

    Bytes Image() const { return hhs::FaultyFileSystem::ReadImage(path_); }

    testsupport::TestEnvironment env_;
    std::string path_;
};

TEST_F(RefusedOpenTest, ASoundFileInAFolderThatCannotBeWrittenIsRefusedUntouched) {
    const Bytes before = Image();
    {
        testsupport::UnwritableFolder locked(fs::path(path_).parent_path().string());
        ASSERT_TRUE(locked.Active()) << "the folder could not be made unwritable";
        EXPECT_EQ(OpenTBX(path_.c_str()), 0);
        EXPECT_EQ(TBXGetNumFolders(), -1) << "no database left current";
    }
    EXPECT_TRUE(Image() == before) << "the refused open changed the data file";
    EXPECT_FALSE(fs::exists(path_ + ".jnl"));
    // Once the folder can be written again, the file opens as it was.
    ASSERT_EQ(OpenTBX(path_.c_str()), 1);
    EXPECT_EQ(CloseTBX(), 1);
}

// An update cut off right after its in-update marker reached the disk, with its journal beside the
// file: in a folder that cannot be written the open is refused before the roll-back writes anything,
// since no fresh journal could be made after it.
TEST_F(RefusedOpenTest, AnUnfinishedUpdateInAFolderThatCannotBeWrittenIsLeftForLater) {
    const std::string journalPath = path_ + ".jnl";
    ASSERT_EQ(OpenTBX(path_.c_str()), 1);
    TBXBeginBuffering();
    ASSERT_GT(TBXAddCity("Undone"), 0);
    Bytes data = Image();
    const Bytes journal = hhs::FaultyFileSystem::ReadImage(journalPath);
    TBXEndBuffering();
    ASSERT_EQ(CloseTBX(), 1);
    data[kMarkerOffset] = 0xBD;  // the in-update marker, little-endian
    data[kMarkerOffset + 1] = 0x33;
    ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(path_, data));
    ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(journalPath, journal));
    {
        testsupport::UnwritableFolder locked(fs::path(path_).parent_path().string());
        ASSERT_TRUE(locked.Active()) << "the folder could not be made unwritable";
        EXPECT_EQ(OpenTBX(path_.c_str()), 0);
    }
    EXPECT_TRUE(Image() == data) << "the refused open changed the data file";
    EXPECT_TRUE(hhs::FaultyFileSystem::ReadImage(journalPath) == journal) << "the journal was changed";
    // Once the folder can be written again the update is rolled back and the file opens.
    ASSERT_EQ(OpenTBX(path_.c_str()), 1);
    EXPECT_EQ(CloseTBX(), 1);
    EXPECT_NE(Image()[kMarkerOffset], 0xBD);
}

// A file of the index file engine with keys of its own, not those of a data file.
TEST_F(RefusedOpenTest, AnIndexFileWithOtherKeysIsRefusedUntouched) {
    const std::string other = env_.root() + "/data/other.idx";
    IdxFile block{};
    const IdxKeyDesc keys[] = {{5, 1, nullptr}, {0, 0, nullptr}};
    ASSERT_EQ(IdxCreateFile(&block, other.c_str(), 'E', 1, keys), IDX_OK);
    ASSERT_EQ(IdxClose(&block), IDX_OK);
    const Bytes before = hhs::FaultyFileSystem::ReadImage(other);
    EXPECT_EQ(OpenTBX(other.c_str()), 0);
    EXPECT_TRUE(hhs::FaultyFileSystem::ReadImage(other) == before) << "the refused open changed the file";
    EXPECT_FALSE(fs::exists(other + ".jnl"));
}

struct CutCase {
    const char* what;
    std::uintmax_t length;
};

class RefusedCutFileTest : public RefusedOpenTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(RefusedCutFileTest, TheCutFileIsRefusedAndLeftByteForByte) {
    ASSERT_GT(fs::file_size(path_), GetParam().length);
    fs::resize_file(path_, GetParam().length);
    const Bytes before = Image();
    EXPECT_EQ(OpenTBX(path_.c_str()), 0);
    EXPECT_EQ(TBXGetNumFolders(), -1) << "no database left current";
    EXPECT_TRUE(Image() == before) << "the refused open changed the data file";
    EXPECT_FALSE(fs::exists(path_ + ".jnl"));
}

INSTANTIATE_TEST_SUITE_P(Lengths, RefusedCutFileTest,
                         ::testing::Values(CutCase{"inside the header block", 600},
                                           CutCase{"right after the header block", 1024},
                                           CutCase{"inside the first pages", 3000},
                                           CutCase{"a page boundary", 1024 + 3 * 1024}),
                         testsupport::NameFromField<&CutCase::what>());

}  // namespace
