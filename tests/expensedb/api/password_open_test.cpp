// Opening a file that carries a password, with the right text and with near misses, a change made
// under the password and found again after a reopen, and the probe that closes the open database.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "db_data_file.h"
#include "db_file_header.h"
#include "readable_test_name.h"
#include "tbxdb2_fixture.h"

namespace tbxtest {
namespace {

// The password SetUp stores; the table below tries it exactly and in near misses: other letter
// case, a trailing blank, one letter short and empty.
constexpr char kPassword[] = "Open Sesame";

// Writes `password` into the header of the (closed) data file at `path`.
void StorePassword(const std::string& path, const char* password) {
    // Works on the data file directly, beneath the exported API, so the caller must already have
    // closed the database with CloseTBX, as SetUp does.
    CDbDataFile file;
    file.Open(nullptr, path.c_str(), 0);
    ASSERT_TRUE(file.GetHeader()->SetPassword(password));
    file.GetHeader()->Write();
    file.Close();
}

// Reads the whole file as raw bytes, so a refused open can be shown to leave it byte for byte
// unchanged; a file that cannot be opened gives an empty string.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class PasswordFileTest : public TbxFileTest {
protected:
    // Every test starts with no database open and a protected file holding the one city "Before":
    // the city is added and the file closed before the password is written into the header.
    void SetUp() override {
        TbxFileTest::SetUp();
        ASSERT_GT(tbx.TBXAddCity("Before"), 0);
        ASSERT_EQ(tbx.CloseTBX(), 1);
        StorePassword(path_, kPassword);
    }
    // Collects the name of each city the list walk yields, stopping when TBXGetNextCity returns 0
    // or less.
    std::vector<std::string> Cities() {
        std::vector<std::string> names;
        tbx.TBXBeginCityListIteration();
        char name[256];
        while (tbx.TBXGetNextCity(name) > 0) names.emplace_back(name);
        return names;
    }
    bool HasCity(const std::string& name) {
        const auto names = Cities();
        return std::find(names.begin(), names.end(), name) != names.end();
    }
};

// One table row: a label that becomes the test name, the text handed to OpenTBXPass, and the
// result OpenTBXPass must give (1 opens, 0 refuses).
struct GivenPassword {
    const char* what;
    const char* text;
    std::int32_t opens;
};

const GivenPassword kGiven[] = {
    {"the exact text", kPassword, 1},
    {"other letter case", "open sesame", 0},
    {"a trailing blank", "Open Sesame ", 0},
    {"one character short", "Open Sesam", 0},
    {"empty", "", 0},
};

class GivenPasswordTest : public PasswordFileTest, public ::testing::WithParamInterface<GivenPassword> {};

TEST_P(GivenPasswordTest, OnlyTheExactTextOpensAndARefusalLeavesNoDatabase) {
    const GivenPassword& given = GetParam();
    // Taken before the attempt, so a refusal can be shown to write nothing at all to the file.
    const std::string before = FileBytes(path_);
    ASSERT_EQ(tbx.OpenTBXPass(path_.c_str(), given.text), given.opens);
    if (given.opens == 0) {
        // A folder count of -1 is how this test sees that no database is open.
        EXPECT_EQ(tbx.TBXGetNumFolders(), -1) << "no database after a refusal";
        EXPECT_TRUE(FileBytes(path_) == before) << "the refused open changed the data file";
        return;
    }
    EXPECT_TRUE(HasCity("Before"));
    ASSERT_GT(tbx.TBXAddCity("Under Password"), 0);
    ASSERT_EQ(tbx.CloseTBX(), 1);
    // A wrong text between the two good opens shows that the password still guards the file after
    // the change was written under it.
    ASSERT_EQ(tbx.OpenTBXPass(path_.c_str(), "wrong"), 0);
    ASSERT_EQ(tbx.OpenTBXPass(path_.c_str(), given.text), 1);
    EXPECT_TRUE(HasCity("Under Password")) << "the change is in the file";
    EXPECT_EQ(tbx.FileHasPassword(path_.c_str()), 1) << "the password stays";
}

INSTANTIATE_TEST_SUITE_P(Table, GivenPasswordTest, ::testing::ValuesIn(kGiven),
                         [](const ::testing::TestParamInfo<GivenPassword>& info) {
                             return testsupport::ReadableTestName(info.param.what);
                         });

// FileHasPassword takes a path rather than the open database, and answering closes what was open;
// OpenTBX without a password still opens the protected file.
TEST_F(PasswordFileTest, TheProbeAnswersForTheFileAndClosesTheOpenDatabase) {
    ASSERT_EQ(tbx.OpenTBXPass(path_.c_str(), kPassword), 1);
    EXPECT_EQ(tbx.FileHasPassword(path_.c_str()), 1);
    EXPECT_EQ(tbx.TBXGetNumFolders(), -1) << "probing closed the open database";
    EXPECT_EQ(tbx.OpenTBX(path_.c_str()), 1) << "the plain open does not test the password";
    EXPECT_TRUE(HasCity("Before"));
}

// Uses the plain fixture, so this file never gets a password: the probe answers 0, and OpenTBXPass
// then accepts any text.
TEST_F(TbxFileTest, AFileWithoutPasswordOpensWithAnyTextAndProbesAsNone) {
    ASSERT_GT(tbx.TBXAddCity("Kept"), 0);
    EXPECT_EQ(tbx.FileHasPassword(path_.c_str()), 0);
    EXPECT_EQ(tbx.TBXGetNumFolders(), -1);
    ASSERT_EQ(tbx.OpenTBXPass(path_.c_str(), "anything"), 1);
    tbx.TBXBeginCityListIteration();
    char name[256];
    bool kept = false;
    while (tbx.TBXGetNextCity(name) > 0) kept |= std::string(name) == "Kept";
    EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace tbxtest
